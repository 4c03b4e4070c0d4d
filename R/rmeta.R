# What Parquet's types lose of R columns and of the data frame, kept in the
# file's key-value metadata under the key "oskelfile.r" as one JSON text
# (jsonlite writes and reads it):
#
#   {"version":1,"columns":[
#     {"name":"f","class":"factor","ordered":false},
#     {"name":"g","class":"factor","ordered":false,"na_level":3},
#     {"name":"t","tzone":"Europe/Paris"},
#     {"name":"i","class":"integer64"},
#     {"name":"d","class":"difftime","units":"days","count":"units"},
#     {"name":"h","class":"hms","count":"us"},
#     {"name":"a","asis":true},
#     {"name":"x","attributes":{"label":{"type":"character","value":["Age"]},
#                               "w":{"type":"double","value":[1.5,null,"Inf"],
#                                    "names":["a","b","c"]}}}],
#    "frame":{"class":["tbl_df","tbl","data.frame"],"row_names":["r1","r2"],
#             "attributes":{...}}}
#
# Only columns that need it have an entry; an entry may combine fields (a
# factor with attributes).  A nested column's leaves have entries of their
# own, named by the leaf's dotted path ("tags.list.element" for a list of
# factors, "m.key_value.value", "s.a" for the field a of a data frame
# column), as a flat column of the leaf's values would have; the column's
# own entry (and a group's, by its path) keeps its attributes, and a data
# frame's "frame".  Fields:
#   name        the column's name, or a nested leaf's or group's path
#               (required)
#   class       "factor", "integer64", "difftime" or "hms"
#   levels      a factor's levels in order, unused ones included, null for
#               an NA level.  Left out when the column's chunks hold them:
#               every chunk of a factor has a dictionary of all its levels
#               but an NA level, in order (rows of an NA level are nulls), so
#               a file with rows gives them back; a file without rows keeps
#               them here.
#   na_level    without levels: the position (from 1) of the factor's NA
#               level among its levels; its rows are the column's nulls
#   ordered     whether the factor is ordered
#   units       a difftime's units: secs, mins, hours, days or weeks
#   count       what the numbers of a difftime or hms column count, written
#               as a plain INT64: "units" (whole numbers of its units,
#               exactly) or "us" (microseconds).  Without count, a difftime
#               was written as a TIME (seconds of a day)
#   tzone       a POSIXct column's time zone attribute (its first element;
#               "" included)
#   asis        true for a column of class AsIs (I())
#   attributes  the column's other attributes by name: type logical, integer,
#               double or character, value an array, names (optional) an
#               array as long
#   frame       a data frame column's (or the data frames' of a list):
#               class, row_names and attributes as the frame's below
# The frame (optional) keeps the data frame's class (when it is not a plain
# data.frame), its row names when they are not automatic (strings, or
# numbers for integer ones such as a subset's), and its other
# attributes (as columns' attributes are kept).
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
PQM_COUNTS <- c("units", "us")
# The frame's classes that are restored (when their package is installed).
PQM_FRAME_CLASSES <- list(c("tbl_df", "tbl", "data.frame"), c("data.table", "data.frame"))
PQM_ATTRIBUTE_TYPES <- c("logical", "integer", "double", "character")

# ---- what a column needs kept ------------------------------------------------

# The entry to keep for column vector `v` named `name` (a list with the
# fields class, levels, na_level, ordered, tzone, units, count, asis,
# attributes as they apply), or NULL when nothing needs keeping.  `rows`:
# whether the file has rows (else a factor's levels are kept here).  `count`:
# what pqw_column() chose a difftime or hms column's numbers to count.
pqm_column_meta <- function(v, name, rows = TRUE, count = NULL) {
  e <- list()
  if (is.factor(v)) {
    levels <- enc2utf8(levels(v))
    if (!all(validUTF8(levels[!is.na(levels)]))) {
      okf_abort("argument", "parquet: the levels of column '%s' are not valid UTF-8", name)
    }
    e$class <- "factor"
    if (!rows) e$levels <- levels
    else if (anyNA(levels)) e$na_level <- which(is.na(levels))[1L]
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
  } else if (inherits(v, "hms")) {
    if (!is.null(count)) {
      e$class <- "hms"
      e$count <- count
    }
  } else if (inherits(v, "difftime")) {
    u <- attr(v, "units", exact = TRUE)
    if (is.character(u) && length(u) == 1L && u %in% names(PQM_UNITS)) {
      e$class <- "difftime"
      e$units <- u
      if (!is.null(count)) e$count <- count
    }
  }
  if (inherits(v, "AsIs")) e$asis <- TRUE
  a <- attributes(v)
  a <- pqm_attributes(a[setdiff(names(a), PQM_NOT_ATTRIBUTES)], sprintf("column '%s'", name))
  if (length(a)) e$attributes <- a
  if (length(e)) e else NULL
}

