# Datasets: the files a `path` names, read as one data frame.
#
# A path is a file, a vector of files, a folder (every *.parquet file below
# it, hidden and "_" entries skipped), a glob ("data/*.parquet", "**" for any
# depth) or a raw vector holding one file's bytes.  Folder levels named
# key=value below the folder (or the glob's fixed part, or the files'
# common folder) are Hive partitions: columns after the files' own.

PQ_HIVE_NA <- "__HIVE_DEFAULT_PARTITION__"

# The files `path` names: list(files = paths, sorted, or the raw vector;
# partitions = a data frame of their partition values, one row per file,
# or NULL; single = one file named as such, without partitions).
pq_sources <- function(path, hive = TRUE) {
  if (is.raw(path)) return(list(files = path, partitions = NULL, single = TRUE))
  if (!is.character(path) || !length(path) || anyNA(path) || !all(nzchar(path))) {
    okf_abort("argument", paste("parquet: `path` must be file paths, a folder, a glob",
                                "or a raw vector of a file's bytes"))
  }
  path <- path.expand(path)
  if (.Platform$OS.type == "windows") path <- gsub("\\", "/", path, fixed = TRUE)
  if (length(path) == 1L && !dir.exists(path) && !pq_is_glob(path)) {
    return(list(files = path, partitions = NULL, single = TRUE))
  }
  found <- lapply(path, pq_expand_path)
  files <- unlist(lapply(found, `[[`, "files"), use.names = FALSE)
  rel <- unlist(lapply(found, `[[`, "rel"), use.names = FALSE)
  if (!length(files)) {
    okf_abort("io", "parquet: no Parquet files found in %s", paste0("'", path, "'", collapse = ", "))
  }
  keep <- !duplicated(files)
  files <- files[keep]
  rel <- rel[keep]
  named <- all(is.na(rel))
  if (named) rel <- pq_below_common(files)
  list(files = files, partitions = if (hive) pq_hive_values(files, rel, strict = !named), single = FALSE)
}

# Whether p is a glob: it has a wildcard, and no file has that very name.
pq_is_glob <- function(p) grepl("[*?[]", p) & !file.exists(p)

# The files one element of `path` names, with their paths below its folder
# or its glob's fixed part (NA for a file named as such).
pq_expand_path <- function(p) {
  if (dir.exists(p)) {
    rel <- pq_walk(p)
    return(list(files = file.path(p, rel), rel = rel))
  }
  if (!pq_is_glob(p)) return(list(files = p, rel = NA_character_))
  parts <- strsplit(p, "/", fixed = TRUE)[[1L]]
  fixed <- cumprod(!pq_is_glob(parts)) == 1
  base <- paste(parts[fixed], collapse = "/")
  if (!nzchar(base)) base <- if (startsWith(p, "/")) "/" else "."
  pattern <- paste(parts[!fixed], collapse = "/")
  if (!dir.exists(base)) return(list(files = character(), rel = character()))
  rel <- pq_walk(base, all = TRUE)
  rel <- rel[grepl(pq_glob_regex(pattern), rel, perl = TRUE)]
  list(files = if (base == ".") rel else file.path(base, rel), rel = rel)
}

# The files below folder `dir` as paths relative to it, sorted bytewise:
# *.parquet files only unless `all`; entries whose names start with "." or
# "_" skipped.  A folder reached twice (a symbolic link loop) is not
# walked again.
pq_walk <- function(dir, all = FALSE) {
  seen <- new.env(hash = TRUE, parent = emptyenv())
  out <- character()
  walk <- function(d, prefix) {
    real <- normalizePath(d, mustWork = FALSE)
    if (!is.null(seen[[real]])) return()
    seen[[real]] <- TRUE
    entries <- list.files(d, all.files = TRUE, no.. = TRUE)
    entries <- entries[!grepl("^[._]", entries)]
    rel <- if (nzchar(prefix)) paste0(prefix, "/", entries) else entries
    is_dir <- dir.exists(file.path(d, entries))
    take <- !is_dir & (all | grepl("\\.parquet$", entries, ignore.case = TRUE))
    out <<- c(out, rel[take])
    for (i in which(is_dir)) walk(file.path(d, entries[i]), rel[i])
  }
  walk(dir, "")
  sort(out, method = "radix")
}

