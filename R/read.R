# Reading a Parquet file into a data frame.
#
# R decides what to read: the footer is decoded natively into data frames
# (footer.R), the wanted columns and row groups are checked and planned here,
# each result column is allocated once, and the native read routine fills the
# columns row group after row group (C_okf_pq_read: one call per row group,
# which decodes each wanted chunk straight into its column).  Then each
# column gets its R type: factors from the codes of string columns,
# integer64, time zones, and what the file's "oskelfile.r" key (rmeta.R)
# stored of the columns it was written from.

read_parquet <- function(path, columns = NULL, row_groups = NULL, n_max = Inf,
                         verify = c("none", "file", "blocks"), max_size = Inf,
                         factors = FALSE, int64 = c("double", "integer64", "character"),
                         tz = "UTC") {
  verify <- okf_match_arg(verify, c("none", "file", "blocks"))
  n_max <- pq_check_n_max(n_max)
  int64_given <- !missing(int64) && !identical(int64, PQ_INT64)
  int64 <- pq_check_int64(if (int64_given) int64 else "double")
  pq_check_flag(factors, "factors")
  tz <- pq_check_tz(tz)
  h <- pq_open(path, verify, max_size)
  on.exit(pq_close(h))
  meta <- pq_read_footer(h, detail = FALSE)
  leaves <- meta$leaves
  wanted <- pq_wanted_columns(columns, leaves$name)
  pq_check_readable(leaves, wanted)
  pq_row_count(meta)
  lv <- if (identical(wanted, seq_len(nrow(leaves)))) leaves else leaves[wanted, ]
  stored <- pq_stored_meta(meta$kv)
  stored <- if (length(stored)) stored[lv$name] else vector("list", nrow(lv))
  how <- pq_read_modes(lv, stored, factors, int64, int64_given)
  groups <- pq_wanted_groups(row_groups, nrow(meta$row_groups))
  rows <- meta$row_groups$num_rows[groups]
  take <- pmin(rows, pmax(0, n_max - cumsum(c(0, rows))[seq_along(rows)]))
  groups <- groups[take > 0]
  rows <- rows[take > 0]
  take <- take[take > 0]
  total <- sum(take)
  if (total > 2^31 - 1) pq_fail("unsupported", "the file has %.0f rows, more than a data frame can hold", total)

  plan <- pq_plan(meta, wanted, groups, rows)
  cols <- list(leaves$name[wanted], match(leaves$physical_type[wanted], PQ_TYPES) - 1L,
               leaves$type_length[wanted], leaves$max_def[wanted], how$conv,
               leaves$scale[wanted], leaves$digits[wanted], leaves$is_unsigned[wanted],
               how$codes)
  targets <- lapply(how$conv, pq_new_column, n = total)
  targets[how$codes] <- lapply(which(how$codes), function(j) integer(total))
  progress <- pq_progress_start(sum(plan$len))
  # Scratch blocks the read routine keeps from chunk to chunk.
  pool <- vector("list", 64L)
  # Per column read as codes: the strings its codes index, chunk by chunk.
  pieces <- vector("list", length(wanted))
  base <- double(length(wanted))
  at <- 0
  wide <- logical(length(wanted))
  for (i in seq_along(groups)) {
    got <- .Call(C_okf_pq_read, h$handle, cols,
                 list(plan$start[, i], plan$len[, i], plan$avail[, i], plan$codec[, i], base,
                      rows[i], groups[i], take[i]),
                 targets, at, pool)
    for (j in which(how$codes)) {
      pieces[[j]][[i]] <- got[[j]]
      base[j] <- base[j] + length(got[[j]][[1L]]) + length(got[[j]][[2L]])
    }
    wide <- wide | vapply(got, isTRUE, NA)
    at <- at + take[i]
    progress <- pq_progress_step(progress, sum(plan$len[, i]))
  }
  pq_progress_done(progress)
  for (j in which(wide & how$conv == PQ_CONV_INT64_BITS)) {
    warning(sprintf(paste("parquet: column '%s' holds -9223372036854775808, which integer64",
                          "cannot tell from NA: it reads as NA (read it with int64 = \"double\"",
                          "or \"character\" to keep it)"), leaves$name[wanted][j]), call. = FALSE)
  }
  wide <- wide & how$conv == PQ_CONV_INT
  if (any(wide)) {
    # An INT32 column holding -2^31 (R's NA_integer_) is read again as double.
    w <- which(wide)
    how$conv[w] <- PQ_CONV_INT_DOUBLE
    cols[[5L]][w] <- PQ_CONV_INT_DOUBLE
    targets[w] <- lapply(w, function(j) double(total))
    at <- 0
    for (i in seq_along(groups)) {
      .Call(C_okf_pq_read, h$handle, lapply(cols, `[`, w),
            list(plan$start[w, i], plan$len[w, i], plan$avail[w, i], plan$codec[w, i], base[w],
                 rows[i], groups[i], take[i]),
            targets[w], at, pool)
      at <- at + take[i]
    }
  }
  out <- pq_finish_columns(targets, pieces, lv, how, stored, total, tz)
  names(out) <- leaves$name[wanted]
  out <- structure(out, class = "data.frame", row.names = .set_row_names(as.integer(total)))
  if (!is.na(h$sha256)) attr(out, "sha256") <- h$sha256
  out
}

