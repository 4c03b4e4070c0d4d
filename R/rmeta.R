# What Parquet's types lose of R columns, kept in the file's key-value
# metadata under the key "oskelfile.r" as one JSON text (jsonlite writes
# and reads it):
#
#   {"version":1,"columns":[
#     {"name":"f","class":"factor","levels":["b","a","unused"],"ordered":false},
#     {"name":"t","tzone":"Europe/Paris"},
#     {"name":"i","class":"integer64"},
#     {"name":"d","class":"difftime","units":"mins"},
#     {"name":"x","attributes":{"label":{"type":"character","value":["Age"]},
#                               "w":{"type":"double","value":[1.5,null,"Inf"],
#                                    "names":["a","b","c"]}}}]}
#
# Only columns that need it have an entry; an entry may combine fields (a
# factor with attributes).  Fields:
#   name        the column's name (required)
#   class       "factor" (then levels, in order, unused ones included, and
#               ordered), "integer64", or "difftime" (then units: secs, mins,
#               hours, days or weeks)
#   tzone       a POSIXct column's time zone attribute (its first element;
#               "" included)
#   attributes  the column's other attributes by name: type logical, integer,
#               double or character, value an array, names (optional) an
#               array as long
# Values: NA is null; doubles have 17 significant digits, NaN, Inf and -Inf
# are the strings "NaN", "Inf" and "-Inf"; strings are UTF-8 with JSON
# escapes.  Arrays stay arrays when they hold one value (a factor of one
# level), and the other fields are single values.
#
# Attributes that are not kept as attributes: class (the class is kept
# through the column's type and the fields above), names, dim, dimnames,
# row.names, tsp, and levels, tzone and units (kept through the fields
# above for the classes they belong to, dropped silently elsewhere).  Any
# other attribute is kept when it is a logical, integer, double or character
# vector whose only attribute is (optionally) names; else it is dropped with
# a warning.
#
# Reading: the text is untrusted.  pqm_decode gives the entries or signals
# an error (class "pqm_damaged", whose message says what is wrong); fields
# it does not know, and class values it does not know, are ignored; a
# version above 1 signals an error of class "pqm_newer" (the reader ignores
# the whole key with a warning).  Nesting is limited to PQM_MAX_DEPTH,
# checked before jsonlite reads the text; the checks around jsonlite are
# regular expressions whose work is linear in the text's size.

PQM_KEY <- "oskelfile.r"
PQM_VERSION <- 1
PQM_MAX_DEPTH <- 16L
PQM_NOT_ATTRIBUTES <- c("class", "names", "dim", "dimnames", "row.names", "tsp", "levels",
                        "tzone", "units")
PQM_UNITS <- c(secs = 1, mins = 60, hours = 3600, days = 86400, weeks = 604800)
PQM_ATTRIBUTE_TYPES <- c("logical", "integer", "double", "character")

# ---- what a column needs kept ------------------------------------------------

# The entry to keep for column vector `v` named `name` (a list with the
# fields class, levels, ordered, tzone, units, attributes as they apply), or
# NULL when nothing needs keeping.
pqm_column_meta <- function(v, name) {
  e <- list()
  if (is.factor(v)) {
    levels <- enc2utf8(levels(v))
    if (!all(validUTF8(levels))) {
      okf_abort("argument", "parquet: the levels of column '%s' are not valid UTF-8", name)
    }
    e$class <- "factor"
    e$levels <- levels
    e$ordered <- is.ordered(v)
  } else if (inherits(v, "POSIXct")) {
    # No time zone is R's current one: kept as "", which reads back the same.
    tz <- attr(v, "tzone", exact = TRUE)
    if (is.null(tz)) tz <- ""
    if (is.character(tz) && length(tz) >= 1L && !is.na(tz[1L])) {
      tz <- enc2utf8(tz[1L])
      if (validUTF8(tz)) e$tzone <- tz
    }
  } else if (inherits(v, "integer64")) {
    e$class <- "integer64"
  } else if (inherits(v, "difftime") && !inherits(v, "hms")) {
    u <- attr(v, "units", exact = TRUE)
    if (is.character(u) && length(u) == 1L && u %in% names(PQM_UNITS)) {
      e$class <- "difftime"
      e$units <- u
    }
  }
  a <- pqm_attributes(v, name)
  if (length(a)) e$attributes <- a
  if (length(e)) e else NULL
}

