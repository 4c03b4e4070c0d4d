// Fixed-width Parquet values: PLAIN INT32/INT64 integers, INT64 and INT96
// timestamps, FIXED_LEN_BYTE_ARRAY values, and the INT64 encoder and
// microsecond range test used when writing.  The work is in pq_values_core.
#include "okf.h"
#include "pq_values_core.h"

// Decodes n PLAIN INT32 or INT64 values from 1-based byte position pos of buf. Signed 4-byte
// values come back as an R integer vector, and every other case comes back as doubles, with 64-bit
// values rounded to nearest.
OKF_ROUTINE SEXP C_okf_pq_ints(SEXP buf, SEXP pos_, SEXP n_, SEXP size_,
                               SEXP is_unsigned_) {
  if (!okf_is_raw(buf)) Rf_error("parquet: internal: `buf` must be raw");
  double pos = Rf_asReal(pos_), n = Rf_asReal(n_);
  int size = Rf_asInteger(size_);
  int is_unsigned = Rf_asLogical(is_unsigned_);
  std::size_t offset, count;
  // An NA unsigned flag fails the same test as a bad width. okf_ints_args also checks that count
  // values of size bytes from offset lie inside buf, so the decoders read nothing past it.
  if (!okf_ints_args(pos, n, size, is_unsigned == NA_LOGICAL, (double) XLENGTH(buf),
                     &offset, &count))
    Rf_error("parquet: internal: bad position, count or width");

  const unsigned char *p = RAW(buf) + offset;
  // The result's kind is decided before it is allocated.
  bool as_int = size == 4 && !is_unsigned && !okf_i32_has_min(p, count);
  SEXP res = PROTECT(Rf_allocVector(as_int ? INTSXP : REALSXP, (R_xlen_t) count));
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] {
    if (as_int)
      okf_i32_to_int(p, count, INTEGER(res));
    else
      okf_ints_to_double(p, count, size, is_unsigned != 0, REAL(res));
  });
  // The R error is raised only after okf_run has returned, using the message it stored in msg.
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return res;
}

// Converts INT64 counts of 1/per seconds, or 12-byte INT96 values, to seconds since the epoch. per
// must be 1000, 1e6 or 1e9, because okf_secs_digits gives 0 otherwise and okf_secs_args rejects
// that; 12-byte values also require 1e9.
OKF_ROUTINE SEXP C_okf_pq_secs(SEXP buf, SEXP pos_, SEXP n_, SEXP size_,
                               SEXP per_) {
  if (!okf_is_raw(buf)) Rf_error("parquet: internal: `buf` must be raw");
  double pos = Rf_asReal(pos_), n = Rf_asReal(n_), per = Rf_asReal(per_);
  int size = Rf_asInteger(size_);
  int digits = okf_secs_digits(per);
  std::size_t offset, count;
  if (!okf_secs_args(pos, n, size, digits, (double) XLENGTH(buf), &offset, &count))
    Rf_error("parquet: internal: bad position, count, width or unit");

  const unsigned char *p = RAW(buf) + offset;
  SEXP res = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t) count));
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] {
    // For example, an INT64 value of 1500 with per 1000 becomes 1.5.
    okf_secs_decode(p, count, size, digits, REAL(res));
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return res;
}

OKF_ROUTINE SEXP C_okf_pq_flba(SEXP buf, SEXP pos_, SEXP n_, SEXP size_,
                               SEXP kind_) {
  if (!okf_is_raw(buf)) Rf_error("parquet: internal: `buf` must be raw");
  double pos = Rf_asReal(pos_), n = Rf_asReal(n_), size = Rf_asReal(size_);
  int kind = Rf_asInteger(kind_);
  std::size_t offset, count;
  if (!okf_flba_args(pos, n, size, kind, (double) XLENGTH(buf), &offset, &count))
    Rf_error("parquet: internal: bad position, count or width");

  const unsigned char *p = RAW(buf) + offset;
  // Kind 2 requires size 16 and becomes 36-character lower-case UUID text; kinds 1 (decimals) and
  // 3 (half floats) become doubles below.
  if (kind == 2) {
    // One string element per value: R allocates inside the loop, so the text
    // lives in a plain stack buffer and nothing of ours is alive if it jumps.
    SEXP res = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) count));
    char text[37];
    for (std::size_t i = 0; i < count; i++) {
      okf_uuid_text(p + 16 * i, text);
      SET_STRING_ELT(res, (R_xlen_t) i, Rf_mkChar(text));
    }
    UNPROTECT(1);
    return res;
  }
  SEXP res = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t) count));
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] {
    // R_NaN is stored for half-float NaN patterns and negated when the sign bit is set.
    okf_flba_doubles(p, count, (std::size_t) size, kind, R_NaN, REAL(res));
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return res;
}

OKF_ROUTINE SEXP C_okf_pq_i64(SEXP x, SEXP per_) {
  if (!okf_is_double(x)) Rf_error("parquet: internal: `x` must be double");
  double per = Rf_asReal(per_);
  // With per 1e6, seconds are encoded as whole microseconds, ties to even; with per 1, values must
  // already be whole numbers.
  if (!(per == 1 || per == 1000000)) Rf_error("parquet: internal: `per` must be 1 or 1e6");
  R_xlen_t n = XLENGTH(x);
  // The size test runs in doubles, so 8 * n cannot overflow before it is compared.
  if (8.0 * (double) n > OKF_MAX_VECTOR) Rf_error("parquet: column too large to write");

  SEXP res = PROTECT(Rf_allocVector(RAWSXP, 8 * n));
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] {
    // The encoder stops at the first NaN, infinite, non-whole (per 1) or out-of-range value, and
    // that value's message is raised.
    okf_i64_encode(REAL(x), (std::size_t) n, per == 1000000, RAW(res));
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return res;
}

// Gives NA for NaN, FALSE for infinity or seconds whose microsecond count overflows a signed
// 64-bit integer, and TRUE otherwise, matching the values C_okf_pq_i64 with per 1e6 accepts.
OKF_ROUTINE SEXP C_okf_pq_usfit(SEXP x) {
  if (!okf_is_double(x)) Rf_error("parquet: internal: `x` must be double");
  R_xlen_t n = XLENGTH(x);
  SEXP res = PROTECT(Rf_allocVector(LGLSXP, n));
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] {
    okf_usfit(REAL(x), (std::size_t) n, LOGICAL(res), NA_LOGICAL);
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return res;
}
