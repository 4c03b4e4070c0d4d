# Fixed-width values: C_okf_pq_ints, C_okf_pq_secs, C_okf_pq_flba (decoding)
# and C_okf_pq_i64, C_okf_pq_usfit (encoding).  The exhaustive exactness
# checks are in tests/cxx/test_pq_values.cpp; here the routines are called as
# R calls them.

le_bytes <- function(v, size) writeBin(v, raw(), size = size, endian = "little")
hex <- function(s) as.raw(strtoi(strsplit(s, " ")[[1]], 16L))

# 8 little-endian two's complement bytes per whole number v, |v| <= 2^63,
# built from exact 32-bit halves of |v|.
i64_bytes <- function(v) {
  a <- abs(v)
  lo <- a %% 2^32
  hi <- (a - lo) / 2^32
  neg <- v < 0
  hi <- ifelse(neg, ifelse(lo == 0, (2^32 - hi) %% 2^32, 2^32 - 1 - hi), hi)
  lo <- ifelse(neg & lo != 0, 2^32 - lo, lo)
  halves <- as.vector(rbind(lo, hi))
  as.raw(as.vector(t(outer(halves, 256^(0:3), function(h, p) (h %/% p) %% 256))))
}

# Signed and unsigned 64-bit values of 8 random bytes each, rounded once:
# hi * 2^32 and lo are exact doubles, so their sum is the nearest double.
int64_reference <- function(bytes, is_unsigned) {
  m <- matrix(as.integer(bytes), nrow = 8)
  lo <- colSums(m[1:4, , drop = FALSE] * 256^(0:3))
  hi <- colSums(m[5:8, , drop = FALSE] * 256^(0:3))
  if (!is_unsigned) hi <- ifelse(hi >= 2^31, hi - 2^32, hi)
  hi * 2^32 + lo
}

test_that("wrong buffer kinds are refused", {
  for (buf in list(1:8, as.numeric(1:8), "abcdefgh", NULL, list(as.raw(1))))
    expect_error(.Call(C_okf_pq_ints, buf, 1, 0, 4L, FALSE),
                 "parquet: internal: `buf` must be raw", fixed = TRUE)
  expect_error(.Call(C_okf_pq_secs, 1:8, 1, 0, 8L, 1000),
               "parquet: internal: `buf` must be raw", fixed = TRUE)
  expect_error(.Call(C_okf_pq_flba, "x", 1, 0, 1, 1L),
               "parquet: internal: `buf` must be raw", fixed = TRUE)
  expect_error(.Call(C_okf_pq_i64, 1L, 1), "parquet: internal: `x` must be double", fixed = TRUE)
  expect_error(.Call(C_okf_pq_i64, as.raw(1), 1), "parquet: internal: `x` must be double", fixed = TRUE)
  expect_error(.Call(C_okf_pq_usfit, 1L), "parquet: internal: `x` must be double", fixed = TRUE)
  expect_error(.Call(C_okf_pq_usfit, "1"), "parquet: internal: `x` must be double", fixed = TRUE)
})

test_that("C_okf_pq_ints refuses bad positions, counts, widths and flags", {
  buf <- as.raw(1:16)
  bad <- list(
    list(NA, 1, 4L, FALSE), list(NaN, 1, 4L, FALSE), list(Inf, 1, 4L, FALSE),
    list(0.5, 1, 4L, FALSE), list(0, 1, 4L, FALSE), list(-1, 1, 4L, FALSE),
    list(1, NA, 4L, FALSE), list(1, -1, 4L, FALSE), list(1, Inf, 4L, FALSE),
    list(1, -0.5, 4L, FALSE),
    list(1, 1, 2L, FALSE), list(1, 1, NA_integer_, FALSE), list(1, 1, 12L, FALSE),
    list(1, 1, 4L, NA),
    list(1, 5, 4L, FALSE), list(1, 3, 8L, FALSE), list(14, 1, 4L, FALSE),
    list(18, 0, 4L, FALSE), list(1, 4.5, 4L, FALSE), list(1e300, 1, 8L, TRUE))
  for (a in bad)
    expect_error(.Call(C_okf_pq_ints, buf, a[[1]], a[[2]], a[[3]], a[[4]]),
                 "parquet: internal: bad position, count or width", fixed = TRUE,
                 info = paste(format(a), collapse = " "))
  # The last value that fits, and an empty read just past the end.
  expect_identical(.Call(C_okf_pq_ints, buf, 13, 1, 4L, FALSE),
                   readBin(buf[13:16], "integer", size = 4, endian = "little"))
  expect_identical(.Call(C_okf_pq_ints, buf, 17, 0, 4L, FALSE), integer(0))
})

