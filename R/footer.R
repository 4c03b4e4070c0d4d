# Opening a Parquet file: the native reader checks the file's ends, reads
# and decodes its footer once and keeps it behind an external pointer
# (C_okf_pq_open); reads (read.R) and the footer's data frames
# (C_okf_pq_file_info, for parquet_metadata() and parquet_schema()) use it.

# Opens `path` (a file's path or its bytes, a raw vector) for reading:
# list(file = the open file, sha256 = its digest when verified, else NA,
# key_value = list(key, value) of the file's key-value metadata); with
# check_only, checks the arguments only.
pq_open <- function(path, verify = "none", max_size = Inf, check_only = FALSE) {
  if (!is.raw(path) && (!is.character(path) || length(path) != 1L || is.na(path))) {
    okf_abort("argument", "parquet: `path` must be a single file path")
  }
  code <- switch(verify, none = 0L, file = 1L, blocks = 2L,
                 okf_abort("argument", "parquet: `verify` must be \"none\", \"file\" or \"blocks\""))
  if (!is.numeric(max_size) || length(max_size) != 1L || is.na(max_size) || max_size < 0) {
    okf_abort("argument", "parquet: `max_size` must be a single number of bytes, 0 or more")
  }
  if (check_only) return(invisible())
  .Call(C_okf_pq_open, path, code, as.double(max_size))
}

pq_close <- function(f) invisible(.Call(C_okf_pq_close, f$file))

pq_fail <- function(kind, fmt, ...) okf_abort(kind, paste0("parquet: ", fmt), ...)

pq_damaged <- function(what, detail) {
  okf_abort("damaged", "parquet: the %s is damaged (%s)", what, detail)
}

# The footer of an open file as data frames (see C_okf_pq_file_info): the file's
# fields, key-value metadata, schema, leaves, row groups and column chunks,
# with the file's size and the footer's length.  Without `detail`, no
# statistics, encodings or schema frame.
pq_footer_info <- function(f, detail = TRUE) .Call(C_okf_pq_file_info, f$file, detail)

# The metadata of the Parquet file at `path` (the file is closed again
# before returning).
parquet_footer <- function(path, verify = "none", max_size = Inf) {
  f <- pq_open(path, verify, max_size)
  on.exit(pq_close(f))
  pq_footer_info(f)
}
