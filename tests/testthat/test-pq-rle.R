rle_call <- function(bytes, width, n, pos = 1, end = length(bytes)) {
  .Call(C_okf_pq_rle, as.raw(bytes), pos, width, n, end)
}
ten <- function(last) c(rep(0x80, 9), last)  # a 10-byte run header

test_that("runs decode to the worked values and report where they stopped", {
  cases <- list(
    # width 1, one bit-packed group 0x05
    list(b = c(0x03, 0x05), w = 1, n = 8, v = c(1, 0, 1, 0, 0, 0, 0, 0), pos = 3),
    # width 3, one group 0x88 0xC6 0xFA
    list(b = c(0x03, 0x88, 0xC6, 0xFA), w = 3, n = 8, v = 0:7, pos = 5),
    # 5 of the group's 8 values: the whole group counts as read
    list(b = c(0x03, 0x88, 0xC6, 0xFA, 0x99), w = 3, n = 5, v = 0:4, pos = 5),
    # RLE run of 5 sevens
    list(b = c(0x0A, 0x07), w = 3, n = 5, v = rep(7, 5), pos = 3),
    # the header after the last value needed is not read
    list(b = c(0x04, 0x01, 0xFF), w = 1, n = 2, v = c(1, 1), pos = 3),
    # an empty RLE run is skipped, its value byte consumed
    list(b = c(0x00, 0x09, 0x04, 0x02), w = 4, n = 2, v = c(2, 2), pos = 5),
    # a bit-packed run of 0 groups is skipped
    list(b = c(0x01, 0x04, 0x02), w = 4, n = 2, v = c(2, 2), pos = 4),
    # a 10-byte header whose tenth byte is 0x01: 2^63, an RLE run of 2^62
    list(b = c(ten(0x01), 0x05), w = 3, n = 3, v = rep(5, 3), pos = 12),
    # of the tenth byte only the lowest bit counts
    list(b = c(ten(0x7F), 0x05), w = 3, n = 2, v = c(5, 5), pos = 12),
    list(b = c(0x85, rep(0x80, 8), 0x00, 0xFF, 0x00), w = 1, n = 16,
         v = c(rep(1, 8), rep(0, 8)), pos = 13),
    # width 32: 2^31 - 1 is the largest value
    list(b = c(0x02, 0xFF, 0xFF, 0xFF, 0x7F), w = 32, n = 1, v = 2147483647, pos = 6),
    # an RLE value is not masked to the width
    list(b = c(0x02, 0xFF), w = 1, n = 1, v = 255, pos = 3),
    # width 9 takes two value bytes, little-endian
    list(b = c(0x06, 0xFF, 0x01), w = 9, n = 3, v = rep(511, 3), pos = 4),
    # runs one after another: 2 threes, then a group of 1 1 0 0 2 0 0 0
    list(b = c(0x04, 0x03, 0x03, 0x05, 0x02, 0x01), w = 2, n = 7, v = c(3, 3, 1, 1, 0, 0, 2),
         pos = 6)
  )
  for (cs in cases) {
    got <- rle_call(cs$b, cs$w, cs$n)
    expect_identical(names(got), c("values", "pos"))
    expect_identical(got$values, as.integer(cs$v), info = paste(cs$b, collapse = " "))
    expect_identical(got$pos, as.integer(cs$pos), info = paste(cs$b, collapse = " "))
  }
})

test_that("n = 0 reads no header and reports the start", {
  expect_identical(rle_call(c(0x80), 1, 0), list(values = integer(0), pos = 1L))
  expect_identical(rle_call(raw(0), 1, 0), list(values = integer(0), pos = 1L))
  expect_identical(rle_call(c(1, 2, 3), 1, 0, pos = 2.9), list(values = integer(0), pos = 2L))
  # a start beyond the buffer is held at its end
  expect_identical(rle_call(c(1, 2, 3), 1, 0, pos = 40)$pos, 4L)
})

test_that("the start and the bound are honoured and clamped", {
  b <- c(0xAA, 0x04, 0x03, 0x02, 0x01)
  expect_identical(rle_call(b, 2, 2, pos = 2, end = 3)$values, c(3L, 3L))
  expect_identical(rle_call(b, 2, 1, pos = 4, end = 100), list(values = 1L, pos = 6L))
  expect_identical(err_msg(rle_call(b, 2, 1, pos = 2, end = -5)),
                   "parquet: RLE data ran out after 0 of 1 values")
  expect_identical(err_msg(rle_call(b, 2, 2, pos = 6)),
                   "parquet: RLE data ran out after 0 of 2 values")
  expect_identical(err_msg(rle_call(b, 2, 1, pos = 3, end = 2)),
                   "parquet: RLE data ran out after 0 of 1 values")
  # the bound cuts the run's value: bytes past `end` are never read
  expect_identical(err_msg(rle_call(b, 2, 1, pos = 2, end = 2)),
                   "parquet: RLE run value runs past its data")
})

