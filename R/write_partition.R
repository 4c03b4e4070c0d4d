# Partitioned writes: write_parquet(x, path, partition_by = ...) writes the
# folder `path` laid out as Hive and DuckDB lay out partitioned data: one
# folder level per partition column, named "key=value", and in the last
# level the partition's files, without the partition columns
# ("path/year=2024/kind=a/part-0.parquet").  Each file is written as
# write.R writes one (a temporary file renamed in), and the lock of `path`
# ("path.lock") is held for the whole write.
#
# existing = "error" and "overwrite" write the whole folder under a
# temporary name beside `path` (pqw_temp_name's) and rename it in; an
# existing `path` is renamed away first (to the temporary name ending in
# ".old") and removed once the new folder is in.  A reader sees the old
# folder, nothing for the moment between the two renames, or the new
# folder.  "append" adds files of names no earlier write used to the
# folders of `path` (made when missing) and changes no file that is there.

PQW_EXISTING <- c("error", "overwrite", "append")

# The folder of a partition key's missing values, as Hive names it.
PQW_NULL_PARTITION <- "__HIVE_DEFAULT_PARTITION__"

# The characters Hive writes as %XX in folder names: control characters and
# those that mean something in paths, globs and "key=value".
PQW_HIVE_ESCAPED <- c(1:31, 127L, utf8ToInt("\"#%'*/:=?[\\]^{"))
PQW_HIVE_ESCAPED_RE <- "[\\x01-\\x1f\\x7f\"#%'*/:=?\\[\\\\\\]^{]"

pqw_check_max_rows <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || is.na(n) || n < 1 || (is.finite(n) && n != trunc(n))) {
    pqw_stop("`max_rows_per_file` must be a whole number of rows, at least 1, or Inf")
  }
}

# Without `partition_by` one file is written, and replaced when it is there
# (`existing` applies to folders): appending to it and splitting its rows
# are refused.
pqw_check_single <- function(existing, max_rows) {
  if (existing == "append") {
    pqw_stop("`existing = \"append\"` needs `partition_by`: a single file is replaced, not appended to")
  }
  if (is.finite(max_rows)) {
    pqw_stop("`max_rows_per_file` needs `partition_by`: without it all rows go to one file")
  }
}

# Writes x as the folder `path`, partitioned by the columns `by`.  `opts`
# and `kv` are the native writer's options and the caller's key-value
# metadata, as write_parquet() makes them.  Every file is prepared (and
# every column checked) before the lock is taken.
pqw_write_partitioned <- function(x, path, by, existing, max_rows, opts, kv) {
  pqw_check_partition_by(x, by)
  path <- sub("(.)/+$", "\\1", path)
  pqw_check_target(path)
  if (existing == "error") pqw_refuse_existing(path)
  files <- pqw_partition_files(x, by, max_rows)
  parts <- pqw_prepare_parts(x, files, setdiff(names(x), by), kv)
  lock <- paste0(path, ".lock")
  busy <- new.env()
  write <- if (existing == "append") pqw_append_folder else pqw_replace_folder
  res <- .Call(C_okf_flock_run, lock, function() write(path, existing, files, parts, opts), busy)
  if (identical(res, busy)) {
    okf_abort("io", "parquet: cannot write '%s': another process is writing it (the lock file '%s' is held)",
              path, lock)
  }
  invisible(TRUE)
}

pqw_check_partition_by <- function(x, by) {
  if (!is.character(by) || !length(by) || anyNA(by)) {
    pqw_stop("`partition_by` must be a character vector of column names of `x`")
  }
  if (anyDuplicated(by)) pqw_stop("`partition_by` names column '%s' twice", by[anyDuplicated(by)])
  missing <- setdiff(by, names(x))
  if (length(missing)) pqw_stop("`partition_by` names column '%s', which `x` does not have", missing[1])
  if (length(by) >= length(x)) {
    pqw_stop("`partition_by` names every column of `x`: the files need a column that is not a partition key")
  }
  for (b in by) {
    what <- pqw_key_problem(x[[b]])
    if (!is.null(what)) {
      pqw_stop(paste("column '%s' cannot be a partition key: it is %s (a key is a logical, integer,",
                     "double, character, factor or Date column)"), b, what)
    }
  }
}

