// C_okf_pq_file_info(file, detail): the footer of an open file (decoded
// when it was opened, pq_read_file.cpp) as R data frames, for
// parquet_metadata() and parquet_schema(): the file's fields, its key-value
// metadata, the schema elements, the schema as the tree R reads it (one row
// per element: its path, depth, types and what R makes of it), the leaf
// columns with how each reads, the row groups and the column chunks with
// their statistics as R values.
//
// The statistics are converted inside okf_run, into records in R's
// transient memory (an arena whose grab cannot jump); the R result is built
// afterwards from those plain records.
#include <climits>
#include <cmath>
#include <cstring>

#include "okf.h"
#include "pq_footer_core.h"
#include "pq_read_file.h"
#include "pq_format_core.h"
#include "pq_rows_core.h"
#include "pq_rtypes_core.h"
#include "pq_schema_core.h"
#include "pq_shape_core.h"
#include "files.h"
#include "pq_stats_core.h"
#include "pq_thrift_core.h"
#include "pq_values_core.h"

namespace {

// A schema element as a row of the tree frame.
struct okf_node {
  uint32_t depth;        // 1 = top level; 0 for the root (left out of the frame)
  std::size_t path_len;  // bytes of its dotted path
  const char *kind;      // "leaf", "struct", "list", "map"; null for the
                         // repeated group that holds a list's or map's entries
  const char *r_type;    // what R makes of it (see shape_rtype); null with kind
  int32_t leaf;          // its index among the leaves, or -1
};

// What the decoding leaves for the R side: plain records only.
struct okf_meta {
  okf_pq_footer f;
  okf_pq_file *file;
  const okf_pq_column_chunk **chunk;  // per chunk, row group after row group
  okf_stat *min, *max;    // the same
  std::size_t n_chunks;
  // All of it (parquet_metadata, parquet_schema), or only what a read needs:
  // no statistics, encodings, key-value metadata, schema or tree frames.
  bool detail;
  // With detail: per schema element, its row of the tree.
  okf_node *node;
};

// ---- inside okf_run ----------------------------------------------------------

const char *arena_text(okf_arena *arena, const char *a, const char *b, const char *c) {
  const std::size_t na = std::strlen(a), nb = std::strlen(b), nc = std::strlen(c);
  char *t = static_cast<char *>(okf_arena_bytes(arena, na + nb + nc + 1));
  std::memcpy(t, a, na);
  std::memcpy(t + na, b, nb);
  std::memcpy(t + na + nb, c, nc + 1);
  return t;
}

// What R makes of shape s: "data.frame" for a struct, "list" for a list or
// a map, "list of <its element>" for a repeated field that is a list of
// itself, a leaf's values' R type, "unsupported (<why>)" for a group R
// cannot read.
const char *shape_rtype(const okf_meta *j, const okf_pq_shapes &sh, uint32_t s, okf_arena *arena) {
  const okf_pq_shape &x = sh.nodes[s];
  if (x.reason != nullptr) return arena_text(arena, "unsupported (", x.reason, ")");
  switch (x.kind) {
  case OKF_SHAPE_STRUCT: return "data.frame";
  case OKF_SHAPE_MAP: return "list";
  case OKF_SHAPE_LIST: {
    const uint32_t child = sh.children[x.first];
    if (sh.nodes[child].element != x.element) return "list";
    return arena_text(arena, "list of ", shape_rtype(j, sh, child, arena), "");
  }
  default: {
    const okf_pq_leaf &v = j->f.leaves[x.leaf];
    return v.rtype == OKF_RT_UNSUPPORTED ? v.reason : okf_pq_rtype_name(v.rtype);
  }
  }
}

const char *shape_kind(int32_t kind) {
  switch (kind) {
  case OKF_SHAPE_STRUCT: return "struct";
  case OKF_SHAPE_LIST: return "list";
  case OKF_SHAPE_MAP: return "map";
  default: return "leaf";
  }
}

// The tree's rows: every element's depth and path length (the schema, in
// depth-first order, was checked when the file was opened), and from the
// shapes R reads the schema as, what each element is.  An element is the
// first shape made of it (a bare repeated field: the list, not its
// element); the repeated group of a list or a map has no shape.
void tree_rows(okf_meta *j, okf_arena *arena) {
  const okf_pq_file_meta *m = &j->f.m;
  const uint32_t n = m->n_schema;
  j->node = okf_arena_array<okf_node>(arena, n);
  // Children still to come of each open group, and its path's length.
  int64_t *left = okf_arena_array<int64_t>(arena, n);
  std::size_t *len = okf_arena_array<std::size_t>(arena, n);
  uint32_t top = 0;
  left[0] = m->schema[0].has_num_children ? m->schema[0].num_children : 0;
  len[0] = 0;
  j->node[0] = okf_node{0, 0, nullptr, nullptr, -1};
  for (uint32_t i = 1; i < n; i++) {
    while (top > 0 && left[top] == 0) top--;
    if (left[top] == 0) okf_throw("parquet: internal: the schema has elements outside its tree");
    left[top]--;
    const okf_pq_schema_element &e = m->schema[i];
    okf_node &r = j->node[i];
    r = okf_node{top + 1, (top > 0 ? len[top] + 1 : 0) + e.name.n, nullptr, nullptr, -1};
    if (e.has_num_children && e.num_children > 0) {
      top++;
      left[top] = e.num_children;
      len[top] = r.path_len;
    }
  }
  okf_pq_shapes sh;
  okf_pq_shape_tree(m, j->f.n_leaves, arena, &sh);
  for (uint32_t s = 1; s < sh.n; s++) {  // nodes[0]: the root
    okf_node &r = j->node[sh.nodes[s].element];
    if (sh.nodes[s].kind == OKF_SHAPE_LEAF) r.leaf = sh.nodes[s].leaf;
    if (r.kind != nullptr) continue;
    r.kind = shape_kind(sh.nodes[s].kind);
    r.r_type = shape_rtype(j, sh, s, arena);
  }
}

// Every chunk, decoded; and, when the caller wants them, their statistics
// (as the values they bound read) and the rows of the tree.
void chunk_statistics(okf_meta *j, okf_arena *arena) {
  const okf_pq_file_meta *m = &j->f.m;
  j->n_chunks = (std::size_t) m->n_row_groups * j->f.n_leaves;
  j->chunk = okf_arena_array<const okf_pq_column_chunk *>(arena, j->n_chunks);
  std::size_t at = 0;
  for (uint32_t g = 0; g < m->n_row_groups; g++)
    for (uint32_t k = 0; k < j->f.n_leaves; k++) j->chunk[at++] = okf_pq_file_chunk(j->file, g, k);
  if (!j->detail) return;
  tree_rows(j, arena);
  j->min = okf_arena_array<okf_stat>(arena, j->n_chunks);
  j->max = okf_arena_array<okf_stat>(arena, j->n_chunks);
  at = 0;
  for (uint32_t g = 0; g < m->n_row_groups; g++)
    for (uint32_t k = 0; k < j->f.n_leaves; k++, at++)
      okf_pq_chunk_stats(&j->f.leaves[k], j->chunk[at], arena, &j->min[at], &j->max[at]);
}

// ---- building the R result (after okf_run: R may allocate and jump) ---------------

SEXP text_char(const okf_pq_bytes &b) {
  return Rf_mkCharLenCE(reinterpret_cast<const char *>(b.p), (int) b.n, CE_UTF8);
}

// CHARSXPs of the enums' names, made once per call.  Slots:
enum : int {
  SLOT_TYPE = 0,         // 8 physical types
  SLOT_REPETITION = 8,   // 3
  SLOT_CONVERTED = 11,   // 22
  SLOT_CODEC = 33,       // 8
  SLOT_RTYPE = 41,       // 10
  SLOT_COUNT = 51
};

SEXP cached(SEXP cache, int slot, const char *text) {
  SEXP c = STRING_ELT(cache, slot);
  if (c == R_BlankString) {
    c = Rf_mkCharCE(text, CE_UTF8);
    SET_STRING_ELT(cache, slot, c);
  }
  return c;
}

// The name of an enum's code: cached for codes of the enum, "UNKNOWN(<code>)"
// otherwise.
SEXP code_char(SEXP cache, int base, int count, const char *name, int32_t code) {
  if (name != nullptr && code >= 0 && code < count) return cached(cache, base + code, name);
  char buf[24];
  return Rf_mkChar(okf_pq_name_or_code(name, code, buf));
}

// A data frame of nrow rows with the given column names; columns are set by
// the caller.  Returned unprotected.
SEXP new_frame(const char *const *names, int ncol, R_xlen_t nrow) {
  SEXP df = PROTECT(Rf_allocVector(VECSXP, ncol));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, ncol));
  for (int i = 0; i < ncol; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(df, R_NamesSymbol, nm);
  Rf_setAttrib(df, R_ClassSymbol, Rf_mkString("data.frame"));
  SEXP rn = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(rn)[0] = NA_INTEGER;
  INTEGER(rn)[1] = -(int) nrow;
  Rf_setAttrib(df, R_RowNamesSymbol, rn);
  UNPROTECT(3);
  return df;
}

