# read_parquet(filter = ): the result is subset() of the whole read, and
# what statistics and partition values rule out is not read.

filter_file <- function() {
  n <- 1000
  df <- data.frame(
    id = seq_len(n),
    g = ifelse(seq_len(n) > 300 & seq_len(n) <= 400, NA, (seq_len(n) - 1L) %/% 100L),
    s = letters[(seq_len(n) - 1L) %/% 100L + 1L],
    d = as.Date("2024-01-01") + (seq_len(n) - 1L) %/% 10L,
    x = ifelse(seq_len(n) %% 7 == 0, NA, (seq_len(n) %% 13) / 13),
    stringsAsFactors = FALSE)
  df$x[5] <- NaN
  f <- tempfile(fileext = ".parquet")
  write_parquet(df, f, row_group_size = 100)
  f
}

# Expressions, each with the row groups of 10 it must skip (NA: any).
filter_cases <- list(
  list(quote(id > 950), 9),
  list(quote(id == 5), 9),
  list(quote(id != 5), 0),
  list(quote(950 < id), 9),
  list(quote(id >= 901 & id < 950), 9),
  list(quote(id %in% c(3, 999)), 8),
  list(quote(id < 50 | id > 990), 8),
  list(quote(!(id > 100)), 9),
  list(quote(is.na(g)), 9),
  list(quote(!is.na(g)), 1),
  list(quote(g == 3), 10),
  list(quote(g == NA), 10),
  list(quote(s == "c"), 9),
  list(quote(s %in% c("a", "j") & id > 50), 8),
  list(quote(d >= as.Date("2024-04-01")), 9),
  list(quote(id > lim), 9),
  list(quote(x > 0.5), 0),
  list(quote(is.na(x)), 0),
  list(quote(id > mean(id)), 0),
  list(quote(id + 0 > 990), NA),
  list(quote(nchar(s) == 1 & id <= 100), NA),
  list(quote(TRUE), 0),
  list(quote(FALSE), NA)
)

test_that("a filtered read of one file is subset() of the whole read", {
  f <- filter_file()
  full <- read_parquet(f)
  lim <- 900
  for (case in filter_cases) {
    e <- case[[1L]]
    got <- read_parquet(f, filter = e)
    want <- do.call(subset, list(full, e))
    expect_identical(got, want, label = deparse(e))
    skipped <- oskelfile:::pq_skipped()
    if (!is.na(case[[2L]])) expect_identical(skipped$row_groups %||% 0, case[[2L]], label = deparse(e))
  }
  # Written in the call, with columns, n_max and row groups.
  expect_identical(read_parquet(f, filter = id > lim, columns = "s"), subset(full, id > lim, "s"))
  expect_identical(read_parquet(f, filter = g %in% c(1, 7), n_max = 5), head(subset(full, g %in% c(1, 7)), 5))
  expect_identical(read_parquet(f, filter = id > 50, row_groups = c(1, 10)),
                   subset(read_parquet(f, row_groups = c(1, 10)), id > 50))
  expect_identical(read_parquet(f, filter = ~ id == 7)$id, 7L)
})

test_that("a filter that cannot be used is an error", {
  f <- filter_file()
  expect_error(read_parquet(f, filter = "id > 5"), "`filter` must be an expression over the columns",
               class = "oskelfile_error_argument")
  expect_error(read_parquet(f, filter = id > nope), "^parquet: `filter` failed: .*'nope' not found",
               class = "oskelfile_error_argument")
  expect_error(read_parquet(f, filter = c(TRUE, FALSE)), "must give TRUE or FALSE for each row, not a logical vector of length 2",
               class = "oskelfile_error_argument")
  expect_error(read_parquet(f, filter = s), "must give TRUE or FALSE for each row, not a character vector of length 1000",
               class = "oskelfile_error_argument")
})