test_that("C_okf_pq_ints decodes signed and unsigned INT32 and INT64", {
  expect_identical(.Call(C_okf_pq_ints, le_bytes(c(1L, NA, 3L), 4), 1, 3, 4L, FALSE),
                   c(1, -2147483648, 3))
  expect_identical(.Call(C_okf_pq_ints, le_bytes(c(1L, 2L), 4), 1, 2, 4L, FALSE), 1:2)
  expect_identical(.Call(C_okf_pq_ints, raw(0), 1, 0, 4L, FALSE), integer(0))
  expect_identical(.Call(C_okf_pq_ints, raw(0), 1, 0, 4L, TRUE), double(0))
  expect_identical(.Call(C_okf_pq_ints, raw(0), 1, 0, 8L, FALSE), double(0))
  ff <- as.raw(rep(255, 8))
  expect_identical(.Call(C_okf_pq_ints, ff, 1, 1, 8L, FALSE), -1)
  expect_identical(.Call(C_okf_pq_ints, ff, 1, 1, 8L, TRUE), 2^64)
  expect_identical(.Call(C_okf_pq_ints, ff, 1, 2, 4L, TRUE), c(2^32 - 1, 2^32 - 1))
  expect_identical(.Call(C_okf_pq_ints, hex("00 00 00 00 00 00 00 80"), 1, 1, 8L, FALSE), -2^63)

  set.seed(4)
  bytes <- as.raw(sample(0:255, 8 * 2000, replace = TRUE))
  # A leading byte makes every value unaligned; pos is truncated.
  buf <- c(as.raw(7), bytes)
  s32 <- readBin(bytes, "integer", n = 4000, size = 4, endian = "little")
  u32 <- ifelse(s32 < 0, s32 + 2^32, s32)
  got <- .Call(C_okf_pq_ints, buf, 2.9, 4000, 4L, FALSE)
  if (anyNA(s32)) expect_identical(got, as.double(s32)) else expect_identical(got, s32)
  expect_identical(.Call(C_okf_pq_ints, buf, 2, 4000, 4L, TRUE), u32)
  expect_identical(.Call(C_okf_pq_ints, buf, 2, 2000, 8L, FALSE), int64_reference(bytes, FALSE))
  expect_identical(.Call(C_okf_pq_ints, buf, 2, 2000, 8L, TRUE), int64_reference(bytes, TRUE))
  # A fractional count is truncated.
  expect_identical(.Call(C_okf_pq_ints, buf, 2, 3.7, 8L, TRUE), int64_reference(bytes[1:24], TRUE))

  # Integer result unless the NA pattern occurs, wherever it occurs.
  v <- seq_len(5000L)
  expect_identical(.Call(C_okf_pq_ints, le_bytes(v, 4), 1, 5000, 4L, FALSE), v)
  for (at in c(1L, 2048L, 2049L, 5000L)) {
    w <- v
    w[at] <- NA
    got <- .Call(C_okf_pq_ints, le_bytes(w, 4), 1, 5000, 4L, FALSE)
    expect_type(got, "double")
    expect_identical(got[at], -2^31)
    expect_identical(got[-at], as.double(v[-at]))
    # Values before the pattern only: still an integer vector.
    expect_identical(.Call(C_okf_pq_ints, le_bytes(w, 4), 1, at - 1, 4L, FALSE), v[seq_len(at - 1)])
  }
})

