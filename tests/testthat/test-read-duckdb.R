# read_parquet on files DuckDB writes, value by value against DuckDB's own
# reading of the same files: every flat type DuckDB writes, with NULLs, in
# several row groups, with every codec and both of its format versions.

dk_rows <- 20000L
dk_group <- 6144L  # row groups of 6144, 6144, 6144 and 1568 rows
dk_codecs <- c("snappy", "zstd", "gzip", "lz4", "brotli", "uncompressed")
dk_brotli_rows <- 1000L
dk_versions <- c("V1", "V2")

# The columns: DuckDB type; the values (SQL over the row number i and hashes
# {h1}..{h4} of it); the exact text of a value as DuckDB reads it back (SQL
# over the column {x}); the kind of value that text stands for (see
# dk_expected); and values for rows 1, 2, ... (SQL literals).  About a tenth
# of each column is NULL.
dk_col <- function(type, values, ref, kind, specials = character()) {
  list(type = type, values = values, ref = ref, kind = kind, specials = specials)
}
# Timestamps of about +-630 years around 1970 (TIMESTAMP_NS: +-140).
dk_micros <- "make_timestamp(({h1} % 40000000000000000)::BIGINT - 20000000000000000)"
dk_cols <- list(
  bool = dk_col("BOOLEAN", "{h1} % 2 = 0", "{x}::VARCHAR", "logical", c("true", "false")),
  tinyint = dk_col("TINYINT", "({h1} % 256)::INTEGER - 128", "{x}::VARCHAR", "integer",
                   c("-128", "127")),
  smallint = dk_col("SMALLINT", "({h1} % 65536)::INTEGER - 32768", "{x}::VARCHAR", "integer",
                    c("-32768", "32767")),
  # All NULL in the third row group; -2^31 is R's NA and so left out.
  integer = dk_col("INTEGER", paste("CASE WHEN i >= 12288 AND i < 18432 THEN NULL",
                                    "ELSE ({h1} % 4294967295)::BIGINT - 2147483647 END"),
                   "{x}::VARCHAR", "integer", c("-2147483647", "2147483647", "0")),
  bigint = dk_col("BIGINT", "({h1}::HUGEINT - 9223372036854775808)::BIGINT", "{x}::VARCHAR",
                  "number", c("-9223372036854775808", "9223372036854775807", "9007199254740993",
                              "-9007199254740995", "9007199254740992")),
  # Written as DOUBLE.
  hugeint = dk_col("HUGEINT", paste("({h1}::HUGEINT - 9223372036854775808) *",
                                    "({h2} % 1000000000000000)::HUGEINT"),
                   "{x}::DOUBLE::VARCHAR", "number",
                   c("170141183460469231731687303715884105727",
                     "-170141183460469231731687303715884105727", "9007199254740993", "0")),
  utinyint = dk_col("UTINYINT", "{h1} % 256", "{x}::VARCHAR", "integer", c("255", "0")),
  usmallint = dk_col("USMALLINT", "{h1} % 65536", "{x}::VARCHAR", "integer", c("65535", "0")),
  uinteger = dk_col("UINTEGER", "{h1} % 4294967296", "{x}::VARCHAR", "number",
                    c("4294967295", "2147483648", "0")),
  ubigint = dk_col("UBIGINT", "{h1}", "{x}::VARCHAR", "number",
                   c("18446744073709551615", "9223372036854775808", "9007199254740993")),
  # Magnitudes over many powers of ten, and the special values.
  float = dk_col("FLOAT", paste("({h1}::DOUBLE / 18446744073709551616 - 0.5) *",
                                "pow(10, ({h2} % 70)::INTEGER - 35)"),
                 "{x}::DOUBLE::VARCHAR", "number",
                 c("nan", "inf", "-inf", "-0.0", "3.4028235e38", "1e-45", "0")),
  double = dk_col("DOUBLE", paste("({h1}::DOUBLE / 18446744073709551616 - 0.5) *",
                                  "pow(10, ({h2} % 600)::INTEGER - 300)"),
                  "{x}::VARCHAR", "number",
                  c("nan", "inf", "-inf", "-0.0", "5e-324", "1.7976931348623157e308",
                    "2.2250738585072014e-308")),
  # Decimals on INT32, INT32, INT64 and FIXED_LEN_BYTE_ARRAY(16).
  dec4_2 = dk_col("DECIMAL(4,2)", "(({h1} % 19999)::INTEGER - 9999) / 100", "{x}::VARCHAR",
                  "number", c("99.99", "-99.99", "-0.01")),
  dec9_3 = dk_col("DECIMAL(9,3)", "(({h1} % 1999999999)::BIGINT - 999999999) / 1000",
                  "{x}::VARCHAR", "number", c("999999.999", "-0.001")),
  dec18_4 = dk_col("DECIMAL(18,4)", paste(
    "CASE WHEN {h3} % 2 = 0 THEN '-' ELSE '' END || ({h1} % 100000000000000)::VARCHAR",
    "|| '.' || lpad(({h2} % 10000)::VARCHAR, 4, '0')"), "{x}::VARCHAR", "number",
    c("99999999999999.9999", "-99999999999999.9999", "-0.0001")),
  dec38_10 = dk_col("DECIMAL(38,10)", paste(
    "CASE WHEN {h3} % 2 = 0 THEN '-' ELSE '' END || ({h1} % 100000000000000)::VARCHAR",
    "|| lpad(({h2} % 100000000000000)::VARCHAR, 14, '0')",
    "|| '.' || lpad(({h4} % 10000000000)::VARCHAR, 10, '0')"), "{x}::VARCHAR", "number",
    c("9999999999999999999999999999.9999999999", "-9999999999999999999999999999.9999999999",
      "-0.0000000001", "0.1")),
  # Few values (a dictionary), with empty, non-ASCII, quote, tab and newline.
  str = dk_col("VARCHAR", paste(
    "['', 'Z\u00fcrich', '\u65e5\u672c\u8a9e', 'emoji \U0001f600', 'plain', 'a,b \"q\"',",
    "'line' || chr(10) || 'break', 'tab' || chr(9)][({h1} % 8)::INTEGER + 1]"),
    "hex({x})", "string"),
  # A value per row (no dictionary), some empty.
  str_plain = dk_col("VARCHAR", paste(
    "CASE WHEN {h2} % 50 = 0 THEN '' ELSE md5(i::VARCHAR) ||",
    "CASE WHEN {h1} % 3 = 0 THEN '\u00e9\u20ac' ELSE '' END END"), "hex({x})", "string"),
  # A dictionary in the first two row groups, plain values in the others.
  str_mixed = dk_col("VARCHAR", paste("CASE WHEN i < 12288 THEN 'v' || ({h1} % 10)::VARCHAR",
                                      "ELSE md5(i::VARCHAR) END"), "hex({x})", "string"),
  blob = dk_col("BLOB", paste(
    "CASE {h1} % 4 WHEN 0 THEN ''::BLOB WHEN 1 THEN '\\x00\\xFF\\x80'::BLOB",
    "ELSE unhex(md5(i::VARCHAR)) END"), "hex({x})", "blob"),
  date = dk_col("DATE", "DATE '1970-01-01' + (({h1} % 2000000)::INTEGER - 1000000)",
                "({x} - DATE '1970-01-01')::VARCHAR", "date",
                c("0001-01-01", "9999-12-31", "1969-12-31", "1970-01-01")),
  time = dk_col("TIME", "TIME '00:00:00' + to_microseconds(({h1} % 86400000000)::BIGINT)",
                "epoch_us({x})::VARCHAR", "time", c("00:00:00", "23:59:59.999999", "24:00:00")),
  ts = dk_col("TIMESTAMP", dk_micros, "epoch_us({x})::VARCHAR", "us",
              c("1969-12-31 23:59:59.999999", "1970-01-01 00:00:00", "2262-04-11 23:47:16.854775")),
  ts_ns = dk_col("TIMESTAMP_NS", paste("make_timestamp_ns(({h1} % 9000000000000000000)::BIGINT",
                                       "- 4500000000000000000)"),
                 "epoch_ns({x})::VARCHAR", "ns",
                 c("1969-12-31 23:59:59.999999999", "2262-04-11 23:47:16.854775806")),
  ts_ms = dk_col("TIMESTAMP_MS", dk_micros, "epoch_us({x})::VARCHAR", "us",
                 c("1969-12-31 23:59:59.999")),
  ts_s = dk_col("TIMESTAMP_S", dk_micros, "epoch_us({x})::VARCHAR", "us", c("1969-12-31 23:59:59")),
  tstz = dk_col("TIMESTAMPTZ", dk_micros, "epoch_us({x})::VARCHAR", "us"),
  # DuckDB writes no negative intervals.  Its text is three columns: iv_months,
  # iv_days and iv (the milliseconds).
  iv = dk_col("INTERVAL", paste(
    "to_months(({h1} % 1200)::INTEGER) + to_days(({h2} % 100000)::INTEGER)",
    "+ to_milliseconds(({h3} % 86400000)::BIGINT)"), paste(
    "(datepart('year', {x}) * 12 + datepart('month', {x}))::VARCHAR AS {x}_months,",
    "datepart('day', {x})::VARCHAR AS {x}_days,",
    "((datepart('hour', {x}) * 60 + datepart('minute', {x})) * 60000",
    "+ datepart('millisecond', {x}))::VARCHAR"), "interval"),
  uuid = dk_col("UUID", "md5(i::VARCHAR)::UUID", "{x}::VARCHAR", "uuid",
                c("00000000-0000-0000-0000-000000000000", "ffffffff-ffff-ffff-ffff-ffffffffffff",
                  "80000000-0000-0000-0000-000000000000")),
  enum = dk_col("mood", "['calm', 'gr\u00fcn', '\u65e5\u672c', ''][({h1} % 4)::INTEGER + 1]",
                "hex({x}::VARCHAR)", "string")
)
dk_names <- c("id", names(dk_cols))

