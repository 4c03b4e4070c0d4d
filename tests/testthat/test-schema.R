# Footer and schema of real and hand-made Parquet files.

pq_file <- function(name) test_path("parquet", name)

# A copy of `bytes` in a temporary file.
pq_temp <- function(bytes) {
  f <- tempfile("okf", fileext = ".parquet")
  writeBin(bytes, f)
  f
}

file_bytes <- function(path) readBin(path, "raw", file.size(path))

# The footer bytes of a real file.
real_footer <- function(name) {
  b <- file_bytes(pq_file(name))
  n <- length(b)
  len <- readBin(b[(n - 7):(n - 4)], "integer", size = 4, endian = "little")
  b[(n - 7 - len):(n - 8)]
}

test_that("parquet_schema lists the leaf columns and their R types", {
  s <- parquet_schema(pq_file("alltypes_plain.parquet"))
  expect_identical(names(s), c("name", "physical_type", "logical_type", "repetition", "r_type",
                               "depth"))
  expect_identical(s$depth, rep(1L, 11))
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
    leaf <- s[s$name == case[[2]], 1:5]
    expect_identical(unname(unlist(leaf)), unlist(case[-1]), info = case[[1]])
  }

  # A list column: the list, the repeated group of its entries (nothing of
  # its own in R) and the element, each at its depth.
  s <- parquet_schema(pq_file("datapage_v2.snappy.parquet"))
  expect_identical(s$name, c("a", "b", "c", "d", "e", "e.list", "e.list.element"))
  expect_identical(s$physical_type, c("BYTE_ARRAY", "INT32", "DOUBLE", "BOOLEAN", NA, NA, "INT32"))
  expect_identical(s$logical_type, c("UTF8", NA, NA, NA, "LIST", NA, NA))
  expect_identical(s$repetition, c("OPTIONAL", "REQUIRED", "REQUIRED", "REQUIRED", "OPTIONAL",
                                   "REPEATED", "REQUIRED"))
  expect_identical(s$r_type, c("character", "integer", "double", "logical", "list", NA,
                               "integer"))
  expect_identical(s$depth, c(1L, 1L, 1L, 1L, 1L, 2L, 3L))
})

test_that("parquet_schema shows nested files as trees, depth first", {
  cases <- list(
    list("nested_lists.snappy.parquet",
         c("a", "a.list", "a.list.element", "a.list.element.list", "a.list.element.list.element",
           "a.list.element.list.element.list", "a.list.element.list.element.list.element", "b"),
         c(1:7, 1L), c("list", NA, "list", NA, "list", NA, "character", "integer")),
    list("nested_maps.snappy.parquet",
         c("a", "a.key_value", "a.key_value.key", "a.key_value.value",
           "a.key_value.value.key_value", "a.key_value.value.key_value.key",
           "a.key_value.value.key_value.value", "b", "c"),
         c(1:3, 3:5, 5L, 1L, 1L),
         c("list", NA, "character", "list", NA, "integer", "logical", "integer", "double")),
    list("list_columns.parquet",
         c("int64_list", "int64_list.list", "int64_list.list.item", "utf8_list", "utf8_list.list",
           "utf8_list.list.item"),
         c(1:3, 1:3), c("list", NA, "double", "list", NA, "character")),
    # An element of UNKNOWN (always null) type.
    list("null_list.parquet", c("emptylist", "emptylist.list", "emptylist.list.item"), 1:3,
         c("list", NA, "logical")),
    # A list of lists of an older writer: the repeated group is the element,
    # itself a list.
    list("old_list_structure.parquet", c("a", "a.array", "a.array.array"), 1:3,
         c("list", "list", "integer")),
    # A repeated group no LIST holds is a list of structs.
    list("repeated_no_annotation.parquet",
         c("id", "phoneNumbers", "phoneNumbers.phone", "phoneNumbers.phone.number",
           "phoneNumbers.phone.kind"),
         c(1L, 1L, 2L, 3L, 3L), c("integer", "data.frame", "list of data.frame", "double",
                                  "character")),
    list("nulls.snappy.parquet", c("b_struct", "b_struct.b_c_int"), 1:2,
         c("data.frame", "integer"))
  )
  for (case in cases) {
    s <- parquet_schema(pq_file(case[[1]]))
    expect_identical(s$name, case[[2]], info = case[[1]])
    expect_identical(s$depth, case[[3]], info = case[[1]])
    expect_identical(s$r_type, case[[4]], info = case[[1]])
  }
  # The leaves of every sample file are the rows that have a physical type,
  # in the order of the footer's leaf columns, which parquet_metadata() lists.
  for (f in list.files(test_path("parquet"), "[.]parquet$")) {
    s <- parquet_schema(pq_file(f))
    leaves <- parquet_footer(pq_file(f))$leaves
    expect_identical(s$name[!is.na(s$physical_type)], leaves$name, info = f)
    expect_identical(unique(parquet_metadata(pq_file(f))$columns$column), leaves$name, info = f)
  }
})

