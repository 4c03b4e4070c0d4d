# Writing a data frame as a Parquet file.
#
# Every column is checked and converted first, and the target's folder
# (and an existing file at the target) checked to be writable; only then is
# the lock taken and the file written.  One native call writes the whole
# file (every column chunk, the footer) into a temporary file beside the
# target and renames it over the target once complete; on any failure or an
# interrupt it removes the temporary file and the target is as it was.
# With `partition_by`, write_partition.R writes a folder of such files.

write_parquet <- function(x, path, compression = c("snappy", "zstd", "gzip", "lz4", "none"),
                          row_group_size = 1e6, metadata = NULL, compression_level = NULL,
                          dictionary = TRUE, page_size = 2^20, statistics = TRUE,
                          partition_by = NULL, existing = c("error", "overwrite", "append"),
                          max_rows_per_file = Inf) {
  if (!is.data.frame(x)) pqw_stop("`x` must be a data frame")
  # Other readers refuse a file without columns (its schema is a bare root).
  if (!length(x)) pqw_stop("`x` has no columns: a Parquet file needs at least one")
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    pqw_stop("`path` must be a single file path")
  }
  compression <- pqw_compression(compression)
  if (!is.numeric(row_group_size) || length(row_group_size) != 1L || is.na(row_group_size) ||
      row_group_size != trunc(row_group_size) || row_group_size < 1) {
    pqw_stop("`row_group_size` must be a whole number of rows, at least 1")
  }
  pqw_check_flag(dictionary, "dictionary")
  pqw_check_flag(statistics, "statistics")
  if (!is.numeric(page_size) || length(page_size) != 1L || is.na(page_size) ||
      page_size != trunc(page_size) || page_size < 1 || page_size > 2^30) {
    pqw_stop("`page_size` must be a whole number of bytes from 1 to 2^30")
  }
  existing <- okf_match_arg(existing, PQW_EXISTING, "existing")
  pqw_check_max_rows(max_rows_per_file)
  if (is.null(partition_by)) pqw_check_single(existing, max_rows_per_file)
  kv <- pqw_key_values(metadata)
  codec <- pqw_codec(compression, compression_level)
  row_group_size <- min(row_group_size, 2^31 - 1)
  pqw_warn_row_groups(nrow(x), row_group_size)
  opts <- list(codec = codec$id, level = codec$level, dictionary = dictionary,
               statistics = statistics, page_size = as.double(page_size),
               row_group_size = as.double(row_group_size),
               rows = as.double(nrow(x)), native_converts = pqw_native_converts(),
               progress = pq_progress_wanted(),
               created_by = paste("oskelfile version",
                                  as.character(getNamespaceVersion("oskelfile"))))
  # A folder of files, one per partition (write_partition.R).
  if (!is.null(partition_by)) {
    pqw_write_partitioned(x, path.expand(path), partition_by, existing, max_rows_per_file,
                          opts, kv)
    return(invisible(x))
  }
  cols <- pqw_columns(x)
  kv <- c(kv, pqw_r_metadata(x, cols))
  cols <- pqw_preorder(cols)

  path <- path.expand(path)
  pqw_check_target(path)
  lock <- paste0(path, ".lock")
  busy <- new.env()
  res <- .Call(C_okf_flock_run, lock, function() pqw_write_file(cols, path, opts, kv), busy)
  if (identical(res, busy)) {
    okf_abort("io", "parquet: cannot write '%s': another process is writing it (the lock file '%s' is held)",
              path, lock)
  }
  invisible(x)
}

# An argument or a column write_parquet() cannot take.
pqw_stop <- function(fmt, ...) okf_abort("argument", paste0("parquet: ", fmt), ...)

pqw_check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) pqw_stop("`%s` must be TRUE or FALSE", name)
}

# --- Compression -----------------------------------------------------------

PQW_COMPRESSIONS <- c("snappy", "zstd", "gzip", "lz4", "none")

# The codec each `compression` choice is written with, as the format names
# it; "lz4" is LZ4_RAW.
PQW_CODEC_IDS <- c(snappy = "SNAPPY", zstd = "ZSTD", gzip = "GZIP", lz4 = "LZ4_RAW",
                   none = "UNCOMPRESSED")

# The `compression` choices this build can write: the native writer's codecs
# (zstd only when built with libzstd).
pqw_writable <- function() {
  PQW_COMPRESSIONS[PQW_CODEC_IDS[PQW_COMPRESSIONS] %in% .Call(C_okf_pq_write_codecs)]
}

