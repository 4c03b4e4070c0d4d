# An independent decoder of the Thrift compact protocol in plain R, used by
# the tests to look inside the files write_parquet writes and to check the
# native footer decoder against.  The package itself decodes footers and page
# headers natively (src/pq_thrift_core.cpp).
#
# Every byte is untrusted: each read is bounds-checked, nesting is capped,
# every count is capped by the bytes that remain (each element of a list, set
# or map takes at least one byte), and every loop consumes at least one byte
# per turn.  Any fault raises "parquet: the <what> is damaged (<detail>)".
#
# A struct decodes to a list named by field id ("1", "2", ...).  Integers of
# every width decode to doubles, binary to raw, booleans to logical, lists and
# sets of numbers or booleans to atomic vectors, other lists to lists, and a
# map to a list of two lists ("keys", "values").

# Nesting deeper than this is refused (Parquet metadata nests 5 or 6 levels).
THRIFT_MAX_DEPTH <- 64L

# Bytes are decoded from an integer copy of a window of the raw vector.  A
# page header is usually a few dozen bytes at the start of a chunk of
# megabytes, so the window starts small and grows nine-fold whenever a value
# runs past it.
THRIFT_FIRST_WINDOW <- 512

# Decodes one struct starting at buf[start] and ending at or before
# buf[end]; returns list(value, next_pos) where `next_pos` is the 1-based
# position of the first byte after the struct.
#
# One loop without recursion: the container being filled lives in local
# variables (its kind, values, field ids, count), and the containers around
# it wait on a stack.  Metadata is mostly one-byte integers, which are read
# in line.
thrift_decode <- function(buf, start = 1, end = length(buf), what = "footer") {
  if (!is.raw(buf) || length(start) != 1L || !(start >= 1) || start != floor(start)) {
    stop("thrift_decode: `buf` must be raw and `start` a position in it")
  }
  end <- min(end, length(buf))
  wend <- min(end, start + THRIFT_FIRST_WINDOW - 1)
  bytes <- if (wend >= start) as.integer(buf[start:wend]) else integer()
  n <- length(bytes)
  pos <- 1L

  fail <- function(detail) {
    stop(sprintf("parquet: the %s is damaged (%s)", what, detail), call. = FALSE)
  }
  # Makes more bytes of the range available, or fails at its end.
  short <- function() {
    if (wend >= end) fail("it ends inside a value")
    more <- min(end, wend + 8 * (wend - start + 1))
    bytes <<- c(bytes, as.integer(buf[(wend + 1):more]))
    n <<- length(bytes)
    wend <<- more
  }
  # A count beyond the bytes left in the range is damage.
  too_long <- function(count, detail) {
    while (count > n - pos + 1L) {
      if (wend >= end) fail(detail)
      short()
    }
  }
  # An unsigned varint of at most `max_bytes` bytes at bytes[at], as
  # c(value, next position).  Values past 2^53 lose their low bits, which is
  # harmless: every value the reader uses is then checked against the file
  # size or a count limit.
  uvarint <- function(at, max_bytes) {
    v <- 0
    mult <- 1
    for (i in seq_len(max_bytes)) {
      while (at > n) short()
      b <- bytes[at]
      at <- at + 1L
      if (b < 128L) return(c(v + b * mult, at))
      v <- v + (b - 128L) * mult
      mult <- mult * 128
    }
    fail("a number is too long")
  }
  INT_BYTES <- c(0L, 0L, 0L, 3L, 5L, 10L)

  KIND_STRUCT <- 1L
  KIND_LIST <- 2L
  KIND_MAP <- 3L
  stack <- list()
  depth <- 1L
  # The container being filled.
  kind <- KIND_STRUCT
  vals <- vector("list", 16L)
  ids <- integer(16L)
  k <- 0L
  last_id <- 0L
  size <- 0
  etype <- 0L
  vtype <- 0L

  repeat {
    # The type of the next value of the container, or its end.
    done <- FALSE
    id <- 0L
    if (kind == KIND_STRUCT) {
      while (pos > n) short()
      h <- bytes[pos]
      pos <- pos + 1L
      type <- h %% 16L
      if (type == TC_STOP) {
        done <- TRUE
      } else {
        delta <- h %/% 16L
        if (delta == 0L) {
          r <- uvarint(pos, 3L)
          pos <- as.integer(r[2])
          id <- if (r[1] %% 2 == 0) r[1] / 2 else -(r[1] + 1) / 2
        } else {
          id <- last_id + delta
        }
        last_id <- id
        in_list <- FALSE
      }
    } else if (k == size) {
      done <- TRUE
    } else {
      type <- if (kind == KIND_MAP && k %% 2L == 1L) vtype else etype
      in_list <- TRUE
    }

    if (done) {
      # Finish the container and hand it to the one around it.
      if (kind == KIND_STRUCT) {
        if (k == 0L) {
          v <- list()
        } else {
          ids <- ids[seq_len(k)]
          length(vals) <- k
          if (anyDuplicated(ids)) {
            keep <- !duplicated(ids, fromLast = TRUE)
            ids <- ids[keep]
            vals <- vals[keep]
          }
          names(vals) <- as.character(ids)
          v <- vals
        }
      } else if (kind == KIND_LIST) {
        v <- if (etype == TC_TRUE || etype == TC_FALSE) as.logical(unlist(vals))
             else if (etype <= TC_DOUBLE) as.double(unlist(vals))
             else vals
      } else {
        v <- if (k == 0L) list(keys = list(), values = list())
             else list(keys = vals[seq(1L, k, by = 2L)], values = vals[seq(2L, k, by = 2L)])
      }
      if (depth == 1L) return(list(value = v, next_pos = start + pos - 1))
      fr <- stack[[depth - 1L]]
      stack[[depth - 1L]] <- list()
      depth <- depth - 1L
      kind <- fr$kind; vals <- fr$vals; ids <- fr$ids; k <- fr$k; last_id <- fr$last_id
      size <- fr$size; etype <- fr$etype; vtype <- fr$vtype; id <- fr$id
    } else {
      if (type < 1L || type > 12L) fail(sprintf("unknown value type %d", type))
      if (type >= TC_LIST) {
        # A container: keep this one on the stack and fill the new one.
        if (depth >= THRIFT_MAX_DEPTH) fail("it nests too deeply")
        stack[[depth]] <- list(kind = kind, vals = vals, ids = ids, k = k, last_id = last_id,
                               size = size, etype = etype, vtype = vtype, id = id)
        depth <- depth + 1L
        k <- 0L
        if (type == TC_STRUCT) {
          kind <- KIND_STRUCT
          vals <- vector("list", 16L)
          ids <- integer(16L)
          last_id <- 0L
        } else if (type == TC_MAP) {
          kind <- KIND_MAP
          r <- uvarint(pos, 5L)
          pos <- as.integer(r[2])
          size <- 2 * r[1]
          if (size > 0) {
            too_long(size, "a map is longer than the bytes left")
            while (pos > n) short()
            kv <- bytes[pos]
            pos <- pos + 1L
            etype <- kv %/% 16L
            vtype <- kv %% 16L
            if (etype == TC_STOP || vtype == TC_STOP) fail("a map has an unknown type")
          }
          vals <- vector("list", size)
        } else {
          kind <- KIND_LIST
          while (pos > n) short()
          h <- bytes[pos]
          pos <- pos + 1L
          size <- h %/% 16L
          etype <- h %% 16L
          if (size == 15L) {
            r <- uvarint(pos, 5L)
            pos <- as.integer(r[2])
            size <- r[1]
          }
          too_long(size, "a list is longer than the bytes left")
          if (etype == TC_STOP || etype > TC_STRUCT) {
            fail(sprintf("unknown list element type %d", etype))
          }
          vals <- vector("list", size)
        }
        next
      }
      # A scalar.
      if (type <= TC_FALSE) {
        if (in_list) {
          while (pos > n) short()
          v <- bytes[pos] == 1L
          pos <- pos + 1L
        } else {
          v <- type == TC_TRUE
        }
      } else if (type == TC_BYTE) {
        while (pos > n) short()
        v <- bytes[pos]
        pos <- pos + 1L
        v <- if (v >= 128L) v - 256 else as.double(v)
      } else if (type <= TC_I64) {
        if (pos <= n && bytes[pos] < 128L) {
          u <- bytes[pos]
          pos <- pos + 1L
        } else {
          r <- uvarint(pos, INT_BYTES[type])
          u <- r[1]
          pos <- as.integer(r[2])
        }
        v <- if (u %% 2 == 0) u / 2 else -(u + 1) / 2
      } else if (type == TC_DOUBLE) {
        while (8L > n - pos + 1L) short()
        v <- readBin(as.raw(bytes[pos:(pos + 7L)]), "double", n = 1L, size = 8L,
                     endian = "little")
        pos <- pos + 8L
      } else {
        if (pos <= n && bytes[pos] < 128L) {
          len <- bytes[pos]
          pos <- pos + 1L
        } else {
          r <- uvarint(pos, 5L)
          len <- r[1]
          pos <- as.integer(r[2])
        }
        too_long(len, "a string runs past its end")
        if (len == 0) {
          v <- raw()
        } else {
          v <- as.raw(bytes[pos:(pos + len - 1L)])
          pos <- pos + as.integer(len)
        }
      }
    }

    # Add the value to the container.
    k <- k + 1L
    if (kind == KIND_STRUCT) {
      if (k > length(ids)) {
        length(ids) <- 2L * k
        length(vals) <- 2L * k
      }
      ids[k] <- id
    }
    vals[k] <- list(v)
  }
}

# The page header at buf[pos]: its type, sizes and CRC-32 (as an unsigned
# number, NA when absent), and the bytes it takes.
th_page_header <- function(buf, pos = 1) {
  d <- thrift_decode(buf, pos, what = "page header")
  s <- d$value
  crc <- s[["4"]]
  if (!is.null(crc) && crc < 0) crc <- crc + 2^32
  list(type = s[["1"]], uncompressed_page_size = s[["2"]], compressed_page_size = s[["3"]],
       crc = if (is.null(crc)) NA_real_ else crc, header_size = d$next_pos - pos,
       data_page_header = s[["5"]], dictionary_page_header = s[["7"]],
       data_page_header_v2 = s[["8"]])
}
