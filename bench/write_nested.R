# Time write_parquet() of nested columns against duckdb writing the same
# table: 10^6 rows of each of
#   list    LIST<INT64>: integer64 vectors of 0 to 10 elements
#   strings LIST<STRING>: character vectors of 0 to 10 of ~1000 words
#   struct  a STRUCT of 4 fields (integer, double, string, logical), a data
#           frame column
#   map     MAP<STRING, DOUBLE>: data frames of 0 to 10 rows of key, value
# each with some NULL lists and NA elements.
#
# Run by hand from the repository root, after installing the package:
#   R_LIBS=<lib> Rscript bench/write_nested.R [reps [case ...]]
# Needs node, the @duckdb/node-api module in $OKF_DUCKDB_DIR (default
# ~/.cache/okf-duckdb) and bit64.  duckdb loads each table from our file
# (read_parquet), then its COPY ... TO (Snappy, one thread) is timed against
# write_parquet of the same frame (Snappy).  Medians of `reps` runs (default
# 5), measured in the same run; the rows duckdb reads back from our file are
# checked against its own.

library(oskelfile)
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L
cases <- if (length(args) > 1L) args[-1] else c("list", "strings", "struct", "map")
n <- 1e6
set.seed(1)
words <- sprintf("word-%04d-%s", 1:1000, vapply(1:1000, function(i)
  paste(sample(letters, 4 + i %% 9, TRUE), collapse = ""), ""))

# A list of n vectors of 0 to 10 of `values`' elements (each with its
# attributes), a NULL for about 2% of rows.
lists_of <- function(values_of) {
  len <- sample(0:10, n, TRUE)
  all <- values_of(sum(len))
  a <- attributes(all)
  parts <- split(unclass(all), factor(rep.int(seq_len(n), len), levels = seq_len(n)))
  if (!is.null(a)) parts <- lapply(parts, function(p) { attributes(p) <- a; p })
  parts <- unname(parts)
  parts[sample.int(n, n %/% 50)] <- list(NULL)
  parts
}
na <- function(v, share = 20) { v[sample.int(length(v), length(v) %/% share)] <- NA; v }

# Each frame is made when its case runs, and dropped after it: the objects
# of the others would make every garbage collection of R's slower.
make_frame <- function(key) {
  df <- data.frame(id = seq_len(n))
  switch(key,
    list = df$l <- lists_of(function(m) na(bit64::as.integer64(sample.int(1e6, m, TRUE)))),
    strings = df$l <- lists_of(function(m) na(sample(words, m, TRUE))),
    struct = df$s <- data.frame(a = na(sample.int(1e6, n, TRUE)), b = na(rnorm(n)),
                                c = na(sample(words, n, TRUE)), d = na(runif(n) < 0.5)),
    map = {
      len <- sample(0:10, n, TRUE)
      keys <- sprintf("k%02d", 1:10)
      vals <- na(round(rnorm(sum(len)), 3))
      ends <- cumsum(len)
      df$m <- lapply(seq_len(n), function(i) {
        k <- len[i]
        structure(list(key = keys[seq_len(k)], value = vals[ends[i] - k + seq_len(k)]),
                  class = "data.frame", row.names = .set_row_names(k))
      })
      df$m[sample.int(n, n %/% 50)] <- list(NULL)
    })
  df
}

dir <- tempfile("okf-bench")
dir.create(dir)
mod <- Sys.getenv("OKF_DUCKDB_DIR", file.path(Sys.getenv("HOME"), ".cache", "okf-duckdb"))

# duckdb's COPY of the table read from `src` (our file), timed `reps`
# times; then the count of rows where duckdb's own file and ours differ.
duckdb_copy <- function(src, dest) {
  js <- file.path(dir, "copy.js")
  writeLines(c(
    "const path = require('path');",
    "const duckdb = require(path.join(process.argv[2], 'node_modules', '@duckdb', 'node-api'));",
    "(async () => {",
    "  const db = await duckdb.DuckDBInstance.create(':memory:');",
    "  const con = await db.connect();",
    "  await con.run('SET threads=1');",
    "  await con.run(`CREATE TABLE t AS SELECT * FROM read_parquet('${process.argv[3]}')`);",
    "  const times = [];",
    "  for (let k = 0; k < Number(process.argv[5]); k++) {",
    "    const t0 = process.hrtime.bigint();",
    "    await con.run(`COPY t TO '${process.argv[4]}' (FORMAT parquet, COMPRESSION snappy)`);",
    "    times.push(Number(process.hrtime.bigint() - t0) / 1e9);",
    "  }",
    "  const diff = await con.runAndReadAll(`SELECT count(*) FROM (SELECT * FROM",
    "    read_parquet('${process.argv[3]}') EXCEPT ALL SELECT * FROM read_parquet('${process.argv[4]}'))`);",
    "  console.log(times.join(' '));",
    "  console.log(String(diff.getRows()[0][0]));",
    "})();"), js)
  out <- system2("node", c(js, mod, src, dest, reps), stdout = TRUE)
  list(times = as.numeric(strsplit(out[1], " ")[[1]]), differ = as.numeric(out[2]))
}

runs <- function(x) paste(sprintf("%.3f", x), collapse = " ")
for (key in cases) {
  df <- make_frame(key)
  gc()
  ours <- file.path(dir, paste0(key, ".parquet"))
  t <- numeric(reps)
  for (k in seq_len(reps)) {
    gc()
    t[k] <- system.time(write_parquet(df, ours, compression = "snappy"))[["elapsed"]]
  }
  peer <- duckdb_copy(ours, file.path(dir, paste0(key, "-duckdb.parquet")))
  cat(sprintf("%-8s write_parquet median %.3f s (%s); duckdb COPY TO threads=1 median %.3f s (%s)\n",
              key, median(t), runs(t), median(peer$times), runs(peer$times)))
  cat(sprintf("%-8s ratio (ours / duckdb) %.2f; sizes ours %.0f, duckdb %.0f bytes; rows that differ %.0f\n",
              key, median(t) / median(peer$times), file.size(ours),
              file.size(file.path(dir, paste0(key, "-duckdb.parquet"))), peer$differ))
  rm(df)
  unlink(file.path(dir, "*.parquet"))
}
unlink(dir, recursive = TRUE)
