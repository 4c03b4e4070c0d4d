snappy_c <- function(x) .Call(C_okf_snappy_compress, x)
snappy_d <- function(x) .Call(C_okf_snappy_decompress, x)

# Elements of a stream: kind (0 literal, 1..3 copy), output position, length
# and offset of each.
snappy_elements <- function(s) {
  b <- as.integer(s)
  i <- 1L
  repeat { if (b[i] < 128L) break; i <- i + 1L }
  i <- i + 1L
  pos <- 0
  out <- list()
  while (i <= length(b)) {
    tag <- b[i]; kind <- tag %% 4L; i <- i + 1L
    if (kind == 0L) {
      len <- tag %/% 4L
      if (len >= 60L) {
        nb <- len - 59L
        len <- sum(b[i:(i + nb - 1L)] * 256^(0:(nb - 1L)))
        i <- i + nb
      }
      len <- len + 1
      off <- NA
      i <- i + len
    } else if (kind == 2L) {
      len <- tag %/% 4L + 1L
      off <- b[i] + 256 * b[i + 1L]
      i <- i + 2L
    } else {
      stop("the compressor wrote a copy of kind ", kind)
    }
    out[[length(out) + 1L]] <- c(kind = kind, pos = pos, len = len, off = off)
    pos <- pos + len
  }
  as.data.frame(do.call(rbind, out))
}

test_that("the compressor writes exactly the documented streams", {
  cases <- list(
    list(raw(0), "00"),
    list(charToRaw("xyz"), "03 08 78 79 7A"),
    list(charToRaw("abcdabcd"), "08 0C 61 62 63 64 0E 04 00"),
    list(as.raw(rep(0x61, 100)), "64 00 61 FE 01 00 8A 01 00"),
    list(as.raw(rep(0x61, 200)), "C8 01 00 61 FE 01 00 FE 01 00 FE 01 00 1A 01 00"),
    # a match of 67 becomes 60 + 7, one of 68 becomes 64 + 4
    list(as.raw(rep(0x61, 68)), "44 00 61 EE 01 00 1A 01 00"),
    list(as.raw(rep(0x61, 69)), "45 00 61 FE 01 00 0E 01 00"))
  for (case in cases) {
    expect_identical(snappy_c(case[[1]]), hex(case[[2]]))
    expect_identical(snappy_d(hex(case[[2]])), case[[1]])
  }
})

test_that("literals take 1, 2 or 3 length bytes as they grow", {
  for (n in c(60, 61, 256, 257, 65536)) {
    x <- random_bytes(n, seed = n)
    s <- snappy_c(x)
    tag <- s[length(s) - n - (if (n <= 60) 0 else if (n <= 256) 1 else 2)]
    expect_identical(tag, as.raw(if (n <= 60) (n - 1) * 4 else if (n <= 256) 0xF0 else 0xF4))
    expect_identical(snappy_d(s), x)
  }
})

test_that("fragments of 64 KiB are compressed on their own", {
  x <- as.raw(rep(0x61, 65537))
  s <- snappy_c(x)
  expect_identical(tail(s, 2), hex("00 61"))  # the second fragment: one literal
  expect_identical(snappy_d(s), x)

  # the same 64 KiB twice: the second copy is not found in the first
  block <- random_bytes(65536)
  s <- snappy_c(c(block, block))
  expect_gt(length(s), 2 * 65536)

  x <- c(text_bytes(150000), block, text_bytes(70000, seed = 3))
  s <- snappy_c(x)
  el <- snappy_elements(s)
  copies <- el[el$kind == 2, ]
  expect_true(all(copies$off >= 1 & copies$off <= 65535))
  start <- (copies$pos %/% 65536) * 65536
  expect_true(all(copies$pos - copies$off >= start))
  expect_true(all(copies$pos + copies$len <= start + 65536))
  expect_true(all(copies$len >= 4 & copies$len <= 64))
  expect_identical(snappy_d(s), x)
})

test_that("every kind of element decodes, overlapping copies included", {
  lit300 <- random_bytes(300)
  cases <- list(
    # kind 1 copy, 1-byte offset
    list("08 0C 61 62 63 64 01 04", charToRaw("abcdabcd")),
    # kind 3 copy, 4-byte offset
    list("08 0C 61 62 63 64 0F 04 00 00 00", charToRaw("abcdabcd")),
    # literals with 1, 2, 3 and 4 length bytes
    list("03 F0 02 78 79 7A", charToRaw("xyz")),
    list("03 F4 02 00 78 79 7A", charToRaw("xyz")),
    list("03 F8 02 00 00 78 79 7A", charToRaw("xyz")),
    list("03 FC 02 00 00 00 78 79 7A", charToRaw("xyz")),
    # offset 1 repeats the last byte; offset 2 a two-byte pattern
    list("0A 04 61 62 1E 02 00", charToRaw("ababababab")),
    list("05 00 61 01 01", charToRaw("aaaaa")))
  for (case in cases) expect_identical(snappy_d(hex(case[[1]])), case[[2]])
  # kind 1 with the high offset bits in the tag: 300 = 0x12C
  s <- c(hex("B7 02 F4 2B 01"), lit300, as.raw(0x3D), as.raw(0x2C))
  expect_identical(snappy_d(s), c(lit300, lit300[1:11]))
})

