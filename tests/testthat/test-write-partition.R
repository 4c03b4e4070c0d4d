# write_parquet(partition_by = ): the folders and files it writes, the text
# of key values, what DuckDB reads back, the `existing` modes, and refusals.

pw_dir <- function() {
  d <- tempfile("okfpw")
  dir.create(d)
  d
}
pw_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
pw_class <- function(expr) tryCatch({ expr; "no error" }, error = function(e) class(e)[1])
# Every file below `dir`, hidden ones too, as paths relative to it.
pw_tree <- function(dir) sort(list.files(dir, recursive = TRUE, all.files = TRUE))
pw_sums <- function(dir) {
  f <- pw_tree(dir)
  structure(unname(tools::md5sum(file.path(dir, f))), names = f)
}

# All rows of a partitioned folder as DuckDB reads them, ordered by `by`.
pw_duck <- function(dir, select, by, autocast = TRUE) {
  duckdb_batch(sprintf(
    "SELECT %s FROM read_parquet('%s/**/*.parquet', hive_partitioning = true, hive_types_autocast = %s) ORDER BY %s",
    select, normalizePath(dir), tolower(autocast), by))[[1]]
}

test_that("each partition's rows go to one file without the keys, in their order", {
  d <- pw_dir()
  p <- file.path(d, "out")
  x <- data.frame(g = c("b", "a", "b", "c", "a", "b"), n = c(2L, 1L, 2L, NA, 1L, 3L),
                  v = 1:6, s = c("p", "q", NA, "r", "s", "t"), stringsAsFactors = FALSE)
  expect_identical(write_parquet(x, p, partition_by = c("g", "n")), x)
  expect_identical(pw_tree(p), c("g=a/n=1/part-0.parquet", "g=b/n=2/part-0.parquet",
                                 "g=b/n=3/part-0.parquet",
                                 "g=c/n=__HIVE_DEFAULT_PARTITION__/part-0.parquet"))
  # Neither the lock file nor a temporary folder is left beside it.
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "out")
  expect_identical(read_parquet(file.path(p, "g=b/n=2/part-0.parquet")),
                   data.frame(v = c(1L, 3L), s = c("p", NA)))
  expect_identical(read_parquet(file.path(p, "g=a/n=1/part-0.parquet")),
                   data.frame(v = c(2L, 5L), s = c("q", "s")))
  expect_identical(parquet_schema(file.path(p, "g=c/n=__HIVE_DEFAULT_PARTITION__/part-0.parquet"))$name,
                   c("v", "s"))

  # No rows: an empty folder.
  write_parquet(x[0, ], file.path(d, "none"), partition_by = "g")
  expect_true(dir.exists(file.path(d, "none")))
  expect_identical(pw_tree(file.path(d, "none")), character())
})

test_that("DuckDB reads back every row of a partitioned folder", {
  skip_if_no_duckdb()
  x <- data.frame(g = c("b", "a", "b", "c", "a", "b"), n = c(2L, 1L, 2L, NA, 1L, 3L),
                  v = 1:6, s = c("p", "q", NA, "r", "s", "t"),
                  day = as.Date("2024-03-01") + c(0, 0, 0, 400, 1, -30000),
                  d = c(0.25, -1e-9, 3, NA, 1e300, -2))
  q <- file.path(pw_dir(), "out")
  write_parquet(x, q, partition_by = c("day", "g"), compression = "zstd")
  expect_identical(parquet_metadata(file.path(q, "day=2024-03-01/g=b/part-0.parquet"))$columns$codec,
                   c("ZSTD", "ZSTD", "ZSTD", "ZSTD"))
  got <- pw_duck(q, "g, n, v, s, day, d", "v")
  expect_identical(got$types, c("VARCHAR", "INTEGER", "INTEGER", "VARCHAR", "DATE", "DOUBLE"))
  expect_identical(unname(got$rows[, 1:5]),
                   unname(cbind(x$g, as.character(x$n), as.character(x$v), x$s, as.character(x$day))))
  expect_identical(duckdb_double(got$rows[, 6]), x$d)
})

