// Nested columns made R values: C_okf_pq_nest turns the values and slots
// that C_okf_pq_read_file read of each nested leaf (pq_read_file.cpp;
// slots as pq_assemble_core.h describes them) into list-columns and
// data frame columns, walking the file's shapes (pq_shape_core.h):
//   LIST   -> a list, each element a vector of the element's type; NULL for
//             a null list, a zero-length vector for an empty one, NA for a
//             null element
//   MAP    -> a list of data frames with columns key (and value)
//   STRUCT -> a data frame of its fields (NA in each where it is null)
// The leaves' vectors come back from the R side restored (factors, time
// zones, classes); each element takes their attributes.
//
// Only the main thread runs this, and nothing of C++ owns memory here: the
// slots are R vectors and the scratch is R_alloc's, so a failure may raise
// at once.  The slots were checked as they were read (each leaf's by its
// assembly, leaves of one column against each other); every index is
// checked again before it is used, so damage can only raise.
#include "pq_read_file.h"

#include "pq_file_reader_core.h"

#include <cstring>

namespace {

// One wanted leaf of the column being built.
struct leaf_slots {
  SEXP v;                  // its restored vector: the rows, or a nested leaf's values
                           // (and NA after them)
  int max_def, max_rep;    // max_rep 0: a flat leaf, v is the column
  const uint8_t **def;     // per level: a byte per slot
  const int64_t **first;   // per level below max_rep: n + 1 offsets
  const double *n;         // per level: its slots
  int64_t values;
  bool int64;              // v is an integer64: NA is the bits of -2^63
  int64_t cur_slot, cur_value;  // values before cur_slot (leaf slots visited in order)
};

struct nest_ctx {
  const okf_pq_shapes *sh;
  leaf_slots *leaf;        // by the footer's leaf index (only the column's are set)
  const char *column;      // for messages
  R_xlen_t rows;
  // Shared by every data frame made (a map's or a struct's per list
  // element): the class, and per shape node its names, made once.
  SEXP frame_class;
  SEXP names;              // VECSXP, one slot per shape node
};

[[noreturn]] void disagree(const nest_ctx *cx) {
  okf_stop(OKF_ERR_DAMAGED, "parquet: the levels of column '%s' do not agree with each other",
           cx->column);
}

SEXP compact_row_names(R_xlen_t n) {
  if (n == 0) return Rf_allocVector(INTSXP, 0);
  SEXP rn = Rf_allocVector(INTSXP, 2);
  INTEGER(rn)[0] = NA_INTEGER;
  INTEGER(rn)[1] = -(int) n;
  return rn;
}

// A data frame of n rows from the list `cols`.
SEXP as_frame(const nest_ctx *cx, SEXP cols, SEXP names, R_xlen_t n) {
  Rf_setAttrib(cols, R_NamesSymbol, names);
  Rf_setAttrib(cols, R_ClassSymbol, cx->frame_class);
  Rf_setAttrib(cols, R_RowNamesSymbol, compact_row_names(n));
  return cols;
}

SEXP node_name(const okf_pq_shape &nd) {
  return Rf_mkCharLenCE(reinterpret_cast<const char *>(nd.name.p), (int) nd.name.n, CE_UTF8);
}

// The column names of node k's data frames: a struct's fields' names, a
// map's "key" and "value".
SEXP frame_names(nest_ctx *cx, uint32_t k) {
  SEXP have = VECTOR_ELT(cx->names, k);
  if (have != R_NilValue) return have;
  const okf_pq_shapes &sh = *cx->sh;
  const okf_pq_shape &nd = sh.nodes[k];
  static const char *const kv[] = {"key", "value"};
  const bool map = nd.kind == OKF_SHAPE_MAP;
  const uint32_t n = map && nd.count > 2 ? 2 : nd.count;
  SEXP names = PROTECT(Rf_allocVector(STRSXP, n));
  for (uint32_t c = 0; c < n; c++)
    SET_STRING_ELT(names, c, map ? Rf_mkChar(kv[c]) : node_name(sh.nodes[sh.children[nd.first + c]]));
  SET_VECTOR_ELT(cx->names, k, names);
  UNPROTECT(1);
  return names;
}

leaf_slots *leaf_below(const nest_ctx *cx, uint32_t k) {
  const okf_pq_shapes &sh = *cx->sh;
  while (sh.nodes[k].kind != OKF_SHAPE_LEAF) {
    if (sh.nodes[k].count == 0) disagree(cx);
    k = sh.children[sh.nodes[k].first];
  }
  return &cx->leaf[sh.nodes[k].leaf];
}

// The value of leaf slot s (at the leaf's deepest level), or -1 for a null.
int64_t value_at(const nest_ctx *cx, leaf_slots *ls, int64_t s) {
  const uint8_t *d = ls->def[ls->max_rep];
  if (s < ls->cur_slot) ls->cur_slot = ls->cur_value = 0;
  while (ls->cur_slot < s) {
    ls->cur_value += d[ls->cur_slot] == ls->max_def;
    ls->cur_slot++;
  }
  if (d[s] != ls->max_def) return -1;
  if (ls->cur_value >= ls->values) disagree(cx);
  return ls->cur_value;
}

// Slots [from, to) of the leaf as a vector like v (its values or NA).
SEXP slice(const nest_ctx *cx, leaf_slots *ls, SEXP v, int64_t from, int64_t to) {
  const R_xlen_t n = (R_xlen_t) (to - from);
  SEXP e = PROTECT(Rf_allocVector(TYPEOF(v), n));
  switch (TYPEOF(v)) {
  case LGLSXP:
  case INTSXP: {
    const int *src = INTEGER(v);
    int *o = INTEGER(e);
    for (R_xlen_t i = 0; i < n; i++) {
      int64_t k = value_at(cx, ls, from + i);
      o[i] = k < 0 ? NA_INTEGER : src[k];
    }
    break;
  }
  case REALSXP: {
    double na = NA_REAL;
    if (ls->int64) {
      const uint64_t bits = (uint64_t) 1 << 63;
      std::memcpy(&na, &bits, 8);
    }
    const double *src = REAL(v);
    double *o = REAL(e);
    for (R_xlen_t i = 0; i < n; i++) {
      int64_t k = value_at(cx, ls, from + i);
      o[i] = k < 0 ? na : src[k];
    }
    break;
  }
  case STRSXP:
    for (R_xlen_t i = 0; i < n; i++) {
      int64_t k = value_at(cx, ls, from + i);
      SET_STRING_ELT(e, i, k < 0 ? NA_STRING : STRING_ELT(v, k));
    }
    break;
  case VECSXP:
    for (R_xlen_t i = 0; i < n; i++) {
      int64_t k = value_at(cx, ls, from + i);
      SET_VECTOR_ELT(e, i, k < 0 ? R_NilValue : VECTOR_ELT(v, k));
    }
    break;
  default:
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' has a leaf of R type %d",
             cx->column, (int) TYPEOF(v));
  }
  Rf_copyMostAttrib(v, e);
  UNPROTECT(1);
  return e;
}

