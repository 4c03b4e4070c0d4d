# Opening a Parquet file and reading its footer.
#
# A Parquet file is "PAR1", the column chunks, the footer (a Thrift compact
# struct), the footer's length as a 4-byte little-endian integer, and "PAR1".
# The footer is decoded by the native library (C_okf_pq_meta) into data
# frames: the schema, its leaf columns, the row groups and the column chunks.

PQ_MAGIC <- charToRaw("PAR1")
PQ_MAGIC_ENCRYPTED <- charToRaw("PARE")

PQ_TYPES <- c("BOOLEAN", "INT32", "INT64", "INT96", "FLOAT", "DOUBLE",
              "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY")

# Opens `path` for reading; returns the handle object.
pq_open <- function(path, verify = "none", max_size = Inf) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    okf_abort("argument", "parquet: `path` must be a single file path")
  }
  code <- switch(verify, none = 0L, file = 1L, blocks = 2L,
                 okf_abort("argument", "parquet: `verify` must be \"none\", \"file\" or \"blocks\""))
  h <- .Call(C_okf_vopen, path, code, as.double(max_size))
  if (is.character(h)) okf_abort("io", "parquet: the file '%s' %s", path, h)
  h
}

pq_close <- function(h) invisible(.Call(C_okf_vclose, h$handle))

pq_read <- function(h, offset, length) .Call(C_okf_vread, h$handle, offset, length)

pq_fail <- function(kind, fmt, ...) okf_abort(kind, paste0("parquet: ", fmt), ...)

pq_damaged <- function(what, detail) {
  okf_abort("damaged", "parquet: the %s is damaged (%s)", what, detail)
}

# A 4-byte little-endian unsigned integer at buf[pos].
pq_le32 <- function(buf, pos) {
  sum(as.double(as.integer(buf[pos:(pos + 3)])) * 256^(0:3))
}

# Reads and decodes the footer of an open file; returns the file metadata
# (see C_okf_pq_meta) with the file's size and the footer's length.  Without
# `detail`, only what a read needs (no statistics, encodings or schema frame).
pq_read_footer <- function(h, detail = TRUE) {
  size <- h$size
  if (size < 12) okf_abort("damaged", "parquet: the file is too short to be a Parquet file")
  tail <- pq_read(h, size - 8, 8)
  if (identical(tail[5:8], PQ_MAGIC_ENCRYPTED)) {
    okf_abort("unsupported", "parquet: the file has an encrypted footer, which is not supported")
  }
  if (!identical(tail[5:8], PQ_MAGIC)) {
    okf_abort("damaged", "parquet: the file does not end with the Parquet magic bytes")
  }
  if (!identical(pq_read(h, 0, 4), PQ_MAGIC)) {
    okf_abort("damaged", "parquet: the file does not start with the Parquet magic bytes")
  }
  len <- pq_le32(tail, 1)
  if (len > size - 12) {
    pq_damaged("footer", sprintf("its length %.0f is past the start of the file", len))
  }
  meta <- .Call(C_okf_pq_meta, pq_read(h, size - 8 - len, len), detail)
  if (isTRUE(meta$encrypted)) {
    okf_abort("unsupported", "parquet: the file is encrypted, which is not supported")
  }
  meta$file_size <- size
  meta$footer_length <- len
  meta
}

# The metadata of the Parquet file at `path` (the file is closed again
# before returning).
parquet_footer <- function(path, verify = "none", max_size = Inf) {
  h <- pq_open(path, verify, max_size)
  on.exit(pq_close(h))
  pq_read_footer(h)
}