test_that("a filtered dataset read skips files by their partitions and is subset() of the whole read", {
  x <- data.frame(id = 1:600, year = rep(c(2023L, 2024L, NA), each = 200),
                  k = rep(c("a", "b/c", "d"), 200), v = rep(c(1.5, NA, 3), 200))
  d <- tempfile("ds")
  write_parquet(x, d, partition_by = c("year", "k"), row_group_size = 50)
  full <- read_parquet(d)
  expect_identical(nrow(full), 600L)
  cases <- list(
    list(quote(year == 2024), 6),
    list(quote(year >= 2024 & k == "b/c"), 8),
    list(quote(is.na(year)), 6),
    list(quote(k %in% c("a", "d") | year < 2024), 2),
    list(quote(!(year == 2023)), 6),
    list(quote(id > 550), 0),
    list(quote(id > 550 & year == 2023), 6),
    list(quote(v > 2), 0),
    list(quote(year == yr), 6))
  yr <- 2023L
  for (case in cases) {
    e <- case[[1L]]
    got <- read_parquet(d, filter = e)
    want <- do.call(subset, list(full, e))
    rownames(want) <- NULL
    expect_identical(got, want, label = deparse(e))
    expect_identical(oskelfile:::pq_skipped()$files %||% 0, case[[2L]], label = deparse(e))
  }
  # id > 550 skips row groups by statistics.
  read_parquet(d, filter = id > 550)
  expect_gt(oskelfile:::pq_skipped()$row_groups, 0)
  # Every file ruled out: no rows, the columns still there.
  none <- read_parquet(d, filter = year > 3000)
  expect_identical(none, full[0, ], ignore_attr = "row.names")
  # A name that is a column of some files and a value in the caller's
  # environment: the files' column counts.
  d2 <- tempfile("ds")
  write_parquet(data.frame(a = 1:2, g = 1L), d2, partition_by = "g")
  write_parquet(data.frame(a = 3:4, w = c(10, 20), g = 2L), d2, partition_by = "g", existing = "append")
  w <- 15
  expect_identical(read_parquet(d2, filter = is.na(w) | a == 1)$a, c(1L, 2L))
})

test_that("a page index skips the pages a filter rules out", {
  # 1000 rows in 10 pages of 100, one page of nulls only.
  f <- test_path("parquet", "int32_with_null_pages.parquet")
  full <- read_parquet(f)
  x <- full$int32_field
  lo <- sort(x)[10]
  cases <- list(
    list(quote(int32_field > 2e9), 1),
    list(quote(int32_field < lo), 1),
    list(quote(int32_field < lo | int32_field > 2.1e9), 1),
    list(quote(is.na(int32_field)), 0),
    list(quote(!is.na(int32_field)), 0),
    list(quote(int32_field == x[5]), NA),
    list(quote(int32_field > 0 & is.na(int32_field)), NA),
    list(quote(int32_field + 0 > 2e9), NA))
  for (case in cases) {
    e <- case[[1L]]
    expect_identical(read_parquet(f, filter = e), do.call(subset, list(full, e)), label = deparse(e))
    if (!is.na(case[[2L]])) expect_gte(oskelfile:::pq_skipped()$pages, case[[2L]], label = deparse(e))
  }
  # The page of nulls only is skipped by a comparison.
  read_parquet(f, filter = int32_field > -3e9)
  expect_identical(oskelfile:::pq_skipped()$pages, 1)
  # With n_max, columns and in a folder of two copies with a partition.
  expect_identical(read_parquet(f, filter = int32_field > 2e9, n_max = 3),
                   head(subset(full, int32_field > 2e9), 3))
  d <- tempfile("ds")
  dir.create(file.path(d, "k=1"), recursive = TRUE)
  dir.create(file.path(d, "k=2"))
  file.copy(f, file.path(d, "k=1", "a.parquet"))
  file.copy(f, file.path(d, "k=2", "a.parquet"))
  got <- read_parquet(d, filter = int32_field > 2e9 & k == 2)
  want <- subset(full, int32_field > 2e9)
  want$k <- 2L
  rownames(want) <- NULL
  expect_identical(got, want)
  expect_identical(oskelfile:::pq_skipped()$files, 1)
  expect_gt(oskelfile:::pq_skipped()$pages, 0)
})

test_that("a page index that does not describe its chunk is an error", {
  f <- test_path("parquet", "int32_with_null_pages.parquet")
  ch <- oskelfile:::parquet_footer(f)$chunks
  bytes <- readBin(f, "raw", file.size(f))
  oi <- ch$offset_index_offset[1] + seq_len(ch$offset_index_length[1])
  # The offset index: a list of 10 page locations, each a struct of offset
  # (field 1, i64), compressed_page_size (i32) and first_row_index (i64):
  # 19 ac | 16 08 15 be 06 16 00 00 | 16 c6 06 15 b8 03 16 c8 01 00 | ...
  expect_identical(bytes[oi[c(1:3, 8:9, 17:19)]], as.raw(c(0x19, 0xac, 0x16, 0x16, 0x00, 0x16, 0xc8, 0x01)))
  set <- function(at, v) { b <- bytes; b[oi[at]] <- as.raw(v); b }
  msg <- "^parquet: the page index of column 'int32_field' in row group 1 "
  cases <- list(
    list(set(9, 2), paste0(msg, "is damaged \\(its pages' first rows do not rise from 0\\)$")),
    list(set(18:19, c(0x80, 0x00)), paste0(msg, "is damaged \\(its pages' first rows do not rise from 0\\)$")),
    list(set(5:length(oi), 0), paste0(msg, "is damaged \\(a page location lacks a field\\)$")),
    # Page 2 said to start at row 50: page 1's header states 100 values.
    list(set(18:19, c(0xe4, 0x00)), paste0(msg, "does not match its pages$")))
  for (case in cases) {
    bad <- tempfile(fileext = ".parquet")
    writeBin(case[[1L]], bad)
    expect_error(read_parquet(bad, filter = int32_field > -3e9), case[[2L]], class = "oskelfile_error_damaged")
    expect_identical(nrow(read_parquet(bad)), 1000L)
  }
})