pq_check_n_max <- function(n_max) {
  if (!is.numeric(n_max) || length(n_max) != 1L || is.na(n_max) || n_max < 0) {
    okf_abort("argument", "parquet: `n_max` must be a single number of rows, 0 or more")
  }
  floor(as.double(n_max))
}

PQ_INT64 <- c("double", "integer64", "character")

pq_check_int64 <- function(int64) {
  if (!is.character(int64) || length(int64) != 1L || !int64 %in% PQ_INT64) {
    okf_abort("argument", 'parquet: `int64` must be "double", "integer64" or "character"')
  }
  if (int64 == "integer64" && !pq_bit64_available()) {
    okf_abort("argument", paste0('parquet: int64 = "integer64" needs the bit64 package (install it with ',
                                 'install.packages("bit64"))'))
  }
  int64
}

pq_check_flag <- function(x, what) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    okf_abort("argument", "parquet: `%s` must be TRUE or FALSE", what)
  }
}

pq_check_tz <- function(tz) {
  if (!is.character(tz) || length(tz) != 1L || is.na(tz)) {
    okf_abort("argument", "parquet: `tz` must be a single time zone name")
  }
  if (!tz %in% c("UTC", "GMT", "") && !tz %in% OlsonNames()) {
    okf_abort("argument", 'parquet: tz = "%s" is not a time zone this system knows (see OlsonNames())',
              tz)
  }
  tz
}

# Whether integer64 columns can be made (tests turn it off through
# pq_state$no_bit64).
pq_state <- new.env(parent = emptyenv())
pq_bit64_available <- function() {
  !isTRUE(pq_state$no_bit64) && requireNamespace("bit64", quietly = TRUE)
}

# The leaf indices `columns` names (by name or 1-based position).
pq_wanted_columns <- function(columns, names_all) {
  if (is.null(columns)) return(seq_along(names_all))
  if (is.character(columns) && !anyNA(columns)) {
    unknown <- setdiff(columns, names_all)
    if (length(unknown)) pq_fail("argument", "the file has no column '%s'", unknown[1])
    return(match(columns, names_all))
  }
  if (is.numeric(columns) && !anyNA(columns) && all(columns == trunc(columns))) {
    bad <- columns[columns < 1 | columns > length(names_all)]
    if (length(bad)) {
      pq_fail("argument", "the file has no column %.0f (it has %d)", bad[1], length(names_all))
    }
    return(as.integer(columns))
  }
  okf_abort("argument",
            "parquet: `columns` must be a character vector of column names or a vector of positions")
}