# The entry to keep for data frame x (class, row_names, attributes), or
# NULL when it is a plain data.frame with automatic row names and no other
# attributes.  A class that is not restored is a warning naming it; `whose`
# names the frame in warnings (a data frame column: "column 's'").
pqm_frame_meta <- function(x, whose = "the data frame") {
  e <- list()
  cls <- class(x)
  if (!identical(cls, "data.frame")) {
    if (any(vapply(PQM_FRAME_CLASSES, identical, NA, cls))) {
      e$class <- cls
    } else {
      warning(sprintf(paste("parquet: the class of %s (%s) is not kept: it reads",
                            "back as a data.frame"), whose, paste(cls, collapse = "/")), call. = FALSE)
    }
  }
  rn <- .row_names_info(x, type = 0L)
  # Integer row names that are not 1..n (a subset's) are kept as numbers.
  if (is.integer(rn) && .row_names_info(x, type = 1L) > 0L) e$row_names <- rn
  if (is.character(rn)) {
    rn <- enc2utf8(rn)
    if (all(validUTF8(rn))) e$row_names <- rn
    else warning(sprintf("parquet: the row names of %s are not kept (they are not valid UTF-8)",
                         whose), call. = FALSE)
  }
  # data.table's own attributes are remade when it is restored.
  drop <- c("row.names", ".internal.selfref", "sorted", "index")
  a <- attributes(x)
  a <- a[setdiff(names(a), c(drop, PQM_NOT_ATTRIBUTES))]
  a <- pqm_attributes(a, whose)
  if (length(a)) e$attributes <- a
  if (length(e)) e else NULL
}