SEXP col(SEXP df, int j, SEXPTYPE type, R_xlen_t n) {
  return SET_VECTOR_ELT(df, j, Rf_allocVector(type, n));
}
double *dbl_col(SEXP df, int j, R_xlen_t n) { return REAL(col(df, j, REALSXP, n)); }
int *int_col(SEXP df, int j, R_xlen_t n) { return INTEGER(col(df, j, INTSXP, n)); }
int *lgl_col(SEXP df, int j, R_xlen_t n) { return LOGICAL(col(df, j, LGLSXP, n)); }

double opt_dbl(bool has, int64_t v) { return has ? (double) v : NA_REAL; }
int opt_int(bool has, int32_t v) { return has ? v : NA_INTEGER; }

SEXP kv_frame(const okf_pq_key_value *kv, uint32_t n) {
  static const char *const names[] = {"key", "value"};
  SEXP df = PROTECT(new_frame(names, 2, n));
  SEXP key = col(df, 0, STRSXP, n), value = col(df, 1, STRSXP, n);
  for (uint32_t i = 0; i < n; i++) {
    SET_STRING_ELT(key, i, text_char(kv[i].key));
    SET_STRING_ELT(value, i, kv[i].has_value ? text_char(kv[i].value) : NA_STRING);
  }
  UNPROTECT(1);
  return df;
}

