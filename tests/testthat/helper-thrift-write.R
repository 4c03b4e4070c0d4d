# The tests' Thrift compact-protocol encoder, for fixture files (footers and
# page headers written by hand).  The library encodes its own footers in C++
# (src/pq_thrift_write_core.cpp); this one stays in R, independent of it.
#
# A field is a record list(id, type, bytes) made by one of the tw_* field
# helpers below; tw_struct() joins fields (in increasing id order, NULLs
# skipped) into the bytes of a struct, STOP byte included.  Numbers arrive
# as doubles and must be whole; every count in a Parquet footer stays far
# below 2^53, where doubles are exact.

# Unsigned LEB128 varints of whole numbers 0 <= x < 2^53, vectorised: the
# bytes of x[1], then of x[2], ...
tw_uvarint <- function(x) {
  x <- as.double(x)
  if (!length(x)) return(raw(0))
  if (anyNA(x) || any(x < 0 | x >= 2^53 | x != floor(x))) {
    stop("parquet: internal: a Thrift number is out of range", call. = FALSE)
  }
  nbytes <- 8L  # 7 * 8 = 56 bits cover 2^53
  m <- matrix(0L, nbytes, length(x))
  used <- matrix(FALSE, nbytes, length(x))
  rest <- x
  for (j in seq_len(nbytes)) {
    low <- rest %% 128
    rest <- (rest - low) / 128
    more <- rest > 0
    m[j, ] <- as.integer(low + 128 * more)
    used[j, ] <- if (j == 1L) TRUE else used[j - 1L, ] & prev_more
    prev_more <- more
  }
  as.raw(m[used])
}

# Zigzag form of a signed whole number, as a double.
tw_zigzag <- function(x) ifelse(x >= 0, 2 * x, -2 * x - 1)

tw_ivarint <- function(x) tw_uvarint(tw_zigzag(as.double(x)))

# Compact protocol type codes.
TC_STOP <- 0L
TC_TRUE <- 1L
TC_FALSE <- 2L
TC_BYTE <- 3L
TC_I16 <- 4L
TC_I32 <- 5L
TC_I64 <- 6L
TC_DOUBLE <- 7L
TC_BINARY <- 8L
TC_LIST <- 9L
TC_SET <- 10L
TC_MAP <- 11L
TC_STRUCT <- 12L

tw_field <- function(id, type, bytes = raw(0)) list(id = id, type = type, bytes = bytes)

tf_i32 <- function(id, v) if (is.null(v)) NULL else tw_field(id, TC_I32, tw_ivarint(v))
tf_i64 <- function(id, v) if (is.null(v)) NULL else tw_field(id, TC_I64, tw_ivarint(v))
tf_bool <- function(id, v) if (is.null(v)) NULL else tw_field(id, if (v) TC_TRUE else TC_FALSE)
tf_struct <- function(id, bytes) if (is.null(bytes)) NULL else tw_field(id, TC_STRUCT, bytes)

# Binary or string: `v` is a raw vector or a UTF-8 string.
tf_binary <- function(id, v) if (is.null(v)) NULL else tw_field(id, TC_BINARY, tw_binary(v))

tw_binary <- function(v) {
  if (is.character(v)) v <- charToRaw(enc2utf8(v))
  c(tw_uvarint(length(v)), v)
}

# A list header: the size in the high nibble when below 15, else 15 and a
# varint size.
tw_list_header <- function(size, etype) {
  if (size < 15) as.raw(size * 16 + etype) else c(as.raw(0xF0 + etype), tw_uvarint(size))
}

tf_list_i32 <- function(id, v) {
  tw_field(id, TC_LIST, c(tw_list_header(length(v), TC_I32), tw_ivarint(v)))
}

tf_list_binary <- function(id, v) {
  body <- unlist(lapply(v, tw_binary), use.names = FALSE)
  tw_field(id, TC_LIST, c(tw_list_header(length(v), TC_BINARY), if (is.null(body)) raw(0) else body))
}

# A list of structs, each given as its encoded bytes.
tf_list_struct <- function(id, structs) {
  body <- unlist(structs, use.names = FALSE)
  tw_field(id, TC_LIST, c(tw_list_header(length(structs), TC_STRUCT),
                          if (is.null(body)) raw(0) else body))
}

# The bytes of a struct from its fields.  A field header holds the id as a
# delta from the previous id (1 to 15) in its high nibble, or a zero nibble
# followed by the id as a zigzag varint.
tw_struct <- function(...) {
  fields <- Filter(Negate(is.null), list(...))
  out <- vector("list", 2L * length(fields) + 1L)
  last <- 0
  k <- 0L
  for (f in fields) {
    delta <- f$id - last
    if (delta <= 0) stop("parquet: internal: Thrift fields out of order", call. = FALSE)
    head <- if (delta <= 15) as.raw(delta * 16 + f$type) else c(as.raw(f$type), tw_ivarint(f$id))
    out[[k + 1L]] <- head
    out[[k + 2L]] <- f$bytes
    k <- k + 2L
    last <- f$id
  }
  out[[k + 1L]] <- as.raw(0)
  unlist(out[seq_len(k + 1L)], use.names = FALSE)
}
