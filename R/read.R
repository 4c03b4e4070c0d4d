# Reading a Parquet file into a data frame.
#
# R checks the arguments and reads the file's "oskelfile.r" key (rmeta.R);
# the native reader (C_okf_pq_read_file) picks the columns, row groups and
# rows, plans and reads every chunk straight into the result's columns and
# gives them their R classes (factors, dates, times, integer64).  Then R
# restores what the key stored of the columns the file was written from,
# and shows timestamps without a time zone as wall-clock times in `tz`.

read_parquet <- function(path, columns = NULL, row_groups = NULL, n_max = Inf,
                         verify = c("none", "file", "blocks"), max_size = Inf,
                         factors = FALSE, int64 = c("double", "integer64", "character"),
                         tz = "UTC", filter = NULL, hive = TRUE, union = TRUE) {
  flt <- pq_filter_capture(substitute(filter), parent.frame())
  verify <- okf_match_arg(verify, c("none", "file", "blocks"), "verify")
  n_max <- pq_check_n_max(n_max)
  int64_given <- !missing(int64) && !identical(int64, PQ_INT64)
  int64 <- pq_check_int64(if (int64_given) int64 else "double")
  pq_check_flag(factors, "factors")
  pq_check_flag(hive, "hive")
  pq_check_flag(union, "union")
  tz <- pq_check_tz(tz)
  # Statistics of timestamps of local time hold in UTC only; those of
  # 64-bit integers do not bound their text.
  if (!is.null(flt)) flt[c("tz", "int64")] <- list(tz, int64)
  pq_check_columns(columns)
  # Row group numbers are checked against the file natively.
  if (!is.null(row_groups) && !is.numeric(row_groups)) row_groups <- -1
  src <- pq_sources(path, hive)
  opts <- list(n_max = n_max, factors = factors, int64 = int64, int64_given = int64_given, tz = tz,
               filter = flt, prune = TRUE)
  if (!is.null(flt)) pq_state$skipped <- NULL
  if (src$single) return(pq_read_one(src$files, columns, row_groups, verify, max_size, opts))
  if (!is.null(row_groups)) {
    okf_abort("argument", "parquet: `row_groups` needs a single file, not %d", length(src$files))
  }
  pq_read_many(src, columns, verify, max_size, union, opts)
}

# The request both readers take: how columns read, given what the key
# stores (`stored`).
pq_read_request <- function(opts, stored) {
  class_of <- vapply(stored, function(e) if (is.character(e$class)) e$class[1L] else "", "")
  # A filter's rows are counted after it.
  list(n_max = if (is.null(opts$filter)) opts$n_max else Inf, factors = opts$factors,
       int64 = match(opts$int64, PQ_INT64) - 1L, int64_given = opts$int64_given,
       factor_columns = names(stored)[class_of == "factor"],
       integer64_columns = if (pq_bit64_available()) names(stored)[class_of == "integer64"] else character(),
       progress = pq_progress_wanted())
}

pq_read_one <- function(path, columns, row_groups, verify, max_size, opts) {
  f <- pq_open(path, verify, max_size)
  on.exit(pq_close(f))
  stored <- pq_stored_meta(f$key_value)
  flt <- pq_filter_with(opts$filter, stored)
  read_cols <- columns
  ranges <- NULL
  if (!is.null(flt)) {
    pruned <- pq_prune_one(f, flt, row_groups, columns,
                           if (is.null(row_groups)) attr(stored, "frame")$row_names)
    row_groups <- pruned$row_groups
    ranges <- pruned$ranges
    read_cols <- pruned$columns
  }
  req <- c(list(columns = read_cols, row_groups = row_groups, row_ranges = ranges),
           pq_read_request(opts, stored))
  res <- .Call(C_okf_pq_read_file, f$file, req)
  whole <- is.null(row_groups)
  out <- pq_finish(res, f$file, stored, opts$tz, whole)
  if (!is.null(flt)) {
    out <- pq_apply_filter(out, flt, pruned$ids_of(row_groups, ranges))
    if (!identical(read_cols, columns)) out <- out[seq_along(columns)]
    if (nrow(out) > opts$n_max) out <- out[seq_len(opts$n_max), , drop = FALSE]
    whole <- FALSE
  }
  out <- pq_restore_frame(out, attr(stored, "frame"), whole = whole)
  if (!is.na(f$sha256)) attr(out, "sha256") <- f$sha256
  out
}

