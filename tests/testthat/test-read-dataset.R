# Many files read as one: folders, globs, vectors of files, raw bytes, Hive
# partitions and files whose columns differ.

# A folder of files written by write_parquet: one per element of `frames`,
# at the relative paths that name them.
write_tree <- function(frames, dir = tempfile("ds")) {
  for (rel in names(frames)) {
    dir.create(dirname(file.path(dir, rel)), recursive = TRUE, showWarnings = FALSE)
    write_parquet(frames[[rel]], file.path(dir, rel))
  }
  dir
}

test_that("a folder, a glob, a vector of files and raw bytes read as one data frame", {
  d <- write_tree(list(
    "b.parquet" = data.frame(x = 3:4, s = c("c", NA)),
    "a.parquet" = data.frame(x = 1:2, s = c("a", "b")),
    "sub/c.parquet" = data.frame(x = 5L, s = "e"),
    "_SUCCESS/x.parquet" = data.frame(x = 99L, s = "skipped"),
    ".hidden.parquet" = data.frame(x = 98L, s = "skipped"),
    "_common_metadata.parquet" = data.frame(x = 97L, s = "skipped")))
  writeLines("not parquet", file.path(d, "notes.txt"))
  want <- data.frame(x = 1:5, s = c("a", "b", "c", NA, "e"))
  expect_identical(read_parquet(d), want)
  expect_identical(read_parquet(file.path(d, "*.parquet")), want[1:4, ], ignore_attr = "row.names")
  expect_identical(read_parquet(file.path(d, "**/*.parquet")), want)
  expect_identical(read_parquet(file.path(d, "**", "c.parquet")), want[5, ], ignore_attr = "row.names")
  expect_identical(read_parquet(file.path(d, "[ab].parquet"))$x, 1:4)
  expect_identical(read_parquet(file.path(d, c("sub/c.parquet", "a.parquet")))$x, c(5L, 1L, 2L))
  bytes <- readBin(file.path(d, "a.parquet"), "raw", 1e6)
  expect_identical(read_parquet(bytes), want[1:2, ])
  expect_identical(read_parquet(bytes, verify = "file"), structure(want[1:2, ], sha256 = .Call(C_okf_sha256, bytes)))
  expect_identical(read_parquet(d, columns = "s", n_max = 3), want[1:3, "s", drop = FALSE])
  expect_identical(read_parquet(d, columns = 2:1, n_max = 0), want[0, 2:1])
})

test_that("hive partitions become typed columns after the files' own", {
  d <- write_tree(list(
    "year=2024/day=2024-03-01/k=a%2Fb/p.parquet" = data.frame(x = 1:2),
    "year=2025/day=2024-03-02/k=%C3%A9t%C3%A9/p.parquet" = data.frame(x = 3L),
    "year=2025/day=2024-03-02/k=__HIVE_DEFAULT_PARTITION__/p.parquet" = data.frame(x = 4L)))
  got <- read_parquet(d)
  expect_identical(got, data.frame(x = 1:4, year = c(2024L, 2024L, 2025L, 2025L),
                                   day = as.Date(c("2024-03-01", "2024-03-01", "2024-03-02", "2024-03-02")),
                                   k = c("a/b", "a/b", "\u00e9t\u00e9", NA)))
  expect_identical(names(read_parquet(d, hive = FALSE)), "x")
  expect_identical(names(read_parquet(d, columns = c("k", "x"))), c("k", "x"))
  # Typing: doubles and text.
  d2 <- write_tree(list("v=1.5/w=x1/p.parquet" = data.frame(x = 1L),
                        "v=2/w=3/p.parquet" = data.frame(x = 2L)))
  expect_identical(read_parquet(d2)[c("v", "w")], data.frame(v = c(1.5, 2), w = c("x1", "3")))
  # A partition that is also a file column must agree with it.
  d3 <- write_tree(list("g=1/p.parquet" = data.frame(g = 1L, x = 1L), "g=2/p.parquet" = data.frame(g = 2L, x = 2L)))
  expect_identical(read_parquet(d3), data.frame(g = 1:2, x = 1:2))
  d4 <- write_tree(list("g=1/p.parquet" = data.frame(g = 5L, x = 1L)))
  write_parquet(data.frame(g = 2L, x = 2L), file.path(d4, "g=1", "q.parquet"))
  expect_error(read_parquet(d4), "column 'g' of file '.*p.parquet' disagrees with its partition folder 'g=1'",
               class = "oskelfile_error_argument")
  d5 <- write_tree(list("g=1/p.parquet" = data.frame(x = 1L), "h=1/p.parquet" = data.frame(x = 2L)))
  expect_error(read_parquet(d5), "the files' folders name different partitions \\('g' for .*, 'h' for",
               class = "oskelfile_error_argument")
})

