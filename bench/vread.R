# Verified reads of a 256 MiB file in 1 MiB ranges: verify 2 (block digests
# checked on every read) against verify 0 (plain positioned reads), same run.
# Run from the repository root after installing the package:
#   Rscript bench/vread.R
vopen <- get("C_okf_vopen", asNamespace("oskelfile"))
vread <- get("C_okf_vread", asNamespace("oskelfile"))
vclose <- get("C_okf_vclose", asNamespace("oskelfile"))

f <- tempfile("bench-vread")
size <- 256 * 2^20
set.seed(1)
writeBin(as.raw(sample.int(256, size, replace = TRUE) - 1L), f)

rate <- function(verify) {
  h <- .Call(vopen, f, verify, Inf)
  best <- Inf
  for (rep in 1:5) {
    t <- system.time(for (off in seq(0, size - 1, by = 2^20)) .Call(vread, h$handle, off, 2^20))[["elapsed"]]
    best <- min(best, t)
  }
  .Call(vclose, h$handle)
  size / best / 1e9
}

invisible(rate(0L))  # warm the page cache
open_time <- system.time(h <- .Call(vopen, f, 2L, Inf))[["elapsed"]]
invisible(.Call(vclose, h$handle))
r0 <- rate(0L)
r2 <- rate(2L)
cat(sprintf("open with verify 2 (digest pass): %.3f s, %.2f GB/s\n", open_time, size / open_time / 1e9))
cat(sprintf("verify 0: %.2f GB/s\nverify 2: %.2f GB/s\nratio verify 2 / verify 0: %.3f\n", r0, r2, r2 / r0))
unlink(f)
