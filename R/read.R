# Reading a Parquet file into a data frame.
#
# R decides what to read: the footer is decoded natively into data frames
# (footer.R), the wanted columns and row groups are checked and planned here,
# each result column is allocated once, and the native read routine fills the
# columns row group after row group (C_okf_pq_read: one call per row group,
# which decodes each wanted chunk straight into its column).

read_parquet <- function(path, columns = NULL, row_groups = NULL, n_max = Inf,
                         verify = c("none", "file", "blocks"), max_size = Inf) {
  verify <- match.arg(verify)
  n_max <- pq_check_n_max(n_max)
  h <- pq_open(path, verify, max_size)
  on.exit(pq_close(h))
  meta <- pq_read_footer(h, detail = FALSE)
  leaves <- meta$leaves
  wanted <- pq_wanted_columns(columns, leaves$name)
  pq_check_readable(leaves, wanted)
  pq_row_count(meta)
  groups <- pq_wanted_groups(row_groups, nrow(meta$row_groups))
  rows <- meta$row_groups$num_rows[groups]
  take <- pmin(rows, pmax(0, n_max - cumsum(c(0, rows))[seq_along(rows)]))
  groups <- groups[take > 0]
  rows <- rows[take > 0]
  take <- take[take > 0]
  total <- sum(take)
  if (total > 2^31 - 1) pq_fail("the file has %.0f rows, more than a data frame can hold", total)

  plan <- pq_plan(meta, wanted, groups, rows)
  cols <- list(leaves$name[wanted], match(leaves$physical_type[wanted], PQ_TYPES) - 1L,
               leaves$type_length[wanted], leaves$max_def[wanted], leaves$conv[wanted],
               leaves$scale[wanted], leaves$digits[wanted], leaves$is_unsigned[wanted])
  targets <- lapply(leaves$conv[wanted], pq_new_column, n = total)
  progress <- pq_progress_start(sum(plan$len))
  # Scratch blocks the read routine keeps from chunk to chunk.
  pool <- vector("list", 64L)
  at <- 0
  for (i in seq_along(groups)) {
    .Call(C_okf_pq_read, h$handle, cols,
          list(plan$start[, i], plan$len[, i], plan$avail[, i], plan$codec[, i],
               rows[i], groups[i], take[i]),
          targets, at, pool)
    at <- at + take[i]
    progress <- pq_progress_step(progress, sum(plan$len[, i]))
  }
  pq_progress_done(progress)
  out <- Map(pq_finish_column, targets, leaves$r_type[wanted], total)
  names(out) <- leaves$name[wanted]
  out <- structure(out, class = "data.frame", row.names = .set_row_names(as.integer(total)))
  if (!is.na(h$sha256)) attr(out, "sha256") <- h$sha256
  out
}

pq_check_n_max <- function(n_max) {
  if (!is.numeric(n_max) || length(n_max) != 1L || is.na(n_max) || n_max < 0) {
    stop("parquet: `n_max` must be a single number of rows, 0 or more", call. = FALSE)
  }
  floor(as.double(n_max))
}

# The leaf indices `columns` names (by name or 1-based position).
pq_wanted_columns <- function(columns, names_all) {
  if (is.null(columns)) return(seq_along(names_all))
  if (is.character(columns) && !anyNA(columns)) {
    unknown <- setdiff(columns, names_all)
    if (length(unknown)) pq_fail("the file has no column '%s'", unknown[1])
    return(match(columns, names_all))
  }
  if (is.numeric(columns) && !anyNA(columns) && all(columns == trunc(columns))) {
    bad <- columns[columns < 1 | columns > length(names_all)]
    if (length(bad)) {
      pq_fail("the file has no column %.0f (it has %d)", bad[1], length(names_all))
    }
    return(as.integer(columns))
  }
  stop("parquet: `columns` must be a character vector of column names or a vector of positions",
       call. = FALSE)
}

pq_wanted_groups <- function(row_groups, n) {
  if (is.null(row_groups)) return(seq_len(n))
  if (!is.numeric(row_groups) || anyNA(row_groups) || any(row_groups != trunc(row_groups)) ||
      any(row_groups < 1 | row_groups > n)) {
    pq_fail("`row_groups` must be row group numbers from 1 to %d", n)
  }
  as.integer(row_groups)
}