SEXP column_orders(const okf_pq_file_meta *m) {
  SEXP v = PROTECT(Rf_allocVector(STRSXP, m->n_column_orders));
  for (uint32_t i = 0; i < m->n_column_orders; i++)
    SET_STRING_ELT(v, i, Rf_mkChar(m->column_orders[i] == 1 ? "TYPE_DEFINED_ORDER" : "UNKNOWN"));
  UNPROTECT(1);
  return v;
}

SEXP annotation_char(const okf_pq_schema_element *e) {
  char buf[64];
  const char *t = okf_pq_annotation_text(e, buf);
  return t != nullptr ? Rf_mkCharCE(t, CE_UTF8) : NA_STRING;
}

SEXP schema_frame(const okf_pq_file_meta *m, SEXP cache) {
  static const char *const names[] = {"name", "type", "type_length", "repetition",
                                      "num_children", "converted_type", "scale",
                                      "precision", "field_id", "logical_type"};
  const R_xlen_t n = m->n_schema;
  SEXP df = PROTECT(new_frame(names, 10, n));
  SEXP name = col(df, 0, STRSXP, n), type = col(df, 1, STRSXP, n);
  int *type_length = int_col(df, 2, n);
  SEXP repetition = col(df, 3, STRSXP, n);
  int *children = int_col(df, 4, n);
  SEXP converted = col(df, 5, STRSXP, n);
  int *scale = int_col(df, 6, n), *precision = int_col(df, 7, n), *field_id = int_col(df, 8, n);
  SEXP logical = col(df, 9, STRSXP, n);
  for (R_xlen_t i = 0; i < n; i++) {
    const okf_pq_schema_element *e = &m->schema[i];
    SET_STRING_ELT(name, i, text_char(e->name));
    SET_STRING_ELT(type, i, e->has_type ? code_char(cache, SLOT_TYPE, 8, okf_pq_type_name(e->type), e->type)
                                        : NA_STRING);
    type_length[i] = opt_int(e->has_type_length, e->type_length);
    SET_STRING_ELT(repetition, i,
                   e->has_repetition ? code_char(cache, SLOT_REPETITION, 3,
                                                 okf_pq_repetition_name(e->repetition), e->repetition)
                                     : NA_STRING);
    children[i] = opt_int(e->has_num_children, e->num_children);
    SET_STRING_ELT(converted, i,
                   e->has_converted ? code_char(cache, SLOT_CONVERTED, 22,
                                                okf_pq_converted_name(e->converted), e->converted)
                                    : NA_STRING);
    scale[i] = opt_int(e->has_scale, e->scale);
    precision[i] = opt_int(e->has_precision, e->precision);
    field_id[i] = opt_int(e->has_field_id, e->field_id);
    SET_STRING_ELT(logical, i, annotation_char(e));
  }
  UNPROTECT(1);
  return df;
}

int adjusted_to_utc(const okf_pq_schema_element *e) {
  int a = okf_pq_time_adjusted(e);
  return a < 0 ? NA_LOGICAL : a;
}

SEXP leaves_frame(const okf_meta *j, SEXP cache) {
  static const char *const names[] = {"name", "element", "max_def", "max_rep", "physical_type",
                                      "logical_type", "repetition", "r_type", "conv",
                                      "type_length", "scale", "digits", "is_unsigned", "damage",
                                      "field_id", "is_adjusted_to_utc"};
  const R_xlen_t n = j->f.n_leaves;
  SEXP df = PROTECT(new_frame(names, 16, n));
  SEXP name = col(df, 0, STRSXP, n);
  int *element = int_col(df, 1, n), *max_def = int_col(df, 2, n), *max_rep = int_col(df, 3, n);
  SEXP physical = col(df, 4, STRSXP, n), logical = col(df, 5, STRSXP, n);
  SEXP repetition = col(df, 6, STRSXP, n), r_type = col(df, 7, STRSXP, n);
  int *conv = int_col(df, 8, n), *type_length = int_col(df, 9, n), *scale = int_col(df, 10, n);
  int *digits = int_col(df, 11, n), *is_unsigned = lgl_col(df, 12, n);
  SEXP damage = col(df, 13, STRSXP, n);
  int *field_id = int_col(df, 14, n);
  int *utc = lgl_col(df, 15, n);
  for (R_xlen_t k = 0; k < n; k++) {
    const okf_pq_leaf *leaf = &j->f.leaves[k];
    const okf_pq_schema_element *e = &j->f.m.schema[leaf->element];
    SET_STRING_ELT(name, k, Rf_mkCharLenCE(j->f.names[k], (int) j->f.name_len[k], CE_UTF8));
    element[k] = (int) leaf->element + 1;
    max_def[k] = leaf->max_def;
    max_rep[k] = leaf->max_rep;
    SET_STRING_ELT(physical, k, code_char(cache, SLOT_TYPE, 8, okf_pq_type_name(e->type), e->type));
    SET_STRING_ELT(logical, k, annotation_char(e));
    int32_t rep = e->has_repetition ? e->repetition : (int32_t) OKF_PQ_REQUIRED;
    SET_STRING_ELT(repetition, k,
                   code_char(cache, SLOT_REPETITION, 3, okf_pq_repetition_name(rep), rep));
    SET_STRING_ELT(r_type, k, leaf->rtype == OKF_RT_UNSUPPORTED
                                  ? Rf_mkCharCE(leaf->reason, CE_UTF8)
                                  : cached(cache, SLOT_RTYPE + leaf->rtype,
                                           okf_pq_rtype_name(leaf->rtype)));
    conv[k] = leaf->col.conv;
    type_length[k] = e->type == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? opt_int(e->has_type_length, e->type_length)
                                                           : NA_INTEGER;
    scale[k] = leaf->col.scale;
    digits[k] = leaf->col.digits;
    is_unsigned[k] = leaf->col.is_unsigned;
    SET_STRING_ELT(damage, k, leaf->damage != nullptr ? Rf_mkCharCE(leaf->damage, CE_UTF8) : NA_STRING);
    field_id[k] = opt_int(e->has_field_id, e->field_id);
    utc[k] = adjusted_to_utc(e);
  }
  UNPROTECT(1);
  return df;
}