# The `compression` choice named in any case (a unique abbreviation too, as
# match.arg() takes it).  Brotli, which this package only reads, and a
# codec this build cannot write are refused as unsupported; any other name
# with the choices this build can write.
pqw_compression <- function(compression, writable = pqw_writable()) {
  got <- okf_choice(compression, PQW_COMPRESSIONS, any_case = TRUE)
  if (is.na(got)) {
    if (is.character(compression) && identical(tolower(compression), "brotli")) {
      okf_abort("unsupported", paste(
        "parquet: Brotli is read only in this package (files compressed with it are read when",
        "the package was built with libbrotlidec); write_parquet() writes `compression` %s"),
        okf_quoted(writable))
    }
    given <- if (is.character(compression) && length(compression) == 1L && !is.na(compression))
      sprintf(', not "%s"', compression) else ""
    pqw_stop("`compression` must be one of %s (case does not matter)%s", okf_quoted(writable), given)
  }
  if (!got %in% writable) {
    okf_abort("unsupported",
              "parquet: this build has no Zstandard compressor (install libzstd-dev and reinstall)")
  }
  got
}

# The codec (its name in the format) and its level (0: the codec's
# default, gzip 6 and Zstandard 3) of a `compression` choice.
pqw_codec <- function(compression, level) {
  id <- PQW_CODEC_IDS[[compression]]
  range <- switch(compression, gzip = c(1, 9), zstd = c(1, 22), NULL)
  if (is.null(level)) return(list(id = id, level = 0L))
  if (is.null(range)) {
    pqw_stop("`compression_level` applies to \"gzip\" (1 to 9) and \"zstd\" (1 to 22) only")
  }
  if (!is.numeric(level) || length(level) != 1L || is.na(level) || level != trunc(level) ||
      level < range[1] || level > range[2]) {
    pqw_stop("`compression_level` for \"%s\" must be a whole number from %d to %d",
             compression, range[1], range[2])
  }
  list(id = id, level = as.integer(level))
}

# Row groups of very few rows make a file large and slow to read: a write
# of more than 10^5 of them warns.
PQW_MANY_ROW_GROUPS <- 1e5

pqw_warn_row_groups <- function(rows, row_group_size) {
  n <- ceiling(rows / row_group_size)
  if (n <= PQW_MANY_ROW_GROUPS) return(invisible())
  warning(sprintf(paste("parquet: row_group_size = %.0f gives %.0f row groups, which make the",
                        "file large and slow to read; use a larger `row_group_size` (the",
                        "default is 1e6 rows)"), row_group_size, n), call. = FALSE)
}

# Our own key: what the Parquet types lose of the columns (factor levels,
# time zones, integer64, attributes), as one JSON text (rmeta.R), named by
# the key.  A nested column's leaves (and groups) have entries of their
# own, by their dotted labels (write_nested.R).
pqw_r_metadata <- function(x, cols) {
  rows <- nrow(x) > 0L
  meta <- lapply(cols, pqw_node_meta, rows = rows)
  entries <- unlist(lapply(meta, `[[`, "entries"), recursive = FALSE)
  names <- unlist(lapply(meta, `[[`, "names"))
  if (is.null(entries)) entries <- list()
  text <- pqm_encode(entries, names, pqm_frame_meta(x))
  if (is.null(text)) return(character())
  structure(enc2utf8(text), names = PQM_KEY)
}

# The file's key-value metadata from a named character vector (NA: a key
# without value), as UTF-8 text named by the keys.  Keys must be named,
# values valid text.
pqw_key_values <- function(metadata) {
  if (is.null(metadata) || length(metadata) == 0L) return(character())
  keys <- names(metadata)
  if (!is.character(metadata) || is.null(keys) || anyNA(keys) || any(!nzchar(keys))) {
    pqw_stop("`metadata` must be a named character vector (every name a key)")
  }
  if (PQM_KEY %in% keys) {
    pqw_stop("`metadata` cannot use the key \"%s\": write_parquet() writes it itself", PQM_KEY)
  }
  keys <- pqw_utf8(keys)
  values <- pqw_utf8(unname(metadata))
  if (is.numeric(keys) || is.numeric(values)) {
    pqw_stop("`metadata` holds text that is not valid UTF-8")
  }
  structure(values, names = keys)
}

# --- Checking and converting the columns -----------------------------------

# One node per column (write_nested.R): a flat column's is its leaf's
# record, with name, kind (one of the native writer's, see
# pq_file_writer_core.h), values as the native writer takes them, levels
# (factors), optional (whether it has missing values); a nested column's a
# group of such leaves and groups.
pqw_columns <- function(x) {
  nm <- pqw_names(names(x), length(x), NULL)
  nodes <- lapply(seq_along(x), function(j) pqw_node(x[[j]], nm[j], nm[j], pqw_top_ctx()))
  pqw_check_labels(nodes)
  nodes
}

