# read_parquet on real files, checked value by value against CSV rows.

rd_file <- function(name) test_path("parquet", name)
rd_bytes <- function(path) readBin(path, "raw", file.size(path))
rd_temp <- function(bytes) {
  f <- tempfile("okf", fileext = ".parquet")
  writeBin(bytes, f)
  f
}
rd_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)

# Bytes as the CSVs print them: printable ASCII but quotes and backslash as
# itself, other bytes as \xHH.
rd_bytes_text <- function(r) {
  if (is.null(r)) return("")
  i <- as.integer(r)
  paste(ifelse(i >= 0x20 & i <= 0x7e & !i %in% c(0x22, 0x27, 0x5c), vapply(r, rawToChar, ""), sprintf("\\x%02X", i)),
        collapse = "")
}

# Compares a column as read with the CSV text of the expected rows.
expect_column <- function(got, want, label) {
  if (inherits(got, "POSIXct")) {
    # The CSVs show an INT96 value beyond 64-bit microseconds as its wrapped
    # (BC) date; this reader keeps the true instant, so such rows are left out.
    keep <- !grepl("(BC)", want, fixed = TRUE)
    w <- as.POSIXct(want[keep], tz = "UTC", format = "%Y-%m-%d %H:%M:%OS")
    expect_equal(round(as.double(got[keep]) * 1e6), round(as.double(w) * 1e6), label = label)
  } else if (is.list(got)) {
    expect_identical(vapply(got, is.null, TRUE), want == "", label = label)
    expect_identical(vapply(got, rd_bytes_text, ""), want, label = label)
  } else if (is.logical(got)) {
    expect_identical(got, ifelse(want == "", NA, want == "true"), label = label)
  } else if (is.character(got)) {
    expect_identical(got, ifelse(want == "", NA_character_, want), label = label)
  } else {
    w <- suppressWarnings(as.numeric(ifelse(want == "", NA, want)))
    expect_identical(is.nan(got), want == "nan", label = label)
    expect_identical(is.na(got) & !is.nan(got), want == "", label = label)
    # FLOAT values are printed as the shortest text of the 32-bit value.
    expect_equal(as.double(got), w, tolerance = 1e-6, label = label)
    expect_identical(1 / got[!is.na(got) & got == 0], 1 / w[!is.na(w) & w == 0], label = label)
  }
}

rd_expected <- function(f) {
  utils::read.csv(rd_file(file.path("expected", paste0(f, ".csv"))),
                  colClasses = "character", na.strings = character(),
                  blank.lines.skip = FALSE, check.names = FALSE)
}

test_that("real files read to their expected rows", {
  files <- sub("[.]csv$", "", list.files(rd_file("expected"), pattern = "[.]csv$"))
  expect_gte(length(files), 22L)
  for (f in files) {
    got <- read_parquet(rd_file(paste0(f, ".parquet")))
    want <- rd_expected(f)
    expect_s3_class(got, "data.frame")
    if (f == "nulls.snappy") {
      # A struct's leaves read as columns named by their path: the CSV shows
      # the struct b_struct, every row of it {'b_c_int': NULL}.
      expect_identical(unique(want$b_struct), "{'b_c_int': NULL}")
      want <- data.frame(b_struct.b_c_int = rep("", nrow(want)))
    }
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
  v2 <- rd_file("datapage_v2.snappy.parquet")
  cases <- list(
    list(NULL, "parquet: column 'e.list.element' is repeated (a list or map), which is not supported"),
    list("b", "parquet: page 1 of column 'b' uses encoding DELTA_BINARY_PACKED, which is not supported"))
  for (cs in cases) expect_identical(rd_err(read_parquet(v2, columns = cs[[1]])), cs[[2]])
  # Leaving the unsupported columns out reads the others.
  d <- read_parquet(v2, columns = c("a", "c", "d"))
  expect_identical(d$a, c("abc", "abc", "abc", NA, "abc"))
  expect_identical(d$c, c(2, 3, 4, 5, 2))
  expect_identical(d$d, c(TRUE, TRUE, TRUE, FALSE, TRUE))

  # Types and codecs this reader does not decode.
  leaf <- list(type = 1, logical = NULL, converted_type = 7, path = "t", max_def = 1,
               max_rep = 0, nested = FALSE, repeated = FALSE)
  expect_identical(rd_err(pq_value_kind(leaf, "t")),
                   "parquet: column 't' has type INT32 (TIME_MILLIS), which is not supported")
  leaf <- list(type = 7, type_length = 8, logical = list(kind = "UUID"), converted_type = NA,
               path = "u", max_def = 1, max_rep = 0, nested = FALSE, repeated = FALSE)
  expect_identical(rd_err(pq_value_kind(leaf, "u")), paste(
    "parquet: the footer is damaged (column 'u' has values of 8 bytes, too many or too few",
    "for its type)"))
  f <- rd_file("alltypes_plain.snappy.parquet")
  h <- pq_open(f)
  on.exit(pq_close(h))
  meta <- pq_read_footer(h)
  cc <- meta$row_groups[[1]]$columns[[1]]
  cc$codec <- 5
  expect_identical(rd_err(pq_read_chunk(h, cc, meta$leaves[[1]], pq_decoding(meta$leaves[[1]]),
                                        "id", 2, meta$file_size)),
                   "parquet: column 'id' uses codec LZ4, which is not supported")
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
