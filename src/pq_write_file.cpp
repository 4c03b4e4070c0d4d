// The file-writing routine: the columns write_parquet() has checked and
// converted, written as one Parquet file by the file writer core
// (pq_file_writer_core) into a temporary file renamed over the target.
//
// Stages: the options, the columns (views of their strings; the schema's
// groups and the lists' lengths of nested ones) and the key-value metadata
// are read from R, and every argument failure raised, before anything is
// created; the progress bar is started; the core runs
// inside okf_run with scratch on the process heap (an R allocation could
// take a user's interrupt and turn it into a failed allocation); after it
// has returned, owning nothing, the bar is closed and a failure or an
// interrupt raised.
//
// The views of the strings (16 bytes each, hundreds of megabytes for a
// large column) are on the process heap too, not in R_alloc memory, where
// they would count toward R's next garbage collection, a walk over all of
// the user's objects.  They belong to a heap arena that R_ExecWithCleanup
// frees when the write's body ends, by an R error too; the failure is
// raised after that.
#include "files.h"
#include "okf.h"
#include "okf_progress.h"
#include "pq_codec_core.h"
#include "pq_file_writer_core.h"
#include "pq_format_core.h"

namespace {

// ---- named list fields ---------------------------------------------------------

// The element of a list named `name`, or R_NilValue.
SEXP field_of(SEXP list, const char *name) {
  if (TYPEOF(list) != VECSXP) return R_NilValue;
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(names) != STRSXP) return R_NilValue;
  for (R_xlen_t i = 0; i < XLENGTH(names); i++)
    if (std::strcmp(CHAR(STRING_ELT(names, i)), name) == 0) return VECTOR_ELT(list, i);
  return R_NilValue;
}

[[noreturn]] void bad_options() {
  okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad writer options");
}

// A number of the options, which must lie in [lo, hi] and be whole.
double whole_option(SEXP options, const char *name, double lo, double hi) {
  SEXP v = field_of(options, name);
  const double x = (TYPEOF(v) == REALSXP || TYPEOF(v) == INTSXP) && XLENGTH(v) == 1
                       ? Rf_asReal(v) : NA_REAL;
  if (!okf_in_range(x, lo, hi) || !okf_is_whole(x)) bad_options();
  return x;
}

bool flag_option(SEXP options, const char *name) {
  SEXP v = field_of(options, name);
  if (TYPEOF(v) != LGLSXP || XLENGTH(v) != 1 || LOGICAL(v)[0] == NA_LOGICAL) bad_options();
  return LOGICAL(v)[0] == TRUE;
}

// The bytes of a string (UTF-8: the R side converted them), not NA.
okf_pq_span span_of(SEXP s) {
  return okf_pq_span{reinterpret_cast<const uint8_t *>(CHAR(s)), (std::size_t) LENGTH(s)};
}

// ---- the options -------------------------------------------------------------------

// What the routine needs beside the file's record.
struct write_args {
  bool native_converts;  // unmarked strings are in a single-byte native encoding
  bool progress;         // a progress bar is wanted
};

// The codec named as the format names it (pq_format_core's table), or -1.
int32_t codec_option(SEXP options) {
  SEXP v = field_of(options, "codec");
  if (!okf_is_string1(v) || STRING_ELT(v, 0) == NA_STRING) return -1;
  const char *name = CHAR(STRING_ELT(v, 0));
  for (int32_t c = 0; okf_pq_codec_name(c) != nullptr; c++)
    if (std::strcmp(okf_pq_codec_name(c), name) == 0) return c;
  return -1;
}

void read_options(SEXP options, okf_pqf_file *f, write_args *a) {
  if (TYPEOF(options) != VECSXP || TYPEOF(Rf_getAttrib(options, R_NamesSymbol)) != STRSXP)
    bad_options();
  const int32_t codec = codec_option(options);
  if (!okf_pq_codec_can_write(codec)) {
    if (codec == OKF_CODEC_ZSTD)
      okf_stop(OKF_ERR_UNSUPPORTED, "parquet: this build has no Zstandard compressor "
                                    "(install libzstd-dev and reinstall)");
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a codec the writer does not have");
  }
  f->options.codec = codec;
  f->options.level = (int32_t) whole_option(options, "level", 0, 22);
  f->options.dictionary = flag_option(options, "dictionary");
  f->options.statistics = flag_option(options, "statistics");
  f->options.page_size = (std::size_t) whole_option(options, "page_size", 1, 1073741824.0);
  f->row_group_rows = (std::size_t) whole_option(options, "row_group_size", 1, OKF_MAX_COUNT);
  f->n_rows = (std::size_t) whole_option(options, "rows", 0, OKF_MAX_VECTOR);
  SEXP by = field_of(options, "created_by");
  if (!okf_is_string1(by) || STRING_ELT(by, 0) == NA_STRING) bad_options();
  f->created_by = span_of(STRING_ELT(by, 0));
  a->native_converts = flag_option(options, "native_converts");
  a->progress = flag_option(options, "progress");
}

