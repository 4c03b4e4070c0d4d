# A small decoder of the Thrift compact protocol over a raw vector.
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

# Nesting deeper than this is refused (Parquet metadata nests 5 or 6 levels).
THRIFT_MAX_DEPTH <- 64L

# A decoder over bytes buf[start] .. buf[end] (1-based positions).  The
# bytes stay in the raw vector; `pos` is the next byte to read.
thrift_reader <- function(buf, start = 1, end = length(buf), what = "footer") {
  stopifnot(is.raw(buf), length(start) == 1L, start >= 1, start == floor(start))
  st <- new.env(parent = emptyenv())
  st$buf <- buf
  st$pos <- start
  st$end <- min(end, length(buf))
  st$what <- what
  st
}

thrift_fail <- function(st, detail) {
  stop(sprintf("parquet: the %s is damaged (%s)", st$what, detail), call. = FALSE)
}

thrift_remaining <- function(st) st$end - st$pos + 1

thrift_need <- function(st, k) {
  if (k > thrift_remaining(st)) thrift_fail(st, "it ends inside a value")
}

thrift_byte <- function(st) {
  thrift_need(st, 1L)
  v <- as.integer(st$buf[st$pos])
  st$pos <- st$pos + 1
  v
}

# Unsigned varint as a double; at most `max_bytes` bytes.  Values past 2^53
# lose their low bits, which is harmless: every value the reader uses is then
# checked against the file size or a count limit.
thrift_uvarint <- function(st, max_bytes = 10L) {
  v <- 0
  mult <- 1
  for (i in seq_len(max_bytes)) {
    byte <- thrift_byte(st)
    v <- v + (byte %% 128L) * mult
    if (byte < 128L) return(v)
    mult <- mult * 128
  }
  thrift_fail(st, "a number is too long")
}

thrift_zigzag <- function(u) {
  if (u %% 2 == 0) u / 2 else -(u + 1) / 2
}

thrift_int <- function(st, type) {
  max_bytes <- switch(as.character(type), "4" = 3L, "5" = 5L, 10L)
  thrift_zigzag(thrift_uvarint(st, max_bytes))
}

thrift_double <- function(st) {
  thrift_need(st, 8L)
  bytes <- st$buf[st$pos + 0:7]
  st$pos <- st$pos + 8
  readBin(bytes, "double", n = 1L, size = 8L, endian = "little")
}

thrift_binary <- function(st) {
  len <- thrift_uvarint(st, 5L)
  if (len > thrift_remaining(st)) thrift_fail(st, "a string runs past its end")
  bytes <- st$buf[st$pos + seq_len(len) - 1]
  st$pos <- st$pos + len
  bytes
}

# Size and element type of a list or set header.
thrift_list_header <- function(st) {
  h <- thrift_byte(st)
  size <- h %/% 16L
  etype <- h %% 16L
  if (size == 15L) size <- thrift_uvarint(st, 5L)
  if (size > thrift_remaining(st)) thrift_fail(st, "a list is longer than the bytes left")
  list(size = as.integer(size), type = etype)
}

# One value of compact type `type`.  Inside a list, booleans take one byte.
thrift_value <- function(st, type, depth, in_list = FALSE) {
  if (depth > THRIFT_MAX_DEPTH) thrift_fail(st, "it nests too deeply")
  switch(as.character(type),
    "1" = if (in_list) thrift_byte(st) == 1L else TRUE,
    "2" = if (in_list) thrift_byte(st) == 1L else FALSE,
    "3" = { v <- thrift_byte(st); if (v >= 128L) v - 256 else as.double(v) },
    "4" = , "5" = , "6" = thrift_int(st, type),
    "7" = thrift_double(st),
    "8" = thrift_binary(st),
    "9" = , "10" = thrift_list(st, depth + 1L),
    "11" = thrift_map(st, depth + 1L),
    "12" = thrift_struct(st, depth + 1L),
    thrift_fail(st, sprintf("unknown value type %d", type))
  )
}

thrift_list <- function(st, depth) {
  h <- thrift_list_header(st)
  if (h$type == TC_STOP || h$type > TC_STRUCT) {
    thrift_fail(st, sprintf("unknown list element type %d", h$type))
  }
  out <- vector("list", h$size)
  for (i in seq_len(h$size)) out[[i]] <- thrift_value(st, h$type, depth, in_list = TRUE)
  if (h$type %in% c(TC_TRUE, TC_FALSE)) return(as.logical(unlist(out)))
  if (h$type %in% c(TC_BYTE, TC_I16, TC_I32, TC_I64, TC_DOUBLE)) return(as.double(unlist(out)))
  out
}

thrift_map <- function(st, depth) {
  size <- thrift_uvarint(st, 5L)
  if (size == 0) return(list(keys = list(), values = list()))
  if (2 * size > thrift_remaining(st)) thrift_fail(st, "a map is longer than the bytes left")
  kv <- thrift_byte(st)
  ktype <- kv %/% 16L
  vtype <- kv %% 16L
  if (ktype == TC_STOP || vtype == TC_STOP) thrift_fail(st, "a map has an unknown type")
  keys <- vector("list", size)
  values <- vector("list", size)
  for (i in seq_len(size)) {
    keys[[i]] <- thrift_value(st, ktype, depth, in_list = TRUE)
    values[[i]] <- thrift_value(st, vtype, depth, in_list = TRUE)
  }
  list(keys = keys, values = values)
}

# A struct up to its STOP byte.  Field ids come as deltas in the high nibble
# of the field header, or as a zigzag i16 after it when the delta is 0.
thrift_struct <- function(st, depth = 1L) {
  if (depth > THRIFT_MAX_DEPTH) thrift_fail(st, "it nests too deeply")
  out <- list()
  last_id <- 0
  repeat {
    h <- thrift_byte(st)
    type <- h %% 16L
    if (type == TC_STOP) break
    delta <- h %/% 16L
    id <- if (delta == 0L) thrift_int(st, TC_I16) else last_id + delta
    last_id <- id
    out[[as.character(id)]] <- thrift_value(st, type, depth)
  }
  out
}

# Decodes one struct starting at buf[start]; returns list(value, next) where
# `next` is the 1-based position of the first byte after the struct.
thrift_decode <- function(buf, start = 1, end = length(buf), what = "footer") {
  st <- thrift_reader(buf, start, end, what)
  value <- thrift_struct(st)
  list(value = value, next_pos = st$pos)
}