# R's type and class of each kind of column, and parquet_schema's r_type.
dk_r_type <- c(logical = "logical", integer = "integer", number = "double", string = "character",
               uuid = "character", blob = "list of raw", date = "Date", time = "hms",
               us = "POSIXct", ns = "POSIXct", interval = "interval")

# The SQL of the table every file is written from.
dk_source_sql <- function() {
  exprs <- vapply(seq_along(dk_cols), function(k) {
    col <- dk_cols[[k]]
    v <- col$values
    for (j in 1:4) {
      v <- gsub(sprintf("{h%d}", j), sprintf("hash(i, %d)", 10L * k + j), v, fixed = TRUE)
    }
    special <- if (length(col$specials)) {
      paste(sprintf("WHEN i = %d THEN CAST('%s' AS %s)", seq_along(col$specials), col$specials,
                    col$type), collapse = " ")
    } else ""
    sprintf("CASE %s WHEN hash(i, %d) %% 10 = 0 THEN NULL ELSE CAST(%s AS %s) END AS %s",
            special, 10L * k, v, col$type, names(dk_cols)[k])
  }, "")
  sprintf("CREATE TABLE src AS SELECT i AS id, %s FROM range(%d) r(i)",
          paste(exprs, collapse = ",\n  "), dk_rows)
}

