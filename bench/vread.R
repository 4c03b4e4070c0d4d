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

# One pass over the file in 1 MiB ranges, in seconds.
pass <- function(h) system.time(for (off in seq(0, size - 1, by = 2^20))
  .Call(vread, h$handle, off, 2^20))[["elapsed"]]

h0 <- .Call(vopen, f, 0L, Inf)
invisible(pass(h0))  # warm the page cache
open_time <- system.time(h2 <- .Call(vopen, f, 2L, Inf))[["elapsed"]]
# Alternate the two so that other load on the machine hits both alike.
t0 <- t2 <- Inf
for (rep in 1:7) {
  t0 <- min(t0, pass(h0))
  t2 <- min(t2, pass(h2))
}
invisible(.Call(vclose, h0$handle))
invisible(.Call(vclose, h2$handle))
r0 <- size / t0 / 1e9
r2 <- size / t2 / 1e9
cat(sprintf("open with verify 2 (digest pass): %.3f s, %.2f GB/s\n", open_time, size / open_time / 1e9))
cat(sprintf("verify 0: %.2f GB/s\nverify 2: %.2f GB/s\nratio verify 2 / verify 0: %.3f\n", r0, r2, r2 / r0))
unlink(f)
