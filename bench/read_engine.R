# Benchmark of the read engine against duckdb (one thread), shape by shape:
#   tiny_pages  one INT32 (INT_16) column in 40000 pages of 8 values each
#               (duckdb has no setting for its page size, so this file is
#               written here, byte by byte, from the format's Thrift
#               structures: PLAIN pages of a required column, no codec)
#   wide        2000 columns x 100 rows
#   groups      20 columns x 500 row groups of 2048 rows
#   big_snappy, big_zstd
#               10^6 rows of INT32, DOUBLE, a dictionary string and a
#               TIMESTAMP, 10% NULLs (the rows of bench/read_parquet.R)
# duckdb reads each file into a temporary table, read_parquet into a data
# frame; both as medians of several runs, printed with the ratio
# read_parquet / duckdb.  Then: the floor for the big files (duckdb's
# decode-only scan plus R's raw(n) of the data frame's size) and our ratio to
# it; parquet_schema() and parquet_metadata() of the wide file against
# duckdb's; one column of the wide file as a share of all of it; and the peak
# memory of each read (VmHWM of a fresh Rscript less its value before the
# read) against the data frame's size and the file's two largest column
# chunks.  Each read is first checked against duckdb's row count, NULL counts
# and the sum of one integer column (a benchmark of wrong output is
# worthless); a file the reader cannot read is reported, and only duckdb is
# timed for it.  No assertions: it prints.
#
# Needs node (>= 18), jsonlite, and the duckdb module (@duckdb/node-api) in
# $OKF_DUCKDB_DIR or ~/.cache/okf-duckdb; else it is installed into
# bench/node_modules with npm (pinned in bench/package.json).  Run from the
# repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/read_engine.R [runs]
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 5L

if (!requireNamespace("jsonlite", quietly = TRUE)) stop("bench/read_engine.R needs jsonlite")
ns <- asNamespace("oskelfile")
read_parquet <- get("read_parquet", ns)
has_metadata <- exists("parquet_metadata", ns)

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
mod_dir <- Sys.getenv("OKF_DUCKDB_DIR", file.path(Sys.getenv("HOME"), ".cache", "okf-duckdb"))
if (!dir.exists(file.path(mod_dir, "node_modules", "@duckdb", "node-api"))) {
  mod_dir <- bench_dir
  if (!dir.exists(file.path(mod_dir, "node_modules", "@duckdb", "node-api"))) {
    status <- system2("npm", c("install", "--no-audit", "--no-fund", "--prefix", shQuote(bench_dir)))
    if (status != 0) stop("npm install of @duckdb/node-api failed")
  }
}

dir <- tempfile("bench-read-engine")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)

# --- The file of 40000 small pages ------------------------------------------

# Thrift compact protocol: field headers carry the id delta (1..15 here) and
# the type; integers are zigzag varints.
tc_varint <- function(u) {
  out <- raw(0)
  repeat {
    b <- u %% 128
    u <- u %/% 128
    if (u == 0) return(c(out, as.raw(b)))
    out <- c(out, as.raw(b + 128))
  }
}
tc_int <- function(v) tc_varint(if (v >= 0) 2 * v else -2 * v - 1)
tc_field <- function(delta, type, body) c(as.raw(delta * 16 + type), body)
tc_i32 <- function(delta, v) tc_field(delta, 5, tc_int(v))
tc_i64 <- function(delta, v) tc_field(delta, 6, tc_int(v))
tc_bin <- function(delta, s) tc_field(delta, 8, c(tc_varint(nchar(s, "bytes")), charToRaw(s)))
tc_struct <- function(delta, ...) tc_field(delta, 12, c(..., as.raw(0)))
tc_list <- function(delta, type, items) {
  n <- length(items)
  head <- if (n < 15) as.raw(n * 16 + type) else c(as.raw(0xf0 + type), tc_varint(n))
  tc_field(delta, 9, c(head, unlist(items)))
}

