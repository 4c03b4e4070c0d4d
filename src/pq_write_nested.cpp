// What write_parquet() needs of a list-column to write it nested, in a
// pass or two over its elements: their lengths and whether they are all of
// one kind (C_okf_pq_list_parts), and the elements (or a column of each of
// its data frames) joined into one vector (C_okf_pq_list_concat).  The R
// side (write_nested.R) builds the schema's groups and leaves from these.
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

// Whether two attribute values are identical(): quickly for the same
// object and for character vectors of the same strings (a data frame's
// names, a class).
bool same_value(SEXP a, SEXP b) {
  if (a == b) return true;
  if (TYPEOF(a) == STRSXP && TYPEOF(b) == STRSXP && ATTRIB(a) == R_NilValue &&
      ATTRIB(b) == R_NilValue && XLENGTH(a) == XLENGTH(b)) {
    const SEXP *pa = STRING_PTR_RO(a), *pb = STRING_PTR_RO(b);
    R_xlen_t i = 0;
    while (i < XLENGTH(a) && pa[i] == pb[i]) i++;
    if (i == XLENGTH(a)) return true;
  }
  return R_compute_identical(a, b, 16);
}

// Whether y is of x's kind: the same type, and the same attributes but
// those compared() leaves out.  Attributes in the same order are compared
// in step; others each looked up.
bool same_kind(SEXP x, SEXP y, bool frame) {
  if (TYPEOF(x) != TYPEOF(y)) return false;
  SEXP ax = ATTRIB(x), ay = ATTRIB(y);
  if (ax == ay) return true;
  for (SEXP a = ax, b = ay;; a = CDR(a), b = CDR(b)) {
    while (a != R_NilValue && !compared(TAG(a), frame)) a = CDR(a);
    while (b != R_NilValue && !compared(TAG(b), frame)) b = CDR(b);
    if (a == R_NilValue || b == R_NilValue) {
      if (a == b) return true;
      break;
    }
    if (TAG(a) != TAG(b)) break;
    if (!same_value(CAR(a), CAR(b))) return false;
  }
  R_xlen_t nx = 0, ny = 0;
  for (SEXP a = ax; a != R_NilValue; a = CDR(a)) {
    if (!compared(TAG(a), frame)) continue;
    nx++;
    SEXP v = attribute(ay, TAG(a));
    if (v == nullptr || !same_value(CAR(a), v)) return false;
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

// The part of element e that C_okf_pq_list_concat joins: e itself (k 0)
// or its column k (from 1), or null for a NULL element.
SEXP part_of(SEXP e, R_xlen_t k) {
  if (e == R_NilValue) return nullptr;
  if (k == 0) return e;
  if (TYPEOF(e) != VECSXP || XLENGTH(e) < k)
    Rf_error("parquet: internal: not a list of data frames");
  return VECTOR_ELT(e, k - 1);
}

// A list's elements lie anywhere in memory (R made them one by one), and
// so do their attributes: the loops over them ask for what they will read
// of the elements ahead, a step of the way at a time, so that the loads of
// several elements overlap instead of each waiting for memory.  The
// element AHEAD places on: its header; AHEAD / 2: its first attribute's
// cell (or, when the loop joins columns (col > 0), the headers of the data
// frame's first 8 columns); AHEAD / 4, / 8 and / 16: the value and the
// next cell of its first, second and third attribute.
constexpr R_xlen_t AHEAD = 32;

inline void fetch_ahead(const SEXP *el, R_xlen_t i, R_xlen_t n, R_xlen_t col) {
  if (i + AHEAD < n) __builtin_prefetch(el[i + AHEAD]);
  if (i + AHEAD / 2 < n && el[i + AHEAD / 2] != R_NilValue) {
    SEXP e = el[i + AHEAD / 2];
    if (col > 0 && TYPEOF(e) == VECSXP) {
      // Of a data frame: its columns (their headers and first values).
      for (R_xlen_t c = 0; c < XLENGTH(e) && c < 8; c++) __builtin_prefetch(VECTOR_ELT(e, c));
    } else {
      __builtin_prefetch(ATTRIB(e));
    }
  }
  if (col > 0) return;
  for (R_xlen_t step = 1, d = AHEAD / 4; step <= 3 && i + d < n; step++, d /= 2) {
    SEXP e = el[i + d];
    if (e == R_NilValue) continue;
    SEXP a = ATTRIB(e);
    for (R_xlen_t k = 1; k < step && a != R_NilValue; k++) a = CDR(a);
    if (a == R_NilValue) continue;
    __builtin_prefetch(CAR(a));
    __builtin_prefetch(CDR(a));
  }
}

// Copies vector e (of out's type) into out from position at; returns the
// position after it.
R_xlen_t put_part(SEXP out, R_xlen_t at, SEXP e) {
  const R_xlen_t m = XLENGTH(e);
  const SEXPTYPE t = TYPEOF(out);
  if (t == STRSXP) {
    const SEXP *from = STRING_PTR_RO(e);
    for (R_xlen_t j = 0; j < m; j++) SET_STRING_ELT(out, at + j, from[j]);
  } else if (t == VECSXP) {
    for (R_xlen_t j = 0; j < m; j++) SET_VECTOR_ELT(out, at + j, VECTOR_ELT(e, j));
  } else if (m > 0) {
    std::memcpy(bytes_at(out, at), DATAPTR_RO(e), (std::size_t) m * elt_size(t));
  }
  return at + m;
}

// Gives v the attributes of `from` but those that describe its own elements
// or shape (names, dim, dimnames, tsp): a class, levels, a time zone, units
// ... of every part.  Set here, the joined vector is not copied to take them.
void copy_attributes(SEXP from, SEXP v) {
  for (SEXP a = ATTRIB(from); a != R_NilValue; a = CDR(a)) {
    SEXP tag = TAG(a);
    if (tag == R_NamesSymbol || tag == R_DimSymbol || tag == R_DimNamesSymbol ||
        tag == R_TspSymbol)
      continue;
    Rf_setAttrib(v, tag, CAR(a));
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
  const SEXP *el = (const SEXP *) DATAPTR_RO(x);
  for (R_xlen_t i = 0; i < n; i++) {
    fetch_ahead(el, i, n, 0);
    SEXP e = el[i];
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

// C_okf_pq_list_concat(x, k, lengths): the parts of a list's elements
// (NULLs left out), joined: the elements themselves (k = 0), or the
// columns k (from 1, one or more) of each (data frame) element, whose
// lengths (C_okf_pq_list_parts) must be those of the parts.  Returns
// list(values, parts, first, bad, uneven), each of them per k: values the
// parts joined in order into one vector of their type with the first
// part's attributes but its names, dimensions and time series parameters
// (NULL when they are data frames, which the R side joins column by
// column, when the elements are character vectors without attributes, left
// in parts, when there is none, or when the pass stopped); parts x itself
// for such elements (k 0), which the writer reads the strings from without
// a joined copy, else NULL; bad the position (from 1) of
// the first element whose part is not of the first part's kind (as
// C_okf_pq_list_parts compares them; the elements themselves are not
// compared again), uneven that of the first whose part is not as long as
// the element (a data frame's column not as long as its rows), 0 for none;
// first the position of the first element that is not NULL.  One pass over
// the elements, which stops at the first that is bad or uneven.
OKF_ROUTINE SEXP C_okf_pq_list_concat(SEXP x, SEXP k, SEXP lengths) {
  if (TYPEOF(x) != VECSXP || TYPEOF(k) != INTSXP || XLENGTH(k) < 1 || XLENGTH(k) > 65536 ||
      TYPEOF(lengths) != INTSXP || XLENGTH(lengths) != XLENGTH(x))
    Rf_error("parquet: internal: bad arguments");
  const R_xlen_t n = XLENGTH(x), n_cols = XLENGTH(k);
  const int *cols = INTEGER(k);
  for (R_xlen_t c = 0; c < n_cols; c++)
    if (cols[c] < 0 || (cols[c] == 0 && n_cols > 1)) Rf_error("parquet: internal: bad arguments");
  if (n > INT32_MAX) Rf_error("parquet: internal: a list of 2^31 elements or more");
  const int *len = INTEGER(lengths);
  double total = 0;
  R_xlen_t first = 0;
  while (first < n && len[first] < 0) first++;
  for (R_xlen_t i = first; i < n; i++) total += len[i] > 0 ? len[i] : 0;
  if (total > R_XLEN_T_MAX) Rf_error("parquet: the elements of a list-column are too many to join");
  const char *names[] = {"values", "parts", "first", "bad", "uneven", ""};
  SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
  SEXP values = Rf_allocVector(VECSXP, n_cols);
  SET_VECTOR_ELT(out, 0, values);
  SEXP parts = Rf_allocVector(VECSXP, n_cols);
  SET_VECTOR_ELT(out, 1, parts);
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(first < n ? (int) first + 1 : 0));
  SEXP bad_v = Rf_allocVector(INTSXP, n_cols);
  SET_VECTOR_ELT(out, 3, bad_v);
  SEXP uneven_v = Rf_allocVector(INTSXP, n_cols);
  SET_VECTOR_ELT(out, 4, uneven_v);
  int *bad = INTEGER(bad_v), *uneven = INTEGER(uneven_v);
  // Each column's first part, whether it is a data frame, where its next
  // part goes (R_alloc: freed when the call returns).
  SEXP *ref = (SEXP *) R_alloc((std::size_t) n_cols, sizeof(SEXP));
  bool *frame = (bool *) R_alloc((std::size_t) n_cols, sizeof(bool));
  R_xlen_t *at = (R_xlen_t *) R_alloc((std::size_t) n_cols, sizeof(R_xlen_t));
  for (R_xlen_t c = 0; c < n_cols; c++) {
    bad[c] = uneven[c] = 0;
    at[c] = 0;
    ref[c] = first < n ? part_of(VECTOR_ELT(x, first), cols[c]) : nullptr;
    frame[c] = ref[c] != nullptr && is_frame(ref[c]);
    if (ref[c] == nullptr || frame[c]) continue;
    const SEXPTYPE t = TYPEOF(ref[c]);
    // The elements themselves, character vectors: left in x.  (A data
    // frame's columns are joined: the pass touches them anyway.)
    if (cols[c] == 0 && t == STRSXP && ATTRIB(ref[c]) == R_NilValue) {
      SET_VECTOR_ELT(parts, c, x);
      continue;
    }
    if (t != LGLSXP && t != INTSXP && t != REALSXP && t != CPLXSXP && t != STRSXP &&
        t != VECSXP && t != RAWSXP)
      Rf_error("parquet: internal: a list of vectors of type %s", Rf_type2char(t));
    SET_VECTOR_ELT(values, c, Rf_allocVector(t, (R_xlen_t) total));
  }
  const SEXP *el = (const SEXP *) DATAPTR_RO(x);
  bool stopped = false;
  // Character vectors left in parts need no pass.
  const bool pass = cols[0] > 0 || VECTOR_ELT(parts, 0) == R_NilValue;
  for (R_xlen_t i = first; pass && i < n && !stopped; i++) {
    fetch_ahead(el, i, n, cols[0]);
    if (el[i] == R_NilValue) continue;
    for (R_xlen_t c = 0; c < n_cols; c++) {
      SEXP e = part_of(el[i], cols[c]);
      if (cols[c] > 0 && e != ref[c] && !same_kind(ref[c], e, frame[c])) {
        bad[c] = (int) i + 1;
      } else if ((frame[c] ? frame_rows(e) : (double) XLENGTH(e)) != (double) len[i]) {
        uneven[c] = (int) i + 1;
      } else if (VECTOR_ELT(parts, c) != R_NilValue) {
        continue;
      } else if (!frame[c]) {
        at[c] = put_part(VECTOR_ELT(values, c), at[c], e);
        continue;
      }
      stopped = true;
    }
  }
  for (R_xlen_t c = 0; c < n_cols; c++) {
    SEXP v = VECTOR_ELT(values, c);
    if (stopped) {
      SET_VECTOR_ELT(values, c, R_NilValue);
      SET_VECTOR_ELT(parts, c, R_NilValue);
    } else if (v != R_NilValue) {
      copy_attributes(ref[c], v);
    }
  }
  UNPROTECT(1);
  return out;
}
