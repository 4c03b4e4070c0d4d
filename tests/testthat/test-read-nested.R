# Reading nested columns: lists, maps and structs, at any depth, as their
# R shapes (a list column of vectors, NULL for a null list; a list column of
# key-value data frames; a data frame column), checked row by row against
# rows printed as JSON by independent readers (helper-json.R).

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
  layout <- list(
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
  rows <- json_lines(lines, layout)
  expect_json_rows(df, rows, layout, utc_suffix = "+00")
  # Structs of nulls are null on both sides.
  expect_null(rows[[3]]$s)
  expect_identical(rows[[4]]$lst, list(NULL))

  # Each kind of difference is found.
  row1 <- json_row(df, 1, layout, "+00")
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

test_that("layouts follow parquet_schema() of nested files", {
  layout <- nested_layout(parquet_schema(pq_file("nested_maps.snappy.parquet")))
  expect_identical(layout, list(
    a = sp_map(sp_leaf("character", "UTF8"), sp_map(sp_leaf("integer"), sp_leaf("logical"))),
    b = sp_leaf("integer"), c = sp_leaf("double")))
  layout <- nested_layout(parquet_schema(pq_file("repeated_no_annotation.parquet")))
  expect_identical(layout, list(
    id = sp_leaf("integer"),
    phoneNumbers = sp_struct(phone = sp_list(sp_struct(number = sp_leaf("double"),
                                                        kind = sp_leaf("character", "UTF8"))))))
  expect_identical(layout_at(layout, "phoneNumbers.phone"), layout$phoneNumbers$fields$phone)
  layout <- nested_layout(parquet_schema(pq_file("old_list_structure.parquet")))
  expect_identical(layout, list(a = sp_list(sp_list(sp_leaf("integer")))))
  layout <- nested_layout(parquet_schema(pq_file("nested_lists.snappy.parquet")))
  expect_identical(layout$a, sp_list(sp_list(sp_list(sp_leaf("character", "UTF8")))))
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
  expect_identical(nested_layout(parquet_schema(f)), list(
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
                        sprintf("SELECT to_json(duck_row) FROM read_parquet(%s) duck_row", duckdb_path(f))))
  layout <- nested_layout(parquet_schema(f))
  got <- read_parquet(f)
  expect_identical(vapply(got, function(v) class(v)[1], ""),
                   c(i = "integer", big = "numeric", s = "character", dbl = "numeric", flt = "numeric",
                     b = "logical", d = "Date", ts = "POSIXct", tz = "POSIXct", tm = "hms",
                     bl = "list", dec = "numeric", dec18 = "numeric", u8 = "integer", u64 = "numeric"))
  expect_json_rows(got, json_lines(res[[3]]$rows[, 1], layout), layout, tol = 1e-6, utc_suffix = "+00")
})

# ---- the sample files ----------------------------------------------------------

# Files of other writers with their rows as JSON (expected/*.ndjson), or the
# rows given here.  Levels of required and optional lists, maps of maps,
# lists of lists of lists, an older writer's two-level list of lists, a
# repeated group without annotation (its footer counts 0 rows, its row group
# 6), a list column in data pages v2, a struct whose field is always null.
nested_samples <- list(
  list("list_columns.parquet"),
  list("nested_lists.snappy.parquet"),
  list("nested_maps.snappy.parquet"),
  list("null_list.parquet"),
  list("old_list_structure.parquet"),
  list("repeated_no_annotation.parquet"),
  list("datapage_v2.snappy.parquet"),
  list("nulls.snappy.parquet", rep('{"b_struct":{"b_c_int":null}}', 8))
)

sample_rows <- function(case, layout) {
  lines <- if (length(case) > 1L) case[[2]] else expected_lines(sub("[.]parquet$", ".ndjson", case[[1]]))
  json_lines(lines, layout)
}

test_that("nested sample files read to their expected rows", {
  # What the expected rows are read against (this much holds before the
  # reader does).
  for (case in nested_samples) {
    s <- parquet_schema(pq_file(case[[1]]))
    expect_true(any(s$depth > 1L), info = case[[1]])
    expect_false(any(startsWith(s$r_type, "unsupported") %in% TRUE), info = case[[1]])
    layout <- nested_layout(s)
    rows <- sample_rows(case, layout)
    expect_gt(length(rows), 0)
    # The rows made into R values of the reader's shapes give them back.
    expect_json_rows(json_to_frame(rows, layout), rows, layout, info = case[[1]])
  }
  for (case in nested_samples) {
    f <- pq_file(case[[1]])
    layout <- nested_layout(parquet_schema(f))
    expect_json_rows(read_parquet(f), sample_rows(case, layout), layout, info = case[[1]])
  }
})

# Row values of a column picked out of parsed rows: `path` the names from
# the top-level column down (a null struct on the way gives null).
json_pick <- function(rows, path, as = paste(path, collapse = ".")) {
  lapply(rows, function(r) {
    v <- r
    for (p in path) v <- if (is.null(v)) NULL else v[[p]]
    stats::setNames(list(v), as)
  })
}

json_cbind <- function(...) do.call(Map, c(list(c), list(...)))

test_that("columns picks nested columns whole, struct fields by path, and top-level positions", {
  f <- pq_file("nested_maps.snappy.parquet")
  layout <- nested_layout(parquet_schema(f))
  rows <- sample_rows(nested_samples[[3]], layout)
  expect_json_rows(read_parquet(f, columns = c("c", "a")), json_cbind(json_pick(rows, "c"), json_pick(rows, "a")),
                   layout)
  expect_json_rows(read_parquet(f, columns = 2), json_pick(rows, "b"), layout)
  expect_json_rows(read_parquet(f, columns = c(3, 1)), json_cbind(json_pick(rows, "c"), json_pick(rows, "a")),
                   layout)
  f <- pq_file("repeated_no_annotation.parquet")
  layout <- nested_layout(parquet_schema(f))
  rows <- sample_rows(nested_samples[[6]], layout)
  got <- read_parquet(f, columns = c("phoneNumbers.phone", "id"))
  expect_identical(names(got), c("phoneNumbers.phone", "id"))
  expect_json_rows(got, json_cbind(json_pick(rows, c("phoneNumbers", "phone")), json_pick(rows, "id")), layout)
  # The rows of a list column's row groups and n_max.
  f <- pq_file("nested_lists.snappy.parquet")
  layout <- nested_layout(parquet_schema(f))
  rows <- sample_rows(nested_samples[[2]], layout)
  expect_json_rows(read_parquet(f, n_max = 2), rows[1:2], layout)
})

test_that("list elements convert as flat columns do, factors = TRUE aside", {
  f <- pq_file("list_columns.parquet")
  got <- read_parquet(f, factors = TRUE)
  expect_type(got$utf8_list[[1]], "character")
  expect_type(got$int64_list[[1]], "double")
  expect_identical(got$utf8_list[[2]], NULL)
  expect_identical(got$int64_list[[2]], c(NA, 1))
  expect_identical(got$utf8_list[[3]], c("efg", NA, "hij", "xyz"))
})

# ---- files DuckDB writes ---------------------------------------------------------

# Cases: a name, the SELECT list over rows of an INT column i (0 to n - 1),
# n, and COPY's options.  Rows cycle through null and empty lists and maps,
# null elements and null structs at every level.
duckdb_nested_cases <- list(
  list("lists of every element type", paste(
    "CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN [] WHEN 2 THEN [NULL] ELSE [i, NULL, -i] END::INT[] AS li,",
    "CASE WHEN i % 4 = 0 THEN NULL ELSE [i * 3000000000, NULL] END AS lbig,",
    "CASE WHEN i % 4 = 1 THEN [] ELSE ['x' || i, NULL, ''] END AS ls,",
    "[i / 4, NULL] AS ldbl, [(i / 3)::FLOAT] AS lflt, [i % 2 = 0, NULL] AS lb,",
    "[DATE '1969-12-30' + i, NULL] AS ldate,",
    "[TIMESTAMP '1969-12-31 23:59:59.25' + i * INTERVAL '1 second 250 microseconds'] AS lts,",
    "[TIMESTAMPTZ '2001-02-03 04:05:06+00' + i * INTERVAL '3 hours', NULL] AS ltz,",
    "[TIME '00:00:01' + i * INTERVAL '1 hour 250 milliseconds'] AS ltime,",
    "[('\\x00ab\\xAB' || i)::BLOB, NULL] AS lblob,",
    "[(i * 1.25)::DECIMAL(9,2), (i * 1000.125)::DECIMAL(18,3)] AS ldec"), 20),
  list("maps", paste(
    "CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN MAP {} ELSE MAP {'a': i / 2, 'b': NULL} END",
    "::MAP(VARCHAR, DOUBLE) AS m,",
    "CASE WHEN i % 3 = 0 THEN MAP {i: 'x', i + 1: NULL} END AS mi"), 12),
  list("structs", paste(
    "CASE i % 3 WHEN 0 THEN NULL WHEN 1 THEN {'a': NULL, 'b': NULL}",
    "ELSE {'a': i, 'b': 'x' || i} END::STRUCT(a INT, b VARCHAR) AS s,",
    "{'t': CASE WHEN i % 2 = 0 THEN {'u': i} END, 'v': i / 8} AS ss"), 9),
  list("lists of structs", paste(
    "CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN [] ELSE [{'a': i, 'b': 'x'}, NULL, {'a': NULL, 'b': NULL}]",
    "END::STRUCT(a INT, b VARCHAR)[] AS l"), 12),
  list("structs of lists", paste(
    "CASE WHEN i % 3 = 0 THEN NULL ELSE {'l': CASE i % 2 WHEN 0 THEN [] ELSE [i, NULL] END,",
    "'m': MAP {'k': i}, 'n': NULL::INT[]} END AS s"), 9),
  list("maps of lists", paste(
    "CASE WHEN i % 4 = 0 THEN NULL ELSE MAP {'a': [i, 2], 'b': [], 'c': NULL}",
    "END::MAP(VARCHAR, INT[]) AS m"), 8),
  list("lists of lists", paste(
    "CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN [] WHEN 2 THEN [NULL] WHEN 3 THEN [[]]",
    "ELSE [[i, 2], [], NULL] END::INT[][] AS ll,",
    "CASE WHEN i % 2 = 0 THEN [[[i], []], NULL, []] ELSE [] END::INT[][][] AS lll"), 10),
  list("lists of maps", paste(
    "CASE WHEN i % 3 = 0 THEN NULL ELSE [MAP {'a': i}, NULL, MAP {}] END::MAP(VARCHAR, INT)[] AS l"), 9),
  list("maps of structs", paste(
    "MAP {i: {'x': i, 'y': ['a', NULL]}, i + 1: NULL,",
    "i + 2: {'x': NULL, 'y': []}}::MAP(INT, STRUCT(x INT, y VARCHAR[])) AS m"), 6),
  list("deep", paste(
    "{'a': [{'b': [[i], NULL, []]}, NULL], 'm': MAP {'k': {'c': [i, NULL]}, 'j': NULL}} AS d,",
    "i AS flat"), 6),
  list("many rows over pages and row groups", paste(
    "CASE WHEN i % 7 = 0 THEN NULL ELSE list_transform(range(i % 11), x -> x + i) END AS l,",
    "{'a': i, 'b': CASE WHEN i % 5 = 0 THEN NULL ELSE ['s' || i] END} AS s,",
    "MAP {'k' || (i % 3): i / 3} AS m"), 30000, ", ROW_GROUP_SIZE 7000"),
  list("Zstandard", "[[i, NULL], [], NULL] AS ll, {'a': [i]} AS s", 50, ", COMPRESSION 'zstd'"),
  list("uncompressed", "[[i, NULL], [], NULL] AS ll, {'a': [i]} AS s", 50, ", COMPRESSION 'uncompressed'")
)

test_that("nested columns DuckDB writes read as DuckDB reads them", {
  skip_if_no_duckdb()
  dir <- tempfile("nested")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, sprintf("case%02d.parquet", seq_along(duckdb_nested_cases)))
  sql <- "SET TimeZone = 'UTC'"
  for (k in seq_along(duckdb_nested_cases)) {
    case <- duckdb_nested_cases[[k]]
    opts <- if (length(case) > 3L) case[[4]] else ""
    sql <- c(sql,
             sprintf("COPY (SELECT %s FROM (SELECT j::INT AS i FROM range(%d) t(j))) TO %s (FORMAT PARQUET%s)",
                     case[[2]], case[[3]], duckdb_path(files[k]), opts),
             sprintf("SELECT to_json(duck_row) FROM read_parquet(%s) duck_row", duckdb_path(files[k])))
  }
  res <- duckdb_batch(sql)
  expected <- lapply(seq_along(duckdb_nested_cases), function(k) {
    layout <- nested_layout(parquet_schema(files[k]))
    list(layout = layout, rows = json_lines(res[[2 * k + 1]]$rows[, 1], layout))
  })
  for (k in seq_along(duckdb_nested_cases)) {
    expect_length(expected[[k]]$rows, duckdb_nested_cases[[k]][[3]])
    expect_true(any(parquet_schema(files[k])$depth > 1L), info = duckdb_nested_cases[[k]][[1]])
    if (duckdb_nested_cases[[k]][[3]] <= 100) {
      expect_json_rows(json_to_frame(expected[[k]]$rows, expected[[k]]$layout), expected[[k]]$rows,
                       expected[[k]]$layout, tol = 1e-6, utc_suffix = "+00",
                       info = duckdb_nested_cases[[k]][[1]])
    }
  }
  expect_gt(parquet_metadata(files[11])$num_row_groups, 1L)
  for (k in seq_along(duckdb_nested_cases)) {
    expect_json_rows(read_parquet(files[k]), expected[[k]]$rows, expected[[k]]$layout, tol = 1e-6,
                     utc_suffix = "+00", info = duckdb_nested_cases[[k]][[1]])
  }
  # Fields of structs picked by path, among other columns.
  layout <- expected[[3]]$layout
  rows <- expected[[3]]$rows
  got <- read_parquet(files[3], columns = c("ss.t.u", "s.b", "s"))
  expect_identical(names(got), c("ss.t.u", "s.b", "s"))
  expect_json_rows(got, json_cbind(json_pick(rows, c("ss", "t", "u")), json_pick(rows, c("s", "b")),
                                   json_pick(rows, "s")), layout, utc_suffix = "+00")
  # A null struct's fields are NA, a list inside it NULL.
  got <- read_parquet(files[5])
  expect_identical(got$s$l[[1]], NULL)
  expect_identical(got$s$l[[2]], c(1L, NA))
  expect_identical(got$s$l[[3]], integer(0))
})