test_that("key values as folder names, read back by DuckDB", {
  skip_if_no_duckdb()
  # Each key type: the values, their folders, the type DuckDB casts the
  # text to, and what it gives back.  Doubles have 15 significant digits,
  # or 17 when 15 lose the value (0.1 + 0.2).  DuckDB infers only integer
  # and date keys: the others are cast.
  cases <- list(
    list(v = c(TRUE, FALSE, NA), type = "BOOLEAN",
         dirs = c("k=false", "k=true", "k=__HIVE_DEFAULT_PARTITION__")),
    list(v = c(-3L, 0L, 120000L, NA), type = "BIGINT",
         dirs = c("k=-3", "k=0", "k=120000", "k=__HIVE_DEFAULT_PARTITION__")),
    list(v = c(1.5, -0, 1e20, 1e-7, 123456.789, 0.1 + 0.2, 1e14, -Inf, NaN, NA), type = "DOUBLE",
         dirs = c("k=1.5", "k=0", "k=1e+20", "k=1e-07", "k=123456.789", "k=0.30000000000000004",
                  "k=100000000000000", "k=-Inf", "k=NaN", "k=__HIVE_DEFAULT_PARTITION__")),
    list(v = as.Date(c("2024-02-29", "1969-12-31")) + c(0.75, 0), type = "DATE",
         dirs = c("k=2024-02-29", "k=1969-12-31")),
    list(v = factor(c("b", NA, "a b"), levels = c("b", "a b", "unused")), type = "VARCHAR",
         dirs = c("k=b", "k=a b", "k=__HIVE_DEFAULT_PARTITION__"))
  )
  for (case in cases) {
    d <- pw_dir()
    x <- data.frame(k = case$v, i = seq_along(case$v))
    write_parquet(x, d, partition_by = "k", existing = "overwrite")
    expect_setequal(list.files(d), case$dirs)
    got <- pw_duck(d, sprintf("CAST(k AS %s) AS k, i", case$type), "i", autocast = FALSE)$rows
    want <- as.character(case$v)
    if (is.logical(case$v)) want <- tolower(want)
    if (is.double(case$v) && !inherits(case$v, "Date")) {
      # This DuckDB prints NaN and -Infinity so.
      text <- sub("infinity", "inf", tolower(got[, "k"]), fixed = TRUE)
      expect_identical(duckdb_double(text), case$v, label = case$type)
    } else {
      expect_identical(got[, "k"], want, label = case$type)
    }
  }
})

test_that("hostile values each name one folder inside the target, read back as they were", {
  skip_if_no_duckdb()
  d <- pw_dir()
  p <- file.path(d, "out")
  vals <- c("../../etc", "a/b", "=", "%41", "\n", ".", "..", "", "caf\u00e9 \u65e5\u672c",
            "null", "NULL", "__HIVE_DEFAULT_PARTITION__", "q?#:*[]{}^\"'\\", "\t\x7f~")
  x <- data.frame(k = vals, i = seq_along(vals))
  write_parquet(x, p, partition_by = "k")
  want <- c("k=..%2F..%2Fetc", "k=a%2Fb", "k=%3D", "k=%2541", "k=%0A", "k=%2E", "k=%2E%2E", "k=",
            "k=caf\u00e9 \u65e5\u672c", "k=%6Eull", "k=%4EULL", "k=%5F_HIVE_DEFAULT_PARTITION__",
            "k=q%3F%23%3A%2A%5B%5D%7B}%5E%22%27%5C", "k=%09%7F~")
  expect_setequal(list.files(p, all.files = TRUE, no.. = TRUE), want)
  expect_identical(pw_tree(p), sort(file.path(want, "part-0.parquet")))
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "out")
  # DuckDB decodes the escapes after it has told missing values apart, so
  # that "%6Eull" is the text "null" (it takes "null" in any case for one).
  got <- pw_duck(p, "k, i", "i", autocast = FALSE)$rows
  expect_identical(got[, "k"], vals)

  # Keys are escaped alike.  DuckDB does not decode keys: it names this
  # column "a%3Db%2Fc".
  x <- data.frame(`a=b/c` = 1L, i = 1L, check.names = FALSE)
  write_parquet(x, file.path(d, "keys"), partition_by = "a=b/c")
  expect_identical(pw_tree(file.path(d, "keys")), "a%3Db%2Fc=1/part-0.parquet")
})

test_that("max_rows_per_file splits a partition's rows into numbered files, in order", {
  d <- pw_dir()
  x <- data.frame(g = c("a", "b", "a", "a", "a", "b", "a"), v = 1:7)
  write_parquet(x, d, partition_by = "g", existing = "overwrite", max_rows_per_file = 2)
  expect_identical(pw_tree(d), c("g=a/part-0.parquet", "g=a/part-1.parquet",
                                 "g=a/part-2.parquet", "g=b/part-0.parquet"))
  parts <- lapply(pw_tree(d), function(f) read_parquet(file.path(d, f))$v)
  expect_identical(parts, list(c(1L, 3L), c(4L, 5L), 7L, c(2L, 6L)))
  write_parquet(x, d, partition_by = "g", existing = "overwrite", max_rows_per_file = 4)
  expect_identical(pw_tree(d), c("g=a/part-0.parquet", "g=a/part-1.parquet", "g=b/part-0.parquet"))
})

