// Parquet page contents: RLE/bit-packed hybrid runs, a page's rows built from
// definition levels and dictionary indices, and PLAIN BYTE_ARRAY strings in
// both directions.
#include "okf.h"
#include "pq_rows_core.h"

// A list of two elements named "values" and "pos".  `values` is protected by
// the caller; the three objects stay protected for the caller to release.
static SEXP okf_values_pos(SEXP values, SEXP pos) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("values"));
  SET_STRING_ELT(names, 1, Rf_mkChar("pos"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SET_VECTOR_ELT(out, 0, values);
  SET_VECTOR_ELT(out, 1, pos);
  return out;
}

// ---- C_okf_pq_rle ----------------------------------------------------------

OKF_ROUTINE SEXP C_okf_pq_rle(SEXP buf, SEXP pos, SEXP width, SEXP n, SEXP end) {
  if (!okf_is_raw(buf)) Rf_error("parquet: internal: `buf` must be raw");
  double p = Rf_asReal(pos), count = Rf_asReal(n), e = Rf_asReal(end);
  int w = Rf_asInteger(width);
  double len = (double) XLENGTH(buf);
  // "pos" comes back as an R integer, so the buffer holds at most 2^31 - 2
  // bytes.
  if (!(R_finite(p) && p >= 1 && okf_in_range(count, 0, OKF_MAX_COUNT) &&
        R_finite(e) && w != NA_INTEGER && w >= 1 && w <= 32 &&
        len <= OKF_MAX_COUNT - 1))
    Rf_error("parquet: internal: bad position, count or width");

  int64_t bound = e >= len ? (int64_t) len : e < 0 ? 0 : (int64_t) e;
  int64_t start = p - 1 < len ? (int64_t) (p - 1) : (int64_t) len;
  int64_t want = (int64_t) count;

  SEXP values = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t) want));
  int32_t *out = INTEGER(values);
  okf_hybrid r;
  okf_hybrid_start(&r, RAW(buf), start, bound, w);

  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] {
    int64_t i = 0;
    while (i < want) {
      if (r.left == 0 && !okf_hybrid_run(&r))
        okf_throw(okf_ran_out, (double) i, (double) want);
      if (!r.packed) {
        // A whole RLE run (or what is needed of it) at once.
        uint64_t k = r.left < (uint64_t) (want - i) ? r.left : (uint64_t) (want - i);
        int32_t v = (int32_t) (uint32_t) r.value;
        for (uint64_t j = 0; j < k; j++) out[i + (int64_t) j] = v;
        r.left -= k;
        i += (int64_t) k;
      } else if (r.bit_width < 32 && (r.left & 7) == 0 && want - i >= 8) {
        // Whole groups straight into the result, at most 4096 at a time,
        // when 8 bytes can be loaded at the last value's start.
        uint64_t g = r.left / 8;
        if (g > (uint64_t) (want - i) / 8) g = (uint64_t) (want - i) / 8;
        if (g > 4096) g = 4096;
        const unsigned char *from = r.packed_at + (r.bit >> 3);
        if ((int64_t) (from - r.data) + (int64_t) ((8 * g - 1) * (uint64_t) w / 8) + 8 <= r.end) {
          okf_unpack_any(w, from, out + i, (int) g);
          r.bit += 8 * g * (uint64_t) w;
          r.left -= 8 * g;
          i += (int64_t) (8 * g);
        } else {
          okf_hybrid_next(&r, &out[i++]);
        }
      } else {
        okf_hybrid_next(&r, &out[i++]);
      }
    }
  });
  if (!ok) okf_raise(msg);

  SEXP at = PROTECT(Rf_ScalarInteger((int) (r.pos + 1)));
  SEXP res = okf_values_pos(values, at);
  UNPROTECT(4);
  return res;
}

// ---- C_okf_pq_rows ---------------------------------------------------------