// ---- the columns' rows -------------------------------------------------------------

// Views of strings, as UTF-8, kept per string (R keeps one copy of equal
// strings, and rows repeat them): the view of a recently seen string is
// taken from this cache by its address.  A string's view is the same in any
// column, so one cache serves the whole call.
struct view_cache {
  static constexpr std::size_t SIZE = 4096;
  SEXP *seen;
  okf_pq_ref *view;
  bool native_converts;
  okf_heap_arena *scratch;  // where the columns' views go
};

void cache_start(view_cache *c, bool native_converts, okf_heap_arena *scratch) {
  c->seen = (SEXP *) R_alloc(view_cache::SIZE, sizeof(SEXP));
  c->view = (okf_pq_ref *) R_alloc(view_cache::SIZE, sizeof(okf_pq_ref));
  for (std::size_t i = 0; i < view_cache::SIZE; i++) c->seen[i] = nullptr;
  c->native_converts = native_converts;
  c->scratch = scratch;
}

// Room for n views on the heap scratch (an R error when there is none: the
// scratch is freed on the way out).
okf_pq_ref *views_of(okf_heap_arena *scratch, R_xlen_t n) {
  const std::size_t count = n > 0 ? (std::size_t) n : 1;
  void *p = count <= SIZE_MAX / sizeof(okf_pq_ref)
                ? okf_heap_arena::grab(scratch, count * sizeof(okf_pq_ref))
                : nullptr;
  if (p == nullptr)
    okf_stop(OKF_ERR_IO, "parquet: no memory for the views of %.0f values", (double) n);
  return static_cast<okf_pq_ref *>(p);
}

// Strings marked Latin-1, and unmarked ones when the native encoding is a
// single-byte one, are translated; all others keep their bytes, for the
// core's UTF-8 test to refuse when they are not UTF-8 (a translation would
// replace such bytes with "<xx>" text).
okf_pq_ref view_of(view_cache *c, SEXP s) {
  const std::size_t k = (reinterpret_cast<std::uintptr_t>(s) >> 4) & (view_cache::SIZE - 1);
  if (c->seen[k] == s) return c->view[k];
  okf_pq_ref r{nullptr, 0};
  if (s != NA_STRING) {
    const cetype_t ce = Rf_getCharCE(s);
    const bool translate = ce == CE_LATIN1 || (ce == CE_NATIVE && c->native_converts);
    const char *p = translate ? Rf_translateCharUTF8(s) : CHAR(s);
    const std::size_t len = p == CHAR(s) ? (std::size_t) LENGTH(s) : std::strlen(p);
    if (len > (std::size_t) INT32_MAX)
      okf_stop(OKF_ERR_ARGUMENT, "parquet: a string of 2^31 bytes or more");
    r = okf_pq_ref{(const uint8_t *) p, (int32_t) len};
  }
  c->seen[k] = s;
  c->view[k] = r;
  return r;
}

okf_pq_ref *string_views(SEXP x, view_cache *c) {
  const R_xlen_t n = XLENGTH(x);
  okf_pq_ref *r = views_of(c->scratch, n);
  const SEXP *elt = STRING_PTR_RO(x);
  for (R_xlen_t i = 0; i < n; i++) r[i] = view_of(c, elt[i]);
  return r;
}

// Views of the strings of a list of character vectors (NULL: none), in
// order: n in all, else false.
bool parts_views(SEXP x, std::size_t n, okf_pqw_input *in, view_cache *c) {
  if (TYPEOF(x) != VECSXP) return false;
  okf_pq_ref *r = views_of(c->scratch, (R_xlen_t) n);
  std::size_t at = 0;
  for (R_xlen_t i = 0; i < XLENGTH(x); i++) {
    SEXP e = VECTOR_ELT(x, i);
    if (e == R_NilValue) continue;
    if (TYPEOF(e) != STRSXP || (std::size_t) XLENGTH(e) > n - at) return false;
    const SEXP *elt = STRING_PTR_RO(e);
    for (R_xlen_t j = 0; j < XLENGTH(e); j++) r[at++] = view_of(c, elt[j]);
  }
  in->refs = r;
  in->check_utf8 = true;
  return at == n;
}