// A nested leaf's slots [from, to): a vector of its type, or for a leaf
// that reads as a data frame (an INTERVAL) a data frame of its columns.
SEXP leaf_elements(const nest_ctx *cx, leaf_slots *ls, int64_t from, int64_t to) {
  if ((double) to > ls->n[ls->max_rep] || from > to) disagree(cx);
  SEXP v = ls->v;
  if (!Rf_inherits(v, "data.frame")) return slice(cx, ls, v, from, to);
  const R_xlen_t nc = XLENGTH(v);
  SEXP cols = PROTECT(Rf_allocVector(VECSXP, nc));
  const int64_t slot = ls->cur_slot, value = ls->cur_value;
  for (R_xlen_t c = 0; c < nc; c++) {
    ls->cur_slot = slot;
    ls->cur_value = value;
    SET_VECTOR_ELT(cols, c, slice(cx, ls, VECTOR_ELT(v, c), from, to));
  }
  Rf_copyMostAttrib(v, cols);
  Rf_setAttrib(cols, R_NamesSymbol, Rf_getAttrib(v, R_NamesSymbol));
  Rf_setAttrib(cols, R_RowNamesSymbol, compact_row_names((R_xlen_t) (to - from)));
  UNPROTECT(1);
  return cols;
}

SEXP build(nest_ctx *cx, uint32_t k, int64_t from, int64_t to);

// Node k's data frame over slots [from, to): a struct's fields, or a map's
// key (and value) over its entries.
SEXP frame_of(nest_ctx *cx, uint32_t k, int64_t from, int64_t to) {
  const okf_pq_shapes &sh = *cx->sh;
  const okf_pq_shape &nd = sh.nodes[k];
  const uint32_t n = nd.kind == OKF_SHAPE_MAP && nd.count > 2 ? 2 : nd.count;
  SEXP cols = PROTECT(Rf_allocVector(VECSXP, n));
  for (uint32_t c = 0; c < n; c++)
    SET_VECTOR_ELT(cols, c, build(cx, sh.children[nd.first + c], from, to));
  as_frame(cx, cols, frame_names(cx, k), (R_xlen_t) (to - from));
  UNPROTECT(1);
  return cols;
}

