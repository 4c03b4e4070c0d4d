# Nested columns from hand-made files: a list of structs l (optional LIST of
# optional elements, each a struct of optional INT32 fields), its fields'
# chunks one version 1 page each, so that every level can be set wrong.

nl_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
nl_le32 <- function(x) writeBin(as.integer(x), raw(), size = 4, endian = "little")

# A field's page: entries of (rep, def), and the values of those at the
# maximum definition level (levels of dw bits).
nl_page <- function(rep, def, values, n = length(rep), dw = 3) {
  body <- c(nl_le32(length(r <- hyb_bp(rep, 1))), r, nl_le32(length(d <- hyb_bp(def, dw))), d,
            nl_le32(values))
  inner <- tw_struct(tf_i32(1, n), tf_i32(2, 0L), tf_i32(3, 3L), tf_i32(4, 3L))
  c(tw_struct(tf_i32(1, 0L), tf_i32(2, length(body)), tf_i32(3, length(body)), tf_struct(5, inner)),
    body)
}

# A one-row-group file of `rows` rows whose fields (named list of pages)
# make up l's struct; entries: each chunk's stated values.  With map, the
# column is m, a MAP whose key_value group holds the fields (a required key
# and an optional value).
nl_file <- function(fields, rows, entries = NULL, map = FALSE) {
  head <- if (map) {
    list(tw_struct(tf_i32(3, 1L), tf_binary(4, "m"), tf_i32(5, 1L), tf_i32(6, 1L)),
         tw_struct(tf_i32(3, 2L), tf_binary(4, "key_value"), tf_i32(5, 2L)))
  } else {
    list(tw_struct(tf_i32(3, 1L), tf_binary(4, "l"), tf_i32(5, 1L), tf_i32(6, 3L)),
         tw_struct(tf_i32(3, 2L), tf_binary(4, "list"), tf_i32(5, 1L)),
         tw_struct(tf_i32(3, 1L), tf_binary(4, "element"), tf_i32(5, length(fields))))
  }
  path <- if (map) list("m", "key_value") else list("l", "list", "element")
  reps <- if (map) c(0L, 1L) else rep(1L, length(fields))
  schema <- c(list(tw_struct(tf_binary(4, "schema"), tf_i32(5, 1L))), head,
              lapply(seq_along(fields), function(k) {
                tw_struct(tf_i32(1, 1L), tf_i32(3, reps[k]), tf_binary(4, names(fields)[k]))
              }))
  body <- charToRaw("PAR1")
  chunks <- list()
  for (k in seq_along(fields)) {
    page <- fields[[k]]$page
    at <- length(body)
    n <- if (is.null(entries)) fields[[k]]$n else entries[k]
    meta <- tw_struct(tf_i32(1, 1L), tf_list_i32(2, 0L),
                      tf_list_binary(3, c(path, names(fields)[k])),
                      tf_i32(4, 0L), tf_i64(5, n), tf_i64(6, length(page)), tf_i64(7, length(page)),
                      tf_i64(9, at))
    chunks[[k]] <- tw_struct(tf_i64(2, at), tf_struct(3, meta))
    body <- c(body, page)
  }
  group <- tw_struct(tf_list_struct(1, chunks), tf_i64(2, length(body) - 4), tf_i64(3, rows))
  footer <- tw_struct(tf_i32(1, 1L), tf_list_struct(2, schema), tf_i64(3, rows),
                      tf_list_struct(4, list(group)))
  f <- tempfile("okf", fileext = ".parquet")
  writeBin(c(body, footer, nl_le32(length(footer)), charToRaw("PAR1")), f)
  f
}

nl_field <- function(rep, def, values, dw = 3) {
  list(page = nl_page(rep, def, values, dw = dw), n = length(rep))
}

test_that("a list of structs reads with null and empty lists and null elements", {
  # Rows: [{a: 1, b: 2}, null, {a: NA, b: 3}], [], NULL.
  a <- nl_field(c(0, 1, 1, 0, 0), c(4, 2, 3, 1, 0), 1L)
  b <- nl_field(c(0, 1, 1, 0, 0), c(4, 2, 4, 1, 0), c(2L, 3L))
  f <- nl_file(list(a = a, b = b), rows = 3)
  got <- read_parquet(f)
  expect_identical(names(got), "l")
  expect_identical(got$l[[1]], data.frame(a = c(1L, NA, NA), b = c(2L, NA, 3L)))
  expect_identical(got$l[[2]], data.frame(a = integer(), b = integer()))
  expect_null(got$l[[3]])
  expect_identical(read_parquet(f, n_max = 1)$l, got$l[1])
  expect_identical(read_parquet(f, columns = 1L), got)
})