# The file's rows as its row groups hold them.  A footer row count of 0
# while row groups hold rows is a known writer quirk: the row groups count.
pq_row_count <- function(meta) {
  n <- meta$num_rows
  held <- sum(meta$row_groups$num_rows)
  if (n == 0 && held > 0) n <- held
  if (n > 2^31 - 1) pq_fail("the file has %.0f rows, more than a data frame can hold", n)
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
      pq_fail("column '%s' is repeated (a list or map), which is not supported", name)
    }
    a <- leaves$logical_type[j]
    pq_fail("column '%s' has type %s%s, which is not supported", name, leaves$physical_type[j],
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
    pq_fail("column '%s' is encrypted, which is not supported", name[first(ch$encrypted[idx])])
  }
  path <- ch$file_path[idx]
  if (any(!is.na(path))) {
    k <- first(!is.na(path))
    pq_fail("column '%s' is stored in another file ('%s'), which is not supported", name[k], path[k])
  }
  nv <- at("num_values")
  group_rows <- matrix(rep(rows, each = nrow(idx)), nrow(idx), ncol(idx))
  if (any(nv != group_rows)) {
    k <- first(nv != group_rows)
    pq_fail("column '%s' has %.0f values in a row group of %.0f rows", name[k], nv[k], group_rows[k])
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
    pq_fail("column '%s' has a chunk (%.0f bytes at %.0f) outside the data of the file",
            name[k], len[k], start[k])
  }
  # A writer quirk leaves a dictionary page's header out of the stated size:
  # a little more may be read, never past the data.
  avail <- pmin(len + PQ_HEADER_SLACK, data_end - start)
  list(start = start, len = len, avail = avail, codec = at("codec_id"))
}

# Bytes past a chunk's stated end that may hold a page header left out of it.
PQ_HEADER_SLACK <- 256

# Conversions of the native reader (pq_chunk_core.h) and the vector each fills.
PQ_CONV_VECTOR <- c("logical", "integer", "double", "double", "double", "double", "double",
                    "character", "list", "character", "double", "interval", "logical")

pq_new_column <- function(conv, n) {
  mode <- PQ_CONV_VECTOR[conv]
  if (mode == "interval") return(list(double(n), double(n), double(n)))
  vector(mode, n)
}

pq_finish_column <- function(v, r_type, n) {
  switch(r_type,
    Date = , POSIXct = , hms = pq_classed(v, r_type),
    interval = structure(list(months = v[[1]], days = v[[2]], millis = v[[3]]),
                         class = "data.frame", row.names = .set_row_names(as.integer(n))),
    v)
}

# ---- progress of long reads --------------------------------------------------
# A read that runs longer than two seconds in an interactive session shows a
# progress bar (cli's when installed, else a text bar), measured in bytes.
# options(oskelfile.progress = FALSE) turns it off.

# `cli`: use cli's bar (NULL: when cli is installed, looked up only when a
# bar is shown, so that a read does not load it).
pq_progress_start <- function(total, interactive = base::interactive(), cli = NULL) {
  on <- interactive && isTRUE(getOption("oskelfile.progress", TRUE)) && total > 0
  list(on = on, start = if (on) proc.time()[[3]] else 0, total = total, done = 0, bar = NULL,
       cli = cli)
}

pq_progress_step <- function(p, bytes) {
  if (!p$on) return(p)
  p$done <- p$done + bytes
  if (is.null(p$bar)) {
    if (proc.time()[[3]] - p$start < 2) return(p)
    p$bar <- pq_progress_bar(p$total, p$cli)
  }
  pq_progress_update(p$bar, p$done)
  p
}

pq_progress_done <- function(p) {
  if (!is.null(p$bar)) pq_progress_close(p$bar)
  invisible()
}

pq_progress_bar <- function(total, cli) {
  if (is.null(cli)) cli <- requireNamespace("cli", quietly = TRUE)
  if (cli) {
    id <- cli::cli_progress_bar("Reading", total = total, .envir = globalenv())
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
