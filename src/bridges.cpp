// Bridges to the sibling core package `oskelbase`, reached through R's
// registry of C-callable routines.  Each target is looked up on the first call
// that needs it and kept for the life of the process; a failed lookup raises
// R's own error and leaves the cache empty, so the next call tries again.
#include "okf.h"
#include <R_ext/Rdynload.h>

typedef void (*okf_osb_sha256_hex)(const unsigned char *bytes, int64_t n,
                                   char *out);
typedef double (*okf_osb_mean)(const double *x, int64_t n);

static okf_osb_sha256_hex okf_sha256_target = NULL;
static okf_osb_mean okf_mean_target = NULL;

OKF_ROUTINE SEXP C_oskel_core_sha256(SEXP x) {
  const unsigned char *bytes;
  int64_t n;
  if (okf_is_raw(x)) {
    bytes = RAW(x);
    n = (int64_t) XLENGTH(x);
  } else if (Rf_isString(x) && XLENGTH(x) >= 1) {
    SEXP s = STRING_ELT(x, 0);
    if (s == NA_STRING) return Rf_ScalarString(NA_STRING);
    bytes = (const unsigned char *) R_CHAR(s);
    n = (int64_t) LENGTH(s);
  } else {
    Rf_error("oskel_core_sha256 expects a length-1 character vector or a raw vector");
  }
  if (okf_sha256_target == NULL)
    okf_sha256_target =
        (okf_osb_sha256_hex) (void (*)(void)) R_GetCCallable("oskelbase", "osb_sha256_hex");
  char out[80];
  out[0] = '\0';
  okf_sha256_target(bytes, n, out);
  out[sizeof out - 1] = '\0';
  return Rf_mkString(out);
}

OKF_ROUTINE SEXP C_oskel_core_mean(SEXP x) {
  SEXP v = PROTECT(Rf_coerceVector(x, REALSXP));
  if (okf_mean_target == NULL)
    okf_mean_target = (okf_osb_mean) (void (*)(void)) R_GetCCallable("oskelbase", "osb_mean");
  double m = okf_mean_target(REAL(v), (int64_t) XLENGTH(v));
  UNPROTECT(1);
  return Rf_ScalarReal(m);
}