# Several files read as one: the union of their columns (or the same
# columns in each), then the partition columns.  A filter skips the files
# its partition values rule out (before they are opened) and the row
# groups their statistics rule out; opts$prune FALSE reads them all.
pq_read_many <- function(src, columns, verify, max_size, union, opts) {
  flt <- opts$filter
  prune <- if (!is.null(flt) && opts$prune) flt
  assumed <- if (!is.null(prune)) pq_filter_assumed(prune, names(src$partitions))
  kept <- pq_kept_files(src, prune, assumed)
  paths <- kept$paths
  parts <- kept$parts
  all <- pq_open_all(paths, verify, max_size, prune, assumed)
  if (kept$none) all$groups[[1L]] <- list(groups = integer(), ranges = NULL)
  on.exit(for (f in all$files) .Call(C_okf_pq_close, f))
  stored <- pq_stored_all(all$stored)
  file_cols <- pq_union_columns(all$names, paths, union)
  # A name the caller's environment holds was taken for a value while
  # pruning: if only some files have it as a column, read again unpruned.
  # A column the key restores to other values in some file: read again
  # without its statistics in every file.
  if (!is.null(prune)) {
    vars <- intersect(all.vars(flt$expr), file_cols)
    if (!all(vars %in% assumed | vars %in% Reduce(intersect, all$names))) {
      opts$prune <- FALSE
      return(pq_read_many(src, columns, verify, max_size, union, opts))
    }
    moved <- unique(unlist(lapply(all$stored, function(e) pq_filter_with(flt, e)$no_stats)))
    if (length(setdiff(intersect(moved, vars), flt$no_stats))) {
      opts$filter$no_stats <- union(flt$no_stats, moved)
      return(pq_read_many(src, columns, verify, max_size, union, opts))
    }
  }
  keys <- setdiff(names(parts), file_cols)
  want <- pq_wanted_columns(columns, file_cols, keys, flt)
  req <- c(list(columns = want$files, row_groups = lapply(all$groups, `[[`, "groups"),
                row_ranges = lapply(all$groups, `[[`, "ranges"),
                paths = paths, verify = match(verify, c("none", "file", "blocks")) - 1L,
                max_size = as.double(max_size)),
           pq_read_request(opts, stored))
  res <- .Call(C_okf_pq_read_files, all$files, req)
  out <- pq_finish(res, all$files, stored, opts$tz, whole = FALSE)
  if (!is.null(parts)) out <- pq_add_partitions(out, parts, res$file_rows, want$keys, paths)
  if (!is.null(flt)) {
    out <- pq_apply_filter(out, flt)
    attr(out, "row.names") <- .set_row_names(nrow(out))
    if (nrow(out) > opts$n_max) out <- out[seq_len(opts$n_max), , drop = FALSE]
  }
  if (!is.null(want$names)) out <- out[intersect(want$names, names(out))]
  pq_restore_frame(out, attr(stored, "frame"), whole = FALSE)
}

# The files a filter's partition values do not rule out: list(paths,
# parts, none = TRUE when every file is ruled out: the first is then kept,
# to give the columns, and read without row groups).
pq_kept_files <- function(src, flt, assumed) {
  paths <- src$files
  parts <- src$partitions
  if (is.null(flt) || is.null(parts)) return(list(paths = paths, parts = parts, none = FALSE))
  keep <- pq_prune_files(flt, parts, assumed)
  pq_note_skipped(files = sum(!keep))
  none <- !any(keep)
  if (none) keep[1L] <- TRUE
  list(paths = paths[keep], parts = parts[keep, , drop = FALSE], none = none)
}

# The columns a read of several files asks for: files (the files' columns
# to read), keys (the partition columns to add) and names (the result's
# columns in order, NULL for all), `columns` being names or positions
# over the files' columns then the partition keys; a filter's columns are
# read too.
pq_wanted_columns <- function(columns, file_cols, keys, flt) {
  if (is.numeric(columns)) {
    every <- c(file_cols, keys)
    bad <- columns[columns < 1 | columns > length(every)]
    if (length(bad)) {
      okf_abort("argument", "parquet: the files have no column %.0f (they have %d)", bad[1L], length(every))
    }
    columns <- every[columns]
  }
  want <- if (is.null(columns)) c(file_cols, keys) else columns
  need <- union(want, pq_filter_columns(flt, c(file_cols, keys)))
  list(files = as.character(setdiff(need, keys)), keys = intersect(need, keys), names = columns)
}

