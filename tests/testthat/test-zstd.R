# Zstandard pages: frames from the zstd program at many levels and options,
# and hand-made frames (a small frame builder below) for what the program
# never writes, with every message of the decoder.

zd <- function(x, size) .Call(C_okf_zstd_decompress, x, size)

# The message of an error, or "ok".
zd_msg <- function(x, size) {
  tryCatch({ zd(x, size); "ok" }, error = function(e) conditionMessage(e))
}

expect_zstd_error <- function(x, size, msg) {
  expect_identical(zd_msg(x, size), paste0("zstd: ", msg))
}

TRUNC <- "the input ends inside a frame (truncated)"
STATED <- "the data does not decompress to the stated size"
BLOCKMAX <- "a block is larger than its maximum size"
FAR <- "a match offset is beyond the window or before the start of the output"
NOTABLE <- "a repeat or treeless mode has no earlier table"

# ---- a small frame builder ----------------------------------------------------

# v as n little-endian bytes (v a double below 2^53).
le <- function(v, n) {
  out <- raw(n)
  for (i in seq_len(n)) {
    out[i] <- as.raw(v %% 256)
    v <- v %/% 256
  }
  out
}

MAGIC <- as.raw(c(0x28, 0xB5, 0x2F, 0xFD))

# A frame: header, blocks, then `tail` (a checksum, say).  wd is the window
# descriptor (0x50: 1 MiB); fcs NULL means no content size unless single.
zframe <- function(..., fcs = NULL, single = FALSE, wd = 0x50, dict_flag = 0, dict = 0,
                   checksum = FALSE, reserved = FALSE, bit4 = FALSE, fcs_flag = NULL,
                   tail = raw()) {
  if (is.null(fcs_flag)) {
    fcs_flag <- if (is.null(fcs)) 0 else if (single && fcs < 256) 0
                else if (fcs >= 256 && fcs < 65792) 1 else if (fcs < 2^32) 2 else 3
  }
  fcs_len <- c(if (single) 1 else 0, 2, 4, 8)[fcs_flag + 1]
  fhd <- fcs_flag * 64 + single * 32 + bit4 * 16 + reserved * 8 + checksum * 4 + dict_flag
  c(MAGIC, as.raw(fhd), if (!single) as.raw(wd),
    if (dict_flag > 0) le(dict, c(0, 1, 2, 4)[dict_flag + 1]),
    if (fcs_len > 0) le(if (fcs_len == 2) fcs - 256 else fcs, fcs_len),
    unlist(list(...)), tail)
}

bhdr <- function(type, size, last) le(last + 2 * type + 8 * size, 3)
raw_block <- function(bytes, last = TRUE) c(bhdr(0, length(bytes), last), bytes)
rle_block <- function(byte, n, last = TRUE) c(bhdr(1, n, last), as.raw(byte))
cblock <- function(content, last = TRUE) c(bhdr(2, length(content), last), content)

# Raw (type 0) and RLE (type 1) literals headers.
lit_hdr <- function(type, n) {
  if (n < 32) return(as.raw(type + n * 8))
  if (n < 4096) return(c(as.raw(type + 4 + (n %% 16) * 16), as.raw(n %/% 16)))
  c(as.raw(type + 12 + (n %% 16) * 16), as.raw((n %/% 16) %% 256), as.raw(n %/% 4096))
}
lits_raw <- function(bytes) c(lit_hdr(0, length(bytes)), bytes)
lits_rle <- function(byte, n) c(lit_hdr(1, n), as.raw(byte))
# Compressed (type 2) and treeless (type 3) headers; sf is the Size_Format.
huf_hdr <- function(type, sf, regen, csize) {
  rbits <- c(10, 10, 14, 18)[sf + 1]
  le(type + 4 * sf + 16 * regen + 2^(4 + rbits) * csize, c(3, 3, 4, 5)[sf + 1])
}

# A backward bit-stream holding `fields` (pairs value, bits) in read order.
bits_of <- function(v, n) if (n == 0) integer() else as.integer((v %/% 2^((n - 1):0)) %% 2)
backward <- function(fields, extra = integer()) {
  h <- c(unlist(lapply(fields, function(f) bits_of(f[1], f[2]))), extra)
  b <- c(rev(h), 1L)
  b <- c(b, integer((8 - length(b) %% 8) %% 8))
  packBits(b, "raw")
}

# Huffman tree "two symbols, 1-bit codes": direct weights, symbol 0 weight 1,
# symbol 1 deduced.  A stream of 0/1 literals in decoding order.
TREE01 <- as.raw(c(0x80, 0x10))
stream01 <- function(lits, extra = integer()) backward(lapply(lits, function(x) c(x, 1)), extra)

# A sequences section with RLE tables: every sequence has literal length ll
# (below 16), match length ml (3 to 34) and an offset value from ofvs, all
# offset values sharing one code.
ofcode <- function(v) floor(log2(v))
rle_seqs <- function(ll, ml, ofvs, extra = integer()) {
  c <- ofcode(ofvs[1])
  fields <- lapply(ofvs, function(v) c(v - 2^c, c))
  c(as.raw(length(ofvs)), as.raw(0x54), as.raw(ll), as.raw(c), as.raw(ml - 3),
    backward(fields, extra))
}
NOSEQ <- as.raw(0)

# ---- the zstd program ---------------------------------------------------------

