# The `filter` of read_parquet(): an R expression over the columns, such as
# year >= 2024 & country %in% c("NL", "BE").  Symbols that name columns are
# the columns; everything else is evaluated in the caller's environment.
#
# Before reading, pq_filter_prune() skips the units of data (a file by its
# Hive partition values, a row group by its statistics) where the
# expression cannot be TRUE for any row; after reading, pq_filter_rows()
# keeps the rows where it is TRUE, so that the result is subset() of what
# a read of everything would give.

# The filter read_parquet() was given: NULL for none, else list(expr, env)
# with the expression and the environment its other symbols come from.
# `expr_quoted` is substitute(filter) and `env` the caller's frame.  A
# symbol whose value is a quoted expression (a call, a name or a one-sided
# formula ~ expr) or NULL stands for that value; a formula brings its own
# environment.  quote(expr) and ~ expr are taken as written too.
pq_filter_capture <- function(expr_quoted, env) {
  e <- expr_quoted
  if (is.null(e) || identical(e, quote(expr = ))) return(NULL)
  if (is.name(e)) {
    val <- tryCatch(eval(e, env), error = function(c) e)
    if (is.null(val)) return(NULL)
    if (is.call(val) || is.name(val)) e <- val
  }
  if (is.call(e) && identical(e[[1L]], quote(`~`))) {
    if (length(e) != 2L) pq_filter_unusable()
    if (is.environment(attr(e, ".Environment"))) env <- attr(e, ".Environment")
    e <- e[[2L]]
  } else if (is.call(e) && identical(e[[1L]], quote(quote)) && length(e) == 2L) {
    e <- e[[2L]]
  }
  if (!is.call(e) && !is.name(e) && !(is.logical(e) && length(e) == 1L && !is.object(e))) {
    pq_filter_unusable()
  }
  list(expr = e, env = env)
}

pq_filter_unusable <- function() {
  okf_abort("argument",
            "parquet: `filter` must be an expression over the columns, such as year >= 2024")
}

# Which of the column names `names` the filter refers to.
pq_filter_columns <- function(f, names) {
  if (is.null(f)) return(character())
  names[names %in% all.vars(f$expr)]
}

# The rows of the data frame `data` where the filter is TRUE (NA is not).
pq_filter_rows <- function(f, data) {
  keep <- pq_filter_keep(f, data)
  if (isTRUE(keep)) seq_len(nrow(data)) else keep
}

# The same, or TRUE when every row is kept (no vector of their numbers).
pq_filter_keep <- function(f, data) {
  n <- nrow(data)
  if (is.null(f)) return(TRUE)
  keep <- tryCatch(eval(f$expr, data, f$env), error = pq_filter_failed)
  if (!is.logical(keep) || !length(keep) %in% c(1L, n)) {
    okf_abort("argument", "parquet: `filter` must give TRUE or FALSE for each row, not %s",
              pq_filter_what(keep))
  }
  keep <- as.vector(keep)
  if (!anyNA(keep) && all(keep)) return(TRUE)
  which(rep_len(keep, n))
}

pq_filter_failed <- function(c) {
  okf_abort("argument", "parquet: `filter` failed: %s", conditionMessage(c))
}

# "a character vector of length 3", "a factor of length 2", "NULL".
pq_filter_what <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  what <- if (is.object(x)) class(x)[1L] else typeof(x)
  if (!is.object(x) && is.atomic(x)) what <- paste(what, "vector")
  sprintf("%s %s of length %d", if (grepl("^[aeiou]", what)) "an" else "a", what, length(x))
}

# Which of U units of data may hold a row where the filter is TRUE: FALSE
# where none can, TRUE otherwise (also where nothing is known; a single
# TRUE when `stats` is empty).  `stats` has an entry per column with
# statistics, list(min, max, null_count, rows), each of length U: min and
# max of the unit's non-null values (NA when unknown; vectors of the
# column's R class, a factor's as character, an ordered factor's as the
# ordered factor), the count of nulls (NA when unknown) and the count of
# rows (NA when unknown).  `columns` are all the dataset's column names: a
# symbol among them is a column even without statistics, never a variable
# of the caller.
#
# Each part of the expression gets two flags per unit: whether it may be
# TRUE and whether it may be FALSE for some row.  NA is neither: !, & and
# | are TRUE only through operands that are TRUE or FALSE.  Comparisons
# (== != < <= > >=) and %in% of a column with a constant, is.na() of a
# column, a logical column, !, &, | and parentheses are decided by the
# statistics; constants (parts without columns) are evaluated once; other
# parts may be anything.
#
# A constant compares with a column only when R compares them as the
# statistics are ordered: numbers (integer or double), strings, dates,
# date-times, logicals.  Statistics order strings by their UTF-8 bytes,
# which is R's order only in the C collation (elsewhere R collates "a"
# before "B"), so < <= > >= prune strings only there and only for ASCII
# bounds and constants; == != %in% compare strings exactly anywhere, but
# not an ordered factor's range (its levels order it).  A double column
# may hold NaN, which statistics leave out.
#
# The pruned read must give what subset() of the whole read gives, so
# nothing is pruned when a part's value for a row depends on other rows:
# a function not known to work row by row (mean(x), &&, ||, x$y), a
# constant of length other than 1 meeting a column (x + 1:2), a %in%
# table made of columns.
pq_filter_prune <- function(f, stats, columns = names(stats)) {
  if (!length(stats)) return(TRUE)
  u <- length(stats[[1L]]$rows)
  if (is.null(f)) return(rep(TRUE, u))
  cx <- new.env(parent = emptyenv())
  cx$stats <- stats
  cx$columns <- union(columns, names(stats))
  cx$env <- f$env
  cx$u <- u
  cx$rowwise <- TRUE
  may_true <- pq_tri(f$expr, cx)$t
  if (cx$rowwise) may_true else rep(TRUE, u)
}

