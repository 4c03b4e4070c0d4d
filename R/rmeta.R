# What Parquet's types lose of R columns, kept in the file's key-value
# metadata under the key "oskelfile.r" as one JSON text (written and read
# here, without a JSON package):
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
# escapes.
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
# the whole key with a warning).  Nesting is limited to PQM_MAX_DEPTH; the
# work is linear in the text's size (one regular expression splits the text
# into tokens; arrays of plain values are converted whole).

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
# left out), or NULL when every entry is NULL.
pqm_encode <- function(entries, names) {
  keep <- which(!vapply(entries, is.null, TRUE))
  if (!length(keep)) return(NULL)
  cols <- vapply(keep, function(i) pqm_entry_json(entries[[i]], names[[i]]), "")
  paste0('{"version":1,"columns":[', paste(cols, collapse = ","), "]}")
}

pqm_entry_json <- function(e, name) {
  f <- c(name = pqm_json_strings(name))
  if (!is.null(e$class)) f["class"] <- pqm_json_strings(e$class)
  if (!is.null(e$levels)) f["levels"] <- pqm_json_array(pqm_json_strings(e$levels))
  if (!is.null(e$ordered)) f["ordered"] <- if (isTRUE(e$ordered)) "true" else "false"
  if (!is.null(e$tzone)) f["tzone"] <- pqm_json_strings(e$tzone)
  if (!is.null(e$units)) f["units"] <- pqm_json_strings(e$units)
  if (length(e$attributes)) f["attributes"] <- pqm_attributes_json(e$attributes)
  paste0("{", paste0('"', names(f), '":', f, collapse = ","), "}")
}

pqm_attributes_json <- function(a) {
  one <- vapply(a, function(x) {
    type <- typeof(x)
    f <- c(type = pqm_json_strings(type), value = pqm_json_array(pqm_json_values(x)))
    if (!is.null(names(x))) f["names"] <- pqm_json_array(pqm_json_strings(names(x)))
    paste0("{", paste0('"', names(f), '":', f, collapse = ","), "}")
  }, "")
  paste0("{", paste0(pqm_json_strings(names(a)), ":", one, collapse = ","), "}")
}

pqm_json_array <- function(items) paste0("[", paste(items, collapse = ","), "]")

# Values as JSON texts, NA as null.
pqm_json_values <- function(x) {
  out <- switch(typeof(x),
    logical = ifelse(x, "true", "false"),
    integer = sprintf("%d", x),
    double = {
      s <- sprintf("%.17g", x)
      s[is.nan(x)] <- '"NaN"'
      s[!is.na(x) & x == Inf] <- '"Inf"'
      s[!is.na(x) & x == -Inf] <- '"-Inf"'
      s
    },
    character = return(pqm_json_strings(x)))
  out[is.na(x) & !is.nan(x)] <- "null"
  out
}

# Strings as JSON string literals (NA as null).  The text must be valid
# UTF-8 after enc2utf8: nothing else is written.
pqm_json_strings <- function(x) {
  if (!length(x)) return(character())
  x <- enc2utf8(as.character(x))
  na <- is.na(x)
  if (!all(validUTF8(x[!na]))) okf_abort("argument", "parquet: internal: text that is not valid UTF-8")
  x <- gsub("\\", "\\\\", x, fixed = TRUE)
  x <- gsub('"', '\\"', x, fixed = TRUE)
  ctl <- grepl("[\\x01-\\x1f\\x7f]", x, perl = TRUE)
  if (any(ctl)) x[ctl] <- pqm_escape_controls(x[ctl])
  out <- paste0('"', x, '"')
  out[na] <- "null"
  out
}

