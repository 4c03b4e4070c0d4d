# Time write_parquet() against duckdb writing the same data: 10^6 rows of
# four columns, 2000 columns of 1000 rows, and 10^4 row groups.
#
# Run by hand from the repository root, after installing the package:
#   R_LIBS=<lib> Rscript bench/write_parquet.R
# Needs node and the @duckdb/node-api module in $OKF_DUCKDB_DIR (default
# ~/.cache/okf-duckdb; .ci/run installs it there).  The frame has an integer,
# a double, a string column drawn from ~1000 values and a POSIXct column,
# each with 10% NA.  Both sides write Snappy, then Zstandard (level 3 on both
# sides); duckdb runs with one thread and only its COPY ... TO is timed (the
# data is loaded from a CSV first).  Medians of `reps` runs (first argument,
# default 5), measured in the same run.
#
# The wide and the row-group cases: duckdb loads the table from our own file
# (read_parquet), then its COPY ... TO (Snappy, one thread; for the row
# groups ROW_GROUP_SIZE 10) is timed against write_parquet of the same frame.

library(oskelfile)
n <- 1e6
set.seed(1)
na <- function(v) { v[sample.int(n, n %/% 10)] <- NA; v }
words <- sprintf("word-%04d-%s", 1:1000, vapply(1:1000, function(i)
  paste(sample(letters, 4 + i %% 9, TRUE), collapse = ""), ""))
df <- data.frame(
  i = na(sample.int(1e6, n, TRUE)),
  d = na(rnorm(n)),
  s = na(sample(words, n, TRUE)),
  t = na(as.POSIXct(1.6e9 + round(runif(n, 0, 3e7), 6), origin = "1970-01-01", tz = "UTC")),
  stringsAsFactors = FALSE
)
dir <- tempfile("okf-bench")
dir.create(dir)
out <- file.path(dir, "okf.parquet")

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 5L
codecs <- c("snappy", "zstd")
ours <- list()
for (codec in codecs) {
  ours[[codec]] <- numeric(reps)
  for (k in seq_len(reps)) {
    ours[[codec]][k] <- system.time(write_parquet(df, out, compression = codec))[["elapsed"]]
  }
  back <- oskelfile:::read_parquet(out)
  stopifnot(identical(back$s, df$s), identical(back$i, df$i), identical(back$d, df$d))
  file.rename(out, file.path(dir, paste0("okf-", codec, ".parquet")))
}

# The same rows for duckdb, through a CSV (timestamps as microseconds).
csv <- file.path(dir, "data.csv")
num <- function(fmt, v) ifelse(is.na(v), NA, sprintf(fmt, v))
utils::write.csv(data.frame(i = df$i, d = num("%.17g", df$d), s = df$s,
                            t = num("%.0f", as.double(df$t) * 1e6)),
                 csv, row.names = FALSE, na = "")
mod <- Sys.getenv("OKF_DUCKDB_DIR", file.path(Sys.getenv("HOME"), ".cache", "okf-duckdb"))
js <- file.path(dir, "bench.js")
writeLines(c(
  "const path = require('path');",
  "const duckdb = require(path.join(process.argv[2], 'node_modules', '@duckdb', 'node-api'));",
  "(async () => {",
  "  const db = await duckdb.DuckDBInstance.create(':memory:');",
  "  const con = await db.connect();",
  "  await con.run('SET threads=1');",
  "  await con.run(`CREATE TABLE t AS SELECT i::INTEGER AS i, d::DOUBLE AS d, s::VARCHAR AS s,",
  "    make_timestamptz(t::BIGINT) AS t FROM read_csv('${process.argv[3]}', header = true,",
  "    nullstr = '', all_varchar = true)`);",
  "  for (const codec of ['snappy', 'zstd']) {",
  "    const times = [];",
  "    const level = codec === 'zstd' ? ', COMPRESSION_LEVEL 3' : '';",
  "    for (let k = 0; k < Number(process.argv[5]); k++) {",
  "      const t0 = process.hrtime.bigint();",
  "      await con.run(`COPY t TO '${process.argv[4]}-${codec}' (FORMAT parquet, COMPRESSION ${codec}${level})`);",
  "      times.push(Number(process.hrtime.bigint() - t0) / 1e9);",
  "    }",
  "    console.log(times.join(' '));",
  "  }",
  "})();"), js)
