# Text to double on 10^6 number texts: C_okf_strtod against as.numeric(),
# same run.  Run from the repository root after installing the package:
#   Rscript bench/strtod.R
num <- get("C_okf_strtod", asNamespace("oskelfile"))
set.seed(1)
n <- 1e6
x <- runif(n, -1e6, 1e6) * 10^sample(-20:20, n, TRUE)
texts <- list(
  "%.17g (up to 17 digits, exponents)" = sprintf("%.17g", x),
  "%.6f (fixed, 6 decimals)" = sprintf("%.6f", runif(n, -1e4, 1e4)),
  "integers" = as.character(sample.int(1e9, n, TRUE)))
for (nm in names(texts)) {
  tx <- texts[[nm]]
  ours <- .Call(num, tx)
  stopifnot(isTRUE(all.equal(ours, as.numeric(tx), tolerance = 1e-15)))
  # Alternate the two so that other load on the machine hits both alike.
  t_ours <- t_r <- Inf
  for (rep in 1:15) {
    t_ours <- min(t_ours, system.time(.Call(num, tx))[["elapsed"]])
    t_r <- min(t_r, system.time(as.numeric(tx))[["elapsed"]])
  }
  cat(sprintf("%-36s okf_strtod %.3f s  as.numeric %.3f s  speed-up %.2fx\n",
              nm, t_ours, t_r, t_r / t_ours))
}
