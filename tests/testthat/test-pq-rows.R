rows_call <- function(page, def_pos, def_end, idx_pos, width, values, n, column = "col") {
  .Call(C_okf_pq_rows, as.raw(page), def_pos, def_end, idx_pos, width, values, n, column)
}

# A page of levels followed by indices; positions as the R code would give them.
make_page <- function(levels, indices, width, prefix = raw(0)) {
  lv <- hyb_bp(levels, 1)
  ix <- hyb_bp(indices, width)
  list(page = c(prefix, lv, as.raw(width), ix),
       def_pos = length(prefix) + 1, def_end = length(prefix) + length(lv),
       idx_pos = length(prefix) + length(lv) + 2)
}

na_of <- function(v) if (is.list(v)) list(NULL) else v[NA_integer_]

test_that("levels and indices build each kind with NA in absent rows", {
  levels <- c(1, 0, 1, 1, 0, 0, 1, 1, 0, 1)
  idx <- c(2, 0, 2, 3, 1, 0)
  pg <- make_page(levels, idx, 2, prefix = as.raw(c(0xEE, 0xEE)))
  dicts <- list(c(TRUE, FALSE, NA, TRUE), c(10L, -20L, NA, 2147483647L),
                c(1.5, -Inf, NaN, 1e300), c("a", "\u00e9t\u00e9", NA, ""),
                list(1:3, "x", NULL, list(a = 1)))
  for (d in dicts) {
    want <- d[rep(1L, 10)]
    want[levels == 0] <- na_of(d)
    want[levels == 1] <- d[idx + 1]
    got <- rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 2L, d, 10)
    expect_identical(got, want, info = typeof(d))
    # the same rows from the present values themselves, without indices
    plain <- rows_call(pg$page, pg$def_pos, pg$def_end, 0, 0L, d[idx + 1], 10)
    expect_identical(plain, want, info = typeof(d))
  }
})

test_that("a page without levels or indices gives the values, bare", {
  f <- factor(c("b", "a", "b"))
  expect_identical(rows_call(raw(0), 0, 0, 0, 0L, f, 3), c(2L, 1L, 2L))
  named <- c(x = 1.5, y = 2)
  expect_identical(rows_call(raw(0), 0, 0, 0, 0L, named, 2), c(1.5, 2))
  expect_identical(rows_call(raw(0), 0, -3, 0, 0L, list(a = 1, b = "z"), 2), list(1, "z"))
  expect_identical(rows_call(raw(0), 0, 0, 0, 0L, 1:3, 3), 1:3)  # an ALTREP sequence
  expect_identical(rows_call(raw(0), 0, 0, 0, 0L, character(0), 0), character(0))
  expect_identical(
    err_msg(rows_call(raw(0), 0, 0, 0, 0L, 1:2, 3)),
    "parquet: page of column col holds 2 values for 3 present rows")
})

test_that("n = 0 gives an empty vector of the values' kind", {
  for (d in list(logical(0), 1L, 2, "a", list(1)))
    expect_identical(rows_call(as.raw(c(0x03, 0xFF)), 1, 2, 3, 1L, d, 0), d[0])
})

test_that("all rows absent: every row NA, no index read", {
  lv <- hyb_rle(5, 0, 1)
  page <- c(lv, as.raw(0x80))  # an index stream that would fail if read
  expect_identical(rows_call(page, 1, 2, 3, 7L, c("a", "b"), 5), rep(NA_character_, 5))
  expect_identical(rows_call(page, 1, 2, 3, 7L, list(1), 5), vector("list", 5))
  expect_identical(rows_call(page, 1, 2, 0, 0L, double(0), 5), rep(NA_real_, 5))
  expect_identical(err_msg(rows_call(page, 1, 2, 0, 0L, 1, 5)),
                   "parquet: page of column col holds 1 values for 0 present rows")
})

test_that("width 0 gives every present row the first value without reading indices", {
  page <- c(hyb_bp(c(1, 0, 1), 1), as.raw(0x80))
  expect_identical(rows_call(page, 1, 2, 3, 0L, c(7L, 8L), 3), c(7L, NA, 7L))
  expect_identical(err_msg(rows_call(page, 1, 2, 3, 0L, integer(0), 3)),
                   "parquet: dictionary index out of range in column col")
})