// Views of a list of raw vectors (NULL: a null).
okf_pq_ref *raw_views(SEXP x, const char *name, okf_heap_arena *scratch) {
  const R_xlen_t n = XLENGTH(x);
  okf_pq_ref *r = views_of(scratch, n);
  // A valid address for an empty value, which must not read as a null.
  static const uint8_t empty = 0;
  for (R_xlen_t i = 0; i < n; i++) {
    SEXP e = VECTOR_ELT(x, i);
    if (e == R_NilValue) {
      r[i] = okf_pq_ref{nullptr, 0};
      continue;
    }
    if (TYPEOF(e) != RAWSXP)
      okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' is not a list of raw vectors",
               name);
    if (XLENGTH(e) > INT32_MAX)
      okf_stop(OKF_ERR_ARGUMENT,
               "parquet: column '%s' holds a raw vector of 2^31 bytes or more (row %.0f)", name,
               (double) i + 1);
    r[i] = okf_pq_ref{XLENGTH(e) > 0 ? RAW(e) : &empty, (int32_t) XLENGTH(e)};
  }
  return r;
}

// The column's vector as the writer kind takes it; false when it does not
// match the kind.
bool read_values(SEXP x, SEXP levels, okf_pqw_input *in, view_cache *c) {
  const int type = TYPEOF(x);
  switch (in->kind) {
    case OKF_PQW_BOOLEAN:
    case OKF_PQW_INT32:
    case OKF_PQW_CODES:
      if (type != INTSXP && type != LGLSXP) return false;
      in->i32 = type == INTSXP ? INTEGER(x) : LOGICAL(x);
      if (in->kind != OKF_PQW_CODES) return true;
      if (TYPEOF(levels) != STRSXP) return false;
      in->dict = string_views(levels, c);
      in->n_dict = XLENGTH(levels);
      in->check_utf8 = true;
      return true;
    case OKF_PQW_DOUBLE:
    case OKF_PQW_MICROS:
    case OKF_PQW_DAYS:
    case OKF_PQW_INT64:
      if (type != REALSXP) return false;
      in->f64 = REAL(x);
      // integer64: a double vector holding the integers' bits.
      if (in->kind == OKF_PQW_INT64) in->i64 = reinterpret_cast<const int64_t *>(REAL(x));
      return true;
    case OKF_PQW_BYTES:
      if (type == STRSXP) {
        in->refs = string_views(x, c);
        in->check_utf8 = true;
        return true;
      }
      if (type != VECSXP) return false;
      in->refs = raw_views(x, in->name, c->scratch);
      return true;
    default:
      return false;
  }
}

// A string field of a description (not NA), or null when it has none.
SEXP text_field(SEXP desc, const char *name) {
  SEXP v = field_of(desc, name);
  return okf_is_string1(v) && STRING_ELT(v, 0) != NA_STRING ? STRING_ELT(v, 0) : nullptr;
}

// One leaf's description: list(name, kind, values, levels, optional), and
// label (its dotted path, for messages) below a group; a STRING leaf's
// values may be its strings in parts (parts TRUE: a list of character
// vectors and NULLs, joined in order).  `n_rows`: its rows (slots).
void read_column(SEXP desc, std::size_t n_rows, okf_pqf_column *col, view_cache *c) {
  *col = okf_pqf_column{};
  SEXP name = text_field(desc, "name"), kind = field_of(desc, "kind");
  SEXP optional = field_of(desc, "optional"), values = field_of(desc, "values");
  SEXP label = text_field(desc, "label");
  if (name == nullptr || !okf_is_string1(kind) || TYPEOF(optional) != LGLSXP ||
      XLENGTH(optional) != 1)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad column description");
  col->leaf.name = span_of(name);
  col->rows.name = CHAR(label != nullptr ? label : name);
  if (!okf_pqf_set_kind(col, CHAR(STRING_ELT(kind, 0))))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' has an unknown kind",
             col->rows.name);
  col->rows.optional = LOGICAL(optional)[0] == TRUE;
  col->rows.n = n_rows;
  col->rows.first_row = 1;
  SEXP parts = field_of(desc, "parts");
  const bool in_parts = TYPEOF(parts) == LGLSXP && XLENGTH(parts) == 1 && LOGICAL(parts)[0] == TRUE;
  const bool fits = in_parts ? col->rows.kind == OKF_PQW_BYTES &&
                                   parts_views(values, n_rows, &col->rows, c)
                             : Rf_xlength(values) == (R_xlen_t) n_rows &&
                                   read_values(values, field_of(desc, "levels"), &col->rows, c);
  if (!fits)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' does not match its kind",
             col->rows.name);
}

