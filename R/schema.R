# The schema and the metadata of a Parquet file as data frames.

# One row per schema element below the root, depth first: the leaves as
# they read, and the groups as the lists, maps and structs R makes of them.
parquet_schema <- function(path) {
  src <- pq_sources(path, hive = FALSE)
  if (!src$single) return(pq_each_file(src$files, parquet_schema))
  meta <- parquet_footer(path)
  tree <- meta$tree
  data.frame(
    name = tree$name,
    physical_type = tree$physical_type,
    logical_type = tree$logical_type,
    repetition = tree$repetition,
    r_type = pq_stored_r_types(tree$name, tree$r_type, pq_stored_meta(meta$kv)),
    depth = tree$depth,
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
    if (is.null(cls) || is.na(r_types[j])) next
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
  src <- pq_sources(path, hive = FALSE)
  if (!src$single) return(pq_metadata_many(src$files))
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
  # A leaf's values as they read one by one (those of a list as its
  # elements; a repeated leaf is a "list of" them).
  r_type <- meta$tree$r_type[match(seq_len(nrow(leaves)), meta$tree$leaf)]
  r_type <- sub("^(list of )+", "", r_type)
  columns$min <- pq_stat_values(ch$min, r_type[ch$column])
  columns$max <- pq_stat_values(ch$max, r_type[ch$column])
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

# f(file) of every file, its rows bound with a first column `file`.
pq_each_file <- function(files, f) {
  parts <- lapply(files, function(p) pq_named(p, f(p)))
  out <- do.call(rbind, parts)
  rownames(out) <- NULL
  cbind(file = rep(files, vapply(parts, nrow, 1L)), out, stringsAsFactors = FALSE)
}

# The metadata of several files: the rows and row groups of all, a data
# frame of each file's, the first file's key-value metadata, and every
# file's chunks (a first column `file`).
pq_metadata_many <- function(files) {
  metas <- lapply(files, function(p) pq_named(p, parquet_metadata(p)))
  per_file <- data.frame(
    file = files,
    num_rows = vapply(metas, function(m) as.double(m$num_rows), 0),
    num_row_groups = vapply(metas, function(m) as.double(m$num_row_groups), 0),
    created_by = vapply(metas, function(m) if (is.null(m$created_by)) NA_character_ else m$created_by, ""),
    version = vapply(metas, function(m) as.double(m$version), 0),
    stringsAsFactors = FALSE)
  list(
    num_rows = sum(per_file$num_rows),
    num_row_groups = sum(per_file$num_row_groups),
    files = per_file,
    key_value = metas[[1L]]$key_value,
    columns = pq_each_file(files, function(p) metas[[match(p, files)]]$columns)
  )
}