test_that("indices must be below the dictionary's length", {
  pg <- make_page(c(1, 1, 0, 1), c(0, 3, 2), 2)
  d <- c(10, 20, 30, 40)
  expect_identical(rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 2L, d, 4),
                   c(10, 40, NA, 30))
  expect_identical(err_msg(rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 2L,
                                     d[1:3], 4, "my col")),
                   "parquet: dictionary index out of range in column my col")
})

test_that("levels and indices that run out name what was read", {
  # empty level range: def_pos - 1 > def_end
  expect_identical(err_msg(rows_call(as.raw(c(0x02, 0x01)), 3, 1, 0, 0L, 1, 1)),
                   "parquet: RLE data ran out after 0 of 1 values")
  expect_identical(err_msg(rows_call(as.raw(c(0x02, 0x01)), 1, 0, 0, 0L, 1, 1)),
                   "parquet: RLE data ran out after 0 of 1 values")
  # a start far beyond the page is an empty range too
  expect_identical(err_msg(rows_call(as.raw(c(0x02, 0x01)), 1e300, 2, 0, 0L, 1, 1)),
                   "parquet: RLE data ran out after 0 of 1 values")
  # levels for 3 of 5 rows
  expect_identical(err_msg(rows_call(hyb_rle(3, 1, 1), 1, 2, 0, 0L, 1:5, 5)),
                   "parquet: RLE data ran out after 3 of 5 values")
  # an empty index stream at len + 1
  page <- hyb_rle(4, 1, 1)
  expect_identical(err_msg(rows_call(page, 1, 2, 3, 3L, 1:3, 4)),
                   "parquet: RLE data ran out after 0 of 4 values")
  # 2 indices for 3 present rows (of 4)
  page <- c(hyb_bp(c(1, 1, 0, 1), 1), hyb_rle(2, 1, 3))
  expect_identical(err_msg(rows_call(page, 1, 2, 3, 3L, 1:3, 4)),
                   "parquet: RLE data ran out after 2 of 3 values")
})

test_that("a definition level above 1 is refused with the level", {
  page <- c(hyb_rle(2, 1, 1), hyb_rle(1, 2, 1))
  expect_identical(err_msg(rows_call(page, 1, length(page), 0, 0L, 1:3, 3)),
                   "parquet: column col has a definition level of 2, above its maximum of 1")
  page <- hyb_rle(1, 255, 1)
  expect_identical(err_msg(rows_call(page, 1, 2, 0, 0L, 1, 1, "z")),
                   "parquet: column z has a definition level of 255, above its maximum of 1")
})

test_that("damage in either stream raises the run messages", {
  ten <- c(rep(0x80, 9), 0x81)
  expect_identical(err_msg(rows_call(ten, 1, 10, 0, 0L, 1, 1)),
                   "parquet: RLE run header longer than 10 bytes")
  expect_identical(err_msg(rows_call(c(hyb_rle(1, 1, 1), 0x80), 1, 3, 0, 0L, 1, 2)),
                   "parquet: RLE run header runs past its data")
  # levels are bounded by def_end even when more bytes follow
  expect_identical(err_msg(rows_call(c(0x03, 0xFF), 1, 1, 0, 0L, 1:8, 8)),
                   "parquet: bit-packed run of 1 groups runs past its data")
  page <- c(hyb_rle(1, 1, 1), ten)
  expect_identical(err_msg(rows_call(page, 1, 2, 3, 5L, 1:3, 1)),
                   "parquet: RLE run header longer than 10 bytes")
  page <- c(hyb_rle(1, 1, 1), 0x02, 0x00, 0x00, 0x00, 0x80)
  expect_identical(err_msg(rows_call(page, 1, 2, 3, 32L, 1:3, 1)),
                   "parquet: RLE value above 2^31")
  page <- c(hyb_rle(1, 1, 1), 0x02, 0x01)
  expect_identical(err_msg(rows_call(page, 1, 2, 3, 9L, 1:3, 1)),
                   "parquet: RLE run value runs past its data")
})

test_that("strings are shared and list elements referenced, not copied", {
  lat <- "caf\xe9"
  Encoding(lat) <- "latin1"
  byt <- "\xff\xfe"
  Encoding(byt) <- "bytes"
  d <- c(lat, byt, "plain")
  pg <- make_page(c(1, 1, 1, 0), c(0, 1, 0), 2)
  got <- rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 2L, d, 4)
  expect_identical(Encoding(got), c("latin1", "bytes", "latin1", "unknown"))
  expect_identical(got, c(lat, byt, lat, NA))

  e <- new.env()
  v <- c(1, 2, 3)
  d <- list(e, v)
  pg <- make_page(c(1, 1, 0, 1), c(0, 1, 1), 1)
  got <- rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 1L, d, 4)
  expect_true(identical(got[[1]], e))  # the same environment
  expect_null(got[[3]])
  # rows that reference one object still behave as values
  got[[2]][1] <- 99
  expect_identical(got[[4]], c(1, 2, 3))
  expect_identical(d[[2]], c(1, 2, 3))
  expect_identical(v, c(1, 2, 3))
})