zstd_prog <- function(data, args = character()) {
  zstd <- Sys.which("zstd")
  skip_if(!nzchar(zstd), "the zstd program is not available")
  inf <- tempfile("zin")
  out <- paste0(inf, ".zst")
  on.exit(unlink(c(inf, out)))
  writeBin(data, inf)
  status <- system2(zstd, c("-q", "-f", args, shQuote(inf), "-o", shQuote(out)))
  if (status != 0) stop("zstd failed with ", paste(args, collapse = " "))
  readBin(out, raw(), file.size(out))
}

make_text <- function(n, seed = 1) {
  set.seed(seed)
  words <- c("the", "of", "and", "parquet", "column", "page", "value", "frame",
             "window", "offset", "stream", "zstd", "literal", "sequence", "12345")
  s <- paste(sample(words, n %/% 4 + 10, replace = TRUE, prob = 15:1), collapse = " ")
  charToRaw(substr(s, 1, n))[seq_len(n)]
}

make_numbers <- function(n, seed = 2) {
  set.seed(seed)
  x <- round(100 + cumsum(rnorm(n %/% 8 + 1, sd = 0.5)), 2)
  writeBin(x, raw(), size = 8, endian = "little")[seq_len(n)]
}

make_random <- function(n, seed = 3) {
  set.seed(seed)
  as.raw(sample.int(256, n, replace = TRUE) - 1L)
}

test_that("frames of the zstd program decode byte for byte", {
  sizes <- c(0, 1, 131071, 131072, 131073)
  data <- list()
  for (n in sizes) {
    data[[paste("text", n)]] <- make_text(n)
    data[[paste("random", n)]] <- make_random(n)
  }
  data[["numbers 200000"]] <- make_numbers(200000)
  opts <- list("-1", "-3", "-9", "-19", c("--ultra", "-22"), c("-3", "--no-check"),
               c("-3", "--no-content-size"), c("-19", "--no-check", "--no-content-size"),
               "--zstd=wlog=10", c("-3", "--target-compressed-block-size=1340"),
               c("-19", "--long=23"))
  for (nm in names(data)) {
    for (o in opts) {
      z <- zstd_prog(data[[nm]], o)
      got <- zd(z, length(data[[nm]]))
      expect_identical(got, data[[nm]], label = paste(nm, paste(o, collapse = " ")))
    }
  }
})

test_that("several MiB of text, numbers and random bytes decode", {
  big <- list(text = make_text(3 * 2^20, 4), numbers = make_numbers(3 * 2^20, 5),
              random = make_random(2^21, 6))
  for (nm in names(big)) {
    for (o in list("-1", "-3", "-9", "-19", c("--ultra", "-22", "--long=23"))) {
      if (nm == "text" && "-22" %in% o) o <- c("--ultra", "-20")  # keeps the test quick
      z <- zstd_prog(big[[nm]], o)
      expect_identical(zd(z, length(big[[nm]])), big[[nm]],
                       label = paste(nm, paste(o, collapse = " ")))
    }
  }
})

test_that("concatenated frames and skippable frames anywhere decode", {
  a <- make_text(5000, 7)
  b <- make_numbers(9000, 8)
  za <- zstd_prog(a, "-3")
  zb <- zstd_prog(b, c("-19", "--no-content-size"))
  skip4 <- function(m, payload) c(as.raw(c(m, 0x2A, 0x4D, 0x18)), le(length(payload), 4), payload)
  s1 <- skip4(0x50, as.raw(1:3))
  s2 <- skip4(0x5F, raw(0))
  s3 <- skip4(0x5A, charToRaw("skippable frame content"))
  expect_identical(zd(c(za, zb), 14000), c(a, b))
  expect_identical(zd(c(s1, za, s2, zb, s3), 14000), c(a, b))
  expect_identical(zd(c(za, s3), 5000), a)
  expect_identical(zd(s2, 0), raw(0))
  expect_identical(zd(c(s1, s2, s3), 0), raw(0))
  # Each frame's checksum covers its own bytes.
  expect_identical(zd(c(za, za, za), 15000), c(a, a, a))
})

test_that("a damaged checksum or a cut frame of the zstd program is refused", {
  a <- make_text(3000, 9)
  z <- zstd_prog(a, "-3")
  bad <- z
  bad[length(bad)] <- xor(bad[length(bad)], as.raw(1))
  expect_zstd_error(bad, 3000, "content checksum mismatch")
  # Every proper prefix of a frame ends inside it.
  for (k in seq_len(length(z) - 1)) expect_zstd_error(z[seq_len(k)], 3000, TRUNC)
  # A flipped byte gives an error or, where the bit does not matter (an FSE
  # count no state reaches), the same bytes: never other bytes.
  for (k in seq(7, length(z) - 4, by = 3)) {
    bad <- z
    bad[k] <- xor(bad[k], as.raw(0x40))
    got <- tryCatch(zd(bad, 3000), error = function(e) NULL)
    expect_true(is.null(got) || identical(got, a), label = paste("flipped byte", k))
  }
})

# ---- arguments ------------------------------------------------------------------

