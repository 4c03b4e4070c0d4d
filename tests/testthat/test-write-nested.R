# write_parquet of nested columns: list-columns as LISTs (and MAPs), data
# frame columns and lists of data frames as STRUCTs, any nesting of them.
# duckdb reads what we write; the footer, the pages' levels, the statistics
# and the key are checked in the file; bad columns are refused naming the
# column and row; what read_parquet reads back is what was written.

wn_path <- function() tempfile("okfn", fileext = ".parquet")
wn_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)

# A frame of one row per element of the columns given (lists or frames).
wn_frame <- function(...) {
  cols <- list(...)
  n <- NROW(cols[[1]])
  df <- data.frame(id = seq_len(n))
  for (k in names(cols)) df[[k]] <- cols[[k]]
  df
}

# duckdb's JSON text of each column (NA for NULL), in row order.
wn_json <- function(p, cols) {
  sql <- sprintf("SELECT %s FROM read_parquet(%s) ORDER BY id",
                 paste(sprintf("to_json(\"%s\") AS \"%s\"", cols, cols), collapse = ", "),
                 duckdb_path(p))
  duckdb_batch(sql)[[1]]$rows
}

# The raw footer, decoded field by field (helper-thrift.R).
wn_footer <- function(p) {
  bytes <- readBin(p, "raw", file.size(p))
  n <- length(bytes)
  len <- sum(as.double(as.integer(bytes[(n - 7):(n - 4)])) * 256^(0:3))
  thrift_decode(bytes[(n - 7 - len):(n - 8)])$value
}

# The levels of every data page of leaf k (from 1) in row group g, of a
# file written without compression: list(rep, def, values) per page.
wn_pages <- function(p, k, g = 1, max_rep, max_def) {
  bytes <- readBin(p, "raw", file.size(p))
  meta <- wn_footer(p)[["4"]][[g]][["1"]][[k]][["3"]]
  at <- if (is.null(meta[["11"]])) meta[["9"]] else meta[["11"]]
  end <- at + meta[["7"]]
  width <- function(m) max(1L, ceiling(log2(m + 1)))
  le32 <- function(b) sum(as.double(as.integer(b)) * 256^(0:3))
  pages <- list()
  while (at < end) {
    h <- th_page_header(bytes, at + 1)
    body <- bytes[at + h$header_size + seq_len(h$compressed_page_size)]
    at <- at + h$header_size + h$compressed_page_size
    if (h$type != 0) next
    n <- h$data_page_header[["1"]]
    pos <- 0
    levels <- function(m) {
      len <- le32(body[pos + 1:4])
      v <- .Call(C_okf_pq_rle, body, pos + 5, width(m), n, pos + 4 + len)$values
      pos <<- pos + 4 + len
      v
    }
    rep <- if (max_rep > 0) levels(max_rep) else integer(n)
    def <- levels(max_def)
    pages[[length(pages) + 1L]] <- list(rep = rep, def = def, n = n)
  }
  pages
}