# The attributes of v to keep, by name, each a bare vector with its names.
pqm_attributes <- function(v, name) {
  a <- attributes(v)
  a <- a[setdiff(names(a), PQM_NOT_ATTRIBUTES)]
  out <- list()
  for (k in names(a)) {
    x <- a[[k]]
    why <- pqm_attribute_problem(x, k)
    if (!is.null(why)) {
      warning(sprintf("parquet: attribute '%s' of column '%s' is not kept (%s)", k, name, why),
              call. = FALSE)
      next
    }
    if (is.character(x)) x[] <- enc2utf8(x)
    if (!is.null(names(x))) names(x) <- enc2utf8(names(x))
    out[[enc2utf8(k)]] <- x
  }
  out
}

pqm_attribute_problem <- function(x, k) {
  other <- setdiff(names(attributes(x)), "names")
  if (!typeof(x) %in% PQM_ATTRIBUTE_TYPES || length(other)) {
    return("only logical, integer, double and character vectors are")
  }
  nm <- names(x)
  text <- c(enc2utf8(k), if (is.character(x)) enc2utf8(x[!is.na(x)]),
            if (!is.null(nm)) enc2utf8(nm[!is.na(nm)]))
  if (!all(validUTF8(text))) return("its text is not valid UTF-8")
  NULL
}

# ---- encoding -------------------------------------------------------------------

# One JSON text for the entries of the columns `names` (NULL entries are
# left out), or NULL when every entry is NULL.  Nothing is unboxed but what
# is wrapped in unbox(), so vectors are arrays whatever their length.
pqm_encode <- function(entries, names) {
  keep <- which(!vapply(entries, is.null, TRUE))
  if (!length(keep)) return(NULL)
  # Without names: the columns are an array, not an object.
  cols <- lapply(unname(keep), function(i) pqm_entry_json(entries[[i]], names[[i]]))
  json <- jsonlite::toJSON(list(version = jsonlite::unbox(PQM_VERSION), columns = cols),
                           auto_unbox = FALSE, na = "null", null = "null", json_verbatim = TRUE)
  enc2utf8(as.character(json))
}

# The entry as the list jsonlite writes, its fields in the order above.
pqm_entry_json <- function(e, name) {
  one <- function(x) jsonlite::unbox(pqm_utf8(x))
  f <- list(name = one(name))
  if (!is.null(e$class)) f$class <- one(e$class)
  if (!is.null(e$levels)) f$levels <- pqm_utf8(e$levels)
  if (!is.null(e$ordered)) f$ordered <- jsonlite::unbox(isTRUE(e$ordered))
  if (!is.null(e$tzone)) f$tzone <- one(e$tzone)
  if (!is.null(e$units)) f$units <- one(e$units)
  if (length(e$attributes)) {
    a <- lapply(e$attributes, pqm_attribute_json)
    names(a) <- pqm_utf8(names(e$attributes))
    f$attributes <- a
  }
  f
}

pqm_attribute_json <- function(x) {
  value <- switch(typeof(x), double = pqm_doubles_json(x), character = pqm_utf8(x),
                  as.vector(x))
  f <- list(type = jsonlite::unbox(typeof(x)), value = value)
  if (!is.null(names(x))) f$names <- pqm_utf8(names(x))
  f
}

