# Filters in reads: what statistics can decide before reading (whole files
# by their partition values, row groups by their chunks' statistics), then
# the expression on the rows read (filter.R).

# What the last filtered read skipped, for tests: files, row_groups and
# pages (of the filter's columns) skipped, read_groups read.
pq_skipped <- function() pq_state$skipped

pq_note_skipped <- function(files = 0, row_groups = 0, read_groups = 0, pages = 0) {
  s <- pq_state$skipped
  if (is.null(s)) s <- list(files = 0, row_groups = 0, read_groups = 0, pages = 0)
  s$files <- s$files + files
  s$row_groups <- s$row_groups + row_groups
  s$read_groups <- s$read_groups + read_groups
  s$pages <- s$pages + pages
  pq_state$skipped <- s
}

# The names a filter's pruning takes for columns before the files are
# open: `known` ones and every name of the expression the caller's
# environment does not hold.
pq_filter_assumed <- function(flt, known) {
  vars <- all.vars(flt$expr)
  union(known, vars[!vapply(vars, exists, NA, envir = flt$env)])
}

# The files whose partition values may satisfy the filter; `columns`: the
# names taken for columns.
pq_prune_files <- function(flt, parts, columns) {
  cols <- intersect(pq_filter_columns(flt, names(parts)), names(parts))
  if (!length(cols)) return(rep(TRUE, nrow(parts)))
  stats <- lapply(parts[cols], function(v) {
    list(min = v, max = v, null_count = as.double(is.na(v)), rows = rep(1, length(v)))
  })
  pq_filter_prune(flt, stats, columns)
}

# The row groups (1-based) of a file (`meta`: its footer, pq_footer_info)
# that its chunks' statistics do not rule out; NULL when the filter names
# none of its flat columns.  `columns`: names taken for columns besides
# the file's.
pq_prune_groups <- function(meta, flt, columns = character()) {
  leaves <- meta$leaves
  columns <- union(columns, union(leaves$name, pq_top_columns(meta)))
  cols <- pq_stat_columns(meta, flt)
  if (!length(cols)) return(NULL)
  ng <- nrow(meta$row_groups)
  if (!ng) return(NULL)
  r_type <- meta$tree$r_type[match(seq_len(nrow(leaves)), meta$tree$leaf)]
  ch <- meta$chunks
  stats <- list()
  for (nm in cols) {
    k <- match(nm, leaves$name)
    at <- which(ch$column == k)
    at <- at[order(ch$row_group[at])]
    if (length(at) != ng) next
    wide <- leaves$physical_type[k] == "INT64"
    stats[[nm]] <- list(min = pq_stat_vector(ch$min[at], r_type[k], wide),
                        max = pq_stat_vector(ch$max[at], r_type[k], wide),
                        null_count = as.double(ch$null_count[at]),
                        rows = as.double(meta$row_groups$num_rows))
  }
  if (!length(stats)) return(NULL)
  which(pq_filter_prune(flt, stats, columns))
}

# The filter's columns whose statistics bound their values as they read:
# top-level columns of values (a struct's field is not a column of the
# data frame), not timestamps of local time read in another zone than UTC
# (their values move with the zone, their statistics do not), nor those
# the key restores to other values (flt$no_stats: durations of a count),
# nor 64-bit integers read as text (which compares as text).
pq_stat_columns <- function(meta, flt) {
  leaves <- meta$leaves
  r_type <- meta$tree$r_type[match(seq_len(nrow(leaves)), meta$tree$leaf)]
  ok <- leaves$max_rep == 0 & leaves$name %in% pq_top_columns(meta) & !leaves$name %in% flt$no_stats &
    (r_type != "POSIXct" | identical(flt$tz, "UTC") | leaves$is_adjusted_to_utc %in% TRUE) &
    !(r_type == "double" & leaves$physical_type == "INT64" & identical(flt$int64, "character"))
  intersect(pq_filter_columns(flt, leaves$name), leaves$name[ok])
}

