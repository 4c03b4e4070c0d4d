# Reading nested columns: lists, maps and structs, at any depth, as their
# R shapes (a list column of vectors, NULL for a null list; a list column of
# key-value data frames; a data frame column), checked row by row against
# rows printed as JSON by independent readers (helper-nested.R).

pq_file <- function(name) test_path("parquet", name)
expected_lines <- function(name) {
  readLines(test_path("parquet", "expected", name), encoding = "UTF-8", warn = FALSE)
}

# ---- the JSON helper itself, on R values of every shape --------------------

test_that("the JSON helper turns every nested shape into its JSON rows", {
  ts <- function(x) as.POSIXct(x, tz = "UTC")
  df <- data.frame(id = 1:4)
  df$l <- list(1:3, NULL, integer(0), c(1L, NA))
  df$ls <- list(c("a", NA), character(0), NULL, "b")
  df$ld <- list(as.Date(c("2020-01-02", NA)), NULL, as.Date(character(0)), as.Date("1969-12-31"))
  df$lt <- list(ts(c("2001-02-03 04:05:06.5", "1960-01-01 00:00:00")), NULL, ts(character(0)),
                ts(NA))
  df$lb <- list(list(as.raw(c(0x61, 0x01, 0xab)), NULL), NULL, list(), list(raw(0)))
  df$ll <- list(list(1:2, NULL, integer(0)), NULL, list(), list(3L))
  df$m <- list(data.frame(key = c("a", "b"), value = c(1.5, NA)), NULL,
               data.frame(key = character(0), value = numeric(0)), data.frame(key = "c", value = 2))
  ml <- data.frame(key = 1:2)
  ml$value <- list(1:2, NULL)
  df$ml <- list(ml, NULL, ml[0, ], ml[2, ])
  df$s <- data.frame(a = c(1L, NA, NA, 4L), b = c("x", NA, NA, NA))
  df$s$c <- list(1:2, NULL, NULL, integer(0))
  df$lst <- list(data.frame(a = 1:2, b = c("x", NA)), NULL, data.frame(a = integer(0), b = character(0)),
                 data.frame(a = NA_integer_, b = NA_character_))
  spec <- list(
    id = sp_leaf("integer"), l = sp_list(sp_leaf("integer")), ls = sp_list(sp_leaf("character")),
    ld = sp_list(sp_leaf("Date")), lt = sp_list(sp_leaf("POSIXct", "TIMESTAMP(MICROS,UTC)")),
    lb = sp_list(sp_leaf("list of raw")), ll = sp_list(sp_list(sp_leaf("integer"))),
    m = sp_map(sp_leaf("character"), sp_leaf("double")),
    ml = sp_map(sp_leaf("integer"), sp_list(sp_leaf("integer"))),
    s = sp_struct(a = sp_leaf("integer"), b = sp_leaf("character"), c = sp_list(sp_leaf("integer"))),
    lst = sp_list(sp_struct(a = sp_leaf("integer"), b = sp_leaf("character"))))
  lines <- c(
    paste0('{"id":1,"l":[1,2,3],"ls":["a",null],"ld":["2020-01-02",null],',
           '"lt":["2001-02-03 04:05:06.5+00","1960-01-01 00:00:00+00"],"lb":["a\\\\x01\\\\xAB",null],',
           '"ll":[[1,2],null,[]],"m":{"a":1.5,"b":null},"ml":{"1":[1,2],"2":null},',
           '"s":{"a":1,"b":"x","c":[1,2]},"lst":[{"a":1,"b":"x"},{"a":2,"b":null}]}'),
    paste0('{"id":2,"l":null,"ls":[],"ld":null,"lt":null,"lb":null,"ll":null,"m":null,"ml":null,',
           '"s":null,"lst":null}'),
    paste0('{"id":3,"l":[],"ls":null,"ld":[],"lt":[],"lb":[],"ll":[],"m":{},"ml":{},',
           '"s":{"a":null,"b":null,"c":null},"lst":[]}'),
    paste0('{"id":4,"l":[1,null],"ls":["b"],"ld":["1969-12-31"],"lt":[null],"lb":[""],"ll":[[3]],',
           '"m":{"c":2.0},"ml":{"2":null},"s":{"a":4,"b":null,"c":[]},"lst":[{"a":null,"b":null}]}'))
  rows <- json_lines(lines, spec)
  expect_json_rows(df, rows, spec, utc_suffix = "+00")
  # Structs of nulls are null on both sides.
  expect_null(rows[[3]]$s)
  expect_identical(rows[[4]]$lst, list(NULL))

  # Each kind of difference is found.
  row1 <- json_row(df, 1, spec, "+00")
  differ <- function(f) json_diff(f(row1), rows[[1]])
  expect_null(differ(identity))
  expect_match(differ(function(r) { r$l[[2]] <- 5L; r }), "^/l/2: 5 vs 2$")
  expect_match(differ(function(r) { r$l[[3]] <- NULL; r }), "^/l: 2 vs 3 entries$")
  expect_match(differ(function(r) { r$ll[3] <- list(NULL); r }), "^/ll/3: null vs a value$")
  expect_match(differ(function(r) { names(r$m) <- c("b", "a"); r }), "^/m: names b,a vs a,b$")
  expect_match(differ(function(r) { r$s$b <- "y"; r }), '^/s/b: "y" vs "x"$')
  expect_match(differ(function(r) { r$ls[[1]] <- TRUE; r }), '^/ls/1: TRUE vs "a"$')
  expect_match(differ(function(r) { r$m$a <- list(1.5); r }), "^/m/a: an array or object vs a value$")
  expect_match(differ(function(r) { r$m$a <- 1.5 + 1e-9; r }), "^/m/a: ")
  expect_null(json_diff(1.5 + 1e-9, 1.5, tol = 1e-6))
  expect_null(json_diff(1L, 1))
})

