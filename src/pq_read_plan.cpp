// The plan of a read: see pq_read_plan.h.
#include "pq_read_plan.h"

#include "pq_codec_core.h"
#include "pq_format_core.h"
#include "pq_rtypes_core.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- the request ------------------------------------------------------------------

SEXP pq_request_field(SEXP list, const char *name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) == VECSXP && TYPEOF(names) == STRSXP)
    for (R_xlen_t i = 0; i < XLENGTH(list); i++)
      if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: the read request has no field '%s'", name);
}

bool pq_request_flag(SEXP list, const char *name) {
  SEXP v = pq_request_field(list, name);
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: the read request's '%s' is not TRUE or FALSE", name);
  return LOGICAL(v)[0] != 0;
}

[[noreturn]] void plan_raise(const plan *p, const okf_failure &fail) {
  if (p->file_name == nullptr) okf_raise(fail);
  okf_failure named = fail;
  const char *rest = std::strncmp(fail.msg, "parquet: ", 9) == 0 ? fail.msg + 9 : fail.msg;
  // A long message loses its end: the file's name is kept to 300 bytes.
  std::snprintf(named.msg, OKF_MSG_MAX, "parquet: file '%.300s': %.*s", p->file_name,
                (int) (OKF_MSG_MAX - 330), rest);
  okf_raise(named);
}

void plan_stop(const plan *p, int kind, const char *fmt, ...) {
  okf_failure fail;
  fail.kind = kind;
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(fail.msg, OKF_MSG_MAX, fmt, ap);
  va_end(ap);
  plan_raise(p, fail);
}

namespace {

// How 64-bit integer columns read.
enum int64_mode { INT64_DOUBLE = 0, INT64_INTEGER64, INT64_CHARACTER };

// Whether name (UTF-8) is in the character vector set.
bool in_names(SEXP set, const char *name) {
  if (TYPEOF(set) != STRSXP) return false;
  for (R_xlen_t i = 0; i < XLENGTH(set); i++)
    if (STRING_ELT(set, i) != NA_STRING && std::strcmp(Rf_translateCharUTF8(STRING_ELT(set, i)), name) == 0)
      return true;
  return false;
}

// The first leaf below shape node k (in the tree's order), or -1.
int64_t first_leaf(const okf_pq_shapes &sh, uint32_t k) {
  while (sh.nodes[k].kind != OKF_SHAPE_LEAF) {
    if (sh.nodes[k].count == 0) return -1;
    k = sh.children[sh.nodes[k].first];
  }
  return sh.nodes[k].leaf;
}

// The leaves below shape node k into leaves[*n ...] (room: the footer's
// leaves), in order; throws for a part R cannot read.
void subtree_leaves(const okf_pq_shapes &sh, uint32_t k, const char *column, uint32_t *leaves,
                    uint32_t *n) {
  const okf_pq_shape &nd = sh.nodes[k];
  if (nd.reason != nullptr)
    okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: column '%s' has %s, which is not supported",
                   column, nd.reason);
  if (nd.kind == OKF_SHAPE_LEAF) {
    leaves[(*n)++] = (uint32_t) nd.leaf;
    return;
  }
  for (uint32_t c = 0; c < nd.count; c++)
    subtree_leaves(sh, sh.children[nd.first + c], column, leaves, n);
}

// Where wanted leaf j (one of column oc's leaves col[oc.first, j])
// must agree with another: the deepest node above it whose first repeated
// leaf is another, that leaf, and that node's levels.
void plan_agreement(plan *p, const out_column &oc, const uint32_t *path_nodes, int depth, int j) {
  wanted *w = &p->col[j];
  w->ref = -1;
  if (!w->nested) return;
  const okf_pq_shapes &sh = *p->shapes;
  for (int d = depth - 1; d >= 0; d--) {
    int64_t fl = first_leaf(sh, path_nodes[d]);
    if (fl < 0 || (uint32_t) fl == w->leaf) continue;
    for (int i = oc.first; i < j; i++) {
      if (p->col[i].leaf != (uint32_t) fl) continue;
      if (!p->col[i].nested) return;
      // Below a list or a map (a map's key and value) the two share its
      // entries too.
      const okf_pq_shape &x = sh.nodes[path_nodes[d]];
      const bool entries = x.kind == OKF_SHAPE_LIST || x.kind == OKF_SHAPE_MAP;
      w->ref = i;
      w->agree_rep = entries ? x.entry_rep : x.rep;
      w->agree_def = entries ? x.entry_def : x.def;
      return;
    }
    return;
  }
}