test_that("statistics of local-time timestamps skip nothing in another zone than UTC", {
  skip_if_no_duckdb()
  f <- tempfile(fileext = ".parquet")
  duckdb_batch(sprintf(paste("COPY (SELECT TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (i * 30) MINUTE AS t",
                             "FROM range(4) r(i) UNION ALL SELECT TIMESTAMP '2024-01-01 04:00:00' + INTERVAL",
                             "(i * 30) MINUTE FROM range(4) r(i)) TO %s (FORMAT parquet, ROW_GROUP_SIZE 4)"),
                       duckdb_path(f)))
  expect_identical(parquet_metadata(f)$num_row_groups, 2L)
  for (tz in c("UTC", "America/New_York")) {
    cut <- as.POSIXct("2024-01-01 04:30:00", tz = "UTC")
    attr(cut, "tzone") <- tz
    full <- read_parquet(f, tz = tz)
    expect_identical(read_parquet(f, tz = tz, filter = t > cut), subset(full, t > cut), label = tz)
  }
  # In New York every row is after 04:30 UTC; in UTC the first row group
  # is ruled out by its statistics.
  expect_identical(nrow(read_parquet(f, tz = "America/New_York", filter = t > cut)), 8L)
  cut <- as.POSIXct("2024-01-01 04:30:00", tz = "UTC")
  read_parquet(f, filter = t > cut)
  expect_identical(oskelfile:::pq_skipped()$row_groups, 1)
})

test_that("statistics of columns the key restores to other values skip nothing", {
  # A difftime in minutes is stored as a count of microseconds.
  x <- data.frame(d = as.difftime(c(1, 2, 30, 40), units = "mins"))
  f <- tempfile(fileext = ".parquet")
  write_parquet(x, f, row_group_size = 2)
  full <- read_parquet(f)
  expect_identical(read_parquet(f, filter = d > 10), subset(full, d > 10))
  expect_identical(nrow(read_parquet(f, filter = d > 10)), 2L)
})

test_that("a duration one file's key restores skips nothing in any file of a folder", {
  d <- tempfile("ds")
  dir.create(d)
  # The first file's key makes d minutes (a count of microseconds); the
  # second holds plain numbers of the same name.
  write_parquet(data.frame(d = as.difftime(c(1, 40), units = "mins")), file.path(d, "a.parquet"))
  write_parquet(data.frame(d = c(5e6, 9e7)), file.path(d, "b.parquet"))
  full <- read_parquet(d)
  want <- subset(full, d > 10)
  rownames(want) <- NULL
  expect_identical(read_parquet(d, filter = d > 10), want)
})

test_that("statistics of ordered factors and of 64-bit integers read as text skip nothing", {
  f <- tempfile(fileext = ".parquet")
  x <- data.frame(o = factor(c("z", "z", "a", "a"), levels = c("z", "a"), ordered = TRUE))
  write_parquet(x, f, row_group_size = 2)
  full <- read_parquet(f)
  # z < a by the levels, a < z by the text.
  expect_identical(read_parquet(f, filter = o > "z"), subset(full, o > "z"))
  expect_identical(nrow(read_parquet(f, filter = o > "z")), 2L)
  skip_if_not_installed("bit64")
  g <- tempfile(fileext = ".parquet")
  write_parquet(data.frame(n = bit64::as.integer64(c(5, 9, 10, 20))), g, row_group_size = 2)
  for (mode in c("double", "character")) {
    full <- read_parquet(g, int64 = mode)
    expect_identical(read_parquet(g, int64 = mode, filter = n > "6"), subset(full, n > "6"), label = mode)
  }
})
