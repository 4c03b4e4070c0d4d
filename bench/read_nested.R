# Benchmark of reading nested columns against duckdb (one thread), each file
# of 10^6 rows, Snappy, written by duckdb (bench/read_nested.mjs):
#   list_int64   LIST<INT64> of 0 to 10 elements
#   list_string  LIST<STRING> of 0 to 10 elements
#   struct4      a STRUCT of 4 fields (INT, DOUBLE, VARCHAR, BOOLEAN), 10% null
#   map          MAP<STRING, DOUBLE> of 0 to 5 entries
# duckdb loads each file into a table (CREATE TABLE t AS SELECT * FROM
# read_parquet(...)), read_parquet() into a data frame; medians of several
# runs, and the ratio read_parquet / duckdb.  Then the floors, what any
# reader of these columns into R pays:
#   alloc   R making the same vectors with lapply: numeric(n) per row for
#           LIST<INT64>, character(n) for LIST<STRING>, the two vectors of
#           character(n) and numeric(n) for a map (without the data frame
#           attributes), the 4 columns of the struct
#   split   split() of the flat values into the same list (a list's
#           elements; a map's keys and its values)
#   flat    read_parquet() of the same values as flat columns (a list's
#           elements, a map's keys and values, the struct's fields): the
#           decoding without the nesting
# and read_parquet's time as a ratio to the floor: the faster of alloc and
# split, plus flat.  (lapply pays R's call of a closure per row, about a
# microsecond; split() makes the same vectors in C.)  Each read is first
# checked against duckdb's row count, entry count and a sum (a benchmark of
# wrong output is worthless); a file read_parquet cannot read prints NA.
# No assertions: it prints.
#
# Needs node (>= 18), jsonlite, and the duckdb module (@duckdb/node-api) in
# $OKF_DUCKDB_DIR or ~/.cache/okf-duckdb; else it is installed into
# bench/node_modules with npm (pinned in bench/package.json).  Run from the
# repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/read_nested.R [runs]
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[1]) else 5L

if (!requireNamespace("jsonlite", quietly = TRUE)) stop("bench/read_nested.R needs jsonlite")
ns <- asNamespace("oskelfile")
read_parquet <- get("read_parquet", ns)

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- if (length(file_arg)) dirname(normalizePath(sub("^--file=", "", file_arg[1]))) else "bench"
source(file.path(bench_dir, "bench_common.R"))
mod_dir <- bench_duckdb_module(bench_dir)

dir <- tempfile("bench-read-nested")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)

# --- duckdb's side --------------------------------------------------------

out <- system2("node", c(shQuote(file.path(bench_dir, "read_nested.mjs")), shQuote(mod_dir),
                         shQuote(dir), runs), stdout = TRUE)
if (!is.null(attr(out, "status"))) stop("the duckdb side failed")
duck <- jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
shapes <- names(duck$files)
cat(sprintf("duckdb %s (node %s), %d thread(s); R %s; medians of %d runs\n", duck$duckdb_version,
            system2("node", "--version", stdout = TRUE), duck$threads,
            paste(R.version$major, R.version$minor, sep = "."), runs))

# Seconds per evaluation of expr (bench_time, bench_common.R).
time_r <- function(expr, n = runs) eval(bquote(bench_time(.(substitute(expr)), .(n))), parent.frame())

# --- Correctness ----------------------------------------------------------

# NA when d holds duckdb's rows, entries and sum; else what differs.
check <- function(d, shape) {
  f <- duck$facts[[shape]]
  v <- d[[1]]
  got <- switch(shape,
    list_int64 = c(sum(lengths(v)), sum(vapply(v, sum, 0))),
    list_string = c(sum(lengths(v)), sum(vapply(v, function(s) sum(nchar(s)), 0))),
    struct4 = {
      if (!is.data.frame(v)) return("its fields read as flat columns, not a data frame column")
      c(sum(!is.na(v$a)), sum(as.double(v$a), na.rm = TRUE))
    },
    map = c(sum(vapply(v, function(m) if (is.null(m)) 0 else nrow(m), 0)),
            sum(vapply(v, function(m) if (is.null(m)) 0 else sum(m$value), 0))))
  want <- as.numeric(c(f$entries, f$sum))
  ok <- c(rows = nrow(d) == f$rows, entries = isTRUE(got[1] == want[1]),
          sum = isTRUE(abs(got[2] - want[2]) <= 1e-9 * abs(want[2])))
  if (all(ok)) NA_character_
  else sprintf("differs from duckdb's (%s)", paste(names(ok)[!ok], collapse = ", "))
}

# --- The floors -------------------------------------------------------------

# What R takes to make the vectors of `shape`'s column, with lapply and with
# split(); the lengths (entries per row) from the file duckdb wrote beside.
floors <- function(shape) {
  flat <- read_parquet(sub("[.]parquet$", "_flat.parquet", duck$files[[shape]]))
  if (shape == "struct4") {
    n <- nrow(flat)
    alloc <- time_r(list(integer(n), numeric(n), character(n), logical(n)))
    return(list(alloc = median(alloc), split = NA_real_))
  }
  lens <- read_parquet(sub("[.]parquet$", "_lens.parquet", duck$files[[shape]]))$n
  groups <- factor(rep.int(seq_along(lens), lens), levels = seq_along(lens))
  alloc <- switch(shape,
    list_int64 = time_r(lapply(lens, function(n) numeric(n))),
    list_string = time_r(lapply(lens, function(n) character(n))),
    map = time_r(lapply(lens, function(n) list(character(n), numeric(n)))))
  split_t <- if (shape == "map") time_r({ split(flat$key, groups); split(flat$value, groups) })
             else time_r(split(flat$v, groups))
  list(alloc = median(alloc), split = median(split_t))
}

# --- Reads ------------------------------------------------------------------------

mb <- function(x) sprintf("%.1f MB", x / 1e6)
cat(sprintf("\n%-12s %9s %7s %9s %9s %7s %9s %9s %9s %9s %11s\n", "shape", "file", "groups",
            "duckdb s", "ours s", "ratio", "alloc s", "split s", "flat s", "floor s", "ours/floor"))
for (shape in shapes) {
  f <- duck$facts[[shape]]
  path <- duck$files[[shape]]
  d_t <- duck$timing[[shape]]$median
  fl <- floors(shape)
  flat_t <- median(time_r(read_parquet(sub("[.]parquet$", "_flat.parquet", path))))
  floor_t <- min(fl$alloc, fl$split, na.rm = TRUE) + flat_t
  d <- tryCatch(read_parquet(path), error = function(e) e)
  problem <- if (inherits(d, "error")) paste("read_parquet fails:", conditionMessage(d)) else check(d, shape)
  rm(d)
  ours <- NA_real_
  if (is.na(problem)) ours <- median(time_r(read_parquet(path)))
  cat(sprintf("%-12s %9s %7d %9.4f %9.4f %7.2f %9.4f %9.4f %9.4f %9.4f %11.2f\n", shape,
              mb(f$file_size), f$row_groups, d_t, ours, ours / d_t, fl$alloc, fl$split, flat_t,
              floor_t, ours / floor_t))
  if (!is.na(problem)) cat(sprintf("  %s\n", problem))
}
cat(paste("\nfloor = the faster of alloc and split (R making the rows' vectors) + flat",
          "(read_parquet of the same values as flat columns)\n"))
