// What write_parquet() needs of a list-column to write it nested, in one
// pass over its elements each: their lengths and whether they are all of
// one kind (C_okf_pq_list_parts), the columns of a list of data frames
// (C_okf_pq_list_field), and the elements joined into one vector
// (C_okf_pq_list_concat).  The R side (write_nested.R) builds the schema's
// groups and leaves from these.
//
// Nothing here owns anything: R may jump out of any call.
#include "okf.h"

namespace {

// Whether x is a data frame (its class says so).
bool is_frame(SEXP x) { return TYPEOF(x) == VECSXP && Rf_inherits(x, "data.frame"); }

// A data frame's rows, from its row.names attribute without expanding the
// compact form c(NA, -n) (or c(NA, n)).
double frame_rows(SEXP x) {
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a)) {
    if (TAG(a) != R_RowNamesSymbol) continue;
    SEXP rn = CAR(a);
    if (TYPEOF(rn) == INTSXP && XLENGTH(rn) == 2 && INTEGER(rn)[0] == NA_INTEGER)
      return std::fabs((double) INTEGER(rn)[1]);
    return (double) Rf_xlength(rn);
  }
  return 0;
}

// Whether an attribute takes part in the comparison of two elements: a
// vector's names and a data frame's row names do not (a data frame's names,
// its columns, do).
bool compared(SEXP tag, bool frame) {
  return tag != R_RowNamesSymbol && (frame || tag != R_NamesSymbol);
}

// The value of attribute `tag` among the attributes a, or null.
SEXP attribute(SEXP a, SEXP tag) {
  for (; a != R_NilValue; a = CDR(a))
    if (TAG(a) == tag) return CAR(a);
  return nullptr;
}

// Whether y is of x's kind: the same type, and the same attributes but
// those compared() leaves out.
bool same_kind(SEXP x, SEXP y, bool frame) {
  if (TYPEOF(x) != TYPEOF(y)) return false;
  SEXP ax = ATTRIB(x), ay = ATTRIB(y);
  if (ax == ay) return true;
  R_xlen_t nx = 0, ny = 0;
  for (SEXP a = ax; a != R_NilValue; a = CDR(a)) {
    if (!compared(TAG(a), frame)) continue;
    nx++;
    SEXP v = attribute(ay, TAG(a));
    if (v == nullptr || !R_compute_identical(CAR(a), v, 16)) return false;
  }
  for (SEXP a = ay; a != R_NilValue; a = CDR(a)) ny += compared(TAG(a), frame);
  return nx == ny;
}

// Bytes of one element of an atomic vector type.
std::size_t elt_size(SEXPTYPE t) {
  switch (t) {
    case LGLSXP:
    case INTSXP: return sizeof(int);
    case REALSXP: return sizeof(double);
    case CPLXSXP: return sizeof(Rcomplex);
    default: return 1;
  }
}

// The address of element i of an atomic vector.
char *bytes_at(SEXP v, R_xlen_t i) {
  switch (TYPEOF(v)) {
    case LGLSXP: return (char *) (LOGICAL(v) + i);
    case INTSXP: return (char *) (INTEGER(v) + i);
    case REALSXP: return (char *) (REAL(v) + i);
    case CPLXSXP: return (char *) (COMPLEX(v) + i);
    default: return (char *) (RAW(v) + i);
  }
}

}  // namespace