dk_ref_sql <- function() {
  refs <- vapply(names(dk_cols), function(n) {
    paste(gsub("{x}", n, dk_cols[[n]]$ref, fixed = TRUE), "AS", n)
  }, "")
  paste("id::VARCHAR AS id,", paste(refs, collapse = ", "))
}

# Writes the files with DuckDB (one process) and collects DuckDB's view of
# them: the reference rows of the first file as exact text, whether every
# other file holds the same rows, the types DuckDB reads, its schema and
# metadata.  Done once for the whole test file.
dk_setup <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    dir <- tempfile("duckdb-read")
    dir.create(dir)
    grid <- expand.grid(codec = dk_codecs, version = dk_versions, stringsAsFactors = FALSE)
    grid$path <- file.path(dir, sprintf("all_%s_%s.parquet", grid$codec, grid$version))
    # DuckDB's Brotli is slow (about half a millisecond a row): those files
    # hold the first rows only.
    grid$rows <- ifelse(grid$codec == "brotli", dk_brotli_rows, dk_rows)
    paths <- vapply(grid$path, duckdb_path, "")
    first <- paths[1]
    ref <- file.path(dir, "ref.csv")
    wide <- file.path(dir, "wide.parquet")
    stmts <- c(
      "SET threads = 1",
      "CREATE TYPE mood AS ENUM ('calm', 'gr\u00fcn', '\u65e5\u672c', '')",
      dk_source_sql(),
      sprintf(paste("COPY (SELECT * FROM src WHERE id < %d) TO %s (FORMAT parquet,",
                    "COMPRESSION %s, PARQUET_VERSION %s, ROW_GROUP_SIZE %d%s)"),
              grid$rows, paths, grid$codec, grid$version, dk_group,
              ifelse(seq_len(nrow(grid)) == 1L,
                     ", KV_METADATA {origin: 'duckdb', place: 'Z\u00fcrich'}", "")),
      sprintf("COPY (SELECT %s FROM read_parquet(%s)) TO %s (HEADER, NULLSTR 'NA')",
              dk_ref_sql(), first, duckdb_path(ref)),
      sprintf("SELECT * FROM read_parquet(%s) LIMIT 0", first),
      # Whether a file holds the rows of the first (as a sum of row hashes).
      sprintf(paste("SELECT ((SELECT sum(hash(t)) FROM read_parquet(%s) t) =",
                    "(SELECT sum(hash(t)) FROM (SELECT * FROM read_parquet(%s) WHERE id < %d) t))",
                    "::VARCHAR"),
              paths, first, grid$rows),
      sprintf(paste("SELECT name, type, repetition_type FROM parquet_schema(%s)",
                    "WHERE name <> 'duckdb_schema'"), first),
      sprintf(paste("SELECT created_by, num_rows::VARCHAR AS num_rows, num_row_groups::VARCHAR AS",
                    "num_row_groups, format_version::VARCHAR AS format_version",
                    "FROM parquet_file_metadata(%s)"), first),
      sprintf("SELECT decode(key) AS key, decode(value) AS value FROM parquet_kv_metadata(%s)",
              first),
      sprintf(paste("SELECT path_in_schema, encodings, row_group_id::VARCHAR AS row_group_id,",
                    "type, compression, total_compressed_size::VARCHAR AS total_compressed_size,",
                    "total_uncompressed_size::VARCHAR AS total_uncompressed_size,",
                    "num_values::VARCHAR AS num_values,",
                    "stats_null_count::VARCHAR AS stats_null_count, stats_min_value, stats_max_value",
                    "FROM parquet_metadata(%s) ORDER BY row_group_id, column_id"),
              paths),
      sprintf("COPY (SELECT %s FROM range(500) r(i)) TO %s (FORMAT parquet)",
              paste(sprintf("(i * %d)::INTEGER AS c%d", 1:300, 1:300), collapse = ", "),
              duckdb_path(wide)))
    res <- duckdb_batch(stmts)
    n <- nrow(grid)
    at <- 3L + n + 1L  # the first result after the COPYs of the files and reference
    cache <<- list(
      dir = dir, grid = grid, wide = wide,
      ref = dk_expected(duckdb_read_csv(ref)),
      types = res[[at + 1L]]$types,
      same_rows = vapply(res[at + 1L + seq_len(n)], function(r) r$rows[1, 1] == "true", TRUE),
      schema = res[[at + n + 2L]]$rows,
      file_meta = res[[at + n + 3L]]$rows,
      kv = res[[at + n + 4L]]$rows,
      meta = lapply(res[at + n + 4L + seq_len(n)], function(r) r$rows))
    cache
  }
})

