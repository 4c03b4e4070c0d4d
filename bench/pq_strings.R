# Benchmark of C_okf_pq_strings on 10^6 ASCII strings of 5 to 40 bytes:
# ns per value, and the share of that spent in the NUL and UTF-8 tests
# (timed on the same bytes by bench/pq_strings_check.cpp, built here with
# g++ -O2 like the package).  Goal: the tests under 10% of the total.
# Peers in the same run: R's substring() making the same 10^6 strings out of
# one long string (R's own cost of creating them), and R's validUTF8() on the
# decoded strings.
# Run from the repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/pq_strings.R
ns <- asNamespace("oskelfile")
strings <- function(...) .Call(ns$C_okf_pq_strings, ...)
bytes <- function(...) .Call(ns$C_okf_pq_bytes, ...)

set.seed(2)
n <- 1e6
len <- sample(5:40, n, replace = TRUE)
pool <- c(letters, LETTERS, 0:9, " ", "-", "_")
big <- paste(sample(pool, sum(len), replace = TRUE), collapse = "")
ends <- cumsum(len)
starts <- ends - len + 1
x <- substring(big, starts, ends)
buf <- bytes(x)
stopifnot(identical(strings(buf, 1, n, "s")$values, x))
rm(x)

# Each call on a collected heap, so its strings are not in R's string cache;
# the two sides take turns.  CPU time (user + system) and elapsed time.
rounds <- 7
t <- p <- matrix(0, rounds, 2)
for (r in seq_len(rounds)) {
  invisible(gc())
  st <- system.time(v <- strings(buf, 1, n, "s"))
  t[r, ] <- c(st[["user.self"]] + st[["sys.self"]], st[["elapsed"]])
  rm(v)
  invisible(gc())
  st <- system.time(w <- substring(big, starts, ends))
  p[r, ] <- c(st[["user.self"]] + st[["sys.self"]], st[["elapsed"]])
  rm(w)
}
total_ms <- 1000 * median(t[, 1])
peer_ms <- 1000 * median(p[, 1])
v <- strings(buf, 1, n, "s")$values
t_valid <- median(replicate(7, system.time(validUTF8(v))[["elapsed"]])) * 1000

bin <- tempfile(fileext = ".bin")
writeBin(buf, bin)
exe <- tempfile()
cc <- system2("g++", c("-std=c++17", "-O2", "-Isrc", "bench/pq_strings_check.cpp",
                       "src/pq_rows_core.cpp", "-o", exe))
stopifnot(cc == 0)
core <- as.numeric(strsplit(system2(exe, c(bin, format(n, scientific = FALSE)),
                                   stdout = TRUE), " ")[[1]])

cat(sprintf("C_okf_pq_strings: %.1f ms CPU (%.1f ms elapsed) for %.0f values, %.1f ns per value (%.1f MB)\n",
            total_ms, 1000 * median(t[, 2]), n, 1e6 * total_ms / n, length(buf) / 1e6))
cat(sprintf("  R substring() making the same strings: %.1f ms CPU (%.1f ms elapsed); ratio %.2f\n",
            peer_ms, 1000 * median(p[, 2]), total_ms / peer_ms))
cat(sprintf("  value walk with NUL and UTF-8 tests: %.2f ms (%.2f ns per value)\n",
            core[1], 1e6 * core[1] / n))
cat(sprintf("  NUL and UTF-8 tests: %.2f ms, %.2f%% of the total CPU time (goal < 10%%)\n",
            core[2], 100 * core[2] / total_ms))
cat(sprintf("  R's validUTF8() on the same strings: %.1f ms; our tests take %.2fx its time\n",
            t_valid, core[2] / t_valid))