test_that("duckdb reads lists, maps, structs and their nestings as we wrote them", {
  skip_if_no_duckdb()
  kv <- function(k, v) data.frame(key = k, value = v, stringsAsFactors = FALSE)
  cases <- list(
    # name, column, duckdb's JSON of each of its 4 rows
    list("ints", list(1:3, NULL, integer(0), c(NA, 5L)), c("[1,2,3]", NA, "[]", "[null,5]")),
    list("strs", list(c("a", NA, "\"q\""), character(0), NULL, "\u00e9"),
         c('["a",null,"\\"q\\""]', "[]", NA, '["\u00e9"]')),
    list("dbls", I(list(c(1, 1.5, NA), NULL, -0.25, numeric(0))),
         c("[1.0,1.5,null]", NA, "[-0.25]", "[]")),
    list("lgls", list(NA, c(TRUE, FALSE), NULL, logical(0)), c("[null]", "[true,false]", NA, "[]")),
    list("fcts", list(factor(c("b", NA, "a")), NULL, factor("a", levels = c("a", "b")),
                      factor(character(0), levels = c("a", "b"))),
         c('["b",null,"a"]', NA, '["a"]', "[]")),
    list("dates", list(as.Date(c("2020-01-02", NA)), NULL, as.Date(character(0)),
                       as.Date("1969-12-31")),
         c('["2020-01-02",null]', NA, "[]", '["1969-12-31"]')),
    list("bins", list(list(as.raw(1:2), NULL, raw(0)), NULL, list(), list(as.raw(255))),
         c('["\\\\x01\\\\x02",null,""]', NA, "[]", '["\\\\xFF"]')),
    list("map", list(kv(c("a", "b"), c(1, NA)), NULL, kv(character(0), numeric(0)), kv("z", 9)),
         c('{"a":1.0,"b":null}', NA, "{}", '{"z":9.0}')),
    list("map_of_lists", list(NULL, data.frame(key = 1:2, value = I(list(c("x", "y"), NULL))),
                              data.frame(key = 3L, value = I(list(character(0)))),
                              data.frame(key = integer(0), value = I(list()))),
         c(NA, '{"1":["x","y"],"2":null}', '{"3":[]}', "{}")),
    list("struct", data.frame(a = c(1L, NA, 3L, 4L), b = c("w", "x", NA, "z")),
         c('{"a":1,"b":"w"}', '{"a":null,"b":"x"}', '{"a":3,"b":null}', '{"a":4,"b":"z"}')),
    list("struct_of_list", data.frame(n = 1:4, l = I(list(1:2, NULL, integer(0), NA_integer_))),
         c('{"n":1,"l":[1,2]}', '{"n":2,"l":null}', '{"n":3,"l":[]}', '{"n":4,"l":[null]}')),
    list("struct_of_struct", local({
      st <- data.frame(s = 1:4)
      st$s <- data.frame(x = c(1.5, 2, NA, 4))
      st$y <- 4:1
      st
    }),
         c('{"s":{"x":1.5},"y":4}', '{"s":{"x":2.0},"y":3}', '{"s":{"x":null},"y":2}',
           '{"s":{"x":4.0},"y":1}')),
    list("list_of_structs", list(data.frame(x = 1:2, y = c("a", NA)), NULL,
                                 data.frame(x = integer(0), y = character(0)),
                                 data.frame(x = NA_integer_, y = "b")),
         c('[{"x":1,"y":"a"},{"x":2,"y":null}]', NA, "[]", '[{"x":null,"y":"b"}]')),
    list("list_of_lists", list(list(1:2, NULL, integer(0)), list(), NULL, list(NA_integer_)),
         c("[[1,2],null,[]]", "[]", NA, "[[null]]")),
    list("list3", list(list(list(1L, NULL), list()), NULL, list(NULL), list(list(integer(0)))),
         c("[[[1],null],[]]", NA, "[null]", "[[[]]]")),
    list("lists_of_maps", list(list(kv("a", 1), NULL, kv(character(0), numeric(0))), list(), NULL,
                               list(kv(c("p", "q"), c(NA, 2)))),
         c('[{"a":1.0},null,{}]', "[]", NA, '[{"p":null,"q":2.0}]')),
    list("list_of_structs_of_lists",
         list(data.frame(t = I(list(c("u", "v"), NULL))), NULL,
              data.frame(t = I(list(character(0)))), data.frame(t = I(list()))),
         c('[{"t":["u","v"]},{"t":null}]', NA, '[{"t":[]}]', "[]"))
  )
  df <- data.frame(id = 1:4)
  for (cs in cases) df[[cs[[1]]]] <- cs[[2]]
  p <- wn_path()
  write_parquet(df, p)
  got <- wn_json(p, vapply(cases, `[[`, "", 1))
  for (k in seq_along(cases)) {
    expect_identical(unname(got[, k]), cases[[k]][[3]], label = cases[[k]][[1]])
  }
  # A tibble column is a struct too.
  skip_if_not_installed("tibble")
  tb <- data.frame(id = 1:2)
  tb$t <- tibble::tibble(a = 1:2, b = list(1, NULL))
  write_parquet(tb, p)
  expect_identical(unname(wn_json(p, "t")[, 1]), c('{"a":1,"b":[1.0]}', '{"a":2,"b":null}'))
})

