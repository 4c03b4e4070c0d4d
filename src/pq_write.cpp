// The chunk-writing routine: one column's rows of one row group encoded as
// a column chunk by the writer core (pq_write_core).
#include "files.h"
#include "okf.h"
#include "okf_platform.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"
#include "pq_write_core.h"

#include <cerrno>

namespace {

// Views of rows [from, from + n) of a character vector, as UTF-8: strings
// marked Latin-1, and unmarked ones when `native_converts` (the native
// encoding is a single-byte one), are translated; all others keep their
// bytes, for the core's UTF-8 test to refuse when they are not UTF-8 (a
// translation would replace such bytes with "<xx>" text).
okf_pq_ref *string_views(SEXP x, R_xlen_t from, std::size_t n, bool native_converts) {
  okf_pq_ref *r = (okf_pq_ref *) R_alloc(n > 0 ? n : 1, sizeof(okf_pq_ref));
  const SEXP *elt = STRING_PTR_RO(x) + from;
  // Rows repeat their strings: the view of a recently seen string (R keeps
  // one copy of equal strings) is taken from a small cache by its address.
  constexpr std::size_t CACHE = 4096;
  SEXP *seen = (SEXP *) R_alloc(CACHE, sizeof(SEXP));
  okf_pq_ref *view = (okf_pq_ref *) R_alloc(CACHE, sizeof(okf_pq_ref));
  for (std::size_t c = 0; c < CACHE; c++) seen[c] = nullptr;
  for (std::size_t i = 0; i < n; i++) {
    SEXP s = elt[i];
    const std::size_t c = (reinterpret_cast<std::uintptr_t>(s) >> 4) & (CACHE - 1);
    if (seen[c] == s) {
      r[i] = view[c];
      continue;
    }
    if (s == NA_STRING) {
      r[i] = okf_pq_ref{nullptr, 0};
    } else {
      const cetype_t ce = Rf_getCharCE(s);
      const bool translate = ce == CE_LATIN1 || (ce == CE_NATIVE && native_converts);
      const char *p = translate ? Rf_translateCharUTF8(s) : CHAR(s);
      const std::size_t len = p == CHAR(s) ? (std::size_t) LENGTH(s) : std::strlen(p);
      if (len > (std::size_t) INT32_MAX) Rf_error("parquet: a string of 2^31 bytes or more");
      r[i] = okf_pq_ref{(const uint8_t *) p, (int32_t) len};
    }
    seen[c] = s;
    view[c] = r[i];
  }
  return r;
}

// Views of rows of a list of raw vectors (NULL: a null).
okf_pq_ref *raw_views(SEXP x, R_xlen_t from, std::size_t n, const char *name) {
  okf_pq_ref *r = (okf_pq_ref *) R_alloc(n > 0 ? n : 1, sizeof(okf_pq_ref));
  for (std::size_t i = 0; i < n; i++) {
    SEXP e = VECTOR_ELT(x, from + (R_xlen_t) i);
    if (e == R_NilValue) {
      r[i] = okf_pq_ref{nullptr, 0};
      continue;
    }
    if (TYPEOF(e) != RAWSXP) Rf_error("parquet: internal: column '%s' is not a list of raw vectors", name);
    if (XLENGTH(e) > INT32_MAX)
      Rf_error("parquet: column '%s' holds a raw vector of 2^31 bytes or more (row %.0f)", name,
               (double) (from + (R_xlen_t) i) + 1);
    // A valid address for an empty value, which must not read as a null.
    static const uint8_t empty = 0;
    r[i] = okf_pq_ref{XLENGTH(e) > 0 ? RAW(e) : &empty, (int32_t) XLENGTH(e)};
  }
  return r;
}

// The sink that appends the chunk's bytes to the file.
struct file_sink {
  int fd;
  const char *name;
  char text[OKF_MSG_MAX];
};

const char *write_to_file(void *ctx, const uint8_t *p, std::size_t n) {
  file_sink *f = static_cast<file_sink *>(ctx);
  const int err = okf_write_all(f->fd, p, n);
  if (err == 0) return nullptr;
  std::snprintf(f->text, sizeof f->text, "cannot write to '%s' (%s)", f->name, okf_error_text(err));
  return f->text;
}

SEXP raw_of(const uint8_t *p, std::size_t n) {
  SEXP v = Rf_allocVector(RAWSXP, (R_xlen_t) n);
  if (n) std::memcpy(RAW(v), p, n);
  return v;
}

// Reads the column description list(kind, optional, name, dict, native_converts) and the column's vector
// into `in`.  Argument failures raise here, before any work.
void read_input(SEXP x, SEXP at, SEXP desc, okf_pqw_input *in) {
  if (TYPEOF(desc) != VECSXP || XLENGTH(desc) != 5 || !okf_is_double(at) || XLENGTH(at) != 2)
    Rf_error("parquet: internal: bad chunk arguments");
  *in = okf_pqw_input{};
  in->kind = Rf_asInteger(VECTOR_ELT(desc, 0));
  in->optional = Rf_asLogical(VECTOR_ELT(desc, 1)) == TRUE;
  in->name = okf_column_name(VECTOR_ELT(desc, 2));
  const bool native_converts = Rf_asLogical(VECTOR_ELT(desc, 4)) == TRUE;
  const double from = REAL(at)[0], n = REAL(at)[1];
  if (!okf_in_range(from, 0, (double) XLENGTH(x)) || !okf_in_range(n, 0, OKF_MAX_COUNT) ||
      from + n > (double) XLENGTH(x) || !okf_is_whole(from) || !okf_is_whole(n))
    Rf_error("parquet: internal: bad rows for column '%s'", in->name);
  const R_xlen_t f = (R_xlen_t) from;
  in->n = (std::size_t) n;
  in->first_row = from + 1;
  const int type = TYPEOF(x);
  switch (in->kind) {
    case OKF_PQW_BOOLEAN:
    case OKF_PQW_INT32:
    case OKF_PQW_CODES:
      if (type != INTSXP && type != LGLSXP) break;
      in->i32 = (type == INTSXP ? INTEGER(x) : LOGICAL(x)) + f;
      if (in->kind != OKF_PQW_CODES) return;
      {
        SEXP d = VECTOR_ELT(desc, 3);
        if (TYPEOF(d) != STRSXP) break;
        in->dict = string_views(d, 0, (std::size_t) XLENGTH(d), native_converts);
        in->n_dict = XLENGTH(d);
        in->check_utf8 = true;
      }
      return;
    case OKF_PQW_DOUBLE:
    case OKF_PQW_MICROS:
    case OKF_PQW_DAYS:
    case OKF_PQW_INT64:
      if (type != REALSXP) break;
      in->f64 = REAL(x) + f;
      // integer64: a double vector holding the integers' bits.
      if (in->kind == OKF_PQW_INT64) in->i64 = reinterpret_cast<const int64_t *>(REAL(x)) + f;
      return;
    case OKF_PQW_BYTES:
      if (type == STRSXP) {
        in->refs = string_views(x, f, in->n, native_converts);
        in->check_utf8 = true;
        return;
      }
      if (type != VECSXP) break;
      in->refs = raw_views(x, f, in->n, in->name);
      return;
  }
  Rf_error("parquet: internal: column '%s' does not match its kind", in->name);
}

void read_options(SEXP options, okf_pqw_options *opt) {
  if (!okf_is_double(options) || XLENGTH(options) != 5)
    Rf_error("parquet: internal: bad writer options");
  const double *o = REAL(options);
  if (!okf_pq_codec_can_write((int32_t) o[0])) {
    if (o[0] == OKF_CODEC_ZSTD)
      Rf_error("parquet: this build has no Zstandard compressor (install libzstd-dev and "
               "reinstall)");
    Rf_error("parquet: internal: a codec the writer does not have");
  }
  if (!okf_in_range(o[1], 0, 22) || !okf_in_range(o[4], 1, 1073741824.0))
    Rf_error("parquet: internal: bad writer options");
  *opt = okf_pqw_options{(int32_t) o[0], (int32_t) o[1], o[2] != 0, o[3] != 0,
                         (std::size_t) o[4]};
}

}  // namespace