// C_okf_pq_list_parts(x): of a list, list(lengths, first, bad, long):
// lengths the length of each element (a data frame's: its rows), -1 for
// NULL; first the position (from 1) of the first element that is not NULL,
// bad that of the first one not of its kind (the same type and attributes,
// but a vector's names and a data frame's row names), long that of the
// first one of 2^31 elements or more (an integer each, 0 for none).
OKF_ROUTINE SEXP C_okf_pq_list_parts(SEXP x) {
  if (TYPEOF(x) != VECSXP) Rf_error("parquet: internal: `x` must be a list");
  const R_xlen_t n = XLENGTH(x);
  if (n > INT32_MAX) Rf_error("parquet: internal: a list of 2^31 elements or more");
  SEXP lengths = PROTECT(Rf_allocVector(INTSXP, n));
  int *len = INTEGER(lengths);
  int first = 0, bad = 0, too_long = 0;
  SEXP ref = R_NilValue;
  bool frame = false;
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP e = VECTOR_ELT(x, i);
    if (e == R_NilValue) {
      len[i] = -1;
      continue;
    }
    if (ref == R_NilValue) {
      ref = e;
      first = (int) i + 1;
      frame = is_frame(e);
    } else if (bad == 0 && !same_kind(ref, e, frame)) {
      bad = (int) i + 1;
    }
    const double m = frame ? frame_rows(e) : (double) XLENGTH(e);
    if (m > INT32_MAX) {
      if (too_long == 0) too_long = (int) i + 1;
      len[i] = 0;
    } else {
      len[i] = (int) m;
    }
  }
  const char *names[] = {"lengths", "first", "bad", "long", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(out, 0, lengths);
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(first));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(bad));
  SET_VECTOR_ELT(out, 3, Rf_ScalarInteger(too_long));
  UNPROTECT(2);
  return out;
}

// C_okf_pq_list_field(x, k): of a list of data frames (or NULL), the list of
// their k-th columns (NULL for NULL).
OKF_ROUTINE SEXP C_okf_pq_list_field(SEXP x, SEXP k) {
  if (TYPEOF(x) != VECSXP || TYPEOF(k) != INTSXP || XLENGTH(k) != 1 || INTEGER(k)[0] < 1)
    Rf_error("parquet: internal: bad arguments");
  const R_xlen_t n = XLENGTH(x), j = INTEGER(k)[0] - 1;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP e = VECTOR_ELT(x, i);
    if (e == R_NilValue) continue;
    if (TYPEOF(e) != VECSXP || XLENGTH(e) <= j)
      Rf_error("parquet: internal: not a list of data frames");
    SET_VECTOR_ELT(out, i, VECTOR_ELT(e, j));
  }
  UNPROTECT(1);
  return out;
}

// C_okf_pq_list_concat(x, type): the elements of a list (NULLs left out),
// every one a vector of R type `type` ("logical", "integer", "double",
// "character", "list", ...), joined in order into one without attributes.
OKF_ROUTINE SEXP C_okf_pq_list_concat(SEXP x, SEXP type) {
  if (TYPEOF(x) != VECSXP || !okf_is_string1(type))
    Rf_error("parquet: internal: bad arguments");
  const SEXPTYPE t = Rf_str2type(CHAR(STRING_ELT(type, 0)));
  if (t != LGLSXP && t != INTSXP && t != REALSXP && t != CPLXSXP && t != STRSXP &&
      t != VECSXP && t != RAWSXP)
    Rf_error("parquet: internal: bad arguments");
  const R_xlen_t n = XLENGTH(x);
  double total = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP e = VECTOR_ELT(x, i);
    if (e == R_NilValue) continue;
    if (TYPEOF(e) != t) Rf_error("parquet: internal: elements of another type");
    total += (double) XLENGTH(e);
  }
  if (total > R_XLEN_T_MAX) Rf_error("parquet: the elements of a list-column are too many to join");
  SEXP out = PROTECT(Rf_allocVector(t, (R_xlen_t) total));
  R_xlen_t at = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP e = VECTOR_ELT(x, i);
    if (e == R_NilValue) continue;
    const R_xlen_t m = XLENGTH(e);
    if (t == STRSXP) {
      for (R_xlen_t j = 0; j < m; j++) SET_STRING_ELT(out, at + j, STRING_ELT(e, j));
    } else if (t == VECSXP) {
      for (R_xlen_t j = 0; j < m; j++) SET_VECTOR_ELT(out, at + j, VECTOR_ELT(e, j));
    } else if (m > 0) {
      std::memcpy(bytes_at(out, at), DATAPTR_RO(e), (std::size_t) m * elt_size(t));
    }
    at += m;
  }
  UNPROTECT(1);
  return out;
}