# DuckDB's text of every value, as the values read_parquet must give.
dk_expected <- function(ref) {
  out <- list(id = duckdb_double(ref$id))
  for (n in names(dk_cols)) {
    x <- ref[[n]]
    out[[n]] <- switch(dk_cols[[n]]$kind,
      logical = ifelse(is.na(x), NA, x == "true"),
      integer = as.integer(x),
      number = duckdb_double(x),
      string = duckdb_unhex_text(x),
      uuid = x,
      blob = duckdb_unhex_raw(x),
      date = as.numeric(x),
      time = duckdb_scaled(x, 6L),
      us = duckdb_scaled(x, 6L),
      ns = duckdb_scaled(x, 9L),
      interval = data.frame(months = as.numeric(ref[[paste0(n, "_months")]]),
                            days = as.numeric(ref[[paste0(n, "_days")]]),
                            millis = as.numeric(x)))
  }
  out
}

# Checks one column as read against the expected values (rows `rows` of them).
dk_expect_column <- function(got, name, want, rows, label) {
  kind <- if (name == "id") "number" else dk_cols[[name]]$kind
  w <- if (is.data.frame(want)) want[rows, , drop = FALSE] else want[rows]
  label <- paste(label, name)
  switch(kind,
    logical = expect_identical(got, w, label = label),
    integer = expect_identical(got, w, label = label),
    number = {
      expect_identical(got, w, label = label)
      expect_identical(1 / got, 1 / w, label = paste(label, "(signs of zeros)"))
    },
    string = , uuid = {
      expect_type(got, "character")
      expect_identical(enc2utf8(got), w, label = label)
    },
    blob = expect_identical(got, w, label = label),
    date = {
      expect_s3_class(got, "Date")
      expect_identical(as.double(unclass(got)), w, label = label)
    },
    time = {
      expect_identical(class(got), c("hms", "difftime"), label = label)
      expect_identical(attr(got, "units"), "secs", label = label)
      expect_identical(as.double(unclass(got)), w, label = label)
    },
    us = , ns = {
      expect_identical(class(got), c("POSIXct", "POSIXt"), label = label)
      expect_identical(attr(got, "tzone"), "UTC", label = label)
      expect_identical(as.double(unclass(got)), w, label = label)
    },
    interval = {
      expect_true(is.data.frame(got), label = label)
      if (is.data.frame(got)) {
        rownames(w) <- NULL
        expect_identical(lapply(got, identity), lapply(w, identity), label = label)
      }
    })
}