// A list or map node's slots [from, to): a list of its elements.
SEXP list_of(nest_ctx *cx, uint32_t k, int64_t from, int64_t to) {
  const okf_pq_shapes &sh = *cx->sh;
  const okf_pq_shape &nd = sh.nodes[k];
  leaf_slots *r = leaf_below(cx, k);
  const int L = nd.rep;
  if (L < 0 || L >= r->max_rep || nd.entry_rep != L + 1 || (double) to > r->n[L] || from > to)
    disagree(cx);
  const uint8_t *def = r->def[L];
  const int64_t *first = r->first[L];
  const double below = r->n[L + 1];
  const R_xlen_t n = (R_xlen_t) (to - from);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; i++) {
    // Nothing here owns memory but R: an interrupt may unwind at once.
    if ((i & 0xFFFF) == 0xFFFF) R_CheckUserInterrupt();
    const int64_t s = from + i;
    if (def[s] < nd.def) continue;  // a null list: NULL
    const int64_t a = first[s], b = first[s + 1];
    if (a < 0 || a > b || (double) b > below) disagree(cx);
    SEXP e = nd.kind == OKF_SHAPE_MAP ? frame_of(cx, k, a, b)
                                      : build(cx, sh.children[nd.first], a, b);
    SET_VECTOR_ELT(out, i, e);
  }
  UNPROTECT(1);
  return out;
}

// Node k over the slots [from, to) of its level.
SEXP build(nest_ctx *cx, uint32_t k, int64_t from, int64_t to) {
  const okf_pq_shape &nd = cx->sh->nodes[k];
  switch (nd.kind) {
  case OKF_SHAPE_LEAF: {
    leaf_slots *ls = &cx->leaf[nd.leaf];
    if (ls->v == nullptr) disagree(cx);
    if (ls->max_rep == 0) {
      // A flat leaf lies at the level of records, always taken whole.
      if (from != 0 || to != (int64_t) cx->rows || XLENGTH(ls->v) != cx->rows) disagree(cx);
      return ls->v;
    }
    return leaf_elements(cx, ls, from, to);
  }
  case OKF_SHAPE_STRUCT:
    return frame_of(cx, k, from, to);
  case OKF_SHAPE_LIST:
  case OKF_SHAPE_MAP:
    if (nd.count == 0) disagree(cx);
    return list_of(cx, k, from, to);
  default:
    disagree(cx);
  }
}

// The slots of wanted leaf j (its entry of `nest`, NULL for a flat leaf).
void leaf_of(leaf_slots *ls, const okf_pq_leaf &leaf, SEXP v, SEXP entry, const char *column,
             R_xlen_t rows) {
  std::memset(ls, 0, sizeof *ls);
  ls->v = v;
  ls->max_def = leaf.max_def;
  ls->max_rep = leaf.max_rep;
  ls->int64 = Rf_inherits(v, "integer64");
  if (leaf.max_rep == 0) return;
  const int levels = leaf.max_rep + 1;
  SEXP defs = VECTOR_ELT(entry, 0), firsts = VECTOR_ELT(entry, 1), counts = VECTOR_ELT(entry, 2);
  if (TYPEOF(counts) != REALSXP || XLENGTH(counts) != levels + 1 || XLENGTH(defs) != levels ||
      XLENGTH(firsts) != levels - 1)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: the slots of column '%s' are not whole", column);
  ls->n = REAL(counts);
  ls->values = (int64_t) ls->n[levels];
  ls->def = (const uint8_t **) R_alloc((std::size_t) levels, sizeof(uint8_t *));
  ls->first = (const int64_t **) R_alloc((std::size_t) levels, sizeof(int64_t *));
  const R_xlen_t len = Rf_inherits(v, "data.frame") ? XLENGTH(VECTOR_ELT(v, 0)) : XLENGTH(v);
  bool ok = len >= (R_xlen_t) ls->values && ls->n[0] >= (double) rows;
  for (int L = 0; L < levels && ok; L++) {
    ls->def[L] = RAW(VECTOR_ELT(defs, L));
    ok = (double) XLENGTH(VECTOR_ELT(defs, L)) >= ls->n[L];
    ls->first[L] = nullptr;
    if (L < levels - 1) {
      ls->first[L] = (const int64_t *) RAW(VECTOR_ELT(firsts, L));
      ok = ok && (double) XLENGTH(VECTOR_ELT(firsts, L)) >= (ls->n[L] + 1) * 8;
    }
  }
  if (!ok)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: the slots of column '%s' are not whole", column);
}