// The shape nodes from out column oc's node down to leaf `leaf` into
// nodes[]; returns their count (0 when the leaf is not below it).
int node_path(const okf_pq_shapes &sh, uint32_t k, uint32_t leaf, uint32_t *nodes, int depth) {
  nodes[depth] = k;
  const okf_pq_shape &nd = sh.nodes[k];
  if (nd.kind == OKF_SHAPE_LEAF) return (uint32_t) nd.leaf == leaf ? depth + 1 : 0;
  for (uint32_t c = 0; c < nd.count; c++) {
    int r = node_path(sh, sh.children[nd.first + c], leaf, nodes, depth + 1);
    if (r > 0) return r;
  }
  return 0;
}

// The wanted leaves of every result column, in the tree's order.
void plan_leaves(plan *p) {
  const okf_pq_shapes &sh = *p->shapes;
  const uint32_t nl = p->f->footer.n_leaves;
  uint32_t *leaves = (uint32_t *) R_alloc(nl > 0 ? nl : 1, sizeof(uint32_t));
  uint32_t *path = (uint32_t *) R_alloc(sh.n + 1, sizeof(uint32_t));
  double total = 0;
  okf_failure fail;
  for (int c = 0; c < p->n_out; c++) {
    uint32_t n = 0;
    if (p->out[c].absent) continue;
    if (!okf_run(fail, "parquet: ", [&] {
          subtree_leaves(sh, p->out[c].node, p->out[c].name, leaves, &n);
        }))
      plan_raise(p, fail);
    total += n;
  }
  if (total > 1e7) okf_stop(OKF_ERR_ARGUMENT, "parquet: the read asks for too many columns");
  p->n_cols = (int) total;
  p->col = (wanted *) R_alloc(total > 0 ? (std::size_t) total : 1, sizeof(wanted));
  int j = 0;
  for (int c = 0; c < p->n_out; c++) {
    out_column &oc = p->out[c];
    uint32_t n = 0;
    if (oc.absent) {
      oc.first = j;
      continue;
    }
    if (!okf_run(fail, "parquet: ", [&] { subtree_leaves(sh, oc.node, oc.name, leaves, &n); }))
      plan_raise(p, fail);
    oc.first = j;
    oc.n = (int) n;
    for (uint32_t i = 0; i < n; i++, j++) {
      std::memset(&p->col[j], 0, sizeof(wanted));
      p->col[j].leaf = leaves[i];
      p->col[j].nested = p->f->footer.leaves[leaves[i]].max_rep > 0;
      int depth = node_path(sh, oc.node, leaves[i], path, 0);
      plan_agreement(p, oc, path, depth, j);
    }
    oc.plain = n == 1 && sh.nodes[oc.node].kind == OKF_SHAPE_LEAF && !p->col[oc.first].nested;
  }
}

}  // namespace

// The levels of leaf k's path (pq_assemble_core.h), from its schema
// elements' repetitions: each element's parent is the nearest group before
// it in the depth-first order whose children are not yet all seen.
void pq_leaf_levels(const okf_pq_file *f, uint32_t k, okf_pq_path_levels *lv) {
  const okf_pq_file_meta &m = f->footer.m;
  const uint32_t target = f->footer.leaves[k].element;
  // (element, children left) of the open groups, the root first.
  uint32_t *elem = (uint32_t *) R_alloc(258, sizeof(uint32_t));
  int32_t *left = (int32_t *) R_alloc(258, sizeof(int32_t));
  int depth = 0;
  for (uint32_t e = 0; e <= target && e < m.n_schema; e++) {
    while (depth > 0 && left[depth - 1] == 0) depth--;
    if (depth > 0) left[depth - 1]--;
    if (e == target) break;
    const okf_pq_schema_element &se = m.schema[e];
    if ((se.has_num_children && se.num_children > 0) || e == 0) {
      if (depth >= 257) break;  // the schema's check keeps depth at most 255
      elem[depth] = e;
      left[depth] = se.num_children;
      depth++;
    }
  }
  int32_t *rep = (int32_t *) R_alloc((std::size_t) depth + 1, sizeof(int32_t));
  int n = 0;
  for (int d = 1; d < depth; d++) {
    const okf_pq_schema_element &se = m.schema[elem[d]];
    rep[n++] = se.has_repetition ? se.repetition : (int32_t) OKF_PQ_REQUIRED;
  }
  const okf_pq_schema_element &le = m.schema[target];
  rep[n++] = le.has_repetition ? le.repetition : (int32_t) OKF_PQ_REQUIRED;
  okf_failure fail;
  if (!okf_run(fail, "parquet: ", [&] {
        okf_pq_path_levels_of(f->footer.names[k], rep, (std::size_t) n, nullptr, nullptr, lv);
      }))
    okf_raise(fail);
}

