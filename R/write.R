# Writing a data frame as a Parquet file.
#
# Every column is checked and converted first; only then is the lock taken
# and the file built, in a temporary file beside the target that is renamed
# over it once complete.  The page contents are encoded and compressed by
# the native routines; headers, levels and the footer are built here.

# Physical types, repetitions, codecs and encodings as the format numbers them.
PQW_BOOLEAN <- 0L
PQW_INT32 <- 1L
PQW_INT64 <- 2L
PQW_DOUBLE <- 5L
PQW_BYTE_ARRAY <- 6L
PQW_PLAIN <- 0L
PQW_RLE <- 3L
PQW_RLE_DICTIONARY <- 8L
PQW_DATA_PAGE <- 0L
PQW_DICTIONARY_PAGE <- 2L

# Pages hold about this many bytes of values.
PQW_PAGE_BYTES <- 2^20
# A dictionary is used only while its PLAIN bytes stay below this size.
PQW_DICT_BYTES <- 2^20
# String statistics longer than this are left out of the footer.
PQW_STAT_BYTES <- 4096

write_parquet <- function(x, path, compression = c("snappy", "zstd", "gzip", "lz4", "none"),
                          row_group_size = 1e6, metadata = NULL, compression_level = NULL) {
  if (!is.data.frame(x)) stop("parquet: `x` must be a data frame", call. = FALSE)
  if (!is.character(path) || length(path) != 1L || is.na(path) || !nzchar(path)) {
    stop("parquet: `path` must be a single file path", call. = FALSE)
  }
  compression <- match.arg(compression)
  if (!is.numeric(row_group_size) || length(row_group_size) != 1L ||
      is.na(row_group_size) || row_group_size < 1) {
    stop("parquet: `row_group_size` must be a number of rows, at least 1", call. = FALSE)
  }
  kv <- pqw_key_values(metadata)
  cols <- pqw_columns(x)
  nrows <- nrow(x)
  codec <- pqw_codec(compression, compression_level)
  rg_rows <- min(floor(row_group_size), 2^31 - 1)

  path <- path.expand(path)
  lock <- paste0(path, ".lock")
  busy <- new.env()
  res <- .Call(C_okf_flock_run, lock,
               function() pqw_write_file(cols, nrows, path, codec, rg_rows, kv), busy)
  if (identical(res, busy)) {
    stop(sprintf("parquet: cannot write '%s': another process is writing it (the lock file '%s' is held)",
                 path, lock), call. = FALSE)
  }
  invisible(x)
}

pqw_stop <- function(fmt, ...) stop(sprintf(paste0("parquet: ", fmt), ...), call. = FALSE)

# The file's key-value metadata from a named character vector (NA: a key
# without value), as encoded KeyValue structs.  Keys must be named, values
# valid text.
pqw_key_values <- function(metadata) {
  if (is.null(metadata) || length(metadata) == 0L) return(list())
  keys <- names(metadata)
  if (!is.character(metadata) || is.null(keys) || anyNA(keys) || any(!nzchar(keys))) {
    pqw_stop("`metadata` must be a named character vector (every name a key)")
  }
  keys <- pqw_utf8(keys)
  values <- pqw_utf8(unname(metadata))
  if (is.numeric(keys) || is.numeric(values)) {
    pqw_stop("`metadata` holds text that is not valid UTF-8")
  }
  lapply(seq_along(keys), function(i) {
    tw_struct(tf_binary(1, keys[i]), if (!is.na(values[i])) tf_binary(2, values[i]))
  })
}

# --- Checking and converting the columns -----------------------------------

# One record per column: name, kind, values (converted), null (logical or
# NULL when the column has no missing values).
pqw_columns <- function(x) {
  nm <- names(x)
  if (length(nm) != length(x)) nm <- rep("", length(x))
  if (anyNA(nm) || any(!nzchar(nm))) {
    pqw_stop("every column must have a name (column %d has none)",
             which(is.na(nm) | !nzchar(nm))[1])
  }
  nm <- pqw_utf8(nm)
  if (is.numeric(nm)) pqw_stop("column name %.0f is not valid UTF-8", nm)
  if (anyDuplicated(nm)) {
    pqw_stop("column names must be unique ('%s' appears more than once)", nm[anyDuplicated(nm)])
  }
  lapply(seq_along(x), function(j) pqw_column(x[[j]], nm[j]))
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
  native_converts <- !utf8_native &&
    (isTRUE(l10n_info()[["Latin-1"]]) || .Platform$OS.type == "windows")
  convert <- enc == "latin1" | (enc == "unknown" & native_converts)
  bad <- which(!ok & !convert)
  if (length(bad)) return(bad[1])
  s[convert] <- enc2utf8(s[convert])
  s
}

