# Benchmark of datasets and filters against duckdb (one thread), on files
# duckdb writes (bench/read_dataset.mjs):
#   dataset_all            200 files of 10^4 rows in 20 Hive partitions, all read
#   dataset_one_partition  the same, filter = part == 7 (one partition)
#   sorted_all             10^7 rows sorted by id in 100 row groups, all read
#   sorted_one_percent     the same, filter = id < 10^5 (1% of the row groups)
# duckdb loads each query into a table (CREATE TABLE t AS ...),
# read_parquet() into a data frame; medians of several runs, the ratio
# read_parquet / duckdb, and for the sorted file the filtered read as a
# share of the whole read.  Row counts are checked against duckdb's.  No
# assertions: it prints.
#
# Needs node (>= 18), jsonlite, and the duckdb module (@duckdb/node-api) in
# $OKF_DUCKDB_DIR or ~/.cache/okf-duckdb (else installed into bench/ with
# npm).  Run from the repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/read_dataset.R [runs]
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 5L
if (!requireNamespace("jsonlite", quietly = TRUE)) stop("bench/read_dataset.R needs jsonlite")
read_parquet <- get("read_parquet", asNamespace("oskelfile"))

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
source(file.path(bench_dir, "bench_common.R"))
mod_dir <- bench_duckdb_module(bench_dir)

dir <- tempfile("bench-read-dataset")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)
out <- system2("node", c(shQuote(file.path(bench_dir, "read_dataset.mjs")), shQuote(mod_dir),
                         shQuote(dir), runs), stdout = TRUE)
if (!is.null(attr(out, "status"))) stop("the duckdb side failed")
duck <- jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
cat(sprintf("duckdb %s, %d thread(s); R %s; medians of %d runs\n", duck$duckdb_version, duck$threads,
            paste(R.version$major, R.version$minor, sep = "."), runs))

ds <- file.path(dir, "ds")
sorted <- file.path(dir, "sorted.parquet")
ours <- list(
  dataset_all = function() read_parquet(ds),
  dataset_one_partition = function() read_parquet(ds, filter = part == 7),
  sorted_all = function() read_parquet(sorted),
  sorted_one_percent = function() read_parquet(sorted, filter = id < 100000)
)
res <- data.frame(query = names(ours), rows = NA_real_, ours = NA_real_, ours_nogc = NA_real_,
                  duckdb = NA_real_)
# R's heap grown first by a read of everything, as in a working session
# (in a fresh one the first small reads pay for growing it); the read of
# 10^7 rows last, as collecting its results would be charged to the reads
# after it.
invisible(ours$dataset_all())
for (i in c(1L, 2L, 4L, 3L)) {
  q <- names(ours)[i]
  got <- nrow(ours[[i]]())
  want <- duck$queries[[q]]$rows
  if (got != want) stop(sprintf("%s: read_parquet gives %d rows, duckdb %d", q, got, want))
  res$rows[i] <- got
  res$ours[i] <- median(bench_time(ours[[i]](), runs))
  res$ours_nogc[i] <- median(bench_time(ours[[i]](), runs, collect = FALSE))
  res$duckdb[i] <- duck$queries[[q]]$timing$median
}
res$ratio <- res$ours / res$duckdb
res$ratio_nogc <- res$ours_nogc / res$duckdb
print(format(res, digits = 3), row.names = FALSE)
cat("(ours: a full collection before each measurement; ours_nogc: none)\n")
cat(sprintf("sorted file: the 1%% filter takes %.1f%% of the whole read's time\n",
            100 * res$ours[4] / res$ours[3]))