// The dotted path of every element below the root, in schema order: path
// holds the current path, trimmed to the parent's before each name.
void tree_names(const okf_meta *j, SEXP name) {
  const okf_pq_file_meta *m = &j->f.m;
  std::size_t room = 1;
  for (uint32_t i = 1; i < m->n_schema; i++)
    if (j->node[i].path_len + 1 > room) room = j->node[i].path_len + 1;
  char *path = R_alloc(room, 1);
  std::size_t *prefix = reinterpret_cast<std::size_t *>(R_alloc(m->n_schema + 1, sizeof(std::size_t)));
  prefix[0] = 0;
  for (uint32_t i = 1; i < m->n_schema; i++) {
    const okf_node &r = j->node[i];
    const okf_pq_bytes &own = m->schema[i].name;
    std::size_t at = prefix[r.depth - 1];
    if (r.depth > 1) path[at++] = '.';
    if (own.n > 0) std::memcpy(path + at, own.p, own.n);
    prefix[r.depth] = at + own.n;
    SET_STRING_ELT(name, i - 1, Rf_mkCharLenCE(path, (int) prefix[r.depth], CE_UTF8));
  }
}

// The schema as R reads it: a row per element below the root, depth first.
SEXP tree_frame(const okf_meta *j, SEXP cache) {
  static const char *const names[] = {"name", "depth", "physical_type", "logical_type",
                                      "repetition", "r_type", "kind", "leaf", "element"};
  const okf_pq_file_meta *m = &j->f.m;
  const R_xlen_t n = m->n_schema > 0 ? (R_xlen_t) m->n_schema - 1 : 0;
  SEXP df = PROTECT(new_frame(names, 9, n));
  SEXP name = col(df, 0, STRSXP, n);
  int *depth = int_col(df, 1, n);
  SEXP physical = col(df, 2, STRSXP, n), logical = col(df, 3, STRSXP, n);
  SEXP repetition = col(df, 4, STRSXP, n), r_type = col(df, 5, STRSXP, n);
  SEXP kind = col(df, 6, STRSXP, n);
  int *leaf = int_col(df, 7, n), *element = int_col(df, 8, n);
  tree_names(j, name);
  for (R_xlen_t i = 0; i < n; i++) {
    const okf_node &r = j->node[i + 1];
    const okf_pq_schema_element *e = &m->schema[i + 1];
    depth[i] = (int) r.depth;
    SET_STRING_ELT(physical, i, r.leaf >= 0 ? code_char(cache, SLOT_TYPE, 8, okf_pq_type_name(e->type), e->type)
                                            : NA_STRING);
    SET_STRING_ELT(logical, i, annotation_char(e));
    int32_t rep = e->has_repetition ? e->repetition : (int32_t) OKF_PQ_REQUIRED;
    SET_STRING_ELT(repetition, i, code_char(cache, SLOT_REPETITION, 3, okf_pq_repetition_name(rep), rep));
    SET_STRING_ELT(r_type, i, r.r_type != nullptr ? Rf_mkCharCE(r.r_type, CE_UTF8) : NA_STRING);
    SET_STRING_ELT(kind, i, r.kind != nullptr ? Rf_mkChar(r.kind) : NA_STRING);
    leaf[i] = r.leaf >= 0 ? r.leaf + 1 : NA_INTEGER;
    element[i] = (int) i + 2;
  }
  UNPROTECT(1);
  return df;
}