test_that("each file's key describes its own columns; a warning is given once", {
  d <- pw_dir()
  x <- data.frame(g = factor(c("u", "v", "u"), levels = c("v", "u")),
                  f = factor(c("x", "y", "z"), levels = c("z", "y", "x")), i = 1:3)
  attr(x$i, "label") <- "Count"
  attr(x$i, "bad") <- list(1)
  expect_warning(write_parquet(x, d, partition_by = "g", existing = "overwrite"),
                 "attribute 'bad' of column 'i' is not kept")
  f <- file.path(d, "g=u", "part-0.parquet")
  meta <- oskelfile:::pqm_decode(parquet_metadata(f)$key_value[["oskelfile.r"]])
  expect_identical(names(meta), c("f", "i"))
  got <- read_parquet(f)
  expect_identical(got$f, factor(c("x", "z"), levels = c("z", "y", "x")))
  expect_identical(attr(got$i, "label"), "Count")
  # One warning for both files.
  n <- 0
  withCallingHandlers(write_parquet(x, d, partition_by = "g", existing = "overwrite"),
                      warning = function(w) { n <<- n + 1; invokeRestart("muffleWarning") })
  expect_identical(n, 1)
})

test_that("existing: \"error\" refuses, \"overwrite\" replaces, \"append\" adds files", {
  skip_if_no_duckdb()
  d <- pw_dir()
  p <- file.path(d, "out")
  old <- data.frame(g = c("a", "b"), v = 1:2)
  new <- data.frame(g = c("b", "c", "c"), v = 3:5)
  write_parquet(old, p, partition_by = "g")
  sums <- pw_sums(p)
  refused <- sprintf(paste("parquet: cannot write '%s': it exists (existing = \"overwrite\" replaces",
                           "it, \"append\" adds files to it)"), p)
  expect_identical(pw_err(write_parquet(new, p, partition_by = "g")), refused)
  expect_identical(pw_class(write_parquet(new, p, partition_by = "g")), "oskelfile_error_io")
  expect_identical(pw_sums(p), sums)

  # Appended files have names of their own; the old ones are unchanged.
  write_parquet(new, p, partition_by = "g", existing = "append")
  files <- pw_tree(p)
  expect_identical(pw_sums(p)[names(sums)], sums)
  added <- setdiff(files, c("g=a/part-0.parquet", "g=b/part-0.parquet"))
  expect_length(added, 2)
  expect_match(added, "^g=[bc]/part-[0-9a-f]{16,}-0\\.parquet$")
  expect_identical(pw_duck(p, "g, v", "v")$rows[, "v"], as.character(1:5))
  write_parquet(new, p, partition_by = "g", existing = "append")
  expect_length(pw_tree(p), 6)
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "out")

  # Overwriting leaves only the new files.
  write_parquet(new, p, partition_by = "g", existing = "overwrite")
  expect_identical(pw_tree(p), c("g=b/part-0.parquet", "g=c/part-0.parquet"))
  expect_identical(pw_duck(p, "g, v", "v")$rows[, "v"], as.character(3:5))
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "out")

  # A file at the path: refused, replaced, not appended to.
  f <- file.path(d, "file")
  writeLines("x", f)
  expect_identical(pw_err(write_parquet(new, f, partition_by = "g")),
                   sub(p, f, refused, fixed = TRUE))
  expect_identical(pw_err(write_parquet(new, f, partition_by = "g", existing = "append")),
                   sprintf("parquet: cannot append to '%s': it is a file, not a folder", f))
  write_parquet(new, f, partition_by = "g", existing = "overwrite")
  expect_identical(pw_tree(f), c("g=b/part-0.parquet", "g=c/part-0.parquet"))
  # Appending to a missing folder makes it.
  write_parquet(new, file.path(d, "fresh"), partition_by = "g", existing = "append")
  expect_match(pw_tree(file.path(d, "fresh")), "^g=[bc]/part-[0-9a-f]+-0\\.parquet$")
})

test_that("a write that fails leaves the old folder and nothing beside it", {
  d <- pw_dir()
  p <- file.path(d, "out")
  write_parquet(data.frame(g = "a", v = 1), p, partition_by = "g")
  sums <- pw_sums(p)
  # The last partition's folder name is too long for the file system: the
  # first is written (to the new folder) before the write fails.
  x <- data.frame(g = c("b", strrep("z", 300)), v = 1:2)
  for (mode in c("overwrite", "append")) {
    err <- tryCatch(write_parquet(x, p, partition_by = "g", existing = mode), error = identity)
    expect_s3_class(err, "oskelfile_error_io")
    expect_match(conditionMessage(err), "^parquet: cannot create the folder '.*/g=zzzz*': File name too long$")
    expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "out")
  }
  # Appending wrote the first partition's file, and no other.
  expect_identical(pw_sums(p)[names(sums)], sums)
  expect_match(setdiff(pw_tree(p), names(sums)), "^g=b/part-[0-9a-f]+-0\\.parquet$")
})

