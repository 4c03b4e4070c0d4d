# Small helpers for the Parquet page tests: an exact error message, a
# check of a time limit's stop, and an encoder of RLE/bit-packed hybrid runs
# written in plain R (an independent writer the decoder's results are
# checked against).

# The exact message of the error that expr raises ("no error" if none).
err_msg <- function(expr) {
  tryCatch({ expr; "no error" }, error = conditionMessage)
}

# Evaluates expr under an elapsed-time limit well inside `full`, the
# seconds expr takes whole (at most 0.5 s, however fast this machine is),
# and checks that it stops with R's time-limit error, raised without a call
# (by the native loop's check).  The limit is cleared after.
expect_time_limit_stop <- function(expr, full) {
  on.exit(setTimeLimit())
  err <- tryCatch({
    setTimeLimit(elapsed = min(0.5, full / 4), transient = TRUE)
    force(expr)
    "finished"
  }, error = identity)
  setTimeLimit()
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), gettext("reached elapsed time limit", domain = "R"))
  expect_null(conditionCall(err))
}

# An unsigned LEB128 number.
leb128 <- function(x) {
  out <- raw(0)
  repeat {
    b <- x %% 128
    x <- x %/% 128
    if (x > 0) out <- c(out, as.raw(b + 128)) else return(c(out, as.raw(b)))
  }
}

# An RLE run: `count` copies of `value`, stored in (width + 7) %/% 8 bytes.
hyb_rle <- function(count, value, width) {
  nb <- (width + 7) %/% 8
  bytes <- as.raw((value %/% 256^(0:(nb - 1))) %% 256)
  c(leb128(count * 2), bytes)
}

# A bit-packed run of `values`, padded with zeros to whole groups of 8.
hyb_bp <- function(values, width) {
  groups <- ceiling(length(values) / 8)
  v <- c(values, integer(groups * 8 - length(values)))
  if (groups == 0 || width == 0) return(leb128(groups * 2 + 1))
  # Bit j of every value, one column per bit, read row by row: value 1's
  # bits, then value 2's, lowest bit first.
  bits <- vapply(0:(width - 1), function(j) as.integer((v %/% 2^j) %% 2), integer(length(v)))
  c(leb128(groups * 2 + 1), packBits(as.integer(t(bits)), "raw"))
}