// ---- nested columns: the schema's groups ------------------------------------------

// A group of the schema being read, and what its descendants inherit.
struct open_group {
  uint32_t left;        // children still to come
  int32_t group;        // GROUP_* (the root: GROUP_ROOT)
  okf_pq_span name;
  int32_t def, rep;     // levels at which it is present
  std::size_t slots;    // its slots (the root's: the rows)
};

enum : int32_t { GROUP_ROOT = 0, GROUP_STRUCT, GROUP_LIST, GROUP_MAP, GROUP_REPEATED };

// The groups write_parquet makes: the LIST and MAP groups and structs are
// OPTIONAL, the list's or map's one child REPEATED.
int32_t group_kind(SEXP g) {
  const char *k = CHAR(g);
  if (std::strcmp(k, "STRUCT") == 0) return GROUP_STRUCT;
  if (std::strcmp(k, "LIST") == 0) return GROUP_LIST;
  if (std::strcmp(k, "MAP") == 0) return GROUP_MAP;
  if (std::strcmp(k, "REPEATED") == 0) return GROUP_REPEATED;
  return -1;
}

[[noreturn]] void bad_nesting() {
  okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad nested column description");
}

// Where the columns' descriptions are read into: the schema below the
// root, the leaves, and the lists open along the current path.
struct schema_reader {
  okf_pq_element_w *schema;
  okf_pqf_column *cols;
  uint32_t n_cols, n_top;
  open_group open[256];  // open[0] is the root
  uint32_t depth;
  okf_pq_shred_list lists[OKF_PQ_SHRED_LISTS];
  uint32_t n_lists;
  view_cache cache;
};

// The slots below a REPEATED group: its lengths' sum (-1: a null list).
std::size_t inner_slots(SEXP lengths) {
  const int *len = INTEGER(lengths);
  double sum = 0;
  for (R_xlen_t i = 0; i < XLENGTH(lengths); i++) {
    if (len[i] < -1) bad_nesting();
    if (len[i] > 0) sum += len[i];
  }
  if (sum > OKF_MAX_VECTOR) bad_nesting();
  return (std::size_t) sum;
}

// A group's description: list(name, group, children), and lengths (an
// integer per slot of its parent: elements, -1 for a null list) for a
// REPEATED one.
void read_group(SEXP desc, schema_reader *r, okf_pq_element_w *e) {
  SEXP name = text_field(desc, "name"), g = text_field(desc, "group");
  SEXP children = field_of(desc, "children");
  const open_group &up = r->open[r->depth];
  const int32_t kind = g != nullptr ? group_kind(g) : -1;
  if (name == nullptr || kind < 0 || TYPEOF(children) != INTSXP || XLENGTH(children) != 1 ||
      INTEGER(children)[0] < 1 || r->depth == 254 ||
      (kind == GROUP_REPEATED) != (up.group == GROUP_LIST || up.group == GROUP_MAP) ||
      ((kind == GROUP_LIST || kind == GROUP_MAP) && INTEGER(children)[0] != 1))
    bad_nesting();
  *e = okf_pq_element_w{};
  e->is_group = true;
  e->name = span_of(name);
  e->num_children = INTEGER(children)[0];
  e->converted = kind == GROUP_LIST ? OKF_CT_LIST : kind == GROUP_MAP ? OKF_CT_MAP : -1;
  e->logical = kind == GROUP_LIST ? OKF_LT_LIST : kind == GROUP_MAP ? OKF_LT_MAP : OKF_LT_NONE;
  e->repetition = kind == GROUP_REPEATED ? OKF_PQ_REPEATED : OKF_PQ_OPTIONAL;
  open_group o{(uint32_t) e->num_children, kind, e->name, up.def + 1, up.rep, up.slots};
  if (kind == GROUP_REPEATED) {
    SEXP lengths = field_of(desc, "lengths");
    if (TYPEOF(lengths) != INTSXP || (std::size_t) XLENGTH(lengths) != up.slots ||
        r->n_lists == OKF_PQ_SHRED_LISTS)
      bad_nesting();
    r->lists[r->n_lists++] = okf_pq_shred_list{INTEGER(lengths), up.slots, up.def};
    o.rep = up.rep + 1;
    o.slots = inner_slots(lengths);
  }
  r->open[++r->depth] = o;
}