# Of the attributes `a` (a named list), those to keep, by name, each a bare
# vector with its names; `whose` names their owner in warnings ("column
# 'x'").
pqm_attributes <- function(a, whose) {
  out <- list()
  for (k in names(a)) {
    x <- a[[k]]
    why <- pqm_attribute_problem(x, k)
    if (!is.null(why)) {
      warning(sprintf("parquet: attribute '%s' of %s is not kept (%s)", k, whose, why),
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
# left out) and the frame's entry, or NULL when there is nothing to keep.
# Nothing is unboxed but what is wrapped in unbox(), so vectors are arrays
# whatever their length.
pqm_encode <- function(entries, names, frame = NULL) {
  keep <- which(!vapply(entries, is.null, TRUE))
  if (!length(keep) && is.null(frame)) return(NULL)
  # Without names: the columns are an array, not an object.
  cols <- lapply(unname(keep), function(i) pqm_entry_json(entries[[i]], names[[i]]))
  root <- list(version = jsonlite::unbox(PQM_VERSION), columns = cols)
  if (!is.null(frame)) root$frame <- pqm_frame_json(frame)
  json <- jsonlite::toJSON(root, auto_unbox = FALSE, na = "null", null = "null",
                           json_verbatim = TRUE)
  enc2utf8(as.character(json))
}

pqm_frame_json <- function(e) {
  f <- list()
  if (!is.null(e$class)) f$class <- pqm_utf8(e$class)
  if (!is.null(e$row_names)) {
    f$row_names <- if (is.character(e$row_names)) pqm_utf8(e$row_names) else e$row_names
  }
  if (length(e$attributes)) f$attributes <- pqm_attributes_json(e$attributes)
  # An empty list would be written as an array.
  if (!length(f)) return(structure("{}", class = "json"))
  f
}

pqm_attributes_json <- function(attrs) {
  a <- lapply(attrs, pqm_attribute_json)
  names(a) <- pqm_utf8(names(attrs))
  a
}

# The entry as the list jsonlite writes, its fields in the order above.
pqm_entry_json <- function(e, name) {
  one <- function(x) jsonlite::unbox(pqm_utf8(x))
  f <- list(name = one(name))
  if (!is.null(e$class)) f$class <- one(e$class)
  if (!is.null(e$levels)) f$levels <- pqm_utf8(e$levels)
  if (!is.null(e$na_level)) f$na_level <- jsonlite::unbox(as.integer(e$na_level))
  if (!is.null(e$ordered)) f$ordered <- jsonlite::unbox(isTRUE(e$ordered))
  if (!is.null(e$tzone)) f$tzone <- one(e$tzone)
  if (!is.null(e$units)) f$units <- one(e$units)
  if (!is.null(e$count)) f$count <- one(e$count)
  if (isTRUE(e$asis)) f$asis <- jsonlite::unbox(TRUE)
  if (length(e$attributes)) f$attributes <- pqm_attributes_json(e$attributes)
  if (!is.null(e$frame)) f$frame <- pqm_frame_json(e$frame)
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
  frame <- if (pqm_has(root, "frame")) pqm_frame(pqm_get(root, "frame"))
  out <- list()
  if (length(cols)) {
    e <- lapply(cols, pqm_entry)
    keys <- vapply(e, `[[`, "", "name")
    first <- !duplicated(keys)
    out <- structure(lapply(e[first], `[[`, "entry"), names = keys[first])
  }
  if (!is.null(frame)) attr(out, "frame") <- frame
  out
}

# The frame's entry (class, row_names, attributes) from its object.
pqm_frame <- function(obj) {
  what <- "the data frame"
  if (!is.list(obj) || (length(obj) && is.null(names(obj)))) pqm_bad("its frame is not an object")
  e <- list()
  if (pqm_has(obj, "class")) e$class <- pqm_strings(pqm_get(obj, "class"), "the frame's class")
  if (pqm_has(obj, "row_names")) {
    # Strings, or numbers (integer row names).
    rn <- pqm_get(obj, "row_names")
    numbers <- pqm_is_array(rn) && length(rn) && all(vapply(rn, is.numeric, NA))
    e$row_names <- if (numbers) pqm_typed(rn, "integer", "the frame's row names")
                   else pqm_strings(rn, "the frame's row names")
  }
  if (pqm_has(obj, "attributes")) {
    a <- pqm_get(obj, "attributes")
    if (!pqm_is_object(a) && !identical(a, list())) {
      pqm_bad(sprintf("the attributes of %s are not an object", what))
    }
    if (length(a)) e$attributes <- pqm_attribute_values(a, what)
  }
  e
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
      ord <- if (pqm_has(obj, "ordered")) pqm_get(obj, "ordered") else FALSE
      if (!is.logical(ord) || length(ord) != 1L) {
        pqm_bad(sprintf("the ordered flag of %s is not true or false", what))
      }
      e$class <- "factor"
      if (pqm_has(obj, "levels")) {
        e$levels <- pqm_strings(pqm_get(obj, "levels"), sprintf("the levels of %s", what),
                                null = TRUE)
      } else if (pqm_has(obj, "na_level")) {
        k <- pqm_get(obj, "na_level")
        if (!is.numeric(k) || length(k) != 1L || !(k >= 1 && k <= 2147483647 && k == trunc(k))) {
          pqm_bad(sprintf("the NA level of %s is not a position", what))
        }
        e$na_level <- as.integer(k)
      }
      e$ordered <- ord
    } else if (cls == "integer64") {
      e$class <- "integer64"
    } else if (cls == "difftime" || cls == "hms") {
      u <- "secs"
      if (cls == "difftime") {
        u <- ""
        if (pqm_has(obj, "units")) {
          u <- pqm_string(pqm_get(obj, "units"), sprintf("the units of %s", what))
        }
        if (!u %in% names(PQM_UNITS)) pqm_bad(sprintf("difftime %s has no valid units", what))
      }
      e$class <- cls
      e$units <- u
      if (pqm_has(obj, "count")) {
        count <- pqm_string(pqm_get(obj, "count"), sprintf("the count of %s", what))
        if (!count %in% PQM_COUNTS) pqm_bad(sprintf("the count of %s is not \"units\" or \"us\"", what))
        e$count <- count
      } else if (cls == "hms") {
        pqm_bad(sprintf("hms %s has no count", what))
      }
    }
  }
  if (pqm_has(obj, "asis")) {
    asis <- pqm_get(obj, "asis")
    if (!is.logical(asis) || length(asis) != 1L || is.na(asis)) {
      pqm_bad(sprintf("the AsIs flag of %s is not true or false", what))
    }
    if (asis) e$asis <- TRUE
  }
  if (pqm_has(obj, "tzone")) {
    e$tzone <- pqm_string(pqm_get(obj, "tzone"), sprintf("the time zone of %s", what))
  }
  if (pqm_has(obj, "attributes")) {
    a <- pqm_get(obj, "attributes")
    if (!pqm_is_object(a)) pqm_bad(sprintf("the attributes of %s are not an object", what))
    if (length(a)) e$attributes <- pqm_attribute_values(a, what)
  }
  if (pqm_has(obj, "frame")) e$frame <- pqm_frame(pqm_get(obj, "frame"))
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
