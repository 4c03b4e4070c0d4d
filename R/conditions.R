# Errors of the exported functions are conditions of class
# "oskelfile_error_<kind>" and "oskelfile_error" (then "error",
# "condition"), with one of these kinds (the native routines raise the
# same classes):
#   damaged      the bytes break the format
#   unsupported  a valid file using something this library does not read
#   io           open, read, write, lock, rename; memory the system refuses
#   argument     an argument the function cannot use

okf_condition <- function(kind, message) {
  structure(class = c(paste0("oskelfile_error_", kind), "oskelfile_error", "error", "condition"),
            list(message = message, call = NULL))
}

# Raises a classed error; the message is sprintf(fmt, ...) (fmt alone when
# no arguments follow).
okf_abort <- function(kind, fmt, ...) {
  stop(okf_condition(kind, if (...length()) sprintf(fmt, ...) else fmt))
}

# The choice `arg` names, by match.arg()'s rules (the whole `choices`, the
# default, gives the first; a name or a unique abbreviation, its choice),
# in any case when `any_case`; NA when it names none.
okf_choice <- function(arg, choices, any_case = FALSE) {
  if (identical(arg, choices)) return(choices[1L])
  if (!is.character(arg) || length(arg) != 1L || is.na(arg) || !nzchar(arg)) return(NA_character_)
  if (any_case) arg <- tolower(arg)
  choices[pmatch(arg, choices)]
}

# match.arg() for the argument `name` of an exported function, its failure
# classed and naming the choices.
okf_match_arg <- function(arg, choices, name) {
  got <- okf_choice(arg, choices)
  if (is.na(got)) okf_abort("argument", "parquet: `%s` must be one of %s", name, okf_quoted(choices))
  got
}

# Choices for a message: "a", "b" or "c".
okf_quoted <- function(x) {
  q <- sprintf('"%s"', x)
  if (length(q) < 2L) return(q)
  paste(paste(q[-length(q)], collapse = ", "), "or", q[length(q)])
}