pqw_column <- function(v, name) {
  unsupported <- function() {
    cls <- if (!is.null(dim(v))) "matrix or array" else paste(class(v), collapse = "/")
    pqw_stop("column '%s' is of class %s, which write_parquet() cannot write", name, cls)
  }
  if (!is.null(dim(v))) unsupported()
  if (is.factor(v)) {
    lev <- pqw_utf8(levels(v))
    if (is.numeric(lev)) pqw_stop("column '%s' has a level that is not valid UTF-8 (level %.0f)", name, lev)
    out <- list(kind = "STRING", values = lev[as.integer(v)])
  } else if (inherits(v, "Date") && (is.double(v) || is.integer(v))) {
    d <- floor(as.double(unclass(v)))
    bad <- which(!is.na(d) & !(abs(d) <= 2^31 - 1))
    if (length(bad)) pqw_stop("column '%s' holds a date outside the range of a Parquet DATE (row %.0f)", name, bad[1])
    out <- list(kind = "DATE", values = as.integer(d))
  } else if (inherits(v, "difftime") && (is.double(v) || is.integer(v))) {
    # difftime and hms: seconds, written as TIME in microseconds.
    s <- as.double(unclass(v)) *
      switch(attr(v, "units"), secs = 1, mins = 60, hours = 3600, days = 86400, weeks = 604800,
             unsupported())
    # A TIME is a time of day: other readers refuse or wrap values beyond.
    bad <- which(!is.na(s) & !(s >= 0 & s <= 86400))
    if (length(bad)) {
      pqw_stop("column '%s' holds a time outside 0 to 24 hours, which a TIME cannot hold (row %.0f)",
               name, bad[1])
    }
    out <- list(kind = "TIME", values = s)
  } else if (inherits(v, "POSIXct") && (is.double(v) || is.integer(v))) {
    s <- as.double(unclass(v))
    # Within +-9e12 seconds every value fits (2^63 microseconds are about
    # 9.22e12 seconds); otherwise each value is tested.
    r <- suppressWarnings(range(s, na.rm = TRUE))
    bad <- integer()
    if (!(all(is.finite(r)) && r[1] > -9e12 && r[2] < 9e12)) bad <- which(!.Call(C_okf_pq_usfit, s))
    if (length(bad)) {
      pqw_stop("column '%s' holds a date-time that does not fit a TIMESTAMP in microseconds (row %.0f)",
               name, bad[1])
    }
    out <- list(kind = "TIMESTAMP", values = s)
  } else if (is.object(v)) {
    unsupported()
  } else if (is.logical(v)) {
    out <- list(kind = "BOOLEAN", values = as.vector(v))
  } else if (is.integer(v)) {
    out <- list(kind = "INT32", values = as.vector(v))
  } else if (is.double(v)) {
    out <- list(kind = "DOUBLE", values = as.vector(v))
  } else if (is.character(v)) {
    s <- as.vector(v)
    # When the distinct strings are all ASCII, so is every string (strings
    # only count as equal across encodings when they translate to the same
    # text), and none needs a check or a conversion.
    u <- unique(s)
    if (any(grepl("[^\001-\177]", u, useBytes = TRUE))) {
      s <- pqw_utf8(s)
      if (is.numeric(s)) pqw_stop("column '%s' holds a string that is not valid UTF-8 (row %.0f)", name, s)
      u <- NULL
    }
    out <- list(kind = "STRING", values = s, unique = u)
  } else {
    unsupported()
  }
  # A double's NaN is a value; only NA is missing.
  null <- NULL
  if (anyNA(out$values)) {
    if (out$kind != "DOUBLE") {
      null <- is.na(out$values)
    } else {
      null <- is.na(out$values)
      na_at <- which(null)
      nan <- is.nan(out$values[na_at])
      if (all(nan)) null <- NULL else if (any(nan)) null[na_at[nan]] <- FALSE
    }
  }
  out$null <- null
  out$name <- name
  out
}

