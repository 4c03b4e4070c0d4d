gz_c <- function(x) .Call(C_okf_gzip_compress, x)
gz_s <- function(x) .Call(C_okf_gzip_store, x)
gz_d <- function(x, s) .Call(C_okf_gzip_decompress, x, s)
gunzip <- function(x) .Call(C_okf_gunzip, x)

pages <- list(empty = raw(0), one = as.raw(7), text = text_bytes(100000),
              random = random_bytes(70000), zeros = raw(300000))

test_that("our pages are read by ourselves, the gzip program and memDecompress", {
  for (name in names(pages)) {
    x <- pages[[name]]
    for (z in list(gz_c(x), gz_s(x))) {
      expect_identical(gz_d(z, length(x)), x, info = name)
      expect_identical(gunzip(z), x, info = name)
      expect_identical(gunzip_with_program(z)[seq_along(x)], x, info = name)
      expect_identical(memDecompress(z, type = "gzip"), x, info = name)
    }
  }
})

test_that("members carry zlib's plain header; stored members hold stored blocks", {
  x <- pages$text
  z <- gz_c(x)
  expect_identical(z[1:4], hex("1F 8B 08 00"))        # no name, comment or extra
  expect_identical(z[5:8], raw(4))                     # modification time 0
  expect_lt(length(z), length(x) / 2)
  for (x in pages) {
    s <- gz_s(x)
    expect_gte(length(s), length(x))
    expect_identical(bitwAnd(as.integer(s[11]), 6L), 0L)  # first block: BTYPE 00
  }
  expect_identical(gz_c(raw(0)), gz_c(raw(0)))
})

test_that("members from the gzip program, several members and zlib pages decompress", {
  x <- pages$text
  y <- random_bytes(5000, seed = 9)
  m9 <- gzip_with_program(x, "-9")
  m1 <- gzip_with_program(y, "-1")
  empty <- gzip_with_program(raw(0), "-9")
  expect_identical(gz_d(m9, length(x)), x)
  expect_identical(gz_d(m1, length(y)), y)
  expect_identical(gz_d(c(m9, m1), length(x) + length(y)), c(x, y))
  expect_identical(gz_d(c(m9, empty, m1, empty), length(x) + length(y)), c(x, y))
  expect_identical(gz_d(c(m1, empty), length(y)), y)        # an empty member is read to its end
  zl <- memCompress(x, type = "gzip")                        # zlib wrapper
  expect_identical(zl[1], as.raw(0x78))
  expect_identical(gz_d(zl, length(x)), x)
})

test_that("the size tests come in order with their messages", {
  cases <- list(
    list(raw(0), 2.5, "gzip: bad uncompressed size"),
    list(raw(0), -1, "gzip: bad uncompressed size"),
    list(raw(0), NA, "gzip: bad uncompressed size"),
    list(raw(0), NaN, "gzip: bad uncompressed size"),
    list(raw(0), Inf, "gzip: bad uncompressed size"),
    list(raw(0), -Inf, "gzip: bad uncompressed size"),
    list(raw(0), 1025, "gzip: page states 1025 bytes, more than 0 compressed bytes can hold"),
    list(raw(10), 11345, "gzip: page states 11345 bytes, more than 10 compressed bytes can hold"),
    list(raw(10), 11344, "gzip: page did not decompress to its stated 11344 bytes"),
    list(raw(0), 1024, "gzip: page did not decompress to its stated 1024 bytes"),
    list(raw(0), 0, "gzip: page did not decompress to its stated 0 bytes"),
    list(raw(1e7), 4294967296, "gzip: page states 4294967296 bytes, more than 10000000 compressed bytes can hold"),
    list(1:3, 1, "gzip: expected a raw vector"),
    list("abc", NA, "gzip: expected a raw vector"))
  for (case in cases)
    expect_error(gz_d(case[[1]], case[[2]]), case[[3]], fixed = TRUE, info = case[[3]])
  expect_error(suppressWarnings(gz_d(raw(0), "x")), "gzip: bad uncompressed size", fixed = TRUE)
  z <- gz_c(charToRaw("hello"))
  expect_identical(gz_d(z, c(5, 99)), charToRaw("hello"))  # the first element counts
  expect_identical(gz_d(z, 5L), charToRaw("hello"))
})

test_that("each verdict on the page's contents", {
  x <- charToRaw("hello, gzip page")
  y <- charToRaw("second member")
  a <- gz_c(x)
  b <- gz_c(y)
  zl <- memCompress(x, type = "gzip")
  bad_crc <- a
  bad_crc[length(a) - 7] <- xor(bad_crc[length(a) - 7], as.raw(1))
  after <- function(s) sprintf("gzip: page holds data after its stated %d bytes", s)
  short <- function(s) sprintf("gzip: page did not decompress to its stated %d bytes", s)
  cases <- list(
    list(c(a, b), length(x), after(length(x))),
    list(c(zl, as.raw(0)), length(x), after(length(x))),
    list(c(zl, a), length(x), after(length(x))),     # a zlib page is one stream only
    list(c(a, raw(3)), length(x), after(length(x))), # zero bytes are not a member
    list(c(a, hex("1F 8B")), length(x), short(length(x))),  # all input taken, no end seen
    list(bad_crc, length(x), after(length(x))),
    list(a, length(x) + 1, short(length(x) + 1)),
    list(a[-length(a)], length(x), short(length(x))),
    list(a[1:12], length(x), short(length(x))),
    list(c(a, b[1:20]), length(x) + length(y), short(length(x) + length(y))),
    list(random_bytes(100), 50, short(50)),
    list(hex("1F 8B"), 0, short(0)))
  for (case in cases)
    expect_error(gz_d(case[[1]], case[[2]]), case[[3]], fixed = TRUE)
  expect_identical(gz_d(c(a, b), length(x) + length(y)), c(x, y))
  expect_identical(gz_d(gz_c(raw(0)), 0), raw(0))
})

