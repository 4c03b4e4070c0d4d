# SHA-256 and CRC-32 of raw vectors, cross-checked with sha256sum and with
# the CRC-32 that gzip writes into its trailer.

sha <- function(x) .Call(C_okf_sha256, x)
crc <- function(x) .Call(C_okf_crc32, x)

# Random buffers of every length 0..300 and a few large ones.
digest_buffers <- function() {
  set.seed(7)
  lens <- c(0:300, 4095, 4096, 65535, 65536, 65537, 1e6 + 3, 3 * 2^20 + 17)
  lapply(lens, function(n) as.raw(sample.int(256, n, replace = TRUE) - 1L))
}

write_buffers <- function(bufs) {
  dir <- tempfile("digest")
  dir.create(dir)
  files <- file.path(dir, sprintf("b%04d", seq_along(bufs)))
  for (i in seq_along(bufs)) writeBin(bufs[[i]], files[i])
  files
}

test_that("the FIPS 180-4 examples and the padding boundaries", {
  expect_identical(sha(raw(0)), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
  expect_identical(sha(charToRaw("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
  expect_identical(
    sha(charToRaw("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1")
  expect_identical(sha(as.raw(rep(0x61, 1e6))),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0")
})

test_that("SHA-256 equals sha256sum and CRC-32 equals zlib's (gzip trailer)", {
  bufs <- digest_buffers()
  files <- write_buffers(bufs)
  on.exit(unlink(dirname(files[1]), recursive = TRUE))
  ours <- vapply(bufs, sha, "")
  expect_true(all(grepl("^[0-9a-f]{64}$", ours)))

  tool <- Sys.which("sha256sum")
  if (nzchar(tool)) {
    out <- system2(tool, shQuote(files), stdout = TRUE)
    expect_identical(ours, substr(out, 1, 64))
  }

  gz <- Sys.which("gzip")
  skip_if(!nzchar(gz), "gzip is not available")
  status <- system2(gz, c("-1", "-k", "-f", shQuote(files)))
  expect_equal(status, 0)
  expected <- vapply(paste0(files, ".gz"), function(f) {
    n <- file.size(f)
    con <- file(f, "rb")
    on.exit(close(con))
    seek(con, n - 8)
    b <- as.numeric(readBin(con, "raw", 4))
    sum(b * 256^(0:3))
  }, 0, USE.NAMES = FALSE)
  got <- vapply(bufs, crc, 0)
  expect_identical(got, expected)
  expect_identical(crc(raw(0)), 0)
  expect_identical(crc(charToRaw("123456789")), 3421780262)  # top bit set: above 2^31 - 1
})

test_that("wrong kinds raise each routine's own message", {
  for (x in list("abc", 1:3, NULL, 1.5, list(as.raw(1)))) {
    expect_error(sha(x), "^`x` must be a raw vector$")
    expect_error(crc(x), "^crc32: `x` must be a raw vector$")
  }
})

test_that("CRC-32 of a vector over 2^30 bytes equals zlib's one pass", {
  skip_on_cran()
  py <- Sys.which("python3")
  skip_if(!nzchar(py), "python3 is not available")
  ok <- system2(py, c("-c", shQuote("import zlib")), stdout = FALSE, stderr = FALSE)
  skip_if(ok != 0, "python3 has no zlib")
  n <- 2^30 + 1000
  # zlib.crc32 hands a buffer below 4 GiB to zlib in one call (a memoryview:
  # the first n bytes without a copy of them).
  script <- sprintf(
    "import zlib; b = bytes(range(251)) * %d; print(zlib.crc32(memoryview(b)[:%.0f]))",
    ceiling(n / 251), n)
  expected <- as.numeric(system2(py, c("-c", shQuote(script)), stdout = TRUE))
  # Made once python3 has ended: the two gigabyte-sized copies never live at once.
  x <- rep_len(as.raw(0:250), n)
  expect_identical(crc(x), expected)
})