# --- The file --------------------------------------------------------------

# Writes the whole file to a temporary name beside `path` and renames it over
# `path`; on any failure the temporary file is removed and `path` is untouched.
pqw_write_file <- function(cols, nrows, path, codec, rg_rows, kv = list()) {
  tmp <- tempfile(pattern = paste0(".", basename(path), "-"), tmpdir = dirname(path))
  con <- NULL
  done <- FALSE
  on.exit({
    if (!is.null(con)) close(con)
    if (!done) unlink(tmp)
  })
  con <- file(tmp, open = "wb")
  writeBin(charToRaw("PAR1"), con)
  offset <- 4
  row_groups <- list()
  starts <- if (nrows > 0) seq(1, nrows, by = rg_rows) else numeric()
  for (g in seq_along(starts)) {
    rows <- seq.int(starts[g], min(nrows, starts[g] + rg_rows - 1))
    first <- offset
    chunks <- vector("list", length(cols))
    usize <- 0
    csize <- 0
    for (j in seq_along(cols)) {
      ch <- pqw_chunk(cols[[j]], rows, codec, offset)
      for (piece in ch$pieces) writeBin(piece, con)
      offset <- offset + ch$compressed
      usize <- usize + ch$uncompressed
      csize <- csize + ch$compressed
      chunks[[j]] <- ch$meta
    }
    row_groups[[g]] <- tw_struct(
      tf_list_struct(1, chunks),
      tf_i64(2, usize),
      tf_i64(3, length(rows)),
      tf_i64(5, first),
      tf_i64(6, csize)
    )
  }
  footer <- pqw_footer(cols, nrows, row_groups, kv)
  writeBin(footer, con)
  writeBin(writeBin(length(footer), raw(), size = 4L, endian = "little"), con)
  writeBin(charToRaw("PAR1"), con)
  close(con)
  con <- NULL
  msg <- NULL
  ok <- withCallingHandlers(file.rename(tmp, path), warning = function(w) {
    msg <<- conditionMessage(w)
    invokeRestart("muffleWarning")
  })
  if (!ok) {
    pqw_stop("cannot replace '%s' with the new file%s", path,
             if (is.null(msg)) "" else paste0(" (", msg, ")"))
  }
  done <- TRUE
  invisible(TRUE)
}

pqw_footer <- function(cols, nrows, row_groups, kv = list()) {
  root <- tw_struct(tf_binary(4, "schema"), tf_i32(5, length(cols)))
  leaves <- lapply(cols, pqw_schema_element)
  # Every column's statistics follow the order its type defines.
  orders <- rep(list(tw_struct(tf_struct(1, tw_struct()))), length(cols))
  tw_struct(
    tf_i32(1, 1),
    tf_list_struct(2, c(list(root), leaves)),
    tf_i64(3, nrows),
    tf_list_struct(4, row_groups),
    if (length(kv)) tf_list_struct(5, kv),
    tf_binary(6, paste("oskelfile version", as.character(getNamespaceVersion("oskelfile")))),
    if (length(cols)) tf_list_struct(7, orders)
  )
}

pqw_physical <- function(kind) {
  switch(kind, BOOLEAN = PQW_BOOLEAN, INT32 = , DATE = PQW_INT32, DOUBLE = PQW_DOUBLE,
         TIMESTAMP = , TIME = PQW_INT64, STRING = PQW_BYTE_ARRAY)
}