void pq_plan_columns(plan *p, SEXP columns, bool absent_ok) {
  okf_failure fail;
  if (!okf_run(fail, "parquet: ", [&] { p->shapes = &okf_pq_file_shapes(p->f); })) plan_raise(p, fail);
  const okf_pq_shapes &sh = *p->shapes;
  const okf_pq_shape &root = sh.nodes[0];
  R_xlen_t n = columns == R_NilValue ? (R_xlen_t) root.count : XLENGTH(columns);
  p->n_out = (int) n;
  p->out = (out_column *) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(out_column));
  for (R_xlen_t j = 0; j < n; j++) {
    int64_t k = -1;
    const char *name = nullptr;
    if (TYPEOF(columns) == STRSXP) {
      name = Rf_translateCharUTF8(STRING_ELT(columns, j));
      if (!okf_run(fail, "parquet: ", [&] {
            k = okf_pq_file_find_node(p->f, name, std::strlen(name));
          }))
        plan_raise(p, fail);
      if (k < 0 && !absent_ok) okf_stop(OKF_ERR_ARGUMENT, "parquet: the file has no column '%s'", name);
    } else {
      double pos = (double) j + 1;
      if (columns != R_NilValue) {
        pos = TYPEOF(columns) == INTSXP ? (double) INTEGER(columns)[j] : REAL(columns)[j];
        if (!(pos >= 1 && pos <= (double) root.count))
          okf_stop(OKF_ERR_ARGUMENT, "parquet: the file has no column %.0f (it has %d)", pos,
                   (int) root.count);
      }
      k = sh.children[root.first + (uint32_t) pos - 1];
    }
    out_column &oc = p->out[j];
    std::memset(&oc, 0, sizeof oc);
    oc.absent = k < 0;
    oc.node = k < 0 ? 0 : (uint32_t) k;
    oc.name = name;
    if (name == nullptr) {
      const okf_pq_bytes &b = sh.nodes[k].name;
      char *t = R_alloc(b.n + 1, 1);
      if (b.n > 0) std::memcpy(t, b.p, b.n);
      t[b.n] = 0;
      oc.name = t;
    }
  }
  plan_leaves(p);
  if (!okf_run(fail, "parquet: ", [&] {
        for (int j = 0; j < p->n_cols; j++) okf_pq_file_check_readable(p->f, p->col[j].leaf);
      }))
    plan_raise(p, fail);
}

// The row groups (NULL: all) and the rows taken of each, up to n_max in
// all; groups of which no row is taken are left out.
// The rows that ranges (see pq_plan_groups) select of a group of `rows`;
// -1 when they are not rising ranges inside it.
double selected_rows(SEXP ranges, double rows) {
  if (TYPEOF(ranges) != REALSXP || XLENGTH(ranges) % 2 != 0) return -1;
  const double *r = REAL(ranges);
  double n = 0, end = 0;
  for (R_xlen_t i = 0; i < XLENGTH(ranges); i += 2) {
    if (!(r[i] >= end && r[i + 1] > r[i] && r[i + 1] <= rows && std::trunc(r[i]) == r[i] &&
          std::trunc(r[i + 1]) == r[i + 1]))
      return -1;
    n += r[i + 1] - r[i];
    end = r[i + 1];
  }
  return n;
}

