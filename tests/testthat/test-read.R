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

# --- Pages and chunks made by hand -----------------------------------------

rd_int32 <- pq_decoding(list(type = 1, logical = NULL, converted_type = NA))
rd_le32 <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")

test_that("data pages decode levels, values and runs, and refuse damage", {
  lv1 <- function(vstart, enc = "PLAIN") {
    list(def_pos = 5, def_end = vstart - 1, vstart = vstart, encoding = enc)
  }
  flat <- list(max_def = 1)
  nested <- list(max_def = 2)
  bool <- pq_decoding(list(type = 0, logical = NULL, converted_type = NA))
  bin_dec <- pq_value_kind(list(type = 6, logical = NULL, converted_type = 5, scale = 1,
                                precision = 4, max_rep = 0), "x")
  # Levels 2, 0, 1, 2 as four runs of one (width 2), then the values 7 and 9.
  nested_page <- c(rd_le32(8), as.raw(c(2, 2, 2, 0, 2, 1, 2, 2)), rd_le32(c(7, 9)))
  expect_identical(pq_data_page(nested_page, lv1(13), 4, nested, rd_int32, NULL, "x", 3L),
                   c(7L, NA, NA, 9L))
  # The same rows from a dictionary: width 1, indices 1 and 0 bit-packed.
  nested_dict <- c(nested_page[1:12], as.raw(c(1, 3, 1)))
  expect_identical(pq_data_page(nested_dict, lv1(13, "RLE_DICTIONARY"), 4, nested, rd_int32,
                                c(5L, 6L), "x", 3L), c(6L, NA, NA, 5L))
  # Three rows, one absent, booleans as runs: a 4-byte length, then a run of two 1s.
  bool_page <- c(rd_le32(2), as.raw(c(0x03, 0x05)), rd_le32(2), as.raw(c(4, 1)))
  expect_identical(pq_data_page(bool_page, lv1(7, "RLE"), 3, flat, bool, NULL, "x", 3L),
                   c(TRUE, NA, TRUE))
  # A dictionary page of rows that are all absent may end before the bit width.
  absent <- c(rd_le32(2), as.raw(c(6, 0)))
  for (leaf in list(flat, nested)) {
    expect_identical(pq_data_page(absent, lv1(7, "RLE_DICTIONARY"), 3, leaf, rd_int32, 1:2,
                                  "x", 3L), rep(NA_integer_, 3))
  }
  dec_page <- c(rd_le32(2), as.raw(c(0x01, 0x2c)), rd_le32(1), as.raw(0xff))
  expect_identical(pq_plain(dec_page, 1, 2, bin_dec, "x", 3L), c(30, -0.1))

  bad <- list(
    list(raw(8), lv1(5, "DELTA_BINARY_PACKED"), 1, flat, rd_int32, NULL,
         "parquet: page 3 of column 'x' uses encoding DELTA_BINARY_PACKED, which is not supported"),
    list(raw(8), lv1(5, "RLE"), 1, flat, rd_int32, NULL,
         "parquet: page 3 of column 'x' uses encoding RLE, which is not supported"),
    list(raw(8), lv1(5, "RLE_DICTIONARY"), 1, flat, rd_int32, NULL,
         "parquet: page 3 of column 'x' uses a dictionary, but the column has none"),
    list(c(rd_le32(2), as.raw(c(6, 1))), lv1(7, "RLE_DICTIONARY"), 3, flat, rd_int32, 1:2,
         "parquet: page 3 of column 'x' has no bit width for its dictionary indices"),
    list(as.raw(c(0, 0, 0, 0, 33)), lv1(5, "RLE_DICTIONARY"), 1, flat, rd_int32, 1L,
         "parquet: page 3 of column 'x' has dictionary indices of 33 bits"),
    list(c(rd_le32(2), as.raw(c(4, 1)), rd_le32(7)), lv1(7), 2, flat, rd_int32, NULL,
         "parquet: page 3 of column 'x' is too short for its 2 values"),
    list(c(rd_le32(2), as.raw(c(8, 3))), lv1(7), 4, nested, rd_int32, NULL,
         "parquet: page 3 of column 'x' has a definition level above 2"),
    list(c(rd_le32(2), as.raw(c(8, 2, 2, 8, 3))), lv1(7, "RLE_DICTIONARY"), 4, nested,
         rd_int32, c(5L, 6L),
         "parquet: page 3 of column 'x' has a dictionary index past the 2 values of its dictionary"),
    list(c(rd_le32(2), as.raw(c(4, 1)), rd_le32(9), as.raw(c(4, 1))), lv1(7, "RLE"), 2, flat,
         bool, NULL, "parquet: the boolean runs of page 3 of column 'x' run past the end of the page"),
    list(c(rd_le32(2), as.raw(c(4, 1)), rd_le32(0), rd_le32(1), as.raw(1)), lv1(7), 2, flat,
         bin_dec, NULL, "parquet: page 3 of column 'x' holds a DECIMAL value of 0 bytes"),
    list(c(rd_le32(2), as.raw(c(4, 1)), rd_le32(1), as.raw(1), rd_le32(3)), lv1(7), 2, flat,
         bin_dec, NULL, "parquet: a BYTE_ARRAY value in page 3 of column 'x' runs past the end of the page")
  )
  for (b in bad) {
    expect_identical(rd_err(pq_data_page(b[[1]], b[[2]], b[[3]], b[[4]], b[[5]], b[[6]], "x", 3L)),
                     b[[7]])
  }

  # Where the levels of a version 1 page lie.
  dp <- list(definition_level_encoding = 3)
  expect_identical(pq_levels_v1(c(rd_le32(2), raw(3)), dp, flat, "x", 3L),
                   list(def_pos = 5, def_end = 6, vstart = 7))
  expect_identical(pq_levels_v1(raw(3), dp, list(max_def = 0), "x", 3L),
                   list(def_pos = 0, def_end = 0, vstart = 1))
  v1_bad <- list(
    list(raw(3), dp, "parquet: page 3 of column 'x' is too short for its definition levels"),
    list(c(rd_le32(5), raw(4)), dp,
         "parquet: the definition levels of page 3 of column 'x' run past the end of the page"),
    list(raw(8), list(definition_level_encoding = 4), paste(
      "parquet: page 3 of column 'x' has definition levels in encoding BIT_PACKED,",
      "which is not supported")))
  for (b in v1_bad) expect_identical(rd_err(pq_levels_v1(b[[1]], b[[2]], flat, "x", 3L)), b[[3]])
})

