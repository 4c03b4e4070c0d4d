# Reading a Parquet file's footer (FileMetaData) and page headers.
#
# A Parquet file is "PAR1", the column chunks, the footer (a Thrift compact
# struct), the footer's length as a 4-byte little-endian integer, and "PAR1".

PQ_MAGIC <- charToRaw("PAR1")
PQ_MAGIC_ENCRYPTED <- charToRaw("PARE")

PQ_TYPES <- c("BOOLEAN", "INT32", "INT64", "INT96", "FLOAT", "DOUBLE",
              "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY")
PQ_REPETITIONS <- c("REQUIRED", "OPTIONAL", "REPEATED")
PQ_CONVERTED <- c("UTF8", "MAP", "MAP_KEY_VALUE", "LIST", "ENUM", "DECIMAL",
                  "DATE", "TIME_MILLIS", "TIME_MICROS", "TIMESTAMP_MILLIS",
                  "TIMESTAMP_MICROS", "UINT_8", "UINT_16", "UINT_32", "UINT_64",
                  "INT_8", "INT_16", "INT_32", "INT_64", "JSON", "BSON", "INTERVAL")
PQ_CODECS <- c("UNCOMPRESSED", "SNAPPY", "GZIP", "LZO", "BROTLI", "LZ4", "ZSTD",
               "LZ4_RAW")
PQ_ENCODINGS <- c("PLAIN", "GROUP_VAR_INT", "PLAIN_DICTIONARY", "RLE",
                  "BIT_PACKED", "DELTA_BINARY_PACKED", "DELTA_LENGTH_BYTE_ARRAY",
                  "DELTA_BYTE_ARRAY", "RLE_DICTIONARY", "BYTE_STREAM_SPLIT")
PQ_PAGE_TYPES <- c("DATA_PAGE", "INDEX_PAGE", "DICTIONARY_PAGE", "DATA_PAGE_V2")

# The name of code `code` (0-based) in `names`, or "UNKNOWN(<code>)".
pq_code_name <- function(names, code) {
  if (is.na(code)) return(NA_character_)
  if (code >= 0 && code < length(names)) names[code + 1] else sprintf("UNKNOWN(%.0f)", code)
}

# Opens `path` for reading; returns the handle object.
pq_open <- function(path, verify = "none", max_size = Inf) {
  if (!is.character(path) || length(path) != 1L || is.na(path)) {
    stop("parquet: `path` must be a single file path", call. = FALSE)
  }
  code <- switch(verify, none = 0L, file = 1L, blocks = 2L,
                 stop("parquet: `verify` must be \"none\", \"file\" or \"blocks\"", call. = FALSE))
  h <- .Call(C_okf_vopen, path, code, as.double(max_size))
  if (is.character(h)) stop(sprintf("parquet: the file '%s' %s", path, h), call. = FALSE)
  h
}

pq_close <- function(h) invisible(.Call(C_okf_vclose, h$handle))

pq_read <- function(h, offset, length) .Call(C_okf_vread, h$handle, offset, length)

# Reads and decodes the footer of an open file; returns the file metadata.
pq_read_footer <- function(h) {
  size <- h$size
  if (size < 12) stop("parquet: the file is too short to be a Parquet file", call. = FALSE)
  tail <- pq_read(h, size - 8, 8)
  if (identical(tail[5:8], PQ_MAGIC_ENCRYPTED)) {
    stop("parquet: the file has an encrypted footer, which is not supported", call. = FALSE)
  }
  if (!identical(tail[5:8], PQ_MAGIC)) {
    stop("parquet: the file does not end with the Parquet magic bytes", call. = FALSE)
  }
  if (!identical(pq_read(h, 0, 4), PQ_MAGIC)) {
    stop("parquet: the file does not start with the Parquet magic bytes", call. = FALSE)
  }
  len <- pq_le32(tail, 1)
  if (len > size - 12) {
    stop(sprintf("parquet: the footer is damaged (its length %.0f is past the start of the file)", len),
         call. = FALSE)
  }
  bytes <- pq_read(h, size - 8 - len, len)
  meta <- pq_file_meta(thrift_decode(bytes, what = "footer")$value)
  meta$file_size <- size
  meta$footer_length <- len
  meta
}

# Returns the metadata of the Parquet file at `path` (the file is closed
# again before returning).
parquet_footer <- function(path, verify = "none", max_size = Inf) {
  h <- pq_open(path, verify, max_size)
  on.exit(pq_close(h))
  pq_read_footer(h)
}

# --- Field access with type checks ---------------------------------------

pq_damaged <- function(what, detail) {
  stop(sprintf("parquet: the %s is damaged (%s)", what, detail), call. = FALSE)
}

