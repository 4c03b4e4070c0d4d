# Nested columns (lists, maps, structs) as JSON-like R values, to compare
# what read_parquet() returns with rows an independent reader printed as
# JSON (the sample files' expected/*.ndjson, DuckDB's to_json()).
#
# The JSON-like form is what jsonlite::fromJSON(text, simplifyVector =
# FALSE) gives: an object is a named list, an array an unnamed list, null is
# NULL, a number, string or boolean a vector of length 1.


# ---- what each column is: a layout from parquet_schema() ---------------------

# Layouts: list(kind = "leaf", r_type, logical_type), list(kind = "list",
# element), list(kind = "map", key, value (NULL for a map without values)),
# list(kind = "struct", fields = named list of layouts), list(kind =
# "unsupported").
sp_leaf <- function(r_type, logical_type = NA_character_) {
  list(kind = "leaf", r_type = r_type, logical_type = logical_type)
}
sp_list <- function(element) list(kind = "list", element = element)
sp_map <- function(key, value = NULL) list(kind = "map", key = key, value = value)
sp_struct <- function(...) list(kind = "struct", fields = list(...))

# The layouts of a file's top-level columns (a named list), from its
# parquet_schema() rows: the tree read back from names and depths.
nested_layout <- function(s) {
  n <- nrow(s)
  parent <- integer(n)
  stack <- integer(0)
  for (i in seq_len(n)) {
    stack <- stack[seq_len(s$depth[i] - 1L)]
    parent[i] <- if (length(stack)) stack[length(stack)] else 0L
    stack <- c(stack, i)
  }
  own <- ifelse(parent == 0L, s$name, substring(s$name, nchar(s$name[pmax(parent, 1L)]) + 2L))
  kids <- function(i) which(parent == i)
  # Row i as a column; `t` its r_type, `as_element`: a repeated field that
  # is a list's element itself (not a list of itself).
  node <- function(i, t = s$r_type[i], as_element = FALSE) {
    if (is.na(t)) stop("a layout of the entries' group of row ", i)
    if (startsWith(t, "unsupported")) return(list(kind = "unsupported"))
    if (!as_element && s$repetition[i] == "REPEATED" && startsWith(t, "list of ")) {
      return(sp_list(node(i, sub("^list of ", "", t), TRUE)))
    }
    if (!is.na(s$physical_type[i])) return(sp_leaf(t, s$logical_type[i]))
    if (t == "data.frame") {
      k <- kids(i)
      return(list(kind = "struct", fields = stats::setNames(lapply(k, node), own[k])))
    }
    first <- kids(i)[1]
    if (s$logical_type[i] %in% c("MAP", "MAP_KEY_VALUE")) {
      kv <- kids(first)
      return(sp_map(node(kv[1]), if (length(kv) > 1L) node(kv[2])))
    }
    if (is.na(s$r_type[first])) sp_list(node(kids(first)[1])) else sp_list(node(first, as_element = TRUE))
  }
  top <- which(parent == 0L)
  stats::setNames(lapply(top, node), own[top])
}

# The layout of a result column named `name` ("s.a": field a of struct s).
layout_at <- function(layout, name) {
  if (!is.null(layout[[name]])) return(layout[[name]])
  for (n in names(layout)) {
    if (startsWith(name, paste0(n, ".")) && identical(layout[[n]]$kind, "struct")) {
      return(layout_at(layout[[n]]$fields, substring(name, nchar(n) + 2L)))
    }
  }
  stop("no column '", name, "' in the layout")
}

# ---- our values as JSON ------------------------------------------------------

# Seconds as "HH:MM:SS[.ffffff]" (trailing zeros of the fraction dropped).
json_clock <- function(secs) {
  us <- round(secs * 1e6)
  s <- us %/% 1e6
  frac <- us - s * 1e6
  out <- sprintf("%02d:%02d:%02d", as.integer(s %/% 3600), as.integer(s %/% 60 %% 60), as.integer(s %% 60))
  if (frac > 0) out <- paste0(out, ".", sub("0+$", "", sprintf("%06d", as.integer(frac))))
  out
}

json_timestamp <- function(secs) {
  us <- round(secs * 1e6)
  s <- us %/% 1e6
  day <- format(as.Date(s %/% 86400, origin = "1970-01-01"), "%Y-%m-%d")
  paste(day, json_clock(us / 1e6 - (s %/% 86400) * 86400))
}

# Bytes: printable ASCII as itself, any other byte as \xHH.
json_bytes <- function(b) {
  printable <- b >= as.raw(0x20) & b <= as.raw(0x7e)
  parts <- ifelse(printable, vapply(as.list(b), function(x) rawToChar(x), ""),
                  sprintf("\\x%02X", as.integer(b)))
  paste(parts, collapse = "")
}

