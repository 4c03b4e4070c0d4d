# Runs the package's tests against the installed package and prints one line
# "N passed, N failed".  Exits non-zero when anything failed.
# Use from the repository root, after R CMD INSTALL .
if (!requireNamespace("testthat", quietly = TRUE)) stop("the tests need the testthat package")
# Not a CRAN run: the slow tests (a CRC over more than 2^30 bytes) run too.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
res <- testthat::test_dir("tests/testthat", package = "oskelfile",
                          load_package = "installed", stop_on_failure = FALSE)
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped) - sum(df$warning)
out <- Sys.getenv("OKF_COUNTS_FILE")
if (nzchar(out)) writeLines(as.character(c(passed, failed)), out)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