# Reads a file whole; when that fails (one failure naming the error), reads
# it column by column so that the columns that do read are still compared.
dk_read <- function(path, label, ...) {
  d <- tryCatch(read_parquet(path, ...), error = function(e) e)
  if (!inherits(d, "error")) return(d)
  fail(paste(label, "does not read:", conditionMessage(d)))
  cols <- list()
  for (n in dk_names) {
    v <- tryCatch(read_parquet(path, columns = n, ...)[[n]], error = function(e) e)
    if (inherits(v, "error")) fail(paste(label, n, "does not read:", conditionMessage(v)))
    else cols[[n]] <- v
  }
  cols
}

dk_expect_rows <- function(d, rows, label) {
  s <- dk_setup()
  for (n in intersect(dk_names, names(d))) dk_expect_column(d[[n]], n, s$ref[[n]], rows, label)
}

test_that("DuckDB writes the files these tests expect", {
  skip_if_no_duckdb()
  s <- dk_setup()
  expect_identical(nrow(s$grid), 12L)
  expect_true(all(file.exists(s$grid$path)))
  # Every file holds the rows of the first, as DuckDB reads them.
  expect_identical(unname(s$same_rows), rep(TRUE, nrow(s$grid)))
  expect_identical(s$ref$id, as.double(seq_len(dk_rows) - 1L))
  # DuckDB writes HUGEINT as DOUBLE, ENUM as a string, TIMESTAMP_S as
  # microseconds; it reads back these types (TIMESTAMP_MS as TIMESTAMP).
  expect_identical(s$types, c("BIGINT", "BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT",
                              "DOUBLE", "UTINYINT", "USMALLINT", "UINTEGER", "UBIGINT", "FLOAT",
                              "DOUBLE", "DECIMAL(4,2)", "DECIMAL(9,3)", "DECIMAL(18,4)",
                              "DECIMAL(38,10)", "VARCHAR", "VARCHAR", "VARCHAR", "BLOB", "DATE",
                              "TIME", "TIMESTAMP", "TIMESTAMP_NS", "TIMESTAMP", "TIMESTAMP",
                              "TIMESTAMP WITH TIME ZONE", "INTERVAL", "UUID", "VARCHAR"))
  expect_identical(unname(s$schema[s$schema[, "name"] == "hugeint", "type"]), "DOUBLE")
  # Four row groups; dictionaries where the values repeat, falling back to
  # plain values where they stop repeating; the V2 encodings in V2 files.
  m <- s$meta[[1]]
  expect_identical(unique(m[, "row_group_id"]), c("0", "1", "2", "3"))
  enc <- function(m, col) m[m[, "path_in_schema"] == col, "encodings"]
  expect_true(all(grepl("DICTIONARY", enc(m, "str"))))
  expect_identical(grepl("DICTIONARY", enc(m, "str_mixed")), c(TRUE, TRUE, FALSE, FALSE))
  expect_false(any(grepl("DICTIONARY", enc(m, "str_plain"))))
  v2 <- s$meta[[which(s$grid$version == "V2")[1]]]
  v2_encodings <- c("DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY", "BYTE_STREAM_SPLIT",
                    "RLE_DICTIONARY")
  for (e in v2_encodings) {
    expect_true(any(grepl(e, v2[, "encodings"])), label = e)
  }
  expect_identical(sort(unique(unlist(lapply(s$meta, function(m) m[, "compression"])))),
                   c("BROTLI", "GZIP", "LZ4_RAW", "SNAPPY", "UNCOMPRESSED", "ZSTD"))
  # Every column has NULLs and values (`integer` a row group of NULLs only).
  for (n in names(dk_cols)) {
    v <- s$ref[[n]]
    na <- if (is.data.frame(v)) is.na(v$months)
          else if (is.list(v)) vapply(v, is.null, TRUE)
          else is.na(v)
    expect_true(sum(na) > dk_rows / 20 && sum(na) < dk_rows / 2, label = n)
  }
  expect_true(all(is.na(s$ref$integer[2L * dk_group + seq_len(dk_group)])))
})