# A whole number field; NA when absent and not required.
pq_field_num <- function(s, id, label, what = "footer", required = FALSE) {
  v <- s[[as.character(id)]]
  if (is.null(v)) {
    if (required) pq_damaged(what, sprintf("%s is missing", label))
    return(NA_real_)
  }
  if (!is.double(v) || length(v) != 1L || !is.finite(v)) {
    pq_damaged(what, sprintf("%s is not a number", label))
  }
  v
}

# A count or size: a number from 0 to 2^53.
pq_field_count <- function(s, id, label, what = "footer", required = FALSE) {
  v <- pq_field_num(s, id, label, what, required)
  if (!is.na(v) && (v < 0 || v > 2^53)) pq_damaged(what, sprintf("%s is %.0f", label, v))
  v
}

pq_field_bool <- function(s, id, label, what = "footer", default = NA) {
  v <- s[[as.character(id)]]
  if (is.null(v)) return(default)
  if (!is.logical(v) || length(v) != 1L) pq_damaged(what, sprintf("%s is not a boolean", label))
  v
}

# Text from raw bytes: no NUL, valid UTF-8.
pq_text <- function(bytes, label, what = "footer") {
  if (any(bytes == as.raw(0))) pq_damaged(what, sprintf("%s holds a NUL byte", label))
  s <- rawToChar(bytes)
  if (!validUTF8(s)) pq_damaged(what, sprintf("%s is not valid UTF-8", label))
  Encoding(s) <- "UTF-8"
  s
}

pq_field_text <- function(s, id, label, what = "footer", required = FALSE) {
  v <- s[[as.character(id)]]
  if (is.null(v)) {
    if (required) pq_damaged(what, sprintf("%s is missing", label))
    return(NA_character_)
  }
  if (!is.raw(v)) pq_damaged(what, sprintf("%s is not a string", label))
  pq_text(v, label, what)
}

# A nested struct; NULL when absent.
pq_field_struct <- function(s, id, label, what = "footer") {
  v <- s[[as.character(id)]]
  if (is.null(v)) return(NULL)
  if (!is.list(v) || (length(v) > 0L && is.null(names(v)))) {
    pq_damaged(what, sprintf("%s is not a struct", label))
  }
  v
}

# A list of structs; an empty list when absent.
pq_field_structs <- function(s, id, label, what = "footer") {
  v <- s[[as.character(id)]]
  if (is.null(v)) return(list())
  ok <- is.list(v) && is.null(names(v)) &&
    all(vapply(v, function(e) is.list(e) && (length(e) == 0L || !is.null(names(e))), TRUE))
  if (!ok) pq_damaged(what, sprintf("%s is not a list of structs", label))
  v
}

# --- FileMetaData ---------------------------------------------------------

pq_file_meta <- function(s) {
  if (!is.null(s[["8"]])) {
    stop("parquet: the file is encrypted, which is not supported", call. = FALSE)
  }
  schema <- lapply(pq_field_structs(s, 2, "the schema"), pq_schema_element)
  if (length(schema) == 0L) pq_damaged("footer", "the schema is missing")
  leaves <- pq_schema_leaves(schema)
  row_groups <- lapply(pq_field_structs(s, 4, "the row groups"), pq_row_group, leaves = leaves)
  list(
    version = pq_field_num(s, 1, "the version"),
    num_rows = pq_field_count(s, 3, "the row count", required = TRUE),
    created_by = pq_field_text(s, 6, "the writer name"),
    schema = schema,
    leaves = leaves,
    row_groups = row_groups
  )
}

pq_schema_element <- function(s) {
  logical <- pq_field_struct(s, 10, "a logical type")
  list(
    name = pq_field_text(s, 4, "a column name", required = TRUE),
    type = pq_field_num(s, 1, "a physical type"),
    type_length = pq_field_num(s, 2, "a type length"),
    repetition = pq_field_num(s, 3, "a repetition type"),
    num_children = pq_field_count(s, 5, "a child count"),
    converted_type = pq_field_num(s, 6, "a converted type"),
    scale = pq_field_num(s, 7, "a decimal scale"),
    precision = pq_field_num(s, 8, "a decimal precision"),
    logical = if (is.null(logical)) NULL else pq_logical_type(logical)
  )
}

