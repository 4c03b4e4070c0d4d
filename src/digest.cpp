// SHA-256 and CRC-32 of raw vectors.
#include "okf.h"
#include "digest_core.h"

#include <zlib.h>

OKF_ROUTINE SEXP C_okf_sha256(SEXP x) {
  if (!okf_is_raw(x)) Rf_error("`x` must be a raw vector");
  unsigned char digest[32];
  char hex[65];
  okf_sha256(RAW(x), (std::uint64_t) XLENGTH(x), digest);
  okf_digest_hex(digest, hex);
  return Rf_mkString(hex);
}

OKF_ROUTINE SEXP C_okf_crc32(SEXP x) {
  if (!okf_is_raw(x)) Rf_error("crc32: `x` must be a raw vector");
  // zlib takes a 32-bit length: longer vectors go in pieces of 2^30 bytes.
  const Bytef *p = RAW(x);
  R_xlen_t left = XLENGTH(x);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (left > 0) {
    uInt take = left > (R_xlen_t) 1073741824 ? 1073741824u : (uInt) left;
    crc = crc32(crc, p, take);
    p += take;
    left -= take;
  }
  return Rf_ScalarReal((double) (std::uint32_t) crc);
}