test_that("specs follow parquet_schema() of nested files", {
  spec <- nested_spec(parquet_schema(pq_file("nested_maps.snappy.parquet")))
  expect_identical(spec, list(
    a = sp_map(sp_leaf("character", "UTF8"), sp_map(sp_leaf("integer"), sp_leaf("logical"))),
    b = sp_leaf("integer"), c = sp_leaf("double")))
  spec <- nested_spec(parquet_schema(pq_file("repeated_no_annotation.parquet")))
  expect_identical(spec, list(
    id = sp_leaf("integer"),
    phoneNumbers = sp_struct(phone = sp_list(sp_struct(number = sp_leaf("double"),
                                                        kind = sp_leaf("character", "UTF8"))))))
  expect_identical(spec_at(spec, "phoneNumbers.phone"), spec$phoneNumbers$fields$phone)
  spec <- nested_spec(parquet_schema(pq_file("old_list_structure.parquet")))
  expect_identical(spec, list(a = sp_list(sp_list(sp_leaf("integer")))))
  spec <- nested_spec(parquet_schema(pq_file("nested_lists.snappy.parquet")))
  expect_identical(spec$a, sp_list(sp_list(sp_list(sp_leaf("character", "UTF8")))))
  # Bare repeated columns, a list whose repeated group is its element, a
  # map of an older writer.
  f <- tempfile(fileext = ".parquet")
  on.exit(unlink(f))
  el <- function(name, n = NULL, repetition = 1, type = NULL, converted = NULL) {
    sc_element(name, type = type, repetition = repetition, children = n, converted = converted)
  }
  schema <- list(sc_element("root", children = 4), el("x", type = 1, repetition = 2),
                 el("b", type = 6, repetition = 2),
                 el("l", 1, converted = 3), el("element", 2, 2), el("a", type = 1, repetition = 0),
                 el("t", type = 6, converted = 0),
                 el("m", 1, converted = 2), el("map", 1, 2), el("key", type = 1, repetition = 0))
  writeBin(pq_with_footer(sc_footer(schema)), f)
  expect_identical(nested_spec(parquet_schema(f)), list(
    x = sp_list(sp_leaf("integer")), b = sp_list(sp_leaf("list of raw")),
    l = sp_list(sp_struct(a = sp_leaf("integer"), t = sp_leaf("character", "UTF8"))),
    m = sp_map(sp_leaf("integer"))))
})

# Every type DuckDB renders in its JSON, as flat columns the reader reads
# today: the helper's text of each value is DuckDB's.
test_that("the JSON helper renders values as DuckDB's to_json does", {
  skip_if_no_duckdb()
  f <- tempfile(fileext = ".parquet")
  on.exit(unlink(f))
  sql <- paste(
    "SELECT i::INT AS i, i::BIGINT * 3000000000 AS big, 'x' || i AS s, i / 4 AS dbl,",
    "(i / 3)::FLOAT AS flt, i % 2 = 0 AS b, DATE '1969-12-30' + i * 400 AS d,",
    "TIMESTAMP '1969-12-31 23:59:59.25' + i * INTERVAL '1 day 1 second 250 microseconds' AS ts,",
    "TIMESTAMPTZ '2001-02-03 04:05:06+00' + i * INTERVAL '3 hours 1 millisecond' AS tz,",
    "TIME '00:00:01' + i * INTERVAL '1 hour 250 milliseconds' AS tm,",
    "('\\x00ab\\xAB\\x7F' || i)::BLOB AS bl, (i * 1.25)::DECIMAL(9,2) AS dec,",
    "(i * 1000.125)::DECIMAL(18,3) AS dec18, i::UTINYINT AS u8, i::UBIGINT * 1000 AS u64",
    "FROM (SELECT j::INT AS i FROM range(6) t(j))")
  res <- duckdb_batch(c("SET TimeZone = 'UTC'",
                        sprintf("COPY (%s) TO %s", sql, duckdb_path(f)),
                        sprintf("SELECT to_json(t) FROM read_parquet(%s) t", duckdb_path(f))))
  spec <- nested_spec(parquet_schema(f))
  got <- read_parquet(f)
  expect_identical(vapply(got, function(v) class(v)[1], ""),
                   c(i = "integer", big = "numeric", s = "character", dbl = "numeric", flt = "numeric",
                     b = "logical", d = "Date", ts = "POSIXct", tz = "POSIXct", tm = "hms",
                     bl = "list", dec = "numeric", dec18 = "numeric", u8 = "integer", u64 = "numeric"))
  expect_json_rows(got, json_lines(res[[3]]$rows[, 1], spec), spec, tol = 1e-6, utc_suffix = "+00")
})