test_that("the schema has the groups of each shape, and each leaf's full path", {
  df <- wn_frame(l = list(1:2, NULL), m = list(data.frame(key = "a", value = 1), NULL),
                 s = data.frame(a = 1:2, b = c("x", NA)))
  p <- wn_path()
  write_parquet(df, p)
  f <- wn_footer(p)
  el <- vapply(f[["2"]], function(e) rawToChar(e[["4"]]), "")
  expect_identical(el, c("schema", "id", "l", "list", "element", "m", "key_value", "key", "value",
                         "s", "a", "b"))
  num <- function(e, id) if (is.null(e[[id]])) NA_real_ else e[[id]]
  # repetition (0 required, 1 optional, 2 repeated), children, converted type
  # (1 MAP, 3 LIST) and the logical type's member.
  got <- t(vapply(f[["2"]][-1], function(e) {
    c(num(e, "3"), num(e, "5"), num(e, "6"), if (is.null(e[["10"]])) NA else as.numeric(names(e[["10"]])))
  }, numeric(4)))
  want <- rbind(c(0, NA, NA, NA), c(1, 1, 3, 3), c(2, 1, NA, NA), c(1, NA, NA, NA),
                c(1, 1, 1, 2), c(2, 2, NA, NA), c(0, NA, 0, 1), c(1, NA, NA, NA),
                c(1, 2, NA, NA), c(0, NA, NA, NA), c(1, NA, 0, 1))
  expect_identical(unname(got), want)
  expect_identical(f[["2"]][[1]][["5"]], 4)
  paths <- lapply(f[["4"]][[1]][["1"]], function(ch) vapply(ch[["3"]][["3"]], rawToChar, ""))
  expect_identical(paths, list("id", c("l", "list", "element"), c("m", "key_value", "key"),
                               c("m", "key_value", "value"), c("s", "a"), c("s", "b")))
  s <- parquet_schema(p)
  expect_identical(s$name, c("id", "l", "l.list", "l.list.element", "m", "m.key_value",
                             "m.key_value.key", "m.key_value.value", "s", "s.a", "s.b"))
  expect_identical(s$repetition, c("REQUIRED", "OPTIONAL", "REPEATED", "OPTIONAL", "OPTIONAL",
                                   "REPEATED", "REQUIRED", "OPTIONAL", "OPTIONAL", "REQUIRED",
                                   "OPTIONAL"))
})

test_that("pages carry the repetition and definition levels of each shape", {
  df <- wn_frame(l = list(1:3, NULL, integer(0), c(NA, 5L)),
                 m = list(data.frame(key = c("a", "b"), value = c(1, NA)), NULL,
                          data.frame(key = character(0), value = numeric(0)),
                          data.frame(key = "c", value = 2)),
                 s = data.frame(a = c(1, NA, 3, 4)),
                 ll = list(list(1:2, NULL), list(), NULL, list(integer(0))))
  p <- wn_path()
  write_parquet(df, p, compression = "none")
  levels <- function(k, max_rep, max_def) {
    pg <- wn_pages(p, k, max_rep = max_rep, max_def = max_def)
    expect_length(pg, 1)
    list(rep = pg[[1]]$rep, def = pg[[1]]$def)
  }
  expect_identical(levels(2, 1, 3), list(rep = c(0L, 1L, 1L, 0L, 0L, 0L, 1L),
                                         def = c(3L, 3L, 3L, 0L, 1L, 2L, 3L)))
  expect_identical(levels(3, 1, 2), list(rep = c(0L, 1L, 0L, 0L, 0L), def = c(2L, 2L, 0L, 1L, 2L)))
  expect_identical(levels(4, 1, 3), list(rep = c(0L, 1L, 0L, 0L, 0L), def = c(3L, 2L, 0L, 1L, 3L)))
  expect_identical(levels(5, 0, 2), list(rep = integer(4), def = c(2L, 1L, 2L, 2L)))
  expect_identical(levels(6, 2, 5), list(rep = c(0L, 2L, 1L, 0L, 0L, 0L),
                                         def = c(5L, 5L, 2L, 1L, 0L, 3L)))
  # num_values counts the level entries; null_count those without a value.
  m <- parquet_metadata(p)$columns
  expect_identical(m$num_values, c(4, 7, 5, 5, 4, 6))
  expect_identical(m$null_count, c(0, 3, 2, 3, 1, 4))
  expect_identical(m$encodings[2:6], rep("PLAIN,RLE", 5))
})

