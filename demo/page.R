# The library's registered routines, and what each gives back for a small
# input.  (Page decoding steps are added here as their routines arrive.)
routines <- getDLLRegisteredRoutines("oskelfile")$.Call
cat("oskelfile registers", length(routines), "routines:\n")
print(data.frame(routine = names(routines),
                 arguments = vapply(routines, function(r) r$numParameters, 1),
                 row.names = NULL))