void pq_plan_groups(plan *p, SEXP row_groups, double n_max, SEXP row_ranges) {
  const okf_pq_file_meta &m = p->f->footer.m;
  R_xlen_t n = row_groups == R_NilValue ? (R_xlen_t) m.n_row_groups : XLENGTH(row_groups);
  if (row_ranges != R_NilValue && (TYPEOF(row_ranges) != VECSXP || XLENGTH(row_ranges) != n))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad read request");
  p->group = (uint32_t *) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(uint32_t));
  p->rows = (double *) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(double));
  p->take = (double *) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(double));
  p->sel = (const double **) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(double *));
  p->sel_n = (int *) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(int));
  double before = 0;
  int kept = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    double g = (double) i;
    if (row_groups != R_NilValue) {
      g = (TYPEOF(row_groups) == INTSXP ? (double) INTEGER(row_groups)[i] : REAL(row_groups)[i]) - 1;
      if (!(g >= 0 && g < (double) m.n_row_groups && std::trunc(g) == g))
        okf_stop(OKF_ERR_ARGUMENT, "parquet: `row_groups` must be row group numbers from 1 to %d",
                 (int) m.n_row_groups);
    }
    double rows = (double) m.row_groups[(uint32_t) g].num_rows;
    SEXP ranges = row_ranges == R_NilValue ? R_NilValue : VECTOR_ELT(row_ranges, i);
    double wanted = rows;
    if (ranges != R_NilValue && (wanted = selected_rows(ranges, rows)) < 0)
      okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad read request");
    double left = n_max - before;
    double take = wanted < left ? wanted : left > 0 ? left : 0;
    before += wanted;
    if (take <= 0) continue;
    p->sel[kept] = ranges == R_NilValue ? nullptr : REAL(ranges);
    p->sel_n[kept] = ranges == R_NilValue ? 0 : (int) (XLENGTH(ranges) / 2);
    p->group[kept] = (uint32_t) g;
    p->rows[kept] = rows;
    p->take[kept] = take;
    p->total += take;
    kept++;
  }
  p->n_groups = kept;
  if (p->total > 2147483647.0)
    plan_stop(p, OKF_ERR_UNSUPPORTED, "parquet: the file has %.0f rows, more than a data frame can hold",
             p->total);
}

// Where every wanted chunk lies; then a codec this build cannot read is
// refused before any chunk is read.
void pq_plan_chunks(plan *p) {
  const std::size_t n = (std::size_t) p->n_groups * (std::size_t) p->n_cols;
  p->place = (okf_pq_chunk_place *) R_alloc(n > 0 ? n : 1, sizeof(okf_pq_chunk_place));
  okf_failure fail;
  if (!okf_run(fail, "parquet: ", [&] {
        for (int g = 0; g < p->n_groups; g++)
          for (int j = 0; j < p->n_cols; j++) {
            okf_pq_chunk_place *at = &p->place[(std::size_t) g * p->n_cols + j];
            if (!p->col[j].absent) {
              okf_pq_file_place(p->f, p->col[j].leaf, p->group[g], at);
            } else {
              std::memset(at, 0, sizeof *at);
              at->codec = OKF_CODEC_UNCOMPRESSED;
              at->entries = p->rows[g];
            }
          }
      }))
    plan_raise(p, fail);
  // Selected rows are read by rows: only flat leaves can be.
  for (int g = 0; g < p->n_groups; g++)
    for (int j = 0; p->sel[g] != nullptr && j < p->n_cols; j++)
      if (p->col[j].nested && !p->col[j].absent)
        okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: rows selected in a read of nested columns");
  for (std::size_t i = 0; i < n; i++) {
    p->bytes += p->place[i].len;
    wanted *w = &p->col[i % p->n_cols];
    if (w->nested) {
      w->entries += p->place[i].entries;
      if (w->entries > 2147483647.0)
        plan_stop(p, OKF_ERR_UNSUPPORTED,
                 "parquet: column '%s' holds more than 2147483647 values in the row groups read, "
                 "which is not supported", p->f->footer.names[w->leaf]);
    }
    int32_t codec = p->place[i].codec;
    if (w->absent || okf_pq_codec_available(codec)) continue;
    const char *name = p->f->footer.names[p->col[i % p->n_cols].leaf];
    if (codec == OKF_CODEC_BROTLI)
      plan_stop(p, OKF_ERR_UNSUPPORTED,
               "parquet: column '%s' uses codec BROTLI, but this build has no Brotli decoder "
               "(install libbrotli-dev and reinstall)", name);
    char buf[24];
    plan_stop(p, OKF_ERR_UNSUPPORTED, "parquet: column '%s' uses codec %s, which is not supported", name,
             okf_pq_name_or_code(okf_pq_codec_name(codec), codec, buf));
  }
}