// A leaf below the groups open: its path, lists and levels.
void nest_leaf(schema_reader *r, okf_pqf_column *col) {
  const open_group &up = r->open[r->depth];
  col->nested = true;
  col->depth = r->depth + 1;
  okf_pq_span *path = (okf_pq_span *) R_alloc(col->depth, sizeof(okf_pq_span));
  for (uint32_t k = 1; k <= r->depth; k++) path[k - 1] = r->open[k].name;
  path[r->depth] = col->leaf.name;
  col->path = path;
  okf_pq_shred_list *lists =
      (okf_pq_shred_list *) R_alloc(r->n_lists > 0 ? r->n_lists : 1, sizeof(okf_pq_shred_list));
  for (uint32_t k = 0; k < r->n_lists; k++) lists[k] = r->lists[k];
  col->shred = okf_pq_shred_path{lists, r->n_lists, up.def};
  col->max_rep = up.rep;
  col->max_def = up.def + (col->rows.optional ? 1 : 0);
  if (col->max_def > 255) bad_nesting();
}

// Closes the groups whose children have all been read.
void close_groups(schema_reader *r) {
  while (r->depth > 0 && r->open[r->depth].left == 0) {
    if (r->open[r->depth].group == GROUP_REPEATED) r->n_lists--;
    r->depth--;
  }
}

// One element of the columns' depth-first descriptions.
void read_node(SEXP desc, schema_reader *r, okf_pq_element_w *e) {
  close_groups(r);
  if (r->depth == 0) r->n_top++;
  else r->open[r->depth].left--;
  if (field_of(desc, "group") != R_NilValue) return read_group(desc, r, e);
  *e = okf_pq_element_w{};
  okf_pqf_column *col = &r->cols[r->n_cols++];
  read_column(desc, r->open[r->depth].slots, col, &r->cache);
  if (r->depth > 0) nest_leaf(r, col);
}

// The columns: one description per schema element below the root, depth
// first (a flat column's is its leaf's).  Sets the file's columns, and its
// schema when there are groups.  Their views go on the heap scratch.
void read_columns(SEXP columns, bool native_converts, okf_heap_arena *scratch, okf_pqf_file *f) {
  if (TYPEOF(columns) != VECSXP || XLENGTH(columns) > INT32_MAX - 1)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad columns");
  const uint32_t n = (uint32_t) XLENGTH(columns);
  schema_reader *r = (schema_reader *) R_alloc(1, sizeof(schema_reader));
  r->schema = (okf_pq_element_w *) R_alloc(n > 0 ? n : 1, sizeof(okf_pq_element_w));
  r->cols = (okf_pqf_column *) R_alloc(n > 0 ? n : 1, sizeof(okf_pqf_column));
  r->n_cols = r->n_top = r->depth = r->n_lists = 0;
  r->open[0] = open_group{0, GROUP_ROOT, okf_pq_span{nullptr, 0}, 0, 0, f->n_rows};
  cache_start(&r->cache, native_converts, scratch);
  bool groups = false;
  for (uint32_t i = 0; i < n; i++) {
    read_node(VECTOR_ELT(columns, i), r, &r->schema[i]);
    groups = groups || r->schema[i].is_group;
  }
  close_groups(r);
  if (r->depth != 0) bad_nesting();
  f->columns = r->cols;
  f->n_columns = r->n_cols;
  if (groups) {
    f->schema = r->schema;
    f->n_schema = n;
    f->n_top = r->n_top;
  }
}