# A value of a leaf column: NULL for NA; dates, times and timestamps as text
# (timestamps that are instants with `utc_suffix` appended).
json_leaf <- function(v, sp, utc_suffix) {
  if (sp$r_type == "list of raw") return(if (is.null(v)) NULL else json_bytes(v))
  if (is.na(v)) return(NULL)
  if (inherits(v, "Date")) return(format(v, "%Y-%m-%d"))
  if (inherits(v, "POSIXct")) {
    utc <- grepl(",UTC\\)$|^TIMESTAMP_(MILLIS|MICROS)$", sp$logical_type) ||
      is.na(sp$logical_type)  # INT96
    return(paste0(json_timestamp(unclass(v)), if (utc) utc_suffix))
  }
  if (inherits(v, "hms") || inherits(v, "difftime")) return(json_clock(as.numeric(v, units = "secs")))
  if (is.factor(v)) return(as.character(v))
  as.vector(unclass(v))
}

# A map key as the text of a JSON object's name.
json_key <- function(k) {
  if (is.logical(k)) return(if (k) "true" else "false")
  as.character(k)
}

# Entry i of column `col` (a vector, a list column or a data frame column)
# whose layout is sp.
json_at <- function(col, i, sp, utc_suffix = "") {
  switch(sp$kind,
    leaf = json_leaf(if (is.list(col)) col[[i]] else col[i], sp, utc_suffix),
    list = {
      e <- col[[i]]
      if (is.null(e)) return(NULL)
      n <- if (is.data.frame(e)) nrow(e) else length(e)
      lapply(seq_len(n), function(k) json_at(e, k, sp$element, utc_suffix))
    },
    map = {
      e <- col[[i]]
      if (is.null(e)) return(NULL)
      n <- nrow(e)
      keys <- vapply(seq_len(n), function(k) json_key(json_at(e$key, k, sp$key, utc_suffix)), "")
      vals <- lapply(seq_len(n), function(k) {
        if (is.null(sp$value)) NULL else json_at(e$value, k, sp$value, utc_suffix)
      })
      stats::setNames(vals, keys)
    },
    struct = {
      f <- names(sp$fields)
      vals <- lapply(f, function(name) json_at(col[[name]], i, sp$fields[[name]], utc_suffix))
      # A null struct reads as NA in every field: the same as one of nulls.
      if (all(vapply(vals, is.null, TRUE))) NULL else stats::setNames(vals, f)
    },
    stop("no JSON for a column of kind ", sp$kind))
}

# Row i of a data frame read_parquet() returned, as a JSON object; layout:
# nested_layout() of the file (result columns are found by name).
json_row <- function(df, i, layout, utc_suffix = "") {
  vals <- lapply(names(df), function(n) json_at(df[[n]], i, layout_at(layout, n), utc_suffix))
  stats::setNames(vals, names(df))
}

# ---- the expected rows ---------------------------------------------------------

# A JSON row parsed, with every struct whose fields are all null made null
# (as json_at makes ours).
json_expected <- function(text, layout) {
  norm <- function(x, sp) {
    if (is.null(x) || !is.list(x)) return(x)
    switch(sp$kind,
      list = lapply(x, norm, sp = sp$element),
      map = if (is.null(sp$value)) x else lapply(x, norm, sp = sp$value),
      struct = {
        out <- x
        for (f in intersect(names(x), names(sp$fields))) {
          v <- norm(x[[f]], sp$fields[[f]])
          if (is.null(v)) out[f] <- list(NULL) else out[[f]] <- v
        }
        if (all(vapply(out, is.null, TRUE))) NULL else out
      },
      x)
  }
  row <- jsonlite::fromJSON(text, simplifyVector = FALSE)
  for (n in names(row)) {
    sp <- tryCatch(layout_at(layout, n), error = function(e) NULL)
    if (!is.null(sp)) {
      v <- norm(row[[n]], sp)
      if (is.null(v)) row[n] <- list(NULL) else row[[n]] <- v
    }
  }
  row
}

# NULL when JSON-like values a and b are the same (numbers within a
# relative tolerance `tol`), else where and how they differ.
json_diff <- function(a, b, tol = 0, at = "") {
  if (is.null(a) || is.null(b)) {
    return(if (is.null(a) && is.null(b)) NULL else sprintf("%s: %s vs %s", at,
      if (is.null(a)) "null" else "a value", if (is.null(b)) "null" else "a value"))
  }
  if (is.list(a) || is.list(b)) {
    if (!is.list(a) || !is.list(b)) return(sprintf("%s: an array or object vs a value", at))
    if (length(a) != length(b)) return(sprintf("%s: %d vs %d entries", at, length(a), length(b)))
    na <- names(a)
    nb <- names(b)
    if (length(a) && !identical(na, nb)) {
      return(sprintf("%s: names %s vs %s", at, paste(na, collapse = ","), paste(nb, collapse = ",")))
    }
    for (k in seq_along(a)) {
      d <- json_diff(a[[k]], b[[k]], tol, paste0(at, "/", if (is.null(na)) k else na[k]))
      if (!is.null(d)) return(d)
    }
    return(NULL)
  }
  if (length(a) != 1L || length(b) != 1L) return(sprintf("%s: not single values", at))
  if (is.numeric(a) && is.numeric(b)) {
    same <- if (is.finite(a) && is.finite(b)) abs(a - b) <= tol * max(abs(a), abs(b)) else identical(a, b)
    return(if (same) NULL else sprintf("%s: %s vs %s", at, format(a, digits = 17), format(b, digits = 17)))
  }
  if (identical(class(a), class(b)) && identical(a, b)) return(NULL)
  sprintf("%s: %s vs %s", at, deparse(a), deparse(b))
}