# jsonlite writes doubles with 15 significant digits at most, which loses
# bits: they are written here with 17, NA as null and NaN, Inf and -Inf as
# strings, and jsonlite puts the array in as it is (json_verbatim).
pqm_doubles_json <- function(x) {
  s <- sprintf("%.17g", x)
  s[is.na(x)] <- "null"
  s[is.nan(x)] <- '"NaN"'
  s[x %in% Inf] <- '"Inf"'
  s[x %in% -Inf] <- '"-Inf"'
  structure(paste0("[", paste(s, collapse = ","), "]"), class = "json")
}

# Text to write, bare and in UTF-8 (NA stays NA): nothing else is written.
pqm_utf8 <- function(x) {
  x <- enc2utf8(as.character(x))
  if (!all(validUTF8(x[!is.na(x)]))) {
    okf_abort("argument", "parquet: internal: text that is not valid UTF-8")
  }
  x
}

# ---- decoding ---------------------------------------------------------------------

# The entries of a JSON text, by column name (the first entry of a name
# counts).  Signals "pqm_damaged" or "pqm_newer" (see above).
pqm_decode <- function(text) {
  if (!is.character(text) || length(text) != 1L || is.na(text)) pqm_bad("it is not a text")
  text <- enc2utf8(text)
  if (!validUTF8(text)) pqm_bad("it is not valid UTF-8")
  pqm_entries(pqm_parse(text))
}

pqm_bad <- function(detail) {
  stop(structure(class = c("pqm_damaged", "error", "condition"),
                 list(message = detail, call = NULL)))
}

# A JSON string, or the rest of the text after a quote that is not closed
# (the text is not JSON then).  It matches at every quote it starts from
# and quantifiers are possessive: no backtracking over long strings.
PQM_STRING <- '"(?:[^"\\\\]++|\\\\[\\s\\S])*+(?:"|\\\\?\\z)'

# The number -0, which jsonlite reads as the integer 0, losing its sign.
PQM_MINUS_ZERO <- "(?<![eE])-0(?![0-9.eE])"

# The value of a JSON text as jsonlite reads it without simplifying: an
# object is a list with names, an array a list without, a scalar a vector
# of length one, null NULL.  jsonlite is more lenient than JSON in places,
# and these are refused around it: nesting deeper than PQM_MAX_DEPTH (the
# text is not read then), comments, and escapes it would let through
# (below).  A -0 is read as -0.0, which keeps its sign.
pqm_parse <- function(text) {
  if (!grepl("[^ \t\n\r]", text, perl = TRUE)) pqm_bad("it is empty")
  outside <- gsub(PQM_STRING, '""', text, perl = TRUE, useBytes = TRUE)
  if (pqm_depth(outside) > PQM_MAX_DEPTH) pqm_bad("it is nested too deeply")
  if (grepl("/", outside, fixed = TRUE)) pqm_bad("it is not valid JSON")
  if (grepl(PQM_MINUS_ZERO, outside, perl = TRUE, useBytes = TRUE)) {
    text <- gsub(paste0(PQM_STRING, "(*SKIP)(*FAIL)|", PQM_MINUS_ZERO), "-0.0", text,
                 perl = TRUE, useBytes = TRUE)
    Encoding(text) <- "UTF-8"
  }
  # A warning (a byte order mark) is as bad as an error.
  bad <- function(e) pqm_bad("it is not valid JSON")
  v <- tryCatch(jsonlite::parse_json(text, simplifyVector = FALSE), error = bad, warning = bad)
  if (grepl("\\u", text, fixed = TRUE)) pqm_check_escapes(text)
  v
}

# How deep arrays and objects nest in a text without its strings.
pqm_depth <- function(outside) {
  b <- utf8ToInt(gsub("[^][{}]", "", outside, perl = TRUE, useBytes = TRUE))
  if (!length(b)) return(0L)
  max(cumsum(ifelse(b %in% utf8ToInt("[{"), 1L, -1L)))
}