test_that("C_okf_pq_secs refuses bad positions, counts, widths and units", {
  buf <- raw(24)
  bad <- list(
    list(NA, 1, 8L, 1000), list(0, 1, 8L, 1000), list(-Inf, 1, 8L, 1000),
    list(1, NaN, 8L, 1000), list(1, -1, 8L, 1000), list(1, Inf, 8L, 1000),
    list(1, 1, 4L, 1000), list(1, 1, NA_integer_, 1000), list(1, 1, 16L, 1e9),
    list(1, 1, 8L, 1), list(1, 1, 8L, NA), list(1, 1, 8L, 1e4), list(1, 1, 8L, 1000.5),
    list(1, 1, 12L, 1e6), list(1, 1, 12L, 1000), list(1, 1, 12L, 1),
    list(1, 4, 8L, 1000), list(1, 3, 12L, 1e9), list(18, 1, 8L, 1e6), list(26, 0, 8L, 1e6))
  for (a in bad)
    expect_error(.Call(C_okf_pq_secs, buf, a[[1]], a[[2]], a[[3]], a[[4]]),
                 "parquet: internal: bad position, count, width or unit", fixed = TRUE,
                 info = paste(format(a), collapse = " "))
  expect_identical(.Call(C_okf_pq_secs, buf, 17, 1, 8L, 1e6), 0)
  expect_identical(.Call(C_okf_pq_secs, buf, 25, 0, 8L, 1e6), double(0))
  expect_identical(.Call(C_okf_pq_secs, raw(0), 1, 0, 12L, 1e9), double(0))
})

test_that("C_okf_pq_secs gives exactly rounded seconds", {
  expect_identical(.Call(C_okf_pq_secs, hex("01 00 00 00 00 00 00 00"), 1, 1, 8L, 1000), 0.001)
  expect_identical(.Call(C_okf_pq_secs, as.raw(rep(255, 8)), 1, 1, 8L, 1e9), -1e-9)
  expect_identical(.Call(C_okf_pq_secs, hex("00 65 CD 1D 00 00 00 00 8D 3D 25 00"), 1, 1, 12L, 1e9),
                   86400.5)
  expect_identical(.Call(C_okf_pq_secs, hex("00 00 00 00 00 00 00 80"), 1, 1, 8L, 1000),
                   -9223372036854776)
  expect_identical(.Call(C_okf_pq_secs, hex("FF FF FF FF FF FF FF 7F"), 1, 1, 8L, 1e9),
                   9223372036.854775807)
  # INT96: a nanosecond count outside one day adds its whole seconds; days
  # before the epoch give negative seconds.
  i96 <- function(ns_bytes, day) c(ns_bytes, writeBin(day, raw(), size = 4, endian = "little"))
  expect_identical(.Call(C_okf_pq_secs, i96(as.raw(rep(255, 8)), 2440588L), 1, 1, 12L, 1e9), -1e-9)
  expect_identical(.Call(C_okf_pq_secs, i96(raw(8), 0L), 1, 1, 12L, 1e9), -2440588 * 86400)
  # (2^32 - 1 - 2440588) * 86400 - 9223372036.854775808 seconds: the
  # fraction .145224192 lies nearest to .125 at this magnitude.
  expect_identical(.Call(C_okf_pq_secs, i96(hex("00 00 00 00 00 00 00 80"), -1L), 1, 1, 12L, 1e9),
                   370865084112763.125)

  # Below 2^53 the count is an exact double, and R's v / per is the exact
  # quotient rounded once: the same value.
  set.seed(44)
  v <- c(round(runif(3000, -2^53, 2^53)), round(runif(3000, -2.2e9, 4.1e9) * 1e6),
         round(runif(3000, -2.2e12, 4.1e12)), -3:3, 2^53 - 1, -(2^53 - 1),
         round(runif(3000, -2^53, 2^53) / 1024) * 1024)
  expect_identical(.Call(C_okf_pq_ints, i64_bytes(v), 1, length(v), 8L, FALSE), v)
  for (per in c(1000, 1e6, 1e9))
    expect_identical(.Call(C_okf_pq_secs, i64_bytes(v), 1, length(v), 8L, per), v / per)

  # INT96 within 2^53 nanoseconds of the epoch, the same way.
  ns <- round(runif(500, 0, 86400e9 - 1))
  day <- sample(2440588L + (-50:50), 500, replace = TRUE)
  nsb <- matrix(i64_bytes(ns), nrow = 8)
  buf <- as.vector(rbind(nsb, matrix(le_bytes(day, 4), nrow = 4)))
  expect_identical(.Call(C_okf_pq_secs, buf, 1, 500, 12L, 1e9),
                   ((day - 2440588) * 86400e9 + ns) / 1e9)
})

