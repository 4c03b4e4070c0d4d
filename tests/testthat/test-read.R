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

# --- Pages and chunks made by hand -----------------------------------------

rd_le32 <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")

# A page header in Thrift's compact form: type, sizes, and a data page
# (field 5) or dictionary page (field 7) header with small field values.
rd_page_header <- function(type, size, n, enc, dict = FALSE, stored = size) {
  inner <- if (dict) tw_struct(tf_i32(1, n), tf_i32(2, enc))
           else tw_struct(tf_i32(1, n), tf_i32(2, enc), tf_i32(3, 3), tf_i32(4, 3))
  tw_struct(tf_i32(1, type), tf_i32(2, size), tf_i32(3, stored),
            if (dict) NULL else tf_struct(5, inner), if (dict) tf_struct(7, inner) else NULL)
}

# The rows of one column chunk (bytes from its first page) read as the
# only column of a one-row-group file, whose footer (the tests' own Thrift
# writer) describes it: conv is how it reads (see pq_conv_core.h): 2 INT32
# (the default), 1 BOOLEAN, 6 DECIMAL (BYTE_ARRAY, with scale), 8 STRING,
# 12 INTERVAL (FIXED_LEN_BYTE_ARRAY of 12).  The column is 'x', optional when
# max_def is 1; for max_def 2 it is 'a.x', inside an optional group.  len:
# the chunk's stated size.
rd_chunk <- function(chunk, rows, conv = 2L, physical = 1L, max_def = 0L, codec = 0L,
                     type_length = NA_integer_, scale = 0L, len = length(chunk)) {
  converted <- switch(as.character(conv), "6" = 5L, "8" = 0L, "12" = 21L, NULL)
  leaf <- tw_struct(tf_i32(1, physical), if (!is.na(type_length)) tf_i32(2, type_length),
                    tf_i32(3, if (max_def > 0) 1L else 0L), tf_binary(4, "x"),
                    tf_i32(6, converted), if (conv == 6L) tf_i32(7, scale),
                    if (conv == 6L) tf_i32(8, 9L))
  path <- if (max_def == 2L) list("a", "x") else list("x")
  schema <- c(list(tw_struct(tf_binary(4, "schema"), tf_i32(5, 1L))),
              if (max_def == 2L) list(tw_struct(tf_i32(3, 1L), tf_binary(4, "a"), tf_i32(5, 1L))),
              list(leaf))
  meta <- tw_struct(tf_i32(1, physical), tf_list_i32(2, 0L), tf_list_binary(3, path),
                    tf_i32(4, codec), tf_i64(5, rows), tf_i64(6, len), tf_i64(7, len), tf_i64(9, 4))
  group <- tw_struct(tf_list_struct(1, list(tw_struct(tf_i64(2, 4), tf_struct(3, meta)))),
                     tf_i64(2, len), tf_i64(3, rows))
  footer <- tw_struct(tf_i32(1, 1L), tf_list_struct(2, schema), tf_i64(3, rows),
                      tf_list_struct(4, list(group)))
  f <- rd_temp(c(charToRaw("PAR1"), chunk, footer, rd_le32(length(footer)), charToRaw("PAR1")))
  # With max_def 2 the leaf is a field of the struct a.
  got <- read_parquet(f)[[1]]
  if (max_def == 2L) got[[1]] else got
}

# A version 1 data page of rows with definition levels (max 1 or 2, given
# as RLE runs bytes) and the values section.
rd_v1 <- function(levels, values, n, enc = 0, type = 0) {
  body <- c(if (length(levels)) c(rd_le32(length(levels)), levels), values)
  c(rd_page_header(type, length(body), n, enc), body)
}