test_that("files with different columns read as their union, types widened", {
  d <- write_tree(list(
    "1.parquet" = data.frame(a = 1:2, s = c("x", "y"), f = factor(c("u", "v"))),
    "2.parquet" = data.frame(a = c(2.5, NA), t = c(TRUE, FALSE), l = I(list(1:2, NULL))),
    "3.parquet" = data.frame(s = "z", f = factor("w"), l = I(list(3L)))))
  got <- read_parquet(d)
  expect_identical(got$a, c(1, 2, 2.5, NA, NA))
  expect_identical(got$s, c("x", "y", NA, NA, "z"))
  expect_identical(got$f, factor(c("u", "v", NA, NA, "w")))
  expect_identical(got$t, c(NA, NA, TRUE, FALSE, NA))
  expect_identical(unclass(got$l), list(NULL, NULL, 1:2, NULL, 3L))
  # What the second file's key stores of a column the first lacks.
  expect_s3_class(got$l, "AsIs")
  expect_error(read_parquet(d, union = FALSE), "file '.*2.parquet' lacks column 's' that file '.*1.parquet' has",
               class = "oskelfile_error_argument")
  bad <- write_tree(list("1.parquet" = data.frame(a = 1:2), "2.parquet" = data.frame(a = c("p", "q"))))
  expect_error(read_parquet(bad), "column 'a' is integer in file '.*1.parquet' but character in '.*2.parquet'",
               class = "oskelfile_error_unsupported")
  for (b in list(data.frame(a = I(list(list(1L)))), data.frame(a = 1L))) {
    shapes <- write_tree(list("1.parquet" = data.frame(a = I(list(1L))), "2.parquet" = b))
    expect_error(read_parquet(shapes), "column 'a' has one shape in file '.*1.parquet' and another in '.*2.parquet'",
                 class = "oskelfile_error_unsupported")
  }
  # A file without an integer64 column: NA of the class.
  skip_if_not_installed("bit64")
  write_parquet(data.frame(n = bit64::as.integer64(c(7, 8))), file.path(d, "0.parquet"))
  n <- read_parquet(d)$n
  expect_s3_class(n, "integer64")
  expect_identical(as.character(n), c("7", "8", NA, NA, NA, NA, NA))
})

test_that("structs of different fields read as one struct of every field", {
  a <- data.frame(id = 1:2)
  a$s <- data.frame(x = 1:2, y = c("p", "q"))
  b <- data.frame(id = 3L)
  b$s <- data.frame(z = 2.5, x = 9.5)
  b$s$t <- data.frame(u = TRUE)
  d <- write_tree(list("a.parquet" = a, "b.parquet" = b, "c.parquet" = data.frame(id = 4L)))
  got <- read_parquet(d)
  want <- data.frame(id = 1:4)
  want$s <- data.frame(x = c(1, 2, 9.5, NA), y = c("p", "q", NA, NA), z = c(NA, NA, 2.5, NA))
  want$s$t <- data.frame(u = c(NA, NA, TRUE, NA))
  expect_identical(got, want)
  expect_identical(read_parquet(d, columns = "s")$s$z, c(NA, NA, 2.5, NA))
  # A field that is a struct in one file and a value in another.
  b$s$x <- data.frame(v = 1L)
  write_parquet(b, file.path(d, "b.parquet"))
  expect_error(read_parquet(d), "column 's' has one shape in file '.*a.parquet' and another in '.*b.parquet'",
               class = "oskelfile_error_unsupported")
})