# ---- damaged files ---------------------------------------------------------------

test_that("damaged nested files give a classed error or a result, never a crash", {
  fds <- fd_count()
  set.seed(41)
  for (name in c("nested_maps.snappy.parquet", "nested_lists.snappy.parquet", "list_columns.parquet",
                 "repeated_no_annotation.parquet", "datapage_v2.snappy.parquet")) {
    b <- readBin(pq_file(name), "raw", file.size(pq_file(name)))
    n <- length(b)
    data_end <- n - 8L - readBin(b[(n - 7):(n - 4)], "integer", size = 4, endian = "little")
    for (i in 1:60) {
      x <- b
      if (i %% 4 == 0) {
        x <- x[seq_len(sample.int(n - 1L, 1))]
      } else {
        # Flips inside the pages: headers, levels, values.
        at <- 4L + sample.int(data_end - 4L, sample.int(3, 1))
        x[at] <- as.raw(sample.int(256, length(at), replace = TRUE) - 1L)
      }
      f <- tempfile(fileext = ".parquet")
      writeBin(x, f)
      r <- tryCatch(read_parquet(f), error = function(e) e)
      unlink(f)
      if (inherits(r, "error")) {
        expect_true(inherits(r, c("oskelfile_error_damaged", "oskelfile_error_unsupported")),
                    info = paste(name, i, conditionMessage(r)))
        expect_match(conditionMessage(r), "^parquet: ", info = paste(name, i))
      } else {
        expect_s3_class(r, "data.frame")
      }
    }
  }
  expect_identical(fd_count(), fds)
})