// How each wanted column reads: INT64 columns as integer64 or text when
// asked for (or, without `int64`, when the key stores an integer64 column),
// string columns as codes for a factor.
void pq_plan_modes(plan *p, SEXP request) {
  SEXP int64 = pq_request_field(request, "int64");
  if (TYPEOF(int64) != INTSXP || XLENGTH(int64) != 1 || INTEGER(int64)[0] < 0 || INTEGER(int64)[0] > 2)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: the read request's 'int64' is not 0, 1 or 2");
  const int mode = INTEGER(int64)[0];
  const bool given = pq_request_flag(request, "int64_given");
  const bool factors = pq_request_flag(request, "factors");
  SEXP stored_factors = pq_request_field(request, "factor_columns");
  SEXP stored_int64 = pq_request_field(request, "integer64_columns");
  for (int j = 0; j < p->n_cols; j++) {
    wanted *w = &p->col[j];
    if (w->absent) continue;
    const okf_pq_leaf *leaf = &p->f->footer.leaves[w->leaf];
    w->col = leaf->col;
    w->col.name = p->f->footer.names[w->leaf];
    if (w->col.conv == OKF_CONV_STRING) {
      // Inside lists a factor is made only where the key stores one.
      w->stored_factor = in_names(stored_factors, w->col.name);
      w->codes = (factors && !w->nested) || w->stored_factor;
    }
    if (w->col.conv == OKF_CONV_INT_DOUBLE && w->col.physical == OKF_PQ_INT64) {
      int m = mode;
      if (!given && in_names(stored_int64, w->col.name)) m = INT64_INTEGER64;
      if (m == INT64_INTEGER64) w->col.conv = OKF_CONV_INT64_BITS;
      if (m == INT64_CHARACTER) w->col.conv = OKF_CONV_INT64_TEXT;
    }
  }
}

// ---- several files read as one -------------------------------------------------

