# Footer, schema and page headers of real Parquet files.

pq_file <- function(name) test_path("parquet", name)

# A copy of `bytes` in a temporary file.
pq_temp <- function(bytes) {
  f <- tempfile("okf", fileext = ".parquet")
  writeBin(bytes, f)
  f
}

file_bytes <- function(path) readBin(path, "raw", file.size(path))

# A file made of the start magic, `footer`, its length and the end magic.
pq_with_footer <- function(footer, len = length(footer)) {
  c(charToRaw("PAR1"), footer, writeBin(as.integer(len), raw(), size = 4, endian = "little"),
    charToRaw("PAR1"))
}

# The footer bytes of a real file.
real_footer <- function(name) {
  b <- file_bytes(pq_file(name))
  n <- length(b)
  len <- readBin(b[(n - 7):(n - 4)], "integer", size = 4, endian = "little")
  b[(n - 7 - len):(n - 8)]
}

test_that("parquet_schema lists the leaf columns and their R types", {
  s <- parquet_schema(pq_file("alltypes_plain.parquet"))
  expect_identical(names(s), c("name", "physical_type", "logical_type", "repetition", "r_type"))
  expect_identical(s$name, c("id", "bool_col", "tinyint_col", "smallint_col", "int_col",
                             "bigint_col", "float_col", "double_col", "date_string_col",
                             "string_col", "timestamp_col"))
  expect_identical(s$physical_type, c("INT32", "BOOLEAN", "INT32", "INT32", "INT32", "INT64",
                                      "FLOAT", "DOUBLE", "BYTE_ARRAY", "BYTE_ARRAY", "INT96"))
  expect_true(all(is.na(s$logical_type)))
  expect_true(all(s$repetition == "OPTIONAL"))
  expect_identical(s$r_type, c("integer", "logical", "integer", "integer", "integer", "double",
                               "double", "double", "list of raw", "list of raw", "POSIXct"))

  cases <- list(
    list("byte_array_decimal.parquet", "value", "BYTE_ARRAY", "DECIMAL(4,2)", "OPTIONAL", "double"),
    list("int64_decimal.parquet", "value", "INT64", "DECIMAL(10,2)", "OPTIONAL", "double"),
    list("fixed_length_decimal.parquet", "value", "FIXED_LEN_BYTE_ARRAY", "DECIMAL(25,2)",
         "OPTIONAL", "double"),
    list("concatenated_gzip_members.parquet", "long_col", "INT64", "INTEGER(64,unsigned)",
         "OPTIONAL", "double"),
    list("float16_nonzeros_and_nans.parquet", "x", "FIXED_LEN_BYTE_ARRAY", "FLOAT16",
         "OPTIONAL", "double"),
    list("int96_from_spark.parquet", "a", "INT96", NA, "OPTIONAL", "POSIXct"),
    list("nulls.snappy.parquet", "b_struct.b_c_int", "INT32", NA, "OPTIONAL", "integer"),
    list("dict-page-offset-zero.parquet", "l_partkey", "INT32", NA, "OPTIONAL", "integer")
  )
  for (case in cases) {
    s <- parquet_schema(pq_file(case[[1]]))
    expect_identical(unname(unlist(s[1, ])), unlist(case[-1]), info = case[[1]])
  }

  s <- parquet_schema(pq_file("datapage_v2.snappy.parquet"))
  expect_identical(s$name, c("a", "b", "c", "d", "e.list.element"))
  expect_identical(s$logical_type, c("UTF8", NA, NA, NA, NA))
  expect_identical(s$repetition, c("OPTIONAL", "REQUIRED", "REQUIRED", "REQUIRED", "REQUIRED"))
  expect_identical(s$r_type, c("character", "integer", "double", "logical",
                               "unsupported (repeated)"))
})

