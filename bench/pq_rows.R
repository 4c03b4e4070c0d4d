# Benchmark of C_okf_pq_rows: a page of 10^6 rows (10% absent, bit-packed
# definition levels, dictionary indices of width 10 into 1000 entries),
# decoded and assembled, against R's own dict[idx + 1L] on the indices
# already decoded as an integer vector.  Once for a dictionary of strings,
# once for one of integers.  Goal: ratio at most 1.0.
# Run from the repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/pq_rows.R
ns <- asNamespace("oskelfile")
rows <- function(...) .Call(ns$C_okf_pq_rows, ...)

# The tests' writer of bit-packed runs (hyb_bp).
source(file.path("tests", "testthat", "helper-pq.R"))

set.seed(1)
n <- 1e6
levels <- as.integer(runif(n) >= 0.1)
present <- sum(levels)
idx <- sample.int(1000L, present, replace = TRUE) - 1L
lv <- hyb_bp(levels, 1)
page <- c(lv, as.raw(10), hyb_bp(idx, 10))
def_end <- length(lv)
idx_pos <- length(lv) + 2

# Median over rounds of the CPU time (user + system) of 10 calls, the two
# sides taking turns.
cpu <- function(expr) {
  st <- system.time(expr)
  st[["user.self"]] + st[["sys.self"]]
}
times <- function(f, g, rounds = 15, calls = 10) {
  tf <- tg <- numeric(rounds)
  for (r in seq_len(rounds)) {
    tf[r] <- cpu(for (i in seq_len(calls)) f()) / calls
    tg[r] <- cpu(for (i in seq_len(calls)) g()) / calls
  }
  c(median(tf), median(tg))
}

for (kind in c("character", "integer")) {
  dict <- if (kind == "character") sprintf("value-%04d", 0:999) else sample.int(1e6, 1000L)
  ours <- rows(page, 1, def_end, idx_pos, 10L, dict, n, "x")
  want <- dict[cumsum(levels)]
  want[levels == 0] <- NA
  want[levels == 1] <- dict[idx + 1L]
  stopifnot(identical(ours, want))
  invisible(gc())
  t <- times(function() rows(page, 1, def_end, idx_pos, 10L, dict, n, "x"),
             function() dict[idx + 1L])
  t_ours <- t[1]
  t_r <- t[2]
  cat(sprintf("%-9s dictionary: C_okf_pq_rows %.2f ms, R dict[idx + 1L] %.2f ms (CPU), ratio %.2f\n",
              kind, 1000 * t_ours, 1000 * t_r, t_ours / t_r))
}
