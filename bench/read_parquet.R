# Benchmark of read_parquet against duckdb on a file duckdb writes itself:
# 10^6 rows of INT32, DOUBLE, a string from a dictionary of 1000 values and a
# microsecond TIMESTAMP, 10% NULLs in each column, once with Snappy and once
# with Zstandard pages, duckdb's default writer settings otherwise.  duckdb
# (one thread) reads each file into a temporary table; read_parquet reads it
# into a data frame; both as medians of several runs, printed with the ratio
# read_parquet / duckdb.  read_parquet's result is first checked row by row
# against duckdb's own view of the file (a benchmark of wrong output is
# worthless), and the pages duckdb wrote are listed.
#
# Needs node (>= 18) and npm; the duckdb package (@duckdb/node-api, pinned in
# bench/package.json) is installed into bench/node_modules on the first run.
# Run from the repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/read_parquet.R [runs] [profile] ["duckdb COPY options"]
# e.g. `Rscript bench/read_parquet.R 7 profile` also profiles five reads of the
# Snappy file with Rprof, and `Rscript bench/read_parquet.R 7 - "PARQUET_VERSION V2"`
# benchmarks files written with those extra writer options.  For a profile by
# line of R/*.R, install the package with R_KEEP_PKG_SOURCE=yes.
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 7L
profile <- length(args) >= 2 && args[2] == "profile"
writer_options <- if (length(args) >= 3) args[3] else ""

if (!requireNamespace("jsonlite", quietly = TRUE)) stop("bench/read_parquet.R needs jsonlite")
read_parquet <- get("read_parquet", asNamespace("oskelfile"))
ns <- asNamespace("oskelfile")

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
if (!dir.exists(file.path(bench_dir, "node_modules", "@duckdb", "node-api"))) {
  status <- system2("npm", c("install", "--no-audit", "--no-fund", "--prefix", shQuote(bench_dir)))
  if (status != 0) stop("npm install of @duckdb/node-api failed")
}

dir <- tempfile("bench-read-parquet")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)
out <- system2("node", c(shQuote(file.path(bench_dir, "duckdb_read.mjs")), shQuote(dir), runs,
                         if (nzchar(writer_options)) shQuote(writer_options)), stdout = TRUE)
if (!is.null(attr(out, "status"))) stop("the duckdb side failed")
duck <- jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
codecs <- c("snappy", "zstd")

cat(sprintf("duckdb %s (node %s), %d thread(s); R %s\n", duck$duckdb_version,
            system2("node", "--version", stdout = TRUE), duck$threads,
            paste(R.version$major, R.version$minor, sep = ".")))
cat(sprintf("writer options: %s\n", if (nzchar(writer_options)) writer_options else "(duckdb defaults)"))

# --- What duckdb wrote ------------------------------------------------------

# Walks every page of every column chunk with the package's own page header
# decoder and tallies page types, encodings and sizes.
pages_of <- function(path) {
  h <- ns$pq_open(path)
  on.exit(ns$pq_close(h))
  meta <- ns$pq_read_footer(h)
  recs <- list()
  for (g in seq_along(meta$row_groups)) {
    rg <- meta$row_groups[[g]]
    for (cc in rg$columns) {
      start <- cc$data_page_offset
      if (!is.na(cc$dictionary_page_offset) && cc$dictionary_page_offset < start) {
        start <- cc$dictionary_page_offset
      }
      chunk <- ns$pq_read(h, start, cc$total_compressed_size)
      pos <- 1
      while (pos <= length(chunk)) {
        ph <- ns$pq_page_header(chunk, pos)
        type <- ns$pq_code_name(ns$PQ_PAGE_TYPES, ph$type)
        sub <- ph$data_page_header
        if (is.null(sub)) sub <- ph$data_page_header_v2
        if (is.null(sub)) sub <- ph$dictionary_page_header
        levels <- if (is.null(ph$data_page_header)) NA else
          ns$pq_code_name(ns$PQ_ENCODINGS, ph$data_page_header$definition_level_encoding)
        recs[[length(recs) + 1L]] <- data.frame(
          row_group = g, column = paste(cc$path, collapse = "."),
          codec = ns$pq_code_name(ns$PQ_CODECS, cc$codec), type = type,
          encoding = ns$pq_code_name(ns$PQ_ENCODINGS, sub$encoding), levels = levels,
          values = sub$num_values, size = ph$uncompressed_page_size,
          compressed = ph$compressed_page_size, crc = !is.na(ph$crc))
        pos <- pos + ph$header_size + ph$compressed_page_size
      }
    }
  }
  list(meta = meta, pages = do.call(rbind, recs))
}

for (codec in codecs) {
  path <- duck$files[[codec]]
  w <- pages_of(path)
  p <- w$pages
  rgs <- vapply(w$meta$row_groups, function(rg) rg$num_rows, 0)
  cat(sprintf("\n%s: %.1f MB, %d row groups (rows per group: %s), created by '%s'\n",
              basename(path), file.size(path) / 1e6, length(rgs),
              paste(names(table(rgs)), "x", table(rgs), collapse = ", "),
              if (is.null(w$meta$created_by)) "?" else w$meta$created_by))
  key <- paste(p$column, p$type, p$encoding, ifelse(is.na(p$levels), "", paste0("levels ", p$levels)))
  s <- do.call(rbind, lapply(split(p, factor(key, unique(key))), function(q) data.frame(
    column = q$column[1], page = q$type[1], encoding = q$encoding[1],
    levels = ifelse(is.na(q$levels[1]), "-", q$levels[1]), pages = nrow(q),
    values_per_page = sprintf("%.0f..%.0f", min(q$values), max(q$values)),
    kb_per_page = sprintf("%.0f..%.0f", min(q$size) / 1e3, max(q$size) / 1e3),
    compression = sprintf("%.2f", sum(q$size) / sum(q$compressed)), crc = any(q$crc))))
  rownames(s) <- NULL
  print(s, right = FALSE)
}