test_that("R types follow the physical and logical types", {
  leaf <- function(type, logical = NULL, converted = NA, scale = NA, precision = NA) {
    list(type = type, logical = logical, converted_type = converted, scale = scale,
         precision = precision, nested = FALSE, repeated = FALSE)
  }
  ts <- list(kind = "TIMESTAMP", unit = "NANOS", utc = FALSE)
  int <- function(bits, signed) list(kind = "INTEGER", bits = bits, signed = signed)
  cases <- list(
    list(leaf(1, converted = 6), "Date", "DATE"),
    list(leaf(1, converted = 15), "integer", "INT_8"),
    list(leaf(1, converted = 12), "integer", "UINT_16"),
    list(leaf(1, converted = 13), "double", "UINT_32"),
    list(leaf(1, int(32, TRUE)), "integer", "INTEGER(32,signed)"),
    list(leaf(1, converted = 7), "unsupported (INT32 TIME_MILLIS)", "TIME_MILLIS"),
    list(leaf(2, ts), "POSIXct", "TIMESTAMP(NANOS,local)"),
    list(leaf(2, converted = 9), "POSIXct", "TIMESTAMP_MILLIS"),
    list(leaf(2, converted = 5, scale = 2, precision = 18), "double", "DECIMAL(18,2)"),
    list(leaf(0, list(kind = "STRING")), "unsupported (BOOLEAN STRING)", "STRING"),
    list(leaf(6, converted = 0), "character", "UTF8"),
    list(leaf(6, list(kind = "ENUM")), "character", "ENUM"),
    list(leaf(6, list(kind = "JSON")), "character", "JSON"),
    list(leaf(6, list(kind = "BSON")), "list of raw", "BSON"),
    list(leaf(7, list(kind = "UUID")), "character", "UUID"),
    list(leaf(7, converted = 21), "unsupported (FIXED_LEN_BYTE_ARRAY INTERVAL)", "INTERVAL"),
    list(leaf(4), "double", NA_character_),
    list(leaf(9), "unsupported (UNKNOWN(9))", NA_character_)
  )
  for (case in cases) {
    expect_identical(pq_r_type(case[[1]]), case[[2]], info = case[[2]])
    expect_identical(pq_annotation_text(pq_annotation(case[[1]])), case[[3]], info = case[[2]])
  }
})

test_that("the footer gives row counts, row groups and column chunks", {
  m <- parquet_footer(pq_file("alltypes_plain.parquet"))
  expect_identical(m$num_rows, 8)
  expect_length(m$row_groups, 1L)
  expect_identical(m$row_groups[[1]]$num_rows, 8)
  id <- m$row_groups[[1]]$columns[[1]]
  expect_identical(id$path, "id")
  expect_identical(pq_code_name(PQ_CODECS, id$codec), "UNCOMPRESSED")
  expect_identical(id$num_values, 8)
  expect_identical(id$dictionary_page_offset, 4)
  expect_identical(id$data_page_offset, 49)
  expect_identical(id$total_compressed_size, 73)

  counts <- c("alltypes_dictionary.parquet" = 2, "datapage_v2.snappy.parquet" = 5,
              "datapage_v1-snappy-compressed-checksum.parquet" = 5120,
              "concatenated_gzip_members.parquet" = 513, "nulls.snappy.parquet" = 8)
  for (f in names(counts)) {
    m <- parquet_footer(pq_file(f))
    expect_identical(m$num_rows, counts[[f]], info = f)
    expect_identical(sum(vapply(m$row_groups, function(g) g$num_rows, 0)), counts[[f]], info = f)
  }
  codec <- function(f) {
    pq_code_name(PQ_CODECS, parquet_footer(pq_file(f))$row_groups[[1]]$columns[[1]]$codec)
  }
  expect_identical(codec("datapage_v2.snappy.parquet"), "SNAPPY")
  expect_identical(codec("concatenated_gzip_members.parquet"), "GZIP")
  m <- parquet_footer(pq_file("datapage_v2.snappy.parquet"))
  b <- m$row_groups[[1]]$columns[[2]]
  expect_identical(pq_code_name(PQ_ENCODINGS, b$encodings), "DELTA_BINARY_PACKED")
  expect_identical(m$leaves[[5]]$max_def, 2)
  expect_identical(m$leaves[[5]]$max_rep, 1)
  # A writer that stored 0 as the dictionary page offset.
  m <- parquet_footer(pq_file("dict-page-offset-zero.parquet"))
  expect_identical(m$row_groups[[1]]$columns[[1]]$dictionary_page_offset, 0)
  # Verified opens read the same footer.
  f <- pq_file("int96_from_spark.parquet")
  expect_identical(parquet_footer(f, verify = "blocks"), parquet_footer(f))
  expect_identical(parquet_footer(f, verify = "file"), parquet_footer(f))
})