# Strings as UTF-8: those marked Latin-1 (and, where the native encoding is
# a single-byte one, unmarked ones) are converted; all others must already
# be valid UTF-8, as their bytes are written unchanged.  Returns the strings,
# or the index of the first one that is not valid.
pqw_utf8 <- function(s) {
  ok <- validUTF8(s)
  utf8_native <- isTRUE(l10n_info()[["UTF-8"]])
  if (all(ok) && utf8_native) return(enc2utf8(s))
  enc <- Encoding(s)
  native_converts <- pqw_native_converts()
  convert <- enc == "latin1" | (enc == "unknown" & native_converts)
  bad <- which(!ok & !convert)
  if (length(bad)) return(bad[1])
  s[convert] <- enc2utf8(s[convert])
  s
}

# TRUE when unmarked strings are in a single-byte native encoding, which is
# converted to UTF-8 (elsewhere their bytes must already be UTF-8).
pqw_native_converts <- function() {
  !isTRUE(l10n_info()[["UTF-8"]]) &&
    (isTRUE(l10n_info()[["Latin-1"]]) || .Platform$OS.type == "windows")
}

# A flat column, or a leaf of a nested one (pqw_node gives the lists and
# data frames to write_nested.R's functions).  `optional`: whether the leaf
# is written OPTIONAL, when the caller decides it (else: when it has missing
# values).
pqw_column <- function(v, name, optional = NULL) {
  unsupported <- function() {
    cls <- if (!is.null(dim(v))) "matrix or array" else paste(class(v), collapse = "/")
    pqw_stop("column '%s' is of class %s, which write_parquet() cannot write", name, cls)
  }
  if (!is.null(dim(v))) unsupported()
  # I(): the column as it is without AsIs (the key keeps the class).
  if (inherits(v, "AsIs")) oldClass(v) <- setdiff(oldClass(v), "AsIs")
  out <- list(levels = NULL)
  if (is.factor(v)) {
    out <- pqw_factor(v, name)
  } else if (inherits(v, "Date") && (is.double(v) || is.integer(v))) {
    # Whole days: integer dates as they are, double ones floored (and
    # checked to fit) by the native writer.
    out$kind <- if (is.integer(v)) "DATE" else "DAYS"
    out$values <- v
  } else if (inherits(v, "difftime") && (is.double(v) || is.integer(v))) {
    units <- attr(v, "units", exact = TRUE)
    if (!is.character(units) || length(units) != 1L || !units %in% names(PQM_UNITS)) unsupported()
    out <- pqw_duration(v, name, units)
  } else if (inherits(v, "POSIXct") && (is.double(v) || is.integer(v))) {
    # Seconds; the native writer checks that each fits in microseconds.
    out$kind <- "TIMESTAMP"
    out$values <- if (is.double(v)) v else as.double(v)
  } else if (inherits(v, "integer64") && is.double(v)) {
    # The integers' bits in a double vector; NA is -2^63 (the bits of -0).
    out$kind <- "INT64"
    out$values <- v
    if (is.null(optional)) out$optional <- any(1 / unclass(v) == -Inf, na.rm = TRUE)
  } else if (is.object(v)) {
    unsupported()
  } else if (is.logical(v)) {
    out$kind <- "BOOLEAN"
    out$values <- v
  } else if (is.integer(v)) {
    out$kind <- "INT32"
    out$values <- v
  } else if (is.double(v)) {
    out$kind <- "DOUBLE"
    out$values <- v
  } else if (is.character(v)) {
    out$kind <- "STRING"
    out$values <- v
  } else {
    unsupported()
  }
  # A double's NaN is a value, only NA is missing; date-times and times take
  # any NaN as missing.  A double column with NaN and no NA is written as
  # optional without nulls.
  if (!is.null(optional)) out$optional <- optional
  if (is.null(out$optional)) out$optional <- anyNA(out$values)
  out$name <- name
  out
}

# A factor: its codes into its levels, written as a dictionary of them.
# An NA level is no string: its rows are written as nulls, and the key
# keeps its place among the levels.
pqw_factor <- function(v, name) {
  lev <- levels(v)
  codes <- unclass(v)
  attributes(codes) <- NULL
  na <- which(is.na(lev))
  if (length(na)) {
    codes[codes %in% na] <- NA_integer_
    codes <- codes - findInterval(codes, na)
    lev <- lev[-na]
  }
  lev <- pqw_utf8(lev)
  if (is.numeric(lev)) pqw_stop("column '%s' has a level that is not valid UTF-8 (level %.0f)", name, lev)
  list(kind = "FACTOR", values = codes, levels = lev)
}