# The LogicalType union as list(kind, ...).
pq_logical_type <- function(s) {
  if (length(s) != 1L) pq_damaged("footer", "a logical type does not hold exactly one kind")
  id <- as.integer(names(s))
  inner <- pq_field_struct(s, id, "a logical type")
  kinds <- c("1" = "STRING", "2" = "MAP", "3" = "LIST", "4" = "ENUM", "5" = "DECIMAL",
             "6" = "DATE", "7" = "TIME", "8" = "TIMESTAMP", "9" = "INTERVAL",
             "10" = "INTEGER", "11" = "UNKNOWN", "12" = "JSON", "13" = "BSON",
             "14" = "UUID", "15" = "FLOAT16", "16" = "VARIANT", "17" = "GEOMETRY",
             "18" = "GEOGRAPHY")
  kind <- kinds[names(s)]
  if (is.na(kind)) kind <- sprintf("UNKNOWN_LOGICAL(%d)", id)
  out <- list(kind = unname(kind))
  if (kind == "DECIMAL") {
    out$scale <- pq_field_num(inner, 1, "a decimal scale", required = TRUE)
    out$precision <- pq_field_num(inner, 2, "a decimal precision", required = TRUE)
  } else if (kind %in% c("TIME", "TIMESTAMP")) {
    out$utc <- pq_field_bool(inner, 1, "a time zone flag")
    unit <- pq_field_struct(inner, 2, "a time unit")
    if (length(unit) != 1L || !names(unit) %in% c("1", "2", "3")) {
      pq_damaged("footer", "a time unit is not one of millis, micros, nanos")
    }
    out$unit <- c("1" = "MILLIS", "2" = "MICROS", "3" = "NANOS")[[names(unit)]]
  } else if (kind == "INTEGER") {
    out$bits <- pq_field_num(inner, 1, "an integer width", required = TRUE)
    out$signed <- pq_field_bool(inner, 2, "an integer sign flag")
    if (is.na(out$signed)) pq_damaged("footer", "an integer sign flag is missing")
  }
  out
}

# Walks the schema tree (depth first, without recursion) and returns one
# record per leaf column, in the order of the column chunks.
pq_schema_leaves <- function(schema) {
  n <- length(schema)
  root_children <- schema[[1]]$num_children
  if (is.na(root_children)) root_children <- 0
  if (root_children > n - 1) pq_damaged("footer", "the schema has fewer elements than it says")
  # Each open group: children still to come, path, levels, nesting.
  stack <- list(list(left = root_children, path = character(), def = 0, rep = 0,
                     nested = FALSE, repeated = FALSE))
  leaves <- list()
  i <- 2L
  while (length(stack) > 0L) {
    top <- stack[[length(stack)]]
    if (top$left == 0) {
      stack[[length(stack)]] <- NULL
      next
    }
    stack[[length(stack)]]$left <- top$left - 1
    if (i > n) pq_damaged("footer", "the schema has fewer elements than it says")
    el <- schema[[i]]
    i <- i + 1L
    rep_type <- el$repetition
    if (is.na(rep_type)) rep_type <- 0
    if (!rep_type %in% 0:2) {
      pq_damaged("footer", sprintf("column '%s' has an unknown repetition %.0f", el$name, rep_type))
    }
    path <- c(top$path, el$name)
    def <- top$def + (rep_type != 0)
    rep <- top$rep + (rep_type == 2)
    repeated <- top$repeated || rep_type == 2
    if (!is.na(el$num_children) && el$num_children > 0) {
      if (el$num_children > n - i + 1) {
        pq_damaged("footer", "the schema has fewer elements than it says")
      }
      stack[[length(stack) + 1L]] <- list(left = el$num_children, path = path, def = def,
                                          rep = rep, nested = TRUE, repeated = repeated)
    } else {
      if (is.na(el$type)) pq_damaged("footer", sprintf("column '%s' has no type", el$name))
      el$path <- path
      el$max_def <- def
      el$max_rep <- rep
      el$nested <- top$nested
      el$repeated <- repeated
      leaves[[length(leaves) + 1L]] <- el
    }
  }
  if (i != n + 1L) pq_damaged("footer", "the schema has elements outside its tree")
  leaves
}

pq_row_group <- function(s, leaves) {
  columns <- pq_field_structs(s, 1, "the column chunks")
  if (length(columns) != length(leaves)) {
    pq_damaged("footer", sprintf("a row group has %d column chunks for %d columns",
                                 length(columns), length(leaves)))
  }
  list(
    num_rows = pq_field_count(s, 3, "a row group's row count", required = TRUE),
    total_byte_size = pq_field_count(s, 2, "a row group's size"),
    columns = Map(pq_column_chunk, columns, leaves)
  )
}

