# Nested columns of write_parquet(): the schema's groups and leaves of a
# data frame's columns.
#
#   a data frame column       a STRUCT: an OPTIONAL group of its columns
#   a list of atomic vectors  a LIST: <name> (OPTIONAL group, LIST) /
#                             list (REPEATED group) / element (OPTIONAL),
#                             the element being what a column of the
#                             vectors joined would be (a factor, a date, a
#                             list of raw vectors ... as flat columns are)
#   a list of data frames     a MAP when they have exactly the columns key
#   of columns key and value  and value: <name> (OPTIONAL group, MAP) /
#                             key_value (REPEATED group) / key (REQUIRED) /
#                             value (OPTIONAL)
#   a list of other data      a LIST whose element is a STRUCT of their
#   frames                    columns
#   a list of lists           a LIST whose element is what the lists joined
#                             are: a LIST again, or a BINARY leaf for lists
#                             of raw vectors, and so on
# In a list, NULL is a null list (or map) and a vector of length 0 an empty
# one; NA in a vector is a null element.  A list's elements must all be of
# one kind (the same type and attributes, but names): a list-column that
# mixes them is refused naming its first bad row.
#
# A node is a leaf (pqw_column's record with name, label and vec) or a group
# list(name, label, group, children, lengths, vec): group "STRUCT", "LIST",
# "MAP" or "REPEATED" (the LIST's or MAP's one child, with the lengths of
# the list in each slot: -1 for NULL).  `name` is the schema element's name,
# `label` its dotted path from the column ("tags.list.element"), which
# messages and the file's key name it by; `vec` the R value it was made
# from (the key keeps what Parquet loses of it).
#
# Each node has slots: a column's rows, a list's elements joined.  `ctx`
# says how a node's slots come from the rows: up, the lengths of the lists
# above it (outermost first); depth and def, the schema elements and
# definition levels above it (Parquet readers take at most 255 of each).

PQW_MAX_LEVEL <- 255L

pqw_top_ctx <- function() list(up = list(), depth = 0L, def = 0L)

# The node of `v` (a column, a field, a list's elements joined).  `optional`:
# whether a leaf is OPTIONAL when the caller decides it (pqw_column).
pqw_node <- function(v, name, label, ctx, optional = NULL) {
  if (ctx$depth >= PQW_MAX_LEVEL || ctx$def >= PQW_MAX_LEVEL) {
    pqw_stop("column '%s' nests deeper than Parquet allows (%d levels)", label, PQW_MAX_LEVEL)
  }
  if (is.data.frame(v)) return(pqw_struct(v, name, label, ctx))
  if (inherits(v, "pqw_strings")) return(pqw_strings_leaf(v, name, label, optional))
  if (is.list(v) && (!is.object(v) || identical(class(v), "AsIs"))) {
    return(pqw_list(v, name, label, ctx))
  }
  leaf <- pqw_column(v, label, optional)
  leaf$name <- name
  leaf$label <- label
  leaf$vec <- v
  leaf
}

pqw_group <- function(group, name, label, children, vec = NULL, lengths = NULL) {
  list(name = name, label = label, group = group, children = children, lengths = lengths,
       vec = vec)
}

# The context of a group's children: one element and one definition level
# deeper; a REPEATED group's (its elements, the next list's slots) keeps the
# list's lengths too.  A list's element (or a map's key and value) is two
# deeper than the list: pqw_inner(pqw_inner(ctx), lengths).
pqw_inner <- function(ctx, lengths = NULL) {
  ctx$depth <- ctx$depth + 1L
  ctx$def <- ctx$def + 1L
  if (!is.null(lengths)) ctx$up <- c(ctx$up, list(lengths))
  ctx
}

# A data frame: a STRUCT of its columns (named as a data frame's columns
# must be).
pqw_struct <- function(df, name, label, ctx) {
  if (!length(df)) {
    pqw_stop("column '%s' is a data frame without columns, which Parquet cannot hold", label)
  }
  nm <- pqw_names(names(df), length(df), sprintf("column '%s'", label))
  rows <- .row_names_info(df, type = 2L)
  inner <- pqw_inner(ctx)
  # A loop, not lapply(): each level of nesting takes less of R's C stack.
  children <- vector("list", length(df))
  for (k in seq_along(df)) {
    f <- df[[k]]
    n <- if (is.data.frame(f)) .row_names_info(f, type = 2L)
         else if (inherits(f, "pqw_strings")) f$n else length(f)
    if (n != rows) {
      pqw_stop("column '%s' has %.0f rows, but its data frame %.0f", paste0(label, ".", nm[k]),
               n, rows)
    }
    children[[k]] <- pqw_node(f, nm[k], paste0(label, ".", nm[k]), inner)
  }
  pqw_group("STRUCT", name, label, children, vec = df)
}

