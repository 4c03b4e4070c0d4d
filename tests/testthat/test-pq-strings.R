str_call <- function(buf, pos, n, column = "col") {
  .Call(C_okf_pq_strings, as.raw(buf), pos, n, column)
}
# One PLAIN BYTE_ARRAY value from its bytes.
ba <- function(bytes) {
  L <- length(bytes)
  c(as.raw((L %/% 256^(0:3)) %% 256), as.raw(bytes))
}
not_utf8 <- function(col, i) sprintf(paste0(
  "parquet: column %s holds a value that is not valid UTF-8 (value %d); Parquet ",
  "strings are UTF-8, so the file is damaged or was not written as Parquet requires"), col, i)

test_that("the encoder writes lengths and bytes as held", {
  expect_identical(.Call(C_okf_pq_bytes, c("a", "")),
                   as.raw(c(1, 0, 0, 0, 0x61, 0, 0, 0, 0)))
  expect_identical(.Call(C_okf_pq_bytes, character(0)), raw(0))
  lat <- "caf\xe9"
  Encoding(lat) <- "latin1"
  expect_identical(.Call(C_okf_pq_bytes, lat), as.raw(c(4, 0, 0, 0, 0x63, 0x61, 0x66, 0xE9)))
  long <- strrep("x", 300)
  expect_identical(.Call(C_okf_pq_bytes, long)[1:4], as.raw(c(0x2C, 1, 0, 0)))
})

test_that("the encoder refuses other input", {
  for (x in list(1, NULL, list("a"), factor("a")))
    expect_identical(err_msg(.Call(C_okf_pq_bytes, x)),
                     "parquet: internal: `x` must be character")
  expect_identical(err_msg(.Call(C_okf_pq_bytes, c("a", "b", NA, "d"))),
                   "parquet: internal: NA among the present values")
})

test_that("strings written by the encoder decode to themselves", {
  x <- c("a", "", "\u00e9t\u00e9", "\u65e5\u672c", "\U0001F600 grin", strrep("ascii ", 20),
         "\uFFFE", "\U0010FFFF")
  buf <- .Call(C_okf_pq_bytes, x)
  got <- str_call(c(as.raw(0xAB), buf), 2, length(x))
  expect_identical(names(got), c("values", "pos"))
  expect_identical(got$values, x)
  expect_identical(Encoding(got$values[3]), "UTF-8")
  expect_identical(got$pos, length(buf) + 2)
  expect_type(got$pos, "double")
  # two values in one call, or in two calls from the first call's "pos"
  one <- str_call(buf, 1, 2)
  a <- str_call(buf, 1, 1)
  b <- str_call(buf, a$pos, 1)
  expect_identical(c(a$values, b$values), one$values)
  expect_identical(b$pos, one$pos)
  expect_identical(b$pos, 10)
})

test_that("n = 0 gives no strings and reports the start", {
  expect_identical(str_call(raw(0), 1, 0), list(values = character(0), pos = 1))
  expect_identical(str_call(raw(5), 6, 0), list(values = character(0), pos = 6))
  expect_identical(str_call(raw(5), 3.7, 0)$pos, 3)
  expect_identical(
    err_msg(str_call(raw(5), 7, 0)),
    "parquet: a BYTE_ARRAY length runs past the end of its page or chunk (0 values from byte 7 of 5)")
})

test_that("lengths and values past the end raise their messages", {
  cases <- list(
    list(b = raw(8), pos = 1, n = 3, msg = "(3 values from byte 1 of 8)"),
    list(b = raw(8), pos = 2, n = 2, msg = "(2 values from byte 2 of 8)"),
    list(b = raw(8), pos = 1e20, n = 1, msg = "(1 values from byte 100000000000000000000 of 8)"),
    list(b = c(ba(0x61), 0, 0, 0), pos = 1, n = 2, msg = "(4 bytes at 6 of 8)")
  )
  for (cs in cases)
    expect_identical(err_msg(str_call(cs$b, cs$pos, cs$n)), paste(
      "parquet: a BYTE_ARRAY length runs past the end of its page or chunk", cs$msg))
  expect_identical(err_msg(str_call(c(5, 0, 0, 0, 0x61, 0x62), 1, 1)),
    "parquet: a BYTE_ARRAY value runs past the end of its page or chunk (5 bytes at 5 of 6)")
  # a length of 2^31 or more that also passes the end is reported as running past it
  expect_identical(err_msg(str_call(c(0xAA, 0xFF, 0xFF, 0xFF, 0xFF), 2, 1)),
    "parquet: a BYTE_ARRAY value runs past the end of its page or chunk (4294967295 bytes at 6 of 5)")
  expect_identical(err_msg(str_call(c(ba(0x61), 0, 0, 0, 0x80), 1, 2)),
    "parquet: a BYTE_ARRAY value runs past the end of its page or chunk (2147483648 bytes at 10 of 9)")
})

test_that("a value with a NUL byte is refused, before its UTF-8 test", {
  for (bytes in list(0, c(0x61, 0), c(0xC0, 0x00), c(rep(0x61, 9), 0, 0xFF),
                     c(0xFF, rep(0x61, 20), 0)))
    expect_identical(err_msg(str_call(c(ba(0x41), ba(bytes)), 1, 2, "c1")),
      "parquet: column c1 holds a value with a NUL byte (value 2), which an R string cannot hold")
})