# difftime and hms.  An hms within a day is a time of day, written as a
# TIME.  Any other is a duration, which Parquet has no type for: a plain
# INT64 count, of the column's own units when every value is a whole number
# of them (exactly), else of microseconds; the key keeps the class, the
# units and what the numbers count.
pqw_duration <- function(v, name, units) {
  x <- as.double(unclass(v))
  attributes(x) <- NULL
  s <- x * PQM_UNITS[[units]]
  if (inherits(v, "hms") && all(is.na(s) | (s >= 0 & s <= 86400))) {
    return(list(kind = "TIME", values = s, levels = NULL))
  }
  finite <- x[!is.na(x)]
  if (all(is.finite(finite) & finite == trunc(finite) & abs(finite) < 2^63)) {
    return(list(kind = "INT64", values = pqw_int64_bits(x), levels = NULL, count = "units",
                optional = anyNA(x)))
  }
  bad <- which(!is.na(s) & !(abs(s) < 9.2e12))
  if (length(bad)) {
    pqw_stop("column '%s' holds a duration that does not fit 64 bits of microseconds (row %.0f)",
             name, bad[1])
  }
  list(kind = "DURATION", values = s, levels = NULL, count = "us")
}

# Whole numbers (|x| < 2^63, NA: missing) as the bits of 64-bit integers in
# a double vector, as the INT64 kind takes them (integer64's layout).  Exact:
# scaling by 2^32 and flooring lose nothing.
pqw_int64_bits <- function(x) {
  x[is.na(x)] <- -2^63
  hi <- floor(x / 2^32)
  lo <- x - hi * 2^32
  # 32-bit words as R integers; -2^31 is NA_integer_, which has its bits.
  signed <- function(u) {
    u <- u - 2^32 * (u >= 2^31)
    out <- rep(NA_integer_, length(u))
    ok <- u != -2^31
    out[ok] <- as.integer(u[ok])
    out
  }
  words <- as.vector(rbind(signed(lo), signed(hi)))
  readBin(writeBin(words, raw(), size = 4L, endian = "little"), "double", n = length(x),
          size = 8L, endian = "little")
}

# --- The file --------------------------------------------------------------

# Refuses, before the lock is taken, a write that cannot succeed: the
# target's folder must exist and be writable, and a file already at the
# target must be writable by this user (as `writable`, access(2), says: a
# superuser may write any).  The native writer's own errors remain for what
# these checks cannot see.
pqw_check_target <- function(path, writable = function(p) file.access(p, 2L) == 0L) {
  dir <- dirname(path)
  if (!dir.exists(dir)) {
    if (file.exists(dir)) pq_fail("io", "cannot write '%s': '%s' is not a folder", path, dir)
    pq_fail("io", "cannot write '%s': the folder '%s' does not exist", path, dir)
  }
  if (!writable(dir)) {
    pq_fail("io", "cannot write '%s': the folder '%s' is not writable", path, dir)
  }
  if (file.exists(path) && !dir.exists(path) && !writable(path)) {
    pq_fail("io", "cannot write '%s': the file is not writable", path)
  }
}

# Writes the file to a temporary name beside `path`, which the native writer
# renames over `path` once complete; on any failure (an interrupt too) it
# removes the temporary file and `path` is untouched.  Runs while holding
# the lock of `path`: temporary files of `path` that a write killed
# outright left behind are removed first.  `opts` are the native writer's
# options, `kv` the key-value metadata.
pqw_write_file <- function(cols, path, opts, kv) {
  pqw_remove_leftovers(path)
  .Call(C_okf_pq_write_file, cols, opts, kv, path, pqw_temp_name(path))
  invisible(TRUE)
}

# The temporary file of a write to `path`, in the same folder: "." and the
# target's name, "-", the hexadecimal digits tempfile() makes (of the
# process id and a random number), and ".tmp".  For "x.parquet":
# ".x.parquet-1f3a2b7c9d.tmp".
pqw_temp_name <- function(path) {
  tempfile(pattern = paste0(".", basename(path), "-"), tmpdir = dirname(path), fileext = ".tmp")
}

# Removes the temporary files of writes to `path` (names of exactly
# pqw_temp_name's form) in its folder.  Called with the lock held, when no
# other write to `path` can be under way.  Folders of such names are left.
pqw_remove_leftovers <- function(path) {
  dir <- dirname(path)
  names <- list.files(dir, all.files = TRUE, no.. = TRUE)
  ours <- names[pqw_is_temp_of(names, path)]
  if (length(ours)) unlink(file.path(dir, ours))
}

# Whether each of `names` (file names in the folder of `path`) is one that
# pqw_temp_name gives for `path`.
pqw_is_temp_of <- function(names, path) {
  prefix <- pqw_regex_literal(paste0(".", enc2native(basename(path)), "-"))
  grepl(paste0("^", prefix, "[0-9a-f]+\\.tmp$"), names, useBytes = TRUE)
}

# A regular expression that matches text exactly.
pqw_regex_literal <- function(text) gsub("([][{}()|^$.*+?\\\\])", "\\\\\\1", text)
