# The schema and the metadata of a Parquet file as data frames.

parquet_schema <- function(path) {
  meta <- parquet_footer(path)
  leaves <- meta$leaves
  data.frame(
    name = leaves$name,
    physical_type = leaves$physical_type,
    logical_type = leaves$logical_type,
    repetition = leaves$repetition,
    r_type = pq_stored_r_types(leaves$name, leaves$r_type, pq_stored_meta(meta$kv)),
    stringsAsFactors = FALSE
  )
}

# What read_parquet() makes of each column, given what the file's key
# stores: the class it restores where it fits the column (as
# pq_restore_column decides).
pq_stored_r_types <- function(names, r_types, stored) {
  if (!length(stored)) return(r_types)
  for (j in which(names %in% names(stored))) {
    e <- stored[[names[j]]]
    cls <- e$class
    if (is.null(cls)) next
    t <- r_types[j]
    r_types[j] <- switch(cls,
      factor = if (t == "character") "factor" else t,
      integer64 = if (t == "double" && pq_bit64_available()) "integer64" else t,
      difftime = , hms = {
        fits <- if (is.null(e$count)) t %in% c("hms", "double", "integer") else t == "double"
        if (fits) cls else t
      },
      t)
  }
  r_types
}

parquet_metadata <- function(path) {
  meta <- parquet_footer(path)
  ch <- meta$chunks
  leaves <- meta$leaves
  kv <- meta$kv
  columns <- data.frame(
    row_group = ch$row_group,
    column = leaves$name[ch$column],
    physical_type = leaves$physical_type[ch$column],
    codec = ch$codec,
    encodings = ch$encodings,
    compressed_size = ch$total_compressed_size,
    uncompressed_size = ch$total_uncompressed_size,
    num_values = ch$num_values,
    null_count = ch$null_count,
    stringsAsFactors = FALSE
  )
  columns$min <- pq_stat_values(ch$min, leaves$r_type[ch$column])
  columns$max <- pq_stat_values(ch$max, leaves$r_type[ch$column])
  list(
    num_rows = pq_row_count(meta),
    num_row_groups = nrow(meta$row_groups),
    created_by = meta$created_by,
    version = meta$version,
    key_value = stats::setNames(kv$value, kv$key),
    columns = columns
  )
}

# Statistics as R values of their column's class (the footer routine gives
# the bare numbers of dates, times and timestamps).
pq_stat_values <- function(values, r_type) {
  for (type in intersect(unique(r_type), c("Date", "POSIXct", "hms"))) {
    at <- which(r_type == type & !vapply(values, is.null, TRUE))
    values[at] <- lapply(values[at], pq_classed, r_type = type)
  }
  values
}

# A bare double vector given the class of an R type.
pq_classed <- function(v, r_type) {
  switch(r_type,
    Date = structure(v, class = "Date"),
    POSIXct = structure(v, class = c("POSIXct", "POSIXt"), tzone = "UTC"),
    hms = structure(v, class = c("hms", "difftime"), units = "secs"),
    v)
}
