# The schema of a Parquet file as a data frame, one row per leaf column.

parquet_schema <- function(path) {
  meta <- parquet_footer(path)
  leaves <- meta$leaves
  data.frame(
    name = vapply(leaves, function(l) paste(l$path, collapse = "."), ""),
    physical_type = vapply(leaves, function(l) pq_code_name(PQ_TYPES, l$type), ""),
    logical_type = vapply(leaves, function(l) pq_annotation_text(pq_annotation(l)), ""),
    repetition = vapply(leaves, function(l) {
      if (is.na(l$repetition)) "REQUIRED" else pq_code_name(PQ_REPETITIONS, l$repetition)
    }, ""),
    r_type = vapply(leaves, pq_r_type, ""),
    stringsAsFactors = FALSE
  )
}

# A leaf's type annotation as list(kind, ...), from its logical type or, for
# older writers, its converted type; NULL when it has none.
pq_annotation <- function(leaf) {
  if (!is.null(leaf$logical)) return(leaf$logical)
  ct <- leaf$converted_type
  if (is.na(ct)) return(NULL)
  name <- pq_code_name(PQ_CONVERTED, ct)
  ints <- list(UINT_8 = c(8, 0), UINT_16 = c(16, 0), UINT_32 = c(32, 0), UINT_64 = c(64, 0),
               INT_8 = c(8, 1), INT_16 = c(16, 1), INT_32 = c(32, 1), INT_64 = c(64, 1))
  if (name %in% names(ints)) {
    return(list(kind = "INTEGER", bits = ints[[name]][1], signed = ints[[name]][2] == 1,
                converted = name))
  }
  switch(name,
    UTF8 = list(kind = "STRING", converted = name),
    DECIMAL = list(kind = "DECIMAL", scale = leaf$scale, precision = leaf$precision,
                   converted = name),
    TIME_MILLIS = list(kind = "TIME", unit = "MILLIS", utc = TRUE, converted = name),
    TIME_MICROS = list(kind = "TIME", unit = "MICROS", utc = TRUE, converted = name),
    TIMESTAMP_MILLIS = list(kind = "TIMESTAMP", unit = "MILLIS", utc = TRUE, converted = name),
    TIMESTAMP_MICROS = list(kind = "TIMESTAMP", unit = "MICROS", utc = TRUE, converted = name),
    list(kind = name, converted = name)
  )
}

# Text of an annotation: the converted type's name for older writers, else
# the logical type with its parameters, e.g. "TIMESTAMP(MICROS,UTC)".
pq_annotation_text <- function(a) {
  if (is.null(a)) return(NA_character_)
  if (!is.null(a$converted)) {
    if (a$converted == "DECIMAL") {
      return(sprintf("DECIMAL(%.0f,%.0f)", a$precision, a$scale))
    }
    return(a$converted)
  }
  switch(a$kind,
    DECIMAL = sprintf("DECIMAL(%.0f,%.0f)", a$precision, a$scale),
    TIME = , TIMESTAMP = sprintf("%s(%s,%s)", a$kind, a$unit,
                                 if (isTRUE(a$utc)) "UTC" else "local"),
    INTEGER = sprintf("INTEGER(%.0f,%s)", a$bits, if (a$signed) "signed" else "unsigned"),
    a$kind
  )
}

# The R type a leaf column reads as, or "unsupported (<why>)".
pq_r_type <- function(leaf) {
  if (leaf$repeated) return("unsupported (repeated)")
  if (leaf$nested) return("unsupported (nested)")
  type <- pq_code_name(PQ_TYPES, leaf$type)
  a <- pq_annotation(leaf)
  kind <- if (is.null(a)) "NONE" else a$kind
  unsupported <- if (is.null(a)) sprintf("unsupported (%s)", type)
                 else sprintf("unsupported (%s %s)", type, pq_annotation_text(a))
  r <- switch(type,
    BOOLEAN = if (kind == "NONE") "logical",
    INT32 = switch(kind,
      NONE = "integer",
      DATE = "Date",
      DECIMAL = "double",
      INTEGER = if (a$bits %in% c(8, 16, 32) && (a$signed || a$bits < 32)) "integer"
                else if (a$bits == 32) "double"),
    INT64 = switch(kind,
      NONE = , INTEGER = , DECIMAL = "double",
      TIMESTAMP = "POSIXct"),
    INT96 = if (kind == "NONE") "POSIXct",
    FLOAT = , DOUBLE = if (kind == "NONE") "double",
    BYTE_ARRAY = switch(kind,
      STRING = , ENUM = , JSON = "character",
      DECIMAL = "double",
      "list of raw"),
    FIXED_LEN_BYTE_ARRAY = switch(kind,
      NONE = "list of raw",
      DECIMAL = , FLOAT16 = "double",
      UUID = "character")
  )
  if (is.null(r)) unsupported else r
}