# ---- older forms, in files made here -------------------------------------------

# Lists and maps as older writers made them, each in a file of one row group
# (pq_build_file): a name, the schema below the root, the columns (path,
# physical type, PLAIN values, levels), the rows as JSON, and FALSE where
# DuckDB refuses the file (a map without values; MAP_KEY_VALUE on the map's
# own group) or reads it otherwise (it takes the one field of a repeated
# group named array or <list>_tuple as the element).
legacy_cases <- local({
  g <- function(name, n, repetition = 1, converted = NULL) {
    sc_element(name, children = n, repetition = repetition, converted = converted)
  }
  int <- function(name, repetition = 0) sc_element(name, type = 1, repetition = repetition)
  str <- function(name, repetition = 0) sc_element(name, type = 6, repetition = repetition, converted = 0)
  col <- function(path, type, values, def, rep = integer(length(def)), max_def = 0, max_rep = 0) {
    list(path = path, type = type, values = values, def = def, rep = rep, max_def = max_def,
         max_rep = max_rep)
  }
  i32 <- function(...) plain_i32(c(...))
  s <- function(...) plain_strings(c(...))
  list(
    list("a repeated column outside lists", list(int("id"), int("x", 2)),
         list(col("id", 1, i32(1, 2, 3), c(0, 0, 0)),
              col("x", 1, i32(1, 2, 3), c(1, 1, 0, 1), c(0, 1, 0, 0), 1, 1)),
         c('{"id":1,"x":[1,2]}', '{"id":2,"x":[]}', '{"id":3,"x":[3]}')),
    list("a map without values", list(g("m", 1, converted = 1), g("key_value", 1, 2), str("key")),
         list(col(c("m", "key_value", "key"), 6, s("a", "b"), c(2, 2, 0, 1), c(0, 1, 0, 0), 2, 1)),
         c('{"m":{"a":null,"b":null}}', '{"m":null}', '{"m":{}}'), FALSE),
    list("a map of other names", list(g("m", 1, converted = 1), g("map", 2, 2), str("str"), int("num")),
         list(col(c("m", "map", "str"), 6, s("x", "y"), c(2, 2, 0, 1), c(0, 1, 0, 0), 2, 1),
              col(c("m", "map", "num"), 1, i32(1, 2), c(2, 2, 0, 1), c(0, 1, 0, 0), 2, 1)),
         c('{"m":{"x":1,"y":2}}', '{"m":null}', '{"m":{}}')),
    list("MAP_KEY_VALUE for MAP", list(g("m", 1, converted = 2), g("map", 2, 2), str("key"), int("value", 1)),
         list(col(c("m", "map", "key"), 6, s("a", "b"), c(2, 2, 1, 0), c(0, 1, 0, 0), 2, 1),
              col(c("m", "map", "value"), 1, i32(1), c(3, 2, 1, 0), c(0, 1, 0, 0), 3, 1)),
         c('{"m":{"a":1,"b":null}}', '{"m":{}}', '{"m":null}'), FALSE),
    list("a list whose repeated column is the element", list(g("l", 1, converted = 3), int("element", 2)),
         list(col(c("l", "element"), 1, i32(1, 2, 3), c(2, 2, 0, 1, 2), c(0, 1, 0, 0, 0), 2, 1)),
         c('{"l":[1,2]}', '{"l":null}', '{"l":[]}', '{"l":[3]}')),
    list("a list whose repeated group of two fields is the element",
         list(g("l", 1, converted = 3), g("element", 2, 2), str("str"), int("num")),
         list(col(c("l", "element", "str"), 6, s("a", "b"), c(2, 2, 1, 0), c(0, 1, 0, 0), 2, 1),
              col(c("l", "element", "num"), 1, i32(1, 2), c(2, 2, 1, 0), c(0, 1, 0, 0), 2, 1)),
         c('{"l":[{"str":"a","num":1},{"str":"b","num":2}]}', '{"l":[]}', '{"l":null}')),
    list("lists whose repeated group named array or <list>_tuple is the element",
         list(g("a", 1, converted = 3), g("array", 1, 2), str("str"),
              g("t", 1, converted = 3), g("t_tuple", 1, 2), str("str")),
         list(col(c("a", "array", "str"), 6, s("x"), 2, 0, 2, 1),
              col(c("t", "t_tuple", "str"), 6, s("y", "z"), c(2, 2), c(0, 1), 2, 1)),
         c('{"a":[{"str":"x"}],"t":[{"str":"y"},{"str":"z"}]}'), FALSE),
    list("required lists and structs",
         list(g("l", 1, 0, converted = 3), g("list", 1, 2), int("element"), g("s", 2, 0), int("a"),
              str("b", 1)),
         list(col(c("l", "list", "element"), 1, i32(1, 2), c(1, 1, 0), c(0, 1, 0), 1, 1),
              col(c("s", "a"), 1, i32(1, 2), c(0, 0)),
              col(c("s", "b"), 6, s("x"), c(1, 0), max_def = 1)),
         c('{"l":[1,2],"s":{"a":1,"b":"x"}}', '{"l":[],"s":{"a":2,"b":null}}'))
  )
})