# A list-column: a BINARY leaf of raw vectors, a MAP or a LIST.
pqw_list <- function(v, name, label, ctx) {
  l <- unclass(v)
  p <- .Call(C_okf_pq_list_parts, l)
  if (p$first > 0L) {
    first <- l[[p$first]]
    if (p$bad > 0L) pqw_mixed(label, first, p$first, l[[p$bad]], p$bad, ctx)
    if (p$long > 0L) {
      pqw_stop("column '%s' holds a vector of 2^31 elements or more (row %.0f)", label,
               pqw_row_of(ctx, p$long))
    }
  }
  if (p$first == 0L || is.raw(first)) {
    # Raw vectors (NULL: missing) as binary values, as flat columns are.
    return(list(kind = "BINARY", values = l, levels = NULL, optional = any(p$lengths < 0L),
                name = name, label = label, vec = v))
  }
  if (!is.null(dim(first)) && !is.data.frame(first)) {
    pqw_stop("column '%s' is a list of matrices or arrays, which write_parquet() cannot write",
             label)
  }
  if (is.data.frame(first) && length(first) == 2L && setequal(names(first), c("key", "value"))) {
    return(pqw_map(l, first, p, name, label, v, ctx))
  }
  inner <- pqw_inner(pqw_inner(ctx), p$lengths)
  el_label <- paste0(label, ".list.element")
  # The element is OPTIONAL: an NA is a null element.
  element <- pqw_node(pqw_join(l, first, p, el_label, ctx), "element", el_label, inner,
                      optional = TRUE)
  repeated <- pqw_group("REPEATED", "list", paste0(label, ".list"), list(element),
                        lengths = p$lengths)
  pqw_group("LIST", name, label, list(repeated), vec = v)
}

# A list of data frames of columns key and value: a MAP of the keys (a
# REQUIRED leaf: no key may be missing) to the values (OPTIONAL).
pqw_map <- function(l, first, p, name, label, v, ctx) {
  inner <- pqw_inner(pqw_inner(ctx), p$lengths)
  kv_label <- paste0(label, ".key_value")
  kv <- pqw_join(l, first, p, kv_label, ctx)
  key <- pqw_node(kv[["key"]], "key", paste0(kv_label, ".key"), inner)
  if (!is.null(key$group)) {
    pqw_stop("column '%s' is a map whose keys are %s; a map's keys must be single values",
             label, pqw_plural(kv[["key"]]))
  }
  if (key$optional) {
    k <- pqw_first_missing(key)
    if (k > 0L) {
      pqw_stop("column '%s' has a missing map key (row %.0f)", label, pqw_row_of(inner, k))
    }
  }
  key$optional <- FALSE
  value <- pqw_node(kv[["value"]], "value", paste0(kv_label, ".value"), inner, optional = TRUE)
  repeated <- pqw_group("REPEATED", "key_value", kv_label, list(key, value),
                        lengths = p$lengths, vec = kv)
  pqw_group("MAP", name, label, list(repeated), vec = v)
}

