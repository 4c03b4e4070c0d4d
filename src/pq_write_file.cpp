// The file-writing routine: the columns write_parquet() has checked and
// converted, written as one Parquet file by the file writer core
// (pq_file_writer_core) into a temporary file renamed over the target.
//
// Stages: the options, the columns (views of their strings) and the
// key-value metadata are read from R, and every argument failure raised,
// before anything is created; the progress bar is started; the core runs
// inside okf_run with scratch on the process heap (an R allocation could
// take a user's interrupt and turn it into a failed allocation); after it
// has returned, owning nothing, the bar is closed and a failure or an
// interrupt raised.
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
};

void cache_start(view_cache *c, bool native_converts) {
  c->seen = (SEXP *) R_alloc(view_cache::SIZE, sizeof(SEXP));
  c->view = (okf_pq_ref *) R_alloc(view_cache::SIZE, sizeof(okf_pq_ref));
  for (std::size_t i = 0; i < view_cache::SIZE; i++) c->seen[i] = nullptr;
  c->native_converts = native_converts;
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
  okf_pq_ref *r = (okf_pq_ref *) R_alloc(n > 0 ? n : 1, sizeof(okf_pq_ref));
  const SEXP *elt = STRING_PTR_RO(x);
  for (R_xlen_t i = 0; i < n; i++) r[i] = view_of(c, elt[i]);
  return r;
}

// Views of a list of raw vectors (NULL: a null).
okf_pq_ref *raw_views(SEXP x, const char *name) {
  const R_xlen_t n = XLENGTH(x);
  okf_pq_ref *r = (okf_pq_ref *) R_alloc(n > 0 ? n : 1, sizeof(okf_pq_ref));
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
      in->refs = raw_views(x, in->name);
      return true;
    default:
      return false;
  }
}

// One column description: list(name, kind, values, levels, optional).
void read_column(SEXP desc, std::size_t n_rows, okf_pqf_column *col, view_cache *c) {
  *col = okf_pqf_column{};
  SEXP name = field_of(desc, "name"), kind = field_of(desc, "kind");
  SEXP optional = field_of(desc, "optional"), values = field_of(desc, "values");
  if (!okf_is_string1(name) || STRING_ELT(name, 0) == NA_STRING || !okf_is_string1(kind) ||
      TYPEOF(optional) != LGLSXP || XLENGTH(optional) != 1)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad column description");
  col->leaf.name = span_of(STRING_ELT(name, 0));
  col->rows.name = CHAR(STRING_ELT(name, 0));
  if (!okf_pqf_set_kind(col, CHAR(STRING_ELT(kind, 0))))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' has an unknown kind",
             col->rows.name);
  col->rows.optional = LOGICAL(optional)[0] == TRUE;
  col->rows.n = n_rows;
  col->rows.first_row = 1;
  if (Rf_xlength(values) != (R_xlen_t) n_rows ||
      !read_values(values, field_of(desc, "levels"), &col->rows, c))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' does not match its kind",
             col->rows.name);
}

okf_pqf_column *read_columns(SEXP columns, std::size_t n_rows, bool native_converts,
                             uint32_t *n) {
  if (TYPEOF(columns) != VECSXP || XLENGTH(columns) > INT32_MAX - 1)
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad columns");
  *n = (uint32_t) XLENGTH(columns);
  okf_pqf_column *cols = (okf_pqf_column *) R_alloc(*n > 0 ? *n : 1, sizeof(okf_pqf_column));
  view_cache c;
  cache_start(&c, native_converts);
  for (uint32_t j = 0; j < *n; j++) read_column(VECTOR_ELT(columns, j), n_rows, &cols[j], &c);
  return cols;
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

}  // namespace

// C_okf_pq_write_file(columns, options, metadata, path, temp): writes the
// file `temp` (a name that must not exist) and renames it over `path`.
// columns: one list(name, kind, values, levels, optional) per column, as
// write_parquet's pqw_columns makes them (name in UTF-8; kind one of
// okf_pqf_set_kind's; values every row; levels a factor's, as UTF-8
// strings).  options: list(codec (named as the format names it: "SNAPPY",
// ...), level, dictionary, statistics, page_size, row_group_size, rows,
// native_converts, progress, created_by).  metadata: the key-value pairs as
// a named character vector in UTF-8 (NA: no value), or NULL.  Returns
// NULL.  On failure or an interrupt the temporary file is gone and `path`
// untouched.
OKF_ROUTINE SEXP C_okf_pq_write_file(SEXP columns, SEXP options, SEXP metadata, SEXP path,
                                     SEXP temp) {
  okf_pqf_file f{};
  write_args a{};
  read_options(options, &f, &a);
  okf_pqf_column *cols = read_columns(columns, f.n_rows, a.native_converts, &f.n_columns);
  f.columns = cols;
  f.kv = read_metadata(metadata, &f.n_kv);
  if (!okf_is_path(path) || !okf_is_path(temp))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: bad path");
  const char *target = okf_file_name(path), *tmp = okf_file_name(temp);
  write_watch w{};
  okf_progress_start(&w.bar, a.progress, (double) f.n_rows * f.n_columns, "Writing");
  const okf_pqf_progress hook{chunk_done, &w};
  okf_failure fail;
  const bool ok = okf_run(fail, "parquet: ", [&] { okf_pqf_write_file(&f, tmp, target, &hook); });
  okf_progress_done(&w.bar);
  if (w.interrupted) okf_raise_interrupt();
  if (!ok) okf_raise(fail);
  return R_NilValue;
}