sc_leaf_schema <- function(...) {
  f <- pq_temp(pq_with_footer(sc_footer(list(sc_element("root", children = 1),
                                             sc_element("x", ...)))))
  on.exit(unlink(f))
  parquet_schema(f)
}
# LogicalType members: an empty struct, or the member's own fields.
lt <- function(id, ...) tw_struct(tf_struct(id, tw_struct(...)))
lt_time <- function(id, unit, utc) {
  lt(id, tf_bool(1, utc), tf_struct(2, tw_struct(tf_struct(unit, tw_struct()))))
}
lt_int <- function(bits, signed) {
  lt(10, tw_field(1, TC_BYTE, as.raw(bits)), tf_bool(2, signed))
}

test_that("R types follow the physical and logical types", {
  cases <- list(
    list(list(type = 1, converted = 6), "Date", "DATE"),
    list(list(type = 1, converted = 15), "integer", "INT_8"),
    list(list(type = 1, converted = 12), "integer", "UINT_16"),
    list(list(type = 1, converted = 13), "double", "UINT_32"),
    list(list(type = 1, logical = lt_int(32, TRUE)), "integer", "INTEGER(32,signed)"),
    list(list(type = 2, logical = lt_int(64, FALSE)), "double", "INTEGER(64,unsigned)"),
    list(list(type = 1, converted = 7), "hms", "TIME_MILLIS"),
    list(list(type = 2, converted = 8), "hms", "TIME_MICROS"),
    list(list(type = 2, logical = lt_time(7, 3, FALSE)), "hms", "TIME(NANOS,local)"),
    list(list(type = 1, logical = lt_time(7, 2, TRUE)), "unsupported (INT32 TIME(MICROS,UTC))",
         "TIME(MICROS,UTC)"),
    list(list(type = 2, logical = lt_time(8, 3, FALSE)), "POSIXct", "TIMESTAMP(NANOS,local)"),
    list(list(type = 2, converted = 9), "POSIXct", "TIMESTAMP_MILLIS"),
    list(list(type = 2, converted = 5, scale = 2, precision = 18), "double", "DECIMAL(18,2)"),
    list(list(type = 6, logical = lt(5, tf_i32(1, 3), tf_i32(2, 30))), "double", "DECIMAL(30,3)"),
    list(list(type = 0, logical = lt(1)), "unsupported (BOOLEAN STRING)", "STRING"),
    list(list(type = 6, converted = 0), "character", "UTF8"),
    list(list(type = 6, logical = lt(4)), "character", "ENUM"),
    list(list(type = 6, logical = lt(12)), "character", "JSON"),
    list(list(type = 6, logical = lt(13)), "list of raw", "BSON"),
    list(list(type = 7, type_length = 16, logical = lt(14)), "character", "UUID"),
    list(list(type = 7, type_length = 2, logical = lt(15)), "double", "FLOAT16"),
    list(list(type = 7, type_length = 12, converted = 21), "interval", "INTERVAL"),
    list(list(type = 7, type_length = 5), "list of raw", NA_character_),
    list(list(type = 1, logical = lt(11)), "logical", "UNKNOWN"),
    list(list(type = 4), "double", NA_character_),
    list(list(type = 3), "POSIXct", NA_character_),
    list(list(type = 9), "unsupported (UNKNOWN(9))", NA_character_)
  )
  for (case in cases) {
    s <- do.call(sc_leaf_schema, case[[1]])
    expect_identical(s$r_type, case[[2]], info = case[[2]])
    expect_identical(s$logical_type, case[[3]], info = case[[2]])
  }
  # Fixed-size values of a length their type cannot have, and decimals of a
  # scale no number has, are damage: listed as such, refused when read.
  damaged <- list(
    list(list(type = 7, type_length = 8, logical = lt(14)),
         "column 'x' has values of 8 bytes, too many or too few for its type"),
    list(list(type = 7), "column 'x' has no valid length for its fixed-size values"),
    list(list(type = 1, converted = 5, scale = -1, precision = 4),
         "column 'x' has a decimal scale of -1"))
  for (case in damaged) {
    f <- pq_temp(pq_with_footer(sc_footer(list(sc_element("root", children = 1),
                                               do.call(sc_element, c("x", case[[1]]))))))
    expect_identical(parquet_schema(f)$r_type, "unsupported (damaged)")
    expect_identical(parquet_footer(f)$leaves$damage, case[[2]])
    unlink(f)
  }
})