pqw_schema_element <- function(col) {
  empty <- tw_struct()
  # Converted type and logical type: UTF8 / STRING, DATE, TIMESTAMP_MICROS /
  # TIMESTAMP(MICROS, adjusted to UTC).
  # A TIME is a time of day, not adjusted to UTC: no converted type (TIME_MICROS
  # would mean adjusted to UTC).
  converted <- switch(col$kind, STRING = 0L, DATE = 6L, TIMESTAMP = 10L, NULL)
  logical <- switch(col$kind,
    STRING = tw_struct(tf_struct(1, empty)),
    DATE = tw_struct(tf_struct(6, empty)),
    TIMESTAMP = tw_struct(tf_struct(8, tw_struct(tf_bool(1, TRUE),
                                                 tf_struct(2, tw_struct(tf_struct(2, empty)))))),
    TIME = tw_struct(tf_struct(7, tw_struct(tf_bool(1, FALSE),
                                            tf_struct(2, tw_struct(tf_struct(2, empty)))))),
    NULL)
  tw_struct(
    tf_i32(1, pqw_physical(col$kind)),
    tf_i32(3, if (is.null(col$null)) 0L else 1L),
    tf_binary(4, col$name),
    tf_i32(6, converted),
    tf_struct(10, logical)
  )
}

# --- Column chunks and pages -----------------------------------------------

pqw_compress <- function(bytes, codec) {
  if (codec$id == 0L) bytes else .Call(C_okf_pq_compress, bytes, codec$id, codec$level)
}