pq_wanted_groups <- function(row_groups, n) {
  if (is.null(row_groups)) return(seq_len(n))
  if (!is.numeric(row_groups) || anyNA(row_groups) || any(row_groups != trunc(row_groups)) ||
      any(row_groups < 1 | row_groups > n)) {
    pq_fail("argument", "`row_groups` must be row group numbers from 1 to %d", n)
  }
  as.integer(row_groups)
}

# The file's rows as its row groups hold them.  A footer row count of 0
# while row groups hold rows is a known writer quirk: the row groups count.
pq_row_count <- function(meta) {
  n <- meta$num_rows
  held <- sum(meta$row_groups$num_rows)
  if (n == 0 && held > 0) n <- held
  if (n > 2^31 - 1) pq_fail("unsupported", "the file has %.0f rows, more than a data frame can hold", n)
  if (held != n) {
    pq_damaged("footer", sprintf("its row groups hold %.0f rows, not %.0f", held, n))
  }
  n
}

# Refuses a wanted column this reader cannot read, naming it.
pq_check_readable <- function(leaves, wanted) {
  for (j in wanted[startsWith(leaves$r_type[wanted], "unsupported")]) {
    name <- leaves$name[j]
    if (!is.na(leaves$damage[j])) pq_damaged("footer", leaves$damage[j])
    if (leaves$max_rep[j] > 0) {
      pq_fail("unsupported", "column '%s' is repeated (a list or map), which is not supported", name)
    }
    a <- leaves$logical_type[j]
    pq_fail("unsupported", "column '%s' has type %s%s, which is not supported", name, leaves$physical_type[j],
            if (is.na(a)) "" else paste0(" (", a, ")"))
  }
}

# Where the wanted chunks of the wanted row groups are: matrices with one row
# per wanted column and one column per row group, every entry checked.
pq_plan <- function(meta, wanted, groups, rows) {
  ch <- meta$chunks
  idx <- outer(wanted, (groups - 1L) * nrow(meta$leaves), "+")
  name <- meta$leaves$name[wanted][row(idx)]
  at <- function(field) matrix(ch[[field]][idx], nrow(idx), ncol(idx))
  first <- function(bad) which(bad)[1]
  if (!all(ch$has_meta[idx])) pq_damaged("footer", "a column chunk has no metadata")
  if (any(ch$encrypted[idx])) {
    pq_fail("unsupported", "column '%s' is encrypted, which is not supported", name[first(ch$encrypted[idx])])
  }
  path <- ch$file_path[idx]
  if (any(!is.na(path))) {
    k <- first(!is.na(path))
    pq_fail("unsupported", "column '%s' is stored in another file ('%s'), which is not supported", name[k], path[k])
  }
  nv <- at("num_values")
  group_rows <- matrix(rep(rows, each = nrow(idx)), nrow(idx), ncol(idx))
  if (any(nv != group_rows)) {
    k <- first(nv != group_rows)
    pq_fail("damaged", "column '%s' has %.0f values in a row group of %.0f rows", name[k], nv[k], group_rows[k])
  }
  start <- at("data_page_offset")
  dict <- at("dictionary_page_offset")
  # Some writers store 0 for "no dictionary page"; a dictionary comes first.
  use <- !is.na(dict) & dict > 0 & dict < start
  start[use] <- dict[use]
  len <- at("total_compressed_size")
  data_end <- meta$file_size - 8 - meta$footer_length
  outside <- start < 4 | len > data_end - start
  if (any(outside)) {
    k <- first(outside)
    pq_fail("damaged", "column '%s' has a chunk (%.0f bytes at %.0f) outside the data of the file",
            name[k], len[k], start[k])
  }
  # A writer quirk leaves a dictionary page's header out of the stated size:
  # a little more may be read, never past the data.
  avail <- pmin(len + PQ_HEADER_SLACK, data_end - start)
  list(start = start, len = len, avail = avail, codec = at("codec_id"))
}