write_tiny_pages <- function(path, pages = 40000L, per_page = 8L) {
  set.seed(42)
  values <- sample(-32768:32767, pages * per_page, replace = TRUE)
  body_size <- 4L * per_page
  # PageHeader: type DATA_PAGE, sizes, DataPageHeader (values, PLAIN, RLE, RLE).
  header <- c(tc_i32(1, 0), tc_i32(1, body_size), tc_i32(1, body_size),
              tc_struct(2, tc_i32(1, per_page), tc_i32(1, 0), tc_i32(1, 3), tc_i32(1, 3)),
              as.raw(0))
  bodies <- matrix(writeBin(values, raw(), size = 4, endian = "little"), nrow = body_size)
  chunk <- as.vector(rbind(matrix(header, length(header), pages), bodies))
  n <- pages * per_page
  # FileMetaData: version, schema (root, x INT32 REQUIRED INT_16 with the
  # INTEGER(16, signed) logical type), rows, one row group, writer.
  leaf <- c(tc_i32(1, 1), tc_i32(2, 0), tc_bin(1, "x"), tc_i32(2, 16),
            tc_struct(4, tc_struct(10, tc_field(1, 3, as.raw(16)), tc_field(1, 1, raw(0)))),
            as.raw(0))
  root <- c(tc_bin(4, "schema"), tc_i32(1, 1), as.raw(0))
  # ColumnMetaData: type, encodings (PLAIN), path, codec, values, sizes,
  # where the first page starts.
  meta <- c(tc_i32(1, 1), tc_list(1, 5, list(tc_int(0))),
            tc_list(1, 8, list(c(tc_varint(1), charToRaw("x")))),
            tc_i32(1, 0), tc_i64(1, n), tc_i64(1, length(chunk)), tc_i64(1, length(chunk)),
            tc_i64(2, 4))
  column <- c(tc_i64(2, 4), tc_struct(1, meta), as.raw(0))
  footer <- c(tc_i32(1, 1), tc_list(1, 12, list(root, leaf)), tc_i64(1, n),
              tc_list(1, 12, list(c(tc_list(1, 12, list(column)), tc_i64(1, length(chunk)),
                                    tc_i64(1, n), as.raw(0)))),
              tc_bin(2, "bench/read_engine.R"), as.raw(0))
  magic <- charToRaw("PAR1")
  writeBin(c(magic, chunk, footer, writeBin(length(footer), raw(), size = 4, endian = "little"),
             magic), path)
}
write_tiny_pages(file.path(dir, "tiny_pages.parquet"))

# --- duckdb's side --------------------------------------------------------

out <- system2("node", c(shQuote(file.path(bench_dir, "read_engine.mjs")), shQuote(mod_dir),
                         shQuote(dir), runs), stdout = TRUE)
if (!is.null(attr(out, "status"))) stop("the duckdb side failed")
duck <- jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
shapes <- names(duck$files)
cat(sprintf("duckdb %s (node %s), %d thread(s); R %s; medians of %d runs\n", duck$duckdb_version,
            system2("node", "--version", stdout = TRUE), duck$threads,
            paste(R.version$major, R.version$minor, sep = "."), runs))

# --- Correctness ----------------------------------------------------------

check <- function(d, shape) {
  f <- duck$facts[[shape]]
  nn <- f$non_null
  want_nn <- vapply(nn[names(nn) != "__rows"], as.numeric, 0)
  got_nn <- vapply(d, function(x) sum(!is.na(x)), 0)
  ok <- c(rows = nrow(d) == as.numeric(nn[["__rows"]]), columns = ncol(d) == f$columns,
          names = identical(names(d), names(want_nn)),
          nulls = identical(unname(got_nn), unname(want_nn)),
          sum = format(sum(as.double(d[[f$sum_column]]), na.rm = TRUE), scientific = FALSE) == f$sum)
  if (!all(ok)) sprintf("differs from duckdb's view (%s)", paste(names(ok)[!ok], collapse = ", "))
  else NA_character_
}

# Seconds per evaluation of expr: n measurements after a warm-up, each of
# enough evaluations to take at least 50 ms (system.time counts whole
# milliseconds).
time_r <- function(expr, n = runs) {
  expr <- substitute(expr)
  env <- parent.frame()
  once <- system.time(eval(expr, env))[["elapsed"]]  # also the warm-up
  reps <- if (once >= 0.05) 1L else as.integer(min(1000, ceiling(0.05 / max(once, 0.001))))
  t <- numeric(n)
  for (r in seq_len(n)) {
    gc()
    t[r] <- system.time(for (i in seq_len(reps)) eval(expr, env))[["elapsed"]] / reps
  }
  t
}

# --- Reads, shape by shape -------------------------------------------------

mb <- function(x) ifelse(x < 1e6, sprintf("%.1f kB", x / 1e3), sprintf("%.1f MB", x / 1e6))
cat(sprintf("\n%-11s %16s %10s %6s %10s %10s %8s\n", "shape", "rows x cols", "file", "groups",
            "duckdb s", "ours s", "ratio"))
ours <- list()
sizes <- list()
for (shape in shapes) {
  f <- duck$facts[[shape]]
  path <- duck$files[[shape]]
  d_t <- duck$timing[[shape]]$median
  head <- sprintf("%-11s %16s %10s %6d %10.4f", shape, sprintf("%d x %d", f$rows, f$columns),
                  mb(f$file_size), f$row_groups, d_t)
  d <- tryCatch(read_parquet(path), error = function(e) e)
  problem <- if (inherits(d, "error")) paste("fails:", conditionMessage(d)) else check(d, shape)
  if (!is.na(problem)) {
    cat(sprintf("%s %10s   read_parquet %s\n", head, "-", problem))
    next
  }
  sizes[[shape]] <- as.numeric(object.size(d))
  rm(d)
  t <- time_r(read_parquet(path))
  ours[[shape]] <- t
  cat(sprintf("%s %10.4f %8.2f\n", head, median(t), median(t) / d_t))
}