# Every page header of every column chunk in `name`; the pages must fill the
# chunk exactly.
chunk_pages <- function(name) {
  f <- pq_file(name)
  m <- parquet_footer(f)
  h <- pq_open(f)
  on.exit(pq_close(h))
  pages <- list()
  for (g in m$row_groups) {
    for (col in g$columns) {
      start <- col$data_page_offset
      if (!is.na(col$dictionary_page_offset) && col$dictionary_page_offset > 0) {
        start <- min(start, col$dictionary_page_offset)
      }
      buf <- pq_read(h, start, col$total_compressed_size)
      pos <- 1
      while (pos <= length(buf)) {
        ph <- pq_page_header(buf, pos)
        body_start <- pos + ph$header_size
        ph$body <- buf[seq_len(ph$compressed_page_size) + body_start - 1]
        ph$column <- paste(col$path, collapse = ".")
        pages[[length(pages) + 1L]] <- ph
        pos <- body_start + ph$compressed_page_size
      }
      expect_identical(pos, length(buf) + 1, info = name)
    }
  }
  pages
}

test_that("page headers of real files decode", {
  pages <- chunk_pages("alltypes_dictionary.parquet")
  types <- vapply(pages, function(p) pq_code_name(PQ_PAGE_TYPES, p$type), "")
  expect_identical(types[1:3], c("DICTIONARY_PAGE", "DATA_PAGE", "DATA_PAGE"))
  expect_identical(pages[[1]]$dictionary_page_header$num_values, 2)
  expect_identical(pq_code_name(PQ_ENCODINGS, pages[[1]]$dictionary_page_header$encoding),
                   "PLAIN_DICTIONARY")
  expect_identical(pages[[2]]$data_page_header$num_values, 2)
  expect_identical(pq_code_name(PQ_ENCODINGS, pages[[2]]$data_page_header$definition_level_encoding),
                   "RLE")
  expect_identical(pages[[2]]$header_size, 17)

  pages <- chunk_pages("datapage_v2.snappy.parquet")
  v2 <- Filter(function(p) !is.null(p$data_page_header_v2), pages)
  expect_length(v2, 5L)
  e <- v2[[5]]$data_page_header_v2
  expect_identical(e$num_values, 10)
  expect_identical(e$num_rows, 5)
  expect_identical(pq_code_name(PQ_ENCODINGS, e$encoding), "RLE_DICTIONARY")
  expect_true(e$is_compressed)
  expect_gt(e$repetition_levels_byte_length, 0)
  b <- v2[[2]]
  expect_identical(b$column, "b")
  expect_identical(pq_code_name(PQ_ENCODINGS, b$data_page_header_v2$encoding), "DELTA_BINARY_PACKED")
  expect_identical(b$data_page_header_v2$num_nulls, 0)

  # Page checksums match the CRC-32 of the page bytes as stored.
  for (f in c("datapage_v1-snappy-compressed-checksum.parquet", "int96_from_spark.parquet")) {
    pages <- chunk_pages(f)
    expect_true(all(vapply(pages, function(p) !is.na(p$crc), TRUE)), info = f)
    for (p in pages) expect_identical(.Call(C_okf_crc32, p$body), p$crc, info = f)
  }
  pages <- chunk_pages("datapage_v1-snappy-compressed-checksum.parquet")
  expect_identical(pages[[1]]$uncompressed_page_size, 10240)
  expect_identical(pages[[1]]$compressed_page_size, 735)
  expect_true(is.na(chunk_pages("alltypes_plain.parquet")[[1]]$crc))
})