# ---- R types of the columns ---------------------------------------------------------

# The entries the file's "oskelfile.r" key stores, by column name (rmeta.R);
# an empty list when it has none, or when the key is damaged or of a newer
# version (then with a warning).
pq_stored_meta <- function(kv) {
  k <- match(PQM_KEY, kv$key)
  if (is.na(k)) return(list())
  text <- kv$value[k]
  tryCatch({
    if (is.na(text)) pqm_bad("it has no value")
    pqm_decode(text)
  }, pqm_newer = function(e) {
    warning(sprintf(paste('parquet: the file\'s "%s" metadata is of version %s, which this',
                          "version of oskelfile does not read; it was ignored"),
                    PQM_KEY, conditionMessage(e)), call. = FALSE)
    list()
  }, error = function(e) {
    warning(sprintf('parquet: the file\'s "%s" metadata is damaged (%s); it was ignored',
                    PQM_KEY, conditionMessage(e)), call. = FALSE)
    list()
  })
}

# How each wanted column is read: its conversion (INT64 columns as
# integer64 or text when asked for) and whether a string column is read as
# codes (for a factor: `factors`, or a factor stored in the key).
pq_read_modes <- function(lv, stored, factors, int64, int64_given) {
  conv <- lv$conv
  cls <- character(length(conv))
  for (j in which(!vapply(stored, is.null, NA))) {
    if (is.character(stored[[j]]$class)) cls[j] <- stored[[j]]$class
  }
  codes <- conv == PQ_CONV_STRING & (factors | cls == "factor")
  is64 <- conv == PQ_CONV_INT_DOUBLE & lv$physical_type == "INT64"
  mode <- rep(int64, length(conv))
  keep64 <- is64 & cls == "integer64"
  if (!int64_given && any(keep64) && pq_bit64_available()) mode[keep64] <- "integer64"
  conv[is64 & mode == "integer64"] <- PQ_CONV_INT64_BITS
  conv[is64 & mode == "character"] <- PQ_CONV_INT64_TEXT
  list(conv = as.integer(conv), codes = codes)
}

# A string column read as codes, from its codes and the pieces each row
# group gave (list(dictionary or NULL, other values), which the codes index
# in turn): a factor with the stored levels when the key stores them, else
# a factor whose levels are the dictionaries' values in the order first
# seen, then the other values in the order of their rows; a character
# vector when no chunk had a dictionary.
pq_codes_column <- function(codes, pieces, name, entry) {
  dicts <- lapply(pieces, `[[`, 1L)
  strings <- as.character(unlist(lapply(pieces, function(p) c(p[[1L]], p[[2L]])),
                                 use.names = FALSE))
  if (identical(entry$class, "factor")) {
    f <- pq_stored_factor(codes, strings, name, entry)
    return(if (is.null(f)) strings[codes] else f)
  }
  if (all(vapply(dicts, is.null, TRUE))) return(strings[codes])
  lv <- unique(c(unlist(dicts, use.names = FALSE), strings))
  structure(match(strings, lv)[codes], levels = lv, class = "factor")
}

pq_stored_factor <- function(codes, strings, name, entry) {
  lv <- entry$levels
  why <- NULL
  if (anyDuplicated(lv)) {
    why <- "its stored levels are not unique"
  } else {
    f <- match(strings, lv)[codes]
    miss <- which(is.na(f) & !is.na(codes))
    if (length(miss)) {
      why <- sprintf("its value '%s' is not among the stored levels", strings[codes[miss[1L]]])
    }
  }
  if (!is.null(why)) {
    warning(sprintf("parquet: column '%s' is not restored as a factor (%s)", name, why),
            call. = FALSE)
    return(NULL)
  }
  structure(f, levels = lv, class = if (isTRUE(entry$ordered)) c("ordered", "factor") else "factor")
}