test_that("damaged runs raise their messages", {
  cases <- list(
    list(b = ten(0x81), w = 1, n = 1, msg = "parquet: RLE run header longer than 10 bytes"),
    # over-long is reported even when the header also reaches the end
    list(b = c(ten(0x81)), w = 1, n = 1, end = 10,
         msg = "parquet: RLE run header longer than 10 bytes"),
    list(b = c(0x80), w = 1, n = 1, msg = "parquet: RLE run header runs past its data"),
    list(b = c(0x80, 0x80, 0x01), w = 1, n = 1, end = 2,
         msg = "parquet: RLE run header runs past its data"),
    list(b = c(0x05, 1, 2, 3, 4, 5), w = 3, n = 1,
         msg = "parquet: bit-packed run of 2 groups runs past its data"),
    list(b = c(ten(0x01) + c(1, rep(0, 9)), 0), w = 1, n = 1,
         msg = "parquet: bit-packed run of 4611686018427387904 groups runs past its data"),
    list(b = c(0x02, 0x01), w = 16, n = 1, msg = "parquet: RLE run value runs past its data"),
    list(b = c(0x02, 0x00, 0x00, 0x00, 0x80), w = 32, n = 1,
         msg = "parquet: RLE value above 2^31"),
    # an empty run's value is still tested
    list(b = c(0x00, 0xFF, 0xFF, 0xFF, 0xFF), w = 32, n = 1,
         msg = "parquet: RLE value above 2^31"),
    list(b = c(0x03, rep(0xFF, 32)), w = 32, n = 1, msg = "parquet: RLE value above 2^31"),
    list(b = c(0x06, 0x01), w = 1, n = 5,
         msg = "parquet: RLE data ran out after 3 of 5 values"),
    list(b = raw(0), w = 1, n = 1, msg = "parquet: RLE data ran out after 0 of 1 values")
  )
  for (cs in cases) {
    end <- if (is.null(cs$end)) length(cs$b) else cs$end
    expect_identical(err_msg(rle_call(cs$b, cs$w, cs$n, end = end)), cs$msg,
                     info = paste(as.raw(cs$b), collapse = " "))
  }
})

test_that("bad arguments raise the internal messages", {
  b <- as.raw(c(0x02, 0x01))
  for (x in list("a", 1L, NULL, list(b)))
    expect_identical(err_msg(.Call(C_okf_pq_rle, x, 1, 1, 1, 2)),
                     "parquet: internal: `buf` must be raw")
  bad <- list(
    list(pos = 0), list(pos = 0.99), list(pos = NA), list(pos = NaN), list(pos = Inf),
    list(pos = numeric(0)), list(n = -1), list(n = 2^31), list(n = NA), list(n = Inf),
    list(end = NA_real_), list(end = Inf), list(end = -Inf), list(width = 0L),
    list(width = 33L), list(width = NA_integer_), list(width = "x")
  )
  for (a in bad) {
    args <- modifyList(list(pos = 1, width = 1L, n = 1, end = 2), a)
    expect_identical(
      err_msg(suppressWarnings(.Call(C_okf_pq_rle, b, args$pos, args$width, args$n, args$end))),
      "parquet: internal: bad position, count or width", info = deparse(a))
  }
  # the largest count is accepted (and then runs out of data)
  expect_identical(err_msg(.Call(C_okf_pq_rle, raw(0), 1, 1L, 2^31 - 1, 0)),
                   "parquet: RLE data ran out after 0 of 2147483647 values")
})

test_that("random run sequences written in R decode to their values", {
  set.seed(3)
  for (width in c(1:12, 16, 17, 24, 31, 32)) {
    top <- if (width >= 31) 2147483647 else 2^width - 1
    want <- integer(0)
    bytes <- raw(0)
    for (k in seq_len(sample(1:12, 1))) {
      if (runif(1) < 0.5) {
        cnt <- sample(0:20, 1)
        v <- floor(runif(1) * (top + 1))
        bytes <- c(bytes, hyb_rle(cnt, v, width))
        want <- c(want, rep(v, cnt))
      } else {
        v <- floor(runif(sample(1:24, 1)) * (top + 1))
        bytes <- c(bytes, hyb_bp(v, width))
        want <- c(want, v, integer((8 - length(v) %% 8) %% 8))
      }
    }
    got <- rle_call(bytes, width, length(want))
    expect_identical(got$values, as.integer(want), info = paste("width", width))
    expect_identical(got$pos, length(bytes) + 1L, info = paste("width", width))
  }
})

test_that("long bit-packed runs decode whole, in part and up to the buffer's end", {
  set.seed(5)
  for (width in c(1, 3, 10, 17, 31)) {
    v <- floor(runif(40000) * 2^width)
    bytes <- hyb_bp(v, width)
    for (n in c(40000, 39999, 33333, 8, 7)) {
      got <- rle_call(bytes, width, n)
      expect_identical(got$values, as.integer(v[seq_len(n)]), info = paste(width, n))
      expect_identical(got$pos, length(bytes) + 1L)
    }
    # the bound cuts the run
    expect_identical(err_msg(rle_call(bytes, width, 8, end = length(bytes) - 1)),
                     sprintf("parquet: bit-packed run of %d groups runs past its data", 5000))
  }
})
