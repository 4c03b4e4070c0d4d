# Verified file handles and the whole-file read.

test_that("a path must be one non-NA string", {
  for (p in list(NA_character_, c("a", "b"), 1, NULL, character(0), factor("a"))) {
    expect_error(vopen(p), "^`path` must be a single file path$")
    expect_error(readfile(p), "^`path` must be a single file path$")
  }
})

test_that("file-level failures come back as texts", {
  missing <- file.path(tempdir(), "no-such-file")
  expect_identical(vopen(missing), "cannot be read (No such file or directory)")
  expect_identical(readfile(missing), "cannot be read (No such file or directory)")
  expect_identical(vopen(tempdir(), 2L), "is not a regular file")
  expect_identical(readfile(tempdir()), "is not a regular file")
  expect_identical(readfile("/dev/null"), "is not a regular file")

  bytes <- random_bytes(1000)
  f <- new_file(bytes)
  for (v in c(0L, 1L, 2L)) {
    h <- vopen(f, v, 1000)
    expect_type(h, "list")
    vclose(h)
    expect_identical(vopen(f, v, 999), "is larger than it may be")
    expect_identical(vopen(f, v, NA), "is larger than it may be")
    expect_identical(vopen(f, v, NaN), "is larger than it may be")
  }
  expect_identical(readfile(f, 1000), bytes)
  expect_identical(readfile(f, 999), "is larger than it may be")
  expect_identical(readfile(f, NA_real_), "is larger than it may be")
  expect_identical(readfile(f, NaN), "is larger than it may be")
})

test_that("the handle object and its digest", {
  bytes <- random_bytes(3 * 65536 + 5)
  f <- new_file(bytes)
  expected <- .Call(C_okf_sha256, bytes)
  sum_tool <- Sys.which("sha256sum")
  if (nzchar(sum_tool))
    expect_identical(expected, substr(system2(sum_tool, shQuote(f), stdout = TRUE), 1, 64))
  for (v in list(0L, NA_integer_, 3L, -1L, 1L, 2L, 2)) {
    h <- vopen(f, v)
    expect_named(h, c("handle", "size", "sha256"))
    expect_identical(typeof(h$handle), "externalptr")
    expect_identical(h$size, length(bytes) + 0)
    expect_identical(h$sha256, if (isTRUE(v %in% 1:2)) expected else NA_character_)
    vclose(h)
  }
})

