# Thrift compact protocol decoder.

tdec <- function(bytes) thrift_decode(as.raw(bytes))$value

test_that("scalar fields decode", {
  # i32 field 1 = -3 (zigzag 5); i64 field 2 = 300 (zigzag 600 = 0xd8 0x04);
  # bool fields 3 true, 4 false; byte field 5 = -1; double field 6 = 1.5;
  # binary field 7 = "ab".
  x <- c(0x15, 0x05,
         0x16, 0xd8, 0x04,
         0x11, 0x12,
         0x13, 0xff,
         0x17, as.integer(writeBin(1.5, raw(), size = 8, endian = "little")),
         0x18, 0x02, 0x61, 0x62,
         0x00)
  v <- tdec(x)
  expect_identical(v[["1"]], -3)
  expect_identical(v[["2"]], 300)
  expect_identical(v[["3"]], TRUE)
  expect_identical(v[["4"]], FALSE)
  expect_identical(v[["5"]], -1)
  expect_identical(v[["6"]], 1.5)
  expect_identical(v[["7"]], charToRaw("ab"))
})

test_that("large i64 values and long field ids decode", {
  # 2^40 zigzag-encoded is 2^41: varint of 7-bit groups.
  u <- 2^41
  groups <- integer()
  repeat {
    g <- u %% 128
    u <- u %/% 128
    groups <- c(groups, if (u > 0) g + 128 else g)
    if (u == 0) break
  }
  # Field header with delta 0 and the id as a zigzag i16: id 300 -> 600.
  v <- tdec(c(0x06, 0xd8, 0x04, groups, 0x00))
  expect_identical(v[["300"]], 2^40)
  # Deltas accumulate from the last id.
  v <- tdec(c(0x35, 0x02, 0x25, 0x04, 0x00))
  expect_identical(v[["3"]], 1)
  expect_identical(v[["5"]], 2)
})

test_that("lists, sets, maps and nested structs decode", {
  # list<i32> of 3: header 0x35; list of 20 binaries uses the long size form.
  long <- c(0xf8, 20, rep(c(0x01, 0x78), 20))
  x <- c(0x19, 0x35, 0x02, 0x04, 0x06,
         0x19, long,
         0x1a, 0x21, 0x01,              # set<bool> of 2 (true, false as 1 / 2)
         0x02,
         0x1b, 0x02, 0x85, 0x00, 0x0c, 0x00, 0x04,   # map<binary, i32> of 2
         0x1c, 0x15, 0x0e, 0x1c, 0x00, 0x00,          # struct { 1: 7, 2: {} }
         0x00)
  v <- tdec(x)
  expect_identical(v[["1"]], c(1, 2, 3))
  expect_length(v[["2"]], 20)
  expect_identical(v[["2"]][[20]], charToRaw("x"))
  expect_identical(v[["3"]], c(TRUE, FALSE))
  expect_identical(v[["4"]]$keys, list(charToRaw(""), charToRaw("")))
  expect_identical(v[["4"]]$values, list(6, 2))
  expect_identical(v[["5"]][["1"]], 7)
  expect_identical(v[["5"]][["2"]], list())
  # The position after the struct is reported.
  expect_identical(thrift_decode(as.raw(c(0x15, 0x02, 0x00, 0xaa)))$next_pos, 4)
  expect_identical(thrift_decode(as.raw(c(0xaa, 0x15, 0x02, 0x00)), start = 2)$next_pos, 5)
})

test_that("damaged input gives clear errors", {
  cases <- list(
    list(integer(), "it ends inside a value"),
    list(c(0x15), "it ends inside a value"),
    list(c(0x15, 0x80), "it ends inside a value"),
    list(c(0x16, rep(0xff, 10), 0x01, 0x00), "a number is too long"),
    list(c(0x15, rep(0xff, 5), 0x00), "a number is too long"),
    list(c(0x18, 0x05, 0x61, 0x00), "a string runs past its end"),
    list(c(0x19, 0xf5, 0xff, 0xff, 0x03, 0x00), "a list is longer than the bytes left"),
    list(c(0x19, 0x35, 0x00), "a list is longer than the bytes left"),
    list(c(0x19, 0x10, 0x00), "unknown list element type 0"),
    list(c(0x19, 0x1d, 0x00), "unknown list element type 13"),
    list(c(0x1b, 0x7f, 0x58, 0x00), "a map is longer than the bytes left"),
    list(c(0x1b, 0x01, 0x05, 0x00), "a map has an unknown type"),
    list(c(0x1d, 0x00), "unknown value type 13"),
    list(c(0x1f, 0x00), "unknown value type 15"),
    list(c(0x1c, 0x00), "it ends inside a value"),
    list(c(rep(0x1c, 100), rep(0x00, 101)), "it nests too deeply"),
    list(rep(0x19, 101), "it nests too deeply")
  )
  for (case in cases) {
    expect_error(tdec(case[[1]]),
                 paste0("^parquet: the footer is damaged \\(", case[[2]], "\\)$"),
                 info = paste(case[[1]], collapse = " "))
  }
  expect_error(thrift_decode(as.raw(0x15), what = "page header"),
               "^parquet: the page header is damaged \\(it ends inside a value\\)$")
  # The decoder stops at `end` even when more bytes follow.
  expect_error(thrift_decode(as.raw(c(0x15, 0x02, 0x00)), end = 2), "it ends inside a value")
})

test_that("random bytes give a value or a clear error", {
  set.seed(8)
  for (i in 1:500) {
    x <- as.raw(sample.int(256, sample.int(40, 1), replace = TRUE) - 1L)
    r <- tryCatch(tdec(x), error = function(e) e)
    if (inherits(r, "error")) {
      expect_match(conditionMessage(r), "^parquet: the footer is damaged \\(")
    } else {
      expect_true(is.list(r))
    }
  }
})

test_that("values past the first bytes of a large range decode the same", {
  # A struct with a 2000-byte string, a list of 700 i32 and an i32, at the
  # start of a range of 100000 bytes: decoding reaches far past its first
  # window of bytes.
  s <- as.raw(rep(0:255, length.out = 2000))
  x <- c(as.raw(0x18), as.raw(c(0xd0, 0x0f)), s,
         as.raw(c(0x19, 0xf5, 0xbc, 0x05)), as.raw(rep(0x02, 700)),
         as.raw(c(0x15, 0x0a, 0x00)))
  tail <- as.raw(rep(0x77, 100000))
  for (b in list(x, c(x, tail))) {
    d <- thrift_decode(b)
    expect_identical(d$value[["1"]], s)
    expect_identical(d$value[["2"]], rep(1, 700))
    expect_identical(d$value[["3"]], 5)
    expect_identical(d$next_pos, length(x) + 1)
  }
  # From a later start, and cut short inside the list.
  d <- thrift_decode(c(tail[1:10], x, tail), start = 11)
  expect_identical(d$next_pos, length(x) + 11)
  expect_identical(tryCatch(thrift_decode(c(x, tail), end = 2500), error = conditionMessage),
                   "parquet: the footer is damaged (a list is longer than the bytes left)")
  expect_identical(tryCatch(thrift_decode(c(x, tail), end = 1000), error = conditionMessage),
                   "parquet: the footer is damaged (a string runs past its end)")
})