SEXP row_groups_frame(const okf_pq_file_meta *m) {
  static const char *const names[] = {"num_rows", "total_byte_size", "file_offset",
                                      "total_compressed_size", "ordinal"};
  const R_xlen_t n = m->n_row_groups;
  SEXP df = PROTECT(new_frame(names, 5, n));
  double *rows = dbl_col(df, 0, n), *size = dbl_col(df, 1, n), *offset = dbl_col(df, 2, n);
  double *compressed = dbl_col(df, 3, n);
  int *ordinal = int_col(df, 4, n);
  for (R_xlen_t g = 0; g < n; g++) {
    const okf_pq_row_group *rg = &m->row_groups[g];
    rows[g] = (double) rg->num_rows;
    size[g] = (double) rg->total_byte_size;
    offset[g] = opt_dbl(rg->has_file_offset, rg->file_offset);
    compressed[g] = opt_dbl(rg->has_total_compressed_size, rg->total_compressed_size);
    ordinal[g] = opt_int(rg->has_ordinal, rg->ordinal);
  }
  UNPROTECT(1);
  return df;
}

SEXP stat_sexp(const okf_stat &s) {
  switch (s.kind) {
  case OKF_STAT_LOGICAL: return Rf_ScalarLogical(s.i);
  case OKF_STAT_INTEGER: return Rf_ScalarInteger(s.i);
  case OKF_STAT_DOUBLE: return Rf_ScalarReal(s.d);
  case OKF_STAT_STRING: {
    SEXP c = PROTECT(text_char(s.b));
    SEXP v = Rf_ScalarString(c);
    UNPROTECT(1);
    return v;
  }
  case OKF_STAT_RAW: {
    SEXP v = Rf_allocVector(RAWSXP, s.b.n);
    if (s.b.n > 0) std::memcpy(RAW(v), s.b.p, s.b.n);
    return v;
  }
  case OKF_STAT_UUID: {
    char text[37];
    okf_uuid_text(s.b.p, text);
    return Rf_mkString(text);
  }
  default:
    return R_NilValue;
  }
}

// The encodings of a chunk as "PLAIN,RLE,...", in buf (room for 24 bytes
// per encoding).
SEXP encodings_char(const okf_pq_column_meta *c, char *buf) {
  std::size_t at = 0;
  for (uint32_t i = 0; i < c->n_encodings; i++) {
    char nb[24];
    const char *name = okf_pq_name_or_code(okf_pq_encoding_name(c->encodings[i]), c->encodings[i], nb);
    if (i > 0) buf[at++] = ',';
    std::size_t len = std::strlen(name);
    std::memcpy(buf + at, name, len);
    at += len;
  }
  return Rf_mkCharLen(buf, (int) at);
}

const char *const CHUNK_NAMES[] = {
    "row_group", "column", "file_path", "file_offset", "codec", "codec_id", "num_values",
    "total_uncompressed_size", "total_compressed_size", "data_page_offset",
    "dictionary_page_offset", "index_page_offset", "encodings", "null_count",
    "distinct_count", "min", "max", "encrypted", "has_meta", "chunk_kv", "offset_index_offset",
    "offset_index_length", "column_index_offset", "column_index_length"};
constexpr int CHUNK_COLUMNS = sizeof CHUNK_NAMES / sizeof CHUNK_NAMES[0];

// The columns of the chunks frame, filled chunk by chunk.
struct chunk_cols {
  int *row_group, *column;
  SEXP file_path;
  double *file_offset;
  SEXP codec;
  int *codec_id;
  double *num_values, *uncompressed, *compressed, *data_off, *dict_off, *index_off;
  SEXP encodings;
  double *null_count, *distinct_count;
  SEXP min, max;
  int *encrypted, *has_meta;
  SEXP kv;
  double *oi_off, *oi_len, *ci_off, *ci_len;
};

chunk_cols chunk_columns(SEXP df, R_xlen_t n) {
  chunk_cols c;
  c.row_group = int_col(df, 0, n);
  c.column = int_col(df, 1, n);
  c.file_path = col(df, 2, STRSXP, n);
  c.file_offset = dbl_col(df, 3, n);
  c.codec = col(df, 4, STRSXP, n);
  c.codec_id = int_col(df, 5, n);
  c.num_values = dbl_col(df, 6, n);
  c.uncompressed = dbl_col(df, 7, n);
  c.compressed = dbl_col(df, 8, n);
  c.data_off = dbl_col(df, 9, n);
  c.dict_off = dbl_col(df, 10, n);
  c.index_off = dbl_col(df, 11, n);
  c.encodings = col(df, 12, STRSXP, n);
  c.null_count = dbl_col(df, 13, n);
  c.distinct_count = dbl_col(df, 14, n);
  c.min = col(df, 15, VECSXP, n);
  c.max = col(df, 16, VECSXP, n);
  c.encrypted = lgl_col(df, 17, n);
  c.has_meta = lgl_col(df, 18, n);
  c.kv = col(df, 19, VECSXP, n);
  c.oi_off = dbl_col(df, 20, n);
  c.oi_len = dbl_col(df, 21, n);
  c.ci_off = dbl_col(df, 22, n);
  c.ci_len = dbl_col(df, 23, n);
  return c;
}

