# What read_parquet makes of R types: the "oskelfile.r" key (its JSON, as
# rmeta.R writes and reads it), factors from dictionaries, 64-bit integers
# as double, integer64 or text, and timestamps without a time zone read as
# wall-clock times in `tz`.  Files come from DuckDB (with the key put in by
# its KV_METADATA option) and are checked against DuckDB's own text of them.

# Collects the warnings of expr: list(value, warnings).
rt_warnings <- function(expr) {
  msgs <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = msgs)
}

rt_damaged <- function(detail) {
  sprintf('parquet: the file\'s "oskelfile.r" metadata is damaged (%s); it was ignored', detail)
}

# An SQL string literal.
rt_sql <- function(x) paste0("'", gsub("'", "''", x, fixed = TRUE), "'")

# A COPY of `select` to `path`, with `json` as the key when given.
rt_copy <- function(select, path, json = NULL, options = "") {
  kv <- if (is.null(json)) "" else sprintf(", KV_METADATA {'oskelfile.r': %s}", rt_sql(json))
  sprintf("COPY (%s) TO %s (FORMAT parquet%s%s)", select, duckdb_path(path), options, kv)
}

rt_dir <- local({
  d <- NULL
  function() {
    if (is.null(d) || !dir.exists(d)) {
      d <<- tempfile("rtypes")
      dir.create(d)
    }
    d
  }
})
rt_path <- function(name) file.path(rt_dir(), name)

# ---- the key's JSON -------------------------------------------------------------

test_that("the key's JSON keeps factors, time zones, integer64, difftime and attributes", {
  lat <- "caf\xe9"
  Encoding(lat) <- "latin1"
  odd <- paste0("q\"uote b\\ack n\nt\tr\rb\bf\f", intToUtf8(c(1, 31, 127)),
                " \u00e9 \u65e5\u672c \U0001f600 ", lat)
  x <- structure(c(1.5, 2),
                 label = "Age in years",
                 scores = c(a = 1.5, b = NA, c = Inf, d = -Inf, e = NaN, f = -0, g = 0.1,
                            h = 5e-324, i = .Machine$double.xmax, j = 1e22),
                 ints = c(NA, -2147483647L, 2147483647L, 0L),
                 flags = c(TRUE, NA, FALSE),
                 text = c(one = odd, two = NA, three = ""),
                 empty = character(),
                 comment = "kept")
  names(attr(x, "text"))[2] <- NA
  cols <- list(
    f = factor(c("b", "a"), levels = c("b", "a", "unused")),
    o = factor(c("lo", "hi"), levels = c("lo", "hi"), ordered = TRUE),
    t = .POSIXct(c(0, 1.5), tz = "Europe/Paris"),
    t0 = .POSIXct(0, tz = ""),
    tn = .POSIXct(0),
    d = as.difftime(c(1, 90), units = "mins"),
    h = structure(c(1, 2), class = c("hms", "difftime"), units = "secs"),
    day = as.Date("2024-01-01"),
    plain = c(1, 2),
    x = x,
    lf = structure(factor(c(lat, "b")), label = odd)
  )
  if (requireNamespace("bit64", quietly = TRUE)) cols$i <- bit64::as.integer64(1:2)
  # As for a file without rows: the factors' levels are kept in the key.
  entries <- Map(function(v, name) pqm_column_meta(v, name, rows = FALSE), cols, names(cols))
  json <- pqm_encode(entries, names(cols))
  expect_true(validUTF8(json))
  expect_identical(Encoding(json) %in% c("UTF-8", "unknown"), TRUE)
  # Control characters are escaped; other text (DEL too) is written as it is.
  for (esc in c("\\\"", "\\\\", "\\n", "\\t", "\\r", "\\b", "\\f", "\\u0001", "\\u001f",
                "\u007f", "\u00e9", "\U0001f600", "caf\u00e9")) {
    expect_true(grepl(esc, json, fixed = TRUE), label = esc)
  }
  expect_false(grepl("[\\x01-\\x1f]", json, perl = TRUE))
  expect_no_error(jsonlite::parse_json(json))
  want <- list(
    f = list(class = "factor", levels = c("b", "a", "unused"), ordered = FALSE),
    o = list(class = "factor", levels = c("lo", "hi"), ordered = TRUE),
    t = list(tzone = "Europe/Paris"),
    t0 = list(tzone = ""),
    tn = list(tzone = ""),
    d = list(class = "difftime", units = "mins"),
    x = list(attributes = lapply(attributes(x), function(a) {
      if (is.character(a)) a[] <- enc2utf8(a)
      a
    })),
    lf = list(class = "factor", levels = enc2utf8(c("b", lat)), ordered = FALSE,
              attributes = list(label = enc2utf8(odd))))
  if (!is.null(cols$i)) want$i <- list(class = "integer64")
  got <- pqm_decode(json)
  expect_identical(got, want)
  # Doubles come back bit for bit.
  s <- got$x$attributes$scores
  expect_identical(s, attr(x, "scores"))
  expect_identical(1 / s[["f"]], -Inf)
  # A POSIXct without a time zone keeps R's current one (""); hms, Date and
  # plain vectors need nothing.
  expect_null(entries$h)
  expect_null(entries$day)
  expect_null(entries$plain)
  expect_null(pqm_encode(list(NULL, NULL), c("a", "b")))
  expect_identical(pqm_decode(pqm_encode(list(NULL, list(tzone = "UTC")), c("a", "b"))),
                   list(b = list(tzone = "UTC")))
})

