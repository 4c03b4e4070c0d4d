# Helpers for the file routines' tests.
vopen <- function(path, verify = 0L, max_size = Inf) .Call(C_okf_vopen, path, verify, max_size)
vread <- function(h, offset, length) .Call(C_okf_vread, h$handle, offset, length)
vclose <- function(h) .Call(C_okf_vclose, h$handle)
readfile <- function(path, max_size = Inf) .Call(C_okf_readfile, path, max_size)

# Open descriptors of this process.
fd_count <- function() length(list.files("/proc/self/fd"))

# Random bytes of length n, the same for the same n and seed (the file, gzip
# and Snappy tests share it).
random_bytes <- function(n, seed = 2) {
  set.seed(seed)
  as.raw(sample.int(256, n, replace = TRUE) - 1L)
}

new_file <- function(bytes) {
  f <- tempfile("okf")
  writeBin(bytes, f)
  f
}

# Rewrites `n` bytes at 0-based offset `at` in place (same file, same size).
poke <- function(f, at, bytes) {
  con <- file(f, "r+b")
  on.exit(close(con))
  seek(con, at, rw = "write")
  writeBin(bytes, con)
}

# A process that keeps changing `target` until `stopfile` exists; `how` is
# the change, run in a loop.  Returns the callr process once it has begun.
changer <- function(how, target) {
  skip_if_not_installed("callr")
  stopfile <- tempfile("stop")
  ready <- tempfile("ready")
  p <- callr::r_bg(function(how, target, stopfile, ready) {
    how <- eval(how)
    how(target)
    file.create(ready)
    while (!file.exists(stopfile)) how(target)
  }, args = list(how, target, stopfile, ready))
  for (i in 1:3000) if (file.exists(ready) || !p$is_alive()) break else Sys.sleep(0.01)
  if (!file.exists(ready)) stop("the changing process did not start: ", p$read_all_error())
  list(process = p, stop = function() {
    file.create(stopfile)
    p$wait(10000)
    if (p$is_alive()) p$kill()
  })
}

# A sparse file of `size` bytes on a file system that allows one, or NULL.
sparse_file <- function(size) {
  dir <- "/dev/shm"
  tr <- Sys.which("truncate")
  if (!dir.exists(dir) || !nzchar(tr)) return(NULL)
  f <- tempfile("okf-sparse", tmpdir = dir)
  ok <- suppressWarnings(system2(tr, c("-s", format(size, scientific = FALSE), shQuote(f)),
                                 stdout = FALSE, stderr = FALSE))
  if (ok != 0 || !file.exists(f)) { unlink(f); return(NULL) }
  f
}