test_that("bad paths and damaged files are errors naming the file", {
  d <- write_tree(list("a.parquet" = data.frame(x = 1:3), "b.parquet" = data.frame(x = 4:6)))
  empty <- tempfile("empty")
  dir.create(empty)
  expect_error(read_parquet(empty), "no Parquet files found in '", class = "oskelfile_error_io")
  expect_error(read_parquet(file.path(empty, "*.parquet")), "no Parquet files found", class = "oskelfile_error_io")
  expect_error(read_parquet(c(file.path(d, "a.parquet"), file.path(empty, "nope.parquet"))),
               "the file '.*nope.parquet' cannot be read", class = "oskelfile_error_io")
  for (bad in list(character(), NA_character_, "", 1)) {
    expect_error(read_parquet(bad), "`path` must be file paths, a folder, a glob or a raw vector",
                 class = "oskelfile_error_argument")
  }
  expect_error(read_parquet(d, row_groups = 1), "`row_groups` needs a single file, not 2",
               class = "oskelfile_error_argument")
  expect_error(read_parquet(d, columns = 3), "the files have no column 3 \\(they have 1\\)",
               class = "oskelfile_error_argument")
  expect_error(read_parquet(d, columns = "nope"), "no file has a column 'nope'", class = "oskelfile_error_argument")
  expect_error(read_parquet(raw(10)), "too short to be a Parquet file", class = "oskelfile_error_damaged")
  # A damaged footer, and a damaged page.
  b <- file.path(d, "b.parquet")
  bytes <- readBin(b, "raw", 1e6)
  writeBin(c(bytes[1:(length(bytes) - 8)], as.raw(c(255, 255, 0, 0)), charToRaw("PAR1")), b)
  expect_error(read_parquet(d), "file '.*b.parquet': ", class = "oskelfile_error_damaged")
  page <- bytes
  page[5:40] <- as.raw(0xFF)
  writeBin(page, b)
  expect_error(read_parquet(d), "file '.*b.parquet': ", class = "oskelfile_error")
  # A chunk's metadata that names another column (found while planning).
  write_parquet(data.frame(x = 4:6, yy = 1:3), b)
  bytes <- readBin(b, "raw", 1e6)
  at <- which(bytes[-length(bytes)] == charToRaw("y") & bytes[-1] == charToRaw("y"))
  bytes[at[2] + 1] <- charToRaw("z")
  writeBin(bytes, b)
  expect_error(read_parquet(d),
               "^parquet: file '.*b.parquet': the footer is damaged \\(column chunk 'yz' does not match column 'yy'\\)$",
               class = "oskelfile_error_damaged")
})

test_that("a symbolic link loop ends", {
  skip_on_os("windows")
  d <- write_tree(list("a/x.parquet" = data.frame(x = 1L)))
  file.symlink(file.path(d, "a"), file.path(d, "a", "loop"))
  expect_identical(read_parquet(d)$x, 1L)
})

test_that("a file replaced between its footer and its read is an error", {
  d <- write_tree(list("a.parquet" = data.frame(x = 1:3), "b.parquet" = data.frame(x = 4:6)))
  files <- file.path(d, c("a.parquet", "b.parquet"))
  all <- pq_open_all(files, "none", Inf)
  on.exit(for (f in all$files) .Call(C_okf_pq_close, f))
  write_parquet(data.frame(x = 7:9), files[2])
  req <- list(columns = "x", row_groups = list(NULL, NULL), row_ranges = NULL, paths = files, verify = 0L, max_size = Inf,
              n_max = Inf, factors = FALSE, int64 = 0L, int64_given = FALSE, factor_columns = character(),
              integer64_columns = character(), progress = FALSE)
  expect_error(.Call(C_okf_pq_read_files, all$files, req),
               "file '.*b.parquet': the file was replaced while it was read", class = "oskelfile_error_io")
})