test_that("C_okf_pq_flba refuses bad positions, counts, widths and kinds", {
  buf <- raw(64)
  bad <- list(
    list(NA, 1, 2, 3L), list(0, 1, 2, 3L), list(Inf, 1, 2, 3L),
    list(1, -1, 4, 1L), list(1, NA, 4, 1L), list(1, 2147483648, 1, 1L), list(1, Inf, 1, 1L),
    list(1, 1, 0, 1L), list(1, 1, -1, 1L), list(1, 1, NA, 1L), list(1, 1, 2147483648, 1L),
    list(1, 1, 2.5, 1L), list(1, 1, Inf, 1L),
    list(1, 1, 4, 4L), list(1, 1, 4, 0L), list(1, 1, 4, NA_integer_),
    list(1, 1, 8, 2L), list(1, 1, 4, 3L),
    list(1, 5, 16, 2L), list(50, 1, 16, 2L), list(1, 2.5, 32, 1L), list(66, 0, 1, 1L))
  for (a in bad)
    expect_error(.Call(C_okf_pq_flba, buf, a[[1]], a[[2]], a[[3]], a[[4]]),
                 "parquet: internal: bad position, count or width", fixed = TRUE,
                 info = paste(format(a), collapse = " "))
  expect_identical(.Call(C_okf_pq_flba, raw(0), 1, 0, 7, 1L), double(0))
  expect_identical(.Call(C_okf_pq_flba, raw(0), 1, 0, 16, 2L), character(0))
  expect_identical(.Call(C_okf_pq_flba, raw(0), 1, 0, 2, 3L), double(0))
  expect_identical(.Call(C_okf_pq_flba, buf, 65, 0, 1, 1L), double(0))
  expect_identical(.Call(C_okf_pq_flba, buf, 49, 1, 16, 2L), "00000000-0000-0000-0000-000000000000")
})