# Finished column j of the leaves `lv`, given what the key stores of it
# (entry, may be NULL) and the wall-clock time zone `tz`.
pq_restore_column <- function(v, lv, j, entry, tz) {
  r_type <- lv$r_type[j]
  local <- r_type == "POSIXct" && isFALSE(lv$is_adjusted_to_utc[j])
  if (is.null(entry) && !local) return(v)
  name <- lv$name[j]
  if (local) {
    v <- pq_wall_clock(v, tz)
  } else if (!is.null(entry$tzone)) {
    if (r_type == "POSIXct") attr(v, "tzone") <- entry$tzone
    else pq_stored_unfit(name, "a POSIXct in its stored time zone", "it is not a timestamp")
  }
  cls <- entry$class
  if (identical(cls, "factor") && lv$conv[j] != PQ_CONV_STRING) {
    pq_stored_unfit(name, "a factor", "it is not a string column")
  } else if (identical(cls, "integer64") &&
             !(lv$conv[j] == PQ_CONV_INT_DOUBLE && lv$physical_type[j] == "INT64")) {
    pq_stored_unfit(name, "integer64", "it is not a 64-bit integer column")
  } else if (identical(cls, "difftime")) {
    v <- pq_stored_difftime(v, name, r_type, entry$units)
  }
  for (a in names(entry$attributes)) attr(v, a) <- entry$attributes[[a]]
  v
}

pq_stored_unfit <- function(name, what, why) {
  warning(sprintf("parquet: column '%s' is not restored as %s (%s)", name, what, why),
          call. = FALSE)
}

# Seconds (a TIME column, or a number) as a difftime of the stored units.
pq_stored_difftime <- function(v, name, r_type, units) {
  if (!r_type %in% c("hms", "double", "integer") || inherits(v, "integer64") ||
      !typeof(v) %in% c("double", "integer")) {
    pq_stored_unfit(name, "a difftime", "it is not a number of seconds")
    return(v)
  }
  structure(as.double(unclass(v)) / PQM_UNITS[[units]], class = "difftime", units = units)
}

# Wall-clock times (read as if in UTC) as the instants in time zone tz with
# that wall clock: the whole seconds go through POSIXlt with isdst = -1 (R's
# own conversion of a local time), the fraction is kept as it is.  A wall
# time that tz skips (clocks going forward) and one it has twice (clocks
# going back) become what that conversion makes of them (on most systems:
# a skipped time reads an hour later).
pq_wall_clock <- function(v, tz) {
  if (tz == "UTC") return(v)
  x <- as.double(unclass(v))
  w <- floor(x)
  ok <- which(is.finite(w))
  lt <- as.POSIXlt(.POSIXct(w[ok], tz = "UTC"))
  lt$isdst <- rep(-1L, length(ok))
  lt$zone <- rep("", length(ok))
  lt$gmtoff <- rep(NA_integer_, length(ok))
  attr(lt, "tzone") <- tz
  local <- as.double(as.POSIXct(lt, tz = tz))
  x[ok] <- x[ok] + (local - w[ok])
  .POSIXct(x, tz = tz)
}

# Bytes past a chunk's stated end that may hold a page header left out of it.
PQ_HEADER_SLACK <- 256

# Conversions of the native reader (pq_chunk_core.h) and the vector each fills.
PQ_CONV_VECTOR <- c("logical", "integer", "double", "double", "double", "double", "double",
                    "character", "list", "character", "double", "interval", "logical",
                    "double", "character")
PQ_CONV_INT <- 2L
PQ_CONV_INT_DOUBLE <- 3L
PQ_CONV_STRING <- 8L
PQ_CONV_INT64_BITS <- 14L
PQ_CONV_INT64_TEXT <- 15L

pq_new_column <- function(conv, n) {
  mode <- PQ_CONV_VECTOR[conv]
  if (mode == "interval") return(list(double(n), double(n), double(n)))
  vector(mode, n)
}