test_that("folders DuckDB partitions, with different columns, read as DuckDB reads them", {
  skip_if_no_duckdb()
  d <- tempfile("duck")
  glob <- file.path(d, "**/*.parquet")
  res <- duckdb_batch(c(
    sprintf(paste("COPY (SELECT i AS id, (i %% 3)::INTEGER AS v, 'n' || i AS s, 2020 + i %% 2 AS year,",
                  "chr((97 + i %% 2)::INTEGER) AS cat FROM range(50) t(i))",
                  "TO %s (FORMAT parquet, PARTITION_BY (year, cat))"), duckdb_path(d)),
    sprintf(paste("COPY (SELECT 100 + i AS id, (i * 1.5)::DOUBLE AS v, [i, i + 1] AS l, 2022 AS year,",
                  "'c d/e' AS cat FROM range(3) t(i)) TO %s (FORMAT parquet, PARTITION_BY (year, cat), APPEND)"),
            duckdb_path(d)),
    sprintf("SELECT id, v, s, year, cat, l::VARCHAR AS l FROM read_parquet(%s, hive_partitioning = true, union_by_name = true) ORDER BY id",
            duckdb_path(glob))))
  want <- res[[3]]$rows
  got <- read_parquet(d, int64 = "double")
  got <- got[order(got$id), ]
  expect_identical(got$id, as.numeric(want[, "id"]))
  expect_identical(got$v, as.numeric(want[, "v"]))
  expect_identical(got$s, unname(want[, "s"]))
  expect_identical(got$year, as.integer(want[, "year"]))
  expect_identical(got$cat, unname(want[, "cat"]))
  l <- vapply(got$l, function(e) if (is.null(e)) NA_character_ else sprintf("[%s]", paste(e, collapse = ", ")), "")
  expect_identical(l, unname(want[, "l"]))
  expect_identical(read_parquet(glob), read_parquet(d))
})

test_that("parquet_schema() and parquet_metadata() take the same paths", {
  d <- write_tree(list("a.parquet" = data.frame(x = 1:3), "k=1/b.parquet" = data.frame(x = 4:5, y = "q")))
  files <- file.path(d, c("a.parquet", "k=1/b.parquet"))
  s <- parquet_schema(d)
  expect_identical(s$file, files[c(1, 2, 2)])
  expect_identical(s[-1], rbind(parquet_schema(files[1]), parquet_schema(files[2])))
  m <- parquet_metadata(file.path(d, "**/*.parquet"))
  expect_identical(m$num_rows, 5)
  expect_identical(m$files$file, files)
  expect_identical(m$files$num_rows, c(3, 2))
  expect_identical(m$columns$file, files[c(1, 2, 2)])
  bytes <- readBin(files[1], "raw", 1e6)
  expect_identical(parquet_schema(bytes), parquet_schema(files[1]))
  expect_identical(parquet_metadata(bytes), parquet_metadata(files[1]))
})

test_that("a partitioned write reads back as the data frame written", {
  x <- data.frame(id = 1:12, year = rep(c(2024L, NA, 2025L), 4), when = as.Date("2024-05-01") + 0:11,
                  k = rep(c("a", "../b", "x=y", "%41"), 3), v = seq(0.5, 6, by = 0.5))
  d <- tempfile("ds")
  write_parquet(x, d, partition_by = c("year", "k"), max_rows_per_file = 1)
  got <- read_parquet(d)
  expect_identical(nrow(got), 12L)
  got <- got[order(got$id), names(x)]
  rownames(got) <- NULL
  expect_identical(got, x)
})

test_that("a file whose name has a glob's characters is that file", {
  d <- write_tree(list("a[1].parquet" = data.frame(x = 1L), "a1.parquet" = data.frame(x = 2L)))
  expect_identical(read_parquet(file.path(d, "a[1].parquet"))$x, 1L)
  expect_identical(read_parquet(file.path(d, "a[0-9].parquet"))$x, 2L)
})