void chunk_meta_row(const chunk_cols &c, R_xlen_t at, const okf_pq_column_meta *md, SEXP cache,
                    char *buf, const okf_pq_column_meta **prev, bool detail) {
  SET_STRING_ELT(c.codec, at, code_char(cache, SLOT_CODEC, 8, okf_pq_codec_name(md->codec), md->codec));
  c.codec_id[at] = md->codec;
  c.num_values[at] = (double) md->num_values;
  c.uncompressed[at] = (double) md->total_uncompressed_size;
  c.compressed[at] = (double) md->total_compressed_size;
  c.data_off[at] = (double) md->data_page_offset;
  c.dict_off[at] = opt_dbl(md->has_dictionary_page_offset, md->dictionary_page_offset);
  c.index_off[at] = opt_dbl(md->has_index_page_offset, md->index_page_offset);
  if (!detail) {
    SET_STRING_ELT(c.encodings, at, NA_STRING);
    c.null_count[at] = c.distinct_count[at] = NA_REAL;
    return;
  }
  // Neighbouring chunks mostly list the same encodings: their text is shared.
  if (*prev != nullptr && (*prev)->n_encodings == md->n_encodings &&
      (md->n_encodings == 0 ||
       std::memcmp((*prev)->encodings, md->encodings, md->n_encodings * sizeof(int32_t)) == 0))
    SET_STRING_ELT(c.encodings, at, STRING_ELT(c.encodings, at - 1));
  else
    SET_STRING_ELT(c.encodings, at, encodings_char(md, buf));
  *prev = md;
  const okf_pq_statistics &s = md->statistics;
  c.null_count[at] = md->has_statistics ? opt_dbl(s.has_null_count, s.null_count) : NA_REAL;
  c.distinct_count[at] = md->has_statistics ? opt_dbl(s.has_distinct_count, s.distinct_count) : NA_REAL;
  if (md->n_kv > 0) SET_VECTOR_ELT(c.kv, at, kv_frame(md->kv, md->n_kv));
}

void chunk_no_meta_row(const chunk_cols &c, R_xlen_t at) {
  SET_STRING_ELT(c.codec, at, NA_STRING);
  c.codec_id[at] = NA_INTEGER;
  c.num_values[at] = c.uncompressed[at] = c.compressed[at] = NA_REAL;
  c.data_off[at] = c.dict_off[at] = c.index_off[at] = NA_REAL;
  SET_STRING_ELT(c.encodings, at, NA_STRING);
  c.null_count[at] = c.distinct_count[at] = NA_REAL;
}

SEXP chunks_frame(const okf_meta *j, SEXP cache) {
  const okf_pq_file_meta *m = &j->f.m;
  const R_xlen_t n = (R_xlen_t) j->n_chunks;
  SEXP df = PROTECT(new_frame(CHUNK_NAMES, CHUNK_COLUMNS, n));
  chunk_cols c = chunk_columns(df, n);
  // Room for the longest list of encodings.
  std::size_t room = 1;
  for (std::size_t i = 0; i < j->n_chunks; i++) {
    std::size_t need = 24 * (std::size_t) j->chunk[i]->meta.n_encodings + 1;
    if (need > room) room = need;
  }
  char *buf = R_alloc(room, 1);
  const okf_pq_column_meta *prev = nullptr;
  R_xlen_t at = 0;
  for (uint32_t g = 0; g < m->n_row_groups; g++) {
    for (uint32_t k = 0; k < j->f.n_leaves; k++, at++) {
      const okf_pq_column_chunk *ch = j->chunk[at];
      c.row_group[at] = (int) g + 1;
      c.column[at] = (int) k + 1;
      SET_STRING_ELT(c.file_path, at, ch->has_file_path ? text_char(ch->file_path) : NA_STRING);
      c.file_offset[at] = (double) ch->file_offset;
      c.encrypted[at] = ch->encrypted;
      c.has_meta[at] = ch->has_meta;
      c.oi_off[at] = opt_dbl(ch->has_offset_index, ch->offset_index_offset);
      c.oi_len[at] = opt_dbl(ch->has_offset_index, ch->offset_index_length);
      c.ci_off[at] = opt_dbl(ch->has_column_index, ch->column_index_offset);
      c.ci_len[at] = opt_dbl(ch->has_column_index, ch->column_index_length);
      if (ch->has_meta) {
        chunk_meta_row(c, at, &ch->meta, cache, buf, &prev, j->detail);
      } else {
        chunk_no_meta_row(c, at);
        prev = nullptr;
      }
      if (!j->detail) continue;
      if (j->min[at].kind != OKF_STAT_NULL) SET_VECTOR_ELT(c.min, at, stat_sexp(j->min[at]));
      if (j->max[at].kind != OKF_STAT_NULL) SET_VECTOR_ELT(c.max, at, stat_sexp(j->max[at]));
    }
  }
  UNPROTECT(1);
  return df;
}

