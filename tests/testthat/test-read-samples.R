# read_parquet on the sample files whose expected rows are newline-delimited
# JSON (parquet/expected/*.ndjson; test-read.R checks the files with CSV
# rows): value by value against those rows, for the flat columns (the nested
# ones are compared in test-read-nested.R).

rs_file <- function(name) test_path("parquet", name)
rs_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
# Each file with NDJSON rows: its first nested leaf (NA when it has none)
# and its flat columns to read (NULL: all).
rs_files <- list(
  byte_stream_split.zstd = list(repeated = NA, columns = NULL),
  column_chunk_key_value_metadata = list(repeated = NA, columns = NULL),
  datapage_v2.snappy = list(repeated = "e.list.element", columns = c("a", "b", "c", "d")),
  delta_binary_packed = list(repeated = NA, columns = NULL),
  delta_byte_array = list(repeated = NA, columns = NULL),
  delta_encoding_optional_column = list(repeated = NA, columns = NULL),
  delta_length_byte_array = list(repeated = NA, columns = NULL),
  list_columns = list(repeated = "int64_list.list.item", columns = character()),
  lz4_raw_compressed = list(repeated = NA, columns = NULL),
  `nation.dict-malformed` = list(repeated = NA, columns = NULL),
  nested_lists.snappy = list(repeated = "a.list.element.list.element.list.element", columns = "b"),
  nested_maps.snappy = list(repeated = "a.key_value.key", columns = c("b", "c")),
  null_list = list(repeated = "emptylist.list.item", columns = character()),
  old_list_structure = list(repeated = "a.array.array", columns = character()),
  repeated_no_annotation = list(repeated = "phoneNumbers.phone.number", columns = "id")
)

# The expected rows: one list per row (keys to values, NULL for null);
# integers that do not fit a double exactly as their text.
rs_ndjson <- function(name) {
  lines <- readLines(rs_file(file.path("expected", paste0(name, ".ndjson"))), encoding = "UTF-8",
                     warn = FALSE)
  lines <- lines[nzchar(lines)]
  if (!length(lines)) return(list())
  jsonlite::parse_json(paste0("[", paste(lines, collapse = ","), "]"), bigint_as_char = TRUE)
}

# Compares a column as read with the JSON values of the expected rows; FLOAT
# columns (printed there from the 32-bit value) to a relative 1e-6.
rs_expect_column <- function(got, want, float, label) {
  null <- vapply(want, is.null, TRUE)
  if (is.list(got)) {
    # BYTE_ARRAY values without a string annotation, printed as their text.
    expect_identical(vapply(got, is.null, TRUE), null, label = label)
    w <- lapply(want, function(v) if (is.null(v)) NULL else charToRaw(enc2utf8(v)))
    expect_identical(got, w, label = label)
  } else if (is.character(got)) {
    w <- vapply(want, function(v) if (is.null(v)) NA_character_ else enc2utf8(v), "")
    expect_identical(enc2utf8(got), w, label = label)
  } else if (is.logical(got)) {
    expect_identical(got, vapply(want, function(v) if (is.null(v)) NA else v, TRUE), label = label)
  } else if (is.integer(got)) {
    w <- vapply(want, function(v) if (is.null(v)) NA_integer_ else as.integer(v), 0L)
    expect_identical(got, w, label = label)
  } else {
    expect_type(got, "double")
    text <- vapply(want, is.character, TRUE)
    w <- vapply(want, function(v) if (is.null(v) || is.character(v)) NA_real_ else as.double(v), 0)
    if (any(text)) w[text] <- .Call(C_okf_strtod, unlist(want[text]))
    expect_identical(is.na(got), null, label = label)
    if (float) {
      expect_equal(got, w, tolerance = 1e-6, label = label)
    } else {
      expect_identical(got, w, label = label)
    }
  }
}