test_that("attributes other than plain vectors are dropped with a warning", {
  v <- structure(1:2, lst = list(1), fct = factor("a"), mat = matrix(1:4, 2), ok = "yes",
                 dates = as.Date("2024-01-01"))
  r <- rt_warnings(pqm_column_meta(v, "col"))
  msg <- function(a) {
    sprintf(paste("parquet: attribute '%s' of column 'col' is not kept (only logical,",
                  "integer, double and character vectors are)"), a)
  }
  expect_identical(r$warnings, msg(c("lst", "fct", "mat", "dates")))
  expect_identical(r$value, list(attributes = list(ok = "yes")))
  # Not valid UTF-8: dropped.
  bad <- "\xff\xfe"
  Encoding(bad) <- "bytes"
  r <- rt_warnings(pqm_column_meta(structure(1, a = bad, b = "fine"), "col"))
  expect_identical(r$warnings,
                   "parquet: attribute 'a' of column 'col' is not kept (its text is not valid UTF-8)")
  expect_identical(r$value, list(attributes = list(b = "fine")))
  # Class and structure attributes are not user attributes.
  expect_null(pqm_column_meta(structure(1:4, dim = c(2L, 2L), class = "foo"), "col"))
  expect_null(pqm_column_meta(structure(1:4, names = letters[1:4], tsp = c(1, 4, 1)), "col"))
})

test_that("the key's decoder reads escapes and ignores what it does not know", {
  json <- paste0('{"version":1,"columns":[{"name":"a\\u00e9\\ud83d\\ude00\\n\\/",',
                 '"class":"factor","levels":["\\\\u0041","\\"","", "\\u65e5"]},',
                 '{"name":"b","class":"mystery","extra":[1,{"x":null},[true]],"tzone":"UTC"},',
                 '{"name":"b","tzone":"second"}],"other":{"deep":[[],{}]}} ')
  got <- pqm_decode(json)
  expect_identical(names(got), c("a\u00e9\U0001f600\n/", "b"))
  expect_identical(got[[1]], list(class = "factor", levels = c("\\u0041", "\"", "", "\u65e5"),
                                  ordered = FALSE))
  # The first entry of a name counts; an unknown class is ignored.
  expect_identical(got$b, list(tzone = "UTC"))
  expect_identical(pqm_decode('{"version":1,"columns":[]}'), list())
  expect_identical(pqm_decode('{"version":1.0e0,"columns":[{"name":"x"}]}'), list(x = list()))
  # Surrogates of two strings are not a pair.
  expect_error(pqm_decode('{"version":1,"columns":[{"name":"\\ud83d","tzone":"\\ude00"}]}'),
               class = "pqm_damaged")
  expect_error(pqm_decode('{"version":7,"columns":[]}'), class = "pqm_newer")
})

test_that("a key the hand-written writer wrote reads the same, and is written the same", {
  # The text the writer before jsonlite wrote for these entries.
  old <- paste0(
    '{"version":1,"columns":[{"name":"one","class":"factor","levels":["only"],"ordered":false},',
    '{"name":"ord","class":"factor","levels":["lo","hi"],"ordered":true,"attributes":',
    '{"label":{"type":"character","value":["Level"]}}},{"name":"t","tzone":""},',
    '{"name":"w","class":"difftime","units":"weeks"},{"name":"i","class":"integer64"},',
    '{"name":"x \\"q\\"","attributes":{"d":{"type":"double","value":[0.10000000000000001,',
    '0.33333333333333331,-0,4.9406564584124654e-324,null,"NaN","Inf","-Inf",1e+22,',
    '1.7976931348623157e+308,9007199254740994,3],"names":["a","b","c","d","e","f","g","h",',
    '"i","j","k","l"]},"i":{"type":"integer","value":[null,-2147483647,0]},"l":{"type":',
    '"logical","value":[true,null,false]},"s":{"type":"character","value":',
    '["q\\"b\\\\n\\nt\\t\\u0001 \u00e9 \U0001f600",null,""],"names":["x",null,"z"]}}}]}')
  s <- c(x = "q\"b\\n\nt\t\u0001 \u00e9 \U0001f600", y = NA, z = "")
  names(s)[2] <- NA
  entries <- list(
    one = list(class = "factor", levels = "only", ordered = FALSE),
    ord = list(class = "factor", levels = c("lo", "hi"), ordered = TRUE,
               attributes = list(label = "Level")),
    t = list(tzone = ""),
    w = list(class = "difftime", units = "weeks"),
    i = list(class = "integer64"),
    `x "q"` = list(attributes = list(
      d = c(a = 0.1, b = 1 / 3, c = -0, d = 5e-324, e = NA, f = NaN, g = Inf, h = -Inf,
            i = 1e22, j = .Machine$double.xmax, k = 2^53 + 2, l = 3),
      i = c(NA, -2147483647L, 0L),
      l = c(TRUE, NA, FALSE),
      s = s)))
  got <- pqm_decode(old)
  expect_identical(got, entries)
  # -0 keeps its sign; a one-level factor keeps an array of levels.
  expect_identical(1 / got$`x "q"`$attributes$d[["c"]], -Inf)
  expect_identical(pqm_encode(unname(entries), names(entries)), old)
})