test_that("real files read to their expected rows", {
  files <- sub("[.]csv$", "", list.files(rd_file("expected"), pattern = "[.]csv$"))
  expect_gte(length(files), 22L)
  for (f in files) {
    got <- read_parquet(rd_file(paste0(f, ".parquet")))
    want <- rd_expected(f)
    expect_s3_class(got, "data.frame")
    if (f == "nulls.snappy") {
      # The struct b_struct reads as a data frame column: the CSV shows every
      # row of it as {'b_c_int': NULL}.
      expect_identical(unique(want$b_struct), "{'b_c_int': NULL}")
      expect_identical(names(got$b_struct), "b_c_int")
      got <- data.frame(b_struct.b_c_int = got$b_struct$b_c_int)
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
  f <- rd_file("alltypes_plain.parquet")
  d <- read_parquet(f, columns = c("double_col", "id"))
  expect_identical(names(d), c("double_col", "id"))
  expect_identical(d$id, c(4L, 5L, 6L, 7L, 2L, 3L, 0L, 1L))
  expect_identical(read_parquet(f, columns = c(8, 1)), d)
  expect_identical(nrow(read_parquet(f, columns = character())), 8L)
  bad <- list(
    list("nope", "parquet: the file has no column 'nope'"),
    list(12, "parquet: the file has no column 12 (it has 11)"),
    list(0, "parquet: the file has no column 0 (it has 11)"),
    list(1.5, "parquet: `columns` must be a character vector of column names or a vector of positions"),
    list(NA, "parquet: `columns` must be a character vector of column names or a vector of positions"),
    list(TRUE, "parquet: `columns` must be a character vector of column names or a vector of positions"))
  for (b in bad) expect_identical(rd_err(read_parquet(f, columns = b[[1]])), b[[2]])
  for (v in c("file", "blocks")) {
    expect_identical(read_parquet(rd_file("alltypes_plain.snappy.parquet"), verify = v)$id, 6:7)
  }
})

test_that("`row_groups` and `n_max` pick the rows wanted", {
  f <- tempfile(fileext = ".parquet")
  write_parquet(data.frame(x = 1:10, s = letters[1:10]), f, row_group_size = 3)
  expect_identical(read_parquet(f, row_groups = c(4, 2))$x, c(10L, 4L, 5L, 6L))
  expect_identical(read_parquet(f, n_max = 5)$s, letters[1:5])
  expect_identical(read_parquet(f, row_groups = 3:4, n_max = 2)$x, 7:8)
  expect_identical(nrow(read_parquet(f, n_max = 0)), 0L)
  expect_identical(read_parquet(f, n_max = 1e9)$x, 1:10)
  expect_identical(rd_err(read_parquet(f, row_groups = 5)),
                   "parquet: `row_groups` must be row group numbers from 1 to 4")
  expect_identical(rd_err(read_parquet(f, row_groups = "1")),
                   "parquet: `row_groups` must be row group numbers from 1 to 4")
  for (n in list(-1, NA, c(1, 2), "3")) {
    expect_identical(rd_err(read_parquet(f, n_max = n)),
                     "parquet: `n_max` must be a single number of rows, 0 or more")
  }
  # `verify` takes an abbreviation, as match.arg() does.
  expect_identical(read_parquet(f, verify = "bl")$x, 1:10)
  for (v in list("all", NA, 1, "")) {
    expect_identical(rd_err(read_parquet(f, verify = v)),
                     'parquet: `verify` must be one of "none", "file" or "blocks"')
  }
  expect_identical(rd_err(read_parquet(f, max_size = "10")),
                   "parquet: `max_size` must be a single number of bytes, 0 or more")
})

test_that("unsupported columns fail with an error naming the column", {
  v2 <- rd_file("datapage_v2.snappy.parquet")
  d <- read_parquet(v2, columns = c("a", "b", "c", "d"))
  expect_identical(d$a, c("abc", "abc", "abc", NA, "abc"))
  expect_identical(d$b, 1:5)
  expect_identical(d$c, c(2, 3, 4, 5, 2))
  expect_identical(d$d, c(TRUE, TRUE, TRUE, FALSE, TRUE))
  # A codec this reader does not decode, and one it does not know.
  for (cs in list(list(3L, "LZO"), list(9L, "UNKNOWN(9)"))) {
    expect_identical(rd_err(rd_chunk(raw(4), 1, codec = cs[[1]])),
                     sprintf("parquet: column 'x' uses codec %s, which is not supported", cs[[2]]))
  }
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
  off <- meta$chunks$data_page_offset[1]
  ph <- th_page_header(b, off + 1)
  expect_false(is.na(ph$crc))
  bad <- b
  at <- off + 1 + ph$header_size + 20
  bad[at] <- xor(bad[at], as.raw(0x10))
  expect_identical(rd_err(read_parquet(rd_temp(bad))),
                   "parquet: page 1 of column 'a' in row group 1 fails its CRC-32 check")
})

test_that("a damaged column chunk fails the reads that need it, not the others", {
  # The footer's second "bb" is the path of the second column's chunk (the
  # first is the schema's name): renamed, the chunk names no column.
  f <- tempfile(fileext = ".parquet")
  write_parquet(data.frame(a = 1:3, bb = 4:6), f)
  b <- rd_bytes(f)
  at <- which(b[-length(b)] == charToRaw("b") & b[-1] == charToRaw("b"))
  bad <- b
  bad[at[2] + 1] <- charToRaw("c")
  path <- rd_temp(bad)
  expect_identical(read_parquet(path, columns = "a"), data.frame(a = 1:3))
  msg <- "parquet: the footer is damaged (column chunk 'bc' does not match column 'bb')"
  expect_identical(rd_err(read_parquet(path)), msg)
  expect_identical(rd_err(read_parquet(path, columns = "bb")), msg)
  # The footer's reports decode every chunk.
  expect_identical(rd_err(parquet_metadata(path)), msg)
  expect_identical(rd_err(parquet_schema(path)), msg)
})

test_that("a chunk whose stated size leaves out its dictionary page header reads", {
  # nation.dict-malformed.parquet: each chunk's stated size is 15 bytes short.
  d <- read_parquet(rd_file("nation.dict-malformed.parquet"))
  expect_identical(nrow(d), 25L)
  expect_identical(d$nation_key, 0:24)
  expect_identical(vapply(d$name[1:3], rawToChar, ""), c("ALGERIA", "ARGENTINA", "BRAZIL"))
  # Beyond one page header's worth, a page past the chunk's end is damage.
  dict <- c(rd_page_header(2, 8, 2, 0, dict = TRUE), rd_le32(c(5, 6)))
  idx <- c(rd_page_header(0, 4, 3, 8), as.raw(c(1, 3, 5, 0)))
  chunk <- c(dict, idx)
  short <- length(chunk) - length(rd_page_header(2, 8, 2, 0, dict = TRUE))
  expect_identical(rd_chunk(chunk, 3, len = short), c(6L, 5L, 6L))
  expect_identical(rd_err(rd_chunk(chunk, 3, len = short - 1)),
                   "parquet: page 2 of column 'x' in row group 1 runs past the end of its chunk")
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
  off <- meta$chunks$data_page_offset[1]
  ph <- th_page_header(s, off + 1)
  expect_true(is.na(ph$crc))
  s[off + 1 + ph$header_size] <- as.raw(0x7f)
  expect_identical(rd_err(read_parquet(rd_temp(s))), paste(
    "parquet: page 2 of column 'id' in row group 1 cannot be decompressed",
    "(snappy: stream states 127 bytes, not the page's 9)"))
})

test_that("GZIP and ZSTD pages decompress to their stated size", {
  v <- 1:200
  x <- rd_le32(v)
  for (tool in c("gzip", "zstd")) {
    if (!nzchar(Sys.which(tool))) {
      skip(paste("the", tool, "program is not installed"))
    }
    f <- tempfile()
    writeBin(x, f)
    zf <- tempfile()
    system2(tool, c("-c", "-q", shQuote(f)), stdout = zf)
    packed <- rd_bytes(zf)
    codec <- c(gzip = 2L, zstd = 6L)[[tool]]
    page <- function(size) c(rd_page_header(0, size, 200, 0, stored = length(packed)), packed)
    expect_identical(rd_chunk(page(length(x)), 200, codec = codec), v)
    expect_match(rd_err(rd_chunk(page(length(x) + 1), 200, codec = codec)),
                 "^parquet: page 1 of column 'x' in row group 1 cannot be decompressed \\(")
  }
})

test_that("data pages decode levels, values and runs, and refuse damage", {
  # Levels 2, 0, 1, 2 as four runs of one (width 2), then the values 7 and 9.
  lv <- as.raw(c(2, 2, 2, 0, 2, 1, 2, 2))
  expect_identical(rd_chunk(rd_v1(lv, rd_le32(c(7, 9)), 4), 4, max_def = 2L), c(7L, NA, NA, 9L))
  # The same rows from a dictionary: width 1, indices 1 and 0 bit-packed.
  dict <- c(rd_page_header(2, 8, 2, 0, dict = TRUE), rd_le32(c(5, 6)))
  expect_identical(rd_chunk(c(dict, rd_v1(lv, as.raw(c(1, 3, 1)), 4, enc = 8)), 4, max_def = 2L),
                   c(6L, NA, NA, 5L))
  # Three rows, one absent, booleans as runs: a 4-byte length, then a run of two 1s.
  bool <- rd_v1(as.raw(c(0x03, 0x05)), c(rd_le32(2), as.raw(c(4, 1))), 3, enc = 3)
  expect_identical(rd_chunk(bool, 3, conv = 1L, physical = 0L, max_def = 1L), c(TRUE, NA, TRUE))
  # A dictionary page of rows that are all absent may end before the bit width.
  for (md in 1:2) {
    expect_identical(rd_chunk(c(dict, rd_v1(as.raw(c(6, 0)), raw(0), 3, enc = 8)), 3,
                              max_def = md), rep(NA_integer_, 3))
  }
  # INTERVAL fields are unsigned 32-bit counts: 3e9 milliseconds (34.7 days).
  le <- function(x) writeBin(as.integer(x - 2^32 * (x >= 2^31)), raw(), size = 4, endian = "little")
  iv <- rd_v1(as.raw(c(4, 1, 2, 0)), c(le(c(1, 2, 3e9)), le(c(2^32 - 1, 0, 5))), 3)
  expect_identical(rd_chunk(iv, 3, conv = 12L, physical = 7L, max_def = 1L, type_length = 12L),
                   data.frame(months = c(1, 2^32 - 1, NA), days = c(2, 0, NA),
                              millis = c(3e9, 5, NA)))
  # BYTE_ARRAY decimals: 300 and -1 at scale 1.
  dec <- rd_v1(as.raw(c(4, 1)), c(rd_le32(2), as.raw(c(0x01, 0x2c)), rd_le32(1), as.raw(0xff)), 2)
  expect_identical(rd_chunk(dec, 2, conv = 6L, physical = 6L, max_def = 1L, scale = 1L), c(30, -0.1))

  # Damaged pages: chunk, rows, max_def, boolean column, message.
  p1 <- "parquet: page 1 of column 'x' in row group 1"
  p2 <- "parquet: page 2 of column 'x' in row group 1"
  bad <- list(
    list(rd_v1(as.raw(c(4, 1)), as.raw(c(1, 3, 1)), 2, enc = 8), 2, 1L, FALSE,
         paste(p1, "uses a dictionary, but its chunk has none")),
    list(c(dict, rd_v1(as.raw(c(4, 1)), as.raw(33), 2, enc = 8)), 2, 1L, FALSE,
         paste(p2, "has dictionary indices of 33 bits")),
    list(c(dict, rd_v1(as.raw(c(6, 1)), raw(0), 3, enc = 8)), 3, 1L, FALSE,
         paste(p2, "has no bit width for its dictionary indices")),
    list(rd_v1(as.raw(c(4, 1)), rd_le32(7), 2), 2, 1L, FALSE,
         paste(p1, "is too short for its 2 values")),
    list(rd_v1(as.raw(c(8, 3)), raw(0), 4), 4, 2L, FALSE,
         paste(sub("'x'", "'a.x'", p1), "has a definition level of 3, above its maximum of 2")),
    list(c(dict, rd_v1(as.raw(c(8, 2)), as.raw(c(2, 3, 3, 0)), 4, enc = 8)), 4, 2L, FALSE,
         paste(sub("'x'", "'a.x'", p2), "has a dictionary index past the 2 values of its dictionary")),
    list(rd_v1(as.raw(c(4, 1)), c(rd_le32(9), as.raw(c(4, 1))), 2, enc = 3), 2, 1L, TRUE,
         "parquet: the boolean runs of page 1 of column 'x' in row group 1 run past the end of the page"),
    list(rd_v1(raw(0), raw(8), 1, enc = 5), 1, 0L, TRUE,
         "parquet: page 1 of column 'x' in row group 1 uses encoding DELTA_BINARY_PACKED, which is not supported for BOOLEAN"))
  for (b in bad) {
    got <- if (b[[4]]) rd_err(rd_chunk(b[[1]], b[[2]], conv = 1L, physical = 0L, max_def = b[[3]]))
           else rd_err(rd_chunk(b[[1]], b[[2]], max_def = b[[3]]))
    expect_identical(got, b[[5]])
  }
})

test_that("strings keep their pages until the chunk's rows are made", {
  # A dictionary page and three data pages, whose values stay views into
  # page memory until the column's strings are made.
  words <- c("alpha", "b\u00e9ta", "", "gamma")
  s <- function(v) unlist(lapply(enc2utf8(v), function(w) c(rd_le32(nchar(w, "bytes")), charToRaw(w))))
  dict <- c(rd_page_header(2, length(s(words)), 4, 0, dict = TRUE), s(words))
  idx <- c(rd_page_header(0, 4, 3, 8), as.raw(c(2, 3, 0x39, 0)))  # width 2: 1 2 3
  plain <- c(rd_page_header(0, length(s(c("x", "yz"))), 2, 0), s(c("x", "yz")))
  chunk <- c(dict, idx, plain, idx)
  want <- enc2utf8(c("b\u00e9ta", "", "gamma", "x", "yz", "b\u00e9ta", "", "gamma"))
  expect_identical(rd_chunk(chunk, 8, conv = 8L, physical = 6L), want)
})

test_that("pages must add up to their column chunk", {
  plain <- function(v) c(rd_page_header(0, 4 * length(v), length(v), 0), rd_le32(v))
  dict <- c(rd_page_header(2, 8, 2, 0, dict = TRUE), rd_le32(c(5, 6)))
  # A dictionary page, a dictionary-encoded page (width 1, indices 1 0 1) and a plain page.
  idx <- c(rd_page_header(0, 4, 3, 8), as.raw(c(1, 3, 5, 0)))
  expect_identical(rd_chunk(c(dict, idx, plain(7)), 4), c(6L, 5L, 6L, 7L))
  cases <- list(
    list(c(plain(1:3)), 2,
         "parquet: page 1 of column 'x' in row group 1 holds 3 values, more than the 2 left in its chunk"),
    list(c(plain(1:2)), 3, "parquet: column 'x' in row group 1 ends after 2 of its 3 values"),
    list(c(dict, dict, idx), 3, "parquet: column 'x' in row group 1 has a second dictionary page (page 2)"),
    list(c(rd_page_header(2, 8, 2, 5, dict = TRUE), rd_le32(c(5, 6)), idx), 3, paste(
      "parquet: page 1 of column 'x' in row group 1 holds a dictionary in encoding",
      "DELTA_BINARY_PACKED, which is not supported")),
    list(c(rd_page_header(5, 4, 1, 0), rd_le32(1)), 1,
         "parquet: page 1 of column 'x' in row group 1 has page type UNKNOWN(5), which is not supported"))
  for (cs in cases) expect_identical(rd_err(rd_chunk(cs[[1]], cs[[2]])), cs[[3]])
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

test_that("an interrupted read stops cleanly and closes the file", {
  skip_if_not_installed("callr")
  f <- tempfile(fileext = ".parquet")
  n <- 2e6
  write_parquet(data.frame(i = seq_len(n), d = seq_len(n) / 3, s = sprintf("s%d", seq_len(n) %% 5000)),
                f, compression = "none", row_group_size = 1e5)
  rs <- callr::r_session$new()
  on.exit(rs$close())
  rs$run(function() { library(oskelfile); NULL })
  fds <- rs$run(function() length(list.files("/proc/self/fd")))
  rs$call(function(f) { for (k in 1:1000) read_parquet(f); "finished" }, list(f = f))
  Sys.sleep(1)
  rs$interrupt()
  expect_identical(rs$poll_process(10000), "ready")
  r <- rs$read()
  expect_true(inherits(r$error, "interrupt") || inherits(r$error$parent, "interrupt"))
  # The session lives on, has no file left open, and reads again.
  expect_identical(rs$run(function() length(list.files("/proc/self/fd"))), fds)
  expect_identical(rs$run(function(f) nrow(read_parquet(f, n_max = 10)), list(f = f)), 10L)
})

test_that("a read stops at setTimeLimit()'s limit with R's error, and the session goes on", {
  p <- tempfile(fileext = ".parquet")
  on.exit(unlink(p))
  # Distinct strings: a read makes each anew, which takes a while (about
  # 100 MB of them).
  n <- 1.5e6
  write_parquet(data.frame(s = sprintf("row %d", seq_len(n))), p, row_group_size = 2e4)
  invisible(gc())
  full <- system.time(read_parquet(p))[["elapsed"]]
  invisible(gc())
  expect_time_limit_stop(read_parquet(p), full)
  expect_identical(nrow(read_parquet(p)), as.integer(n))
})

test_that("a long read or write asks for a progress bar only when interactive and not turned off", {
  expect_false(pq_progress_wanted())  # the tests do not run interactively
  expect_true(pq_progress_wanted(interactive = TRUE))
  withr::local_options(oskelfile.progress = FALSE)
  expect_false(pq_progress_wanted(interactive = TRUE))
})

test_that("errors are classed by their kind", {
  b <- rd_bytes(rd_file("datapage_v1-snappy-compressed-checksum.parquet"))
  bad <- b
  bad[length(b)] <- as.raw(0)
  kind <- function(expr) {
    tryCatch({ expr; "none" },
             oskelfile_error_damaged = function(e) "damaged",
             oskelfile_error_unsupported = function(e) "unsupported",
             oskelfile_error_io = function(e) "io",
             oskelfile_error_argument = function(e) "argument")
  }
  cases <- list(
    damaged = quote(read_parquet(rd_temp(bad))),
    damaged = quote(parquet_metadata(rd_temp(b[1:20]))),
    unsupported = quote(rd_chunk(raw(4), 1, codec = 3L)),
    unsupported = quote(rd_chunk(c(rd_page_header(5, 4, 1, 0), rd_le32(1)), 1)),
    unsupported = quote(rd_chunk(rd_v1(raw(0), raw(8), 1, enc = 5), 1, conv = 1L, physical = 0L)),
    io = quote(read_parquet(file.path(tempdir(), "no-such-file.parquet"))),
    io = quote(parquet_schema({e <- tempfile(); dir.create(e); e})),
    argument = quote(read_parquet(rd_file("alltypes_plain.parquet"), columns = "nope")),
    argument = quote(read_parquet(rd_file("alltypes_plain.parquet"), row_groups = 9)),
    argument = quote(read_parquet(rd_file("alltypes_plain.parquet"), n_max = -1)))
  for (k in seq_along(cases)) {
    expect_identical(kind(eval(cases[[k]])), names(cases)[k], label = deparse(cases[[k]]))
  }
  e <- tryCatch(read_parquet(rd_temp(bad)), error = identity)
  expect_identical(class(e), c("oskelfile_error_damaged", "oskelfile_error", "error", "condition"))
  expect_null(conditionCall(e))
  expect_identical(conditionMessage(e), "parquet: the file does not end with the Parquet magic bytes")
})

test_that("a read's progress bar is drawn by cli and closed when the read fails", {
  skip_if_not_installed("cli")
  loadNamespace("cli")
  f <- tempfile(fileext = ".parquet")
  write_parquet(data.frame(x = 1:1e5), f, row_group_size = 1e4, compression = "none")
  withr::local_options(cli.progress_handlers = "logger", cli.progress_show_after = 0)
  req <- list(columns = NULL, row_groups = NULL, row_ranges = NULL, n_max = Inf, factors = FALSE, int64 = 0L,
              int64_given = FALSE, factor_columns = character(), integer64_columns = character(),
              progress = TRUE)
  read_with_bar <- function(path) {
    h <- pq_open(path)
    on.exit(pq_close(h))
    .Call(C_okf_pq_read_file, h$file, req)$data
  }
  # cli's logger writes a line when the bar ends (and when it is drawn,
  # which depends on cli's timer).
  log <- paste(capture.output(d <- read_with_bar(f)), collapse = "\n")
  expect_identical(d$x, 1:1e5)
  expect_match(log, "terminated")
  # A page of the last row group fails its CRC-32 check: the bar is closed.
  off <- tail(parquet_footer(f)$chunks$data_page_offset, 1)
  b <- rd_bytes(f)
  b[off + 40] <- xor(b[off + 40], as.raw(1))
  bad <- rd_temp(b)
  log <- paste(capture.output(e <- tryCatch(read_with_bar(bad), error = identity)), collapse = "\n")
  expect_s3_class(e, "oskelfile_error_damaged")
  expect_match(log, "terminated")
  # Without `progress`, no bar.
  req$progress <- FALSE
  expect_identical(capture.output(d <- read_with_bar(f)), character())
})