test_that("every file with NDJSON rows is listed here", {
  have <- sub("[.]ndjson$", "", list.files(rs_file("expected"), pattern = "[.]ndjson$"))
  expect_setequal(have, names(rs_files))
  expect_true(all(file.exists(rs_file(paste0(names(rs_files), ".parquet")))))
})

test_that("nested columns read whole; a path into a list or map is refused", {
  for (f in names(rs_files)) {
    if (is.na(rs_files[[f]]$repeated)) next
    got <- read_parquet(rs_file(paste0(f, ".parquet")))
    want <- rs_ndjson(f)
    expect_identical(nrow(got), length(want), label = f)
    if (length(want)) expect_identical(names(got), names(want[[1]]), label = f)
  }
  # Named among the wanted columns, a leaf inside a map names the map to read.
  f <- rs_file("nested_maps.snappy.parquet")
  expect_identical(rs_err(read_parquet(f, columns = c("b", "a.key_value.value.key_value.value"))),
                   paste("parquet: column 'a.key_value.value.key_value.value' lies inside the",
                         "list or map 'a': read 'a' whole"))
  # The schema shows the maps as R reads them.
  expect_identical(parquet_schema(f)$r_type,
                   c("list", NA, "character", "list", NA, "integer", "logical", "integer", "double"))
})

test_that("the sample files read to their NDJSON rows", {
  skip_if_not_installed("jsonlite")
  for (f in names(rs_files)) {
    path <- rs_file(paste0(f, ".parquet"))
    want <- rs_ndjson(f)
    # A file of no rows has no keys to name its columns: all of them then.
    keys <- if (length(want)) names(want[[1]]) else parquet_schema(path)$name
    cols <- rs_files[[f]]$columns
    if (is.null(cols)) cols <- keys
    got <- tryCatch(read_parquet(path, columns = rs_files[[f]]$columns), error = function(e) e)
    if (inherits(got, "error")) {
      fail(paste(f, "does not read:", conditionMessage(got)))
      next
    }
    expect_s3_class(got, "data.frame")
    expect_identical(names(got), cols, label = f)
    expect_identical(nrow(got), length(want), label = f)
    if (nrow(got) != length(want)) next
    float <- parquet_schema(path)
    float <- float$name[float$physical_type == "FLOAT"]
    for (col in cols) {
      rs_expect_column(got[[col]], lapply(want, function(row) row[[col]]), col %in% float,
                       paste(f, col))
    }
  }
})

test_that("a file whose chunk sizes leave out the dictionary page header reads", {
  # A known writer bug: the pages of each chunk run past its stated end by
  # the size of the dictionary page header.
  d <- read_parquet(rs_file("nation.dict-malformed.parquet"))
  expect_identical(dim(d), c(25L, 4L))
  expect_identical(d$nation_key, 0:24)
  expect_identical(rawToChar(d$name[[25]]), "UNITED STATES")
})

test_that("a row group of no rows whose data page offset is 0 reads to no rows", {
  # Its column chunks also carry key-value metadata.
  d <- read_parquet(rs_file("column_chunk_key_value_metadata.parquet"))
  expect_identical(d, data.frame(column1 = integer(), column2 = integer()))
})

test_that("a footer that counts 0 rows over a row group of 6 reads the 6 rows", {
  # The repeated column left out; parquet_metadata counts the rows of the
  # row groups.
  f <- rs_file("repeated_no_annotation.parquet")
  expect_identical(read_parquet(f, columns = "id"), data.frame(id = 1:6))
  expect_identical(read_parquet(f, columns = 1L, n_max = 2), data.frame(id = 1:2))
  m <- parquet_metadata(f)
  expect_equal(m$num_rows, 6)
  expect_equal(m$num_row_groups, 1)
})

test_that("a file whose columns are all repeated reads with none of them", {
  expect_identical(dim(read_parquet(rs_file("list_columns.parquet"), columns = character())),
                   c(3L, 0L))
})