# The codec (its number in the format) and its level (0: the codec's
# default) of a `compression` choice; "lz4" is LZ4_RAW.  gzip's default
# level is 9.
pqw_codec <- function(compression, level) {
  id <- switch(compression, none = 0L, snappy = 1L, gzip = 2L, zstd = 6L, lz4 = 7L)
  range <- switch(compression, gzip = c(1, 9), zstd = c(1, 22), NULL)
  if (is.null(level)) return(list(id = id, level = if (id == 2L) 9L else 0L))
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

# A page: its header and compressed body, with both sizes.  The header's
# CRC-32 covers the body as stored (after compression).
pqw_page <- function(type, body, codec, sub_id, sub_header) {
  stored <- pqw_compress(body, codec)
  if (length(body) > 2^31 - 1 || length(stored) > 2^31 - 1) {
    pqw_stop("a page is larger than 2^31 - 1 bytes, which Parquet cannot hold")
  }
  crc <- .Call(C_okf_crc32, stored)
  if (crc >= 2^31) crc <- crc - 2^32
  header <- tw_struct(
    tf_i32(1, type),
    tf_i32(2, length(body)),
    tf_i32(3, length(stored)),
    tf_i32(4, crc),
    tf_struct(sub_id, sub_header)
  )
  list(pieces = list(header, stored),
       uncompressed = length(header) + length(body),
       compressed = length(header) + length(stored))
}

# The rows of one column in one row group as a column chunk: its pieces of
# bytes, their sizes and the ColumnChunk struct for the footer.  `offset` is
# where the chunk starts in the file.
pqw_chunk <- function(col, rows, codec, offset) {
  whole <- length(rows) == length(col$values)
  v <- if (whole) col$values else col$values[rows]
  null <- if (is.null(col$null)) NULL else if (whole) col$null else col$null[rows]
  present <- if (is.null(null)) v else v[!null]
  n <- length(v)
  null_at <- if (is.null(null)) integer() else which(null)

  dict <- NULL
  if (col$kind == "STRING" && length(present) > 0) {
    u <- if (whole && !is.null(col$unique)) col$unique[!is.na(col$unique)] else unique(present)
    if (length(u) <= length(present) %/% 2 &&
        sum(as.double(nchar(u, type = "bytes"))) + 4 * length(u) <= PQW_DICT_BYTES) {
      dict <- u
    }
  }
  pages <- list()
  if (!is.null(dict)) {
    pages[[1]] <- pqw_page(PQW_DICTIONARY_PAGE, .Call(C_okf_pq_bytes, dict), codec, 7,
                           tw_struct(tf_i32(1, length(dict)), tf_i32(2, PQW_PLAIN)))
    idx <- match(present, dict) - 1L
    width <- max(1L, as.integer(ceiling(log2(length(dict)))))
    per_value <- width / 8
    encoding <- PQW_RLE_DICTIONARY
  } else {
    per_value <- switch(col$kind, BOOLEAN = 1 / 8, INT32 = , DATE = 4, 8)
    encoding <- PQW_PLAIN
  }
  # Row ranges of the data pages, each holding about PQW_PAGE_BYTES of values.
  if (col$kind == "STRING" && is.null(dict)) {
    size <- nchar(v, type = "bytes") + 4
    size[is.na(v)] <- 0
    cum <- cumsum(as.double(size))
    page_of <- (cum - size) %/% PQW_PAGE_BYTES
    breaks <- which(diff(page_of) != 0)
    page_start <- c(1, breaks + 1)
    page_end <- c(breaks, n)
  } else {
    per_page <- max(8, floor(PQW_PAGE_BYTES / per_value / 8) * 8)
    page_start <- seq(1, max(n, 1), by = per_page)
    page_end <- pmin(n, page_start + per_page - 1)
  }
  # Rows 1 .. i of the chunk hold nulls_to[i] nulls; a page's nulls are
  # null_at[nulls_before + 1 .. nulls_to_end].
  nulls_before <- findInterval(page_start - 1, null_at)
  nulls_to_end <- findInterval(page_end, null_at)
  # When pages start at multiples of 8 rows, the null flags are packed once
  # for the whole chunk and each page takes its bytes.
  packed <- NULL
  if (!is.null(null) && all((page_start - 1) %% 8 == 0)) {
    pad <- (8 - n %% 8) %% 8
    packed <- packBits(if (pad) c(null, logical(pad)) else null, "raw")
  }
  for (p in seq_along(page_start)) {
    a <- page_start[p]
    b <- page_end[p]
    rows_p <- b - a + 1
    # The page's present values are present[first .. last].
    first <- a - nulls_before[p]
    last <- b - nulls_to_end[p]
    take <- if (first == 1 && last == length(present)) NULL else seq.int(first, length.out = last - first + 1)
    levels <- if (is.null(null)) list()
              else pqw_levels(null, a, b, null_at[seq.int(nulls_before[p] + 1, length.out = nulls_to_end[p] - nulls_before[p])],
                              packed)
    if (!is.null(dict)) {
      body <- pqw_join(c(levels, list(as.raw(width)),
                         pqw_hybrid(if (is.null(take)) idx else idx[take], width)))
    } else {
      pv <- if (is.null(take)) present else present[take]
      body <- if (length(levels)) pqw_join(levels, pv, col$kind) else pqw_plain(pv, col$kind)
    }
    dp <- tw_struct(tf_i32(1, rows_p), tf_i32(2, encoding), tf_i32(3, PQW_RLE), tf_i32(4, PQW_RLE))
    pages[[length(pages) + 1L]] <- pqw_page(PQW_DATA_PAGE, body, codec, 5, dp)
  }
  pieces <- unlist(lapply(pages, `[[`, "pieces"), recursive = FALSE)
  uncompressed <- sum(vapply(pages, `[[`, 0, "uncompressed"))
  compressed <- sum(vapply(pages, `[[`, 0, "compressed"))
  data_offset <- offset + if (is.null(dict)) 0 else pages[[1]]$compressed
  encodings <- c(PQW_PLAIN, if (!is.null(null)) PQW_RLE, if (!is.null(dict)) PQW_RLE_DICTIONARY)
  stats <- pqw_statistics(present, col$kind, length(null_at), dict)
  meta <- tw_struct(
    tf_i32(1, pqw_physical(col$kind)),
    tf_list_i32(2, encodings),
    tf_list_binary(3, list(col$name)),
    tf_i32(4, codec$id),
    tf_i64(5, n),
    tf_i64(6, uncompressed),
    tf_i64(7, compressed),
    tf_i64(9, data_offset),
    if (!is.null(dict)) tf_i64(11, offset),
    tf_struct(12, stats)
  )
  list(pieces = pieces, uncompressed = uncompressed, compressed = compressed,
       meta = tw_struct(tf_i64(2, offset), tf_struct(3, meta)))
}

# Raw pieces joined into one vector, followed by the PLAIN values `v` of kind
# `kind` if given.  A raw connection copies whole blocks, where c() on raw
# vectors goes byte by byte.
pqw_join <- function(pieces, v = NULL, kind = NULL) {
  con <- rawConnection(raw(0), "wb")
  on.exit(close(con))
  for (piece in pieces) writeBin(piece, con)
  if (!is.null(kind)) {
    switch(kind,
      INT32 = , DATE = writeBin(v, con, size = 4L, endian = "little"),
      DOUBLE = writeBin(v, con, size = 8L, endian = "little"),
      writeBin(pqw_plain(v, kind), con))
  }
  rawConnectionValue(con)
}

# PLAIN values of one page.
pqw_plain <- function(v, kind) {
  switch(kind,
    BOOLEAN = pqw_bitpack(v, 1L),
    INT32 = , DATE = writeBin(v, raw(), size = 4L, endian = "little"),
    DOUBLE = writeBin(v, raw(), size = 8L, endian = "little"),
    TIMESTAMP = , TIME = .Call(C_okf_pq_i64, v, 1e6),
    STRING = .Call(C_okf_pq_bytes, v))
}

# Statistics of a chunk: the null count and, when there are values, the
# smallest and largest as PLAIN bytes in the type's own order.
pqw_statistics <- function(present, kind, nulls, dict) {
  lo <- hi <- NULL
  if (kind == "DOUBLE" && anyNA(present)) present <- present[!is.nan(present)]
  if (length(present)) {
    if (kind == "BOOLEAN") {
      lo <- as.raw(all(present))
      hi <- as.raw(any(present))
    } else if (kind == "INT32" || kind == "DATE") {
      lo <- writeBin(min(present), raw(), size = 4L, endian = "little")
      hi <- writeBin(max(present), raw(), size = 4L, endian = "little")
    } else if (kind == "DOUBLE") {
      # A zero minimum is written as -0 and a zero maximum as +0, so that
      # readers never exclude a zero of the other sign.
      mn <- min(present)
      mx <- max(present)
      lo <- if (mn == 0) as.raw(c(0, 0, 0, 0, 0, 0, 0, 0x80)) else writeBin(mn, raw(), size = 8L, endian = "little")
      hi <- if (mx == 0) raw(8) else writeBin(mx, raw(), size = 8L, endian = "little")
    } else if (kind == "TIMESTAMP" || kind == "TIME") {
      b <- .Call(C_okf_pq_i64, c(min(present), max(present)), 1e6)
      lo <- b[1:8]
      hi <- b[9:16]
    } else if (kind == "STRING") {
      # Strings compare as unsigned bytes; the radix sort orders them so,
      # whatever the locale.
      u <- if (is.null(dict)) unique(present) else dict
      # The strings are valid UTF-8 by now; the radix sort wants them marked.
      Encoding(u) <- "UTF-8"
      s <- sort(u, method = "radix")
      lo <- charToRaw(s[1])
      hi <- charToRaw(s[length(s)])
      if (length(lo) > PQW_STAT_BYTES || length(hi) > PQW_STAT_BYTES) lo <- hi <- NULL
    }
  }
  tw_struct(tf_i64(3, nulls), tf_binary(5, hi), tf_binary(6, lo))
}

# --- RLE/bit-packed hybrid ---------------------------------------------------

# Definition levels of rows a .. b (1 = present, 0 = null), given the
# chunk's nulls, the positions of those among these rows and, when a is
# 1 + a multiple of 8, possibly the chunk's null flags packed 8 to a byte:
# their length as 4 bytes, then the hybrid runs, as a list of raw pieces.
pqw_levels <- function(null, a, b, null_rows, packed = NULL) {
  n <- b - a + 1
  k <- length(null_rows)
  runs <- if (k == 0) {
    list(tw_uvarint(2 * n), as.raw(1))
  } else if (k == n) {
    list(tw_uvarint(2 * n), as.raw(0))
  } else {
    # Runs of nulls are counted from their positions; present runs lie
    # between them.
    nruns <- 2 * (1 + sum(diff(null_rows) != 1)) + 1
    groups <- ceiling(n / 8)
    if (nruns * 2 < groups) {
      pqw_hybrid(!null[a:b], 1L, runs = nruns)
    } else {
      # One bit-packed run: the null flags packed and inverted, with the
      # padding bits of the last byte kept 0.
      pad <- groups * 8 - n
      bits <- if (!is.null(packed)) !packed[seq.int((a - 1) %/% 8 + 1, length.out = groups)]
              else !packBits(if (pad) c(null[a:b], logical(pad)) else null[a:b], "raw")
      if (pad) bits[groups] <- bits[groups] & as.raw(2^(8 - pad) - 1)
      list(tw_uvarint(2 * groups + 1), bits)
    }
  }
  size <- sum(lengths(runs))
  c(list(writeBin(as.integer(size), raw(), size = 4L, endian = "little")), runs)
}

# Bytes of a varint for each of x.
pqw_varint_size <- function(x) {
  1 + (x >= 2^7) + (x >= 2^14) + (x >= 2^21) + (x >= 2^28) + (x >= 2^35)
}

# Values 0 .. 2^width - 1 (or logicals when width is 1) as an RLE/bit-packed
# hybrid sequence: either RLE runs throughout or one bit-packed run,
# whichever is smaller.  Returns a list of raw pieces.  `runs` is the
# number of runs (or a close upper bound) when the caller knows it.
pqw_hybrid <- function(v, width, runs = NULL) {
  n <- length(v)
  if (n == 0) return(list())
  vbytes <- (width + 7L) %/% 8L
  groups <- ceiling(n / 8)
  bp_size <- pqw_varint_size(2 * groups + 1) + groups * width
  # Each run takes at least 1 + vbytes bytes: count the runs only when RLE
  # can still be the smaller.
  if (is.null(runs)) {
    # Runs among the first values tell whether counting them all can pay.
    k <- min(n, 4096)
    runs <- if (k > 1) 1 + sum(v[2:k] != v[1:(k - 1)]) else 1
    if (k < n) {
      runs <- runs * n / k
      if (runs * (1 + vbytes) < bp_size) runs <- 1 + sum(v[-1L] != v[-n])
    }
  }
  if (runs * (1 + vbytes) < bp_size) {
    r <- rle(as.integer(v))
    hsize <- pqw_varint_size(2 * r$lengths)
    if (sum(hsize) + vbytes * length(hsize) <= bp_size) return(list(pqw_rle_runs(r, hsize, vbytes)))
  }
  list(tw_uvarint(2 * groups + 1), pqw_bitpack(v, width))
}

# RLE runs: each run is its length * 2 as a varint, then its value in
# vbytes little-endian bytes.
pqw_rle_runs <- function(r, hsize, vbytes) {
  heads <- tw_uvarint(2 * r$lengths)
  vals <- as.raw(outer(0:(vbytes - 1L), r$values, function(k, x) (x %/% 256^k) %% 256))
  out <- raw(length(heads) + length(vals))
  run_end <- cumsum(hsize + vbytes)
  is_val <- logical(length(out))
  is_val[rep(run_end, each = vbytes) - rep((vbytes - 1L):0, length(run_end))] <- TRUE
  out[is_val] <- vals
  out[!is_val] <- heads
  out
}

# Values packed `width` bits each, least significant bit first, in groups
# of 8 values (the last group padded with zeros): a group is `width` bytes.
# Byte k of a group collects the bits 8k .. 8k + 7 of the group's stream,
# which come from the values i whose bits w*i .. w*i + w - 1 overlap them.
pqw_bitpack <- function(v, width) {
  n <- length(v)
  groups <- ceiling(n / 8)
  pad <- groups * 8 - n
  if (width == 1L) return(packBits(if (pad) c(v, logical(pad)) else v, "raw"))
  m <- matrix(if (pad) c(v, integer(pad)) else v, nrow = 8L)
  rows <- lapply(1:8, function(i) m[i, ])
  out <- matrix(0L, nrow = width, ncol = groups)
  for (k in 0:(width - 1L)) {
    byte <- integer(groups)
    for (i in 0:7) {
      s <- width * i - 8L * k  # where value i's bit 0 lands in byte k
      if (s <= -width || s >= 8L) next
      part <- if (s >= 0) bitwShiftL(bitwAnd(rows[[i + 1L]], 2L^(8L - s) - 1L), s)
              else bitwAnd(bitwShiftR(rows[[i + 1L]], -s), 255L)
      byte <- byte + part
    }
    out[k + 1L, ] <- byte
  }
  as.raw(out)
}