# What makes a column no partition key, or NULL.
pqw_key_problem <- function(v) {
  if (is.data.frame(v)) return("a data frame")
  if (!is.null(dim(v))) return("a matrix")
  if (is.factor(v) || (inherits(v, "Date") && typeof(v) %in% c("integer", "double"))) return(NULL)
  if (is.list(v)) return("a list")
  if (is.object(v)) return(sprintf("of class %s", paste(class(v), collapse = "/")))
  if (!typeof(v) %in% c("logical", "integer", "double", "character")) {
    return(sprintf("of type %s", typeof(v)))
  }
  NULL
}

# --- Partitions and their files ----------------------------------------------

# The files of the write: a list of dir (each file's partition folder below
# `path`), k (its number in the folder, from 0) and rows (its rows of x, in
# their order in x; at most max_rows).  Partitions come in the order of
# their keys (pqw_partition_order).  No rows: no files.
pqw_partition_files <- function(x, by, max_rows) {
  dir <- pqw_partition_dirs(x, by)
  groups <- split(seq_along(dir), factor(dir, levels = unique(dir)))
  groups <- groups[pqw_partition_order(x, by, vapply(groups, `[`, 1L, 1L))]
  chunks <- lapply(unname(groups), function(g) unname(split(g, ceiling(seq_along(g) / max_rows))))
  n <- lengths(chunks)
  list(dir = rep(as.character(names(groups)), n), k = sequence(n) - 1L,
       rows = unlist(chunks, recursive = FALSE))
}

# Each row's partition folder: "key=value" for each key, joined by "/".
pqw_partition_dirs <- function(x, by) {
  levels <- lapply(by, function(b) {
    text <- pqw_partition_text(x[[b]], b)
    u <- unique(text)
    paste0(pqw_hive_escape(b, value = FALSE), "=", pqw_hive_escape(u))[match(text, u)]
  })
  do.call(paste, c(levels, sep = "/"))
}

# The order of the partitions whose first rows are `first`: by each key in
# turn, factors in the order of their levels, dates by day, text in the C
# locale's byte order, missing values (NaN too) last; ties as they come.
pqw_partition_order <- function(x, by, first) {
  keys <- lapply(by, function(b) {
    v <- x[[b]]
    if (is.factor(v)) return(as.integer(v)[first])
    if (inherits(v, "Date")) return(floor(as.double(v))[first])
    as.vector(v)[first]
  })
  do.call(order, c(unname(keys), list(na.last = TRUE, method = "radix")))
}

# A key's values as folder names give them (NA: missing): logicals as true
# and false, integers in full, doubles as pqw_double_text writes them,
# dates as YYYY-MM-DD (whole days), factors and strings as their text, in
# UTF-8.
pqw_partition_text <- function(v, name) {
  if (is.logical(v)) return(c("false", "true")[v + 1L])
  if (inherits(v, "Date")) return(format(structure(floor(as.double(v)), class = "Date"), "%Y-%m-%d"))
  if (is.integer(v) && !is.factor(v)) return(as.character(v))
  if (is.double(v)) return(pqw_double_text(v))
  s <- pqw_utf8(as.character(v))
  if (is.numeric(s)) {
    pqw_stop("column '%s' holds text that is not valid UTF-8 (row %.0f), which cannot name a folder",
             name, s)
  }
  s
}

# Doubles with 15 significant digits, as C's "%.15g" writes them (fixed
# notation from 1e-5 to below 1e15, scientific outside), or 17 when 15 do
# not read back as the same double; -0 as 0; NaN, Inf and -Inf so named
# (DuckDB casts them to doubles).
pqw_double_text <- function(v) {
  v <- as.double(v)
  v[which(v == 0)] <- 0
  s <- sprintf("%.15g", v)
  fin <- which(is.finite(v))
  lossy <- fin[.Call(C_okf_strtod, s[fin]) != v[fin]]
  s[lossy] <- sprintf("%.17g", v[lossy])
  s[is.na(v) & !is.nan(v)] <- NA
  s
}

