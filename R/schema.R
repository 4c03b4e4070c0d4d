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

# How a leaf column decodes: list(r_type, type, ...) where r_type is the R
# type it reads as, or "unsupported (<why>)" for a column this reader refuses.
# The other fields say how its values decode:
#   unsigned  INT32/INT64 values are unsigned
#   per       INT64/INT96 timestamps: units per second
#   scale     decimals: the power of ten that divides the unscaled value
#   text      BYTE_ARRAY values are UTF-8 strings
#   flba      FIXED_LEN_BYTE_ARRAY: 0 raw bytes, 1 decimal, 2 UUID, 3 FLOAT16
#   class     "Date" or "POSIXct", given to the assembled column
pq_decoding <- function(leaf) {
  type <- pq_code_name(PQ_TYPES, leaf$type)
  a <- pq_annotation(leaf)
  kind <- if (is.null(a)) "NONE" else a$kind
  out <- list(r_type = NULL, type = type, unsigned = FALSE, per = NA, scale = NA,
              text = FALSE, flba = NA, class = NULL)
  if (isTRUE(leaf$repeated)) return(list(r_type = "unsupported (repeated)", type = type))
  if (kind == "DECIMAL") {
    if (type %in% c("INT32", "INT64", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY")) {
      out$scale <- a$scale
      if (type == "FIXED_LEN_BYTE_ARRAY") out$flba <- 1L
      out$r_type <- "double"
    }
  } else if (type == "BOOLEAN") {
    if (kind == "NONE") out$r_type <- "logical"
  } else if (type == "INT32") {
    if (kind == "NONE") {
      out$r_type <- "integer"
    } else if (kind == "DATE") {
      out$r_type <- "Date"
      out$class <- "Date"
    } else if (kind == "INTEGER" && a$bits %in% c(8, 16, 32)) {
      out$unsigned <- !a$signed && a$bits == 32
      out$r_type <- if (out$unsigned) "double" else "integer"
    }
  } else if (type == "INT64") {
    if (kind == "NONE") {
      out$r_type <- "double"
    } else if (kind == "INTEGER" && a$bits == 64) {
      out$unsigned <- !a$signed
      out$r_type <- "double"
    } else if (kind == "TIMESTAMP") {
      out$per <- c(MILLIS = 1e3, MICROS = 1e6, NANOS = 1e9)[[a$unit]]
      out$class <- "POSIXct"
      out$r_type <- "POSIXct"
    }
  } else if (type == "INT96") {
    if (kind == "NONE") {
      out$per <- 1e9
      out$class <- "POSIXct"
      out$r_type <- "POSIXct"
    }
  } else if (type == "FLOAT" || type == "DOUBLE") {
    if (kind == "NONE") out$r_type <- "double"
  } else if (type == "BYTE_ARRAY") {
    out$text <- kind %in% c("STRING", "ENUM", "JSON")
    out$r_type <- if (out$text) "character" else "list of raw"
  } else if (type == "FIXED_LEN_BYTE_ARRAY") {
    if (kind == "NONE") {
      out$flba <- 0L
      out$r_type <- "list of raw"
    } else if (kind == "UUID") {
      out$flba <- 2L
      out$r_type <- "character"
    } else if (kind == "FLOAT16") {
      out$flba <- 3L
      out$r_type <- "double"
    }
  }
  if (is.null(out$r_type)) {
    out$r_type <- if (is.null(a)) sprintf("unsupported (%s)", type)
                  else sprintf("unsupported (%s %s)", type, pq_annotation_text(a))
  }
  out
}

# The R type a leaf column reads as, or "unsupported (<why>)".
pq_r_type <- function(leaf) pq_decoding(leaf)$r_type