namespace {

// The R type leaf w reads as, for messages: "integer", "POSIXct (local time)".
const char *type_text(const plan *p, const wanted *w, char (&buf)[64]) {
  if (w->codes) return "character";
  if (w->col.conv == OKF_CONV_INT64_BITS) return "integer64";
  if (w->col.conv == OKF_CONV_INT64_TEXT) return "character";
  const okf_pq_leaf &leaf = p->f->footer.leaves[w->leaf];
  const char *name = okf_pq_rtype_name(leaf.rtype);
  if (leaf.rtype == OKF_RT_POSIXCT && okf_pq_time_adjusted(&p->f->footer.m.schema[leaf.element]) == 0) {
    std::snprintf(buf, sizeof buf, "%s (local time)", name);
    return buf;
  }
  return name;
}

// Whether leaf w reads as a number that widens to a double.
bool widens(const plan *p, const wanted *w) {
  const int32_t conv = w->col.conv;
  const int32_t rt = p->f->footer.leaves[w->leaf].rtype;
  return (rt == OKF_RT_INTEGER || rt == OKF_RT_DOUBLE) &&
         (conv == OKF_CONV_INT || conv == OKF_CONV_INT_DOUBLE || conv == OKF_CONV_FLOAT ||
          conv == OKF_CONV_DECIMAL || conv == OKF_CONV_FLOAT16);
}

// Whether leaves a (of plan pa) and b (of pb) read as the same R type.
bool same_type(const plan *pa, const wanted *a, const plan *pb, const wanted *b) {
  char x[64], y[64];
  return a->col.conv == b->col.conv && a->codes == b->codes &&
         std::strcmp(type_text(pa, a, x), type_text(pb, b, y)) == 0;
}

// Whether file k's column c has the shape of the template's (plan t): the
// same leaves by name, with the same levels where they are nested.
bool same_shape(const plan *t, const plan *k, int c) {
  const out_column &a = t->out[c], &b = k->out[c];
  if (a.n != b.n || a.plain != b.plain) return false;
  for (int i = 0; i < a.n; i++) {
    const wanted &x = t->col[a.first + i], &y = k->col[b.first + i];
    if (std::strcmp(t->f->footer.names[x.leaf], k->f->footer.names[y.leaf]) != 0) return false;
    if (x.nested != y.nested) return false;
    if (!x.nested) continue;
    okf_pq_path_levels lx, ly;
    pq_leaf_levels(t->f, x.leaf, &lx);
    pq_leaf_levels(k->f, y.leaf, &ly);
    if (lx.max_def != ly.max_def || lx.max_rep != ly.max_rep ||
        std::memcmp(lx.defrep, ly.defrep, sizeof lx.defrep) != 0)
      return false;
  }
  return true;
}

// A column's leaves in a read of several files: each leaf's name and the
// first file holding it (its index there in col[]).
struct union_leaves {
  int n;
  const char **name;
  int *file, *at;
  bool merged;  // structs whose fields differ: matched by name
};

// Whether file k's column c is a struct with no list or map below it.
bool flat_struct(const plan *k, int c) {
  const out_column &oc = k->out[c];
  if (k->shapes->nodes[oc.node].kind != OKF_SHAPE_STRUCT) return false;
  for (int i = 0; i < oc.n; i++)
    if (k->col[oc.first + i].nested) return false;
  return true;
}

// Leaf name x among file k's leaves of column c, or -1.
int leaf_named(const plan *k, int c, const char *x) {
  const out_column &oc = k->out[c];
  for (int i = 0; i < oc.n; i++)
    if (std::strcmp(k->f->footer.names[k->col[oc.first + i].leaf], x) == 0) return oc.first + i;
  return -1;
}

// The leaves of column c over files plans[0, n): the template's (file t)
// when every file has its shape; the union of the fields by name, in the
// order they are first seen, when structs without lists differ.
union_leaves column_leaves(plan *plans, int n, int c, int t, const char *const *names) {
  union_leaves u;
  std::memset(&u, 0, sizeof u);
  bool same = true;
  for (int k = t + 1; k < n; k++) {
    if (plans[k].out[c].absent || same_shape(&plans[t], &plans[k], c)) continue;
    same = false;
    if (!flat_struct(&plans[t], c) || !flat_struct(&plans[k], c))
      okf_stop(OKF_ERR_UNSUPPORTED, "parquet: column '%s' has one shape in file '%s' and another in '%s'",
               plans[t].out[c].name, names[t], names[k]);
  }
  double room = 0;
  for (int k = 0; k < n; k++) room += same && k != t ? 0 : plans[k].out[c].n;
  u.name = (const char **) R_alloc(room > 0 ? (std::size_t) room : 1, sizeof(char *));
  u.file = (int *) R_alloc(room > 0 ? (std::size_t) room : 1, sizeof(int));
  u.at = (int *) R_alloc(room > 0 ? (std::size_t) room : 1, sizeof(int));
  u.merged = !same;
  for (int k = t; k < n; k++) {
    const plan *pk = &plans[k];
    if (pk->out[c].absent || (same && k != t)) continue;
    for (int i = 0; i < pk->out[c].n; i++) {
      const int j = pk->out[c].first + i;
      const char *x = pk->f->footer.names[pk->col[j].leaf];
      bool seen = false;
      for (int v = 0; v < u.n && !seen; v++) seen = std::strcmp(u.name[v], x) == 0;
      if (seen) continue;
      u.name[u.n] = x;
      u.file[u.n] = k;
      u.at[u.n++] = j;
    }
  }
  // A field that is a leaf in one file and a struct in another.
  for (int a = 0; a < u.n && u.merged; a++)
    for (int b = 0; b < u.n; b++) {
      const std::size_t la = std::strlen(u.name[a]);
      if (a != b && std::strncmp(u.name[a], u.name[b], la) == 0 && u.name[b][la] == '.')
        okf_stop(OKF_ERR_UNSUPPORTED, "parquet: column '%s' has one shape in file '%s' and another in '%s'",
                 plans[t].out[c].name, names[u.file[a]], names[u.file[b]]);
    }
  return u;
}

// File k's wanted leaves laid out as the columns' leaves u[]: its own
// where it has them, else absent copies of the first file's.
void relayout(plan *plans, int k, const union_leaves *u, const int *tmpl, int total) {
  plan *pk = &plans[k];
  wanted *col = (wanted *) R_alloc(total > 0 ? (std::size_t) total : 1, sizeof(wanted));
  int j = 0;
  for (int c = 0; c < pk->n_out; c++) {
    out_column &oc = pk->out[c];
    const int first = j;
    for (int i = 0; i < u[c].n; i++, j++) {
      const int own = oc.absent ? -1 : !u[c].merged ? oc.first + i : leaf_named(pk, c, u[c].name[i]);
      if (own < 0) {
        col[j] = plans[u[c].file[i]].col[u[c].at[i]];
        col[j].absent = true;
        col[j].ref = -1;
        col[j].leaf_file = u[c].file[i];
      } else {
        col[j] = pk->col[own];
        col[j].leaf_file = k;
        // Its reference is a leaf of the same column, laid out alike.
        if (col[j].ref >= 0) col[j].ref = first + (col[j].ref - oc.first);
      }
    }
    oc.first = first;
    oc.n = u[c].n;
    oc.plain = plans[tmpl[c]].out[c].plain;
    oc.tmpl = u[c].merged ? -1 : tmpl[c];
  }
  pk->col = col;
  pk->n_cols = total;
}

}  // namespace