# Lines of JSON rows, parsed as json_expected does.
json_lines <- function(lines, layout) lapply(lines, json_expected, layout = layout)

# Expects the rows of df (read_parquet()'s result) to be `rows` (parsed JSON
# rows, json_lines()); layout: nested_layout() of the file.
expect_json_rows <- function(df, rows, layout, tol = 0, utc_suffix = "", info = NULL) {
  expect_identical(nrow(df), length(rows), info = info)
  for (i in seq_len(min(nrow(df), length(rows)))) {
    d <- json_diff(json_row(df, i, layout, utc_suffix), rows[[i]], tol)
    expect(is.null(d), sprintf("row %d differs (%s)%s", i, d, if (is.null(info)) "" else paste0(": ", info)))
  }
}

# ---- and back: JSON rows as the R shapes read_parquet() gives ---------------------

# A data frame of the shapes read_parquet() gives (list columns of vectors,
# of key-value data frames; data frame columns), made from parsed JSON rows
# and the file's layout: the helper's check on every case before the reader
# exists (json_row() of it must give the rows back).
json_to_frame <- function(rows, layout) {
  cols <- lapply(names(layout), function(n) json_column(lapply(rows, function(r) r[[n]]), layout[[n]]))
  df <- data.frame(row.names = seq_along(rows))
  for (k in seq_along(cols)) df[[names(layout)[k]]] <- cols[[k]]
  rownames(df) <- NULL
  df
}

# Text with \xHH escapes as bytes.
json_unbytes <- function(s) {
  tok <- regmatches(s, gregexpr("\\\\x[0-9A-F]{2}|.", s))[[1]]
  esc <- startsWith(tok, "\\x")
  out <- vector("list", length(tok))
  out[esc] <- lapply(tok[esc], function(t) as.raw(strtoi(substring(t, 3), 16L)))
  out[!esc] <- lapply(tok[!esc], charToRaw)
  unlist(out)
}

# "HH:MM:SS[.f]" as seconds.
json_unclock <- function(s) {
  p <- strsplit(s, ":", fixed = TRUE)[[1]]
  as.numeric(p[1]) * 3600 + as.numeric(p[2]) * 60 + as.numeric(p[3])
}

# One column from its rows' JSON values (NULL for null).
json_column <- function(vals, sp) {
  null <- vapply(vals, is.null, TRUE)
  switch(sp$kind,
    leaf = {
      if (sp$r_type == "list of raw") return(lapply(vals, function(v) if (!is.null(v)) json_unbytes(v)))
      text <- function() { x <- rep(NA_character_, length(vals)); x[!null] <- unlist(vals[!null]); x }
      num <- function() { x <- rep(NA_real_, length(vals)); x[!null] <- as.numeric(unlist(vals[!null])); x }
      switch(sp$r_type,
        integer = as.integer(num()),
        double = num(),
        logical = { x <- rep(NA, length(vals)); x[!null] <- unlist(vals[!null]); x },
        character = text(),
        Date = as.Date(text()),
        POSIXct = as.POSIXct(sub("[+]00$", "", text()), tz = "UTC", format = "%Y-%m-%d %H:%M:%OS"),
        hms = structure(vapply(text(), function(t) if (is.na(t)) NA_real_ else json_unclock(t), 0,
                               USE.NAMES = FALSE), class = c("hms", "difftime"), units = "secs"),
        stop("no R value of r_type ", sp$r_type))
    },
    list = lapply(vals, function(v) if (!is.null(v)) json_column(v, sp$element)),
    map = lapply(vals, function(v) {
      if (is.null(v)) return(NULL)
      keys <- json_column(lapply(names(v) %||% character(0), json_key_value, sp = sp$key), sp$key)
      e <- data.frame(key = seq_along(v))
      e$key <- keys
      if (!is.null(sp$value)) e$value <- json_column(unname(v), sp$value)
      e
    }),
    struct = {
      e <- data.frame(row.names = seq_along(vals))
      for (f in names(sp$fields)) e[[f]] <- json_column(lapply(vals, function(v) v[[f]]), sp$fields[[f]])
      rownames(e) <- NULL
      e
    },
    stop("no R value of kind ", sp$kind))
}

# A map key's text as the JSON value of its column's type.
json_key_value <- function(k, sp) {
  switch(sp$r_type, integer = , double = as.numeric(k), logical = k == "true", k)
}

`%||%` <- function(a, b) if (is.null(a)) b else a