test_that("pages and row groups end where a row ends, and the levels run on across them", {
  set.seed(7)
  n <- 3000
  len <- sample(0:12, n, TRUE)
  l <- lapply(len, function(k) sample(c(1:50, NA), k, TRUE))
  l[sample.int(n, 200)] <- list(NULL)
  ll <- lapply(seq_len(n), function(i) if (i %% 7 == 0) NULL else l[pmax(1, i - 0:(i %% 4))])
  df <- wn_frame(l = l, ll = ll)
  one <- wn_path()
  write_parquet(df, one, compression = "none")
  many <- wn_path()
  write_parquet(df, many, compression = "none", page_size = 64, row_group_size = 700)
  for (k in 2:3) {
    max_rep <- k - 1
    max_def <- if (k == 2) 3 else 5
    whole <- wn_pages(one, k, max_rep = max_rep, max_def = max_def)[[1]]
    pages <- unlist(lapply(1:5, function(g) wn_pages(many, k, g, max_rep, max_def)),
                    recursive = FALSE)
    expect_gt(length(pages), 20)
    expect_true(all(vapply(pages, function(pg) pg$rep[1] == 0L, NA)))
    expect_identical(unlist(lapply(pages, `[[`, "rep")), whole$rep)
    expect_identical(unlist(lapply(pages, `[[`, "def")), whole$def)
  }
  # Each row group's chunk counts its own entries.
  f <- wn_footer(many)
  rows <- vapply(f[["4"]], function(g) g[["3"]], 0)
  expect_identical(rows, c(700, 700, 700, 700, 200))
  entries <- vapply(f[["4"]], function(g) g[["1"]][[2]][["3"]][["5"]], 0)
  starts <- cumsum(c(0, rows))
  expect_identical(entries, vapply(1:5, function(g) {
    s <- (starts[g] + 1):starts[g + 1]
    sum(pmax(lengths(l[s]), 1))
  }, 0))
  skip_if_no_duckdb()
  same <- duckdb_batch(sprintf(
    "SELECT count(*) FROM (SELECT * FROM read_parquet(%s) EXCEPT ALL SELECT * FROM read_parquet(%s))",
    duckdb_path(one), duckdb_path(many)))
  expect_identical(unname(same[[1]]$rows[1, 1]), "0")
  js <- wn_json(many, "l")[, 1]
  want <- vapply(l, function(v) if (is.null(v)) NA_character_ else
    paste0("[", paste(ifelse(is.na(v), "null", v), collapse = ","), "]"), "")
  expect_identical(unname(js), want)
})

test_that("nested leaves have statistics of their values and null counts of their entries", {
  df <- wn_frame(l = list(c(5L, NA), NULL, integer(0), c(-3L, 9L)),
                 s = list(c("b", "a"), NULL, character(0), "c"),
                 st = data.frame(x = c(2.5, NA, -1, 0)),
                 e = list(NULL, NULL, integer(0), NULL))
  p <- wn_path()
  write_parquet(df, p)
  stats <- lapply(wn_footer(p)[["4"]][[1]][["1"]], function(ch) ch[["3"]][["12"]])
  le <- function(x, size) writeBin(x, raw(), size = size, endian = "little")
  expect_identical(lapply(stats[2:4], `[[`, "6"), list(le(-3L, 4), charToRaw("a"), le(-1, 8)))
  expect_identical(lapply(stats[2:4], `[[`, "5"), list(le(9L, 4), charToRaw("c"), le(2.5, 8)))
  expect_null(stats[[5]][["6"]])
  expect_identical(vapply(stats, `[[`, 0, "3"), c(0, 3, 2, 1, 4))
  m <- parquet_metadata(p)$columns
  expect_identical(m$column, c("id", "l.list.element", "s.list.element", "st.x",
                               "e.list.element"))
  expect_identical(m$null_count, c(0, 3, 2, 1, 4))
  expect_identical(m$num_values, c(4, 6, 5, 4, 4))
  expect_identical(m$min[[4]], -1)
})