PQ_COMPARE <- c("==", "!=", "<", "<=", ">", ">=")
PQ_FLIPPED <- c("==" = "==", "!=" = "!=", "<" = ">", "<=" = ">=", ">" = "<", ">=" = "<=")
# Functions whose value for a row depends on that row alone.
PQ_ROWWISE <- c(PQ_COMPARE, "(", "!", "&", "|", "xor", "+", "-", "*", "/", "^", "%%", "%/%",
                "is.na", "is.nan", "is.finite", "is.infinite", "abs", "sign", "sqrt", "exp",
                "log", "log2", "log10", "log1p", "round", "signif", "floor", "ceiling", "trunc",
                "nchar", "toupper", "tolower", "substr", "substring", "startsWith", "endsWith",
                "grepl", "as.numeric", "as.double", "as.integer", "as.character", "as.logical")

pq_flags <- function(t, f) list(t = t, f = f)
pq_unknown <- function(cx) pq_flags(rep(TRUE, cx$u), rep(TRUE, cx$u))
pq_maybe <- function(x) is.na(x) | x
pq_not <- function(a) pq_flags(a$f, a$t)
pq_not_rowwise <- function(cx) {
  cx$rowwise <- FALSE
  pq_unknown(cx)
}

pq_has_columns <- function(e, cx) any(all.vars(e) %in% cx$columns)
pq_is_column <- function(e, cx) is.name(e) && as.character(e) %in% cx$columns

pq_constant <- function(e, cx) tryCatch(eval(e, cx$env), error = pq_filter_failed)

# The flags of expression `e`.
pq_tri <- function(e, cx) {
  if (!pq_has_columns(e, cx)) return(pq_constant_flags(pq_constant(e, cx), cx))
  if (is.name(e)) return(pq_compare("==", e, TRUE, cx))
  op <- if (is.name(e[[1L]])) as.character(e[[1L]]) else ""
  nargs <- length(e) - 1L
  if (op == "(" && nargs == 1L) return(pq_tri(e[[2L]], cx))
  if (op == "!" && nargs == 1L) return(pq_not(pq_tri(e[[2L]], cx)))
  if (op %in% c("&", "|") && nargs == 2L) {
    a <- pq_tri(e[[2L]], cx)
    b <- pq_tri(e[[3L]], cx)
    return(if (op == "&") pq_flags(a$t & b$t, a$f | b$f) else pq_flags(a$t | b$t, a$f & b$f))
  }
  if (op %in% PQ_COMPARE && nargs == 2L) {
    if (pq_is_column(e[[2L]], cx) && !pq_has_columns(e[[3L]], cx)) {
      return(pq_compare(op, e[[2L]], pq_constant(e[[3L]], cx), cx))
    }
    if (pq_is_column(e[[3L]], cx) && !pq_has_columns(e[[2L]], cx)) {
      return(pq_compare(PQ_FLIPPED[[op]], e[[3L]], pq_constant(e[[2L]], cx), cx))
    }
  }
  if (op == "%in%" && nargs == 2L) {
    if (pq_has_columns(e[[3L]], cx)) return(pq_not_rowwise(cx))
    if (pq_is_column(e[[2L]], cx)) return(pq_in(e[[2L]], pq_constant(e[[3L]], cx), cx))
    pq_tri(e[[2L]], cx)
    return(pq_unknown(cx))
  }
  if (op == "is.na" && nargs == 1L && pq_is_column(e[[2L]], cx)) return(pq_is_na(e[[2L]], cx))
  if (!op %in% PQ_ROWWISE) return(pq_not_rowwise(cx))
  args <- as.list(e)[-1L]
  for (i in seq_along(args)) if (!identical(args[[i]], quote(expr = ))) pq_tri(args[[i]], cx)
  pq_unknown(cx)
}

# A constant where a row's value goes: it must have length 1 (a longer one
# pairs with rows by position), and it counts as a logical.
pq_constant_flags <- function(v, cx) {
  if (length(v) != 1L) return(pq_not_rowwise(cx))
  if (is.object(v) || !(is.logical(v) || is.numeric(v))) return(pq_unknown(cx))
  v <- as.logical(v)
  pq_flags(rep(isTRUE(v), cx$u), rep(isFALSE(v), cx$u))
}

