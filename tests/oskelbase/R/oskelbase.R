# What the C-callable routines have been given since the last reset.
osb_record <- function() .Call(osb_c_record)
osb_reset <- function() invisible(.Call(osb_c_reset))
# Registers other routines under the same names: a bridge that looks up again
# would reach these, one that kept its first lookup would not.
osb_swap <- function() invisible(.Call(osb_c_swap))