# One statistic per row group as a vector of the column's class, NA where
# unknown.  A 64-bit integer's beyond 2^53 is unknown (as a double it is
# not exact).
pq_stat_vector <- function(values, r_type, wide) {
  values <- pq_stat_values(values, rep(r_type, length(values)))
  known <- !vapply(values, is.null, NA) & lengths(values) == 1L
  if (wide) known <- known & vapply(values, function(v) abs(as.double(unclass(v))) < 2^53, NA)
  if (!any(known)) return(rep(NA, length(values)))
  first <- values[[which(known)[1L]]]
  out <- rep(first[NA_integer_], length(values))
  for (i in which(known)) out[i] <- values[[i]]
  out
}

# The rows of `out` the filter keeps; `ids` are their row names (numbers
# in the whole read, or stored names; NULL: 1 to n), kept as subset()
# keeps them.
pq_apply_filter <- function(out, flt, ids = NULL) {
  keep <- pq_filter_keep(flt, out)
  a <- attributes(out)
  if (!isTRUE(keep)) {
    # What `[.data.frame` does to each column, without its checks of row
    # names that are unique by construction.
    out <- lapply(out, function(v) if (length(dim(v)) == 2L) v[keep, , drop = FALSE] else v[keep])
    ids <- if (is.null(ids)) keep else ids[keep]
  }
  a$row.names <- if (is.null(ids)) .set_row_names(nrow(out)) else ids
  attributes(out) <- a
  out
}

# Of an open file: the row groups a filter may need (NULL for all) and
# their rows (pq_prune_pages), noted: list(groups, ranges).
pq_file_groups <- function(f, flt, columns) {
  meta <- pq_footer_info(f)
  n <- nrow(meta$row_groups)
  g <- pq_prune_groups(meta, flt, columns)
  pg <- pq_prune_pages(f, meta, flt, if (is.null(g)) seq_len(n) else g, columns)
  if (is.null(g) && is.null(pg$ranges) && length(pg$groups) == n) return(list(groups = NULL, ranges = NULL))
  pq_note_skipped(row_groups = n - length(pg$groups), read_groups = length(pg$groups))
  pg
}

# A filtered read of one file: the row groups to read (those asked for that
# statistics do not rule out), the columns to read (the filter's added),
# and the read rows' names as subset() of the read without the filter
# gives them: ids_of(groups) for the rows of `groups` (NULL: all), their
# numbers in that read, or the stored names of a whole file.
pq_prune_one <- function(f, flt, row_groups, columns, stored_names) {
  meta <- pq_footer_info(f)
  rows <- meta$row_groups$num_rows
  asked <- if (is.null(row_groups)) seq_along(rows) else row_groups
  valid <- all(asked %in% seq_along(rows))
  ranges <- NULL
  if (valid) {
    kept <- pq_prune_groups(meta, flt)
    if (!is.null(kept)) kept <- asked[asked %in% kept]
    pg <- pq_prune_pages(f, meta, flt, if (is.null(kept)) asked else kept, character())
    if (!is.null(kept) || !is.null(pg$ranges) || length(pg$groups) < length(asked)) {
      pq_note_skipped(row_groups = length(asked) - length(pg$groups), read_groups = length(pg$groups))
      row_groups <- pg$groups
      ranges <- pg$ranges
    }
  }
  if (!is.null(columns)) {
    top <- pq_top_columns(meta)
    if (is.numeric(columns)) columns <- top[columns]
    columns <- c(columns, setdiff(intersect(pq_filter_columns(flt, top), top), columns))
  }
  # Row numbers in the read of the groups asked for, in their order.
  starts <- c(0, cumsum(rows[if (valid) asked else integer()]))
  names <- if (length(stored_names) == sum(rows)) stored_names
  ids_of <- function(groups, ranges = NULL) {
    if (is.null(groups)) groups <- asked
    # The first rows of the read, numbered from 1: no names needed.
    if (is.null(names) && is.null(ranges) && identical(as.integer(groups), as.integer(asked[seq_along(groups)])))
      return(NULL)
    ids <- unlist(lapply(seq_along(groups), function(i) {
      g <- groups[i]
      k <- match(g, asked)
      r <- ranges[[i]]
      if (is.null(r)) return(as.integer(starts[k] + seq_len(rows[g])))
      at <- matrix(r, nrow = 2L)
      as.integer(starts[k] + unlist(lapply(seq_len(ncol(at)), function(q) (at[1L, q] + 1):at[2L, q])))
    }), use.names = FALSE)
    if (is.null(names)) ids else names[ids]
  }
  list(row_groups = row_groups, ranges = ranges, columns = columns, ids_of = ids_of)
}

