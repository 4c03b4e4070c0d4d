# The gzip program as an independent writer and reader of gzip members.
gzip_program <- function() {
  g <- Sys.which("gzip")
  if (!nzchar(g)) skip("the gzip program is not available")
  g
}

# Compresses x with the gzip program and the given flags ("-9", "-1").
gzip_with_program <- function(x, flag) {
  f <- tempfile()
  on.exit(unlink(c(f, paste0(f, ".gz"))))
  writeBin(x, f)
  system2(gzip_program(), c(flag, "-n", shQuote(f)))
  readBin(paste0(f, ".gz"), "raw", file.size(paste0(f, ".gz")))
}

# Decompresses a gzip member with the gzip program.
gunzip_with_program <- function(z) {
  f <- tempfile(fileext = ".gz")
  out <- tempfile()
  on.exit(unlink(c(f, out)))
  writeBin(z, f)
  status <- system2(gzip_program(), c("-dc", shQuote(f)), stdout = out, stderr = FALSE)
  if (!identical(as.integer(status), 0L)) stop("gzip rejected the member")
  readBin(out, "raw", max(file.size(out), 1))
}

# Resident memory of this process in KiB, or NA where /proc is missing.
resident_kib <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  line <- grep("^VmRSS:", readLines(f), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