test_that("arguments are tested before anything is decoded", {
  expect_error(zd("abc", 3), "^zstd: expected a raw vector$")
  expect_error(zd(1:3, 3), "^zstd: expected a raw vector$")
  expect_error(zd(NULL, 0), "^zstd: expected a raw vector$")
  for (s in list(2.5, -1, NA, NaN, Inf, -Inf, NA_integer_)) {
    expect_error(zd(as.raw(1:4), s), "^zstd: bad uncompressed size$")
  }
  expect_error(zd(raw(0), 1),
               "^zstd: page states 1 bytes, more than 0 compressed bytes can hold$")
  expect_error(zd(raw(2), 65537),
               "^zstd: page states 65537 bytes, more than 2 compressed bytes can hold$")
  expect_error(zd(raw(1), 2^53),
               "^zstd: page states 9007199254740992 bytes, more than 1 compressed bytes can hold$")
  # 32768 bytes per input byte is allowed; the frame is then looked at.
  expect_zstd_error(raw(2), 65536, TRUNC)
  expect_zstd_error(raw(0), 0, "the input holds no frame")
  # An integer size and a size in a longer vector read as their first value.
  f <- zframe(raw_block(as.raw(1:3)))
  expect_identical(zd(f, 3L), as.raw(1:3))
  expect_identical(zd(f, c(3, 99)), as.raw(1:3))
})

# ---- frames --------------------------------------------------------------------------

test_that("the input's first and last bytes are tested for frames", {
  for (x in list(as.raw(0x28), as.raw(c(0x28, 0xB5)), as.raw(c(0x28, 0xB5, 0x2F)),
                 as.raw(0), as.raw(c(0xFF, 0xFF, 0xFF))))
    expect_zstd_error(x, 0, TRUNC)
  expect_zstd_error(as.raw(c(0, 0, 0, 0)), 0, "not a Zstandard frame (bad magic number)")
  expect_zstd_error(as.raw(c(0x28, 0xB5, 0x2F, 0xFE, 0, 0)), 0,
                    "not a Zstandard frame (bad magic number)")
  f <- zframe(raw_block(as.raw(1:3)))
  for (t in list(c(0x28), c(0x28, 0xB5), c(0x28, 0xB5, 0x2F), c(0x50), c(0x5F, 0x2A),
                 c(0x53, 0x2A, 0x4D)))
    expect_zstd_error(c(f, as.raw(t)), 3, TRUNC)
  for (t in list(c(0x00), c(0x28, 0x00), c(0x5A, 0x2A, 0x00), c(0x60), c(0x2F, 0xB5, 0x28)))
    expect_zstd_error(c(f, as.raw(t)), 3, "bytes after the last frame are not a frame")
  expect_zstd_error(c(f, as.raw(c(0, 0, 0, 0))), 3, "not a Zstandard frame (bad magic number)")
})

test_that("skippable frames are skipped and must be whole", {
  sk <- c(as.raw(c(0x53, 0x2A, 0x4D, 0x18)), le(3, 4), as.raw(1:3))
  expect_identical(zd(sk, 0), raw(0))
  expect_zstd_error(sk[1:10], 0, TRUNC)   # content runs past the input
  expect_zstd_error(sk[1:7], 0, TRUNC)    # size field cut
  expect_zstd_error(sk[1:5], 0, TRUNC)
  big <- c(as.raw(c(0x50, 0x2A, 0x4D, 0x18)), as.raw(c(0xFF, 0xFF, 0xFF, 0xFF)))
  expect_zstd_error(big, 0, TRUNC)
})

test_that("the frame header's fields are read and tested", {
  body <- raw_block(as.raw(1:5))
  expect_identical(zd(zframe(body, bit4 = TRUE), 5), as.raw(1:5))
  expect_zstd_error(zframe(body, reserved = TRUE), 5, "a reserved bit is set")
  # Dictionary IDs: 0 in any width is accepted, anything else is refused.
  for (fl in 1:3) {
    expect_identical(zd(zframe(body, dict_flag = fl, dict = 0), 5), as.raw(1:5))
    expect_zstd_error(zframe(body, dict_flag = fl, dict = 5), 5,
                      "the frame needs a dictionary, which is not supported")
  }
  expect_zstd_error(zframe(body, dict_flag = 3, dict = 2^31), 5,
                    "the frame needs a dictionary, which is not supported")
  # Fields cut short.
  expect_zstd_error(MAGIC, 0, TRUNC)
  expect_zstd_error(c(MAGIC, as.raw(0x00)), 0, TRUNC)                # no window descriptor
  expect_zstd_error(c(MAGIC, as.raw(c(0x03, 0x50, 0, 0))), 0, TRUNC)  # 4-byte dictionary ID
  expect_zstd_error(c(MAGIC, as.raw(c(0x80, 0x50, 5, 0))), 0, TRUNC)  # 4-byte content size
  expect_zstd_error(c(MAGIC, as.raw(0x20)), 0, TRUNC)                # 1-byte content size
  expect_zstd_error(zframe(fcs = 5, single = TRUE), 5, TRUNC)        # no block
  expect_zstd_error(zframe(as.raw(c(0x01, 0x00))), 0, TRUNC)         # block header cut
  # Content sizes in each width.
  expect_identical(zd(zframe(body, fcs = 5, single = TRUE), 5), as.raw(1:5))
  expect_identical(zd(zframe(body, fcs = 5), 5), as.raw(1:5))
  expect_identical(zd(zframe(body, fcs = 5, fcs_flag = 3), 5), as.raw(1:5))
  expect_identical(zd(zframe(rle_block(7, 256), fcs = 256, fcs_flag = 1), 256), rep(as.raw(7), 256))
  expect_identical(zd(zframe(rle_block(7, 300), fcs = 300, single = TRUE), 300),
                   rep(as.raw(7), 300))
})