test_that("damaged page headers give clear errors", {
  good <- chunk_pages("datapage_v1-snappy-compressed-checksum.parquet")[[1]]
  f <- pq_file("datapage_v1-snappy-compressed-checksum.parquet")
  h <- pq_open(f)
  on.exit(pq_close(h))
  header <- pq_read(h, 4, good$header_size)
  expect_identical(pq_page_header(header)$crc, good$crc)
  for (k in seq_len(length(header) - 1L)) {
    expect_error(pq_page_header(header[seq_len(k)]),
                 "^parquet: the page header is damaged \\(", info = k)
  }
  # A missing compressed size (a checksum, field 4, follows field 2).
  bad <- as.raw(c(0x15, 0x00, 0x15, 0x02, 0x25, 0x02, 0x00))
  expect_error(pq_page_header(bad),
               "^parquet: the page header is damaged \\(the compressed page size is missing\\)$")
  # A negative page size.
  bad <- as.raw(c(0x15, 0x00, 0x15, 0x01, 0x15, 0x02, 0x00))
  expect_error(pq_page_header(bad),
               "^parquet: the page header is damaged \\(the uncompressed page size is -1\\)$")
  # A data page header that is an integer, not a struct.
  bad <- as.raw(c(0x15, 0x00, 0x15, 0x02, 0x15, 0x02, 0x25, 0x02, 0x00))
  expect_error(pq_page_header(bad),
               "^parquet: the page header is damaged \\(a data page header is not a struct\\)$")
  # Random byte flips give a header or a clear error.
  set.seed(81)
  for (i in 1:300) {
    x <- header
    at <- sample.int(length(x), sample.int(3, 1))
    x[at] <- as.raw(sample.int(256, length(at)) - 1L)
    r <- tryCatch(pq_page_header(x), error = function(e) e)
    if (inherits(r, "error")) {
      expect_match(conditionMessage(r), "^parquet: the page header is damaged \\(")
    } else {
      expect_true(r$header_size <= length(x))
    }
  }
})

test_that("files that cannot be opened give clear errors", {
  missing <- file.path(tempdir(), "no-such-file.parquet")
  expect_error(parquet_schema(missing),
               "^parquet: the file '.*no-such-file.parquet' cannot be read \\(.+\\)$")
  expect_error(parquet_schema(tempdir()), "^parquet: the file '.*' is not a regular file$")
  f <- pq_file("int96_from_spark.parquet")
  expect_error(parquet_footer(f, max_size = file.size(f) - 1),
               "^parquet: the file '.*' is larger than it may be$")
  expect_error(parquet_footer(f, verify = "all"),
               "^parquet: `verify` must be \"none\", \"file\" or \"blocks\"$")
  for (bad in list(NA_character_, c("a", "b"), 1)) {
    expect_error(parquet_schema(bad), "^parquet: `path` must be a single file path$")
  }
})

test_that("damaged footers give clear errors", {
  b <- file_bytes(pq_file("alltypes_plain.parquet"))
  n <- length(b)
  footer <- real_footer("alltypes_plain.parquet")
  put <- function(x, at, bytes) { x[at + seq_along(bytes) - 1L] <- bytes; x }
  cases <- list(
    list(raw(), "^parquet: the file is too short to be a Parquet file$"),
    list(b[1:11], "^parquet: the file is too short to be a Parquet file$"),
    list(b[seq_len(n - 1)], "^parquet: the file does not end with the Parquet magic bytes$"),
    list(b[seq_len(n %/% 2)], "^parquet: the file does not end with the Parquet magic bytes$"),
    list(put(b, n, charToRaw("2")), "^parquet: the file does not end with the Parquet magic bytes$"),
    list(put(b, 1, charToRaw("PAR2")), "^parquet: the file does not start with the Parquet magic bytes$"),
    list(put(b, n - 3, charToRaw("PARE")),
         "^parquet: the file has an encrypted footer, which is not supported$"),
    # Footer lengths one past the start, and huge.
    list(put(b, n - 7, writeBin(as.integer(n - 11), raw(), size = 4, endian = "little")),
         "^parquet: the footer is damaged \\(its length 1840 is past the start of the file\\)$"),
    list(put(b, n - 7, as.raw(c(0xff, 0xff, 0xff, 0xff))),
         "^parquet: the footer is damaged \\(its length 4294967295 is past the start of the file\\)$"),
    # A footer length one short: the footer is read from one byte in.
    list(put(b, n - 7, writeBin(as.integer(length(footer) - 1L), raw(), size = 4,
                                endian = "little")), "^parquet: the footer is damaged \\("),
    # A flipped byte: the first field header gets the unknown type 15.
    list(put(b, n - 7 - length(footer), as.raw(0x1f)),
         "^parquet: the footer is damaged \\(unknown value type 15\\)$"),
    # The footer cut short inside the schema.
    list(pq_with_footer(footer[1:40]), "^parquet: the footer is damaged \\(it ends inside a value\\)$"),
    # An empty struct: no schema.
    list(pq_with_footer(as.raw(0x00)), "^parquet: the footer is damaged \\(the schema is missing\\)$"),
    # An encrypted file whose footer says so (field 8).
    list(pq_with_footer(as.raw(c(0x8c, 0x00, 0x00))),
         "^parquet: the file is encrypted, which is not supported$")
  )
  for (i in seq_along(cases)) {
    f <- pq_temp(cases[[i]][[1]])
    expect_error(parquet_schema(f), cases[[i]][[2]], info = i)
    unlink(f)
  }
  set.seed(3)
  for (i in 1:20) {
    f <- pq_temp(pq_with_footer(as.raw(sample.int(256, 200, replace = TRUE) - 1L)))
    expect_error(parquet_schema(f), "^parquet: ", info = i)
    unlink(f)
  }
})