dk_out <- file.path(dir, "duckdb.parquet")
lines <- system2("node", c(js, mod, csv, dk_out, reps), stdout = TRUE)
peer <- lapply(strsplit(lines, " "), as.numeric)
names(peer) <- codecs
for (codec in codecs) {
  dk <- oskelfile:::read_parquet(paste0(dk_out, "-", codec))
  stopifnot(identical(dk$s, df$s), identical(dk$i, df$i))
  runs <- function(x) paste(sprintf("%.3f", x), collapse = " ")
  cat(sprintf("%s: write_parquet median %.3f s (%s); duckdb COPY TO threads=1 median %.3f s (%s)\n",
              codec, median(ours[[codec]]), runs(ours[[codec]]), median(peer[[codec]]),
              runs(peer[[codec]])))
  cat(sprintf("%s: ratio (ours / duckdb) %.2f; file sizes ours %.0f, duckdb %.0f bytes\n", codec,
              median(ours[[codec]]) / median(peer[[codec]]),
              file.size(file.path(dir, paste0("okf-", codec, ".parquet"))),
              file.size(paste0(dk_out, "-", codec))))
}

# --- the footer-heavy cases -------------------------------------------------
# Times duckdb's COPY of the table read from `src` (our file), `reps` times.
duckdb_copy <- function(src, dest, options) {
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
    "    await con.run(`COPY t TO '${process.argv[4]}' (FORMAT parquet, ${process.argv[6]})`);",
    "    times.push(Number(process.hrtime.bigint() - t0) / 1e9);",
    "  }",
    "  console.log(times.join(' '));",
    "})();"), js)
  as.numeric(strsplit(system2("node", c(js, mod, src, dest, reps, shQuote(options)),
                              stdout = TRUE), " ")[[1]])
}

bench_case <- function(key, label, df, rg, dk_options) {
  src <- file.path(dir, paste0(key, ".parquet"))
  times <- vapply(seq_len(reps), function(k) {
    system.time(write_parquet(df, src, row_group_size = rg))[["elapsed"]]
  }, 0)
  stopifnot(identical(oskelfile:::read_parquet(src), df))
  dest <- file.path(dir, paste0(key, "-duckdb.parquet"))
  peer <- duckdb_copy(src, dest, dk_options)
  groups <- function(p) nrow(oskelfile:::parquet_footer(p)$row_groups)
  runs <- function(x) paste(sprintf("%.3f", x), collapse = " ")
  cat(sprintf("%s: write_parquet median %.3f s (%s); duckdb COPY TO threads=1 median %.3f s (%s)\n",
              label, median(times), runs(times), median(peer), runs(peer)))
  cat(sprintf("%s: ratio (ours / duckdb) %.2f; row groups ours %d, duckdb %d\n", label,
              median(times) / median(peer), groups(src), groups(dest)))
}

wide <- as.data.frame(lapply(seq_len(2000), function(j) {
  switch(j %% 3 + 1, sample.int(1e6, 1000, TRUE), rnorm(1000), sample(words[1:50], 1000, TRUE))
}), col.names = sprintf("c%04d", seq_len(2000)), stringsAsFactors = FALSE)
bench_case("wide", "2000 columns x 1000 rows", wide, 1e6, "COMPRESSION snappy")
groups <- data.frame(i = sample.int(1e6, 1e5, TRUE), d = rnorm(1e5),
                     s = sample(words, 1e5, TRUE), stringsAsFactors = FALSE)
bench_case("groups", "10^5 rows x 3 columns, row groups of 10", groups, 10,
           "COMPRESSION snappy, ROW_GROUP_SIZE 10")
unlink(dir, recursive = TRUE)