# The schema of a footer whose root holds `top` top-level elements.
sc_tree_schema <- function(top, elements) {
  f <- pq_temp(pq_with_footer(sc_footer(c(list(sc_element("root", children = top)), elements))))
  on.exit(unlink(f))
  parquet_schema(f)
}

test_that("r_type follows the rules for lists and maps of every writer", {
  # Repetitions: 0 required, 1 optional, 2 repeated.  Annotations: logical
  # LIST lt(3), MAP lt(2); converted MAP 1, MAP_KEY_VALUE 2, LIST 3.
  g <- function(name, n, repetition = 1, ...) sc_element(name, children = n, repetition = repetition, ...)
  int <- function(name, repetition = 0, ...) sc_element(name, type = 1, repetition = repetition, ...)
  str <- function(name, repetition = 0) sc_element(name, type = 6, repetition = repetition, converted = 0)
  cases <- list(
    list("a list of dates", 1, list(g("l", 1, logical = lt(3)), g("list", 1, 2), int("element", 1, converted = 6)),
         c("list", NA, "Date")),
    list("a list of int64 as doubles", 1, list(g("l", 1, converted = 3), g("list", 1, 2),
                                               sc_element("element", type = 2, repetition = 1)),
         c("list", NA, "double")),
    list("the repeated field is the element", 1, list(g("l", 1, converted = 3), int("element", 2)),
         c("list", "integer")),
    list("a repeated group of two fields is the element", 1,
         list(g("l", 1, converted = 3), g("element", 2, 2), int("a"), sc_element("b", type = 5)),
         c("list", "data.frame", "integer", "double")),
    list("a repeated group named array is the element", 1,
         list(g("l", 1, converted = 3), g("array", 1, 2), str("x")),
         c("list", "data.frame", "character")),
    list("a repeated group named <list>_tuple is the element", 1,
         list(g("l", 1, converted = 3), g("l_tuple", 1, 2), str("x")),
         c("list", "data.frame", "character")),
    list("a repeated group of one repeated field is the element", 1,
         list(g("l", 1, converted = 3), g("bag", 1, 2), int("x", 2)),
         c("list", "data.frame", "list of integer")),
    list("a map's repeated group may say MAP_KEY_VALUE", 1,
         list(g("m", 1, converted = 1), g("map", 2, 2, converted = 2), str("key"), int("value", 1)),
         c("list", NA, "character", "integer")),
    list("a repeated group of one other field holds the element", 1,
         list(g("l", 1, converted = 3), g("bag", 1, 2), str("x", 1)),
         c("list", NA, "character")),
    list("a LIST group of two fields", 1, list(g("l", 2, converted = 3), int("a", 2), int("b", 2)),
         c("unsupported (a LIST group with 2 fields)", "list of integer", "list of integer")),
    list("a LIST group whose field is not repeated", 1, list(g("l", 1, logical = lt(3)), int("x", 1)),
         c("unsupported (a LIST group whose field is not repeated)", "integer")),
    list("a map", 1, list(g("m", 1, logical = lt(2)), g("key_value", 2, 2), str("key"),
                          sc_element("value", type = 5, repetition = 1)),
         c("list", NA, "character", "double")),
    list("a map of an older writer", 1, list(g("m", 1, converted = 2), g("map", 2, 2), str("key"),
                                             int("value", 1)),
         c("list", NA, "character", "integer")),
    list("a map without values", 1, list(g("m", 1, converted = 1), g("key_value", 1, 2), str("key")),
         c("list", NA, "character")),
    list("a map of lists", 1, list(g("m", 1, converted = 1), g("key_value", 2, 2), str("key"),
                                   g("value", 1, logical = lt(3)), g("list", 1, 2), int("element", 1)),
         c("list", NA, "character", "list", NA, "integer")),
    list("a MAP group of two fields", 1, list(g("m", 2, converted = 1), str("key", 2), int("value", 2)),
         c("unsupported (a MAP group with 2 fields)", "list of character", "list of integer")),
    list("a MAP group whose field is not repeated", 1,
         list(g("m", 1, converted = 1), g("key_value", 2, 1), str("key"), int("value")),
         c("unsupported (a MAP group whose field is not a repeated group)", "data.frame",
           "character", "integer")),
    list("a map's group of three fields", 1,
         list(g("m", 1, converted = 1), g("key_value", 3, 2), str("key"), int("value"), int("more")),
         c("unsupported (a map's key-value group with 3 fields)", "list of data.frame",
           "character", "integer", "integer")),
    list("bare repeated columns", 2, list(int("x", 2), sc_element("b", type = 6, repetition = 2)),
         c("list of integer", "list of list of raw")),
    list("a bare repeated group", 1, list(g("g", 1, 2), int("a")), c("list of data.frame", "integer")),
    list("a struct of a list", 1,
         list(g("s", 2), int("a", 1), g("l", 1, 0, logical = lt(3)), g("list", 1, 2), str("element", 1)),
         c("data.frame", "integer", "list", NA, "character")),
    list("a list of structs of maps", 1,
         list(g("l", 1, logical = lt(3)), g("list", 1, 2), g("element", 1), g("m", 1, logical = lt(2)),
              g("key_value", 2, 2), int("key"), int("value", 1)),
         c("list", NA, "data.frame", "list", NA, "integer", "integer"))
  )
  for (case in cases) {
    s <- sc_tree_schema(case[[2]], case[[3]])
    expect_identical(s$r_type, case[[4]], info = case[[1]])
  }
  s <- sc_tree_schema(1, Filter(function(x) x[[1]] == "a struct of a list", cases)[[1]][[3]])
  expect_identical(s$name, c("s", "s.a", "s.l", "s.l.list", "s.l.list.element"))
  expect_identical(s$depth, c(1L, 2L, 2L, 3L, 4L))
  expect_identical(s$repetition, c("OPTIONAL", "OPTIONAL", "REQUIRED", "REPEATED", "OPTIONAL"))
  expect_identical(s$logical_type, c(NA, NA, "LIST", NA, "UTF8"))
  expect_identical(s$physical_type, c(NA, "INT32", NA, NA, "BYTE_ARRAY"))
})