test_that("the window is limited by the stated size, from 8 MiB to 512 MiB", {
  body <- rle_block(1, 10)
  expect_identical(zd(zframe(body, wd = 0x68), 10), rep(as.raw(1), 10))  # 8 MiB
  expect_zstd_error(zframe(body, wd = 0x69), 10, "the frame's window is larger than allowed")
  # 0x69 is 9437184 bytes: accepted once the stated size reaches it.
  n <- 9437184
  blocks <- c(unlist(lapply(1:71, function(i) rle_block(3, 131072, FALSE))), rle_block(3, 131072))
  expect_zstd_error(zframe(blocks, wd = 0x69), n - 1, "the frame's window is larger than allowed")
  expect_identical(zd(zframe(blocks, wd = 0x69), n), rep(as.raw(3), n))
  # A single-segment frame's window is its content size.
  expect_zstd_error(zframe(body, fcs = 9437184, single = TRUE), 10,
                    "the frame's window is larger than allowed")
  expect_zstd_error(zframe(body, wd = 0xF8), 10, "the frame's window is larger than allowed")
})

test_that("a frame's content size must fit and match its data", {
  msg <- "the frame's content size does not match its data"
  # Tested before any block is read.
  expect_zstd_error(zframe(as.raw(0xFF), fcs = 11, single = TRUE), 10, msg)
  expect_zstd_error(zframe(raw_block(as.raw(1:5)), fcs = 6), 6, msg)
  expect_zstd_error(zframe(raw_block(as.raw(1:5)), fcs = 4), 5, msg)
  f1 <- zframe(raw_block(as.raw(1:5)), fcs = 5)
  expect_zstd_error(c(f1, f1), 9, msg)   # the second frame's size passes the room left
  expect_identical(zd(c(f1, f1), 10), as.raw(c(1:5, 1:5)))
  expect_identical(zd(zframe(raw_block(raw(0)), fcs = 0, single = TRUE), 0), raw(0))
  expect_zstd_error(zframe(raw_block(as.raw(1)), fcs = 0, single = TRUE), 1, BLOCKMAX)
})

test_that("blocks: raw, RLE, reserved, sizes and limits", {
  expect_identical(zd(zframe(raw_block(as.raw(1:2), FALSE), rle_block(9, 3)), 5),
                   as.raw(c(1, 2, 9, 9, 9)))
  # An RLE block of size 0 still takes its byte.
  expect_identical(zd(zframe(rle_block(9, 0, FALSE), raw_block(as.raw(4))), 1), as.raw(4))
  n <- 131072
  expect_identical(zd(zframe(rle_block(5, n), wd = 0x38), n), rep(as.raw(5), n))
  expect_zstd_error(zframe(rle_block(5, n + 1)), n + 1, BLOCKMAX)
  expect_zstd_error(zframe(c(bhdr(3, 0, TRUE))), 0, "reserved block type")
  # Window 1024 (descriptor 0): blocks of up to 1024 bytes.
  expect_identical(zd(zframe(rle_block(1, 1024), wd = 0), 1024), rep(as.raw(1), 1024))
  for (b in list(rle_block(1, 1025), raw_block(as.raw(rep(1, 1025))), cblock(as.raw(rep(1, 1025)))))
    expect_zstd_error(zframe(b, wd = 0), 2000, BLOCKMAX)
  # Cut blocks.
  expect_zstd_error(zframe(raw_block(as.raw(1:5)))[1:10], 5, TRUNC)
  expect_zstd_error(c(MAGIC, as.raw(c(0, 0x50)), bhdr(1, 4, TRUE)), 4, TRUNC)
  expect_zstd_error(zframe(cblock(c(lits_raw(as.raw(1:3)), NOSEQ)))[1:12], 3, TRUNC)
  # The stated size: passed by a block, or not reached.
  expect_zstd_error(zframe(raw_block(as.raw(1:5))), 4, STATED)
  expect_zstd_error(zframe(rle_block(1, 5)), 4, STATED)
  expect_zstd_error(zframe(raw_block(as.raw(1:5))), 6, STATED)
  expect_zstd_error(zframe(raw_block(as.raw(1:5)), fcs = 5), 6, STATED)
  # A checksum that is cut.
  f <- zframe(raw_block(as.raw(1:5)), checksum = TRUE, tail = as.raw(c(1, 2)))
  expect_zstd_error(f, 5, TRUNC)
  expect_zstd_error(zframe(raw_block(as.raw(1:5)), checksum = TRUE, tail = as.raw(1:4)), 5,
                    "content checksum mismatch")
})

# ---- literals ----------------------------------------------------------------------