test_that("every flat type DuckDB writes reads to DuckDB's values in its R type", {
  skip_if_no_duckdb()
  s <- dk_setup()
  f <- s$grid$path[1]
  d <- dk_read(f, "snappy V1")
  if (is.data.frame(d)) {
    expect_identical(names(d), dk_names)
    expect_identical(nrow(d), dk_rows)
  }
  dk_expect_rows(d, seq_len(dk_rows), "snappy V1")
  # A few values spelled out, as a check on the reference itself.
  if (is.data.frame(d)) {
    expect_identical(d$bigint[2:6], c(-2^63, 2^63, 2^53, -2^53 - 4, 2^53))
    expect_identical(d$ubigint[2:4], c(2^64, 2^63, 2^53))
    expect_identical(d$dec38_10[4:5], c(-1e-10, 0.1))
    expect_identical(d$dec4_2[2:4], c(99.99, -99.99, -0.01))
    expect_identical(as.double(d$time[2:4]), c(0, 86399.999999, 86400))
    expect_identical(as.double(d$ts_ns[2]), -1e-9)
    expect_identical(d$uuid[2:4], c("00000000-0000-0000-0000-000000000000",
                                    "ffffffff-ffff-ffff-ffff-ffffffffffff",
                                    "80000000-0000-0000-0000-000000000000"))
    expect_identical(d$float[2:8], c(NaN, Inf, -Inf, -0, 3.4028234663852886e38,
                                     1.401298464324817e-45, 0))
  }
  # parquet_schema names the types the columns read as.
  sc <- parquet_schema(f)
  expect_identical(sc$name, dk_names)
  expect_identical(sc$physical_type, unname(s$schema[, "type"]))
  expect_identical(sc$repetition, unname(s$schema[, "repetition_type"]))
  expect_identical(sc$r_type, unname(c("double", dk_r_type[vapply(dk_cols, `[[`, "", "kind")])))
})

test_that("every codec and both format versions read to the same values", {
  skip_if_no_duckdb()
  s <- dk_setup()
  for (k in seq_len(nrow(s$grid))[-1]) {
    label <- paste(s$grid$codec[k], s$grid$version[k])
    d <- tryCatch(read_parquet(s$grid$path[k]), error = function(e) e)
    if (inherits(d, "error") && s$grid$codec[k] == "brotli" &&
        grepl("BROTLI", conditionMessage(d)) && grepl("not supported", conditionMessage(d))) {
      # A build without libbrotlidec: said once, and the rest still runs.
      expect_match(conditionMessage(d), "^parquet: column 'id' uses codec BROTLI")
      next
    }
    if (inherits(d, "error")) d <- dk_read(s$grid$path[k], label)
    dk_expect_rows(d, seq_len(s$grid$rows[k]), label)
  }
})

