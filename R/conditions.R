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

# match.arg() for an exported function's argument, its failure classed.
okf_match_arg <- function(arg, choices) {
  # The default and an exact choice without match.arg's handler (a read of
  # a small file should not pay for it).
  if (identical(arg, choices)) return(choices[1L])
  if (is.character(arg) && length(arg) == 1L && !is.na(arg) && arg %in% choices) return(arg)
  tryCatch(match.arg(arg, choices), error = function(e) okf_abort("argument", conditionMessage(e)))
}