test_that("doubles of the key come back bit for bit", {
  set.seed(7)
  x <- c(runif(2000) * 10^sample(-300:300, 2000, TRUE), -rexp(500), 2^(-1074:-1060),
         2^(1010:1023), -0, 0, NA, NaN, Inf, -Inf, 1e-5, -1e-5, 1e15, 1e17, 123456789012345678)
  e <- list(attributes = list(v = x, w = c(one = 1 / 3)))
  json <- pqm_encode(list(e), "c")
  got <- pqm_decode(json)$c$attributes
  expect_identical(got$v, x)
  expect_identical(1 / got$v[x %in% 0], c(-Inf, Inf))
  expect_identical(got$w, c(one = 1 / 3))
  # Written -0 stays -0 wherever it is in the text; -0 inside strings and
  # exponents is left alone.
  got <- pqm_decode(paste0('{"version":1,"columns":[{"name":"-0","attributes":{"a":{"type":',
                           '"double","value":[-0,1e-0,-0,2E-01],"names":["-0","b","c-0",',
                           '"\\"-0"]}}}]}'))
  expect_identical(got, list(`-0` = list(attributes = list(a = c(`-0` = -0, b = 1, `c-0` = -0,
                                                                 `"-0` = 0.2)))))
  expect_identical(1 / unname(got[[1]]$attributes$a[c(1, 3)]), c(-Inf, -Inf))
})

test_that("any text decodes to entries or to a damaged or newer key", {
  base <- pqm_encode(list(
    list(class = "factor", levels = c("a", "b\u00e9", "\"q\""), ordered = TRUE),
    list(tzone = "UTC", attributes = list(x = c(a = 1.5, b = NA, c = Inf), y = c(TRUE, NA),
                                          z = c(1L, NA), w = c(p = "s\n", q = NA))),
    list(class = "difftime", units = "mins"), list(class = "integer64")),
    c("f", "t", "d", "i"))
  alphabet <- strsplit('{}[]:,"\\ntfu0123456789-+.eE abc\u00e9', "")[[1]]
  chars <- strsplit(base, "")[[1]]
  set.seed(42)
  outcome <- character()
  for (k in 1:2000) {
    b <- chars
    for (m in seq_len(sample(4L, 1L))) {
      at <- sample(length(b), 1L)
      b <- switch(sample(3L, 1L), replace(b, at, sample(alphabet, 1L)), b[-at],
                  append(b, sample(alphabet, 1L), at))
    }
    outcome[k] <- tryCatch({
      pqm_decode(paste(b, collapse = ""))
      "entries"
    }, pqm_damaged = function(e) "damaged", pqm_newer = function(e) "newer",
    error = function(e) conditionMessage(e))
  }
  expect_true(all(outcome %in% c("entries", "damaged", "newer")),
              label = paste(unique(outcome), collapse = " | "))
  expect_true(sum(outcome == "entries") > 50)
})

test_that("10^5 factor levels encode and decode", {
  lv <- c(sprintf("level %d \u00e9", 1:50000), sprintf("q\"%d\\\n", 1:50000))
  e <- list(class = "factor", levels = lv, ordered = FALSE)
  json <- pqm_encode(list(e), "big")
  expect_identical(pqm_decode(json), list(big = e))
})