SEXP build(const okf_meta *j) {
  static const char *const names[] = {"version", "num_rows", "created_by", "encrypted",
                                      "kv", "column_orders", "schema", "leaves",
                                      "row_groups", "chunks", "tree"};
  const okf_pq_file_meta *m = &j->f.m;
  SEXP cache = PROTECT(Rf_allocVector(STRSXP, SLOT_COUNT));
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 11));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 11));
  for (int i = 0; i < 11; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(res, R_NamesSymbol, nm);
  SET_VECTOR_ELT(res, 0, Rf_ScalarReal((double) m->version));
  SET_VECTOR_ELT(res, 1, Rf_ScalarReal((double) m->num_rows));
  SEXP created_by = PROTECT(m->has_created_by ? text_char(m->created_by) : NA_STRING);
  SET_VECTOR_ELT(res, 2, Rf_ScalarString(created_by));
  UNPROTECT(1);
  SET_VECTOR_ELT(res, 3, Rf_ScalarLogical(m->encrypted));
  SET_VECTOR_ELT(res, 4, kv_frame(m->kv, m->n_kv));
  SET_VECTOR_ELT(res, 5, column_orders(m));
  if (j->detail) SET_VECTOR_ELT(res, 6, schema_frame(m, cache));
  SET_VECTOR_ELT(res, 7, leaves_frame(j, cache));
  SET_VECTOR_ELT(res, 8, row_groups_frame(m));
  SET_VECTOR_ELT(res, 9, chunks_frame(j, cache));
  if (j->detail) SET_VECTOR_ELT(res, 10, tree_frame(j, cache));
  UNPROTECT(3);
  return res;
}

}  // namespace

// C_okf_pq_file_info(file, detail): the footer of a file C_okf_pq_open
// opened, as data frames (see build()), with the file's size and the
// footer's length.  detail FALSE leaves out statistics, encodings, key-value
// metadata of chunks and the schema and tree frames.
OKF_ROUTINE SEXP C_okf_pq_file_info(SEXP file, SEXP detail) {
  okf_pq_file *f = okf_pq_file_of(file);
  int full = Rf_asLogical(detail);
  if (full == NA_LOGICAL) okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: `detail` must be TRUE or FALSE");
  okf_arena arena;
  okf_r_arena_start(&arena);
  okf_meta j;
  std::memset(&j, 0, sizeof j);
  j.f = f->footer;
  j.file = f;
  j.detail = full != 0;
  okf_failure fail;
  if (!okf_run(fail, "parquet: ", [&] { chunk_statistics(&j, &arena); })) okf_raise(fail);
  SEXP res = PROTECT(build(&j));
  SEXP full_res = PROTECT(Rf_allocVector(VECSXP, XLENGTH(res) + 2));
  SEXP names = Rf_getAttrib(res, R_NamesSymbol);
  SEXP full_names = PROTECT(Rf_allocVector(STRSXP, XLENGTH(res) + 2));
  for (R_xlen_t i = 0; i < XLENGTH(res); i++) {
    SET_VECTOR_ELT(full_res, i, VECTOR_ELT(res, i));
    SET_STRING_ELT(full_names, i, STRING_ELT(names, i));
  }
  SET_VECTOR_ELT(full_res, XLENGTH(res), Rf_ScalarReal(f->size));
  SET_STRING_ELT(full_names, XLENGTH(res), Rf_mkChar("file_size"));
  SET_VECTOR_ELT(full_res, XLENGTH(res) + 1, Rf_ScalarReal(f->size - 8 - f->data_end));
  SET_STRING_ELT(full_names, XLENGTH(res) + 1, Rf_mkChar("footer_length"));
  Rf_setAttrib(full_res, R_NamesSymbol, full_names);
  UNPROTECT(3);
  return full_res;
}

// ---- the page index ------------------------------------------------------------

namespace {

// One chunk's page index, decoded: pages of its offset index; the column
// index's statistics (null when it has none) as R values of its leaf.
struct page_index {
  bool has;                 // an offset index
  okf_pq_offset_index oi;
  bool has_ci;
  okf_pq_column_index ci;
  okf_stat *min, *max;
};

// The index bytes at [offset, offset + len) of the file, in R_alloc memory;
// null with msg set when the read fails.
uint8_t *index_bytes(SEXP handle, double offset, double len, char (&msg)[OKF_MSG_MAX]) {
  uint8_t *b = (uint8_t *) R_alloc((std::size_t) len + 1, 1);
  return okf_vfile_read(handle, offset, len, b, msg) ? b : nullptr;
}

SEXP page_index_sexp(const okf_pq_file *f, const page_index &x, int64_t rows) {
  if (!x.has) return R_NilValue;
  static const char *const names[] = {"first_row", "rows", "null_pages", "null_count", "min", "max"};
  const uint32_t n = x.oi.n;
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP nm = Rf_allocVector(STRSXP, 6);
  Rf_setAttrib(out, R_NamesSymbol, nm);
  for (int i = 0; i < 6; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  double *first = REAL(SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, n)));
  double *count = REAL(SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, n)));
  for (uint32_t i = 0; i < n; i++) {
    first[i] = (double) x.oi.pages[i].first_row_index;
    count[i] = (double) ((i + 1 < n ? x.oi.pages[i + 1].first_row_index : rows) - x.oi.pages[i].first_row_index);
  }
  if (x.has_ci) {
    int *np = LOGICAL(SET_VECTOR_ELT(out, 2, Rf_allocVector(LGLSXP, n)));
    double *nc = REAL(SET_VECTOR_ELT(out, 3, Rf_allocVector(REALSXP, n)));
    SEXP mn = SET_VECTOR_ELT(out, 4, Rf_allocVector(VECSXP, n));
    SEXP mx = SET_VECTOR_ELT(out, 5, Rf_allocVector(VECSXP, n));
    for (uint32_t i = 0; i < n; i++) {
      np[i] = x.ci.null_pages[i];
      nc[i] = x.ci.null_counts != nullptr && x.ci.null_counts[i] >= 0 ? (double) x.ci.null_counts[i] : NA_REAL;
      if (x.min[i].kind != OKF_STAT_NULL) SET_VECTOR_ELT(mn, i, stat_sexp(x.min[i]));
      if (x.max[i].kind != OKF_STAT_NULL) SET_VECTOR_ELT(mx, i, stat_sexp(x.max[i]));
    }
  }
  UNPROTECT(1);
  (void) f;
  return out;
}

}  // namespace

