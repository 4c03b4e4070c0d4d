# read_parquet on real files, checked value by value against CSV rows.

rd_file <- function(name) test_path("parquet", name)
rd_bytes <- function(path) readBin(path, "raw", file.size(path))
rd_temp <- function(bytes) {
  f <- tempfile("okf", fileext = ".parquet")
  writeBin(bytes, f)
  f
}
rd_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)

# Compares a column as read with the CSV text of the expected rows.
expect_column <- function(got, want, label) {
  if (inherits(got, "POSIXct")) {
    # The CSVs show an INT96 value beyond 64-bit microseconds as its wrapped
    # (BC) date; this reader keeps the true instant, so such rows are left out.
    keep <- !grepl("(BC)", want, fixed = TRUE)
    w <- as.POSIXct(want[keep], tz = "UTC", format = "%Y-%m-%d %H:%M:%OS")
    expect_equal(round(as.double(got[keep]) * 1e6), round(as.double(w) * 1e6), label = label)
  } else if (is.list(got)) {
    expect_identical(vapply(got, rawToChar, ""), want, label = label)
  } else if (is.logical(got)) {
    expect_identical(got, ifelse(want == "", NA, want == "true"), label = label)
  } else if (is.character(got)) {
    expect_identical(got, ifelse(want == "", NA_character_, want), label = label)
  } else {
    # FLOAT values are single precision: compare to a relative 1e-7.
    expect_equal(as.double(got), as.numeric(ifelse(want == "", NA, want)),
                 tolerance = 1e-7, label = label)
  }
}

test_that("real files read to their expected rows", {
  files <- c("alltypes_plain", "alltypes_plain.snappy", "alltypes_dictionary",
             "int96_from_spark", "dict-page-offset-zero",
             "datapage_v1-snappy-compressed-checksum")
  for (f in files) {
    got <- read_parquet(rd_file(paste0(f, ".parquet")))
    want <- utils::read.csv(rd_file(file.path("expected", paste0(f, ".csv"))),
                            colClasses = "character", na.strings = character(),
                            blank.lines.skip = FALSE)
    expect_s3_class(got, "data.frame")
    expect_identical(names(got), names(want), label = f)
    expect_identical(nrow(got), nrow(want), label = f)
    for (col in names(want)) expect_column(got[[col]], want[[col]], paste(f, col))
  }
  # The left-out value lies far past year 9999 and is read as such, not wrapped.
  a <- read_parquet(rd_file("int96_from_spark.parquet"))$a
  expect_true(is.na(a[5]))
  expect_true(as.double(a[6]) > 3.6e14)
})

test_that("column types follow the schema", {
  d <- read_parquet(rd_file("alltypes_plain.parquet"))
  expect_type(d$id, "integer")
  expect_type(d$bool_col, "logical")
  expect_type(d$bigint_col, "double")
  expect_type(d$double_col, "double")
  expect_type(d$string_col, "list")
  expect_identical(attr(d$timestamp_col, "tzone"), "UTC")
})

test_that("`columns` selects and orders columns, and skips unsupported ones", {
  d <- read_parquet(rd_file("alltypes_plain.parquet"), columns = c("double_col", "id"))
  expect_identical(names(d), c("double_col", "id"))
  expect_identical(d$id, c(4L, 5L, 6L, 7L, 2L, 3L, 0L, 1L))
  expect_identical(rd_err(read_parquet(rd_file("alltypes_plain.parquet"), columns = "nope")),
                   "parquet: the file has no column 'nope'")
  expect_identical(rd_err(read_parquet(rd_file("alltypes_plain.parquet"), columns = 1)),
                   "parquet: `columns` must be a character vector of column names")
  expect_identical(nrow(read_parquet(rd_file("alltypes_plain.parquet"), columns = character())), 8L)
  for (v in c("file", "blocks")) {
    expect_identical(read_parquet(rd_file("alltypes_plain.snappy.parquet"), verify = v)$id, 6:7)
  }
})

