# The stand-in core package lives in tests/oskelbase.  It is installed once per
# test run into a temporary library; the bridge tests run in fresh R processes
# so that each starts with empty lookup caches.
osb_state <- new.env()

osb_library <- function() {
  if (is.null(osb_state$lib)) {
    src <- test_path("..", "oskelbase")
    if (!dir.exists(src)) skip("tests/oskelbase is not available")
    lib <- tempfile("oskelbase-lib")
    dir.create(lib)
    # Build from a copy, so that no object files land in the source tree.
    build <- tempfile("oskelbase-src")
    dir.create(build)
    file.copy(src, build, recursive = TRUE)
    src <- file.path(build, basename(src))
    out <- system2(file.path(R.home("bin"), "R"),
                   c("CMD", "INSTALL", "--no-test-load", paste0("--library=", shQuote(lib)),
                     shQuote(src)), stdout = TRUE, stderr = TRUE)
    if (!dir.exists(file.path(lib, "oskelbase")))
      stop("could not install oskelbase:\n", paste(out, collapse = "\n"))
    osb_state$lib <- lib
  }
  osb_state$lib
}

# Runs f in a fresh R process that has oskelfile loaded and can load oskelbase
# (it does not load it).
in_fresh_r <- function(f) {
  skip_if_not_installed("callr")
  callr::r(f, libpath = c(osb_library(), .libPaths()))
}