# The result's columns from the filled targets: each column that is not a
# plain vector gets its R type, and what the key stores is restored.  Only
# those columns are visited (a file may have thousands of plain ones).
pq_finish_columns <- function(targets, pieces, lv, how, stored, total, tz) {
  out <- targets
  for (j in which(how$codes)) {
    out[[j]] <- pq_codes_column(targets[[j]], pieces[[j]], lv$name[j], stored[[j]])
  }
  typed <- lv$r_type %in% c("Date", "POSIXct", "hms", "interval") | how$conv == PQ_CONV_INT64_BITS
  for (j in which(typed & !how$codes)) {
    out[[j]] <- pq_finish_column(targets[[j]], lv$r_type[j], total, how$conv[j])
  }
  local <- lv$r_type == "POSIXct" & lv$is_adjusted_to_utc %in% FALSE
  for (j in which(local | !vapply(stored, is.null, NA))) {
    out[[j]] <- pq_restore_column(out[[j]], lv, j, stored[[j]], tz)
  }
  out
}

pq_finish_column <- function(v, r_type, n, conv = 0L) {
  if (conv == PQ_CONV_INT64_BITS) return(structure(v, class = "integer64"))
  switch(r_type,
    Date = , POSIXct = , hms = pq_classed(v, r_type),
    interval = structure(list(months = v[[1]], days = v[[2]], millis = v[[3]]),
                         class = "data.frame", row.names = .set_row_names(as.integer(n))),
    v)
}

# ---- progress of long reads and writes ---------------------------------------
# A read or write that runs longer than two seconds in an interactive session
# shows a progress bar (cli's when installed, else a text bar), measured in
# bytes read or values written.  options(oskelfile.progress = FALSE) turns it
# off.

# `cli`: use cli's bar (NULL: when cli is installed, looked up only when a
# bar is shown, so that a read does not load it).
pq_progress_start <- function(total, interactive = base::interactive(), cli = NULL,
                              label = "Reading") {
  on <- interactive && isTRUE(getOption("oskelfile.progress", TRUE)) && total > 0
  list(on = on, start = if (on) proc.time()[[3]] else 0, total = total, done = 0, bar = NULL,
       cli = cli, label = label)
}

pq_progress_step <- function(p, bytes) {
  if (!p$on) return(p)
  p$done <- p$done + bytes
  if (is.null(p$bar)) {
    if (proc.time()[[3]] - p$start < 2) return(p)
    p$bar <- pq_progress_bar(p$total, p$cli, p$label)
  }
  pq_progress_update(p$bar, p$done)
  p
}

pq_progress_done <- function(p) {
  if (!is.null(p$bar)) pq_progress_close(p$bar)
  invisible()
}

pq_progress_bar <- function(total, cli, label = "Reading") {
  if (is.null(cli)) cli <- requireNamespace("cli", quietly = TRUE)
  if (cli) {
    id <- cli::cli_progress_bar(label, total = total, .envir = globalenv())
    return(list(cli = id))
  }
  list(txt = utils::txtProgressBar(min = 0, max = total, style = 3))
}

pq_progress_update <- function(bar, done) {
  if (!is.null(bar$cli)) cli::cli_progress_update(id = bar$cli, set = done, .envir = globalenv())
  else utils::setTxtProgressBar(bar$txt, done)
}

pq_progress_close <- function(bar) {
  if (!is.null(bar$cli)) cli::cli_progress_done(id = bar$cli, .envir = globalenv())
  else close(bar$txt)
}

# Whether a long read or write shows a progress bar: the native loops draw
# cli's bar (okf_progress.h), which appears once a loop has run for two
# seconds.  Loads cli only then.
pq_progress_wanted <- function(interactive = base::interactive()) {
  interactive && isTRUE(getOption("oskelfile.progress", TRUE)) &&
    requireNamespace("cli", quietly = TRUE)
}