test_that("damaged schemas give clear errors", {
  el <- function(name, children = NA, type = NA, repetition = 1) {
    list(name = name, type = type, repetition = repetition, num_children = children)
  }
  cases <- list(
    list(list(el("root", 2), el("a", type = 1)), "the schema has fewer elements than it says"),
    list(list(el("root", 1), el("g", 3), el("a", type = 1)),
         "the schema has fewer elements than it says"),
    list(list(el("root", 1), el("a", type = 1), el("b", type = 1)),
         "the schema has elements outside its tree"),
    list(list(el("root", 1), el("a")), "column 'a' has no type"),
    list(list(el("root", 1), el("a", type = 1, repetition = 3)),
         "column 'a' has an unknown repetition 3")
  )
  for (case in cases) {
    expect_error(pq_schema_leaves(case[[1]]),
                 paste0("^parquet: the footer is damaged \\(", case[[2]], "\\)$"))
  }
  leaves <- pq_schema_leaves(list(el("root", 2), el("g", 1, repetition = 2), el("a", type = 1),
                                  el("b", type = 2, repetition = 0)))
  expect_identical(leaves[[1]]$path, c("g", "a"))
  expect_identical(c(leaves[[1]]$max_def, leaves[[1]]$max_rep), c(2, 1))
  expect_true(leaves[[1]]$repeated)
  expect_identical(c(leaves[[2]]$max_def, leaves[[2]]$max_rep), c(0, 0))
  expect_false(leaves[[2]]$nested)
})

test_that("random damage to real footers gives a result or a clear error", {
  # Truncations and byte flips of real footers must end in an R error that
  # starts with "parquet: " (or in metadata, when the change is harmless),
  # never in another kind of error, a crash or a hang.  The file is closed
  # every time.
  fds <- fd_count()
  set.seed(20)
  for (name in c("alltypes_plain.parquet", "datapage_v2.snappy.parquet",
                 "fixed_length_decimal.parquet")) {
    footer <- real_footer(name)
    for (i in 1:150) {
      x <- footer
      if (i %% 3 == 0) {
        x <- x[seq_len(sample.int(length(x), 1) - 1L)]
      } else {
        at <- sample.int(length(x), sample.int(4, 1))
        x[at] <- as.raw(sample.int(256, length(at), replace = TRUE) - 1L)
      }
      f <- pq_temp(pq_with_footer(x))
      r <- tryCatch(parquet_schema(f), error = function(e) e)
      unlink(f)
      if (inherits(r, "error")) {
        expect_match(conditionMessage(r), "^parquet: ", info = paste(name, i))
      } else {
        expect_s3_class(r, "data.frame")
      }
    }
  }
  expect_identical(fd_count(), fds)
})