test_that("levels that break the nesting are damage naming column, row group and page", {
  at <- "page 1 of column 'l.list.element.a' in row group 1"
  good_b <- nl_field(c(0, 0), c(4, 4), c(1L, 2L))
  cases <- list(
    list(nl_field(c(0, 0), c(5, 4), 1L), 2,
         paste(at, "has a definition level of 5, above its maximum of 4")),
    list(nl_field(c(1, 0), c(4, 4), c(1L, 2L)), 2,
         paste(at, "begins the column chunk inside a record (repetition level 1, not 0)")),
    list(nl_field(c(0, 1), c(1, 4), 1L), 2,
         paste(at, "has an entry of repetition level 1 after one of definition level 1,",
               "which leaves that list empty or null")),
    list(nl_field(c(0, 0, 0), c(4, 4, 4), 1:3), 2,
         "column 'l.list.element.a' in row group 1 holds 3 rows by its repetition levels, not the row group's 2"),
    list(nl_field(c(0, 1, 0), c(4, 4, 4), 1:3), 2,
         "the levels of columns 'l.list.element.a' and 'l.list.element.b' in row group 1 do not agree",
         "b"))
  for (cs in cases) {
    fields <- if (length(cs) > 3) list(a = good_b, b = cs[[1]]) else list(a = cs[[1]], b = good_b)
    f <- nl_file(fields, rows = cs[[2]])
    e <- tryCatch(read_parquet(f), error = identity)
    expect_s3_class(e, "oskelfile_error_damaged")
    expect_identical(conditionMessage(e), paste0("parquet: ", cs[[3]]))
  }
  # A map's keys and values must have the same entries.
  key <- nl_field(c(0, 1, 0), c(2, 2, 0), 1:2, dw = 2)
  f <- nl_file(list(key = key, value = nl_field(c(0, 1, 0), c(3, 2, 0), 10L, dw = 2)), rows = 2,
               map = TRUE)
  expect_identical(read_parquet(f)$m, list(data.frame(key = 1:2, value = c(10L, NA)), NULL))
  f <- nl_file(list(key = key, value = nl_field(c(0, 0), c(3, 0), 10L, dw = 2)), rows = 2, map = TRUE)
  expect_identical(nl_err(read_parquet(f)),
                   paste("parquet: the levels of columns 'm.key_value.key' and 'm.key_value.value'",
                         "in row group 1 do not agree"))
  # A chunk that states more values than its pages hold, or fewer.
  a <- nl_field(c(0, 0), c(4, 4), 1:2)
  expect_identical(nl_err(read_parquet(nl_file(list(a = a, b = a), 2, entries = c(3, 2)))),
                   "parquet: column 'l.list.element.a' in row group 1 ends after 2 of its 3 values")
  expect_identical(nl_err(read_parquet(nl_file(list(a = a, b = a), 2, entries = c(1, 2)))),
                   "parquet: column 'l.list.element.a' has 1 values in a row group of 2 rows")
})

test_that("a path into a struct picks its field; paths into lists are refused", {
  a <- nl_field(c(0, 0), c(4, 4), 1:2)
  f <- nl_file(list(a = a), rows = 2)
  expect_identical(nl_err(read_parquet(f, columns = "l.list.element.a")),
                   "parquet: column 'l.list.element.a' lies inside the list or map 'l': read 'l' whole")
  expect_identical(nl_err(read_parquet(f, columns = "l.x")),
                   "parquet: column 'l.x' lies inside the list or map 'l': read 'l' whole")
  expect_identical(nl_err(read_parquet(f, columns = "m.x")), "parquet: the file has no column 'm.x'")
  expect_identical(nl_err(read_parquet(f, columns = 2)), "parquet: the file has no column 2 (it has 1)")
  # A struct's field by its path: a column named by the path.
  r <- test_path("parquet", "repeated_no_annotation.parquet")
  whole <- read_parquet(r)
  got <- read_parquet(r, columns = c("phoneNumbers.phone", "id"))
  expect_identical(names(got), c("phoneNumbers.phone", "id"))
  expect_identical(got$phoneNumbers.phone, whole$phoneNumbers$phone)
  expect_identical(lengths(got$phoneNumbers.phone), c(0L, 0L, 2L, 2L, 2L, 2L))
})