# The elements of list l (parts of first's kind; `p` its parts'
# C_okf_pq_list_parts) joined into one value: vectors into one vector with
# first's attributes (but names and dimensions), data frames into one data
# frame of each column's parts joined (checked to be of one kind).  `label`
# names the result, ctx is the list's (its elements are its slots).
pqw_join <- function(l, first, p, label, ctx) {
  slots <- sum(as.double(p$lengths[p$lengths > 0L]))
  if (!is.data.frame(first)) {
    j <- .Call(C_okf_pq_list_concat, l, 0L, p$lengths)
    if (!is.null(j$parts[[1L]])) return(pqw_strings(j$parts[[1L]], slots))
    return(pqw_joined(j$values[[1L]], first, label))
  }
  nm <- pqw_names(names(first), length(first), sprintf("column '%s'", label))
  labels <- paste0(label, ".", nm)
  # Every column of the data frames in one pass.
  j <- if (length(first)) .Call(C_okf_pq_list_concat, l, seq_along(first), p$lengths)
  for (k in which(j$bad > 0L)) {
    pqw_mixed(labels[k], l[[j$first]][[k]], j$first, l[[j$bad[k]]][[k]], j$bad[k], ctx,
              list = FALSE)
  }
  for (k in which(j$uneven > 0L)) {
    pqw_stop("column '%s' is not as long as its data frame in row %.0f", labels[k],
             pqw_row_of(ctx, j$uneven[k]))
  }
  cols <- lapply(seq_along(first), function(k) {
    col <- first[[k]]
    if (!is.null(j$parts[[k]])) return(pqw_strings(j$parts[[k]], slots))
    if (!is.data.frame(col)) return(pqw_joined(j$values[[k]], col, labels[k]))
    parts <- lapply(l, .subset2, k)
    pqw_join(parts, col, .Call(C_okf_pq_list_parts, parts), labels[k], ctx)
  })
  a <- attributes(first)
  a$row.names <- .set_row_names(slots)
  a$names <- nm
  attributes(cols) <- a
  cols
}

# Vectors joined (C_okf_pq_list_concat gives them the attributes of the
# first part).  Lists of a class other than AsIs are refused here: their
# parts do not join.
pqw_joined <- function(values, first, label) {
  if (is.list(first) && is.object(first) && !identical(class(first), "AsIs")) {
    pqw_stop("column '%s' is of class %s, which write_parquet() cannot write", label,
             paste(class(first), collapse = "/"))
  }
  values
}

# Character vectors without attributes are not joined: the native writer
# reads the strings from the parts (a list of them, NULL for none; `n`
# strings in all), which saves a copy of every string's reference.
pqw_strings <- function(parts, n) structure(list(parts = parts, n = n), class = "pqw_strings")

# Their leaf: a STRING column of the parts' strings, without NA unless
# `optional` (NULL: as they are).
pqw_strings_leaf <- function(v, name, label, optional) {
  if (is.null(optional)) optional <- anyNA(v$parts, recursive = TRUE)
  list(kind = "STRING", values = v$parts, parts = TRUE, levels = NULL, optional = optional,
       name = name, label = label, vec = character())
}

# Names of a data frame's columns (or fields): each present, valid UTF-8
# and unique.  `whose` names the frame in messages ("column 's'").
pqw_names <- function(nm, n, whose) {
  if (length(nm) != n) nm <- rep("", n)
  prefix <- if (is.null(whose)) "" else paste0(whose, ": ")
  if (anyNA(nm) || any(!nzchar(nm))) {
    pqw_stop("%severy column must have a name (column %d has none)", prefix,
             which(is.na(nm) | !nzchar(nm))[1])
  }
  nm <- pqw_utf8(nm)
  if (is.numeric(nm)) pqw_stop("%scolumn name %.0f is not valid UTF-8", prefix, nm)
  if (anyDuplicated(nm)) {
    pqw_stop("%scolumn names must be unique ('%s' appears more than once)", prefix,
             nm[anyDuplicated(nm)])
  }
  nm
}

# ---- what went wrong, and where ------------------------------------------------

# The row of slot i of a node of context ctx: each list above maps its
# elements back to the slot that holds them.
pqw_row_of <- function(ctx, i) {
  for (len in rev(ctx$up)) i <- findInterval(i - 1, cumsum(pmax(as.double(len), 0))) + 1L
  i
}

# Refuses a list (`list`, else a data frame column across a list's rows)
# whose element `bad` (slot b) is not of the kind of `first` (slot f).
pqw_mixed <- function(label, first, f, bad, b, ctx, list = TRUE) {
  got <- pqw_kind(bad)
  if (identical(got, pqw_kind(first))) got <- paste(got, pqw_other(first, bad))
  if (list) {
    pqw_stop("column '%s' is a list of %s, but row %.0f holds %s", label, pqw_plural(first),
             pqw_row_of(ctx, b), pqw_article(got))
  }
  pqw_stop("column '%s' is %s in row %.0f, but %s in row %.0f", label,
           pqw_article(pqw_kind(first)), pqw_row_of(ctx, f), pqw_article(got), pqw_row_of(ctx, b))
}

