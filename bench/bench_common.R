# What the benchmark scripts share: the duckdb module's folder and R-side
# timing.  Sourced by them (bench/read_dataset.R, bench/read_nested.R).

# The folder whose node_modules holds @duckdb/node-api: $OKF_DUCKDB_DIR or
# ~/.cache/okf-duckdb, else bench/ (installed there with npm, pinned in
# bench/package.json).
bench_duckdb_module <- function(bench_dir) {
  mod_dir <- Sys.getenv("OKF_DUCKDB_DIR", file.path(Sys.getenv("HOME"), ".cache", "okf-duckdb"))
  if (dir.exists(file.path(mod_dir, "node_modules", "@duckdb", "node-api"))) return(mod_dir)
  if (!dir.exists(file.path(bench_dir, "node_modules", "@duckdb", "node-api"))) {
    status <- system2("npm", c("install", "--no-audit", "--no-fund", "--prefix", shQuote(bench_dir)))
    if (status != 0) stop("npm install of @duckdb/node-api failed")
  }
  bench_dir
}

# Seconds per evaluation of expr: n measurements after a warm-up, each of
# enough evaluations to take at least 50 ms (system.time counts whole
# milliseconds).  With collect, a full collection before each measurement
# (less noise from R's collector; but the memory it frees goes back to the
# system, and a small read after it pays for touching fresh pages, which a
# session that does not collect before each read does not).
bench_time <- function(expr, n, collect = TRUE) {
  expr <- substitute(expr)
  env <- parent.frame()
  once <- system.time(eval(expr, env))[["elapsed"]]  # also the warm-up
  reps <- if (once >= 0.05) 1L else as.integer(min(1000, ceiling(0.05 / max(once, 0.001))))
  t <- numeric(n)
  for (r in seq_len(n)) {
    if (collect) gc()
    t[r] <- system.time(for (i in seq_len(reps)) eval(expr, env))[["elapsed"]] / reps
  }
  t
}