test_that("r_type says what read_parquet() returns for columns our key describes", {
  skip_if_not_installed("bit64")
  df <- data.frame(f = factor(c("a", "b")), i = bit64::as.integer64(1:2), n = 1:2)
  df$d <- as.difftime(c(1, 2), units = "days")
  df$h <- structure(c(-1, 90000), class = c("hms", "difftime"), units = "secs")
  df$t <- structure(c(1, 2), class = c("hms", "difftime"), units = "secs")
  df$a <- I(c(1.5, 2))
  p <- tempfile(fileext = ".parquet")
  write_parquet(df, p)
  got <- read_parquet(p)
  s <- parquet_schema(p)
  expect_identical(s$r_type, c("factor", "integer64", "integer", "difftime", "hms", "hms", "double"))
  cls <- function(v) {
    cl <- setdiff(oldClass(v), "AsIs")
    if (length(cl)) cl[1] else typeof(v)
  }
  expect_identical(s$r_type, unname(vapply(got, cls, "")))
})

test_that("the footer gives row counts, row groups and column chunks", {
  m <- parquet_footer(pq_file("alltypes_plain.parquet"))
  expect_identical(m$num_rows, 8)
  expect_identical(nrow(m$row_groups), 1L)
  expect_identical(m$row_groups$num_rows, 8)
  id <- m$chunks[1, ]
  expect_identical(m$leaves$name[id$column], "id")
  expect_identical(id$codec, "UNCOMPRESSED")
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
    expect_identical(sum(m$row_groups$num_rows), counts[[f]], info = f)
  }
  codec <- function(f) parquet_footer(pq_file(f))$chunks$codec[1]
  expect_identical(codec("datapage_v2.snappy.parquet"), "SNAPPY")
  expect_identical(codec("concatenated_gzip_members.parquet"), "GZIP")
  m <- parquet_footer(pq_file("datapage_v2.snappy.parquet"))
  expect_identical(m$chunks$encodings[2], "DELTA_BINARY_PACKED")
  expect_identical(m$leaves$max_def[5], 2L)
  expect_identical(m$leaves$max_rep[5], 1L)
  # A writer that stored 0 as the dictionary page offset.
  m <- parquet_footer(pq_file("dict-page-offset-zero.parquet"))
  expect_identical(m$chunks$dictionary_page_offset[1], 0)
  # Verified opens read the same footer.
  f <- pq_file("int96_from_spark.parquet")
  expect_identical(parquet_footer(f, verify = "blocks"), parquet_footer(f))
  expect_identical(parquet_footer(f, verify = "file"), parquet_footer(f))
})

