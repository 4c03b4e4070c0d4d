// Text to double with "." as the decimal mark, independent of the locale.
#include "okf.h"
#include "numtext_core.h"

#include <clocale>
#include <cstdlib>

OKF_ROUTINE SEXP C_okf_strtod(SEXP x) {
  if (!Rf_isString(x)) Rf_error("okf_strtod: `x` must be character");
  R_xlen_t n = XLENGTH(x);
  // The locale's decimal point, read once; strtod expects it in place of ".".
  const char *lc_dp = std::localeconv()->decimal_point;
  std::size_t dpn = std::strlen(lc_dp);
  char *dp = R_alloc(dpn + 1, 1);
  std::memcpy(dp, lc_dp, dpn + 1);
  bool swap = !(dpn == 1 && dp[0] == '.');

  SEXP res = PROTECT(Rf_allocVector(REALSXP, n));
  double *out = REAL(res);
  char frame[128];
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP s = STRING_ELT(x, i);
    if (s == NA_STRING) {
      out[i] = NA_REAL;
      continue;
    }
    const char *t = R_CHAR(s);
    std::size_t len = (std::size_t) LENGTH(s);
    if (!okf_number_text(t, len)) {
      out[i] = NA_REAL;
    } else if (okf_number_value(t, len, &out[i])) {
      // correctly rounded without the locale
    } else if (!swap) {
      out[i] = std::strtod(t, NULL);
    } else {
      // Beyond the normal range: strtod, with the locale's decimal point.
      const void *vmax = vmaxget();
      char *buf = len + dpn + 1 <= sizeof frame ? frame : R_alloc(len + dpn + 1, 1);
      okf_number_rewrite(t, len, dp, dpn, buf);
      out[i] = std::strtod(buf, NULL);
      vmaxset(vmax);
    }
  }
  UNPROTECT(1);
  return res;
}