test_that("C_okf_pq_flba decodes decimals to the nearest double", {
  dec <- function(s) .Call(C_okf_pq_flba, hex(s), 1, 1, length(hex(s)), 1L)
  expect_identical(dec("00 01"), 1)
  expect_identical(dec("FF FE"), -2)
  expect_identical(dec("FF FF FF FF FF FF FF FF FF"), -1)
  expect_identical(dec("80 00 00 00 00 00 00 00"), -9223372036854775808)
  expect_identical(dec("00"), 0)
  expect_identical(dec("80"), -128)
  expect_identical(dec(paste(c("7F", rep("FF", 15)), collapse = " ")), 1.7014118346046923e38)
  expect_identical(dec(paste(c("80", rep("00", 15)), collapse = " ")), -2^127)
  big <- function(first, size) c(first, raw(size - length(first)))
  expect_identical(.Call(C_okf_pq_flba, big(hex("00 80"), 129), 1, 1, 129, 1L), 2^1023)
  expect_identical(.Call(C_okf_pq_flba, big(hex("01"), 300), 1, 1, 300, 1L), Inf)
  expect_identical(.Call(C_okf_pq_flba, big(hex("FF"), 300), 1, 1, 300, 1L), -Inf)
  # Ties: 2^53 + 1 rounds to even (down), 2^53 + 3 rounds up; a far low bit
  # breaks the tie.
  expect_identical(dec("00 20 00 00 00 00 00 01"), 2^53)
  expect_identical(dec("00 20 00 00 00 00 00 03"), 2^53 + 4)
  expect_identical(dec("00 20 00 00 00 00 00 01 00 00"), 2^69)
  expect_identical(dec("00 20 00 00 00 00 00 01 00 01"), 2^69 + 2^17)
  expect_identical(dec("FF DF FF FF FF FF FF FF"), -2^53)  # -(2^53 + 1), to even
  # Small decimals against sums of bytes, several per call, unaligned.
  set.seed(404)
  for (size in 1:6) {
    n <- 300
    bytes <- as.raw(sample(0:255, size * n, replace = TRUE))
    m <- matrix(as.integer(bytes), nrow = size)
    want <- colSums(m * 256^((size - 1):0))
    want <- ifelse(m[1, ] >= 128, want - 256^size, want)
    expect_identical(.Call(C_okf_pq_flba, c(as.raw(9), bytes), 2, n, size, 1L), want)
  }
})

test_that("C_okf_pq_flba decodes UUIDs and FLOAT16 values", {
  expect_identical(.Call(C_okf_pq_flba, as.raw(0:15), 1, 1, 16, 2L),
                   "00010203-0405-0607-0809-0a0b0c0d0e0f")
  set.seed(16)
  bytes <- as.raw(sample(0:255, 16 * 50, replace = TRUE))
  h <- matrix(sprintf("%02x", as.integer(bytes)), nrow = 16)
  want <- apply(h, 2, function(b) paste0(paste(b[1:4], collapse = ""), "-", paste(b[5:6], collapse = ""), "-",
                                         paste(b[7:8], collapse = ""), "-", paste(b[9:10], collapse = ""), "-",
                                         paste(b[11:16], collapse = "")))
  expect_identical(.Call(C_okf_pq_flba, c(raw(3), bytes), 4.5, 50, 16, 2L), want)

  f16 <- .Call(C_okf_pq_flba, hex("00 3C 00 C0 01 00 FF 7B 00 7C 01 7C 00 80 00 FC FF 03 01 FE"),
               1, 10, 2, 3L)
  expect_identical(f16[c(1:5, 8, 9)], c(1, -2, 5.960464477539063e-08, 65504, Inf, -Inf,
                                        1023 * 2^-24))
  expect_true(is.nan(f16[6]) && is.nan(f16[10]))
  expect_identical(f16[7], 0)
  expect_identical(1 / f16[7], -Inf)  # -0
  # Every exponent of the normal range, against its formula.
  e <- 1:30
  mant <- 513L
  bits <- bitwOr(bitwShiftL(e, 10L), mant)
  got <- .Call(C_okf_pq_flba, le_bytes(bits, 2), 1, 30, 2, 3L)
  expect_identical(got, (1024 + mant) * 2^(e - 25))
})