// The key-value metadata: a character vector whose names are the keys (NA:
// a key without value), or NULL.
okf_pq_key_value_w *read_metadata(SEXP metadata, uint32_t *n) {
  *n = 0;
  if (metadata == R_NilValue || (TYPEOF(metadata) == STRSXP && XLENGTH(metadata) == 0))
    return nullptr;
  SEXP keys = Rf_getAttrib(metadata, R_NamesSymbol);
  if (TYPEOF(metadata) != STRSXP || TYPEOF(keys) != STRSXP || XLENGTH(metadata) > INT32_MAX)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad metadata");
  *n = (uint32_t) XLENGTH(metadata);
  okf_pq_key_value_w *kv =
      (okf_pq_key_value_w *) R_alloc(*n > 0 ? *n : 1, sizeof(okf_pq_key_value_w));
  for (uint32_t i = 0; i < *n; i++) {
    SEXP k = STRING_ELT(keys, i), v = STRING_ELT(metadata, i);
    if (k == NA_STRING) okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad metadata");
    kv[i].key = span_of(k);
    kv[i].has_value = v != NA_STRING;
    kv[i].value = kv[i].has_value ? span_of(v) : okf_pq_span{nullptr, 0};
  }
  return kv;
}

// ---- progress and interrupts ---------------------------------------------------------

struct write_watch {
  okf_progress bar;
  bool interrupted;
};

// After each chunk: the bar moves on, and an interrupt stops the write.
bool chunk_done(void *ctx, double values) {
  write_watch *w = static_cast<write_watch *>(ctx);
  okf_progress_add(&w->bar, values);
  if (!okf_interrupt_pending()) return true;
  w->interrupted = true;
  return false;
}

// ---- the write ------------------------------------------------------------------------

// The routine's arguments, its heap scratch, and how the write ended.
struct write_job {
  SEXP columns, options, metadata, path, temp;
  okf_heap_arena *scratch;
  okf_failure fail;
  bool ok, interrupted;
};

// Reads the arguments (an R error for a bad one) and writes the file.
SEXP write_body(void *data) {
  write_job *j = static_cast<write_job *>(data);
  okf_pqf_file f{};
  write_args a{};
  read_options(j->options, &f, &a);
  read_columns(j->columns, a.native_converts, j->scratch, &f);
  f.kv = read_metadata(j->metadata, &f.n_kv);
  if (!okf_is_path(j->path) || !okf_is_path(j->temp))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad path");
  const char *target = okf_file_name(j->path), *tmp = okf_file_name(j->temp);
  write_watch w{};
  okf_progress_start(&w.bar, a.progress, (double) f.n_rows * f.n_columns, "Writing");
  const okf_pqf_progress hook{chunk_done, &w};
  j->ok = okf_run(j->fail, "parquet: ", [&] { okf_pqf_write_file(&f, tmp, target, &hook); });
  okf_progress_done(&w.bar);
  j->interrupted = w.interrupted;
  return R_NilValue;
}

void free_scratch(void *data) {
  write_job *j = static_cast<write_job *>(data);
  delete j->scratch;
  j->scratch = nullptr;
}

}  // namespace

// C_okf_pq_write_file(columns, options, metadata, path, temp): writes the
// file `temp` (a name that must not exist) and renames it over `path`.
// columns: the schema below the root depth first, as write_parquet's
// pqw_columns makes it: a leaf's list(name, kind, values, levels, optional,
// label, parts) (name in UTF-8; kind one of okf_pqf_set_kind's; values
// every row, or slot of a nested leaf, a STRING leaf's perhaps in parts
// (parts TRUE: a list of character vectors); levels a factor's, as UTF-8
// strings; label the dotted path that messages name), a group's list(name, group, children,
// lengths) (group "STRUCT", "LIST", "MAP" or "REPEATED", the one child of a
// LIST or MAP group; lengths, of a REPEATED group only, the elements of
// each of the list's slots, -1 for a null list).  options: list(codec (named as the format names it: "SNAPPY",
// ...), level, dictionary, statistics, page_size, row_group_size, rows,
// native_converts, progress, created_by).  metadata: the key-value pairs as
// a named character vector in UTF-8 (NA: no value), or NULL.  Returns
// NULL.  On failure or an interrupt the temporary file is gone and `path`
// untouched.
OKF_ROUTINE SEXP C_okf_pq_write_file(SEXP columns, SEXP options, SEXP metadata, SEXP path,
                                     SEXP temp) {
  write_job j{columns, options, metadata, path, temp, nullptr, okf_failure{}, false, false};
  j.scratch = new (std::nothrow) okf_heap_arena;
  if (j.scratch == nullptr) okf_stop(OKF_ERR_IO, "parquet: no memory to write the file");
  R_ExecWithCleanup(write_body, &j, free_scratch, &j);
  if (j.interrupted) okf_raise_interrupt();
  if (!j.ok) okf_raise(j.fail);
  return R_NilValue;
}