test_that("damaged keys give one warning and the file reads as any other", {
  skip_if_no_duckdb()
  select <- "SELECT ['b','a'][i % 2 + 1] AS s, i::DOUBLE AS x FROM range(10) t(i)"
  cases <- list(
    c("", "it is empty"),
    c("   ", "it is empty"),
    c("{", "it is not valid JSON"),
    c("[]", "it is not a JSON object"),
    c("null", "it is not a JSON object"),
    c('"version"', "it is not a JSON object"),
    c('{"columns":[]}', "it has no version number"),
    c('{"version":"1","columns":[]}', "it has no version number"),
    c('{"version":1.5,"columns":[]}', "its version is 1.5"),
    c('{"version":0,"columns":[]}', "its version is 0"),
    c('{"version":1}', "its columns are not an array of objects"),
    c('{"version":1,"columns":{}}', "its columns are not an array of objects"),
    c('{"version":1,"columns":[1]}', "its columns are not an array of objects"),
    c('{"version":1,"columns":[{"class":"factor"}]}', "a column's name is not a string"),
    c('{"version":1,"columns":[{"name":1}]}', "a column's name is not a string"),
    c('{"version":1,"columns":[{"name":"s","class":"factor","na_level":0}]}',
      "the NA level of column 's' is not a position"),
    c('{"version":1,"columns":[{"name":"s","class":"factor","na_level":"1"}]}',
      "the NA level of column 's' is not a position"),
    c('{"version":1,"columns":[{"name":"s","class":"factor","levels":["a",1]}]}',
      "the levels of column 's' is not an array of strings"),
    c('{"version":1,"columns":[{"name":"x","class":"difftime","units":"secs","count":"ms"}]}',
      'the count of column \'x\' is not "units" or "us"'),
    c('{"version":1,"columns":[{"name":"x","class":"hms"}]}', "hms column 'x' has no count"),
    c('{"version":1,"columns":[{"name":"x","asis":1}]}',
      "the AsIs flag of column 'x' is not true or false"),
    c('{"version":1,"columns":[],"frame":[1]}', "its frame is not an object"),
    c('{"version":1,"columns":[],"frame":{"class":"tbl_df"}}',
      "the frame's class is not an array of strings"),
    c('{"version":1,"columns":[],"frame":{"row_names":[1,"b"]}}',
      "the frame's row names is not an array of strings"),
    c('{"version":1,"columns":[],"frame":{"row_names":[1.5,2]}}',
      "the value of the frame's row names does not fit its type"),
    c('{"version":1,"columns":[],"frame":{"attributes":{"names":{"type":"character","value":["a"]}}}}',
      "the data frame has an attribute that cannot be set"),
    c('{"version":1,"columns":[{"name":"s","class":"factor","levels":"a"}]}',
      "the levels of column 's' is not an array of strings"),
    c('{"version":1,"columns":[{"name":"s","class":"factor","levels":["a"],"ordered":1}]}',
      "the ordered flag of column 's' is not true or false"),
    c('{"version":1,"columns":[{"name":"x","class":"difftime","units":"fortnights"}]}',
      "difftime column 'x' has no valid units"),
    c('{"version":1,"columns":[{"name":"x","tzone":null}]}',
      "the time zone of column 'x' is not a string"),
    c('{"version":1,"columns":[{"name":"x","attributes":[]}]}',
      "the attributes of column 'x' are not an object"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"list","value":[]}}}]}',
      "attribute 'a' of column 'x' has no valid type"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"integer","value":[1.5]}}}]}',
      "the value of attribute 'a' of column 'x' does not fit its type"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"integer","value":[2147483648]}}}]}',
      "the value of attribute 'a' of column 'x' does not fit its type"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"logical","value":[1]}}}]}',
      "the value of attribute 'a' of column 'x' does not fit its type"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"double","value":["inf"]}}}]}',
      "the value of attribute 'a' of column 'x' does not fit its type"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"double","value":1}}}]}',
      "the value of attribute 'a' of column 'x' is not an array"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"double","value":[1],"names":["p","q"]}}}]}',
      "the names of attribute 'a' of column 'x' are not as many as its values"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"class":{"type":"character","value":["data.frame"]}}}]}',
      "column 'x' has an attribute that cannot be set"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"dim":{"type":"integer","value":[5,2]}}}]}',
      "column 'x' has an attribute that cannot be set"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"logical","value":[]},"a":{"type":"logical","value":[]}}}]}',
      "column 'x' has an attribute twice"),
    c('{"version":1,"columns":[],}', "it is not valid JSON"),
    c('{"version":1,"columns":[1,]}', "it is not valid JSON"),
    c('{"version":1,"columns":[1 2]}', "it is not valid JSON"),
    c('{"version":1,"columns":[]} {}', "it is not valid JSON"),
    c('{"version":1,"columns":[{"name":"abc}]}', "it is not valid JSON"),
    c('{"version":1,"columns":[{"name":"a\\x"}]}', "it is not valid JSON"),
    c('{"version":1,"columns":[{"name":"a\tb"}]}', "it is not valid JSON"),
    c('{"version":1,"columns":[{"name":"\\ud800"}]}', "a string holds a lone surrogate"),
    c('{"version":1,"columns":[{"name":"\\udc00\\ud800"}]}', "a string holds a lone surrogate"),
    c('{"version":1,"columns":[{"name":"\\u0000"}]}', "a string holds a NUL character"),
    c(paste0('{"version":1,"columns":', strrep("[", 5000), strrep("]", 5000), "}"),
      "it is nested too deeply"),
    c("{'version':1,'columns':[]}", "it is not valid JSON"),
    c('{"version":01,"columns":[]}', "it is not valid JSON"),
    c('{"version":+1,"columns":[]}', "it is not valid JSON"),
    c('{"version":NaN,"columns":[]}', "it is not valid JSON"),
    c('{"version":1,"columns":[]} // note', "it is not valid JSON"),
    c('{"version":1,"columns":[/* note */]}', "it is not valid JSON"),
    c('\ufeff{"version":1,"columns":[]}', "it is not valid JSON"),
    c('{"version":1,"columns":[tru]}', "it is not valid JSON"),
    c('{"version":1,"columns":[{"name":"s","class":null}]}', "the class of column 's' is not a string"),
    c('{"version":1,"columns":[{"name":"s","class":"factor","levels":null}]}',
      "the levels of column 's' is not an array of strings"),
    c('{"version":1,"columns":[{"name":"x","attributes":{"a":{"type":"double","value":[1,[2]]}}}]}',
      "the value of attribute 'a' of column 'x' is not an array")
  )
  paths <- rt_path(sprintf("damaged%02d.parquet", seq_along(cases)))
  plain <- rt_path("undamaged.parquet")
  newer <- rt_path("newer.parquet")
  unknown <- rt_path("unknown.parquet")
  duckdb_batch(c(
    rt_copy(select, plain),
    rt_copy(select, newer, '{"version":2,"columns":[{"name":"s","whatever":true}]}'),
    rt_copy(select, unknown, '{"version":1,"columns":[{"name":"s","new":[1,{"a":[]}]}],"x":0}'),
    Map(function(case, path) rt_copy(select, path, case[[1]]), cases, paths)))
  want <- read_parquet(plain)
  expect_identical(want$s, rep(c("b", "a"), 5))
  for (k in seq_along(cases)) {
    expect_identical(parquet_metadata(paths[k])$key_value[["oskelfile.r"]], cases[[k]][[1]])
    r <- rt_warnings(read_parquet(paths[k]))
    expect_identical(r$warnings, rt_damaged(cases[[k]][[2]]), label = cases[[k]][[1]])
    expect_identical(r$value, want, label = cases[[k]][[1]])
    r <- rt_warnings(read_parquet(paths[k], factors = TRUE, columns = "s"))
    expect_identical(r$value$s, factor(rep(c("b", "a"), 5), levels = c("b", "a")))
  }
  r <- rt_warnings(read_parquet(newer))
  expect_identical(r$warnings, paste('parquet: the file\'s "oskelfile.r" metadata is of version 2,',
                                     "which this version of oskelfile does not read; it was ignored"))
  expect_identical(r$value, want)
  expect_identical(rt_warnings(read_parquet(unknown)), list(value = want, warnings = character()))
})

# ---- factors ---------------------------------------------------------------------