# A glob as a regular expression over relative paths: "**/" any folders
# (none too), "**" anything, "*" anything within a folder level, "?" one
# character, "[...]" a class; the rest literal.
pq_glob_regex <- function(glob) {
  chars <- strsplit(glob, "")[[1L]]
  out <- character()
  i <- 1L
  n <- length(chars)
  while (i <= n) {
    ch <- chars[i]
    if (ch == "*" && i < n && chars[i + 1L] == "*") {
      if (i + 2L <= n && chars[i + 2L] == "/") {
        out <- c(out, "(?:.*/)?")
        i <- i + 3L
      } else {
        out <- c(out, ".*")
        i <- i + 2L
      }
      next
    }
    if (ch == "*") out <- c(out, "[^/]*")
    else if (ch == "?") out <- c(out, "[^/]")
    else if (ch == "[") {
      close <- match("]", chars[-seq_len(i)])
      if (is.na(close)) {
        out <- c(out, "\\[")
      } else {
        cls <- paste(chars[i + seq_len(close - 1L)], collapse = "")
        cls <- sub("^!", "^", cls)
        out <- c(out, paste0("[", gsub("\\\\", "\\\\\\\\", cls), "]"))
        i <- i + close
      }
    } else out <- c(out, gsub("([][{}()|^$.*+?\\\\])", "\\\\\\1", ch))
    i <- i + 1L
  }
  paste0("^", paste(out, collapse = ""), "$")
}

# Paths below the files' common folder.
pq_below_common <- function(files) {
  parts <- strsplit(files, "/", fixed = TRUE)
  dirs <- lapply(parts, function(p) p[-length(p)])
  common <- dirs[[1L]]
  for (d in dirs[-1L]) {
    k <- min(length(common), length(d))
    same <- common[seq_len(k)] == d[seq_len(k)]
    common <- common[seq_len(if (all(same)) k else which(!same)[1L] - 1L)]
  }
  vapply(parts, function(p) paste(p[-seq_along(common)], collapse = "/"), "")
}

# The Hive partition values of files at paths `rel` (below the dataset's
# folder): a data frame, one column per key in the order of the folders,
# typed; NULL when no folder level is key=value.  Files whose folders name
# other keys are an error when `strict` (a folder or a glob), else have no
# partitions (files named one by one).
pq_hive_values <- function(files, rel, strict = TRUE) {
  # Worked out once per folder, then given to its files.
  dirs <- sub("/?[^/]*$", "", rel)
  folder <- unique(dirs)
  at <- match(dirs, folder)
  levels <- lapply(strsplit(folder, "/", fixed = TRUE), function(p) p[grepl("^[^=]+=", p)])
  keys <- lapply(levels, function(l) pq_unescape(sub("=.*$", "", l)))
  if (!any(lengths(keys))) return(NULL)
  k1 <- keys[[at[1L]]]
  for (i in seq_along(keys)) {
    if (!identical(keys[[i]], k1)) {
      if (!strict) return(NULL)
      okf_abort("argument", "parquet: the files' folders name different partitions ('%s' for '%s', '%s' for '%s')",
                paste(k1, collapse = "/"), files[1L], paste(keys[[i]], collapse = "/"), files[match(i, at)])
    }
  }
  if (anyDuplicated(k1)) okf_abort("argument", "parquet: the folders of '%s' name partition '%s' twice",
                                   files[1L], k1[anyDuplicated(k1)])
  values <- matrix(sub("^[^=]+=", "", unlist(levels, use.names = FALSE)), ncol = length(k1), byrow = TRUE)
  out <- lapply(seq_along(k1), function(j) pq_hive_type(pq_unescape(values[, j]))[at])
  names(out) <- k1
  structure(out, class = "data.frame", row.names = .set_row_names(length(files)))
}

# Percent-escapes decoded (as UTF-8); PQ_HIVE_NA is NA.
pq_unescape <- function(x) {
  esc <- grepl("%[0-9A-Fa-f]{2}", x)
  x[esc] <- vapply(x[esc], function(s) {
    r <- utils::URLdecode(s)
    Encoding(r) <- "UTF-8"
    r
  }, "", USE.NAMES = FALSE)
  x[x == PQ_HIVE_NA] <- NA_character_
  x
}