test_that("what killed writes left is removed under the lock", {
  d <- pw_dir()
  p <- file.path(d, "out")
  write_parquet(data.frame(g = "a", v = 1), p, partition_by = "g")
  # A new folder never renamed in, an old one never removed, a temporary
  # file of an appended one; and names that are not of these forms.
  dir.create(file.path(d, ".out-1f2e3d.tmp", "g=a"), recursive = TRUE)
  dir.create(file.path(d, ".out-4c5b.old"))
  file.create(file.path(p, "g=a", c(".part-0a1b-0.parquet-77aa.tmp", ".part-x.tmp")))
  keep <- c(".out.tmp", ".out-1f.tmpx", "out.lockx")
  file.create(file.path(d, keep))
  write_parquet(data.frame(g = "a", v = 2), p, partition_by = "g", existing = "append")
  expect_setequal(list.files(d, all.files = TRUE, no.. = TRUE), c("out", keep))
  expect_identical(grep("tmp$", pw_tree(p), value = TRUE), "g=a/.part-x.tmp")
})

test_that("another writer of the folder makes the write fail at once", {
  d <- pw_dir()
  p <- file.path(d, "out")
  lock <- paste0(p, ".lock")
  got <- .Call(C_okf_flock_run, lock, function() {
    pw_err(write_parquet(data.frame(g = "a", v = 1), p, partition_by = "g"))
  }, NULL)
  expect_identical(got, sprintf(paste("parquet: cannot write '%s': another process is writing it",
                                      "(the lock file '%s' is held)"), p, lock))
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), character())
})

test_that("partition_by, existing and max_rows_per_file refuse what they cannot take", {
  d <- pw_dir()
  x <- data.frame(g = "a", v = 1, t = as.POSIXct("2024-01-01", tz = "UTC"))
  x$l <- list(1)
  x$df <- data.frame(a = 1)
  x$m <- matrix(1)
  x$r <- as.raw(1)
  x$bad <- "caf\xe9"
  p <- file.path(d, "out")
  key <- "(a key is a logical, integer, double, character, factor or Date column)"
  cases <- list(
    list(list(partition_by = "zz"), "`partition_by` names column 'zz', which `x` does not have"),
    list(list(partition_by = c("g", "g")), "`partition_by` names column 'g' twice"),
    list(list(partition_by = 1), "`partition_by` must be a character vector of column names of `x`"),
    list(list(partition_by = character()), "`partition_by` must be a character vector of column names of `x`"),
    list(list(partition_by = names(x)), paste("`partition_by` names every column of `x`: the files",
                                             "need a column that is not a partition key")),
    list(list(partition_by = "l"), paste("column 'l' cannot be a partition key: it is a list", key)),
    list(list(partition_by = "df"), paste("column 'df' cannot be a partition key: it is a data frame", key)),
    list(list(partition_by = "m"), paste("column 'm' cannot be a partition key: it is a matrix", key)),
    list(list(partition_by = "t"),
         paste("column 't' cannot be a partition key: it is of class POSIXct/POSIXt", key)),
    list(list(partition_by = "r"), paste("column 'r' cannot be a partition key: it is of type raw", key)),
    list(list(partition_by = "bad"),
         "column 'bad' holds text that is not valid UTF-8 (row 1), which cannot name a folder"),
    list(list(partition_by = "g", existing = "sometimes"),
         "`existing` must be one of \"error\", \"overwrite\" or \"append\""),
    list(list(existing = "append"),
         "`existing = \"append\"` needs `partition_by`: a single file is replaced, not appended to"),
    list(list(max_rows_per_file = 10),
         "`max_rows_per_file` needs `partition_by`: without it all rows go to one file")
  )
  for (bad in list(0, 1.5, NA, "2", c(1, 2), -Inf)) {
    cases <- c(cases, list(list(list(partition_by = "g", max_rows_per_file = bad),
                                "`max_rows_per_file` must be a whole number of rows, at least 1, or Inf")))
  }
  for (case in cases) {
    err <- tryCatch(do.call(write_parquet, c(list(x, p), case[[1]])), error = identity)
    expect_s3_class(err, "oskelfile_error_argument")
    expect_identical(conditionMessage(err), paste0("parquet: ", case[[2]]))
  }
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), character())
})