test_that("a stored factor is restored with its levels, unused ones too, and its order", {
  skip_if_no_duckdb()
  select <- paste("SELECT CASE WHEN i % 5 = 4 THEN NULL ELSE ['b','a','c'][i % 3 + 1] END AS f,",
                  "['hi','lo'][i % 2 + 1] AS o, md5(i::VARCHAR) AS p, i FROM range(3000) t(i)")
  key <- pqm_encode(list(
    list(class = "factor", levels = c("c", "b", "unused", "a"), ordered = FALSE),
    list(class = "factor", levels = c("lo", "mid", "hi"), ordered = TRUE,
         attributes = list(label = "level")),
    NULL, NULL), c("f", "o", "p", "i"))
  f <- rt_path("stored-factor.parquet")
  res <- duckdb_batch(c(rt_copy(select, f, key, ", ROW_GROUP_SIZE 2048"),
                        sprintf("SELECT f, o FROM %s", duckdb_path(f))))
  ref <- res[[2]]$rows
  x <- read_parquet(f)
  expect_identical(x$f, factor(ref[, "f"], levels = c("c", "b", "unused", "a")))
  expect_identical(x$o, structure(factor(ref[, "o"], levels = c("lo", "mid", "hi"), ordered = TRUE),
                                  label = "level"))
  expect_type(x$p, "character")
  # The stored levels win over factors = TRUE; a part of the rows keeps them all.
  y <- read_parquet(f, factors = TRUE, n_max = 5, columns = c("o", "f"))
  expect_identical(y$f, factor(ref[1:5, "f"], levels = c("c", "b", "unused", "a")))
  expect_identical(levels(y$o), c("lo", "mid", "hi"))
  expect_identical(read_parquet(f, row_groups = 2)$f,
                   factor(ref[2049:3000, "f"], levels = c("c", "b", "unused", "a")))
})

test_that("a stored factor whose levels miss a value, or repeat, reads as character", {
  skip_if_no_duckdb()
  select <- "SELECT ['b','a','c'][i % 3 + 1] AS f, i::DOUBLE AS n FROM range(30) t(i)"
  miss <- rt_path("factor-miss.parquet")
  twice <- rt_path("factor-twice.parquet")
  unfit <- rt_path("factor-unfit.parquet")
  entry <- function(lv) list(class = "factor", levels = lv, ordered = FALSE)
  duckdb_batch(c(
    rt_copy(select, miss, pqm_encode(list(entry(c("a", "b"))), "f")),
    rt_copy(select, twice, pqm_encode(list(entry(c("a", "b", "c", "a"))), "f")),
    rt_copy(select, unfit, pqm_encode(list(entry("1"), list(class = "difftime", units = "hours"),
                                           list(tzone = "UTC")), c("n", "f", "f")))))
  want <- rep(c("b", "a", "c"), 10)
  r <- rt_warnings(read_parquet(miss))
  expect_identical(r$value$f, want)
  expect_identical(r$warnings, paste("parquet: column 'f' is not restored as a factor",
                                     "(its value 'c' is not among the stored levels)"))
  r <- rt_warnings(read_parquet(twice, factors = TRUE))
  expect_identical(r$value$f, want)
  expect_identical(r$warnings, paste("parquet: column 'f' is not restored as a factor",
                                     "(its stored levels are not unique)"))
  # An entry that does not fit its column's type is left out, with a warning.
  r <- rt_warnings(read_parquet(unfit))
  expect_identical(r$value$n, as.double(0:29))
  expect_identical(r$value$f, want)
  expect_identical(r$warnings, c(
    "parquet: column 'f' is not restored as a difftime (it is not a number of seconds)",
    "parquet: column 'n' is not restored as a factor (it is not a string column)"))
})

test_that("factors = TRUE makes factors of dictionary encoded strings, levels as first seen", {
  skip_if_no_duckdb()
  select <- paste(
    "SELECT i,",
    "CASE WHEN i % 7 = 0 THEN NULL WHEN i < 2048 THEN ['b','a','c'][i % 3 + 1]",
    "  WHEN i < 4096 THEN ['z','a','y','x'][i % 4 + 1] ELSE ['q','b'][i % 2 + 1] END AS s,",
    "md5(i::VARCHAR) AS p,",
    "CASE WHEN i < 2048 THEN 'v' || (i % 5)::VARCHAR ELSE md5((i % 3000)::VARCHAR) END AS mixed,",
    "['x','y'][i % 2 + 1]::ENUM ('y', 'x', 'w') AS e",
    "FROM range(6144) t(i)")
  f <- rt_path("dictionaries.parquet")
  res <- duckdb_batch(c(rt_copy(select, f, NULL, ", ROW_GROUP_SIZE 2048"),
                        sprintf(paste("SELECT row_group_id, path_in_schema, encodings",
                                      "FROM parquet_metadata(%s)"), duckdb_path(f)),
                        sprintf("SELECT s, p, mixed, e FROM %s", duckdb_path(f))))
  m <- res[[2]]$rows
  enc <- function(col) m[m[, "path_in_schema"] == col, "encodings"]
  expect_identical(length(enc("s")), 3L)
  expect_true(all(grepl("DICTIONARY", enc("s"))))
  expect_false(any(grepl("DICTIONARY", enc("p"))))
  expect_identical(grepl("DICTIONARY", enc("mixed")), c(TRUE, FALSE, FALSE))
  ref <- res[[3]]$rows
  x <- read_parquet(f, factors = TRUE)
  # Levels: each row group's dictionary in the order of its values (DuckDB
  # writes them in the order first seen), new ones appended.
  first_seen <- function(v, groups) {
    unique(unlist(lapply(groups, function(g) unique(v[g][!is.na(v[g])]))))
  }
  groups <- list(1:2048, 2049:4096, 4097:6144)
  expect_identical(levels(x$s), first_seen(ref[, "s"], groups))
  expect_identical(levels(x$s), c("a", "c", "b", "z", "y", "x", "q"))
  expect_identical(x$s, factor(ref[, "s"], levels = levels(x$s)))
  # Plain values after the dictionaries' ones, in the order of their rows.
  expect_identical(levels(x$mixed), unique(ref[, "mixed"]))
  expect_identical(as.character(x$mixed), ref[, "mixed"])
  # An ENUM's dictionary holds every value of the type, used or not.
  expect_identical(x$e, factor(ref[, "e"], levels = c("y", "x", "w")))
  # PLAIN only: character, as without factors.
  expect_identical(x$p, ref[, "p"])
  expect_identical(x$i, as.double(0:6143))
  # The row groups read count, in the order read; a dictionary's values
  # count even when no row read uses them.
  y <- read_parquet(f, factors = TRUE, row_groups = c(3, 1), columns = "s")
  expect_identical(levels(y$s), c("q", "b", "a", "c"))
  expect_identical(as.character(y$s), ref[c(4097:6144, 1:2048), "s"])
  y <- read_parquet(f, factors = TRUE, n_max = 2, columns = "s")
  expect_identical(y$s, factor(c(NA, "a"), levels = c("a", "c", "b")))
  expect_identical(read_parquet(f, factors = TRUE, n_max = 0)$s, character())
  for (bad in list(NA, "yes", c(TRUE, FALSE), 1)) {
    expect_error(read_parquet(f, factors = bad), "parquet: `factors` must be TRUE or FALSE",
                 fixed = TRUE)
  }
})