OKF_ROUTINE SEXP C_okf_pq_rows(SEXP page, SEXP def_pos, SEXP def_end, SEXP idx_pos,
                               SEXP width, SEXP values, SEXP n, SEXP column) {
  if (!okf_is_raw(page)) Rf_error("parquet: internal: `page` must be raw");
  int kind = TYPEOF(values);
  if (kind != LGLSXP && kind != INTSXP && kind != REALSXP && kind != STRSXP &&
      kind != VECSXP)
    Rf_error("parquet: internal: values of an unexpected type");
  double dp = Rf_asReal(def_pos), de = Rf_asReal(def_end), ip = Rf_asReal(idx_pos),
         count = Rf_asReal(n);
  int w = Rf_asInteger(width);
  double len = (double) XLENGTH(page);
  // A position is 0 (absent) or at least 1: one between would start a
  // reader before the page's first byte.
  if (!(okf_in_range(dp, 0, R_PosInf) && !(dp > 0 && dp < 1) && R_finite(de) &&
        de <= len && okf_in_range(ip, 0, len + 1) && !(ip > 0 && ip < 1) &&
        okf_in_range(count, 0, OKF_MAX_COUNT) && w != NA_INTEGER && w >= 0 &&
        w <= 32))
    Rf_error("parquet: internal: bad position, count or width");

  okf_rows_job j;
  j.page = RAW(page);
  j.len = (int64_t) len;
  j.n = (int64_t) count;
  j.levels = dp > 0;
  j.def_start = 0;
  j.def_bound = 0;
  if (j.levels) {
    // A start beyond the page is an empty range, like any start past the
    // bound; it is held at the page's end so that it stays a valid offset.
    double start = std::trunc(dp) - 1;
    if (start > len) start = len;
    j.def_start = (int64_t) start;
    j.def_bound = dp - 1 > de ? j.def_start : (int64_t) de;
  }
  j.indexed = ip > 0;
  j.width = w;
  j.idx_start = j.indexed ? (int64_t) (std::trunc(ip) - 1) : 0;
  j.nvalues = (int64_t) XLENGTH(values);
  j.column = okf_column_name(column);
  j.present = j.n;

  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "parquet: ", [&] { okf_rows_count(&j); });
  if (!ok) okf_raise(msg);

  SEXP res = PROTECT(Rf_allocVector(kind, (R_xlen_t) j.n));
  if (j.n == 0) {
    UNPROTECT(1);
    return res;
  }
  // Data pointers are taken before the work: for an ALTREP vector taking one
  // may allocate.
  const void *src = DATAPTR_RO(values);

  ok = okf_run(msg, "parquet: ", [&] {
    switch (kind) {
    case LGLSXP:
    case INTSXP: {
      const int *from = (const int *) src;
      int *to = kind == LGLSXP ? LOGICAL(res) : INTEGER(res);
      okf_rows_fill(j, [to](int64_t i) { to[i] = NA_INTEGER; },
                    [to, from](int64_t i, int64_t k) { to[i] = from[k]; });
      break;
    }
    case REALSXP: {
      // Bit for bit: NaN payloads are kept.
      const uint64_t *from = (const uint64_t *) src;
      uint64_t *to = (uint64_t *) REAL(res);
      uint64_t na;
      std::memcpy(&na, &NA_REAL, sizeof na);
      okf_rows_fill(j, [to, na](int64_t i) { to[i] = na; },
                    [to, from](int64_t i, int64_t k) { to[i] = from[k]; });
      break;
    }
    case STRSXP: {
      // Rows share the dictionary's string elements.
      const SEXP *from = (const SEXP *) src;
      SEXP na = NA_STRING;
      okf_rows_fill(j, [res, na](int64_t i) { SET_STRING_ELT(res, i, na); },
                    [res, from](int64_t i, int64_t k) { SET_STRING_ELT(res, i, from[k]); });
      break;
    }
    default: {
      // Rows reference the dictionary's objects; absent rows stay NULL.
      const SEXP *from = (const SEXP *) src;
      okf_rows_fill(j, [](int64_t) {},
                    [res, from](int64_t i, int64_t k) { SET_VECTOR_ELT(res, i, from[k]); });
      break;
    }
    }
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return res;
}

// ---- C_okf_pq_strings ------------------------------------------------------

OKF_ROUTINE SEXP C_okf_pq_strings(SEXP buf, SEXP pos, SEXP n, SEXP column) {
  if (!okf_is_raw(buf)) Rf_error("parquet: internal: `buf` must be raw");
  double p = Rf_asReal(pos), count = Rf_asReal(n);
  double len = (double) XLENGTH(buf);
  if (!(okf_in_range(p, 1, R_PosInf) && okf_in_range(count, 0, OKF_MAX_VECTOR)))
    Rf_error("parquet: internal: bad position or count");
  const char *name = okf_column_name(column);
  count = std::trunc(count);
  // Each value needs at least its 4-byte length.
  if (okf_overruns(4, count, len, p))
    Rf_error("parquet: a BYTE_ARRAY length runs past the end of its page or chunk "
             "(%.0f values from byte %.0f of %.0f)",
             count, std::trunc(p), len);

  SEXP values = PROTECT(Rf_allocVector(STRSXP, (R_xlen_t) count));
  const unsigned char *bytes = RAW(buf);
  int64_t size = (int64_t) len;
  int64_t off = (int64_t) okf_offset(p);
  // Each value is checked by the R-free core, which reports by status code;
  // only then is its string element made.  Nothing here owns anything, so
  // R may jump out of any call below.
  for (R_xlen_t i = 0; i < (R_xlen_t) count; i++) {
    uint32_t L = 0;
    int64_t at = off;
    switch (okf_byte_array_next(bytes, size, &off, &L)) {
    case OKF_BYTES_OK:
      break;
    case OKF_BYTES_SHORT_LENGTH:
      Rf_error("parquet: a BYTE_ARRAY length runs past the end of its page or chunk "
               "(4 bytes at %.0f of %.0f)",
               (double) at + 1, len);
    case OKF_BYTES_SHORT_VALUE:
      Rf_error("parquet: a BYTE_ARRAY value runs past the end of its page or chunk "
               "(%.0f bytes at %.0f of %.0f)",
               (double) L, (double) at + 5, len);
    case OKF_BYTES_TOO_LONG:
      Rf_error("parquet: column %s holds a value of %.0f bytes, more than an R string "
               "can hold",
               name, (double) L);
    case OKF_BYTES_NUL:
      Rf_error("parquet: column %s holds a value with a NUL byte (value %.0f), which an "
               "R string cannot hold",
               name, (double) i + 1);
    default:
      Rf_error("parquet: column %s holds a value that is not valid UTF-8 (value %.0f); "
               "Parquet strings are UTF-8, so the file is damaged or was not written "
               "as Parquet requires",
               name, (double) i + 1);
    }
    SET_STRING_ELT(values, i,
                   Rf_mkCharLenCE((const char *) bytes + at + 4, (int) L, CE_UTF8));
  }

  SEXP at = PROTECT(Rf_ScalarReal((double) off + 1));
  SEXP res = okf_values_pos(values, at);
  UNPROTECT(4);
  return res;
}

// ---- C_okf_pq_bytes --------------------------------------------------------

OKF_ROUTINE SEXP C_okf_pq_bytes(SEXP x) {
  if (!Rf_isString(x)) Rf_error("parquet: internal: `x` must be character");
  R_xlen_t m = XLENGTH(x);
  if (m == 0) return Rf_allocVector(RAWSXP, 0);
  // Measure first: each value is its 4-byte length and its bytes.
  double total = 0;
  for (R_xlen_t i = 0; i < m; i++) {
    SEXP s = STRING_ELT(x, i);
    if (s == NA_STRING) Rf_error("parquet: internal: NA among the present values");
    total += (double) LENGTH(s) + 4;
  }
  if (total > OKF_MAX_VECTOR) Rf_error("parquet: column too large to write");

  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) total));
  unsigned char *o = RAW(out);
  for (R_xlen_t i = 0; i < m; i++) {
    SEXP s = STRING_ELT(x, i);
    uint32_t L = (uint32_t) LENGTH(s);
    o[0] = (unsigned char) L;
    o[1] = (unsigned char) (L >> 8);
    o[2] = (unsigned char) (L >> 16);
    o[3] = (unsigned char) (L >> 24);
    std::memcpy(o + 4, R_CHAR(s), L);
    o += 4 + L;
  }
  UNPROTECT(1);
  return out;
}