# --- The floor of the big files ----------------------------------------------

cat("\nfloor: duckdb's decode-only scan + R's raw(n) of the data frame's size\n")
cat(sprintf("%-11s %10s %10s %10s %10s %10s %14s\n", "shape", "df size", "decode s", "raw(n) s",
            "floor s", "ours s", "ours / floor"))
for (shape in c("big_snappy", "big_zstd")) {
  dec <- duck$timing[[paste0(shape, "_decode")]]$median
  if (is.null(sizes[[shape]])) {
    cat(sprintf("%-11s %10s %10.4f   (read_parquet does not read it)\n", shape, "-", dec))
    next
  }
  n <- sizes[[shape]]
  r <- median(time_r(raw(n)))
  fl <- dec + r
  cat(sprintf("%-11s %10s %10.4f %10.4f %10.4f %10.4f %14.2f\n", shape, mb(n), dec, r, fl,
              median(ours[[shape]]), median(ours[[shape]]) / fl))
}

# --- Footer only, and one column of many ---------------------------------------

wide <- duck$files$wide
cat("\nthe wide file (2000 columns):\n")
cat(sprintf("  %-26s %10s %10s %8s\n", "", "duckdb s", "ours s", "ratio"))
footer_row <- function(label, d_t, f) {
  t <- tryCatch(time_r(f()), error = function(e) e)
  if (inherits(t, "error")) {
    cat(sprintf("  %-26s %10.4f %10s   fails: %s\n", label, d_t, "-", conditionMessage(t)))
  } else {
    cat(sprintf("  %-26s %10.4f %10.4f %8.2f\n", label, d_t, median(t), median(t) / d_t))
  }
}
footer_row("parquet_schema()", duck$timing$wide_schema$median, function() ns$parquet_schema(wide))
footer_row("parquet_metadata()", duck$timing$wide_metadata$median, function() {
  if (!has_metadata) stop("parquet_metadata() does not exist in this build")
  ns$parquet_metadata(wide)
})
one <- tryCatch(time_r(read_parquet(wide, columns = "c1000")), error = function(e) e)
d_one <- duck$timing$wide_one_column$median
d_all <- duck$timing$wide$median
if (inherits(one, "error") || is.null(ours$wide)) {
  cat(sprintf("  %-26s %10.4f %10s   (read_parquet: %s)\n", "one column of 2000", d_one, "-",
              if (inherits(one, "error")) conditionMessage(one) else "the whole file does not read"))
} else {
  cat(sprintf("  %-26s %10.4f %10.4f %8.2f\n", "one column of 2000", d_one, median(one),
              median(one) / d_one))
  cat(sprintf("  one column as a share of all: duckdb %.1f%%, ours %.1f%%\n", 100 * d_one / d_all,
              100 * median(one) / median(ours$wide)))
}

# --- Peak memory ----------------------------------------------------------------

# One read in a fresh Rscript: VmHWM before and after, and the result's size.
peak_of <- function(path) {
  code <- sprintf(paste(
    paste("hwm <- function() 1024 * as.numeric(gsub('[^0-9]', '',",
          "grep('^VmHWM', readLines('/proc/self/status'), value = TRUE)))"),
    "rp <- get('read_parquet', asNamespace('oskelfile'))",
    "invisible(gc()); b <- hwm()",
    "d <- tryCatch(rp('%s'), error = function(e) NULL)",
    "a <- hwm()",
    "cat(b, a, if (is.null(d)) NA else as.numeric(object.size(d)), '\\n')", sep = "; "), path)
  env <- paste0("R_LIBS=", shQuote(paste(.libPaths(), collapse = ":")))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)), stdout = TRUE,
                 env = env)
  as.numeric(strsplit(trimws(out[length(out)]), " +")[[1]])
}
cat("\npeak memory of one read (fresh Rscript; VmHWM after the read less before it):\n")
cat(sprintf("%-11s %10s %10s %8s %24s %24s\n", "shape", "peak", "df size", "peak/df",
            "largest chunk (comp/unc)", "2nd largest (comp/unc)"))
for (shape in shapes) {
  p <- peak_of(duck$files[[shape]])
  ch <- duck$facts[[shape]]$largest_chunks
  chunk_text <- vapply(ch, function(c) {
    sprintf("%s/%s", mb(as.numeric(c$c)), mb(as.numeric(c$u)))
  }, "")
  chunk_text <- c(chunk_text, rep("-", 2 - length(chunk_text)))
  if (is.na(p[3])) {
    cat(sprintf("%-11s %10s %10s %8s %24s %24s\n", shape, "fails", "-", "-", chunk_text[1],
                chunk_text[2]))
  } else {
    cat(sprintf("%-11s %10s %10s %8.2f %24s %24s\n", shape, mb(p[2] - p[1]), mb(p[3]),
                (p[2] - p[1]) / p[3], chunk_text[1], chunk_text[2]))
  }
}