test_that("version 2 pages keep their levels apart from the compressed values", {
  levels <- as.raw(c(4, 1))
  values <- rd_le32(c(10, 20))
  dp <- list(repetition_levels_byte_length = 0, definition_levels_byte_length = 2,
             num_nulls = 1, is_compressed = TRUE)
  packed <- .Call(C_okf_snappy_compress, values)
  page <- pq_page_v2(c(levels, packed), list(uncompressed_page_size = 10), dp, "SNAPPY", "x", 3L)
  expect_identical(page, c(levels, values))
  lv <- pq_levels_v2(page, dp, list(max_def = 1), "x", 3L)
  expect_identical(lv, list(def_pos = 1, def_end = 2, vstart = 3))
  lv$encoding <- "PLAIN"
  expect_identical(pq_data_page(page, lv, 2, list(max_def = 1), rd_int32, NULL, "x", 3L),
                   c(10L, 20L))
  # Values left uncompressed by the writer, and an empty values section.
  dp$is_compressed <- FALSE
  expect_identical(pq_page_v2(c(levels, values), list(uncompressed_page_size = 10), dp,
                              "SNAPPY", "x", 3L), c(levels, values))
  dp$is_compressed <- TRUE
  expect_identical(pq_page_v2(levels, list(uncompressed_page_size = 2), dp, "ZSTD", "x", 3L),
                   levels)
  errs <- list(
    list(levels[1], 2, TRUE,
         "parquet: the levels of page 3 of column 'x' run past the end of the page"),
    list(c(levels, values[-1]), 10, FALSE,
         "parquet: page 3 of column 'x' holds 7 bytes, not the 8 its header states"),
    list(c(levels, packed), 11, TRUE,
         "parquet: page 3 of column 'x' holds 8 bytes, not the 9 its header states"))
  for (e in errs) {
    dp$is_compressed <- e[[3]]
    expect_identical(rd_err(pq_page_v2(e[[1]], list(uncompressed_page_size = e[[2]]), dp,
                                       "SNAPPY", "x", 3L)), e[[4]])
  }
  # An optional column's page without nulls may leave its levels out.
  none <- list(repetition_levels_byte_length = 0, definition_levels_byte_length = 0,
               num_nulls = 0)
  expect_identical(pq_levels_v2(values, none, list(max_def = 1), "x", 3L),
                   list(def_pos = 0, def_end = 0, vstart = 1))
  none$num_nulls <- 1
  expect_identical(pq_levels_v2(values, none, list(max_def = 1), "x", 3L),
                   list(def_pos = 1, def_end = 0, vstart = 1))
  expect_identical(rd_err(pq_levels_v2(page, dp, list(max_def = 0), "x", 3L)), paste(
    "parquet: the page header is damaged (page 3 of column 'x' has definition levels for a",
    "required column)"))
})