// Points cx at file f's shapes, with room for its leaves and a fresh
// names cache (slot `at` of the protected list `keep`).
void use_file(nest_ctx *cx, okf_pq_file *f, SEXP keep, int at, uint32_t **stack) {
  okf_failure fail;
  const okf_pq_shapes *sh = nullptr;
  if (!okf_run(fail, "parquet: ", [&] { sh = &okf_pq_file_shapes(f); })) okf_raise(fail);
  cx->sh = sh;
  const uint32_t nl = f->footer.n_leaves;
  cx->leaf = (leaf_slots *) R_alloc(nl > 0 ? nl : 1, sizeof(leaf_slots));
  // Each node is pushed once: the stack needs no more room than the nodes.
  *stack = (uint32_t *) R_alloc(sh->n + 1, sizeof(uint32_t));
  cx->names = SET_VECTOR_ELT(keep, at, Rf_allocVector(VECSXP, sh->n));
}

}  // namespace

// C_okf_pq_nest(file, leaves, nest, columns, rows): the result's columns
// (a list), from what C_okf_pq_read_file returned (see its result()): the
// wanted leaves' vectors as the R side restored them, their slots, and the
// columns' shape nodes and leaves; `rows` the result's rows.  Of several
// files (C_okf_pq_read_files), `file` is a list of one file per column:
// the one whose shape it has.
OKF_ROUTINE SEXP C_okf_pq_nest(SEXP files, SEXP leaves, SEXP nest, SEXP columns, SEXP rows) {
  if (TYPEOF(leaves) != VECSXP || TYPEOF(nest) != VECSXP || XLENGTH(nest) != XLENGTH(leaves) ||
      TYPEOF(columns) != VECSXP || XLENGTH(columns) < 4 || TYPEOF(rows) != REALSXP ||
      XLENGTH(rows) != 1)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad nest request");
  SEXP names = VECTOR_ELT(columns, 0);
  const int *node = INTEGER(VECTOR_ELT(columns, 1));
  const int *first = INTEGER(VECTOR_ELT(columns, 2));
  const int *count = INTEGER(VECTOR_ELT(columns, 3));
  const R_xlen_t n_out = XLENGTH(names);
  const bool per_column = TYPEOF(files) == VECSXP;
  if (per_column && XLENGTH(files) != n_out)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad nest request");
  nest_ctx cx;
  cx.rows = (R_xlen_t) REAL(rows)[0];
  cx.frame_class = PROTECT(Rf_mkString("data.frame"));
  SEXP keep = PROTECT(Rf_allocVector(VECSXP, 1));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n_out));
  okf_pq_file *f = nullptr;
  uint32_t *stack = nullptr;
  for (R_xlen_t c = 0; c < n_out; c++) {
    okf_pq_file *fc = okf_pq_footer_of(per_column ? VECTOR_ELT(files, c) : files);
    if (fc != f) {
      f = fc;
      use_file(&cx, f, keep, 0, &stack);
    }
    const okf_pq_shapes *sh = cx.sh;
    const uint32_t nl = f->footer.n_leaves;
    cx.column = Rf_translateCharUTF8(STRING_ELT(names, c));
    if (node[c] < 0 || (uint32_t) node[c] >= sh->n || first[c] < 0 || count[c] < 0 ||
        (R_xlen_t) first[c] + count[c] > XLENGTH(leaves))
      okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad nest request");
    std::memset(cx.leaf, 0, (nl > 0 ? nl : 1) * sizeof(leaf_slots));
    // The column's leaves, in the tree's order (as read): wanted leaves
    // first[c] onwards.
    int i = 0;
    int top = 0;
    stack[top++] = (uint32_t) node[c];
    while (top > 0) {
      const okf_pq_shape &nd = sh->nodes[stack[--top]];
      if (nd.kind != OKF_SHAPE_LEAF) {
        for (uint32_t ch = nd.count; ch > 0; ch--) stack[top++] = sh->children[nd.first + ch - 1];
        continue;
      }
      const uint32_t k = (uint32_t) nd.leaf;
      if (i >= count[c] || k >= nl) okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad nest request");
      const int j = first[c] + i++;
      leaf_of(&cx.leaf[k], f->footer.leaves[k], VECTOR_ELT(leaves, j), VECTOR_ELT(nest, j),
              cx.column, cx.rows);
    }
    SET_VECTOR_ELT(out, c, build(&cx, (uint32_t) node[c], 0, (int64_t) cx.rows));
  }
  UNPROTECT(3);
  return out;
}