# Partition values typed as other readers type them: integer, double,
# Date, else character.
pq_hive_type <- function(v) {
  s <- v[!is.na(v)]
  if (!length(s)) return(v)
  if (all(grepl("^[-+]?[0-9]+$", s))) {
    d <- as.double(v)
    if (all(abs(d[!is.na(d)]) <= .Machine$integer.max)) return(as.integer(d))
    return(d)
  }
  if (all(grepl("^[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?$", s))) return(as.double(v))
  if (all(grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", s))) {
    d <- as.Date(v, format = "%Y-%m-%d")
    if (!anyNA(d[!is.na(v)])) return(d)
  }
  v
}

# ---- reading several files ---------------------------------------------------------

# Opens each file in turn (one descriptor at a time), keeping its footer:
# list(files = the open-file pointers, names = each file's top-level
# columns, stored = what each different "oskelfile.r" value of theirs
# stores (pq_stored_meta, each value read once), groups = each
# file's row groups a filter `flt` may need, NULL for all; `assumed`: the
# names it takes for columns besides each file's).
pq_open_all <- function(paths, verify, max_size, flt = NULL, assumed = character()) {
  n <- length(paths)
  files <- names <- groups <- vector("list", n)
  keys <- character()
  stored <- list()
  pq_open(raw(0), verify, max_size, check_only = TRUE)
  code <- match(verify, c("none", "file", "blocks")) - 1L
  max_size <- as.double(max_size)
  i <- 0L
  # One handler for all: a failure names the file being opened.
  withCallingHandlers(for (i in seq_len(n)) {
    f <- .Call(C_okf_pq_open, paths[i], code, max_size)
    files[[i]] <- f$file
    k <- f$key_value$value[f$key_value$key == PQM_KEY][1L]
    at <- if (is.na(k)) NA else match(k, keys)
    if (!is.na(k) && is.na(at)) {
      keys <- c(keys, k)
      at <- length(keys)
      stored[at] <- list(pq_stored_meta(list(key = PQM_KEY, value = k)))
    }
    # The row groups a filter may need, while the file is open (with what
    # its own key restores).
    if (!is.null(flt)) {
      own <- if (!is.na(at)) stored[[at]] else list()
      groups[i] <- list(pq_file_groups(f, pq_filter_with(flt, own, flt$no_stats), assumed))
    }
    names[[i]] <- .Call(C_okf_pq_detach, f$file)
  }, oskelfile_error = function(e) pq_rename_error(e, paths[i]))
  list(files = files, names = names, stored = stored, groups = groups)
}

# The value of `expr`, its classed errors naming file `path`.
pq_named <- function(path, expr) {
  withCallingHandlers(expr, oskelfile_error = function(e) pq_rename_error(e, path))
}

# Raises classed error e again, its message naming file `path` (unless it
# does already).
pq_rename_error <- function(e, path) {
  if (!grepl(path, conditionMessage(e), fixed = TRUE)) {
    e$message <- sub("^parquet: ", sprintf("parquet: file '%s': ", path), conditionMessage(e))
  }
  stop(e)
}

# The result's file columns: every file's, in order of first appearance
# (union), or the first file's, which every other must have (no union).
pq_union_columns <- function(names, paths, union) {
  all <- unique(unlist(names, use.names = FALSE))
  if (union) return(all)
  for (i in seq_along(names)) {
    miss <- setdiff(names[[1L]], names[[i]])
    extra <- setdiff(names[[i]], names[[1L]])
    if (length(miss) || length(extra)) {
      okf_abort("argument", "parquet: file '%s' %s column '%s' that file '%s' %s (union = FALSE)",
                paths[i], if (length(miss)) "lacks" else "has", c(miss, extra)[1L], paths[1L],
                if (length(miss)) "has" else "lacks")
    }
  }
  names[[1L]]
}

# What the files' "oskelfile.r" values store (`stored`: per different
# value, in the order of the files, pq_stored_meta's result) merged: each
# column's entry from the first file that has one, the data frame's from
# the first.
pq_stored_all <- function(stored) {
  out <- list()
  for (e in stored) {
    if (!length(out)) {
      out <- e
      next
    }
    new <- setdiff(names(e), names(out))
    out[new] <- e[new]
  }
  out
}