test_that("parquet_metadata gives file facts and one row per column chunk", {
  m <- parquet_metadata(pq_file("alltypes_plain.parquet"))
  expect_identical(m[c("num_rows", "num_row_groups")], list(num_rows = 8, num_row_groups = 1L))
  expect_match(m$created_by, "^impala version 1[.]3[.]0-INTERNAL \\(build [0-9a-f]+\\)$")
  cols <- m$columns
  expect_identical(cols$column, parquet_schema(pq_file("alltypes_plain.parquet"))$name)
  expect_identical(unique(cols$codec), "UNCOMPRESSED")
  expect_identical(cols$num_values, rep(8, 11))
  # Statistics as values of the column's R type, where the file has them.
  m <- parquet_metadata(pq_file("int32_with_null_pages.parquet"))
  expect_type(m$columns$min[[1]], "integer")
  expect_true(m$columns$min[[1]] <= m$columns$max[[1]])
  expect_gt(m$columns$null_count, 0)
  # Key-value metadata of a column chunk, one key without a value; its row
  # group holds no rows.
  f <- pq_file("column_chunk_key_value_metadata.parquet")
  expect_identical(parquet_metadata(f)[c("num_rows", "num_row_groups")],
                   list(num_rows = 0, num_row_groups = 1L))
  kv <- parquet_footer(f)$chunks$chunk_kv
  expect_identical(kv[[1]], data.frame(key = c("foo", "thisiskeywithoutvalue"),
                                       value = c("bar", NA)))
  expect_null(kv[[2]])
})