test_that("C_okf_pq_i64 refuses bad arguments and values with exact messages", {
  for (per in list(1000, NA, NaN, 0, "x", 1e6 + 1))
    expect_error(suppressWarnings(.Call(C_okf_pq_i64, 1, per)), "parquet: internal: `per` must be 1 or 1e6",
                 fixed = TRUE)
  whole <- function(v) sprintf("parquet: internal: %s is not a 64-bit whole number", v)
  cases <- list(
    list(c(1, 1.5), 1, whole("1.5")),
    list(-2^63, 1, whole("-9.22337e+18")),
    list(2^63, 1, whole("9.22337e+18")),
    list(c(2, NA), 1, whole("nan")),
    list(NaN, 1, whole("nan")),
    list(Inf, 1, whole("inf")),
    list(-Inf, 1, whole("-inf")),
    list(2^63, 1e6, whole("9.22337e+18")),
    list(NA_real_, 1e6, whole("nan")),
    list(c(0, 9223372036855), 1e6,
         "parquet: internal: 9.22337e+12 seconds is past the range of a TIMESTAMP"),
    list(-9223372036854.7775, 1e6,
         "parquet: internal: -9.22337e+12 seconds is past the range of a TIMESTAMP"),
    list(2^62, 1e6, "parquet: internal: 4.61169e+18 seconds is past the range of a TIMESTAMP"))
  for (cs in cases)
    expect_error(.Call(C_okf_pq_i64, cs[[1]], cs[[2]]), cs[[3]], fixed = TRUE)
})

test_that("C_okf_pq_i64 encodes whole numbers and microseconds", {
  expect_identical(.Call(C_okf_pq_i64, c(1, -1), 1), hex("01 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF"))
  expect_identical(.Call(C_okf_pq_i64, -2^63 + 1024, 1), hex("00 04 00 00 00 00 00 80"))
  expect_identical(.Call(C_okf_pq_i64, double(0), 1), raw(0))
  expect_identical(.Call(C_okf_pq_i64, double(0), 1e6), raw(0))
  expect_identical(.Call(C_okf_pq_i64, 1.5, 1e6), hex("60 E3 16 00 00 00 00 00"))
  micros <- function(x) .Call(C_okf_pq_ints, .Call(C_okf_pq_i64, x, 1e6), 1, length(x), 8L, FALSE)
  expect_identical(micros(c(0.0078125, 0.0234375, -0.0078125, -0, 0, 1e-7, 4e-7, 5e-7, 6e-7)),
                   c(7812, 23438, -7812, 0, 0, 0, 0, 0, 1))
  expect_identical(micros(9223372036854), 9223372036854000000)
  # 9223372036854.775 is 9223372036854.775390625: 9223372036854775390.625
  # microseconds round to ...391 = 2^63 - 1 - 416.
  expect_identical(.Call(C_okf_pq_i64, 9223372036854.775, 1e6), hex("5F FE FF FF FF FF FF 7F"))
  # Whole numbers round-trip through the decoder.
  set.seed(64)
  v <- c(round(runif(1000, -2^53, 2^53)), 0, -1, 2^53, -2^53, 2^62, -2^62)
  expect_identical(.Call(C_okf_pq_ints, .Call(C_okf_pq_i64, v, 1), 1, length(v), 8L, FALSE), v)
  # Whole seconds of this century give whole millions of microseconds.
  s <- round(runif(1000, 0, 4e9))
  expect_identical(micros(s), s * 1e6)
  # Microsecond counts read back as seconds: the count nearest to x * 1e6.
  x <- round(runif(1000, -4e9, 4e9)) + round(runif(1000, 0, 1e6)) / 1e6
  back <- .Call(C_okf_pq_secs, .Call(C_okf_pq_i64, x, 1e6), 1, 1000, 8L, 1e6)
  expect_true(all(abs(back - x) <= 1e-6))
})

test_that("C_okf_pq_usfit tells which seconds fit a microsecond TIMESTAMP", {
  expect_identical(.Call(C_okf_pq_usfit, c(NA, NaN, Inf, 9223372036855, 1.5)),
                   c(NA, NA, FALSE, FALSE, TRUE))
  expect_identical(.Call(C_okf_pq_usfit, double(0)), logical(0))
  expect_identical(.Call(C_okf_pq_usfit, c(-Inf, -9223372036854, 9223372036854, 9223372036854.775,
                                           9223372036854.7775, -0, 2^63, 1e300, 5e-324)),
                   c(FALSE, TRUE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE, TRUE))
})