test_that("`columns`, `row_groups` and `n_max` pick the columns and rows wanted", {
  skip_if_no_duckdb()
  s <- dk_setup()
  f <- s$grid$path[s$grid$codec == "zstd" & s$grid$version == "V1"]
  some <- c("str", "bigint", "ts_ns", "date")
  # The rows (1-based) of row group g.
  rg <- function(g) {
    (g - 1L) * dk_group + seq_len(if (g == 4L) dk_rows - 3L * dk_group else dk_group)
  }

  d <- read_parquet(f, columns = some)
  expect_identical(names(d), some)
  dk_expect_rows(d, seq_len(dk_rows), "by name")
  d <- read_parquet(f, columns = match(some, dk_names))
  expect_identical(names(d), some)
  dk_expect_rows(d, seq_len(dk_rows), "by position")
  expect_warning(d <- read_parquet(f, columns = character()), NA)
  expect_identical(dim(d), c(dk_rows, 0L))

  d <- read_parquet(f, columns = some, row_groups = c(2L, 4L))
  expect_identical(nrow(d), dk_group + dk_rows - 3L * dk_group)
  dk_expect_rows(d, c(rg(2L), rg(4L)), "row groups 2, 4")
  d <- read_parquet(f, columns = c("id", some), row_groups = c(3L, 1L))
  dk_expect_rows(d, c(rg(3L), rg(1L)), "row groups 3, 1")
  d <- read_parquet(f, row_groups = 4L)
  dk_expect_rows(d, rg(4L), "row group 4")

  for (n in c(0L, 1L, 7000L, dk_group, dk_rows - 1L, dk_rows)) {
    d <- read_parquet(f, n_max = n)
    expect_identical(dim(d), c(n, length(dk_names)), label = paste("n_max", n))
    dk_expect_rows(d, seq_len(n), paste("n_max", n))
  }
  expect_identical(nrow(read_parquet(f, n_max = 1e9)), dk_rows)
  d <- read_parquet(f, columns = "id", row_groups = c(2L, 3L), n_max = dk_group + 10)
  expect_identical(d$id, as.double(c(rg(2L), rg(3L)[1:10]) - 1L))
  # An empty result keeps its columns' types.
  d <- read_parquet(f, n_max = 0)
  expect_identical(vapply(d, function(x) class(x)[1], ""), setNames(
    c("numeric", "logical", "integer", "integer", "integer", "numeric", "numeric", "integer",
      "integer", "numeric", "numeric", "numeric", "numeric", "numeric", "numeric", "numeric",
      "numeric", "character", "character", "character", "list", "Date", "hms", "POSIXct",
      "POSIXct", "POSIXct", "POSIXct", "POSIXct", "data.frame", "character", "character"),
    dk_names))
})

test_that("one column of many reads alone", {
  skip_if_no_duckdb()
  s <- dk_setup()
  d <- read_parquet(s$wide, columns = "c150")
  expect_identical(d, data.frame(c150 = (0:499) * 150L))
  expect_identical(read_parquet(s$wide, columns = 299L)$c299, (0:499) * 299L)
  all <- read_parquet(s$wide)
  expect_identical(dim(all), c(500L, 300L))
  expect_identical(all$c7, (0:499) * 7L)
})

test_that("parquet_metadata agrees with DuckDB's view of the footer", {
  skip_if_no_duckdb()
  s <- dk_setup()
  f <- s$grid$path[1]
  m <- parquet_metadata(f)
  fm <- s$file_meta
  expect_identical(as.numeric(m$num_rows), as.numeric(fm[1, "num_rows"]))
  expect_identical(as.numeric(m$num_row_groups), as.numeric(fm[1, "num_row_groups"]))
  expect_identical(m$created_by, unname(fm[1, "created_by"]))
  expect_identical(as.numeric(m$version), as.numeric(fm[1, "format_version"]))
  expect_identical(m$key_value, setNames(s$kv[, "value"], s$kv[, "key"]))
  expect_identical(m$key_value[["place"]], "Z\u00fcrich")

  # Per column chunk: the numbers as DuckDB states them.
  num <- c(row_group = "row_group_id", compressed_size = "total_compressed_size",
           uncompressed_size = "total_uncompressed_size", num_values = "num_values",
           null_count = "stats_null_count")
  for (k in seq_len(nrow(s$grid))) {
    dm <- s$meta[[k]]
    cols <- parquet_metadata(s$grid$path[k])$columns
    label <- paste(s$grid$codec[k], s$grid$version[k])
    expect_identical(nrow(cols), nrow(dm), label = label)
    for (n in names(num)) {
      want <- as.numeric(dm[, num[[n]]]) + (n == "row_group")  # row groups count from 1
      expect_identical(as.numeric(cols[[n]]), want, label = paste(label, n))
    }
    expect_identical(cols$column, unname(dm[, "path_in_schema"]), label = label)
    expect_identical(cols$physical_type, unname(dm[, "type"]), label = label)
    expect_identical(cols$codec, unname(dm[, "compression"]), label = label)
    # Every encoding DuckDB names for a chunk is among ours.
    ours <- strsplit(cols$encodings, ",\\s*")
    theirs <- strsplit(unname(dm[, "encodings"]), ",\\s*")
    expect_true(all(mapply(function(a, b) all(b %in% a), ours, theirs)), label = label)
  }
  # Minimum and maximum as values of the column's R type (NULL for a chunk
  # of NULLs only).
  cols <- parquet_metadata(f)$columns
  dm <- s$meta[[1]]
  pick <- function(col) which(cols$column == col)
  for (i in pick("integer")) {
    want <- dm[i, c("stats_min_value", "stats_max_value")]
    if (is.na(want[1])) {
      expect_null(cols$min[[i]])
      expect_null(cols$max[[i]])
    } else {
      expect_identical(cols$min[[i]], as.integer(want[[1]]))
      expect_identical(cols$max[[i]], as.integer(want[[2]]))
    }
  }
  expect_null(cols$min[[pick("integer")[3]]])
  for (i in pick("bigint")) {
    expect_identical(cols$min[[i]], duckdb_double(dm[i, "stats_min_value"]))
    expect_identical(cols$max[[i]], duckdb_double(dm[i, "stats_max_value"]))
  }
  for (i in pick("str_plain")) {
    expect_identical(cols$min[[i]], unname(dm[i, "stats_min_value"]))
    expect_identical(cols$max[[i]], unname(dm[i, "stats_max_value"]))
  }
})