test_that("an empty file", {
  f <- new_file(raw(0))
  expect_identical(readfile(f), raw(0))
  for (v in 0:2) {
    h <- vopen(f, v)
    expect_identical(h$size, 0)
    expect_identical(h$sha256, if (v > 0) "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                               else NA_character_)
    expect_identical(vread(h, 0, 0), raw(0))
    expect_identical(vread(h, 0, 10), raw(0))
    expect_identical(vread(h, 5, 1), raw(0))
    vclose(h)
  }
})

test_that("ranges read the bytes of the file, cut at its size at open", {
  bytes <- random_bytes(65537)
  f <- new_file(bytes)
  expect_identical(readfile(f), bytes)
  ranges <- rbind(
    c(0, 0), c(0, 1), c(0, 65536), c(0, 65537), c(0, 1e9), c(65530, 10),
    c(65535, 2), c(65536, 1), c(65536, 5), c(65537, 1), c(1e6, 3), c(100, 0),
    c(1, 65535), c(4096, 70000))
  for (v in 0:2) {
    h <- vopen(f, v)
    for (i in seq_len(nrow(ranges))) {
      off <- ranges[i, 1]; len <- ranges[i, 2]
      want <- if (off >= length(bytes)) raw(0) else bytes[(off + 1):min(off + len, length(bytes))]
      if (len == 0) want <- raw(0)
      expect_identical(vread(h, off, len), want, info = sprintf("verify %d, %g+%g", v, off, len))
    }
    expect_length(vread(h, 65530, 10), 7)
    vclose(h)
  }
  # Larger files: whole blocks in place, partial ends through the scratch block.
  bytes <- random_bytes(5 * 65536 + 777, seed = 2)
  f <- new_file(bytes)
  h <- vopen(f, 2L)
  set.seed(3)
  offs <- sample.int(length(bytes), 200) - 1
  lens <- sample(c(0:3, 65535:65537, sample.int(3e5, 20)), 200, replace = TRUE)
  got <- Map(function(off, len) vread(h, off, len), offs, lens)
  want <- Map(function(off, len) if (len == 0) raw(0) else bytes[(off + 1):min(off + len, length(bytes))],
              offs, lens)
  expect_identical(got, want)
  vclose(h)
})

test_that("a range must be whole numbers of bytes", {
  f <- new_file(random_bytes(100))
  h <- vopen(f, 2L)
  bad <- list(c(1.5, 1), c(-1, 1), c(NA, 1), c(Inf, 1), c(-Inf, 1), c(NaN, 1),
              c(0, NA), c(0, -1), c(0, 1.5), c(0, Inf), c(0, NaN))
  for (r in bad)
    expect_error(vread(h, r[1], r[2]), "^parquet: a range of the file must be whole numbers of bytes$")
  expect_error(suppressWarnings(vread(h, "a", 1)), "^parquet: a range of the file must be whole numbers of bytes$")
  expect_identical(vread(h, 2L, 2L), vread(h, 2, 2))
  vclose(h)
})

test_that("a closed handle, and things that are not our handles", {
  f <- new_file(random_bytes(100))
  h <- vopen(f, 2L)
  expect_null(vclose(h))
  expect_error(vread(h, 0, 1), "^parquet: the file is no longer open$")
  expect_null(vclose(h))
  # Other objects, including other external pointers, are never touched.
  foreign <- list(C_okf_vread$address, getLoadedDLLs()[["base"]][["info"]],
                  C_okf_sha256$address, methods::new("externalptr"))
  # A handle that went through serialisation has lost its record.
  h3 <- vopen(f, 0L)
  revived <- unserialize(serialize(h3$handle, NULL))
  for (x in c(foreign, list(NULL, 1, "x", h, revived))) {
    expect_error(.Call(C_okf_vread, x, 0, 1), "^parquet: the file is no longer open$")
    expect_null(.Call(C_okf_vclose, x))
  }
  expect_error(.Call(C_okf_vread, h, 0, 1), "^parquet: the file is no longer open$")
  # The foreign pointers still work.
  expect_identical(readfile(f), .Call(C_okf_readfile, f, Inf))
  h2 <- vopen(f, 0L)
  expect_length(vread(h2, 0, 100), 100)
  expect_length(vread(h3, 0, 100), 100)
  vclose(h2); vclose(h3)
})

test_that("child processes do not inherit an open handle's descriptor", {
  f <- new_file(random_bytes(100))
  h <- vopen(f, 0L)
  fds <- system2("ls", c("-l", "/proc/self/fd/"), stdout = TRUE)
  expect_false(any(grepl(basename(f), fds, fixed = TRUE)))
  own <- Sys.readlink(file.path("/proc/self/fd", list.files("/proc/self/fd")))
  expect_true(any(grepl(basename(f), own, fixed = TRUE)))
  vclose(h)
})

test_that("no descriptor is left open", {
  f <- new_file(random_bytes(70000))
  missing <- file.path(tempdir(), "no-such-file")
  gc()
  before <- fd_count()
  for (i in 1:10000) {
    h <- vopen(f, if (i %% 100 == 0) 2L else 0L)
    vclose(h)
  }
  expect_identical(fd_count(), before)
  # Abandoned in batches of 500, each collected by gc(), so that a low
  # descriptor limit is never reached.
  opened <- 0
  for (batch in 1:20) {
    for (i in 1:500) {
      h <- vopen(f, if (i %% 100 == 0) 2L else 0L)
      opened <- opened + is.list(h)
    }
    rm(h)
    gc()
  }
  expect_identical(opened, 10000)
  expect_identical(fd_count(), before)
  for (i in 1:1000) {
    vopen(missing); vopen(f, 1L, 1); readfile(f); readfile(missing)
  }
  expect_identical(fd_count(), before)
})

# ---- what is detected: each row by a real change of the file --------------

test_that("read without digests: a truncated file raises, a rewrite goes unnoticed", {
  bytes <- random_bytes(200000)
  f <- new_file(bytes)
  h0 <- vopen(f, 0L)
  h1 <- vopen(f, 1L)
  poke(f, 100, as.raw(0))
  # Same size: reads return the new byte.
  expect_identical(vread(h0, 100, 1), as.raw(0))
  expect_identical(vread(h1, 100, 1), as.raw(0))
  # Truncated in place: a range past the new end raises, one before it reads.
  writeBin(bytes[1:1000], f)
  for (h in list(h0, h1)) {
    expect_error(vread(h, 500, 1000), "^parquet: the file was changed while it was read$")
    expect_identical(vread(h, 0, 1000), bytes[1:1000])
    # An error leaves the handle open.
    expect_identical(vread(h, 0, 10), bytes[1:10])
  }
  vclose(h0); vclose(h1)
})

test_that("read with digests: a one-byte change raises in exactly the blocks touched", {
  bytes <- random_bytes(4 * 65536 + 100)
  f <- new_file(bytes)
  h2 <- vopen(f, 2L)
  h0 <- vopen(f, 0L)
  changed <- 2 * 65536 + 300  # block 2
  new <- as.raw((as.integer(bytes[changed + 1]) + 1L) %% 256L)
  poke(f, changed, new)
  ranges <- rbind(
    # offset, length, touches block 2
    c(0, 65536, 0), c(65536, 65536, 0), c(3 * 65536, 65536, 0), c(4 * 65536, 100, 0),
    c(131071, 1, 0), c(196608, 1e6, 0), c(0, 131072, 0),
    c(131072, 1, 1), c(196607, 1, 1), c(changed, 1, 1), c(131000, 200, 1),
    c(196000, 1000, 1), c(0, 1e9, 1), c(131072, 65536, 1))
  for (i in seq_len(nrow(ranges))) {
    off <- ranges[i, 1]; len <- ranges[i, 2]
    want <- bytes[(off + 1):min(off + len, length(bytes))]
    if (ranges[i, 3] == 1) {
      expect_error(vread(h2, off, len), "^parquet: the file was changed while it was read$",
                   info = sprintf("%g+%g", off, len))
    } else {
      expect_identical(vread(h2, off, len), want, info = sprintf("%g+%g", off, len))
    }
  }
  expect_identical(vread(h0, changed, 1), new)
  # Put the byte back: the block reads again.
  poke(f, changed, bytes[changed + 1])
  expect_identical(vread(h2, 131072, 65536), bytes[131073:196608])
  # Truncation raises for the blocks that lost bytes.
  writeBin(bytes[1:70000], f)
  expect_identical(vread(h2, 0, 65536), bytes[1:65536])
  expect_error(vread(h2, 65536, 10), "^parquet: the file was changed while it was read$")
  vclose(h2); vclose(h0)
})

test_that("growth is no error and a replaced file is still the one opened", {
  bytes <- random_bytes(100000)
  f <- new_file(bytes)
  hs <- lapply(0:2, function(v) vopen(f, v))
  con <- file(f, "ab"); writeBin(random_bytes(50000, 9), con); close(con)
  for (h in hs) {
    expect_identical(vread(h, 0, 1e9), bytes)
    expect_identical(vread(h, 100000, 10), raw(0))
  }
  # Replaced by rename: the handles keep reading the file they opened.
  tmp <- tempfile("okf-new", tmpdir = dirname(f))
  writeBin(rev(bytes), tmp)
  expect_true(file.rename(tmp, f))
  for (h in hs) {
    expect_identical(vread(h, 0, 1e9), bytes)
    vclose(h)
  }
  expect_identical(readfile(f), rev(bytes))
})

test_that("open: a file replaced between its status and the open is refused", {
  target <- tempfile("okf-flip")
  ch <- changer(quote(function(target) {
    a <- paste0(target, ".a"); b <- paste0(target, ".b")
    writeBin(as.raw(1:10), a); file.rename(a, target)
    writeBin(as.raw(rep(7, 5000)), b); file.rename(b, target)
  }), target)
  on.exit(ch$stop())
  small <- as.raw(1:10); large <- as.raw(rep(7, 5000))
  # Every outcome is a whole version of the file or the failure text.
  outcome <- function(r) {
    if (is.character(r)) return(if (identical(r, "was replaced while it was read")) "replaced" else r)
    if (is.list(r)) { .Call(C_okf_vclose, r$handle); return(if (r$size %in% c(10, 5000)) "whole" else "odd size") }
    if (identical(r, small) || identical(r, large)) "whole" else "mixed bytes"
  }
  seen <- list(vopen = character(0), readfile = character(0))
  for (i in 1:200000) {
    a <- outcome(vopen(target, 0L)); b <- outcome(readfile(target))
    seen$vopen <- union(seen$vopen, a); seen$readfile <- union(seen$readfile, b)
    if ("replaced" %in% seen$vopen && "replaced" %in% seen$readfile) break
  }
  expect_setequal(seen$vopen, c("whole", "replaced"))
  expect_setequal(seen$readfile, c("whole", "replaced"))
})

test_that("open with digests: a file rewritten during the digest pass is refused", {
  big <- random_bytes(8 * 2^20)
  target <- new_file(big)
  ch <- changer(bquote(function(target) writeBin(.(big), target)), target)
  on.exit(ch$stop())
  replaced <- 0
  other <- character(0)
  # The rewrite must land inside a digest pass: on a busy machine the two
  # processes may take turns on one core, so try for up to a minute.
  deadline <- Sys.time() + 60
  while (Sys.time() < deadline) {
    for (v in 1:2) {
      r <- vopen(target, v)
      if (identical(r, "was replaced while it was read")) {
        replaced <- replaced + 1
      } else if (is.list(r)) {
        # A quiet moment: the digest is that of the prefix the file had.
        if (!identical(r$sha256, .Call(C_okf_sha256, big[seq_len(r$size)])))
          other <- c(other, "wrong digest")
        vclose(r)
      } else {
        other <- c(other, r)
      }
    }
    if (replaced >= 5) break
  }
  expect_gte(replaced, 5)
  expect_identical(other, character(0))
})

test_that("a file whose reads end before its stated size, or fail", {
  # sysfs files state 4096 bytes and hold fewer.
  short <- "/sys/devices/system/cpu/online"
  skip_if(!file.exists(short), "no sysfs")
  expect_identical(vopen(short, 1L), "was replaced while it was read")
  expect_identical(readfile(short), "was replaced while it was read")
  h <- vopen(short, 0L)
  expect_error(vread(h, 0, 100), "^parquet: the file was changed while it was read$")
  vclose(h)
  # Some sysfs files fail to read.
  cand <- c("/sys/devices/software/power/autosuspend_delay_ms",
            "/sys/devices/virtual/net/ifb0/testing")
  cand <- cand[file.exists(cand)]
  failing <- Filter(function(p) grepl("^cannot be read", readfile(p)[1]), cand)
  skip_if(length(failing) == 0, "no sysfs file that fails to read")
  p <- failing[[1]]
  expect_match(vopen(p, 1L), "^cannot be read \\(.+\\)$")
  expect_match(readfile(p), "^cannot be read \\(.+\\)$")
  h <- vopen(p, 0L)
  expect_error(vread(h, 0, 10), "^parquet: the file cannot be read \\(.+\\)$")
  vclose(h)
})

test_that("files too large to read or to hold digests for", {
  f <- sparse_file(2^53)
  skip_if(is.null(f), "no file system for a sparse file of 2^53 bytes")
  on.exit(unlink(f))
  expect_identical(readfile(f), "is too large to read")
  expect_identical(readfile(f, 1e6), "is larger than it may be")
  h <- vopen(f, 0L)
  expect_identical(h$size, 2^53)
  expect_error(vread(h, 0, 2^53), "^parquet: a range of 9007199254740992 bytes is more than this R can allocate$")
  expect_error(vread(h, 2^52 - 1, 2^53), "^parquet: a range of 4503599627370497 bytes is more than this R can allocate$")
  expect_identical(vread(h, 2^53 - 3, 10), raw(3))
  vclose(h)
  g <- sparse_file(2^62)
  skip_if(is.null(g), "no file system for a sparse file of 2^62 bytes")
  on.exit(unlink(g), add = TRUE)
  expect_error(vopen(g, 2L), class = "oskelfile_error_io", "^parquet: cannot allocate the block digests of a 4611686018427387904-byte file$")
})