// C_okf_pq_write_chunk(x, at, desc, options, path): rows at[1] + 1 ..
// at[1] + at[2] of the column vector x as a column chunk, appended to the
// file at path.  desc is list(kind (OKF_PQW_*), optional, name, levels
// (CODES: the dictionary, a character vector), native_converts (unmarked
// strings are in a single-byte native encoding)); options is c(codec, level,
// dictionary, statistics, page size).  Returns list(len, dict_len,
// uncompressed, null_count, n_dict, min, max): the chunk's bytes, the bytes
// of its dictionary page (0: none), its size before compression, its nulls,
// its dictionary's entries, and its smallest and largest values as PLAIN
// bytes (NULL when not known).  The chunk goes straight to the file: no R
// vector holds it.
OKF_ROUTINE SEXP C_okf_pq_write_chunk(SEXP x, SEXP at, SEXP desc, SEXP options, SEXP path) {
  okf_pqw_input in;
  okf_pqw_options opt;
  read_input(x, at, desc, &in);
  read_options(options, &opt);
  if (!okf_is_path(path)) Rf_error("parquet: internal: bad path");
  const char *name = okf_file_name(path);
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 7));
  // The descriptor is a plain int: it is closed below on every path, and
  // no C++ object owns it.
  const int fd = okf_open_append(name);
  if (fd < 0) {
    const int err = errno;
    Rf_error("parquet: cannot write to '%s' (%s)", name, okf_error_text(err));
  }
  file_sink fs{fd, name, {}};
  okf_pqw_sink sink{write_to_file, &fs};
  okf_pqw_chunk ch;
  char msg[OKF_MSG_MAX];
  bool ok;
  // The statistics, copied out of the arena before it is freed.
  uint8_t minmax[2 * OKF_PQW_STAT_BYTES + 16];
  {
    // Scratch on the process heap, freed at the end of this block, before
    // anything can raise: an R allocation here could take a user's
    // interrupt (R handles pending interrupts when it collects garbage) and
    // turn it into a failed allocation.  The interrupt instead waits for
    // the routine's return.
    okf_heap_arena heap;
    ok = okf_run(msg, "parquet: ", [&] {
      okf_pqw_write_chunk(&in, &opt, &sink, &ch, &heap.arena);
      if (ch.has_minmax && ch.min_len + ch.max_len > sizeof minmax)
        okf_throw("parquet: internal: statistics too long");
      if (ch.has_minmax) {
        std::memcpy(minmax, ch.min, ch.min_len);
        std::memcpy(minmax + ch.min_len, ch.max, ch.max_len);
      }
    });
  }
  okf_close(fd);
  if (!ok) okf_raise(msg);
  SET_VECTOR_ELT(res, 0, Rf_ScalarReal((double) ch.len));
  SET_VECTOR_ELT(res, 1, Rf_ScalarReal((double) ch.dict_len));
  SET_VECTOR_ELT(res, 2, Rf_ScalarReal((double) ch.uncompressed));
  SET_VECTOR_ELT(res, 3, Rf_ScalarReal((double) ch.null_count));
  SET_VECTOR_ELT(res, 4, Rf_ScalarReal((double) ch.n_dict));
  if (ch.has_minmax) {
    SET_VECTOR_ELT(res, 5, raw_of(minmax, ch.min_len));
    SET_VECTOR_ELT(res, 6, raw_of(minmax + ch.min_len, ch.max_len));
  }
  UNPROTECT(1);
  return res;
}