# ---- 64-bit integers ---------------------------------------------------------------

test_that("int64 reads BIGINT and UBIGINT as double, integer64 or their exact text", {
  skip_if_no_duckdb()
  skip_if_not_installed("bit64")
  signed <- c("0", "1", "-1", "9223372036854775807", "-9223372036854775807",
              "-9223372036854775808", "9007199254740993", "-9007199254740993",
              "1234567890123456789", NA)
  unsigned <- c("0", "9223372036854775807", "9223372036854775808", "18446744073709551615",
                "9007199254740993", NA)
  lit <- function(v, type) {
    paste0("[", paste(ifelse(is.na(v), "NULL", paste0("'", v, "'::", type)), collapse = ","), "]")
  }
  # Each value ten times; `spread`: once, then values of their own (for
  # DELTA_BINARY_PACKED rather than a dictionary).
  sel <- function(v, type, spread = FALSE) {
    if (!spread) {
      return(sprintf("SELECT %s[i %% %d + 1] AS v FROM range(%d) t(i)", lit(v, type), length(v),
                     10 * length(v)))
    }
    sprintf("SELECT CASE WHEN i < %d THEN %s[i + 1] ELSE (i * 1000003)::%s END AS v FROM range(5000) t(i)",
            length(v), lit(v, type), type)
  }
  files <- c(s1 = "i64.parquet", s2 = "i64-v2.parquet", u1 = "u64.parquet",
             u2 = "u64-v2.parquet", low = "u64-low.parquet")
  files[] <- rt_path(files)
  res <- duckdb_batch(c(
    rt_copy(sel(signed, "BIGINT"), files[["s1"]]),
    rt_copy(sel(signed, "BIGINT", TRUE), files[["s2"]], NULL, ", PARQUET_VERSION V2"),
    rt_copy(sel(unsigned, "UBIGINT"), files[["u1"]]),
    rt_copy(sel(unsigned, "UBIGINT", TRUE), files[["u2"]], NULL, ", PARQUET_VERSION V2"),
    rt_copy(sel(unsigned[c(1, 2, 5, 6)], "UBIGINT"), files[["low"]]),
    sprintf("SELECT v::VARCHAR FROM %s", duckdb_path(files)),
    sprintf(paste("SELECT path_in_schema, encodings FROM parquet_metadata(%s)"),
            duckdb_path(files[["s2"]]))))
  text <- lapply(res[6:10], function(r) r$rows[, 1])
  names(text) <- names(files)
  expect_identical(text$s1, rep(signed, 10))
  expect_identical(text$u1, rep(unsigned, 10))
  expect_identical(text$u2[seq_along(unsigned)], unsigned)
  expect_true(any(grepl("DELTA_BINARY_PACKED", res[[11]]$rows[, "encodings"])))
  for (k in names(files)) {
    f <- files[[k]]
    want <- text[[k]]
    expect_identical(read_parquet(f)$v, duckdb_double(want), label = k)
    expect_identical(read_parquet(f, int64 = "double")$v, duckdb_double(want), label = k)
    expect_identical(read_parquet(f, int64 = "character")$v, want, label = k)
    if (k %in% c("u1", "u2")) next
    # NA of integer64 is -2^63: a stored -2^63 reads as NA, with a warning.
    if ("-9223372036854775808" %in% want) {
      expect_warning(v <- read_parquet(f, int64 = "integer64")$v, "which integer64 cannot tell from NA")
    } else {
      v <- read_parquet(f, int64 = "integer64")$v
    }
    expect_s3_class(v, "integer64")
    expect_identical(as.character(v), ifelse(want %in% "-9223372036854775808", NA, want), label = k)
    expect_identical(v, bit64::as.integer64(want), label = k)
  }
  msg <- paste("parquet: column 'v' holds an unsigned value above 2^63 - 1, which integer64",
               "cannot hold (read it with int64 = \"double\" or \"character\")")
  for (k in c("u1", "u2")) {
    expect_error(read_parquet(files[[k]], int64 = "integer64"), msg, fixed = TRUE)
  }
  expect_error(read_parquet(files[["s1"]], int64 = "int"),
               'parquet: `int64` must be "double", "integer64" or "character"', fixed = TRUE)
  expect_error(read_parquet(files[["s1"]], int64 = NA_character_),
               'parquet: `int64` must be "double", "integer64" or "character"', fixed = TRUE)
})