# A page header in Thrift's compact form: type, sizes, and a data page
# (field 5) or dictionary page (field 7) header with small field values.
rd_page_header <- function(type, size, n, enc, dict = FALSE) {
  zz <- function(v) as.raw(2 * v)  # values below 64: one zigzag byte
  inner <- if (dict) c(as.raw(0x15), zz(n), as.raw(0x15), zz(enc), as.raw(0))
           else c(as.raw(0x15), zz(n), as.raw(0x15), zz(enc), as.raw(0x15), zz(3),
                  as.raw(0x15), zz(3), as.raw(0))
  c(as.raw(0x15), zz(type), as.raw(0x15), zz(size), as.raw(0x15), zz(size),
    as.raw(if (dict) 0x4c else 0x2c), inner, as.raw(0))
}

test_that("pages must add up to their column chunk", {
  leaf <- list(max_def = 0, max_rep = 0)
  plain <- function(v) c(rd_page_header(0, 4 * length(v), length(v), 0), rd_le32(v))
  dict <- c(rd_page_header(2, 8, 2, 0, dict = TRUE), rd_le32(c(5, 6)))
  chunk_read <- function(chunk, rows) {
    f <- rd_temp(c(charToRaw("PAR1"), chunk))
    h <- pq_open(f)
    on.exit(pq_close(h))
    cc <- list(file_path = NA, codec = 0, num_values = rows, data_page_offset = 4,
               dictionary_page_offset = NA, total_compressed_size = length(chunk))
    pq_read_chunk(h, cc, leaf, rd_int32, "x", rows, length(chunk) + 4)
  }
  # A dictionary page, a dictionary-encoded page (width 1, indices 1 0 1) and a plain page.
  idx <- c(rd_page_header(0, 4, 3, 8), as.raw(c(1, 3, 5, 0)))
  expect_identical(chunk_read(c(dict, idx, plain(7)), 4), c(6L, 5L, 6L, 7L))
  cases <- list(
    list(c(plain(1:3)), 2,
         "parquet: page 1 of column 'x' holds 3 values, more than the 2 left in its chunk"),
    list(c(plain(1:2)), 3, "parquet: column 'x' ends after 2 of its 3 values"),
    list(c(dict, dict, idx), 3, "parquet: column 'x' has a second dictionary page (page 2)"),
    list(c(rd_page_header(2, 8, 2, 5, dict = TRUE), rd_le32(c(5, 6)), idx), 3, paste(
      "parquet: the dictionary of column 'x' uses encoding DELTA_BINARY_PACKED,",
      "which is not supported")),
    list(c(rd_page_header(3, 4, 1, 0), rd_le32(1)), 1, paste(
      "parquet: the page header is damaged (page 1 of column 'x' has no data page header)")),
    list(c(rd_page_header(5, 4, 1, 0), rd_le32(1)), 1,
         "parquet: page 1 of column 'x' is a UNKNOWN(5), which is not supported"))
  for (cs in cases) expect_identical(rd_err(chunk_read(cs[[1]], cs[[2]])), cs[[3]])
})

