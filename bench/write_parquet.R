# Time write_parquet() on 10^6 rows against duckdb writing the same data.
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
unlink(dir, recursive = TRUE)