test_that("the key keeps each leaf's R class under its dotted path", {
  skip_if_not_installed("bit64")
  df <- wn_frame(
    tags = list(factor(c("x", "y"), levels = c("y", "x", "z")), NULL),
    when = list(as.POSIXct("2020-05-01 10:00", tz = "Europe/Paris"), NULL),
    s = data.frame(a = I(c(1.5, 2)), f = factor(c("u", "v"), levels = c("v", "u"))),
    m = list(data.frame(key = "k", value = as.difftime(2, units = "mins")), NULL),
    big = list(NULL, bit64::as.integer64(c(1, 2))))
  p <- wn_path()
  write_parquet(df, p)
  meta <- parquet_metadata(p)$key_value[["oskelfile.r"]]
  e <- oskelfile:::pqm_decode(meta)
  expect_setequal(names(e), c("tags.list.element", "when.list.element", "s.a", "s.f",
                              "m.key_value.value", "big.list.element"))
  expect_identical(e[["tags.list.element"]], list(class = "factor", ordered = FALSE))
  expect_identical(e[["when.list.element"]], list(tzone = "Europe/Paris"))
  expect_identical(e[["s.a"]], list(asis = TRUE))
  expect_identical(e[["s.f"]], list(class = "factor", ordered = FALSE))
  expect_identical(e[["m.key_value.value"]],
                   list(class = "difftime", units = "mins", count = "units"))
  expect_identical(e[["big.list.element"]], list(class = "integer64"))
  # Without rows the levels are in the key; a list-column's own class and a
  # tibble column's are kept under the column's name.
  none <- df[0, c("id", "tags")]
  none$tags <- I(list())
  attr(none$tags, "note") <- "kept"
  write_parquet(none, p)
  e <- oskelfile:::pqm_decode(parquet_metadata(p)$key_value[["oskelfile.r"]])
  expect_identical(e$tags, list(asis = TRUE, attributes = list(note = "kept")))
  expect_null(e[["tags.list.element"]])
  st <- data.frame(id = integer(0))
  st$s <- data.frame(f = factor(character(0), levels = c("p", "q")))
  write_parquet(st, p)
  e <- oskelfile:::pqm_decode(parquet_metadata(p)$key_value[["oskelfile.r"]])
  expect_identical(e[["s.f"]]$levels, c("p", "q"))
  skip_if_not_installed("tibble")
  tb <- data.frame(id = 1:2)
  tb$t <- tibble::tibble(a = 1:2)
  tb$lt <- list(tibble::tibble(b = "x"), NULL)
  write_parquet(tb, p)
  e <- oskelfile:::pqm_decode(parquet_metadata(p)$key_value[["oskelfile.r"]])
  tbl <- list(class = c("tbl_df", "tbl", "data.frame"))
  expect_identical(e$t, list(frame = tbl))
  expect_identical(e[["lt.list.element"]], list(frame = tbl))
})