test_that("unsupported columns fail with an error naming the column", {
  cases <- list(
    c("byte_array_decimal.parquet",
      "parquet: column 'value' has type BYTE_ARRAY (DECIMAL(4,2)), which is not supported"),
    c("fixed_length_decimal.parquet",
      "parquet: column 'value' has type FIXED_LEN_BYTE_ARRAY (DECIMAL(25,2)), which is not supported"),
    c("nulls.snappy.parquet",
      "parquet: column 'b_struct.b_c_int' is nested or repeated, which is not supported"),
    c("concatenated_gzip_members.parquet",
      "parquet: page 1 of column 'long_col' is a DATA_PAGE_V2, which is not supported"))
  for (cs in cases) expect_identical(rd_err(read_parquet(rd_file(cs[1]))), cs[2], label = cs[1])
})

test_that("damaged files give clear errors", {
  b <- rd_bytes(rd_file("datapage_v1-snappy-compressed-checksum.parquet"))
  n <- length(b)
  # Wrong magic at the end and at the start; a file cut short.
  bad <- b; bad[n] <- as.raw(0)
  expect_identical(rd_err(read_parquet(rd_temp(bad))),
                   "parquet: the file does not end with the Parquet magic bytes")
  bad <- b; bad[1] <- as.raw(0)
  expect_identical(rd_err(read_parquet(rd_temp(bad))),
                   "parquet: the file does not start with the Parquet magic bytes")
  expect_identical(rd_err(read_parquet(rd_temp(b[1:(n - 100)]))),
                   "parquet: the file does not end with the Parquet magic bytes")
  # A flipped byte inside the first (compressed) page fails its CRC-32.
  meta <- parquet_footer(rd_file("datapage_v1-snappy-compressed-checksum.parquet"))
  off <- meta$row_groups[[1]]$columns[[1]]$data_page_offset
  ph <- pq_page_header(b, off + 1)
  expect_false(is.na(ph$crc))
  bad <- b
  at <- off + 1 + ph$header_size + 20
  bad[at] <- xor(bad[at], as.raw(0x10))
  expect_identical(rd_err(read_parquet(rd_temp(bad))),
                   "parquet: page 1 of column 'a' fails its CRC-32 check")
  # A page header whose page runs past the end of its column chunk.
  expect_identical(rd_err(read_parquet(rd_file("nation.dict-malformed.parquet"))),
                   "parquet: page 2 of column 'name' runs past the end of its chunk")
})

test_that("column chunks outside the file and damaged compressed pages are errors", {
  b <- rd_bytes(rd_file("alltypes_plain.parquet"))
  n <- length(b)
  len <- readBin(b[(n - 7):(n - 4)], "integer", size = 4, endian = "little")
  # The column data cut out: every chunk now lies where the footer is.
  cut <- c(b[1:4], b[(n - 7 - len):n])
  expect_match(rd_err(read_parquet(rd_temp(cut))),
               "^parquet: column 'id' has a chunk \\(\\d+ bytes at \\d+\\) outside the data of the file$")
  # A Snappy data page without a checksum (page 2, after the dictionary),
  # damaged in its first bytes.
  s <- rd_bytes(rd_file("alltypes_plain.snappy.parquet"))
  meta <- parquet_footer(rd_file("alltypes_plain.snappy.parquet"))
  off <- meta$row_groups[[1]]$columns[[1]]$data_page_offset
  ph <- pq_page_header(s, off + 1)
  expect_true(is.na(ph$crc))
  s[off + 1 + ph$header_size] <- as.raw(0x7f)
  expect_identical(rd_err(read_parquet(rd_temp(s))), paste(
    "parquet: page 2 of column 'id' cannot be decompressed",
    "(snappy: expected 127 bytes, decoded 9)"))
})

test_that("GZIP and ZSTD pages decompress to their stated size", {
  x <- charToRaw(strrep("parquet page bytes ", 50))
  for (tool in c("gzip", "zstd")) {
    if (!nzchar(Sys.which(tool))) {
      skip(paste("the", tool, "program is not installed"))
    }
    f <- tempfile()
    writeBin(x, f)
    zf <- tempfile()
    system2(tool, c("-c", "-q", shQuote(f)), stdout = zf)
    packed <- rd_bytes(zf)
    codec <- toupper(tool)
    expect_identical(pq_decompress(packed, codec, length(x), "c", 3L), x)
    expect_match(rd_err(pq_decompress(packed, codec, length(x) + 1, "c", 3L)),
                 "^parquet: page 3 of column 'c' ")
  }
})