test_that("damaged files never crash the reader and give its own errors", {
  files <- list.files(test_path("parquet"), pattern = "[.]parquet$", full.names = TRUE)
  set.seed(20261213)
  for (i in 1:300) {
    f <- files[(i - 1L) %% length(files) + 1L]
    b <- rd_bytes(f)
    at <- sample(length(b), sample(1:4, 1))
    b[at] <- as.raw(sample(0:255, length(at), replace = TRUE))
    msg <- rd_err(read_parquet(rd_temp(b)))
    ok <- msg == "no error" || (startsWith(msg, "parquet: ") && !grepl("internal", msg))
    expect_true(ok, label = paste(basename(f), msg))
  }
})

test_that("the example files read to the rows their writers were given", {
  f <- system.file("extdata", "cities.parquet", package = "oskelfile")
  d <- read_parquet(f, verify = "blocks")
  expect_identical(d$city, enc2utf8(c("Z\u00fcrich", "Lisboa", "Oslo", "Krak\u00f3w",
                                      "Reykjav\u00edk", "\u0391\u03b8\u03ae\u03bd\u03b1")))
  expect_identical(d$day, as.Date(c("2024-03-01", "2024-03-01", "2024-03-02", NA,
                                    "2024-03-03", "2024-03-03")))
  expect_identical(as.double(d$observed), c(1709278200.25, 1709280000, NA, 1709381700, -0.5,
                                            1709491510))
  expect_identical(d$temp_c, c(6.5, 14.25, -3, 2.75, NA, 17))
  expect_identical(d$population, c(421L, 545796L, 709037L, NA, 139875L, 643452L))
  expect_identical(d$sunny, c(TRUE, TRUE, FALSE, TRUE, NA, TRUE))
  expect_identical(attr(d, "sha256"), .Call(C_okf_sha256, rd_bytes(f)))
  expect_null(attr(read_parquet(f), "sha256"))
  s <- read_parquet(system.file("extdata", "alltypes_plain.snappy.parquet", package = "oskelfile"))
  expect_identical(s$id, 6:7)
})

test_that("a file of more rows than a data frame holds is refused before any page is read", {
  f <- tempfile(fileext = ".parquet")
  write_parquet(data.frame(x = 1L), f)
  b <- rd_bytes(f)
  n <- length(b)
  len <- readBin(b[(n - 7):(n - 4)], "integer", size = 4, endian = "little")
  footer <- b[(n - 7 - len):(n - 8)]
  # The row count (field 3, i64 1 = zigzag 2) just before the row groups
  # (field 4, a list of one struct).
  at <- which(vapply(seq_len(length(footer) - 3), function(i) {
    identical(footer[i:(i + 3)], as.raw(c(0x16, 0x02, 0x19, 0x1c)))
  }, TRUE))
  expect_length(at, 1L)
  big <- c(footer[1:at], tw_uvarint(2 * 2^31), footer[(at + 2):length(footer)])
  bad <- c(b[1:(n - 8 - len)], big, writeBin(length(big), raw(), size = 4, endian = "little"),
           charToRaw("PAR1"))
  expect_identical(rd_err(read_parquet(rd_temp(bad))),
                   "parquet: the file has 2147483648 rows, more than a data frame can hold")
})