# What unit's rows may be: null, a value, NaN (not in a double's
# statistics).
pq_may_null <- function(s) is.na(s$null_count) | s$null_count > 0
pq_may_value <- function(s) is.na(s$null_count) | is.na(s$rows) | s$null_count < s$rows
pq_may_nan <- function(s) pq_may_value(s) & (is.double(s$min) && !is.object(s$min))

# The kind of values whose comparisons statistics decide; NA for others.
pq_kind <- function(x) {
  if (is.character(x) || is.factor(x)) return("character")
  for (cl in c("Date", "POSIXct")) if (inherits(x, cl)) return(cl)
  if (is.object(x)) return(NA)
  if (is.numeric(x)) "numeric" else if (is.logical(x)) "logical" else NA
}

# The statistics `s` and the constants `k` as comparable numbers (strings
# by their ranks in UTF-8 byte order); NULL when they do not compare.
pq_keys <- function(s, k) {
  kind <- pq_kind(s$min)
  if (is.na(kind) || (length(k) && !identical(pq_kind(k), kind))) return(NULL)
  if (is.factor(k)) k <- as.character(k)
  u <- length(s$min)
  v <- c(as.vector(s$min), as.vector(s$max), as.vector(k))
  v <- if (kind == "character") pq_byte_ranks(v) else as.double(v)
  list(min = v[seq_len(u)], max = v[u + seq_len(u)], k = v[-seq_len(2L * u)])
}

# Flags of `column op k` for a constant k.
pq_compare <- function(op, column, k, cx) {
  if (length(k) != 1L) return(pq_not_rowwise(cx))
  s <- cx$stats[[as.character(column)]]
  if (is.null(s)) return(pq_unknown(cx))
  if (is.atomic(k) && is.na(k)) return(pq_flags(rep(FALSE, cx$u), rep(FALSE, cx$u)))
  key <- pq_keys(s, k)
  if (is.null(key)) return(pq_unknown(cx))
  if (op %in% c("<", "<=", ">", ">=") && identical(pq_kind(s$min), "character")) {
    ok <- !is.ordered(s$min) && Sys.getlocale("LC_COLLATE") %in% c("C", "POSIX") &&
      pq_ascii(as.character(k))
    ok <- ok & pq_ascii(as.character(s$min)) & pq_ascii(as.character(s$max))
    key$min[!ok] <- NA
    key$max[!ok] <- NA
  }
  lo <- key$min
  hi <- key$max
  k <- key$k
  tf <- switch(op,
    "==" = , "!=" = list(lo <= k & hi >= k, !(lo == k & hi == k)),
    "<" = list(lo < k, hi >= k),
    "<=" = list(lo <= k, hi > k),
    ">" = list(hi > k, lo <= k),
    ">=" = list(hi >= k, lo < k))
  if (op == "!=") tf <- rev(tf)
  val <- pq_may_value(s)
  pq_flags(val & pq_maybe(tf[[1L]]), val & pq_maybe(tf[[2L]]))
}

# Ranks of strings in UTF-8 byte order (the radix sort's in any locale),
# equal strings sharing theirs; NA for NA.
pq_byte_ranks <- function(x) {
  x <- enc2utf8(as.character(x))
  o <- order(x, method = "radix")
  sorted <- x[o]
  r <- numeric(length(x))
  r[o] <- cumsum(c(TRUE, sorted[-1L] != sorted[-length(sorted)]))
  r[is.na(x)] <- NA
  r
}

pq_ascii <- function(x) !is.na(x) & !grepl("[^\x01-\x7f]", x, useBytes = TRUE)

# Flags of `column %in% table` (never NA): a null row is in the table when
# the table has NA, a NaN row when it has NaN.
pq_in <- function(column, table, cx) {
  s <- cx$stats[[as.character(column)]]
  if (is.null(s) || !(is.null(table) || is.atomic(table))) return(pq_unknown(cx))
  nan <- if (is.double(table)) is.nan(table) else logical(length(table))
  has_nan <- any(nan)
  has_na <- any(is.na(table) & !nan)
  key <- pq_keys(s, unique(table[!is.na(table)]))
  if (is.null(key)) return(pq_unknown(cx))
  t <- rep(FALSE, cx$u)
  f <- rep(TRUE, cx$u)
  for (k in key$k) {
    t <- t | pq_maybe(key$min <= k & key$max >= k)
    f <- f & !((key$min == k & key$max == k) %in% TRUE)
  }
  val <- pq_may_value(s)
  null <- pq_may_null(s)
  nan <- pq_may_nan(s)
  pq_flags((val & t) | (null & has_na) | (nan & has_nan),
           (val & f) | (null & !has_na) | (nan & !has_nan))
}

pq_is_na <- function(column, cx) {
  s <- cx$stats[[as.character(column)]]
  if (is.null(s)) return(pq_unknown(cx))
  pq_flags(pq_may_null(s) | pq_may_nan(s), pq_may_value(s))
}