test_that("raw and RLE literals sections", {
  # Size_Format 2 reads like 0: 0x28 is 5 raw literals after a 1-byte header.
  expect_identical(zd(zframe(cblock(c(as.raw(0x28), as.raw(1:5), NOSEQ))), 5), as.raw(1:5))
  lit <- make_random(3000, 10)
  expect_identical(zd(zframe(cblock(c(lits_raw(lit), NOSEQ))), 3000), lit)
  big <- make_random(70000, 11)
  expect_identical(zd(zframe(cblock(c(lits_raw(big), NOSEQ))), 70000), big)
  # An RLE section of size 0 still takes its byte.
  expect_identical(zd(zframe(cblock(c(as.raw(c(0x01, 0x41)), NOSEQ))), 0), raw(0))
  expect_identical(zd(zframe(cblock(c(lits_rle(0x41, 40), NOSEQ))), 40), rep(as.raw(0x41), 40))
  expect_identical(zd(zframe(cblock(c(lits_rle(0x42, 5000), NOSEQ))), 5000),
                   rep(as.raw(0x42), 5000))

  bad <- "corrupt literals section"
  expect_zstd_error(zframe(cblock(raw(0))), 0, bad)
  expect_zstd_error(zframe(cblock(as.raw(0x0C))), 0, bad)               # 3-byte header cut
  expect_zstd_error(zframe(cblock(as.raw(c(0x04)))), 0, bad)            # 2-byte header cut
  expect_zstd_error(zframe(cblock(as.raw(c(0x02, 0x00)))), 0, bad)      # compressed, cut
  expect_zstd_error(zframe(cblock(as.raw(c(0x0E, 0, 0, 0)))), 0, bad)   # 5-byte header cut
  expect_zstd_error(zframe(cblock(as.raw(c(0x28, 1, 2)))), 5, bad)      # fewer raw bytes
  expect_zstd_error(zframe(cblock(as.raw(0x09))), 1, bad)               # RLE byte missing
  # Larger than the block maximum of a 1 KiB window.
  expect_zstd_error(zframe(cblock(c(lit_hdr(0, 2000), as.raw(1:3))), wd = 0), 2000, bad)
  expect_zstd_error(zframe(cblock(c(lit_hdr(1, 2000), as.raw(1), NOSEQ)), wd = 0), 2000, bad)
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 3, 2000, 4), as.raw(1:8))), wd = 0), 2000, bad)
  # Compressed size past the block.
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 0, 4, 10), TREE01, as.raw(1)))), 4, bad)
})

test_that("Huffman-coded literals in one and four streams", {
  l1 <- c(1, 0, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1)
  s <- stream01(l1)
  sec <- c(huf_hdr(2, 0, length(l1), length(TREE01) + length(s)), TREE01, s)
  expect_identical(zd(zframe(cblock(c(sec, NOSEQ))), 20), as.raw(l1))

  # Four streams: 11 literals as 3 + 3 + 3 + 2.
  l4 <- c(1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1)
  st <- list(stream01(l4[1:3]), stream01(l4[4:6]), stream01(l4[7:9]), stream01(l4[10:11]))
  jt <- c(le(length(st[[1]]), 2), le(length(st[[2]]), 2), le(length(st[[3]]), 2))
  body <- c(TREE01, jt, unlist(st))
  expect_identical(zd(zframe(cblock(c(huf_hdr(2, 1, 11, length(body)), body, NOSEQ))), 11),
                   as.raw(l4))
  # The same in the 4- and 5-byte header forms.
  expect_identical(zd(zframe(cblock(c(huf_hdr(2, 2, 11, length(body)), body, NOSEQ))), 11),
                   as.raw(l4))
  expect_identical(zd(zframe(cblock(c(huf_hdr(2, 3, 11, length(body)), body, NOSEQ))), 11),
                   as.raw(l4))

  # Three literals: the fourth stream decodes none and is the byte 0x01.
  st3 <- c(stream01(1), stream01(0), stream01(1))
  b3 <- c(TREE01, as.raw(c(1, 0, 1, 0, 1, 0)), st3, as.raw(1))
  expect_identical(zd(zframe(cblock(c(huf_hdr(2, 1, 3, length(b3)), b3, NOSEQ))), 3),
                   as.raw(c(1, 0, 1)))

  bad <- "corrupt Huffman-coded literals"
  # 1, 2 and 5 literals cannot be split into four streams.
  for (r in c(1, 2, 5)) {
    st <- lapply(seq_len(4), function(i) stream01(0))
    body <- c(TREE01, as.raw(c(1, 0, 1, 0, 1, 0)), unlist(st))
    expect_zstd_error(zframe(cblock(c(huf_hdr(2, 1, r, length(body)), body, NOSEQ))), r, bad)
  }
  # Jump table cut, or stream sizes past the streams.
  b <- c(TREE01, as.raw(c(1, 0, 1)))
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 1, 4, length(b)), b, NOSEQ))), 4, bad)
  b <- c(TREE01, as.raw(c(1, 0, 1, 0, 9, 0)), as.raw(rep(1, 4)))
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 1, 4, length(b)), b, NOSEQ))), 4, bad)
  # A single stream of 0 bytes.
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 0, 4, 2), TREE01, NOSEQ))), 4, bad)
  # Bits left over, a stream that runs out, a last byte of 0.
  s <- stream01(c(1, 0, 1), extra = 1L)
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 0, 3, 2 + length(s)), TREE01, s, NOSEQ))), 3, bad)
  s <- stream01(c(1, 0, 1))
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 0, 4, 2 + length(s)), TREE01, s, NOSEQ))), 4, bad)
  s <- as.raw(c(0x05, 0x00))
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 0, 2, 4), TREE01, s, NOSEQ))), 2, bad)
})