// C_okf_pq_page_index(file, groups, leaves): the page index of the chunks
// of leaves[i] in row groups groups[i] (1-based, equal lengths): per chunk
// NULL when it has no offset index, else list(first_row, rows) of each page
// and, from its column index (else NULL), null_pages, null_count (NA when
// not stated), min and max (lists of R values, NULL where unknown; a page
// of nulls only has none).  A damaged index is an error.
OKF_ROUTINE SEXP C_okf_pq_page_index(SEXP file, SEXP groups, SEXP leaves) {
  okf_pq_file *f = okf_pq_file_of(file);
  SEXP handle = R_ExternalPtrProtected(file);
  if (TYPEOF(groups) != INTSXP || TYPEOF(leaves) != INTSXP || XLENGTH(groups) != XLENGTH(leaves))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad page index request");
  const R_xlen_t n = XLENGTH(groups);
  for (R_xlen_t i = 0; i < n; i++)
    if (INTEGER(groups)[i] < 1 || (uint32_t) INTEGER(groups)[i] > f->footer.m.n_row_groups ||
        INTEGER(leaves)[i] < 1 || (uint32_t) INTEGER(leaves)[i] > f->footer.n_leaves)
      okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad page index request");
  page_index *x = (page_index *) R_alloc(n > 0 ? (std::size_t) n : 1, sizeof(page_index));
  okf_arena arena;
  okf_r_arena_start(&arena);
  okf_failure fail;
  for (R_xlen_t i = 0; i < n; i++) {
    const uint32_t g = (uint32_t) INTEGER(groups)[i] - 1, k = (uint32_t) INTEGER(leaves)[i] - 1;
    page_index &p = x[i];
    std::memset(&p, 0, sizeof p);
    double at[2], len[2];
    bool has[2];
    if (!okf_run(fail, "parquet: ", [&] {
          has[0] = okf_pq_file_index_at(f, k, g, false, &at[0], &len[0]);
          has[1] = has[0] && okf_pq_file_index_at(f, k, g, true, &at[1], &len[1]);
        }))
      okf_raise(fail);
    if (!has[0]) continue;
    uint8_t *b[2] = {nullptr, nullptr};
    for (int c = 0; c < (has[1] ? 2 : 1); c++)
      if ((b[c] = index_bytes(handle, at[c], len[c], fail.msg)) == nullptr) {
        fail.kind = OKF_ERR_IO;
        okf_raise(fail);
      }
    if (!okf_run(fail, "parquet: ", [&] {
          okf_pq_file_offset_index(f, k, g, b[0], (std::size_t) len[0], &arena, &p.oi);
          p.has = true;
          if (!has[1]) return;
          okf_pq_file_column_index(f, k, g, b[1], (std::size_t) len[1], p.oi.n, &arena, &p.ci);
          p.has_ci = true;
          const okf_pq_leaf *leaf = &f->footer.leaves[k];
          p.min = okf_arena_array<okf_stat>(&arena, p.oi.n);
          p.max = okf_arena_array<okf_stat>(&arena, p.oi.n);
          for (uint32_t j = 0; j < p.oi.n; j++) {
            if (p.ci.null_pages[j] || leaf->rtype == OKF_RT_UNSUPPORTED) continue;
            p.min[j] = okf_pq_stat_value(leaf, p.ci.min[j], &arena);
            p.max[j] = okf_pq_stat_value(leaf, p.ci.max[j], &arena);
          }
        }))
      okf_raise(fail);
  }
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  for (R_xlen_t i = 0; i < n; i++)
    SET_VECTOR_ELT(out, i, page_index_sexp(f, x[i], f->footer.m.row_groups[INTEGER(groups)[i] - 1].num_rows));
  UNPROTECT(1);
  return out;
}