test_that("parquet_metadata gives nested leaves' statistics as their values read", {
  skip_if_no_duckdb()
  f <- tempfile(fileext = ".parquet")
  on.exit(unlink(f))
  duckdb_batch(sprintf(paste(
    "COPY (SELECT [DATE '2020-01-02', NULL, DATE '2021-03-04'] AS l,",
    "{'t': TIMESTAMP '2001-02-03 04:05:06'} AS s, MAP {'k': 1.5} AS m) TO %s"), duckdb_path(f)))
  s <- parquet_schema(f)
  expect_identical(s$r_type, c("list", NA, "Date", "data.frame", "POSIXct", "list", NA,
                               "character", "double"))
  cols <- parquet_metadata(f)$columns
  expect_identical(cols$column, s$name[!is.na(s$physical_type)])
  expect_identical(cols$min[[1]], as.Date("2020-01-02"))
  expect_identical(cols$max[[1]], as.Date("2021-03-04"))
  expect_identical(cols$min[[2]], as.POSIXct("2001-02-03 04:05:06", tz = "UTC"))
  expect_identical(cols$max[[3]], "k")
})

test_that("files that cannot be opened give clear errors", {
  missing <- file.path(tempdir(), "no-such-file.parquet")
  expect_error(parquet_schema(missing),
               "^parquet: the file '.*no-such-file.parquet' cannot be read \\(.+\\)$")
  empty <- tempfile("empty")
  dir.create(empty)
  expect_error(parquet_schema(empty), "^parquet: no Parquet files found in '.*'$")
  f <- pq_file("int96_from_spark.parquet")
  expect_error(parquet_footer(f, max_size = file.size(f) - 1),
               "^parquet: the file '.*' is larger than it may be$")
  expect_error(parquet_footer(f, verify = "all"),
               "^parquet: `verify` must be \"none\", \"file\" or \"blocks\"$")
  for (bad in list("a", -1, NA, c(1, 2))) {
    expect_error(parquet_footer(f, max_size = bad), class = "oskelfile_error_argument",
                 "^parquet: `max_size` must be a single number of bytes, 0 or more$")
  }
  for (bad in list(NA_character_, 1)) {
    expect_error(parquet_schema(bad),
                 "^parquet: `path` must be file paths, a folder, a glob or a raw vector of a file's bytes$")
  }
  expect_error(parquet_schema(file.path(tempdir(), c("a", "b"))), "^parquet: the file '.*a' cannot be read")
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
  el <- function(name, children = NULL, type = NULL, repetition = 1) {
    sc_element(name, type = type, repetition = repetition, children = children)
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
    f <- pq_temp(pq_with_footer(sc_footer(case[[1]])))
    expect_error(parquet_schema(f),
                 paste0("^parquet: the footer is damaged \\(", case[[2]], "\\)$"))
    unlink(f)
  }
  f <- pq_temp(pq_with_footer(sc_footer(list(el("root", 2), el("g", 1, repetition = 2),
                                             el("a", type = 1), el("b", type = 2, repetition = 0)))))
  leaves <- parquet_footer(f)$leaves
  expect_identical(leaves$name, c("g.a", "b"))
  expect_identical(leaves$max_def, c(2L, 0L))
  expect_identical(leaves$max_rep, c(1L, 0L))
  expect_identical(parquet_schema(f)$r_type, c("list of data.frame", "integer", "double"))
})

test_that("random damage to real footers gives a result or a clear error", {
  # Truncations and byte flips of real footers must end in an R error that
  # starts with "parquet: " (or in metadata, when the change is harmless),
  # never in another kind of error, a crash or a hang.  The file is closed
  # every time.
  fds <- fd_count()
  set.seed(20)
  for (name in c("alltypes_plain.parquet", "datapage_v2.snappy.parquet",
                 "fixed_length_decimal.parquet", "nested_maps.snappy.parquet")) {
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