# Text as Hive writes it in a folder name: the characters of
# PQW_HIVE_ESCAPED as %XX (upper-case hexadecimal), all others (non-ASCII
# ones too) as they are.  A value "." or ".." is written %2E or %2E%2E, as
# a folder of its own would be this folder or the one above.  Text that
# readers take for a missing value (PQW_NULL_PARTITION, and "null" in any
# case, which DuckDB takes for one) has its first character escaped:
# DuckDB, like Hive, decodes it after telling missing values apart, and so
# reads the text (a key, `value = FALSE`, is not taken for one).  "" stays
# "" (the folder "key=", which DuckDB reads back as ""); NA is
# PQW_NULL_PARTITION.
pqw_hive_escape <- function(s, value = TRUE) {
  out <- s
  null <- value & (s %in% PQW_NULL_PARTITION | tolower(s) %in% "null")
  hit <- which(grepl(PQW_HIVE_ESCAPED_RE, s, perl = TRUE) | s %in% c(".", "..") | null)
  out[hit] <- vapply(hit, function(i) {
    t <- s[i]
    cp <- utf8ToInt(t)
    esc <- cp %in% PQW_HIVE_ESCAPED | t %in% c(".", "..") | (null[i] & seq_along(cp) == 1L)
    chars <- intToUtf8(cp, multiple = TRUE)
    chars[esc] <- sprintf("%%%02X", cp[esc])
    paste(chars, collapse = "")
  }, "", USE.NAMES = FALSE)
  out[is.na(s)] <- PQW_NULL_PARTITION
  out
}

# Each file's columns, key-value metadata (the key describes the file's own
# columns) and count of rows.  All are made before anything is written, so
# that a column the writer refuses stops the write before it begins; a
# warning (an attribute not kept) is given once, not once per file.
pqw_prepare_parts <- function(x, files, keep, kv) {
  said <- character()
  one <- function(rows) {
    df <- pqw_take_frame(x, rows, keep)
    cols <- pqw_columns(df)
    list(cols = pqw_preorder(cols), kv = c(kv, pqw_r_metadata(df, cols)),
         rows = as.double(length(rows)))
  }
  withCallingHandlers({
    if (!length(files$rows)) one(integer())  # no rows: the columns are checked all the same
    lapply(files$rows, one)
  }, warning = function(w) {
    if (conditionMessage(w) %in% said) invokeRestart("muffleWarning")
    said <<- c(said, conditionMessage(w))
  })
}

# The rows `rows` of the columns `keep` of a data frame, with the frame's
# and the columns' attributes (classes, levels, labels); row names when they
# are not automatic.  No column is copied whole.
pqw_take_frame <- function(x, rows, keep = names(x)) {
  a <- attributes(x)
  out <- lapply(.subset(x, keep), pqw_take, rows = rows)
  a$names <- keep
  a$row.names <- if (.row_names_info(x, 1L) < 0L) .set_row_names(length(rows))
                 else .row_names_info(x, 0L)[rows]
  attributes(out) <- a
  out
}

pqw_take <- function(v, rows) {
  if (is.data.frame(v)) return(pqw_take_frame(v, rows))
  # Matrices and classed lists (POSIXlt) as they are: the writer refuses them.
  if (!is.null(dim(v)) || (is.list(v) && is.object(v) && !identical(class(v), "AsIs"))) return(v)
  out <- .subset(v, rows)
  a <- attributes(v)
  a$names <- names(out)
  attributes(out) <- a
  out
}

# --- The folder --------------------------------------------------------------

# existing = "error" or "overwrite": the folder written anew beside `path`
# and renamed in (see the top).  On any failure or an interrupt the new
# folder is removed and `path` is as it was.
pqw_replace_folder <- function(path, existing, files, parts, opts) {
  pqw_remove_folder_leftovers(path)
  if (existing == "error") pqw_refuse_existing(path)
  there <- file.exists(path)
  tmp <- pqw_temp_name(path)
  old <- NULL
  done <- FALSE
  on.exit(if (!done) {
    if (!is.null(old) && !file.exists(path)) suppressWarnings(file.rename(old, path))
    unlink(tmp, recursive = TRUE)
  })
  pqw_make_folder(tmp)
  pqw_write_parts(tmp, files, parts, opts, sprintf("part-%d.parquet", files$k))
  if (there) {
    old <- sub("[.]tmp$", ".old", pqw_temp_name(path))
    pqw_rename(path, old)
  }
  pqw_rename(tmp, path)
  done <- TRUE
  if (there) unlink(old, recursive = TRUE)
  invisible(TRUE)
}