test_that("Huffman tree descriptions", {
  # Weights 1 and 1 (sum 2): the last symbol gets weight 2; codes 00, 01, 1.
  tree <- as.raw(c(0x81, 0x11))
  s <- backward(list(c(1, 1), c(0, 2), c(1, 2), c(1, 1), c(0, 2)))
  sec <- c(huf_hdr(2, 0, 5, length(tree) + length(s)), tree, s)
  expect_identical(zd(zframe(cblock(c(sec, NOSEQ))), 5), as.raw(c(2, 0, 1, 2, 0)))
  # Symbols "a" and "b" through 98 direct weights.
  w <- integer(98)
  w[98] <- 1L
  tree <- c(as.raw(127 + 98), packBits(as.integer(unlist(lapply(seq(1, 98, 2), function(i)
    c(bits_of(w[i + 1], 4)[4:1], bits_of(w[i], 4)[4:1])))), "raw"))
  s <- stream01(c(0, 1, 1, 0))
  sec <- c(huf_hdr(2, 0, 4, length(tree) + length(s)), tree, s)
  expect_identical(rawToChar(zd(zframe(cblock(c(sec, NOSEQ))), 4)), "abba")

  bad <- "corrupt Huffman table"
  tab <- function(tree, extra = as.raw(1)) {
    zframe(cblock(c(huf_hdr(2, 0, 1, length(tree) + length(extra)), tree, extra, NOSEQ)))
  }
  expect_zstd_error(zframe(cblock(c(huf_hdr(2, 0, 1, 0), NOSEQ))), 1, bad)  # no description
  expect_zstd_error(tab(as.raw(0x00)), 1, bad)                              # header 0
  expect_zstd_error(tab(as.raw(c(0x8F, 0x11, 0x11)), raw(0)), 1, bad)       # direct weights cut
  expect_zstd_error(tab(as.raw(c(0x80, 0xC0))), 1, bad)                     # a weight of 12
  expect_zstd_error(tab(as.raw(c(0x80, 0x00))), 1, bad)                     # all weights 0
  expect_zstd_error(tab(as.raw(c(0x81, 0x31))), 1, bad)                     # rest 3
  expect_zstd_error(tab(as.raw(c(0x82, 0xBB, 0xB0))), 1, bad)               # table above 11 bits
  expect_zstd_error(tab(as.raw(c(0x05, 0x02, 0, 0, 0, 0))), 1, bad)         # FSE accuracy log 7
  expect_zstd_error(tab(as.raw(c(0x09, 0x00))), 1, bad)                     # FSE weights cut
  # FSE-compressed weights whose counts (symbol 0 only) take all h bytes.
  expect_zstd_error(tab(as.raw(c(0x02, 0xF0, 0x03)), raw(0)), 1, bad)
  # Counts of symbol 12 only: states that read no bits never end the stream,
  # and 255 weights are too many.
  expect_zstd_error(tab(as.raw(c(0x05, 0x10, 0x7E, 0x7F, 0xFF, 0x07)), raw(0)), 1, bad)
})

test_that("treeless literals reuse the frame's last Huffman table", {
  l1 <- c(1, 0, 1, 1)
  s <- stream01(l1)
  first <- cblock(c(huf_hdr(2, 0, 4, 2 + length(s)), TREE01, s, NOSEQ), FALSE)
  s2 <- stream01(c(0, 0, 1))
  treeless <- cblock(c(huf_hdr(3, 0, 3, length(s2)), s2, NOSEQ))
  expect_identical(zd(zframe(first, treeless), 7), as.raw(c(1, 0, 1, 1, 0, 0, 1)))
  # A raw block in between leaves the table alone.
  expect_identical(zd(zframe(first, raw_block(as.raw(9), FALSE), treeless), 8),
                   as.raw(c(1, 0, 1, 1, 9, 0, 0, 1)))
  expect_zstd_error(zframe(treeless), 3, NOTABLE)
  # A new frame starts without a table.
  expect_zstd_error(c(zframe(first, raw_block(raw(0))), zframe(treeless)), 7, NOTABLE)
  # A failed description leaves no table behind.
  badtree <- cblock(c(huf_hdr(2, 0, 1, 2), as.raw(c(0x80, 0xC0)), NOSEQ), FALSE)
  expect_zstd_error(zframe(first, badtree, treeless), 8, "corrupt Huffman table")
})

# ---- sequences ---------------------------------------------------------------------------

test_that("sequences copy literals and matches", {
  # One literal, then a match of offset 1 and length 10 (offset value 4).
  blk <- cblock(c(lits_raw(charToRaw("x")), rle_seqs(1, 10, 4)))
  expect_identical(rawToChar(zd(zframe(blk), 11)), strrep("x", 11))
  # Offsets 2 and 3 repeat short patterns; a far offset copies a block.
  blk <- cblock(c(lits_raw(charToRaw("ab")), rle_seqs(2, 9, 5)))
  expect_identical(rawToChar(zd(zframe(blk), 11)), "abababababa")
  blk <- cblock(c(lits_raw(charToRaw("abc")), rle_seqs(3, 10, 6)))
  expect_identical(rawToChar(zd(zframe(blk), 13)), "abcabcabcabca")
  lit <- make_random(40, 12)
  blk <- cblock(c(lits_raw(lit), rle_seqs(0, 34, 43)))
  expect_identical(zd(zframe(raw_block(lit, FALSE), blk), 114),
                   c(lit, lit[1:34], lit))
  # Literals left after the last sequence are copied at the end.
  blk <- cblock(c(lits_raw(charToRaw("xyz")), rle_seqs(1, 3, 4)))
  expect_identical(rawToChar(zd(zframe(blk), 6)), "xxxxyz")
})