test_that("a list-column must hold one kind of element, named with its first bad row", {
  kv <- data.frame(key = "a", value = 1)
  bad <- list(
    list(list(1:2, NULL, "a"), "column 'x' is a list of integer vectors, but row 3 holds a character vector"),
    list(list(1L, 2.5), "column 'x' is a list of integer vectors, but row 2 holds a double vector"),
    list(list(NULL, factor("a"), factor("b")),
         "column 'x' is a list of factors, but row 3 holds a factor with other levels"),
    list(list(as.POSIXct(0, tz = "UTC", origin = "1970-01-01"),
              as.POSIXct(0, tz = "Asia/Tokyo", origin = "1970-01-01")),
         "column 'x' is a list of POSIXct vectors, but row 2 holds a POSIXct vector in another time zone"),
    list(list(data.frame(a = 1), data.frame(b = 2)),
         "column 'x' is a list of data frames, but row 2 holds a data frame with other columns"),
    list(list(kv, list(1)), "column 'x' is a list of data frames, but row 2 holds a list"),
    list(list(as.raw(1), 2L), "column 'x' is a list of raw vectors, but row 2 holds an integer vector"),
    list(list(list(1L), list(2L, "b")),
         "column 'x.list.element' is a list of integer vectors, but row 2 holds a character vector"),
    list(list(data.frame(a = 1L), NULL, data.frame(a = "z")),
         "column 'x.list.element.a' is an integer vector in row 1, but a character vector in row 3"),
    list(list(data.frame(key = c("a", NA), value = 1:2)), "column 'x' has a missing map key (row 1)"),
    list(list(NULL, list(kv, data.frame(key = NA_character_, value = 1))),
         "column 'x.list.element' has a missing map key (row 2)"),
    list(list(data.frame(key = I(list(1, 2)), value = 1:2)),
         "column 'x' is a map whose keys are lists; a map's keys must be single values"),
    list(list(matrix(1:4, 2)), "column 'x' is a list of matrices or arrays, which write_parquet() cannot write"),
    list(list(1i), "column 'x.list.element' is of class complex, which write_parquet() cannot write"),
    list(list(as.POSIXlt("2020-01-01", tz = "UTC")),
         "column 'x.list.element' is of class POSIXlt/POSIXt, which write_parquet() cannot write"),
    list(list(data.frame()), "column 'x.list.element' is a data frame without columns, which Parquet cannot hold"),
    list(data.frame(a = 1:3)[, 0, drop = FALSE],
         "column 'x' is a data frame without columns, which Parquet cannot hold"),
    list(data.frame(a = 1:3, a = 4:6, check.names = FALSE),
         "column 'x': column names must be unique ('a' appears more than once)"),
    list(structure(list(1:3, 4:6), names = c("a", ""), class = "data.frame", row.names = c(NA, -3L)),
         "column 'x': every column must have a name (column 2 has none)")
  )
  for (b in bad) {
    df <- data.frame(id = 1:3)
    v <- b[[1]]
    if (!is.data.frame(v)) v <- c(v, rep(list(NULL), 3 - length(v)))
    df$x <- v
    p <- wn_path()
    e <- tryCatch(write_parquet(df, p), error = identity)
    expect_s3_class(e, "oskelfile_error_argument")
    expect_identical(conditionMessage(e), paste0("parquet: ", b[[2]]), label = b[[2]])
    expect_false(file.exists(p))
  }
  # A dotted name that is also a nested column's path.
  same <- wn_frame(s = data.frame(a = 1:3))
  same$s.a <- 1:3
  expect_identical(wn_err(write_parquet(same, wn_path())),
                   paste("parquet: two columns would both be named 's.a' in the file (a column",
                         "whose name has dots, and the path of a nested one); rename one"))
  # Strings that are not UTF-8 name the leaf and the row.
  bad_text <- wn_frame(s = list(NULL, c("ok", NA), "bad \xff"))
  expect_identical(wn_err(write_parquet(bad_text, wn_path())),
                   "parquet: column 's.list.element' holds a string that is not valid UTF-8 (row 3)")
  # Lists 127 deep take the 255 levels a Parquet reader takes; one more is
  # refused.
  deep <- 1L
  for (k in 1:126) deep <- list(deep)
  p <- wn_path()
  write_parquet(wn_frame(x = list(deep)), p)
  s <- parquet_schema(p)
  expect_identical(s$name[nrow(s)], paste0("x", strrep(".list.element", 127)))
  expect_identical(max(s$depth), 1L + 2L * 127L)
  expect_identical(wn_err(write_parquet(wn_frame(x = list(list(deep))), wn_path())),
                   sprintf("parquet: column 'x%s' nests deeper than Parquet allows (255 levels)",
                           strrep(".list.element", 128)))
  # A value the native writer refuses names the nested leaf and its row.
  far <- wn_frame(d = list(NULL, NULL, structure(c(0, 2^40), class = "Date")))
  expect_identical(wn_err(write_parquet(far, wn_path())),
                   "parquet: column 'd.list.element' holds a date outside the range of a Parquet DATE (row 3)")
})