pqw_refuse_existing <- function(path) {
  if (file.exists(path)) {
    pq_fail("io", paste("cannot write '%s': it exists (existing = \"overwrite\" replaces it,",
                        "\"append\" adds files to it)"), path)
  }
}

# existing = "append": files of new names in the folders of `path`: "part-",
# hexadecimal digits that no file of this write's names has yet, "-", the
# file's number in its folder and ".parquet".
pqw_append_folder <- function(path, existing, files, parts, opts) {
  if (file.exists(path) && !dir.exists(path)) {
    pq_fail("io", "cannot append to '%s': it is a file, not a folder", path)
  }
  pqw_remove_folder_leftovers(path)
  pqw_make_folder(path)
  pqw_remove_append_leftovers(file.path(path, unique(files$dir)))
  repeat {
    # The time in seconds, the process id and a random number.
    token <- sprintf("%08x%s", as.integer(floor(as.numeric(Sys.time())) %% 2^31),
                     sub("^file", "", basename(tempfile())))
    names <- sprintf("part-%s-%d.parquet", token, files$k)
    if (!any(file.exists(file.path(path, files$dir, names)))) break
  }
  pqw_write_parts(path, files, parts, opts, names)
}

# Writes each file into its partition folder below `root`.  A file this
# write has written already means two partitions' folders are one (their
# names differ only in case, on a file system that ignores it): refused
# rather than replaced.
pqw_write_parts <- function(root, files, parts, opts, names) {
  for (i in seq_along(parts)) {
    dir <- file.path(root, files$dir[i])
    pqw_make_folder(dir)
    target <- file.path(dir, names[i])
    if (file.exists(target)) {
      pq_fail("io", "cannot write '%s': another partition of this write is in the same folder", target)
    }
    opts$rows <- parts[[i]]$rows
    .Call(C_okf_pq_write_file, parts[[i]]$cols, opts, parts[[i]]$kv, target,
          pqw_temp_name(target))
  }
}

# Removes what writes of the folder `path` killed outright left beside it:
# new folders (pqw_temp_name's names), and an old folder renamed away (the
# same name ending in ".old") once `path` is there again.  Called with the
# lock held.
pqw_remove_folder_leftovers <- function(path) {
  dir <- dirname(path)
  names <- list.files(dir, all.files = TRUE, no.. = TRUE)
  old <- endsWith(names, ".old") & pqw_is_temp_of(sub("[.]old$", ".tmp", names), path)
  gone <- pqw_is_temp_of(names, path) | (old & file.exists(path))
  unlink(file.path(dir, names[gone]), recursive = TRUE)
}

# Removes the temporary files of appended files that a killed write left in
# the folders `dirs`.
pqw_remove_append_leftovers <- function(dirs) {
  for (d in dirs[dir.exists(dirs)]) {
    names <- list.files(d, "^\\.part-[0-9a-f]+-[0-9]+\\.parquet-[0-9a-f]+\\.tmp$", all.files = TRUE)
    unlink(file.path(d, names))
  }
}

pqw_make_folder <- function(dir) {
  if (!dir.exists(dir)) pqw_file_op(dir.create(dir, recursive = TRUE), "cannot create the folder '%s'", dir)
}

pqw_rename <- function(from, to) {
  pqw_file_op(file.rename(from, to), "cannot rename '%s' to '%s'", from, to)
}

# Runs a base file function, which tells why it failed only in a warning:
# FALSE is an error of the message sprintf(fmt, ...) and that reason.
pqw_file_op <- function(op, fmt, ...) {
  why <- NULL
  ok <- withCallingHandlers(op, warning = function(w) {
    why <<- sub("^.*reason '(.*)'$", "\\1", conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  if (isTRUE(ok)) return(invisible())
  msg <- sprintf(fmt, ...)
  if (!is.null(why)) msg <- paste0(msg, ": ", why)
  pq_fail("io", "%s", msg)
}