test_that("stored integer64 columns read as integer64 unless int64 says otherwise", {
  skip_if_no_duckdb()
  skip_if_not_installed("bit64")
  f <- rt_path("stored-i64.parquet")
  key <- pqm_encode(list(list(class = "integer64"), list(class = "integer64")), c("i", "d"))
  duckdb_batch(rt_copy(paste("SELECT (i * 3000000000000000)::BIGINT AS i, i::DOUBLE AS d,",
                             "i::BIGINT AS j FROM range(3) t(i)"), f, key))
  want <- bit64::as.integer64(c("0", "3000000000000000", "6000000000000000"))
  r <- rt_warnings(read_parquet(f))
  expect_identical(r$value$i, want)
  expect_identical(r$value$j, c(0, 1, 2))
  expect_identical(r$value$d, c(0, 1, 2))
  expect_identical(r$warnings,
                   "parquet: column 'd' is not restored as integer64 (it is not a 64-bit integer column)")
  expect_identical(read_parquet(f, columns = "i", int64 = "double")$i, c(0, 3e15, 6e15))
  expect_identical(read_parquet(f, columns = "i", int64 = "character")$i,
                   c("0", "3000000000000000", "6000000000000000"))
  expect_identical(read_parquet(f, columns = c("i", "j"), int64 = "integer64"),
                   data.frame(i = want, j = bit64::as.integer64(0:2)))
  # Without bit64: stored integer64 columns read as double; asking for
  # integer64 is an error.
  pq_state$no_bit64 <- TRUE
  on.exit(pq_state$no_bit64 <- NULL)
  expect_identical(read_parquet(f, columns = "i")$i, c(0, 3e15, 6e15))
  expect_error(read_parquet(f, int64 = "integer64"),
               paste('parquet: int64 = "integer64" needs the bit64 package (install it with',
                     'install.packages("bit64"))'), fixed = TRUE)
})

# ---- time zones --------------------------------------------------------------------

test_that("timestamps without a time zone read as wall-clock times in tz", {
  skip_if_no_duckdb()
  select <- paste(
    "SELECT CASE WHEN i % 11 = 5 THEN NULL ELSE",
    "TIMESTAMP '1950-01-01' + to_microseconds((hash(i) % 3155760000000000)::BIGINT) END AS ts,",
    "CASE WHEN i % 11 = 5 THEN NULL ELSE",
    "TIMESTAMP_MS '1990-01-01' + to_milliseconds((hash(i) % 1576800000000)::BIGINT) END AS ms,",
    "TIMESTAMPTZ '2024-01-01 00:00:00+00' + to_seconds(i * 3601) AS tstz,",
    "TIMESTAMPTZ '2024-06-01 12:00:00+00' AS stored",
    "FROM range(2000) t(i)")
  f <- rt_path("timestamps.parquet")
  key <- pqm_encode(list(list(tzone = "Asia/Tokyo")), "stored")
  res <- duckdb_batch(c(
    rt_copy(select, f, key),
    sprintf(paste("SELECT strftime(ts, '%%Y-%%m-%%d %%H:%%M:%%S'), epoch_us(ts)::VARCHAR,",
                  "strftime(ms, '%%Y-%%m-%%d %%H:%%M:%%S'), epoch_us(ms)::VARCHAR FROM %s"),
            duckdb_path(f))))
  ref <- res[[2]]$rows
  lv <- parquet_footer(f)$leaves
  expect_identical(lv$is_adjusted_to_utc, c(FALSE, FALSE, TRUE, TRUE))
  utc <- read_parquet(f)
  expect_identical(attr(utc$ts, "tzone"), "UTC")
  expect_identical(as.double(utc$ts), duckdb_scaled(ref[, 2], 6))
  expect_identical(attr(utc$stored, "tzone"), "Asia/Tokyo")
  for (zone in c("America/New_York", "Europe/Paris", "Australia/Lord_Howe")) {
    x <- read_parquet(f, tz = zone)
    for (col in c("ts", "ms")) {
      wall <- ref[, if (col == "ts") 1 else 3]
      micros <- ref[, if (col == "ts") 2 else 4]
      v <- x[[col]]
      expect_identical(attr(v, "tzone"), zone)
      expect_identical(is.na(v), is.na(wall))
      # Wall times a DST change skips are left out (see the next test).
      lt <- as.POSIXlt(v)
      same <- format(v, "%Y-%m-%d %H:%M:%S") == wall
      skipped <- which(!same)
      expect_true(length(skipped) <= 2, label = paste(zone, col))
      expect_true(all(lt$hour[skipped] != as.integer(substr(wall[skipped], 12, 13))))
      # The fraction of a second is kept.
      ok <- which(same)
      expect_true(all(abs(as.double(v[ok]) + lt$gmtoff[ok] -
                          duckdb_scaled(micros[ok], 6)) < 1e-6), label = paste(zone, col))
    }
    # Instants are unaffected.
    expect_identical(x$tstz, utc$tstz)
    expect_identical(x$stored, utc$stored)
  }
  expect_identical(read_parquet(f, tz = "UTC"), utc)
  for (bad in list(NA_character_, c("UTC", "UTC"), 1)) {
    expect_error(read_parquet(f, tz = bad), "parquet: `tz` must be a single time zone name",
                 fixed = TRUE)
  }
  expect_error(read_parquet(f, tz = "Mars/Olympus_Mons"),
               'parquet: tz = "Mars/Olympus_Mons" is not a time zone this system knows (see OlsonNames())',
               fixed = TRUE)
})

