# libsnappy as an independent decoder and encoder for the Snappy tests: a tiny
# shared library built once per run with R CMD SHLIB against libsnappy-dev.
libsnappy_state <- new.env()

libsnappy <- function() {
  if (is.null(libsnappy_state$ok)) {
    libsnappy_state$ok <- FALSE
    src <- test_path("libsnappy", "okf_libsnappy.c")
    dir <- tempfile("okf-libsnappy")
    dir.create(dir)
    file.copy(src, dir)
    so <- file.path(dir, paste0("okf_libsnappy", .Platform$dynlib.ext))
    old <- Sys.getenv("PKG_LIBS", NA)
    Sys.setenv(PKG_LIBS = "-lsnappy")
    out <- suppressWarnings(system2(
      file.path(R.home("bin"), "R"),
      c("CMD", "SHLIB", "-o", shQuote(so), shQuote(file.path(dir, "okf_libsnappy.c"))),
      stdout = TRUE, stderr = TRUE))
    if (is.na(old)) Sys.unsetenv("PKG_LIBS") else Sys.setenv(PKG_LIBS = old)
    if (file.exists(so)) {
      dyn.load(so)
      libsnappy_state$ok <- TRUE
    } else {
      libsnappy_state$why <- paste(tail(out, 3), collapse = " ")
    }
  }
  if (!libsnappy_state$ok)
    skip(paste("libsnappy (libsnappy-dev) is not available:", libsnappy_state$why))
  invisible(TRUE)
}

their_compress <- function(x) .Call("okf_libsnappy_compress", x, PACKAGE = "okf_libsnappy")
their_uncompress <- function(x) .Call("okf_libsnappy_uncompress", x, PACKAGE = "okf_libsnappy")

# Bytes from hex text such as "08 0c 61".
hex <- function(s) {
  s <- gsub("[^0-9a-fA-F]", "", s)
  if (!nzchar(s)) return(raw(0))
  as.raw(strtoi(substring(s, seq(1, nchar(s), 2), seq(2, nchar(s), 2)), 16L))
}

# Text-like bytes: words from a small vocabulary, with spaces and newlines.
text_bytes <- function(n, seed = 1) {
  if (n == 0) return(raw(0))
  set.seed(seed)
  words <- c("the", "parquet", "page", "column", "value", "of", "and", "snappy",
             "row", "group", "schema", "a", "to", "in", "data", "file", "is")
  s <- paste(sample(words, n %/% 3 + 10, TRUE), collapse = " ")
  s <- gsub("(([^ ]+ ){9}[^ ]+) ", "\\1\n", s)
  charToRaw(substr(s, 1, n))
}