# jsonlite ends a string at \u0000, and turns a lone surrogate into "?" or
# into bytes that are not UTF-8: text with either is refused.  The text is
# JSON, so every backslash is in a string and starts an escape.
pqm_check_escapes <- function(text) {
  m <- gregexpr("\\\\(?:u[0-9A-Fa-f]{4}|[\\s\\S])", text, perl = TRUE, useBytes = TRUE)[[1]]
  what <- regmatches(text, list(m))[[1]]
  u <- startsWith(what, "\\u")
  if (!any(u)) return(invisible())
  code <- strtoi(substring(what[u], 3L, 6L), 16L)
  at <- as.integer(m)[u]
  if (any(code == 0L)) pqm_bad("a string holds a NUL character")
  high <- code >= 0xD800 & code <= 0xDBFF
  low <- code >= 0xDC00 & code <= 0xDFFF
  # A high surrogate pairs with the low one written right after it.
  paired <- high & c(low[-1L], FALSE) & c(diff(at), 0L) == 6L
  if (any(high & !paired) || any(low & !c(FALSE, paired[-length(paired)]))) {
    pqm_bad("a string holds a lone surrogate")
  }
  invisible()
}

# ---- the entries --------------------------------------------------------------------

pqm_is_object <- function(v) is.list(v) && !is.null(names(v))
pqm_is_array <- function(v) is.list(v) && is.null(names(v))

# Whether an object has key: a null value is there, and is not a string.
pqm_has <- function(obj, key) key %in% names(obj)

# The first value of key in an object, or NULL.
pqm_get <- function(obj, key) {
  k <- match(key, names(obj))
  if (is.na(k)) NULL else obj[[k]]
}

pqm_string <- function(v, what) {
  if (!is.character(v) || length(v) != 1L) pqm_bad(sprintf("%s is not a string", what))
  v
}

pqm_strings <- function(v, what, null = FALSE) {
  kind <- if (pqm_is_array(v)) vapply(v, typeof, "") else "not an array"
  if (!all(kind %in% c("character", if (null) "NULL"))) {
    pqm_bad(sprintf("%s is not an array of strings", what))
  }
  out <- rep(NA_character_, length(v))
  s <- kind == "character"
  out[s] <- as.character(unlist(v[s]))
  out
}

pqm_entries <- function(root) {
  if (!pqm_is_object(root)) pqm_bad("it is not a JSON object")
  ver <- pqm_get(root, "version")
  if (!is.numeric(ver) || length(ver) != 1L) pqm_bad("it has no version number")
  v <- as.double(ver)
  if (v > PQM_VERSION && v == trunc(v)) {
    stop(structure(class = c("pqm_newer", "error", "condition"),
                   list(message = sprintf("%.0f", v), call = NULL)))
  }
  if (v != PQM_VERSION) {
    shown <- sprintf("%.15g", v)
    if (as.double(shown) != v) shown <- sprintf("%.17g", v)
    pqm_bad(sprintf("its version is %s", shown))
  }
  cols <- pqm_get(root, "columns")
  if (!pqm_is_array(cols)) pqm_bad("its columns are not an array of objects")
  if (!length(cols)) return(list())
  e <- lapply(cols, pqm_entry)
  keys <- vapply(e, `[[`, "", "name")
  first <- !duplicated(keys)
  structure(lapply(e[first], `[[`, "entry"), names = keys[first])
}

