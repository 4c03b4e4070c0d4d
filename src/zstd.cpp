// The Zstandard page decoder: Zstandard frames to a raw vector of the size
// the page header states.
#include "okf.h"
#include "zstd_core.h"

OKF_ROUTINE SEXP C_okf_zstd_decompress(SEXP x, SEXP size) {
  if (!okf_is_raw(x)) Rf_error("zstd: expected a raw vector");
  double d = Rf_asReal(size);
  if (!okf_is_whole(d) || d < 0) Rf_error("zstd: bad uncompressed size");
  double n = (double) XLENGTH(x);
  // Checked before anything is allocated: a short input cannot ask for more
  // than 32768 bytes per compressed byte.
  if (d > ZSTD_MAX_RATIO * n || d > OKF_MAX_VECTOR)
    Rf_error("zstd: page states %.0f bytes, more than %.0f compressed bytes can hold", d, n);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) d));
  zstd_state *st = (zstd_state *) R_alloc(1, sizeof(zstd_state));
  const uint8_t *in = RAW(x);
  uint8_t *dst = RAW(out);
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "zstd: ", [&] {
    zstd_decompress(st, in, (uint64_t) n, dst, (uint64_t) d);
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return out;
}