test_that("doubles are copied bit for bit", {
  payload <- readBin(as.raw(c(1, 0, 0, 0, 0, 0, 0xF8, 0x7F)), "double")  # a NaN with payload 1
  d <- c(NA_real_, NaN, payload, -0)
  got <- rows_call(raw(0), 0, 0, 0, 0L, d, 4)
  expect_identical(writeBin(got, raw()), writeBin(d, raw()))
  pg <- make_page(c(0, 1), 2, 2)
  got <- rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 2L, d, 2)
  expect_identical(writeBin(got, raw()), writeBin(c(NA_real_, payload), raw()))
})

test_that("a column that is not one string is named ?", {
  for (col in list(NULL, c("a", "b"), 1, character(0)))
    expect_identical(err_msg(rows_call(raw(0), 0, 0, 0, 0L, 1, 2, col)),
                     "parquet: page of column ? holds 1 values for 2 present rows")
  nm <- "caf\xe9"
  Encoding(nm) <- "latin1"
  expect_identical(enc2utf8(err_msg(rows_call(raw(0), 0, 0, 0, 0L, 1, 2, nm))),
                   "parquet: page of column caf\u00e9 holds 1 values for 2 present rows")
})

test_that("long runs build large pages", {
  lv <- c(hyb_rle(1e6, 1, 1), hyb_rle(1, 0, 1))
  page <- c(lv, hyb_rle(999999, 2, 2), hyb_rle(1, 1, 2))
  got <- rows_call(page, 1, length(lv), length(lv) + 1, 2L, c("x", "y", "z"), 1e6 + 1)
  expect_identical(got, c(rep("z", 999999), "y", NA))
})

test_that("random pages match indexing in R", {
  set.seed(7)
  d <- sprintf("v%03d", 0:999)
  for (k in 1:20) {
    n <- sample(0:300, 1)
    levels <- as.integer(runif(n) > 0.1)
    idx <- sample(0:999, sum(levels), replace = TRUE)
    pg <- make_page(levels, idx, 10)
    want <- d[idx + 1][cumsum(levels)]
    want[levels == 0] <- NA
    got <- rows_call(pg$page, pg$def_pos, pg$def_end, pg$idx_pos, 10L, d, n)
    expect_identical(got, want)
  }
})

test_that("bad arguments raise the internal messages", {
  for (x in list("a", 1L, NULL))
    expect_identical(err_msg(.Call(C_okf_pq_rows, x, 0, 0, 0, 0L, 1, 1, "c")),
                     "parquet: internal: `page` must be raw")
  for (v in list(NULL, as.raw(1), 1i, sum, quote(x), new.env()))
    expect_identical(err_msg(rows_call(raw(4), 0, 0, 0, 0L, v, 1)),
                     "parquet: internal: values of an unexpected type")
  bad <- list(
    list(def_pos = -1), list(def_pos = 0.5), list(def_pos = NA), list(def_pos = Inf),
    list(def_end = NA_real_), list(def_end = 5), list(def_end = Inf),
    list(idx_pos = -1), list(idx_pos = 0.5), list(idx_pos = 6), list(idx_pos = NaN),
    list(n = -1), list(n = 2^31), list(n = NA), list(width = -1L), list(width = 33L),
    list(width = NA_integer_)
  )
  for (a in bad) {
    args <- modifyList(list(def_pos = 0, def_end = 4, idx_pos = 0, width = 0L, n = 1), a)
    expect_identical(
      err_msg(rows_call(raw(4), args$def_pos, args$def_end, args$idx_pos, args$width, 1,
                        args$n)),
      "parquet: internal: bad position, count or width", info = deparse(a))
  }
  # the limits themselves are accepted
  expect_identical(rows_call(raw(4), 0, -1e9, 5, 32L, 1, 0), double(0))
  expect_identical(err_msg(rows_call(raw(4), 0, 4, 5, 32L, 1, 2^31 - 1)),
                   "parquet: RLE data ran out after 0 of 2147483647 values")
})