pqm_escape_controls <- function(x) {
  short <- c("\n" = "\\n", "\t" = "\\t", "\r" = "\\r", "\b" = "\\b", "\f" = "\\f")
  for (ch in names(short)) x <- gsub(ch, short[[ch]], x, fixed = TRUE)
  for (code in c(1:31, 127)) {
    ch <- intToUtf8(code)
    if (ch %in% names(short)) next
    x <- gsub(ch, sprintf("\\u%04x", code), x, fixed = TRUE)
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
  pqm_entries(pqm_parse(pqm_tokens(text)))
}

pqm_bad <- function(detail) {
  stop(structure(class = c("pqm_damaged", "error", "condition"),
                 list(message = detail, call = NULL)))
}

# A JSON token: a string, a number, a literal, a punctuation mark, white
# space, or else (the one group: an error) any byte with what follows it up
# to punctuation or white space.  Quantifiers are possessive: no
# backtracking over long strings.
PQM_TOKEN <- paste0(
  '"(?:[^"\\\\\\x00-\\x1f]++|\\\\(?:["\\\\/bfnrt]|u[0-9A-Fa-f]{4}))*+"',
  "|-?(?:0|[1-9][0-9]*+)(?:\\.[0-9]++)?(?:[eE][+-]?[0-9]++)?",
  "|true|false|null|[][{}:,]|[ \\t\\n\\r]++|([\\s\\S][^][{}:, \\t\\n\\r]*+)")

# The tokens of a text: kind ("s" string, "n" number, "t" true, "f" false,
# "z" null, or the punctuation mark) and text (a string's value, a number's
# text), white space left out.
pqm_tokens <- function(text) {
  m <- gregexpr(PQM_TOKEN, text, perl = TRUE, useBytes = TRUE)[[1]]
  if (m[1L] == -1L) pqm_bad("it is empty")
  start <- as.integer(m)
  len <- attr(m, "match.length")
  bad <- which(attr(m, "capture.start")[, 1L] > 0L)
  if (length(bad)) pqm_bad(sprintf("unexpected text at byte %d", start[bad[1L]]))
  bytes <- text
  Encoding(bytes) <- "bytes"
  tok <- substring(bytes, start, start + len - 1L)
  first <- substr(tok, 1L, 1L)
  # The pattern's alternatives start with distinct bytes.
  kind <- rep("w", length(tok))
  kind[first == '"'] <- "s"
  kind[first %in% c("-", 0:9)] <- "n"
  kind[first == "t"] <- "t"
  kind[first == "f"] <- "f"
  kind[first == "n"] <- "z"
  punct <- first %in% c("[", "]", "{", "}", ":", ",")
  kind[punct] <- tok[punct]
  keep <- kind != "w"
  kind <- kind[keep]
  tok <- tok[keep]
  s <- kind == "s"
  tok[s] <- pqm_unescape(substr(tok[s], 2L, nchar(tok[s], "bytes") - 1L))
  tok[!s & kind != "n"] <- NA_character_
  list(kind = kind, text = tok)
}

# The values of JSON string bodies (bytes, escapes checked by the token
# pattern), marked UTF-8.  All escapes of all strings are found and replaced
# at once.
pqm_unescape <- function(x) {
  esc <- grepl("\\", x, fixed = TRUE)
  if (any(esc)) x[esc] <- pqm_unescape_some(x[esc])
  Encoding(x) <- "UTF-8"
  if (!all(validUTF8(x))) pqm_bad("a string is not valid UTF-8")
  x
}

pqm_unescape_some <- function(x) {
  Encoding(x) <- "bytes"
  size <- nchar(x, "bytes")
  end <- cumsum(size)
  all <- paste(x, collapse = "")
  Encoding(all) <- "bytes"
  m <- gregexpr("\\\\(?:u[0-9A-Fa-f]{4}|.)", all, perl = TRUE, useBytes = TRUE)[[1]]
  at <- as.integer(m)
  len <- attr(m, "match.length")
  what <- substring(all, at, at + len - 1L)
  # The string each escape is in: a surrogate pair does not span two.
  within <- findInterval(at - 1L, end)
  repl <- pqm_escape_values(what, at, within)
  # Rebuild the text, then cut it where the strings now end.
  gap_start <- c(1L, at + len)
  gap_end <- c(at - 1L, nchar(all, "bytes"))
  pieces <- substring(all, gap_start, gap_end)
  Encoding(repl) <- "bytes"
  out <- paste(c(rbind(pieces, c(repl, ""))), collapse = "")
  Encoding(out) <- "bytes"
  shift <- cumsum(nchar(repl, "bytes") - len)
  last <- findInterval(end, at)
  new_end <- end + c(0L, shift)[last + 1L]
  substring(out, c(1L, new_end[-length(new_end)] + 1L), new_end)
}

# The text of each escape (at: where each is, within: the string it is in;
# to pair surrogates).
pqm_escape_values <- function(what, at, within) {
  simple <- c('\\"' = '"', "\\\\" = "\\", "\\/" = "/", "\\b" = "\b", "\\f" = "\f",
              "\\n" = "\n", "\\r" = "\r", "\\t" = "\t")
  out <- unname(simple[what])
  u <- which(startsWith(what, "\\u"))
  if (!length(u)) return(out)
  code <- strtoi(substring(what[u], 3L, 6L), 16L)
  if (any(code == 0L)) pqm_bad("a string holds a NUL character")
  high <- code >= 0xD800 & code <= 0xDBFF
  low <- code >= 0xDC00 & code <= 0xDFFF
  # A high surrogate takes the low one right after it in the same string.
  nxt <- c(u[-1L], NA)
  paired <- high & c(low[-1L], FALSE) & !is.na(nxt) &
    c(at[nxt[-length(nxt)]], NA) == at[u] + 6L & c(within[nxt[-length(nxt)]], NA) == within[u]
  paired[is.na(paired)] <- FALSE
  taken <- c(FALSE, paired[-length(paired)])
  if (any(high & !paired) || any(low & !taken)) pqm_bad("a string holds a lone surrogate")
  cp <- code
  cp[paired] <- 0x10000 + (code[paired] - 0xD800) * 1024 + (code[which(paired) + 1L] - 0xDC00)
  text <- character(length(u))
  keep <- !taken
  text[keep] <- intToUtf8(as.integer(cp[keep]), multiple = TRUE)
  out[u] <- text
  if (anyNA(out)) pqm_bad("a string holds an unknown escape")
  out
}

# The value of the tokens: an object (a list with names, pqm = "object"), an
# array (pqm = "array": a list of values; pqm = "scalars": an array of
# strings, numbers, literals and nulls only, as list(kind, text)), or a
# scalar (pqm = "scalar", list(kind, text)).
pqm_parse <- function(tk) {
  kind <- tk$kind
  text <- tk$text
  n <- length(kind)
  scalar <- c("s", "n", "t", "f", "z")
  # For each bracket or brace, the next one: an array whose next is its own
  # "]" holds scalars only.
  s <- which(kind %in% c("[", "]", "{", "}"))
  next_struct <- integer(n)
  next_struct[s] <- c(s[-1L], 0L)
  pos <- 1L
  expect <- function(what) {
    if (pos > n) pqm_bad("it ends early")
    if (!kind[pos] %in% what) pqm_bad(sprintf("unexpected '%s' in token %d", kind[pos], pos))
  }
  value <- function(depth) {
    if (depth > PQM_MAX_DEPTH) pqm_bad("it is nested too deeply")
    expect(c(scalar, "[", "{"))
    k <- kind[pos]
    if (k == "{") return(object(depth))
    if (k == "[") return(array(depth))
    pos <<- pos + 1L
    structure(list(kind = k, text = text[pos - 1L]), pqm = "scalar")
  }
  array <- function(depth) {
    q <- next_struct[pos]
    if (q > 0L && kind[q] == "]") {
      inner <- seq_len(q - pos - 1L) + pos
      odd <- seq_along(inner) %% 2L == 1L
      items <- inner[odd]
      commas <- inner[!odd]
      if (length(inner) && kind[q - 1L] == ",") pqm_bad("an array ends with ','")
      if (length(inner) %% 2L == 0L && length(inner) || !all(kind[items] %in% scalar) ||
          !all(kind[commas] == ",")) {
        pqm_bad(sprintf("an array is malformed at token %d", pos))
      }
      pos <<- q + 1L
      return(structure(list(kind = kind[items], text = text[items]), pqm = "scalars"))
    }
    pos <<- pos + 1L
    out <- list()
    repeat {
      out[[length(out) + 1L]] <- value(depth + 1L)
      expect(c(",", "]"))
      pos <<- pos + 1L
      if (kind[pos - 1L] == "]") break
    }
    structure(out, pqm = "array")
  }
  object <- function(depth) {
    pos <<- pos + 1L
    keys <- character()
    out <- list()
    expect(c("s", "}"))
    if (kind[pos] == "}") {
      pos <<- pos + 1L
      return(structure(list(), names = character(), pqm = "object"))
    }
    repeat {
      expect("s")
      keys[length(keys) + 1L] <- text[pos]
      pos <<- pos + 1L
      expect(":")
      pos <<- pos + 1L
      out[[length(out) + 1L]] <- value(depth + 1L)
      expect(c(",", "}"))
      pos <<- pos + 1L
      if (kind[pos - 1L] == "}") break
    }
    structure(out, names = keys, pqm = "object")
  }
  v <- value(1L)
  if (pos <= n) pqm_bad(sprintf("there is more after its end (token %d)", pos))
  v
}

# ---- the entries --------------------------------------------------------------------

pqm_is <- function(v, what) identical(attr(v, "pqm", exact = TRUE), what)

# The first value of key in an object, or NULL.
pqm_get <- function(obj, key) {
  k <- match(key, names(obj))
  if (is.na(k)) NULL else obj[[k]]
}

pqm_string <- function(v, what) {
  if (!pqm_is(v, "scalar") || v$kind != "s") pqm_bad(sprintf("%s is not a string", what))
  v$text
}

pqm_strings <- function(v, what, null = FALSE) {
  if (!pqm_is(v, "scalars") || !all(v$kind %in% c("s", if (null) "z"))) {
    pqm_bad(sprintf("%s is not an array of strings", what))
  }
  v$text
}

pqm_number <- function(text) .Call(C_okf_strtod, text)

pqm_entries <- function(root) {
  if (!pqm_is(root, "object")) pqm_bad("it is not a JSON object")
  ver <- pqm_get(root, "version")
  if (!pqm_is(ver, "scalar") || ver$kind != "n") pqm_bad("it has no version number")
  v <- pqm_number(ver$text)
  if (v > PQM_VERSION && v == trunc(v)) {
    stop(structure(class = c("pqm_newer", "error", "condition"),
                   list(message = sprintf("%.0f", v), call = NULL)))
  }
  if (v != PQM_VERSION) pqm_bad(sprintf("its version is %s", ver$text))
  cols <- pqm_get(root, "columns")
  if (pqm_is(cols, "scalars") && !length(cols$kind)) return(list())
  if (!pqm_is(cols, "array")) pqm_bad("its columns are not an array of objects")
  e <- lapply(cols, pqm_entry)
  keys <- vapply(e, `[[`, "", "name")
  first <- !duplicated(keys)
  structure(lapply(e[first], `[[`, "entry"), names = keys[first])
}

# list(name, entry) from a column's object.
pqm_entry <- function(obj) {
  if (!pqm_is(obj, "object")) pqm_bad("its columns are not an array of objects")
  name <- pqm_string(pqm_get(obj, "name"), "a column's name")
  what <- sprintf("column '%s'", name)
  e <- list()
  cls <- pqm_get(obj, "class")
  if (!is.null(cls)) {
    cls <- pqm_string(cls, sprintf("the class of %s", what))
    if (cls == "factor") {
      lv <- pqm_get(obj, "levels")
      if (is.null(lv)) pqm_bad(sprintf("factor %s has no levels", what))
      ord <- pqm_get(obj, "ordered")
      if (!is.null(ord) && (!pqm_is(ord, "scalar") || !ord$kind %in% c("t", "f"))) {
        pqm_bad(sprintf("the ordered flag of %s is not true or false", what))
      }
      e$class <- "factor"
      e$levels <- pqm_strings(lv, sprintf("the levels of %s", what))
      e$ordered <- !is.null(ord) && ord$kind == "t"
    } else if (cls == "integer64") {
      e$class <- "integer64"
    } else if (cls == "difftime") {
      u <- pqm_get(obj, "units")
      u <- if (is.null(u)) "" else pqm_string(u, sprintf("the units of %s", what))
      if (!u %in% names(PQM_UNITS)) pqm_bad(sprintf("difftime %s has no valid units", what))
      e$class <- "difftime"
      e$units <- u
    }
  }
  tz <- pqm_get(obj, "tzone")
  if (!is.null(tz)) e$tzone <- pqm_string(tz, sprintf("the time zone of %s", what))
  a <- pqm_get(obj, "attributes")
  if (!is.null(a)) {
    if (!pqm_is(a, "object")) pqm_bad(sprintf("the attributes of %s are not an object", what))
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
    if (!pqm_is(x, "object")) pqm_bad(sprintf("%s is not an object", where))
    type <- pqm_get(x, "type")
    type <- if (is.null(type)) "" else pqm_string(type, sprintf("the type of %s", where))
    if (!type %in% PQM_ATTRIBUTE_TYPES) pqm_bad(sprintf("%s has no valid type", where))
    val <- pqm_get(x, "value")
    if (!pqm_is(val, "scalars")) pqm_bad(sprintf("the value of %s is not an array", where))
    v <- pqm_typed(val, type, where)
    nm <- pqm_get(x, "names")
    if (!is.null(nm)) {
      nm <- pqm_strings(nm, sprintf("the names of %s", where), null = TRUE)
      if (length(nm) != length(v)) pqm_bad(sprintf("the names of %s are not as many as its values", where))
      names(v) <- nm
    }
    v
  })
  names(out) <- keys
  out
}

# An array of scalars as a vector of the type.
pqm_typed <- function(val, type, where) {
  k <- val$kind
  t <- val$text
  fail <- function() pqm_bad(sprintf("the value of %s does not fit its type", where))
  switch(type,
    logical = {
      if (!all(k %in% c("t", "f", "z"))) fail()
      out <- k == "t"
      out[k == "z"] <- NA
      out
    },
    integer = {
      if (!all(k %in% c("n", "z"))) fail()
      x <- rep(NA_real_, length(k))
      x[k == "n"] <- pqm_number(t[k == "n"])
      ok <- is.na(x) | (x == trunc(x) & abs(x) <= 2147483647)
      if (!all(ok)) fail()
      as.integer(x)
    },
    double = {
      special <- c("NaN" = NaN, "Inf" = Inf, "-Inf" = -Inf)
      s <- k == "s"
      if (!all(k %in% c("n", "z", "s")) || !all(t[s] %in% names(special))) fail()
      x <- rep(NA_real_, length(k))
      x[k == "n"] <- pqm_number(t[k == "n"])
      x[s] <- special[t[s]]
      x
    },
    character = {
      if (!all(k %in% c("s", "z"))) fail()
      t
    })
}