# What a value is, for messages: "integer vector", "factor", "data frame",
# "list", "Date vector".
pqw_kind <- function(x) {
  if (is.data.frame(x)) return("data frame")
  if (is.factor(x)) return(if (is.ordered(x)) "ordered factor" else "factor")
  if (is.list(x) && (!is.object(x) || identical(class(x), "AsIs"))) return("list")
  paste(if (is.object(x)) class(x)[1L] else typeof(x), "vector")
}

pqw_plural <- function(x) paste0(pqw_kind(x), "s")

pqw_article <- function(text) paste(if (grepl("^[aeiouAEIOU]", text)) "an" else "a", text)

# How y differs from x of the same kind.
pqw_other <- function(x, y) {
  if (is.data.frame(x) && !identical(names(x), names(y))) return("with other columns")
  if (is.factor(x) && !identical(levels(x), levels(y))) return("with other levels")
  if (inherits(x, "POSIXct") && !identical(attr(x, "tzone"), attr(y, "tzone"))) {
    return("in another time zone")
  }
  if (inherits(x, "difftime") && !identical(attr(x, "units"), attr(y, "units"))) {
    return("in other units")
  }
  "with other attributes"
}

# The first slot of a leaf whose value is missing (as the native writer
# takes its values), or 0.
pqw_first_missing <- function(leaf) {
  x <- if (isTRUE(leaf$parts)) unlist(leaf$values, use.names = FALSE) else leaf$values
  miss <- switch(leaf$kind,
    DOUBLE = is.na(x) & !is.nan(x),
    INT64 = { u <- unclass(x); u == 0 & 1 / u == -Inf },
    BINARY = vapply(x, is.null, NA),
    is.na(x))
  k <- which(miss)
  if (length(k)) k[1L] else 0L
}

# The file's key names a nested leaf (or group) by its dotted path, which a
# column whose name has dots may also be: two of the same name are refused.
pqw_check_labels <- function(nodes) {
  nested <- !vapply(nodes, function(n) is.null(n$group), NA)
  if (!any(nested)) return(invisible())
  labels <- vapply(nodes, `[[`, "", "label")
  todo <- nodes[nested]
  while (length(todo)) {
    n <- todo[[length(todo)]]
    todo[[length(todo)]] <- NULL
    kids <- n$children
    labels <- c(labels, vapply(kids, `[[`, "", "label"))
    todo <- c(todo, kids[!vapply(kids, function(k) is.null(k$group), NA)])
  }
  dup <- anyDuplicated(labels)
  if (dup) {
    pqw_stop(paste("two columns would both be named '%s' in the file (a column whose name has",
                   "dots, and the path of a nested one); rename one"), labels[dup])
  }
  invisible()
}

# ---- what the schema and the key get ---------------------------------------------

# The nodes depth first, as the native writer takes them: a group's record
# (name, label, group, children: their count, lengths), then its children's.
pqw_preorder <- function(nodes) {
  if (all(vapply(nodes, function(n) is.null(n$group), NA))) return(nodes)
  out <- list()
  for (top in nodes) {
    # Without recursion: the nodes still to visit, the next one last.
    todo <- list(top)
    while (length(todo)) {
      n <- todo[[length(todo)]]
      todo[[length(todo)]] <- NULL
      if (!is.null(n$group)) {
        todo <- c(todo, rev(n$children))
        n <- list(name = n$name, label = n$label, group = n$group,
                  children = length(n$children), lengths = n$lengths)
      }
      out[[length(out) + 1L]] <- n
    }
  }
  out
}

# The key's entries of a column's node and those below it, by label: a
# leaf's as a flat column of its values would have (`rows`: whether the
# file has rows), a group's its value's attributes and, for a data frame,
# what pqm_frame_meta keeps of it.  Returns list(entries, names).
pqw_node_meta <- function(node, rows) {
  entries <- list()
  labels <- character()
  walk <- function(n) {
    e <- if (!is.null(n$vec)) pqm_column_meta(n$vec, n$label, rows = rows, count = n$count)
    if (!is.null(n$group) && is.data.frame(n$vec)) {
      fr <- pqm_frame_meta(n$vec, sprintf("column '%s'", n$label))
      if (!is.null(fr)) e$frame <- fr
    }
    if (!is.null(e)) {
      entries[[length(entries) + 1L]] <<- e
      labels[length(labels) + 1L] <<- n$label
    }
    for (ch in n$children) walk(ch)
  }
  walk(node)
  list(entries = entries, names = labels)
}