test_that("a wall-clock time a DST change skips reads an hour later", {
  skip_if_no_duckdb()
  f <- rt_path("dst.parquet")
  wall <- c("2024-03-10 01:59:59.5", "2024-03-10 02:30:00", "2024-03-10 03:00:00",
            "2024-11-03 00:59:59", "2024-11-03 02:00:00")
  duckdb_batch(rt_copy(paste0("SELECT unnest([", paste0("TIMESTAMP '", wall, "'", collapse = ","),
                              "]) AS ts"), f))
  x <- read_parquet(f, tz = "America/New_York")$ts
  expect_identical(format(x, "%Y-%m-%d %H:%M:%OS1 %Z"),
                   c("2024-03-10 01:59:59.5 EST", "2024-03-10 03:30:00.0 EDT",
                     "2024-03-10 03:00:00.0 EDT", "2024-11-03 00:59:59.0 EDT",
                     "2024-11-03 02:00:00.0 EST"))
})

test_that("the leaves say which times are adjusted to UTC, legacy timestamps too", {
  el <- function(name, type = NULL, converted = NULL, logical = NULL, children = NULL) {
    tw_struct(tf_i32(1, type), tf_i32(3, if (is.null(children)) 1 else NULL),
              tf_binary(4, name), tf_i32(5, children), tf_i32(6, converted),
              tf_struct(10, logical))
  }
  lt_ts <- function(id, utc) {
    tw_struct(tf_struct(id, tw_struct(tf_bool(1, utc), tf_struct(2, tw_struct(tf_struct(2, tw_struct()))))))
  }
  leaves <- list(el("ms", 2, converted = 9), el("us", 2, converted = 10),
                 el("tm", 2, converted = 8), el("local", 2, logical = lt_ts(8, FALSE)),
                 el("utc", 2, logical = lt_ts(8, TRUE)), el("both", 2, converted = 10,
                                                           logical = lt_ts(8, FALSE)),
                 el("tlocal", 2, logical = lt_ts(7, FALSE)), el("i96", 3), el("n", 2))
  footer <- tw_struct(tf_i32(1, 1),
                      tf_list_struct(2, c(list(el("root", children = length(leaves))), leaves)),
                      tf_i64(3, 0), tf_list_struct(4, list()))
  f <- tempfile(fileext = ".parquet")
  on.exit(unlink(f))
  writeBin(c(charToRaw("PAR1"), footer,
             writeBin(length(footer), raw(), size = 4, endian = "little"), charToRaw("PAR1")), f)
  lv <- parquet_footer(f)$leaves
  expect_identical(lv$name, c("ms", "us", "tm", "local", "utc", "both", "tlocal", "i96", "n"))
  expect_identical(lv$r_type, c(rep("POSIXct", 2), "hms", rep("POSIXct", 3), "hms", "POSIXct",
                                "double"))
  expect_identical(lv$is_adjusted_to_utc, c(TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE, NA, NA))
})

# ---- the key, written from R columns, read back --------------------------------------

test_that("columns read back as the R columns the key was written from", {
  skip_if_no_duckdb()
  skip_if_not_installed("bit64")
  cols <- list(
    f = factor(c("b", NA, "a", "b"), levels = c("b", "z", "a")),
    o = factor(c("lo", "hi", "hi", NA), levels = c("lo", "hi"), ordered = TRUE),
    t = .POSIXct(c(0, 1.5, NA, 1e9), tz = "Europe/Paris"),
    i = bit64::as.integer64(c("1", NA, "-9223372036854775807", "42")),
    d = as.difftime(c(1.5, 90, NA, 0), units = "mins"),
    w = as.difftime(c(1, 2, 3, 4), units = "weeks"),
    x = structure(c(1, 2, 3, NA), label = "Age in years",
                  scores = c(a = 1.5, b = NA, c = Inf), flags = c(TRUE, NA)),
    s = structure(c("p", "q", NA, "r"), note = "a\"b\\c\nd \u00e9")
  )
  # DuckDB's dictionaries are not the levels: they are kept in the key.
  json <- pqm_encode(Map(function(v, name) pqm_column_meta(v, name, rows = FALSE), cols, names(cols)),
                     names(cols))
  f <- rt_path("from-r.parquet")
  duckdb_batch(rt_copy(paste(
    "SELECT * FROM (VALUES",
    "('b', 'lo', TIMESTAMPTZ '1970-01-01 00:00:00+00', 1::BIGINT, 90.0::DOUBLE, 604800.0::DOUBLE, 1.0::DOUBLE, 'p'),",
    "(NULL, 'hi', TIMESTAMPTZ '1970-01-01 00:00:01.5+00', NULL, 5400.0, 1209600.0, 2.0, 'q'),",
    "('a', 'hi', NULL, -9223372036854775807, NULL, 1814400.0, 3.0, NULL),",
    "('b', NULL, TIMESTAMPTZ '2001-09-09 01:46:40+00', 42, 0.0, 2419200.0, NULL, 'r'))",
    "v(f, o, t, i, d, w, x, s)"), f, json))
  got <- read_parquet(f)
  expect_identical(got, structure(cols, class = "data.frame", row.names = c(NA, -4L)))
})