# --- Correctness ------------------------------------------------------------

ref <- read.csv(file.path(dir, "bench_ref.csv"), encoding = "UTF-8", na.strings = "NA",
                colClasses = c("integer", "numeric", "character", "numeric"))
check <- function(d, codec) {
  ok <- c(
    rows = nrow(d) == nrow(ref) && nrow(d) == 1e6,
    names = identical(names(d), c("i32", "dbl", "str", "ts")),
    i32 = identical(d$i32, ref$i32),
    dbl = identical(d$dbl * 1024, ref$dbl_k),
    str = identical(enc2utf8(d$str), enc2utf8(ref$str)),
    ts_class = inherits(d$ts, "POSIXct") && identical(attr(d$ts, "tzone"), "UTC"),
    ts = identical(round(as.double(d$ts) * 1e6), ref$ts_us))
  if (!all(ok)) {
    stop(sprintf("read_parquet's result differs from duckdb's for the %s file: %s", codec,
                 paste(names(ok)[!ok], collapse = ", ")))
  }
  # duckdb's own counts and sums, as a second look that needs no CSV.
  sums <- duck$sums
  stopifnot(sum(!is.na(d$i32)) == as.numeric(sums$n_i32),
            sum(!is.na(d$dbl)) == as.numeric(sums$n_dbl),
            sum(!is.na(d$str)) == as.numeric(sums$n_str),
            sum(!is.na(d$ts)) == as.numeric(sums$n_ts),
            format(sum(as.double(d$i32), na.rm = TRUE), scientific = FALSE) == sums$sum_i32,
            length(unique(na.omit(d$str))) == as.numeric(sums$distinct_str))
  exact_ts <- isTRUE(all(as.double(d$ts) == ref$ts_us / 1e6, na.rm = TRUE))
  cat(sprintf("%s: read_parquet equals duckdb's view (%d rows; NAs %s; timestamps %s micros/1e6)\n",
              codec, nrow(d), paste(colSums(is.na(d)), collapse = "/"),
              if (exact_ts) "are exactly" else "round back to the micros but are not exactly"))
}
cat("\n")
if (duck$zstd_vs_snappy_rows_differing != 0) stop("duckdb reads different rows from the two files")
# A file the reader cannot read yet is reported, and only duckdb is timed.
readable <- c(snappy = FALSE, zstd = FALSE)
for (codec in codecs) {
  d <- tryCatch(read_parquet(duck$files[[codec]]), error = function(e) e)
  if (inherits(d, "error")) {
    cat(sprintf("%s: read_parquet fails: %s\n", codec, conditionMessage(d)))
  } else {
    check(d, codec)
    readable[codec] <- TRUE
  }
}
rm(ref, d)

# --- Timing -----------------------------------------------------------------

time_r <- function(path, columns = NULL, n = runs) {
  t <- numeric(n)
  for (r in seq_len(n)) {
    gc()
    t[r] <- system.time(read_parquet(path, columns))[["elapsed"]]
  }
  t
}
cat(sprintf("\nmedians of %d runs, seconds (all runs in brackets)\n", runs))
cat(sprintf("%-7s %10s %14s %7s\n", "codec", "duckdb", "read_parquet", "ratio"))
for (codec in codecs) {
  path <- duck$files[[codec]]
  d <- duck$timing[[codec]]$median
  if (!readable[[codec]]) {
    cat(sprintf("%-7s %10.3f %14s\n", codec, d, "fails"))
    next
  }
  invisible(read_parquet(path))  # warm-up
  t <- time_r(path)
  cat(sprintf("%-7s %10.3f %14.3f %7.2f   [duckdb %s] [read_parquet %s]\n", codec, d, median(t),
              median(t) / d, paste(sprintf("%.3f", unlist(duck$timing[[codec]]$runs)), collapse = " "),
              paste(sprintf("%.3f", t), collapse = " ")))
}
if (readable[["snappy"]]) {
  cat("\nread_parquet, one column at a time (snappy file), median seconds:\n")
  for (col in c("i32", "dbl", "str", "ts")) {
    cat(sprintf("  %-4s %.3f\n", col, median(time_r(duck$files$snappy, col))))
  }
}

# --- Profile ----------------------------------------------------------------

if (profile && readable[["snappy"]]) {
  prof <- tempfile(fileext = ".out")
  gc()
  Rprof(prof, interval = 0.002)
  for (r in 1:5) invisible(read_parquet(duck$files$snappy))
  Rprof(NULL)
  s <- summaryRprof(prof)
  cat("\nRprof of 5 reads of the Snappy file, by total time (top 30):\n")
  print(head(s$by.total, 30))
  cat("\nby self time (top 20):\n")
  print(head(s$by.self, 20))
  # Lines of R/*.R, when the package was installed with its sources kept.
  if (!is.null(getSrcref(ns$read_parquet))) {
    prof <- tempfile(fileext = ".out")
    gc()
    Rprof(prof, interval = 0.002, line.profiling = TRUE)
    for (r in 1:5) invisible(read_parquet(duck$files$snappy))
    Rprof(NULL)
    cat("\nby line, self time (top 20):\n")
    print(head(summaryRprof(prof, lines = "show")$by.self, 20))
  }
}