test_that("nested columns read back as they were written", {
  kv <- function(k, v) data.frame(key = k, value = v, stringsAsFactors = FALSE)
  # A list-column inside a data frame, made without I().
  with_list <- function(d, name, v) {
    d[[name]] <- v
    d
  }
  frames <- list(
    wn_frame(l = list(1:3, NULL, integer(0), c(NA, 5L))),
    wn_frame(s = list(c("a", NA), character(0), NULL, "\u00e9")),
    wn_frame(f = list(factor(c("b", NA), levels = c("b", "a")), NULL,
                      factor(character(0), levels = c("b", "a")), factor("a", levels = c("b", "a")))),
    wn_frame(t = list(as.POSIXct(c(0.5, NA), tz = "Asia/Tokyo", origin = "1970-01-01"), NULL,
                      .POSIXct(numeric(0), tz = "Asia/Tokyo"), .POSIXct(1e9, tz = "Asia/Tokyo"))),
    wn_frame(d = list(as.Date("2020-01-01"), NULL, as.Date(NA), as.Date(character(0)))),
    wn_frame(b = list(list(as.raw(1:2), NULL), NULL, list(), list(raw(0)))),
    wn_frame(m = list(kv(c("a", "b"), c(1, NA)), NULL, kv(character(0), numeric(0)), kv("z", 9))),
    wn_frame(st = data.frame(a = c(1L, NA, 3L, 4L), b = c("w", "x", NA, "z"))),
    wn_frame(ls = list(data.frame(x = 1:2, y = c("a", NA)), NULL,
                       data.frame(x = integer(0), y = character(0)), data.frame(x = 3L, y = "b"))),
    wn_frame(ll = list(list(1:2, NULL, integer(0)), list(), NULL, list(NA_integer_))),
    wn_frame(sl = data.frame(n = 1:4, l = I(list(1:2, NULL, integer(0), NA_integer_)))),
    wn_frame(ml = list(NULL, data.frame(key = 1:2, value = I(list(c("x", "y"), NULL))),
                       data.frame(key = 3L, value = I(list(character(0)))),
                       data.frame(key = integer(0), value = I(list())))),
    # Without I(), and a list-column beside a flat I() column.
    wn_frame(sl = with_list(data.frame(n = 1:4), "l", list(1:2, NULL, integer(0), NA_integer_)),
             a = I(list(1, 2, 3, 4))))
  if (requireNamespace("tibble", quietly = TRUE)) {
    frames <- c(frames, list(wn_frame(tb = tibble::tibble(a = 1:4, b = c("x", NA, "y", "z")),
                                      lt = list(tibble::tibble(x = 1:2), NULL,
                                                tibble::tibble(x = integer(0)), tibble::tibble(x = 3L)))))
  }
  if (requireNamespace("bit64", quietly = TRUE)) {
    frames <- c(frames, list(wn_frame(i = list(bit64::as.integer64(c(1, NA)), NULL,
                                                bit64::integer64(0), bit64::as.integer64(-5)))))
  }
  for (df in frames) {
    p <- wn_path()
    write_parquet(df, p)
    expect_identical(read_parquet(p), df, label = names(df)[2])
    write_parquet(df, p, row_group_size = 1, page_size = 1)
    expect_identical(read_parquet(p), df, label = names(df)[2])
  }
})