test_that("older forms of lists and maps read by the format's rules", {
  dir <- tempfile("legacy")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  files <- file.path(dir, sprintf("legacy%02d.parquet", seq_along(legacy_cases)))
  for (k in seq_along(legacy_cases)) {
    case <- legacy_cases[[k]]
    top <- length(jsonlite::fromJSON(case[[4]][1], simplifyVector = FALSE))
    writeBin(pq_build_file(c(list(sc_element("root", children = top)), case[[2]]), case[[3]],
                           length(case[[4]])), files[k])
    expect_false(any(startsWith(parquet_schema(files[k])$r_type, "unsupported") %in% TRUE),
                 info = case[[1]])
    layout <- nested_layout(parquet_schema(files[k]))
    rows <- json_lines(case[[4]], layout)
    expect_json_rows(json_to_frame(rows, layout), rows, layout, info = case[[1]])
  }
  # DuckDB, an independent reader, reads the files to the same rows.
  if (nzchar(Sys.which("node")) &&
      dir.exists(file.path(duckdb_module_dir(), "node_modules", "@duckdb", "node-api"))) {
    by_duckdb <- which(vapply(legacy_cases, function(case) length(case) < 5L || case[[5]], TRUE))
    res <- duckdb_batch(sprintf("SELECT to_json(duck_row) FROM read_parquet(%s) duck_row", duckdb_path(files[by_duckdb])))
    for (j in seq_along(by_duckdb)) {
      k <- by_duckdb[j]
      layout <- nested_layout(parquet_schema(files[k]))
      expect_identical(json_lines(res[[j]]$rows[, 1], layout), json_lines(legacy_cases[[k]][[4]], layout),
                       info = legacy_cases[[k]][[1]])
    }
  }
  for (k in seq_along(legacy_cases)) {
    layout <- nested_layout(parquet_schema(files[k]))
    expect_json_rows(read_parquet(files[k]), json_lines(legacy_cases[[k]][[4]], layout), layout,
                     info = legacy_cases[[k]][[1]])
  }
})