# The data frame of a reader's result `res` (files: the file, or per
# column the file of its shape), its columns restored as the key stores.
pq_finish <- function(res, files, stored, tz, whole) {
  for (name in res$int64_min) {
    warning(sprintf(paste("parquet: column '%s' holds -9223372036854775808, which integer64",
                          "cannot tell from NA: it reads as NA (read it with int64 = \"double\"",
                          "or \"character\" to keep it)"), name), call. = FALSE)
  }
  out <- pq_restore_columns(res$data, res$info, stored, tz)
  if (!is.null(res$columns)) out <- pq_nest(files, out, res, stored, whole = whole)
  out
}

# The partition columns `keys` added after the files' (each file's value
# repeated over its rows); a partition that is also a file column must
# agree with it.
pq_add_partitions <- function(out, parts, file_rows, keys, paths) {
  each <- rep.int(seq_along(file_rows), file_rows)
  for (k in intersect(names(parts), names(out))) {
    v <- parts[[k]][each]
    have <- out[[k]]
    same <- tryCatch(is.na(v) & is.na(have) | (!is.na(v) & !is.na(have) & v == have),
                     error = function(e) FALSE)
    if (!all(same)) {
      i <- each[which(!same)[1L]]
      okf_abort("argument", "parquet: column '%s' of file '%s' disagrees with its partition folder '%s=%s'",
                k, paths[i], k, format(parts[[k]][i]))
    }
  }
  for (k in keys) out[[k]] <- parts[[k]][each]
  out
}