test_that("the UTF-8 test accepts and rejects each form", {
  ok <- list(
    0x01, 0x7F, c(0xC2, 0x80), c(0xDF, 0xBF), c(0xE0, 0xA0, 0x80), c(0xE1, 0x80, 0x80),
    c(0xEC, 0xBF, 0xBF), c(0xED, 0x80, 0x80), c(0xED, 0x9F, 0xBF), c(0xEE, 0x80, 0x80),
    c(0xEF, 0xBF, 0xBF), c(0xEF, 0xBF, 0xBE), c(0xF0, 0x90, 0x80, 0x80),
    c(0xF1, 0x80, 0x80, 0x80), c(0xF3, 0xBF, 0xBF, 0xBF), c(0xF4, 0x80, 0x80, 0x80),
    c(0xF4, 0x8F, 0xBF, 0xBF), integer(0))
  bad <- list(
    0x80, 0xBF, c(0xC0, 0x80), c(0xC1, 0xBF), 0xC2, c(0xC2, 0x41), c(0xC2, 0xC0),
    c(0xE0, 0x9F, 0xBF), c(0xE0, 0x80, 0x80), c(0xED, 0xA0, 0x80), c(0xED, 0xBF, 0xBF),
    c(0xE2, 0x82), c(0xE2, 0x28, 0xA1), c(0xE2, 0x82, 0x28), c(0xF0, 0x8F, 0xBF, 0xBF),
    c(0xF0, 0x80, 0x80, 0x80), c(0xF4, 0x90, 0x80, 0x80), c(0xF0, 0x90, 0x80),
    c(0xF0, 0x90, 0x80, 0x41), c(0xF5, 0x80, 0x80, 0x80), c(0xF8, 0x88, 0x80, 0x80, 0x80),
    0xFE, 0xFF)
  # each form alone, after an ASCII run long enough for the word-at-a-time
  # path, and followed by ASCII
  wrap <- function(b) list(b, c(rep(0x61, 13), b), c(b, rep(0x62, 11)),
                           c(rep(0x61, 8), b, rep(0x62, 3)))
  for (b in ok) for (w in wrap(b)) {
    got <- str_call(ba(w), 1, 1)$values
    expect_identical(charToRaw(got), as.raw(w), info = paste(as.raw(b), collapse = " "))
    expect_true(validUTF8(got))
  }
  for (b in bad) for (w in wrap(b))
    expect_identical(err_msg(str_call(c(ba(0x41), ba(0x42), ba(w)), 1, 3, "s")),
                     not_utf8("s", 3), info = paste(as.raw(w), collapse = " "))
})

test_that("the UTF-8 test agrees with R's validUTF8 on random bytes", {
  set.seed(11)
  # bytes drawn so that every kind of lead and continuation byte is common
  pool <- c(0x01:0x7F, rep(0x80:0xBF, 3), rep(0xC0:0xFF, 4))
  agree <- 0
  valid <- 0
  msgs <- character(0)
  for (k in 1:6000) {
    len <- sample(0:24, 1)
    b <- as.raw(sample(pool, len, replace = TRUE))
    if (k %% 3 == 0 && len > 0) {
      # also strings that are mostly valid: encode random code points
      # (drawn from 1:0x10FFFF by hashing, without a vector of every code point)
      cps <- sample.int(0x10FFFF, sample(1:6, 1), useHash = TRUE)
      cps <- cps[cps < 0xD800 | cps > 0xDFFF]
      b <- charToRaw(intToUtf8(cps))
      if (length(b) > 0 && runif(1) < 0.5) {
        at <- sample(seq_along(b), 1)
        b[at] <- as.raw(sample(pool, 1))
      }
    }
    s <- rawToChar(b)
    r_says <- validUTF8(s)
    ours <- tryCatch({ str_call(ba(b), 1, 1, "r"); TRUE }, error = function(e) {
      msgs <<- union(msgs, conditionMessage(e))
      FALSE
    })
    if (identical(ours, r_says)) agree <- agree + 1
    else expect_identical(ours, r_says, info = paste(b, collapse = " "))
    valid <- valid + ours
  }
  expect_equal(agree, 6000)
  expect_identical(msgs, not_utf8("r", 1))
  expect_gt(valid, 1000)
  expect_lt(valid, 5000)
})

test_that("a column that is not one string is named ?", {
  for (col in list(NULL, c("a", "b"), 2))
    expect_identical(err_msg(str_call(ba(0xFF), 1, 1, col)), not_utf8("?", 1))
})

test_that("bad arguments raise the internal messages", {
  for (x in list("a", 1L, NULL))
    expect_identical(err_msg(.Call(C_okf_pq_strings, x, 1, 0, "c")),
                     "parquet: internal: `buf` must be raw")
  bad <- list(list(pos = 0), list(pos = NA), list(pos = Inf), list(pos = -1),
              list(n = -1), list(n = NA), list(n = Inf), list(n = 2^52 + 2),
              list(pos = numeric(0)))
  for (a in bad) {
    args <- modifyList(list(pos = 1, n = 0), a)
    expect_identical(err_msg(str_call(raw(4), args$pos, args$n)),
                     "parquet: internal: bad position or count", info = deparse(a))
  }
  # 2^52 values is a valid count, refused by the length bound
  expect_identical(err_msg(str_call(raw(4), 1, 2^52)), paste(
    "parquet: a BYTE_ARRAY length runs past the end of its page or chunk",
    "(4503599627370496 values from byte 1 of 4)"))
})
