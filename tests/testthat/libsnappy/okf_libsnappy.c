/* Test oracle: libsnappy's raw-format compressor and decompressor, called
   through .Call from the Snappy tests.  Built by helper-snappy.R. */
#include <R.h>
#include <Rinternals.h>
#include <snappy-c.h>

/* Compresses into a worst-case-sized buffer, then copies only the len bytes written into the
   result; a failure raises an R error. */
SEXP okf_libsnappy_compress(SEXP x) {
  size_t n = (size_t) XLENGTH(x);
  size_t cap = snappy_max_compressed_length(n);
  SEXP buf = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) cap));
  size_t len = cap;
  if (snappy_compress((const char *) RAW(x), n, (char *) RAW(buf), &len) != SNAPPY_OK)
    Rf_error("libsnappy: compression failed");
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) len));
  if (len > 0) memcpy(RAW(out), RAW(buf), len);
  UNPROTECT(2);
  return out;
}

SEXP okf_libsnappy_uncompress(SEXP x) {
  size_t n = (size_t) XLENGTH(x);
  size_t len = 0;
  /* The decoded length read from the stream header sizes the output before decompressing. */
  if (snappy_uncompressed_length((const char *) RAW(x), n, &len) != SNAPPY_OK)
    Rf_error("libsnappy: bad length header");
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) len));
  if (snappy_uncompress((const char *) RAW(x), n, (char *) RAW(out), &len) != SNAPPY_OK)
    Rf_error("libsnappy: stream rejected");
  UNPROTECT(1);
  return out;
}