# The result's columns built from its leaves (the native reader's `res`:
# lists, maps and structs from their leaves' restored vectors), with what
# the key stores of each column and of the groups inside it (`whole`: as
# for pq_restore_frame).
pq_nest <- function(file, leaves, res, stored, whole) {
  cols <- res$columns
  rows <- res$rows
  # Structs merged by name from files of other fields (no shape file).
  merged <- if (is.null(cols$file)) logical(length(cols$name)) else cols$file == 0L
  out <- vector("list", length(cols$name))
  if (!all(merged)) {
    shaped <- lapply(cols[c("name", "node", "first", "n")], `[`, !merged)
    files <- if (is.list(file)) file[cols$file[!merged]] else file
    out[!merged] <- .Call(C_okf_pq_nest, files, leaves, res$nest, shaped, rows)
  }
  for (j in which(merged)) {
    at <- cols$first[j] + seq_len(cols$n[j])
    out[[j]] <- pq_struct_of(leaves[at], cols$fields[[j]], rows)
  }
  names(out) <- cols$name
  # Groups' entries: a leaf's (a flat column's too) is restored already.
  groups <- setdiff(names(stored), res$info$name)
  if (length(groups)) {
    for (j in seq_along(out)) out[[j]] <- pq_restore_group(out[[j]], cols$name[j], stored, groups, whole)
  }
  structure(out, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

# A struct (a data frame) of flat leaves, vectors[[i]] being the field at
# path fields[[i]] below it; fields of the same name form one struct.
pq_struct_of <- function(vectors, fields, rows) {
  top <- vapply(fields, `[`, "", 1L)
  names <- unique(top)
  out <- lapply(names, function(nm) {
    at <- which(top == nm)
    if (length(at) == 1L && length(fields[[at]]) == 1L) return(vectors[[at]])
    pq_struct_of(vectors[at], lapply(fields[at], `[`, -1L), rows)
  })
  names(out) <- names
  structure(out, class = "data.frame", row.names = .set_row_names(as.integer(rows)))
}

# Value v of the group at `path` (a column, a struct's field, a list's
# elements) with what the key stores of it and of the groups below it, as
# the writer names them: a struct's field "<path>.<name>", a list's
# elements "<path>.list.element", a map's "<path>.key_value.key" and
# ".value".
pq_restore_group <- function(v, path, stored, groups, whole) {
  below <- function(p) any(startsWith(groups, p))
  entry <- if (path %in% groups) stored[[path]]
  if (is.data.frame(v)) {
    if (below(paste0(path, "."))) {
      for (nm in names(v)) v[[nm]] <- pq_restore_group(v[[nm]], paste0(path, ".", nm), stored, groups, whole)
    }
    if (!is.null(entry$frame)) v <- pq_restore_frame(v, entry$frame, whole)
  } else if (is.list(v)) {
    el <- paste0(path, ".list.element")
    kv <- paste0(path, ".key_value.")
    if (below(el)) {
      v <- lapply(v, function(e) if (is.null(e)) NULL else pq_restore_group(e, el, stored, groups, whole))
    } else if (below(kv)) {
      v <- lapply(v, function(e) {
        if (is.null(e)) return(NULL)
        for (nm in intersect(names(e), c("key", "value"))) {
          e[[nm]] <- pq_restore_group(e[[nm]], paste0(kv, nm), stored, groups, whole)
        }
        e
      })
    }
  }
  if (is.null(entry)) return(v)
  for (a in names(entry$attributes)) attr(v, a) <- entry$attributes[[a]]
  if (isTRUE(entry$asis)) oldClass(v) <- c("AsIs", oldClass(v))
  v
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

# `columns`: NULL, names or whole positions (the file's columns are
# looked up natively).
pq_check_columns <- function(columns) {
  if (is.null(columns) || (is.character(columns) && !anyNA(columns))) return(invisible())
  if (is.numeric(columns) && !anyNA(columns) && all(columns == trunc(columns))) return(invisible())
  okf_abort("argument",
            "parquet: `columns` must be a character vector of column names or a vector of positions")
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

# A factor the native reader made of a string column, with the levels the
# key stores (in their order, unused ones too); the strings, with a warning,
# when they do not fit them.
pq_stored_factor <- function(v, name, entry) {
  lv <- entry$levels
  if (is.null(lv)) {
    # The levels are the chunks' dictionary; nulls are an NA level's rows.
    lv <- levels(v)
    k <- entry$na_level
    if (!is.null(k) && k <= length(lv) + 1L) {
      codes <- unclass(v)
      codes <- codes + (codes >= k)
      codes[is.na(codes)] <- k
      lv <- append(lv, NA_character_, k - 1L)
      v <- structure(codes, levels = lv, class = "factor")
    } else if (!is.null(k)) {
      warning(sprintf("parquet: column '%s' is not restored as a factor (%s)", name,
                      "its NA level lies past its levels"), call. = FALSE)
      return(as.character(v))
    }
  }
  why <- NULL
  if (anyDuplicated(lv)) {
    why <- "its stored levels are not unique"
  } else {
    codes <- unclass(v)
    f <- match(levels(v), lv)[codes]
    # Nulls are the NA level's rows when the levels have one.
    if (anyNA(lv)) f[is.na(codes)] <- which(is.na(lv))[1L]
    miss <- which(is.na(f) & !is.na(codes))
    if (length(miss)) {
      why <- sprintf("its value '%s' is not among the stored levels", levels(v)[codes[miss[1L]]])
    }
  }
  if (!is.null(why)) {
    warning(sprintf("parquet: column '%s' is not restored as a factor (%s)", name, why),
            call. = FALSE)
    return(as.character(v))
  }
  structure(f, levels = lv, class = if (isTRUE(entry$ordered)) c("ordered", "factor") else "factor")
}

# The read columns with what the key stores restored, and timestamps
# without a time zone as wall-clock times in `tz`.  `info` says of each
# column (C_okf_pq_read_file): name, r_type, string (a string column),
# int64 (a 64-bit integer column), local_time.  Only those columns are
# visited (a file may have thousands of plain ones).
pq_restore_columns <- function(out, info, stored, tz) {
  if (!length(stored) && !any(info$local_time)) return(out)
  entries <- if (length(stored)) stored[info$name] else vector("list", length(info$name))
  for (j in which(info$local_time | !vapply(entries, is.null, NA))) {
    out[[j]] <- pq_restore_column(out[[j]], info, j, entries[[j]], tz)
  }
  out
}

# Column v (column j of `info`), given what the key stores of it (entry,
# may be NULL) and the wall-clock time zone `tz`.
pq_restore_column <- function(v, info, j, entry, tz) {
  r_type <- info$r_type[j]
  name <- info$name[j]
  if (info$local_time[j]) {
    v <- pq_wall_clock(v, tz)
  } else if (!is.null(entry$tzone)) {
    if (r_type == "POSIXct") attr(v, "tzone") <- entry$tzone
    else pq_stored_unfit(name, "a POSIXct in its stored time zone", "it is not a timestamp")
  }
  cls <- entry$class
  if (identical(cls, "factor")) {
    if (!info$string[j]) pq_stored_unfit(name, "a factor", "it is not a string column")
    else if (is.factor(v)) v <- pq_stored_factor(v, name, entry)
  } else if (identical(cls, "integer64") && !info$int64[j]) {
    pq_stored_unfit(name, "integer64", "it is not a 64-bit integer column")
  } else if (identical(cls, "difftime") || identical(cls, "hms")) {
    v <- pq_stored_duration(v, name, r_type, entry)
  }
  for (a in names(entry$attributes)) attr(v, a) <- entry$attributes[[a]]
  if (isTRUE(entry$asis)) oldClass(v) <- c("AsIs", oldClass(v))
  v
}

pq_stored_unfit <- function(name, what, why) {
  warning(sprintf("parquet: column '%s' is not restored as %s (%s)", name, what, why),
          call. = FALSE)
}

# A difftime or hms column: a count (entry$count: of its units, or of
# microseconds) in a 64-bit integer column, whatever `int64` made of it;
# without a count, seconds (a TIME column, or a number).
pq_stored_duration <- function(v, name, r_type, entry) {
  units <- entry$units
  what <- if (entry$class == "hms") "an hms" else "a difftime"
  if (!is.null(entry$count)) {
    if (!r_type %in% c("double", "integer64", "character")) {
      pq_stored_unfit(name, what, "it is not a 64-bit integer column")
      return(v)
    }
    # integer64's own as.double (bit64 is loaded when the reader made one);
    # beyond 2^53 it rounds, as a difftime's double must, and says so.
    x <- if (is.character(v) || inherits(v, "integer64")) suppressWarnings(as.double(v))
         else as.double(unclass(v))
    x <- if (entry$count == "us") x / 1e6 / PQM_UNITS[[units]] else x
  } else {
    if (!r_type %in% c("hms", "double", "integer") || inherits(v, "integer64") ||
        !typeof(v) %in% c("double", "integer")) {
      pq_stored_unfit(name, what, "it is not a number of seconds")
      return(v)
    }
    x <- as.double(unclass(v)) / PQM_UNITS[[units]]
  }
  attributes(x) <- NULL
  if (entry$class == "hms") return(structure(x, units = "secs", class = c("hms", "difftime")))
  structure(x, class = "difftime", units = units)
}

# The data frame's class, row names and attributes that the key stores
# (`frame`, may be NULL).  Row names come back when the rows read are the
# file's first ones (`whole`: every row group was read, perhaps cut by
# n_max).  A class whose package is not installed is a warning.
pq_restore_frame <- function(out, frame, whole,
                             installed = function(pkg) requireNamespace(pkg, quietly = TRUE)) {
  if (is.null(frame)) return(out)
  rn <- frame$row_names
  if (!is.null(rn) && whole && nrow(out) <= length(rn)) {
    attr(out, "row.names") <- rn[seq_len(nrow(out))]
  }
  for (a in names(frame$attributes)) attr(out, a) <- frame$attributes[[a]]
  cls <- frame$class
  if (is.null(cls) || identical(cls, "data.frame")) return(out)
  pkg <- if ("data.table" %in% cls) "data.table" else if ("tbl_df" %in% cls) "tibble" else NA
  if (is.na(pkg) || !installed(pkg)) {
    warning(sprintf("parquet: the data frame was written as a %s; it reads as a data.frame%s",
                    paste(cls, collapse = "/"),
                    if (is.na(pkg)) "" else sprintf(" (install %s to read it back as one)", pkg)),
            call. = FALSE)
    return(out)
  }
  if (pkg == "data.table") return(data.table::setDT(out)[])
  class(out) <- cls
  out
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

# ---- progress of long reads and writes ---------------------------------------

# Whether a long read or write shows a progress bar: the native loops draw
# cli's bar (okf_progress.h), which appears once a loop has run for two
# seconds.  Loads cli only then.
pq_progress_wanted <- function(interactive = base::interactive()) {
  interactive && isTRUE(getOption("oskelfile.progress", TRUE)) &&
    requireNamespace("cli", quietly = TRUE)
}