pq_column_chunk <- function(s, leaf) {
  if (!is.null(s[["8"]]) || !is.null(s[["9"]])) {
    stop(sprintf("parquet: column '%s' is encrypted, which is not supported",
                 paste(leaf$path, collapse = ".")), call. = FALSE)
  }
  md <- pq_field_struct(s, 3, "column metadata")
  if (is.null(md)) pq_damaged("footer", "a column chunk has no metadata")
  path <- md[["3"]]
  if (!is.list(path) || !all(vapply(path, is.raw, TRUE))) {
    pq_damaged("footer", "a column path is not a list of strings")
  }
  path <- vapply(path, pq_text, "", label = "a column path")
  if (!identical(path, leaf$path)) {
    pq_damaged("footer", sprintf("column chunk '%s' does not match column '%s'",
                                 paste(path, collapse = "."), paste(leaf$path, collapse = ".")))
  }
  type <- pq_field_num(md, 1, "a column type", required = TRUE)
  if (!identical(type, leaf$type)) {
    pq_damaged("footer", sprintf("column chunk '%s' has another type than its column",
                                 paste(path, collapse = ".")))
  }
  encodings <- md[["2"]]
  if (is.null(encodings)) encodings <- numeric()
  if (!is.double(encodings)) pq_damaged("footer", "a column's encodings are not numbers")
  list(
    file_path = pq_field_text(s, 1, "a column chunk's file path"),
    type = type,
    encodings = encodings,
    path = path,
    codec = pq_field_num(md, 4, "a column codec", required = TRUE),
    num_values = pq_field_count(md, 5, "a column's value count", required = TRUE),
    total_uncompressed_size = pq_field_count(md, 6, "a column's uncompressed size", required = TRUE),
    total_compressed_size = pq_field_count(md, 7, "a column's compressed size", required = TRUE),
    data_page_offset = pq_field_count(md, 9, "a data page offset", required = TRUE),
    index_page_offset = pq_field_count(md, 10, "an index page offset"),
    dictionary_page_offset = pq_field_count(md, 11, "a dictionary page offset")
  )
}

# --- Page headers ----------------------------------------------------------

# Decodes the page header that starts at buf[pos] (1-based) and ends at or
# before buf[end].  Returns the header with `header_size`, its length in bytes.
pq_page_header <- function(buf, pos = 1, end = length(buf)) {
  what <- "page header"
  d <- thrift_decode(buf, pos, end, what = what)
  s <- d$value
  out <- list(
    type = pq_field_num(s, 1, "the page type", what, required = TRUE),
    uncompressed_page_size = pq_field_count(s, 2, "the uncompressed page size", what, required = TRUE),
    compressed_page_size = pq_field_count(s, 3, "the compressed page size", what, required = TRUE),
    crc = pq_field_num(s, 4, "the page checksum", what),
    header_size = d$next_pos - pos
  )
  if (out$uncompressed_page_size > 2^31 - 1 || out$compressed_page_size > 2^31 - 1) {
    pq_damaged(what, "a page size is more than 2^31 - 1")
  }
  # The checksum is a signed 32-bit field; keep it as its unsigned value.
  if (!is.na(out$crc)) {
    if (out$crc < -2^31 || out$crc >= 2^31) pq_damaged(what, "the page checksum is out of range")
    if (out$crc < 0) out$crc <- out$crc + 2^32
  }
  dp <- pq_field_struct(s, 5, "a data page header", what)
  if (!is.null(dp)) {
    out$data_page_header <- list(
      num_values = pq_field_count(dp, 1, "a page's value count", what, required = TRUE),
      encoding = pq_field_num(dp, 2, "a page encoding", what, required = TRUE),
      definition_level_encoding = pq_field_num(dp, 3, "a level encoding", what, required = TRUE),
      repetition_level_encoding = pq_field_num(dp, 4, "a level encoding", what, required = TRUE)
    )
  }
  dict <- pq_field_struct(s, 7, "a dictionary page header", what)
  if (!is.null(dict)) {
    out$dictionary_page_header <- list(
      num_values = pq_field_count(dict, 1, "a dictionary's value count", what, required = TRUE),
      encoding = pq_field_num(dict, 2, "a dictionary encoding", what, required = TRUE),
      is_sorted = pq_field_bool(dict, 3, "a sorted flag", what)
    )
  }
  v2 <- pq_field_struct(s, 8, "a data page v2 header", what)
  if (!is.null(v2)) {
    out$data_page_header_v2 <- list(
      num_values = pq_field_count(v2, 1, "a page's value count", what, required = TRUE),
      num_nulls = pq_field_count(v2, 2, "a page's null count", what, required = TRUE),
      num_rows = pq_field_count(v2, 3, "a page's row count", what, required = TRUE),
      encoding = pq_field_num(v2, 4, "a page encoding", what, required = TRUE),
      definition_levels_byte_length =
        pq_field_count(v2, 5, "the definition levels' length", what, required = TRUE),
      repetition_levels_byte_length =
        pq_field_count(v2, 6, "the repetition levels' length", what, required = TRUE),
      is_compressed = pq_field_bool(v2, 7, "a compression flag", what, default = TRUE)
    )
  }
  out
}