test_that("repeat offsets follow their rules", {
  abcd <- raw_block(charToRaw("abcdefgh"), FALSE)
  # At a frame start, rep = {1, 4, 8}.  Literal length 0, value 1: offset 4.
  blk <- cblock(c(lits_raw(raw(0)), rle_seqs(0, 3, 1)))
  expect_identical(rawToChar(zd(zframe(abcd, blk), 11)), "abcdefghefg")
  # Literal length 0, value 3: rep0 - 1 = 0.
  blk <- cblock(c(lits_raw(raw(0)), rle_seqs(0, 3, 3)))
  expect_zstd_error(zframe(abcd, blk), 11, FAR)
  # Literal length 1, value 3: offset 8.
  blk <- cblock(c(lits_raw(charToRaw("Z")), rle_seqs(1, 3, 3)))
  expect_identical(rawToChar(zd(zframe(abcd, blk), 12)), "abcdefghZbcd")
  # Literal length 1, value 2: offset rep1 = 4; value 1: rep0 = 1.
  blk <- cblock(c(lits_raw(charToRaw("Z")), rle_seqs(1, 3, 2)))
  expect_identical(rawToChar(zd(zframe(abcd, blk), 12)), "abcdefghZfgh")
  blk <- cblock(c(lits_raw(charToRaw("Z")), rle_seqs(1, 3, 1)))
  expect_identical(rawToChar(zd(zframe(abcd, blk), 12)), "abcdefghZZZZ")
  # Two sequences, value 2 twice with literals: offsets 4, then 1 (swapped back).
  blk <- cblock(c(lits_raw(charToRaw("PQ")), rle_seqs(1, 3, c(2, 2))))
  expect_identical(rawToChar(zd(zframe(abcd, blk), 16)), "abcdefghPfghQQQQ")
  # Repeat offsets carry over to the next block of the frame.
  b1 <- cblock(c(lits_raw(charToRaw("Z")), rle_seqs(1, 3, 5)), FALSE)   # offset 2: rep {2,1,4}
  b2 <- cblock(c(lits_raw(raw(0)), rle_seqs(0, 3, 1)))                   # LL 0, value 1: rep1 = 1
  expect_identical(rawToChar(zd(zframe(abcd, b1, b2), 15)), "abcdefghZhZhhhh")
  # ... but not to the next frame: rep1 is 4 again.
  expect_identical(rawToChar(zd(c(zframe(abcd, b1, raw_block(raw(0))),
                                  zframe(raw_block(charToRaw("abcdefgh"), FALSE), b2)), 23)),
                   "abcdefghZhZhabcdefghefg")
})

test_that("sequence section headers", {
  bad <- "corrupt sequences section"
  lit <- lits_raw(charToRaw("abc"))
  expect_identical(rawToChar(zd(zframe(cblock(c(lit, as.raw(0)))), 3)), "abc")
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(0, 0))))), 3, bad)
  expect_identical(rawToChar(zd(zframe(cblock(c(lit, as.raw(c(0x80, 0))))), 3)), "abc")
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(0x80, 0, 0))))), 3, bad)
  expect_zstd_error(zframe(cblock(lit)), 3, bad)                        # no section
  expect_zstd_error(zframe(cblock(c(lit, as.raw(0x81)))), 3, bad)       # 2-byte count cut
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(0xFF, 0))))), 3, bad) # 3-byte count cut
  expect_zstd_error(zframe(cblock(c(lit, as.raw(0x01)))), 3, bad)       # no modes byte
  for (m in c(0x55, 0x56, 0x57))
    expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, m, 0, 0, 0, 1))))), 3,
                      "a reserved bit is set")
  # FF 00 00 announces 32512 sequences: here each a 3-byte match, no bits.
  a4 <- raw_block(charToRaw("aaaa"), FALSE)
  blk <- cblock(c(lits_raw(raw(0)), as.raw(c(0xFF, 0, 0, 0x54, 0, 0, 0, 0x01))))
  n <- 4 + 32512 * 3
  expect_identical(zd(zframe(a4, blk), n), rep(charToRaw("a"), n))
  blk <- cblock(c(lits_raw(raw(0)), as.raw(c(0x80 + 1, 0x02, 0x54, 0, 0, 0, 0x01))))
  expect_identical(zd(zframe(a4, blk), 4 + 258 * 3), rep(charToRaw("a"), 4 + 258 * 3))
  # The bit-stream: missing, or a last byte of 0.
  expect_zstd_error(zframe(a4, cblock(c(lits_raw(raw(0)), as.raw(c(1, 0x54, 0, 0, 0))))), 7, bad)
  expect_zstd_error(zframe(a4, cblock(c(lits_raw(raw(0)), as.raw(c(1, 0x54, 0, 0, 0, 0))))),
                    7, bad)
})