# The top-level column names of a file's footer (pq_footer_info).
pq_top_columns <- function(meta) {
  tree <- meta$tree
  tree$name[tree$depth == min(tree$depth)]
}

# The rows of row groups `groups` (1-based) of open file f that the page
# index of the filter's columns does not rule out: list(groups (those with
# a row left), ranges (per group NULL for every row, else from, to pairs,
# 0-based, to excluded)).  Only files of flat columns (read by rows).
pq_prune_pages <- function(f, meta, flt, groups, columns) {
  leaves <- meta$leaves
  none <- list(groups = groups, ranges = NULL)
  if (!length(groups) || any(leaves$max_rep > 0)) return(none)
  cols <- pq_stat_columns(meta, flt)
  if (!length(cols)) return(none)
  k <- match(cols, leaves$name)
  r_type <- meta$tree$r_type[match(k, meta$tree$leaf)]
  wide <- leaves$physical_type[k] == "INT64"
  index <- .Call(C_okf_pq_page_index, f$file, rep(as.integer(groups), each = length(k)),
                 rep(as.integer(k), length(groups)))
  ranges <- vector("list", length(groups))
  keep <- rep(TRUE, length(groups))
  for (i in seq_along(groups)) {
    at <- (i - 1L) * length(k) + seq_along(k)
    pages <- index[at]
    has <- !vapply(pages, function(p) is.null(p) || is.null(p$null_pages), NA)
    if (!any(has)) next
    rows <- meta$row_groups$num_rows[groups[i]]
    seg <- pq_page_segments(pages[has], cols[has], r_type[has], wide[has], rows)
    ok <- pq_filter_prune(flt, seg$stats, columns)
    if (all(ok)) next
    pq_note_skipped(pages = sum(vapply(pages[has], function(p) {
      sum(!vapply(seq_along(p$first_row), function(q) {
        any(ok & seg$from < p$first_row[q] + p$rows[q] & seg$to > p$first_row[q])
      }, NA))
    }, 0)))
    if (!any(ok)) {
      keep[i] <- FALSE
      next
    }
    # Neighbouring segments kept join into one range.
    starts <- seg$from[ok & !c(FALSE, ok[-length(ok)])]
    ends <- seg$to[ok & !c(ok[-1L], FALSE)]
    ranges[[i]] <- as.double(rbind(starts, ends))
  }
  list(groups = groups[keep], ranges = ranges[keep])
}

# A row group's rows cut where any of the columns' pages starts, with each
# piece's statistics from the pages holding it: a piece of a page of nulls
# only is all nulls; of a page without nulls has none; else its nulls are
# unknown.
pq_page_segments <- function(pages, cols, r_type, wide, rows) {
  from <- sort(unique(unlist(lapply(pages, `[[`, "first_row"))))
  to <- c(from[-1L], rows)
  stats <- list()
  for (c in seq_along(pages)) {
    p <- pages[[c]]
    q <- findInterval(from, p$first_row)
    nulls <- ifelse(p$null_pages[q], to - from, ifelse(!is.na(p$null_count[q]) & p$null_count[q] == 0, 0, NA))
    stats[[cols[c]]] <- list(min = pq_stat_vector(p$min[q], r_type[c], wide[c]),
                             max = pq_stat_vector(p$max[q], r_type[c], wide[c]),
                             null_count = as.double(nulls), rows = to - from)
  }
  list(from = from, to = to, stats = stats)
}

# The filter with the names of the columns whose statistics do not bound
# their values as the key restores them: durations stored as counts, and
# ordered factors (ordered by their levels, not their text).
pq_filter_with <- function(flt, stored, also = character()) {
  if (is.null(flt)) return(NULL)
  cls <- vapply(stored, function(e) if (is.character(e$class)) e$class[1L] else "", "")
  ordered <- vapply(stored, function(e) isTRUE(e$ordered), NA)
  flt$no_stats <- union(also, names(stored)[cls %in% c("difftime", "hms") | ordered])
  flt
}