test_that("an INT32 column holding -2^31 reads as double, not as NA", {
  skip_if_no_duckdb()
  dir <- tempfile("int-min")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  f <- file.path(dir, c("plain.parquet", "dict.parquet", "rg.parquet"))
  duckdb_batch(c(
    sprintf(paste("COPY (SELECT * FROM (VALUES (5, 1), (-2147483648, 2), (NULL, 3)) t(x, y))",
                  "TO %s (FORMAT parquet)"), duckdb_path(f[1])),
    sprintf(paste("COPY (SELECT (CASE WHEN i %% 3 = 0 THEN -2147483648 ELSE i %% 2 END)::INTEGER AS x,",
                  "i::INTEGER AS y FROM range(300) r(i)) TO %s (FORMAT parquet)"), duckdb_path(f[2])),
    # Only the second of three row groups holds it; n_max stops before it too.
    sprintf(paste("COPY (SELECT (CASE WHEN i = 3000 THEN -2147483648 ELSE i END)::INTEGER AS x",
                  "FROM range(6000) r(i)) TO %s (FORMAT parquet, ROW_GROUP_SIZE 2048)"),
            duckdb_path(f[3]))))
  d <- read_parquet(f[1])
  expect_identical(d$x, c(5, -2147483648, NA))
  expect_identical(d$y, 1:3)
  i <- 0:299
  d <- read_parquet(f[2])
  expect_identical(d$x, ifelse(i %% 3 == 0, -2147483648, i %% 2))
  expect_identical(d$y, i)
  expect_identical(nrow(parquet_metadata(f[3])$columns), 3L)
  i <- 0:5999
  expect_identical(read_parquet(f[3])$x, ifelse(i == 3000, -2147483648, i))
  expect_identical(read_parquet(f[3], row_groups = c(1L, 3L))$x, c(0:2047, 4096:5999))
  # The type follows the chunks read: n_max = 2100 decodes all of row group 2.
  expect_identical(read_parquet(f[3], n_max = 2100)$x, as.double(0:2099))
  expect_identical(read_parquet(f[3], n_max = 2000)$x, 0:1999)
})

test_that("integer64 says so when a column holds -2^63, which it cannot tell from NA", {
  skip_if_no_duckdb()
  skip_if_not_installed("bit64")
  f <- tempfile(fileext = ".parquet")
  on.exit(unlink(f))
  duckdb_batch(sprintf(paste("COPY (SELECT * FROM (VALUES (5::BIGINT), ((-9223372036854775808)::BIGINT),",
                             "(NULL)) t(x)) TO %s (FORMAT parquet)"), duckdb_path(f)))
  expect_warning(d <- read_parquet(f, int64 = "integer64"),
                 "column 'x' holds -9223372036854775808, which integer64 cannot tell from NA")
  expect_identical(as.character(d$x), c("5", NA, NA))
  expect_identical(read_parquet(f, int64 = "character")$x, c("5", "-9223372036854775808", NA))
  expect_identical(read_parquet(f)$x, c(5, -2^63, NA))
})