test_that("the compressors refuse what is not raw", {
  for (x in list(NULL, "abc", 1:3)) {
    expect_error(gz_c(x), "gzip: expected a raw vector", fixed = TRUE)
    expect_error(gz_s(x), "gzip: expected a raw vector", fixed = TRUE)
    expect_error(gunzip(x), "gzip: expected a raw vector", fixed = TRUE)
  }
})

test_that("whole files: contents, members, zero padding", {
  hello <- gz_c(charToRaw("hello"))
  expect_identical(gunzip(hello), hex("68 65 6C 6C 6F"))
  x <- pages$text
  m9 <- gzip_with_program(x, "-9")
  m1 <- gzip_with_program(pages$random, "-1")
  empty <- gz_c(raw(0))
  expect_identical(gunzip(c(m9, empty, m1)), c(x, pages$random))
  expect_identical(gunzip(c(hello, raw(1))), charToRaw("hello"))
  expect_identical(gunzip(c(hello, raw(5000))), charToRaw("hello"))
  expect_identical(gunzip(empty), raw(0))
  expect_identical(gunzip(c(empty, empty, raw(2))), raw(0))
})

test_that("whole files: every report", {
  hello <- gz_c(charToRaw("hello"))
  n <- length(hello)
  trailer <- function(count, from)
    c("trailer", sprintf("%d bytes after the last gzip member (from byte %d) are not gzip data", count, from))
  damage <- function(why) c("damage", sprintf("the gzip data is damaged (%s)", why))
  bad_crc <- hello
  bad_crc[n - 7] <- xor(bad_crc[n - 7], as.raw(0xFF))
  bad_len <- hello
  bad_len[n] <- as.raw(0x55)
  bad_block <- c(hello[1:10], as.raw(0x07), raw(10))    # final block of type 3
  cases <- list(
    list(c(hello, as.raw(0x1F)), trailer(1, n + 1)),
    list(c(hello, raw(3), hello), trailer(3 + n, n + 1)), # zeros only at the very end
    list(c(hello, charToRaw("junk")), trailer(4, n + 1)),
    list(c(hello, hello, as.raw(1), raw(9)), trailer(10, 2 * n + 1)),
    list(c(hello, hex("1F 8B")), damage("the data ends inside a gzip member")),
    list(raw(0), damage("the data ends inside a gzip member")),
    list(hello[-n], damage("the data ends inside a gzip member")),
    list(hello[1:5], damage("the data ends inside a gzip member")),
    list(charToRaw("ab"), damage("incorrect header check")),
    list(memCompress(charToRaw("hello"), type = "gzip"), damage("incorrect header check")),
    list(bad_crc, damage("incorrect data check")),
    list(bad_len, damage("incorrect length check")),
    list(bad_block, damage("invalid block type")),
    list(c(hello, hex("1F 8B 07"), raw(7)), damage("unknown compression method")))
  for (case in cases)
    expect_identical(gunzip(case[[1]]), case[[2]])
})

test_that("thousands of failing calls do not grow the process", {
  before0 <- resident_kib()
  skip_if(is.na(before0), "no /proc/self/status here")
  x <- random_bytes(100000, seed = 5)
  z <- gz_c(x)
  cut <- z[1:(length(z) - 100)]
  bad_crc <- z
  bad_crc[length(z) - 7] <- xor(bad_crc[length(z) - 7], as.raw(1))
  fail_all <- function(times) {
    for (i in seq_len(times)) {
      # each of these has inflated (and taken zlib's window) before it fails
      try(gz_d(cut, length(x)), silent = TRUE)
      try(gz_d(c(z, raw(2)), length(x)), silent = TRUE)
      gunzip(bad_crc)
      gunzip(c(z, as.raw(1)))
      try(.Call(C_okf_snappy_decompress, hex("05 00 61 02 00 00")), silent = TRUE)
    }
  }
  # R's own heap grows for a while under any stream of errors, by how much
  # depends on what ran before; it then levels off.  Leaked streams do not:
  # each round of 1500 would keep well over 200 MiB.
  rss <- numeric(4)
  for (round in 1:4) {
    fail_all(1500)
    gc()
    rss[round] <- resident_kib()
  }
  grown <- diff(rss)
  expect_lt(min(grown[2:3]), 32 * 1024)
})

test_that("a long inflate can be interrupted, and the session lives on", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  rs <- callr::r_session$new()
  on.exit(rs$close(), add = TRUE)
  rs$run(function() {
    member <- .Call(getFromNamespace("C_okf_gzip_compress", "oskelfile"), raw(2^26))
    # 2000 members of 64 MiB of zeros: 128 GiB to count
    big <<- rep(member, 2000)
    invisible(NULL)
  })
  rs$call(function() .Call(getFromNamespace("C_okf_gunzip", "oskelfile"), big))
  Sys.sleep(2)
  rs$interrupt()
  rs$poll_process(120000)
  res <- rs$read()
  expect_match(conditionMessage(res$error), "gzip: interrupted", fixed = TRUE)
  # the session still works and can inflate again
  again <- rs$run(function() {
    z <- .Call(getFromNamespace("C_okf_gzip_compress", "oskelfile"), charToRaw("still here"))
    rawToChar(.Call(getFromNamespace("C_okf_gunzip", "oskelfile"), z))
  })
  expect_identical(again, "still here")
})