void pq_plan_unify(plan *plans, int n, const char *const *names) {
  const int n_out = plans[0].n_out;
  int *tmpl = (int *) R_alloc(n_out > 0 ? (std::size_t) n_out : 1, sizeof(int));
  union_leaves *u = (union_leaves *) R_alloc(n_out > 0 ? (std::size_t) n_out : 1, sizeof(union_leaves));
  int total = 0;
  for (int c = 0; c < n_out; c++) {
    tmpl[c] = -1;
    for (int k = 0; k < n && tmpl[c] < 0; k++)
      if (!plans[k].out[c].absent) tmpl[c] = k;
    if (tmpl[c] < 0) okf_stop(OKF_ERR_ARGUMENT, "parquet: no file has a column '%s'", plans[0].out[c].name);
    u[c] = column_leaves(plans, n, c, tmpl[c], names);
    if (total + (double) u[c].n > 1e7) okf_stop(OKF_ERR_ARGUMENT, "parquet: the read asks for too many columns");
    total += u[c].n;
  }
  for (int k = 0; k < n; k++) relayout(plans, k, u, tmpl, total);
  // One R type per leaf: that of its first file that holds values of a
  // type (a flat leaf of nulls only reads as absent), integers widened to
  // doubles when another file holds doubles.
  for (int j = 0; j < total; j++) {
    int first = -1;
    bool any_double = false;
    for (int k = 0; k < n; k++) {
      wanted *w = &plans[k].col[j];
      if (w->absent) continue;
      if (w->col.conv == OKF_CONV_NULL && !w->nested) {
        w->absent = true;
        continue;
      }
      if (first < 0) first = k;
      const plan *pf = &plans[first];
      const wanted *a = &pf->col[j];
      if (same_type(pf, a, &plans[k], w)) continue;
      if (widens(pf, a) && widens(&plans[k], w)) {
        any_double = true;
        continue;
      }
      char x[64], y[64];
      okf_stop(OKF_ERR_UNSUPPORTED, "parquet: column '%s' is %s in file '%s' but %s in '%s'",
               a->col.name, type_text(pf, a, x), names[first], type_text(&plans[k], w, y), names[k]);
    }
    if (!any_double) continue;
    for (int k = 0; k < n; k++) {
      wanted *w = &plans[k].col[j];
      w->widened = true;
      if (w->col.conv == OKF_CONV_INT) w->col.conv = OKF_CONV_INT_DOUBLE;
    }
  }
}

SEXP pq_leaf_fields(const plan *p, int c, uint32_t leaf) {
  const okf_pq_shapes &sh = *p->shapes;
  uint32_t *nodes = (uint32_t *) R_alloc(sh.n + 1, sizeof(uint32_t));
  const int depth = node_path(sh, p->out[c].node, leaf, nodes, 0);
  SEXP out = PROTECT(Rf_allocVector(STRSXP, depth > 1 ? depth - 1 : 0));
  for (int d = 1; d < depth; d++) {
    const okf_pq_bytes &b = sh.nodes[nodes[d]].name;
    SET_STRING_ELT(out, d - 1, Rf_mkCharLenCE(reinterpret_cast<const char *>(b.p), (int) b.n, CE_UTF8));
  }
  UNPROTECT(1);
  return out;
}