# list(name, entry) from a column's object.
pqm_entry <- function(obj) {
  if (!pqm_is_object(obj)) pqm_bad("its columns are not an array of objects")
  name <- pqm_string(pqm_get(obj, "name"), "a column's name")
  what <- sprintf("column '%s'", name)
  e <- list()
  if (pqm_has(obj, "class")) {
    cls <- pqm_string(pqm_get(obj, "class"), sprintf("the class of %s", what))
    if (cls == "factor") {
      if (!pqm_has(obj, "levels")) pqm_bad(sprintf("factor %s has no levels", what))
      ord <- if (pqm_has(obj, "ordered")) pqm_get(obj, "ordered") else FALSE
      if (!is.logical(ord) || length(ord) != 1L) {
        pqm_bad(sprintf("the ordered flag of %s is not true or false", what))
      }
      e$class <- "factor"
      e$levels <- pqm_strings(pqm_get(obj, "levels"), sprintf("the levels of %s", what))
      e$ordered <- ord
    } else if (cls == "integer64") {
      e$class <- "integer64"
    } else if (cls == "difftime") {
      u <- ""
      if (pqm_has(obj, "units")) {
        u <- pqm_string(pqm_get(obj, "units"), sprintf("the units of %s", what))
      }
      if (!u %in% names(PQM_UNITS)) pqm_bad(sprintf("difftime %s has no valid units", what))
      e$class <- "difftime"
      e$units <- u
    }
  }
  if (pqm_has(obj, "tzone")) {
    e$tzone <- pqm_string(pqm_get(obj, "tzone"), sprintf("the time zone of %s", what))
  }
  if (pqm_has(obj, "attributes")) {
    a <- pqm_get(obj, "attributes")
    if (!pqm_is_object(a)) pqm_bad(sprintf("the attributes of %s are not an object", what))
    if (length(a)) e$attributes <- pqm_attribute_values(a, what)
  }
  list(name = name, entry = e)
}

pqm_attribute_values <- function(a, what) {
  keys <- names(a)
  if (anyDuplicated(keys)) pqm_bad(sprintf("%s has an attribute twice", what))
  if (any(keys %in% PQM_NOT_ATTRIBUTES) || any(!nzchar(keys))) {
    pqm_bad(sprintf("%s has an attribute that cannot be set", what))
  }
  out <- lapply(seq_along(a), function(k) {
    where <- sprintf("attribute '%s' of %s", keys[k], what)
    x <- a[[k]]
    if (!pqm_is_object(x)) pqm_bad(sprintf("%s is not an object", where))
    type <- ""
    if (pqm_has(x, "type")) {
      type <- pqm_string(pqm_get(x, "type"), sprintf("the type of %s", where))
    }
    if (!type %in% PQM_ATTRIBUTE_TYPES) pqm_bad(sprintf("%s has no valid type", where))
    val <- pqm_get(x, "value")
    if (!pqm_is_array(val) || any(vapply(val, is.list, NA))) {
      pqm_bad(sprintf("the value of %s is not an array", where))
    }
    v <- pqm_typed(val, type, where)
    if (pqm_has(x, "names")) {
      nm <- pqm_strings(pqm_get(x, "names"), sprintf("the names of %s", where), null = TRUE)
      if (length(nm) != length(v)) pqm_bad(sprintf("the names of %s are not as many as its values", where))
      names(v) <- nm
    }
    v
  })
  names(out) <- keys
  out
}

# An array of scalars (a list of vectors of length one, NULL for null) as a
# vector of the type.  Integers and doubles are read as doubles first; a
# double may also be one of the strings "NaN", "Inf" and "-Inf".
pqm_typed <- function(val, type, where) {
  fail <- function() pqm_bad(sprintf("the value of %s does not fit its type", where))
  kind <- vapply(val, typeof, "")
  number <- type %in% c("integer", "double")
  fits <- if (number) c("integer", "double") else type
  special <- kind == "character" & type == "double"
  if (!all(kind %in% c(fits, "NULL") | special)) fail()
  out <- rep(if (number) NA_real_ else as.vector(NA, type), length(val))
  ok <- kind %in% fits
  if (any(ok)) out[ok] <- unlist(val[ok])
  if (any(special)) {
    values <- c("NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf)
    s <- unlist(val[special])
    if (!all(s %in% names(values))) fail()
    out[special] <- unname(values[s])
  }
  if (type == "integer") {
    if (!all(is.na(out) | (out == trunc(out) & abs(out) <= 2147483647))) fail()
    out <- as.integer(out)
  }
  out
}