test_that("RLE, repeat and FSE-compressed table modes", {
  bad <- "corrupt sequences section"
  lit <- lits_raw(charToRaw("abc"))
  rle <- function(l, o, m) as.raw(c(1, 0x54, l, o, m, 1))
  expect_zstd_error(zframe(cblock(c(lit, rle(36, 0, 0)))), 6, bad)
  expect_zstd_error(zframe(cblock(c(lit, rle(0, 32, 0)))), 6, bad)
  expect_zstd_error(zframe(cblock(c(lit, rle(0, 0, 53)))), 6, bad)
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x54, 0, 0))))), 6, bad)   # RLE byte missing
  # The largest symbols are accepted: each then fails later, or decodes.
  big <- cblock(c(lits_rle(0x61, 65536), as.raw(c(1, 0x54, 35, 0, 0)), backward(list(c(0, 16)))))
  expect_identical(zd(zframe(big, wd = 0x58), 65539), rep(charToRaw("a"), 65539))
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x54, 1, 31, 0)),
                                    backward(list(c(0, 31)))))), 6, FAR)
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x54, 1, 0, 52)),
                                    backward(list(c(0, 16))))), wd = 0), 65600, BLOCKMAX)

  # Repeat mode without an earlier table, also when the previous frame had one.
  rep_all <- as.raw(c(1, 0xFC, 0x01))
  expect_zstd_error(zframe(cblock(c(lit, rep_all))), 6, NOTABLE)
  for (m in c(0xC0, 0x30, 0x0C)) {
    expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x54 - (m / 3) + m, 0, 0, 1))))), 6, NOTABLE)
  }
  first <- cblock(c(lits_raw(charToRaw("abc")), rle_seqs(1, 4, 4)), FALSE)  # "aaaaa" + "bc"
  again <- cblock(c(lits_raw(charToRaw("d")), as.raw(c(1, 0xFC, 0x04))))     # same codes, reused
  expect_identical(rawToChar(zd(zframe(first, again), 12)), "aaaaabcddddd")
  expect_zstd_error(c(zframe(first, raw_block(raw(0))), zframe(again)), 12, NOTABLE)
  # Repeat for one kind after an RLE table of that kind; RLE for the others.
  mixed <- cblock(c(lits_raw(charToRaw("e")), as.raw(c(1, 0xD4, 0, 0, 0x01))))
  expect_identical(rawToChar(zd(zframe(first, mixed), 11)), "aaaaabceeee")

  # FSE-compressed descriptions that fail.
  fse <- "corrupt FSE table"
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x80))))), 6, fse)        # nothing left
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x80, 0x0F, 0xFF))))), 6, fse)  # log 20
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x20, 0x00))))), 6, fse)  # OF, cut
})

test_that("sequence execution limits", {
  bad <- "corrupt sequences section"
  lit <- lits_raw(charToRaw("ab"))
  # More literals asked for than decoded.
  expect_zstd_error(zframe(cblock(c(lit, rle_seqs(3, 3, 4)))), 6, bad)
  # Bits left over, and a stream that runs out.
  expect_zstd_error(zframe(cblock(c(lit, rle_seqs(1, 3, 4, extra = 1L)))), 5, bad)
  expect_zstd_error(zframe(cblock(c(lit, as.raw(c(1, 0x54, 1, 5, 0, 0x04))))), 5, bad)
  # A match before the frame's first byte, even with earlier frames' output.
  blk <- cblock(c(lits_raw(charToRaw("ab")), rle_seqs(2, 3, 6)))   # offset 3
  expect_zstd_error(zframe(blk), 5, FAR)
  expect_zstd_error(c(zframe(raw_block(as.raw(1:10))), zframe(blk)), 15, FAR)
  # Window 1024: a match may reach 1024 bytes back, not 1030.
  kb <- make_random(1024, 13)
  two <- list(raw_block(kb, FALSE), raw_block(kb, FALSE))
  near <- cblock(c(lits_raw(raw(0)), rle_seqs(0, 3, 1027)))
  far <- cblock(c(lits_raw(raw(0)), rle_seqs(0, 3, 1033)))
  expect_identical(zd(zframe(two, near, wd = 0), 2051), c(kb, kb, kb[1025 - 1024 + 0:2]))
  expect_zstd_error(zframe(two, far, wd = 0), 2051, FAR)
  # The stated size, passed by literals or by a match.
  expect_zstd_error(zframe(cblock(c(lits_raw(charToRaw("abcde")), rle_seqs(5, 3, 4)))), 3, STATED)
  expect_zstd_error(zframe(cblock(c(lits_raw(charToRaw("a")), rle_seqs(1, 10, 4)))), 5, STATED)
  expect_zstd_error(zframe(cblock(c(lits_raw(charToRaw("abc")), rle_seqs(1, 3, 4)))), 5, STATED)
  # The block maximum (1024 here), passed by a match or by the last literals.
  long <- c(lits_raw(charToRaw("a")), as.raw(c(1, 0x54, 1, 0, 46)), backward(list(c(0, 10))))
  expect_zstd_error(zframe(cblock(long), wd = 0), 5000, BLOCKMAX)
  expect_zstd_error(zframe(cblock(long), wd = 0), 100, STATED)
  expect_identical(zd(zframe(cblock(long)), 1028), rep(charToRaw("a"), 1028))
  tail <- cblock(c(lits_rle(0x61, 1000), rle_seqs(1, 34, 4)))
  expect_zstd_error(zframe(tail, wd = 0), 5000, BLOCKMAX)
  expect_identical(zd(zframe(tail), 1034), rep(charToRaw("a"), 1034))
})