# Random streams of every element kind, against a byte-by-byte decoder.
test_that("random streams decode as a byte-by-byte copy does", {
  set.seed(42)
  for (round in 1:6) {
    out <- as.raw(sample.int(256, 8, TRUE) - 1L)
    els <- list(c(hex("1C"), out))
    total <- 200 + round * 700
    while (length(out) < total) {
      pick <- sample(4, 1) - 1L
      pos <- length(out)
      if (pick == 0L) {
        len <- sample(c(1:20, 59:62, 200), 1)
        lit <- as.raw(sample.int(256, len, TRUE) - 1L)
        hdr <- if (len <= 60) as.raw((len - 1) * 4) else c(as.raw(0xF0), as.raw(len - 1))
        els[[length(els) + 1L]] <- c(hdr, lit)
        out <- c(out, lit)
        next
      }
      off <- if (runif(1) < 0.5) sample(1:min(pos, 20), 1) else sample(1:min(pos, 2047), 1)
      if (pick == 1L) {
        len <- sample(4:11, 1)
        el <- as.raw(c(1 + (len - 4) * 4 + (off %/% 256) * 32, off %% 256))
      } else {
        len <- sample(1:64, 1)
        ob <- as.raw(c(off %% 256, off %/% 256))
        el <- if (pick == 2L) c(as.raw((len - 1) * 4 + 2), ob) else c(as.raw((len - 1) * 4 + 3), ob, raw(2))
      }
      for (k in seq_len(len)) out[pos + k] <- out[pos + k - off]
      els[[length(els) + 1L]] <- el
    }
    n <- length(out)
    pre <- raw(0)
    repeat { if (n < 128) { pre <- c(pre, as.raw(n)); break }; pre <- c(pre, as.raw(n %% 128 + 128)); n <- n %/% 128 }
    expect_identical(snappy_d(c(pre, unlist(els))), out)
  }
})

test_that("damaged streams fail with their messages", {
  cases <- list(
    c("", "snappy: bad length header"),
    c("80", "snappy: bad length header"),
    c("80 80 80 80 80 01", "snappy: bad length header"),
    c("80 80 80 80 10", "snappy: expected 4294967296 bytes, more than 0 compressed bytes can hold"),
    c("41", "snappy: expected 65 bytes, more than 0 compressed bytes can hold"),
    c("40", "snappy: expected 64 bytes, decoded 0"),
    c("FF FF FF FF 0F", "snappy: expected 4294967295 bytes, more than 0 compressed bytes can hold"),
    c("05 F0", "snappy: truncated literal header"),
    c("05 F4 01", "snappy: truncated literal header"),
    c("05 F8 01 00", "snappy: truncated literal header"),
    c("05 FC 01 00 00", "snappy: truncated literal header"),
    c("05 10 61 62", "snappy: literal runs past the end"),
    c("01 04 61 62", "snappy: literal runs past the end"),
    c("01 00 61 00 62", "snappy: literal runs past the end"),
    c("05 00 61 01", "snappy: truncated copy"),
    c("05 00 61 02 01", "snappy: truncated copy"),
    c("05 00 61 03 01 00 00", "snappy: truncated copy"),
    c("05 00 61 02 00 00", "snappy: bad copy offset 0"),
    c("05 00 61 02 02 00", "snappy: bad copy offset 2"),
    c("05 00 61 03 00 00 00 01", "snappy: bad copy offset 16777216"),
    c("02 00 61 0E 01 00", "snappy: bad copy offset 1"),
    c("01 00 61 01 01", "snappy: bad copy offset 1"),
    c("05 00 61", "snappy: expected 5 bytes, decoded 1"))
  for (case in cases)
    expect_error(snappy_d(hex(case[1])), case[2], fixed = TRUE, info = case[1])
})

test_that("a copy near the end of the output decodes and stops at the stated size", {
  # long runs end within the last 80 bytes: the careful copy path
  for (n in c(5, 70, 79, 80, 81, 130, 1000)) {
    x <- as.raw(rep(c(1, 2, 3), length.out = n))
    expect_identical(snappy_d(snappy_c(x)), x)
  }
  s <- snappy_c(as.raw(rep(7, 200)))
  s[1:2] <- hex("C7 01")  # one byte fewer stated than the copies make
  expect_error(snappy_d(s), "snappy: bad copy offset 1", fixed = TRUE)
})

test_that("non-raw arguments are refused", {
  for (x in list(NULL, "abc", 1:3, list(raw(1)))) {
    expect_error(snappy_c(x), "snappy: expected a raw vector", fixed = TRUE)
    expect_error(snappy_d(x), "snappy: expected a raw vector", fixed = TRUE)
  }
})

test_that("libsnappy reads our streams and we read libsnappy's", {
  libsnappy()
  for (n in c(0, 1, 4, 65535, 65536, 65537, 3 * 2^20 + 17)) {
    for (x in list(text_bytes(n), random_bytes(n), as.raw(rep(c(0, 0, 0, 1), length.out = n)))) {
      expect_length(x, n)
      ours <- snappy_c(x)
      expect_identical(their_uncompress(ours), x, info = n)
      expect_identical(snappy_d(their_compress(x)), x, info = n)
    }
  }
})
