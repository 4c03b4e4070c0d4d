// The reader's routines: a Parquet file opened once (its footer decoded and
// kept behind an external pointer) and read in one call into the columns
// of a data frame.
//
// C_okf_pq_open(path, verify, max_size) opens the file through a verified
// handle (files.cpp), reads its tail and footer (one read for both where
// the footer lies in the file's last OKF_PQ_TAIL_READ bytes) and decodes the
// footer (pq_file_reader_core).  C_okf_pq_read_file(file, request) picks the
// columns, row groups and rows, plans every chunk, allocates each result
// column once and decodes every chunk straight into it
// (pq_column_reader_core), then gives each column its R class.
// C_okf_pq_close(file) closes the file.
//
// Every failure is raised as a classed condition (okf_stop, okf_raise) at a
// point where no C++ object that owns something is alive: the footer's
// memory belongs to the external pointer, a read's scratch to another one
// (both freed by their finalizers if R unwinds past them, and at once on
// every path of ours).  Between chunks the read looks for an interrupt
// without jumping, frees its scratch, closes its progress bar and then
// raises it.
#include "pq_read_file.h"
#include "pq_read_plan.h"

#include "files.h"
#include "okf_progress.h"
#include "pq_assemble_core.h"
#include "pq_codec_core.h"
#include "pq_column_reader_core.h"
#include "pq_file_reader_core.h"
#include "pq_rtypes_core.h"
#include "pq_format_core.h"
#include "pq_values_core.h"

#include <cmath>
#include <cstdlib>

extern "C" SEXP C_okf_vopen(SEXP path, SEXP verify, SEXP max_size);
extern "C" SEXP C_okf_vclose(SEXP handle);

namespace {

// ---- the open file ----------------------------------------------------------

SEXP file_tag() { return Rf_install("oskelfile_parquet_file"); }

void file_finalize(SEXP xp) {
  delete static_cast<okf_pq_file *>(R_ExternalPtrAddr(xp));
  R_ClearExternalPtr(xp);
}

// The verified handle a file pointer keeps (its protected value).
SEXP file_handle(SEXP xp) { return R_ExternalPtrProtected(xp); }

}  // namespace

okf_pq_file *okf_pq_footer_of(SEXP xp) {
  if (TYPEOF(xp) != EXTPTRSXP || R_ExternalPtrTag(xp) != file_tag())
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: not a Parquet file of ours");
  okf_pq_file *f = static_cast<okf_pq_file *>(R_ExternalPtrAddr(xp));
  if (f == nullptr || !f->loaded) okf_stop(OKF_ERR_IO, "parquet: the file is no longer open");
  return f;
}

okf_pq_file *okf_pq_file_of(SEXP xp) {
  okf_pq_file *f = okf_pq_footer_of(xp);
  if (okf_vfile_size(file_handle(xp)) < 0) okf_stop(OKF_ERR_IO, "parquet: the file is no longer open");
  return f;
}

namespace {

// n bytes at offset of the handle into out; false with the failure in fail.
bool read_range(SEXP handle, double offset, double n, unsigned char *out, okf_failure &fail) {
  if (okf_vfile_read(handle, offset, n, out, fail.msg)) return true;
  fail.kind = OKF_ERR_IO;
  return false;
}

// Reads the file's tail and footer and decodes them into f; false with the
// failure in fail.
bool load_footer(SEXP handle, okf_pq_file *f, okf_failure &fail) {
  const double size = okf_vfile_size(handle);
  if (size < 12) {
    std::snprintf(fail.msg, OKF_MSG_MAX, "parquet: the file is too short to be a Parquet file");
    fail.kind = OKF_ERR_DAMAGED;
    return false;
  }
  const std::size_t tail_len = size < (double) OKF_PQ_TAIL_READ ? (std::size_t) size : OKF_PQ_TAIL_READ;
  unsigned char *tail = (unsigned char *) R_alloc(tail_len, 1);
  if (!read_range(handle, size - (double) tail_len, (double) tail_len, tail, fail)) return false;
  unsigned char head[4];
  if ((double) tail_len == size) std::memcpy(head, tail, 4);
  else if (!read_range(handle, 0, 4, head, fail)) return false;
  uint32_t len = 0;
  if (!okf_run(fail, "parquet: ", [&] { len = okf_pq_footer_length(head, tail + tail_len - 8, size); }))
    return false;
  // The footer goes straight into the file's memory: from the tail read,
  // and the part before it (a footer longer than the tail) in one more read.
  uint8_t *footer = nullptr;
  if (!okf_run(fail, "parquet: ", [&] { footer = okf_pq_file_footer_room(f, len); })) return false;
  const std::size_t have = (std::size_t) len + 8 <= tail_len ? len : tail_len - 8;
  std::memcpy(footer + (len - have), tail + tail_len - 8 - have, have);
  if (have < len && !read_range(handle, size - 8 - (double) len, (double) (len - have), footer, fail))
    return false;
  return okf_run(fail, "parquet: ", [&] { okf_pq_file_load(f, len, size); });
}

// ---- a read's scratch ---------------------------------------------------------
// A chunk's bytes, decompressed pages and rows of a partly taken row group
// come from blocks on the process heap that every chunk reuses (best fit
// among the blocks the chunk has not taken yet); only a need larger than any
// free block allocates.  The blocks belong to an external pointer, so an
// error R raises inside a read (out of memory making a string) cannot leak
// them, and no R allocation happens while a chunk decodes.
constexpr std::size_t MIN_BLOCK = 262144;

struct scratch {
  void **block;
  std::size_t *size;
  unsigned char *taken;  // handed out for the current chunk
  int n, cap;
};

void *block_alloc(std::size_t n) {
  n = (n + 15) & ~(std::size_t) 15;
#ifdef _WIN32
  return _aligned_malloc(n, 16);
#else
  return std::aligned_alloc(16, n);
#endif
}

void block_free(void *p) {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

// Blocks a read leaves for the next (reads run on the main thread, one at
// a time): freed, their memory goes back to the system, and the next read
// pays for touching it again (for small reads, most of their time).  At
// most KEEP_BYTES of them are kept.
constexpr std::size_t KEEP_BYTES = (std::size_t) 32 << 20;
scratch kept;  // n blocks, `taken` unused

bool scratch_grow(scratch *s);

void scratch_release(scratch *s) {
  std::size_t held = 0;
  for (int i = 0; i < kept.n; i++) held += kept.size[i];
  for (int i = 0; i < s->n; i++) {
    if (held + s->size[i] <= KEEP_BYTES && (kept.n < kept.cap || scratch_grow(&kept))) {
      held += s->size[i];
      kept.block[kept.n] = s->block[i];
      kept.size[kept.n++] = s->size[i];
    } else {
      block_free(s->block[i]);
    }
  }
  std::free(s->block);
  std::free(s->size);
  std::free(s->taken);
  std::memset(s, 0, sizeof *s);
}

// A new read's scratch takes the blocks kept from the last.
void scratch_adopt(scratch *s) {
  if (s->n != 0 || kept.n == 0) return;
  *s = kept;
  std::memset(s->taken, 0, (std::size_t) s->cap);
  std::memset(&kept, 0, sizeof kept);
}

void scratch_finalize(SEXP xp) {
  scratch *s = static_cast<scratch *>(R_ExternalPtrAddr(xp));
  if (s == nullptr) return;
  scratch_release(s);
  std::free(s);
  R_ClearExternalPtr(xp);
}

bool scratch_grow(scratch *s) {
  int cap = s->cap > 0 ? 2 * s->cap : 16;
  void **b = static_cast<void **>(std::realloc(s->block, (std::size_t) cap * sizeof(void *)));
  if (b == nullptr) return false;
  s->block = b;
  std::size_t *z = static_cast<std::size_t *>(std::realloc(s->size, (std::size_t) cap * sizeof(std::size_t)));
  if (z == nullptr) return false;
  s->size = z;
  unsigned char *t = static_cast<unsigned char *>(std::realloc(s->taken, (std::size_t) cap));
  if (t == nullptr) return false;
  s->taken = t;
  s->cap = cap;
  return true;
}

// An okf_arena grab over the scratch: never throws or jumps; null when the
// system has no memory.
void *scratch_grab(void *ctx, std::size_t n) {
  scratch *s = static_cast<scratch *>(ctx);
  int best = -1, small = -1;
  for (int k = 0; k < s->n; k++) {
    if (s->taken[k]) continue;
    if (s->size[k] >= n) {
      if (best < 0 || s->size[k] < s->size[best]) best = k;
    } else if (small < 0 || s->size[k] > s->size[small]) {
      small = k;
    }
  }
  if (best < 0) {
    std::size_t want = n < MIN_BLOCK ? MIN_BLOCK : n;
    void *p = block_alloc(want);
    if (p == nullptr) return nullptr;
    if (small >= 0) {
      block_free(s->block[small]);
      best = small;
    } else {
      if (s->n == s->cap && !scratch_grow(s)) {
        block_free(p);
        return nullptr;
      }
      best = s->n++;
    }
    s->block[best] = p;
    s->size[best] = want;
  }
  s->taken[best] = 1;
  return s->block[best];
}

// n bytes of scratch outside okf_run.
void *scratch_take(scratch *s, std::size_t n) {
  void *p = scratch_grab(s, n);
  if (p == nullptr) okf_stop(OKF_ERR_IO, "parquet: out of memory");
  return p;
}

// ---- result columns ---------------------------------------------------------------

// The R vector a conversion fills (INTERVAL: a list of three doubles), from
// pq_conv_core.h's table.
SEXPTYPE target_type(int32_t conv) {
  switch (okf_pq_conv_of(conv).vec) {
  case OKF_VEC_INTEGER:
    return INTSXP;
  case OKF_VEC_DOUBLE:
    return REALSXP;
  case OKF_VEC_STRING:
    return STRSXP;
  case OKF_VEC_LIST:
    return VECSXP;
  default:
    return LGLSXP;  // LOGICAL, and NULL: every row NA
  }
}

SEXP new_column(const wanted *w, R_xlen_t n) {
  if (w->codes) return Rf_allocVector(INTSXP, n);
  if (w->col.conv == OKF_CONV_INTERVAL) {
    SEXP iv = PROTECT(Rf_allocVector(VECSXP, 3));
    for (int c = 0; c < 3; c++) SET_VECTOR_ELT(iv, c, Rf_allocVector(REALSXP, n));
    UNPROTECT(1);
    return iv;
  }
  return Rf_allocVector(target_type(w->col.conv), n);
}

// ---- factors ----------------------------------------------------------------------
// A column read as codes gets its levels as they come: each distinct
// string (R keeps one CHARSXP per text, so the CHARSXP's address is the
// key) gets an id when first seen.  The levels are the strings first seen
// in a dictionary, in that order, then the others in the order of their
// rows; the codes are renumbered once at the end.  The table's arrays are
// R vectors in a protected list (slot j of the read's `levels` list), so
// they live from chunk to chunk and go with the read.
enum { LV_STRINGS, LV_KEYS, LV_KEY_IDS, LV_DICT_RANK, LV_BY_RANK, LV_PARTS };

struct level_set {
  SEXP *key;          // open addressing by address; null: empty
  int32_t *key_id;
  uint32_t slots;     // a power of two, more than twice the strings
  int32_t n;          // strings so far: ids 0 .. n - 1
  int32_t *dict_rank; // per id: its place among strings first seen in a dictionary, or -1
  int32_t *by_rank;   // ids by that place
  int32_t n_dict;
  int32_t room;       // of the per-id arrays
  bool any_dict;
};

uint32_t hash_of(SEXP s) {
  uint64_t a = (uint64_t) reinterpret_cast<std::uintptr_t>(s);
  return (uint32_t) ((a * 0x9E3779B97F4A7C15ull) >> 32);
}

// A new part of the table, set into its list.
void *new_part(SEXP parts, int part, SEXPTYPE type, R_xlen_t n) {
  SEXP v = SET_VECTOR_ELT(parts, part, Rf_allocVector(type, n));
  return type == RAWSXP ? (void *) RAW(v) : type == INTSXP ? (void *) INTEGER(v) : nullptr;
}

void levels_rehash(level_set *ls, SEXP parts, uint32_t slots) {
  SEXP old_keys = PROTECT(VECTOR_ELT(parts, LV_KEYS));
  SEXP old_ids = PROTECT(VECTOR_ELT(parts, LV_KEY_IDS));
  SEXP *okey = (SEXP *) RAW(old_keys);
  int32_t *oid = INTEGER(old_ids);
  SEXP *key = (SEXP *) new_part(parts, LV_KEYS, RAWSXP, (R_xlen_t) slots * (R_xlen_t) sizeof(SEXP));
  int32_t *id = (int32_t *) new_part(parts, LV_KEY_IDS, INTSXP, slots);
  std::memset(key, 0, slots * sizeof(SEXP));
  for (uint32_t i = 0; i < ls->slots; i++) {
    if (okey[i] == nullptr) continue;
    uint32_t h = hash_of(okey[i]) & (slots - 1);
    while (key[h] != nullptr) h = (h + 1) & (slots - 1);
    key[h] = okey[i];
    id[h] = oid[i];
  }
  UNPROTECT(2);
  ls->key = key;
  ls->key_id = id;
  ls->slots = slots;
}

void levels_grow(level_set *ls, SEXP parts) {
  const int32_t room = ls->room * 2;
  SEXP old_strings = PROTECT(VECTOR_ELT(parts, LV_STRINGS));
  SEXP old_rank = PROTECT(VECTOR_ELT(parts, LV_DICT_RANK));
  SEXP old_by = PROTECT(VECTOR_ELT(parts, LV_BY_RANK));
  SEXP strings = SET_VECTOR_ELT(parts, LV_STRINGS, Rf_allocVector(STRSXP, room));
  for (int32_t i = 0; i < ls->n; i++) SET_STRING_ELT(strings, i, STRING_ELT(old_strings, i));
  ls->dict_rank = (int32_t *) new_part(parts, LV_DICT_RANK, INTSXP, room);
  ls->by_rank = (int32_t *) new_part(parts, LV_BY_RANK, INTSXP, room);
  std::memcpy(ls->dict_rank, INTEGER(old_rank), (std::size_t) ls->n * sizeof(int32_t));
  std::memcpy(ls->by_rank, INTEGER(old_by), (std::size_t) ls->n_dict * sizeof(int32_t));
  UNPROTECT(3);
  ls->room = room;
}

// The id of CHARSXP s, adding it when new.
int32_t level_id(level_set *ls, SEXP parts, SEXP s, bool from_dict) {
  uint32_t h = hash_of(s) & (ls->slots - 1);
  while (ls->key[h] != nullptr) {
    if (ls->key[h] == s) {
      int32_t id = ls->key_id[h];
      if (from_dict && ls->dict_rank[id] < 0) {
        ls->dict_rank[id] = ls->n_dict;
        ls->by_rank[ls->n_dict++] = id;
      }
      return id;
    }
    h = (h + 1) & (ls->slots - 1);
  }
  if (ls->n == ls->room) levels_grow(ls, parts);
  const int32_t id = ls->n++;
  SET_STRING_ELT(VECTOR_ELT(parts, LV_STRINGS), id, s);
  ls->dict_rank[id] = -1;
  if (from_dict) {
    ls->dict_rank[id] = ls->n_dict;
    ls->by_rank[ls->n_dict++] = id;
  }
  ls->key[h] = s;
  ls->key_id[h] = id;
  if ((uint32_t) ls->n * 2 >= ls->slots) levels_rehash(ls, parts, ls->slots * 2);
  return id;
}

// An empty table, its parts in a new list at slot j of `store`.
void levels_start(level_set *ls, SEXP store, int j) {
  std::memset(ls, 0, sizeof *ls);
  SEXP parts = SET_VECTOR_ELT(store, j, Rf_allocVector(VECSXP, LV_PARTS));
  ls->room = 64;
  SET_VECTOR_ELT(parts, LV_STRINGS, Rf_allocVector(STRSXP, ls->room));
  ls->dict_rank = (int32_t *) new_part(parts, LV_DICT_RANK, INTSXP, ls->room);
  ls->by_rank = (int32_t *) new_part(parts, LV_BY_RANK, INTSXP, ls->room);
  ls->slots = 256;
  ls->key = (SEXP *) new_part(parts, LV_KEYS, RAWSXP, (R_xlen_t) ls->slots * (R_xlen_t) sizeof(SEXP));
  ls->key_id = (int32_t *) new_part(parts, LV_KEY_IDS, INTSXP, ls->slots);
  std::memset(ls->key, 0, ls->slots * sizeof(SEXP));
}

SEXP ref_string(const okf_pq_ref &r) { return Rf_mkCharLenCE((const char *) r.p, r.n, CE_UTF8); }

// A chunk's rows of a column read as codes: each row's code is its
// string's id + 1 (renumbered at the end), NA for a null.
void fill_codes(level_set *ls, SEXP parts, int *to, R_xlen_t take, const okf_pq_out *out) {
  int32_t *dict_id = nullptr;
  if (out->n_dict > 0) {
    ls->any_dict = true;
    dict_id = (int32_t *) R_alloc((std::size_t) out->n_dict, sizeof(int32_t));
    for (int64_t d = 0; d < out->n_dict; d++) {
      SEXP c = PROTECT(ref_string(out->dict[d]));
      dict_id[d] = level_id(ls, parts, c, true);
      UNPROTECT(1);
    }
  }
  for (R_xlen_t i = 0; i < take; i++) {
    const int32_t code = out->codes[i];
    if (code >= 0) to[i] = dict_id[code] + 1;
    else if (out->refs[i].p == nullptr) to[i] = NA_INTEGER;
    else {
      SEXP c = PROTECT(ref_string(out->refs[i]));
      to[i] = level_id(ls, parts, c, false) + 1;
      UNPROTECT(1);
    }
  }
}

// The finished column: a factor (levels renumbered as above) when a chunk
// had a dictionary or the key stores a factor, else the strings.
SEXP finish_codes(const level_set *ls, SEXP parts, SEXP codes, bool stored_factor) {
  const R_xlen_t n = XLENGTH(codes);
  SEXP strings = VECTOR_ELT(parts, LV_STRINGS);
  int *c = INTEGER(codes);
  if (!ls->any_dict && !stored_factor) {
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; i++)
      SET_STRING_ELT(out, i, c[i] == NA_INTEGER ? NA_STRING : STRING_ELT(strings, c[i] - 1));
    UNPROTECT(1);
    return out;
  }
  int32_t *final_of = (int32_t *) R_alloc(ls->n > 0 ? (std::size_t) ls->n : 1, sizeof(int32_t));
  SEXP levels = PROTECT(Rf_allocVector(STRSXP, ls->n));
  int32_t at = 0;
  for (int32_t r = 0; r < ls->n_dict; r++) final_of[ls->by_rank[r]] = at++;
  for (int32_t id = 0; id < ls->n; id++)
    if (ls->dict_rank[id] < 0) final_of[id] = at++;
  for (int32_t id = 0; id < ls->n; id++) SET_STRING_ELT(levels, final_of[id], STRING_ELT(strings, id));
  for (R_xlen_t i = 0; i < n; i++)
    if (c[i] != NA_INTEGER) c[i] = final_of[c[i] - 1] + 1;
  Rf_setAttrib(codes, R_LevelsSymbol, levels);
  Rf_setAttrib(codes, R_ClassSymbol, Rf_mkString("factor"));
  UNPROTECT(1);
  return codes;
}

// ---- one chunk --------------------------------------------------------------------

// A nested leaf's read so far (see "nested leaves" below).
struct nest_state {
  okf_pq_path_levels lv;
  okf_pq_level_slots *level;  // max_rep + 1: n is the slots so far
  int64_t *chunk_from;        // per level: the slots before the last chunk
  int64_t values;             // values so far
};

// The state of one read call: what it raises must first release the
// scratch and close the bar.
struct read_state {
  plan *p;        // the file being read: plans[k]
  plan *plans;    // one per file, laid out alike (pq_plan_unify)
  int n_files, k;
  SEXP files;     // of several files: their pointers (VECSXP), reopened one
                  // at a time from paths; R_NilValue for one open file
  SEXP paths;
  SEXP verify, max_size;
  const wanted **type;  // per leaf: the wanted leaf whose R type it has
  const plan **type_plan;  // and its file's plan
  double total;   // rows of the result
  SEXP cols;      // VECSXP: the result columns
  SEXP levels_store;  // VECSXP: per column read as codes, its level table's parts
  level_set *levels;
  scratch *s;
  okf_progress progress;
  nest_state *nest;   // per wanted leaf; used for nested ones
  SEXP nest_store;    // VECSXP: per nested leaf, its slot vectors
  bool checking;      // nested leaves are checked against their references
};

void detach(read_state *st);

[[noreturn]] void read_fails(read_state *st, const okf_failure &fail) {
  detach(st);
  scratch_release(st->s);
  okf_progress_done(&st->progress);
  if (st->files == R_NilValue) okf_raise(fail);
  // Of several files, the message names the file.
  okf_failure named = fail;
  const char *rest = std::strncmp(fail.msg, "parquet: ", 9) == 0 ? fail.msg + 9 : fail.msg;
  // A long message loses its end: the file's name is kept to 300 bytes.
  std::snprintf(named.msg, OKF_MSG_MAX, "parquet: file '%.300s': %.*s",
                Rf_translateChar(STRING_ELT(st->paths, st->k)), (int) (OKF_MSG_MAX - 330), rest);
  okf_raise(named);
}

[[noreturn]] void read_interrupted(read_state *st) {
  detach(st);
  scratch_release(st->s);
  okf_progress_done(&st->progress);
  okf_raise_interrupt();
}

// Where a chunk's rows go: into the column at `at` when the whole group is
// taken, else into scratch that is copied from.
void out_for(const wanted *w, SEXP t, R_xlen_t at, bool direct, R_xlen_t rows, scratch *s,
             okf_pq_out *out) {
  std::memset(out, 0, sizeof *out);
  out->na_real = NA_REAL;
  const int32_t conv = w->col.conv;
  if (conv == OKF_CONV_INT64_BITS) {
    // The integer64 class's NA: the bits of -2^63.
    const uint64_t na = (uint64_t) 1 << 63;
    std::memcpy(&out->na_real, &na, 8);
  }
  const std::size_t n = (std::size_t) rows + 1;
  switch (okf_pq_form_of(conv)) {
  case OKF_FORM_I32:
  case OKF_FORM_NONE:
    out->i32 = direct ? INTEGER(t) + at : (int32_t *) scratch_take(s, n * sizeof(int32_t));
    break;
  case OKF_FORM_F64:
    out->f64 = direct ? REAL(t) + at : (double *) scratch_take(s, n * sizeof(double));
    break;
  case OKF_FORM_IV:
    for (int c = 0; c < 3; c++)
      out->iv[c] = direct ? REAL(VECTOR_ELT(t, c)) + at : (double *) scratch_take(s, n * sizeof(double));
    break;
  default:
    out->refs = (okf_pq_ref *) scratch_take(s, n * sizeof(okf_pq_ref));
    out->codes = (int32_t *) scratch_take(s, n * sizeof(int32_t));
  }
}

// Copies the first `take` rows of scratch into the column (a partly taken group).
void copy_taken(const wanted *w, SEXP t, R_xlen_t at, R_xlen_t take, const okf_pq_out *out) {
  const std::size_t n = (std::size_t) take;
  if (out->i32 != nullptr) std::memcpy(INTEGER(t) + at, out->i32, n * sizeof(int32_t));
  else if (out->f64 != nullptr) std::memcpy(REAL(t) + at, out->f64, n * sizeof(double));
  else if (w->col.conv == OKF_CONV_INTERVAL)
    for (int c = 0; c < 3; c++) std::memcpy(REAL(VECTOR_ELT(t, c)) + at, out->iv[c], n * sizeof(double));
}

// The decimal text of a 64-bit integer's 8 little-endian bytes.
SEXP int64_text(const okf_pq_ref &r, bool is_unsigned) {
  uint64_t v = okf_load_le64(r.p);
  bool neg = !is_unsigned && (v >> 63) != 0;
  uint64_t mag = neg ? 0 - v : v;
  char buf[24];
  int at = (int) sizeof buf;
  do {
    buf[--at] = (char) ('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (neg) buf[--at] = '-';
  return Rf_mkCharLenCE(buf + at, (int) sizeof buf - at, CE_UTF8);
}

SEXP ref_raw(const okf_pq_ref &r) {
  SEXP v = Rf_allocVector(RAWSXP, r.n);
  if (r.n > 0) std::memcpy(RAW(v), r.p, (std::size_t) r.n);
  return v;
}

// Strings, UUIDs, 64-bit integers as text and raw vectors from the views the
// reader left.  Values of the dictionary are made once and shared by every
// row that uses them.
void fill_views(const wanted *w, SEXP t, R_xlen_t at, R_xlen_t take, const okf_pq_out *out) {
  const int32_t conv = w->col.conv;
  SEXP dict = R_NilValue;
  if (out->n_dict > 0 && (conv == OKF_CONV_STRING || conv == OKF_CONV_BINARY)) {
    dict = PROTECT(Rf_allocVector(conv == OKF_CONV_STRING ? STRSXP : VECSXP, out->n_dict));
    for (R_xlen_t d = 0; d < out->n_dict; d++) {
      if (conv == OKF_CONV_STRING) SET_STRING_ELT(dict, d, ref_string(out->dict[d]));
      else SET_VECTOR_ELT(dict, d, ref_raw(out->dict[d]));
    }
  } else {
    PROTECT(dict);
  }
  for (R_xlen_t i = 0; i < take; i++) {
    const okf_pq_ref &r = out->refs[i];
    const int32_t code = out->codes != nullptr ? out->codes[i] : -1;
    if (conv == OKF_CONV_STRING) {
      SEXP s = code >= 0 ? STRING_ELT(dict, code) : r.p == nullptr ? NA_STRING : ref_string(r);
      SET_STRING_ELT(t, at + i, s);
    } else if (conv == OKF_CONV_UUID) {
      if (r.p == nullptr) {
        SET_STRING_ELT(t, at + i, NA_STRING);
      } else {
        char text[37];
        okf_uuid_text(r.p, text);
        SET_STRING_ELT(t, at + i, Rf_mkCharCE(text, CE_UTF8));
      }
    } else if (conv == OKF_CONV_INT64_TEXT) {
      SET_STRING_ELT(t, at + i, r.p == nullptr ? NA_STRING : int64_text(r, w->col.is_unsigned));
    } else if (code >= 0) {
      SET_VECTOR_ELT(t, at + i, VECTOR_ELT(dict, code));
    } else if (r.p != nullptr) {
      SET_VECTOR_ELT(t, at + i, ref_raw(r));
    }
  }
  UNPROTECT(1);
}

// The length of wanted leaf j's vector while it is read: the rows, or a
// nested leaf's level entries.
double leaf_length(const read_state *st, int j) {
  double n = 0;
  for (int k = 0; k < st->n_files; k++) {
    const plan *p = &st->plans[k];
    n += p->col[j].nested ? p->col[j].entries : p->total;
  }
  return n;
}

// ---- nested leaves ---------------------------------------------------------------
// A nested leaf's values go densely into its vector (as long as its planned
// level entries, cut to its values at the end); its slots go level by level
// into raw vectors of the read's `nest` list: list(def = per level a raw
// vector of a byte per slot, first = per level below the deepest the
// offsets of its slots' children, 8 bytes each), sized for every entry.

// Fresh state for wanted leaf j: its slot vectors in a new list at slot j
// of `store`.
void nest_start(nest_state *ns, const read_state *st, int j, SEXP store) {
  const wanted *w = st->type[j];
  pq_leaf_levels(st->type_plan[j]->f, w->leaf, &ns->lv);
  const int levels = ns->lv.max_rep + 1;
  const R_xlen_t cap = (R_xlen_t) leaf_length(st, j);
  SEXP lists = SET_VECTOR_ELT(store, j, Rf_allocVector(VECSXP, 3));
  SEXP defs = SET_VECTOR_ELT(lists, 0, Rf_allocVector(VECSXP, levels));
  SEXP firsts = SET_VECTOR_ELT(lists, 1, Rf_allocVector(VECSXP, levels - 1));
  ns->level = (okf_pq_level_slots *) R_alloc((std::size_t) levels, sizeof(okf_pq_level_slots));
  ns->chunk_from = (int64_t *) R_alloc((std::size_t) levels, sizeof(int64_t));
  for (int L = 0; L < levels; L++) {
    ns->level[L].def = RAW(SET_VECTOR_ELT(defs, L, Rf_allocVector(RAWSXP, cap)));
    ns->level[L].first = nullptr;
    if (L < levels - 1)
      ns->level[L].first = (int64_t *) RAW(SET_VECTOR_ELT(firsts, L, Rf_allocVector(RAWSXP, (cap + 1) * 8)));
    ns->level[L].n = 0;
    ns->chunk_from[L] = 0;
  }
  ns->values = 0;
}

// The definition levels of a chunk's slots agree with the reference's up to
// agree_def, and so do the offsets below agree_rep.
bool slots_agree(const nest_state *a, const nest_state *b, int agree_rep, int agree_def) {
  for (int L = 0; L <= agree_rep; L++) {
    const int64_t n = a->level[L].n - a->chunk_from[L];
    if (n != b->level[L].n - b->chunk_from[L] || a->chunk_from[L] != b->chunk_from[L]) return false;
    const uint8_t *da = a->level[L].def + a->chunk_from[L], *db = b->level[L].def + b->chunk_from[L];
    for (int64_t i = 0; i < n; i++) {
      int x = da[i] < agree_def ? da[i] : agree_def, y = db[i] < agree_def ? db[i] : agree_def;
      if (x != y) return false;
    }
    if (L < agree_rep &&
        std::memcmp(a->level[L].first + a->chunk_from[L], b->level[L].first + b->chunk_from[L],
                    (std::size_t) n * 8) != 0)
      return false;
  }
  return true;
}

// Reads a nested chunk: its slots appended to ns's, its values into t from
// ns->values.  Returns false with fail set on failure.
bool read_nested(nest_state *ns, const wanted *w, const okf_pq_chunk &chunk, double entries,
                 okf_pq_out *out, okf_arena *arena, okf_failure &fail) {
  const int levels = ns->lv.max_rep + 1;
  okf_pq_level_slots *part =
      (okf_pq_level_slots *) R_alloc((std::size_t) levels, sizeof(okf_pq_level_slots));
  for (int L = 0; L < levels; L++) {
    ns->chunk_from[L] = ns->level[L].n;
    part[L].def = ns->level[L].def + ns->level[L].n;
    part[L].first = L < levels - 1 ? ns->level[L].first + ns->level[L].n : nullptr;
    part[L].n = 0;
  }
  int64_t got = 0;
  okf_pq_assembly a;
  if (!okf_run(fail, "parquet: ", [&] {
        okf_pq_assembly_start(&a, ns->lv, part, (int64_t) entries);
        got = okf_pq_read_nested_chunk(&w->col, &chunk, (int64_t) entries, out, &a, arena);
      }))
    return false;
  // The chunk's offsets count from the slots of the chunks before it.
  for (int L = 0; L < levels; L++) {
    if (L < levels - 1)
      for (int64_t i = 0; i <= part[L].n; i++) part[L].first[i] += ns->level[L + 1].n;
  }
  for (int L = 0; L < levels; L++) ns->level[L].n += part[L].n;
  ns->values += got;
  return true;
}

// The bytes of chunk (group g, column j), read into scratch.
const unsigned char *chunk_bytes(read_state *st, int g, int j) {
  const plan *p = st->p;
  const okf_pq_chunk_place &pl = p->place[(std::size_t) g * p->n_cols + j];
  unsigned char *bytes = (unsigned char *) scratch_take(st->s, (std::size_t) pl.avail + 1);
  okf_failure fail;
  if (!read_range(p->handle, pl.start, pl.avail, bytes, fail)) read_fails(st, fail);
  return bytes;
}

// ---- selected rows ---------------------------------------------------------------
// A row group of which a filter selects some rows (plan.sel): a chunk with
// an offset index is read as its dictionary page and the data pages that
// hold selected rows, one after the other as if they were the chunk; one
// without is read whole.  Either way the selected rows are then moved to
// the front of the output, in order.

// Moves entries src[i] of the output's arrays to i, for i < n (src rising,
// src[i] >= i).
void gather(const wanted *w, okf_pq_out *out, const int64_t *src, int64_t n) {
  for (int64_t i = 0; i < n; i++) {
    const int64_t k = src[i];
    if (out->i32 != nullptr) out->i32[i] = out->i32[k];
    if (out->f64 != nullptr) out->f64[i] = out->f64[k];
    if (out->refs != nullptr) out->refs[i] = out->refs[k];
    if (out->codes != nullptr) out->codes[i] = out->codes[k];
    if (w->col.conv == OKF_CONV_INTERVAL)
      for (int c = 0; c < 3; c++) out->iv[c][i] = out->iv[c][k];
  }
}

// The selected pages of a chunk with an offset index: into *pieces (the
// dictionary's bytes before the first page, then each page holding a
// selected row: offset, size, rows triples, rows -1 for the dictionary's),
// *rows (rows decoded) and src (per taken row, its place among the decoded
// rows).  False when the chunk has no offset index.
bool select_pages(read_state *st, int g, int j, double **pieces_out, int *n_pieces, int64_t *rows,
                  int64_t *src, okf_arena *arena, okf_failure &fail) {
  plan *p = st->p;
  const wanted *w = &p->col[j];
  const okf_pq_chunk_place &pl = p->place[(std::size_t) g * p->n_cols + j];
  double at = 0, len = 0;
  bool has = false;
  if (!okf_run(fail, "parquet: ", [&] { has = okf_pq_file_index_at(p->f, w->leaf, p->group[g], false, &at, &len); }))
    read_fails(st, fail);
  if (!has) return false;
  unsigned char *b = (unsigned char *) scratch_take(st->s, (std::size_t) len + 1);
  if (!read_range(p->handle, at, len, b, fail)) read_fails(st, fail);
  okf_pq_offset_index oi;
  if (!okf_run(fail, "parquet: ", [&] {
        okf_pq_file_offset_index(p->f, w->leaf, p->group[g], b, (std::size_t) len, arena, &oi);
      }))
    read_fails(st, fail);
  double *pieces = (double *) scratch_take(st->s, ((std::size_t) oi.n + 1) * 3 * sizeof(double));
  *pieces_out = pieces;
  int n = 0;
  if (oi.pages[0].offset > pl.start) {
    pieces[n++] = pl.start;
    pieces[n++] = (double) oi.pages[0].offset - pl.start;
    pieces[n++] = -1;
  }
  const double *sel = p->sel[g];
  const int64_t group_rows = (int64_t) p->rows[g];
  int64_t decoded = 0, taken = 0, want = (int64_t) p->take[g];
  int r = 0;  // the range being taken
  for (uint32_t i = 0; i < oi.n && taken < want; i++) {
    const int64_t from = oi.pages[i].first_row_index;
    const int64_t to = i + 1 < oi.n ? oi.pages[i + 1].first_row_index : group_rows;
    while (r < p->sel_n[g] && (int64_t) sel[2 * r + 1] <= from) r++;
    if (r == p->sel_n[g] || (int64_t) sel[2 * r] >= to) continue;
    pieces[n++] = (double) oi.pages[i].offset;
    pieces[n++] = (double) oi.pages[i].compressed_page_size;
    pieces[n++] = (double) (to - from);
    // The selected rows of this page.
    for (int q = r; q < p->sel_n[g] && (int64_t) sel[2 * q] < to && taken < want; q++) {
      const int64_t a = (int64_t) sel[2 * q] > from ? (int64_t) sel[2 * q] : from;
      const int64_t z = (int64_t) sel[2 * q + 1] < to ? (int64_t) sel[2 * q + 1] : to;
      for (int64_t x = a; x < z && taken < want; x++) src[taken++] = decoded + (x - from);
    }
    decoded += to - from;
  }
  *n_pieces = n / 3;
  *rows = decoded;
  return true;
}

// Each selected data page's header states the rows its place in the offset
// index gives it (else the index does not describe the chunk).
bool pages_agree(const read_state *st, int g, int j, const unsigned char *bytes, const double *pieces,
                 int n_pieces, okf_failure &fail) {
  const plan *p = st->p;
  bool ok = true;
  if (!okf_run(fail, "parquet: ", [&] {
        std::size_t at = 0;
        for (int i = 0; i < n_pieces; i++) {
          const double *piece = pieces + 3 * i;
          okf_pq_page_header h;
          okf_pq_read_page_header(bytes + at, (std::size_t) piece[1], &h);
          at += (std::size_t) piece[1];
          if (piece[2] < 0) ok = ok && h.type == OKF_PAGE_DICTIONARY;
          else if (h.has_data) ok = ok && h.data.num_values == piece[2];
          else if (h.has_data_v2) ok = ok && h.data_v2.num_rows == piece[2];
          else ok = false;
        }
      }))
    return false;
  if (ok) return true;
  fail.kind = OKF_ERR_DAMAGED;
  std::snprintf(fail.msg, OKF_MSG_MAX,
                "parquet: the page index of column '%s' in row group %d does not match its pages",
                p->f->footer.names[p->col[j].leaf], (int) p->group[g] + 1);
  return false;
}

// Reads the selected rows of chunk (group g, column j) into out (scratch),
// the first p->take[g] of them at its front.
void read_selected(read_state *st, int g, int j, okf_pq_chunk *chunk, okf_pq_out *out,
                   okf_arena *arena) {
  plan *p = st->p;
  wanted *w = &p->col[j];
  const int64_t want = (int64_t) p->take[g];
  int64_t *src = (int64_t *) scratch_take(st->s, (std::size_t) (want + 1) * sizeof(int64_t));
  okf_failure fail;
  okf_arena index_arena;
  okf_arena_start(&index_arena, scratch_grab, st->s);
  double *pieces = nullptr;
  int n_pieces = 0;
  int64_t rows = 0;
  if (select_pages(st, g, j, &pieces, &n_pieces, &rows, src, &index_arena, fail)) {
    double total = 0;
    for (int i = 0; i < n_pieces; i++) total += pieces[3 * i + 1];
    unsigned char *bytes = (unsigned char *) scratch_take(st->s, (std::size_t) total + 1);
    std::size_t at = 0;
    for (int i = 0; i < n_pieces; i++) {
      if (!read_range(p->handle, pieces[3 * i], pieces[3 * i + 1], bytes + at, fail)) read_fails(st, fail);
      at += (std::size_t) pieces[3 * i + 1];
    }
    if (!pages_agree(st, g, j, bytes, pieces, n_pieces, fail)) read_fails(st, fail);
    chunk->bytes = bytes;
    chunk->len = chunk->avail = (std::size_t) total;
    chunk->rows = rows;
  } else {
    // No offset index: the whole chunk, read already; the selected rows.
    const double *sel = p->sel[g];
    int64_t taken = 0;
    for (int q = 0; q < p->sel_n[g] && taken < want; q++)
      for (int64_t x = (int64_t) sel[2 * q]; x < (int64_t) sel[2 * q + 1] && taken < want; x++)
        src[taken++] = x;
    rows = (int64_t) p->rows[g];
    chunk->bytes = chunk_bytes(st, g, j);
  }
  out_for(w, R_NilValue, 0, false, (R_xlen_t) rows, st->s, out);
  if (!okf_run(fail, "parquet: ", [&] { okf_pq_read_chunk(&w->col, chunk, out, arena); }))
    read_fails(st, fail);
  gather(w, out, src, want);
}

// Reads chunk (group g, column j) into column t from row `at`.
void read_chunk(read_state *st, int g, int j, SEXP t, R_xlen_t at) {
  plan *p = st->p;
  wanted *w = &p->col[j];
  const okf_pq_chunk_place &pl = p->place[(std::size_t) g * p->n_cols + j];
  if (st->s->n > 0) std::memset(st->s->taken, 0, (std::size_t) st->s->n);
  okf_failure fail;
  okf_pq_chunk chunk;
  // Of selected rows, read_selected reads what it needs.
  chunk.bytes = p->sel[g] == nullptr ? chunk_bytes(st, g, j) : nullptr;
  chunk.len = (std::size_t) pl.len;
  chunk.avail = (std::size_t) pl.avail;
  chunk.codec = pl.codec;
  chunk.rows = (int64_t) p->rows[g];
  chunk.row_group = (int32_t) p->group[g] + 1;
  okf_arena arena;
  okf_arena_start(&arena, scratch_grab, st->s);
  okf_pq_out out;
  if (w->nested) {
    nest_state *ns = &st->nest[j];
    const R_xlen_t from = (R_xlen_t) ns->values;
    out_for(w, t, from, true, (R_xlen_t) pl.entries, st->s, &out);
    if (!read_nested(ns, w, chunk, pl.entries, &out, &arena, fail)) read_fails(st, fail);
    const R_xlen_t got = (R_xlen_t) ns->values - from;
    w->int_min = w->int_min || out.int_min_seen;
    if (w->codes) fill_codes(&st->levels[j], VECTOR_ELT(st->levels_store, j), INTEGER(t) + from, got, &out);
    else if (out.refs != nullptr) fill_views(w, t, from, got, &out);
    if (st->checking && w->ref >= 0 &&
        !slots_agree(ns, &st->nest[w->ref], w->agree_rep, w->agree_def)) {
      fail.kind = OKF_ERR_DAMAGED;
      std::snprintf(fail.msg, OKF_MSG_MAX,
                    "parquet: the levels of columns '%s' and '%s' in row group %d do not agree",
                    p->f->footer.names[p->col[w->ref].leaf], p->f->footer.names[w->leaf],
                    (int) chunk.row_group);
      read_fails(st, fail);
    }
    return;
  }
  const R_xlen_t take = (R_xlen_t) p->take[g];
  const bool direct = p->take[g] == p->rows[g] && p->sel[g] == nullptr;
  if (p->sel[g] != nullptr) {
    read_selected(st, g, j, &chunk, &out, &arena);
  } else {
    out_for(w, t, at, direct, (R_xlen_t) p->rows[g], st->s, &out);
    if (!okf_run(fail, "parquet: ", [&] { okf_pq_read_chunk(&w->col, &chunk, &out, &arena); }))
      read_fails(st, fail);
  }
  w->int_min = w->int_min || out.int_min_seen;
  if (w->codes) fill_codes(&st->levels[j], VECTOR_ELT(st->levels_store, j), INTEGER(t) + at, take, &out);
  else if (out.refs != nullptr) fill_views(w, t, at, take, &out);
  else if (!direct) copy_taken(w, t, at, take, &out);
}

// NA for `take` rows of a leaf the file lacks, into column t from row `at`
// (a nested leaf: that many null rows, each a slot of level 0 without
// children).
void fill_absent(read_state *st, int j, SEXP t, R_xlen_t at, R_xlen_t take) {
  if (st->type[j]->nested) {
    nest_state *ns = &st->nest[j];
    const int levels = ns->lv.max_rep + 1;
    for (int L = 0; L < levels; L++) ns->chunk_from[L] = ns->level[L].n;
    okf_pq_level_slots &top = ns->level[0];
    std::memset(top.def + top.n, 0, (std::size_t) take);
    if (levels > 1)
      for (R_xlen_t i = 0; i <= take; i++) top.first[top.n + i] = ns->level[1].n;
    top.n += take;
    return;
  }
  if (TYPEOF(t) == VECSXP && st->type[j]->col.conv == OKF_CONV_INTERVAL) {
    for (int c = 0; c < 3; c++)
      for (R_xlen_t i = 0; i < take; i++) REAL(VECTOR_ELT(t, c))[at + i] = NA_REAL;
  } else if (TYPEOF(t) == STRSXP) {
    for (R_xlen_t i = 0; i < take; i++) SET_STRING_ELT(t, at + i, NA_STRING);
  } else if (TYPEOF(t) == REALSXP) {
    double na = NA_REAL;
    if (st->type[j]->col.conv == OKF_CONV_INT64_BITS) {
      // The integer64 class's NA: the bits of -2^63.
      const uint64_t bits = (uint64_t) 1 << 63;
      std::memcpy(&na, &bits, 8);
    }
    for (R_xlen_t i = 0; i < take; i++) REAL(t)[at + i] = na;
  } else if (TYPEOF(t) == INTSXP || TYPEOF(t) == LGLSXP) {
    for (R_xlen_t i = 0; i < take; i++) INTEGER(t)[at + i] = NA_INTEGER;
  }
  // A list of raw vectors holds NULL already.
}

// Opens file k of several again (they are closed between reads, so that a
// read of thousands holds one descriptor): the same size and the same
// footer bytes as when its footer was read, or it was replaced.
void attach(read_state *st, int k) {
  st->k = k;
  st->p = &st->plans[k];
  if (st->files == R_NilValue) return;
  SEXP xp = VECTOR_ELT(st->files, k);
  SEXP path = PROTECT(Rf_ScalarString(STRING_ELT(st->paths, k)));
  SEXP h = PROTECT(C_okf_vopen(path, st->verify, st->max_size));
  okf_failure fail;
  fail.kind = OKF_ERR_IO;
  if (TYPEOF(h) == STRSXP) {
    std::snprintf(fail.msg, OKF_MSG_MAX, "parquet: the file %s", Rf_translateChar(STRING_ELT(h, 0)));
    read_fails(st, fail);
  }
  SEXP handle = VECTOR_ELT(h, 0);
  R_SetExternalPtrProtected(xp, handle);
  UNPROTECT(2);
  okf_pq_file *f = st->p->f;
  st->p->handle = handle;
  const double len = f->size - 8 - f->data_end;
  bool same = okf_vfile_size(handle) == f->size;
  if (same) {
    unsigned char *now = (unsigned char *) R_alloc((std::size_t) len + 1, 1);
    same = read_range(handle, f->data_end, len, now, fail) &&
           std::memcmp(now, f->footer_bytes, (std::size_t) len) == 0;
  }
  if (!same) {
    C_okf_vclose(handle);
    fail.kind = OKF_ERR_IO;
    std::snprintf(fail.msg, OKF_MSG_MAX, "parquet: the file was replaced while it was read");
    read_fails(st, fail);
  }
}

void detach(read_state *st) {
  if (st->files != R_NilValue) C_okf_vclose(st->p->handle);
}

// Reads the chunks of columns [from, to) (all files and row groups) into
// st->cols.
void read_columns(read_state *st, int from, int to) {
  for (int j = from; j < to; j++)
    if (st->type[j]->nested) nest_start(&st->nest[j], st, j, st->nest_store);
  R_xlen_t at = 0;
  for (int k = 0; k < st->n_files; k++) {
    if (st->plans[k].n_groups == 0) continue;
    attach(st, k);
    plan *p = st->p;
    for (int g = 0; g < p->n_groups; g++) {
      for (int j = from; j < to; j++) {
        const void *vmax = vmaxget();
        if (p->col[j].absent) fill_absent(st, j, VECTOR_ELT(st->cols, j), at, (R_xlen_t) p->take[g]);
        else read_chunk(st, g, j, VECTOR_ELT(st->cols, j), at);
        vmaxset(vmax);
        okf_progress_add(&st->progress, p->place[(std::size_t) g * p->n_cols + j].len);
        if (okf_interrupt_pending()) read_interrupted(st);
      }
      at += (R_xlen_t) p->take[g];
    }
    detach(st);
  }
}

// Whether any file's leaf j held a value its R type cannot hold.
bool any_int_min(const read_state *st, int j) {
  for (int k = 0; k < st->n_files; k++)
    if (st->plans[k].col[j].int_min) return true;
  return false;
}

// ---- the result -------------------------------------------------------------------

void set_class2(SEXP v, const char *a, const char *b) {
  SEXP cls = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(cls, 0, Rf_mkChar(a));
  SET_STRING_ELT(cls, 1, Rf_mkChar(b));
  Rf_setAttrib(v, R_ClassSymbol, cls);
  UNPROTECT(1);
}

void set_compact_row_names(SEXP df, R_xlen_t n) {
  SEXP rn = PROTECT(Rf_allocVector(INTSXP, 2));
  INTEGER(rn)[0] = NA_INTEGER;
  INTEGER(rn)[1] = -(int) n;
  Rf_setAttrib(df, R_RowNamesSymbol, rn);
  UNPROTECT(1);
}

SEXP names_of(const char *const *names, int n) {
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
  for (int i = 0; i < n; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  UNPROTECT(1);
  return nm;
}

// Column v of leaf `leaf` read with w, given its R class.
SEXP finish_column(const wanted *w, const okf_pq_leaf *leaf, SEXP v, SEXP parts,
                   const level_set *ls, R_xlen_t n) {
  if (w->codes) return finish_codes(ls, parts, v, w->stored_factor);
  if (w->col.conv == OKF_CONV_INT64_BITS) {
    Rf_setAttrib(v, R_ClassSymbol, Rf_mkString("integer64"));
    return v;
  }
  switch (leaf->rtype) {
  case OKF_RT_DATE:
    if (TYPEOF(v) == REALSXP) Rf_setAttrib(v, R_ClassSymbol, Rf_mkString("Date"));
    break;
  case OKF_RT_POSIXCT:
    set_class2(v, "POSIXct", "POSIXt");
    Rf_setAttrib(v, Rf_install("tzone"), Rf_mkString("UTC"));
    break;
  case OKF_RT_HMS:
    set_class2(v, "hms", "difftime");
    Rf_setAttrib(v, Rf_install("units"), Rf_mkString("secs"));
    break;
  case OKF_RT_INTERVAL: {
    static const char *const parts[] = {"months", "days", "millis"};
    Rf_setAttrib(v, R_NamesSymbol, names_of(parts, 3));
    Rf_setAttrib(v, R_ClassSymbol, Rf_mkString("data.frame"));
    set_compact_row_names(v, n);
    break;
  }
  default:
    break;
  }
  return v;
}

// NA in v[from, XLENGTH(v)).
void fill_tail_na(SEXP v, R_xlen_t from) {
  const R_xlen_t n = XLENGTH(v);
  if (TYPEOF(v) == INTSXP || TYPEOF(v) == LGLSXP)
    for (R_xlen_t i = from; i < n; i++) INTEGER(v)[i] = NA_INTEGER;
  else if (TYPEOF(v) == REALSXP)
    for (R_xlen_t i = from; i < n; i++) REAL(v)[i] = NA_REAL;
  // Strings and lists were made blank and NULL.
}

// A nested leaf's vector keeps its room for every level entry (a copy cut
// to its values would cost more than the room): past its values it holds
// NA, which the R side may restore like the rest and C_okf_pq_nest never
// reads.  Its slot counts (per level, then the values) go into the third
// entry of its `nest` list.
void finish_nested(read_state *st, int j, SEXP v) {
  const nest_state *ns = &st->nest[j];
  const R_xlen_t values = (R_xlen_t) ns->values;
  if (TYPEOF(v) == VECSXP && st->type[j]->col.conv == OKF_CONV_INTERVAL) {
    for (int c = 0; c < 3; c++) fill_tail_na(VECTOR_ELT(v, c), values);
  } else {
    fill_tail_na(v, values);
  }
  SEXP entry = VECTOR_ELT(st->nest_store, j);
  const int levels = ns->lv.max_rep + 1;
  SEXP counts = Rf_allocVector(REALSXP, levels + 1);
  SET_VECTOR_ELT(entry, 2, counts);
  for (int L = 0; L < levels; L++) REAL(counts)[L] = (double) ns->level[L].n;
  REAL(counts)[levels] = (double) ns->values;
}

// What C_okf_pq_nest needs of the result's columns: list(name, node
// (0-based shape), first (0-based wanted leaf), n (its leaves)).
SEXP out_columns(const read_state *st, SEXP names) {
  const plan *p = &st->plans[0];
  static const char *const fields[] = {"name", "node", "first", "n", "file", "fields"};
  SEXP oc = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP by_name = SET_VECTOR_ELT(oc, 5, Rf_allocVector(VECSXP, p->n_out));
  SET_VECTOR_ELT(oc, 0, names);
  int *node = INTEGER(SET_VECTOR_ELT(oc, 1, Rf_allocVector(INTSXP, p->n_out)));
  int *first = INTEGER(SET_VECTOR_ELT(oc, 2, Rf_allocVector(INTSXP, p->n_out)));
  int *n = INTEGER(SET_VECTOR_ELT(oc, 3, Rf_allocVector(INTSXP, p->n_out)));
  int *file = INTEGER(SET_VECTOR_ELT(oc, 4, Rf_allocVector(INTSXP, p->n_out)));
  for (int c = 0; c < p->n_out; c++) {
    // The node of the file whose shape the column has (none for structs
    // merged by name: the R side builds them from their leaves' names).
    const int t = p->out[c].tmpl;
    file[c] = t + 1;
    node[c] = t < 0 ? -1 : (int) st->plans[t].out[c].node;
    first[c] = p->out[c].first;
    n[c] = p->out[c].n;
    if (t >= 0) continue;
    // Of merged structs: each leaf's fields below the column.
    SEXP paths = SET_VECTOR_ELT(by_name, c, Rf_allocVector(VECSXP, n[c]));
    for (int i = 0; i < n[c]; i++) {
      const int k = p->col[first[c] + i].leaf_file;
      SET_VECTOR_ELT(paths, i, pq_leaf_fields(&st->plans[k], c, st->plans[k].col[first[c] + i].leaf));
    }
  }
  Rf_setAttrib(oc, R_NamesSymbol, names_of(fields, 6));
  UNPROTECT(1);
  return oc;
}

// list(data, info, int64_min, columns, nest, rows, file_rows (each file's)).  When every column of the
// result is a plain leaf, data is the data frame and columns and nest are
// NULL.  Else data is the list of wanted leaves' vectors (a nested leaf's:
// its values, then NA up to its level entries), which the R side restores and C_okf_pq_nest then builds the
// columns from (columns: see out_columns; nest: per wanted leaf, NULL or
// list(def, first, counts) of its slots).  info says of each wanted leaf what
// the R side needs (name: its dotted path, r_type, string, int64,
// local_time); int64_min names leaves read as integer64 that hold -2^63.
SEXP result(read_state *st) {
  plan *p = &st->plans[0];
  const int n = p->n_cols;
  const R_xlen_t rows = (R_xlen_t) st->total;
  bool all_plain = true;
  for (int c = 0; c < p->n_out; c++) all_plain = all_plain && p->out[c].plain;
  SEXP df = st->cols;
  SEXP name = PROTECT(Rf_allocVector(STRSXP, n));
  SEXP r_type = PROTECT(Rf_allocVector(STRSXP, n));
  SEXP string = PROTECT(Rf_allocVector(LGLSXP, n));
  SEXP int64 = PROTECT(Rf_allocVector(LGLSXP, n));
  SEXP local = PROTECT(Rf_allocVector(LGLSXP, n));
  int n_min = 0;
  for (int j = 0; j < n; j++) {
    const wanted *w = st->type[j];
    const okf_pq_file *f = st->type_plan[j]->f;
    const okf_pq_leaf *leaf = &f->footer.leaves[w->leaf];
    const okf_pq_schema_element *e = &f->footer.m.schema[leaf->element];
    SET_STRING_ELT(name, j, Rf_mkCharCE(w->col.name, CE_UTF8));
    SET_STRING_ELT(r_type, j, Rf_mkChar(w->widened ? "double" : okf_pq_rtype_name(leaf->rtype)));
    LOGICAL(string)[j] = leaf->col.conv == OKF_CONV_STRING;
    LOGICAL(int64)[j] = leaf->col.conv == OKF_CONV_INT_DOUBLE && leaf->col.physical == OKF_PQ_INT64;
    LOGICAL(local)[j] = leaf->rtype == OKF_RT_POSIXCT && okf_pq_time_adjusted(e) == 0;
    n_min += any_int_min(st, j) && w->col.conv == OKF_CONV_INT64_BITS;
    SEXP v = VECTOR_ELT(df, j);
    R_xlen_t len = rows;
    if (w->nested) {
      finish_nested(st, j, v);
      len = (R_xlen_t) leaf_length(st, j);
    }
    SET_VECTOR_ELT(df, j, finish_column(w, leaf, v, VECTOR_ELT(st->levels_store, j),
                                        &st->levels[j], len));
  }
  SEXP out_names = PROTECT(Rf_allocVector(STRSXP, p->n_out));
  for (int c = 0; c < p->n_out; c++) SET_STRING_ELT(out_names, c, Rf_mkCharCE(p->out[c].name, CE_UTF8));
  SEXP columns = R_NilValue, nest = R_NilValue;
  if (all_plain) {
    Rf_setAttrib(df, R_NamesSymbol, out_names);
    Rf_setAttrib(df, R_ClassSymbol, Rf_mkString("data.frame"));
    set_compact_row_names(df, rows);
  } else {
    Rf_setAttrib(df, R_NamesSymbol, name);
    columns = out_columns(st, out_names);
    nest = st->nest_store;
  }
  PROTECT(columns);
  SEXP mins = PROTECT(Rf_allocVector(STRSXP, n_min));
  for (int j = 0, k = 0; j < n; j++)
    if (any_int_min(st, j) && st->type[j]->col.conv == OKF_CONV_INT64_BITS)
      SET_STRING_ELT(mins, k++, STRING_ELT(name, j));
  static const char *const info_names[] = {"name", "r_type", "string", "int64", "local_time"};
  SEXP info = PROTECT(Rf_allocVector(VECSXP, 5));
  SET_VECTOR_ELT(info, 0, name);
  SET_VECTOR_ELT(info, 1, r_type);
  SET_VECTOR_ELT(info, 2, string);
  SET_VECTOR_ELT(info, 3, int64);
  SET_VECTOR_ELT(info, 4, local);
  Rf_setAttrib(info, R_NamesSymbol, names_of(info_names, 5));
  static const char *const res_names[] = {"data", "info", "int64_min", "columns", "nest", "rows",
                                          "file_rows"};
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 7));
  SEXP file_rows = SET_VECTOR_ELT(res, 6, Rf_allocVector(REALSXP, st->n_files));
  for (int k = 0; k < st->n_files; k++) REAL(file_rows)[k] = st->plans[k].total;
  SET_VECTOR_ELT(res, 5, Rf_ScalarReal((double) rows));
  SET_VECTOR_ELT(res, 0, df);
  SET_VECTOR_ELT(res, 1, info);
  SET_VECTOR_ELT(res, 2, mins);
  SET_VECTOR_ELT(res, 3, columns);
  SET_VECTOR_ELT(res, 4, nest);
  Rf_setAttrib(res, R_NamesSymbol, names_of(res_names, 7));
  UNPROTECT(10);
  return res;
}

// Columns read as INT that held -2^31 (R's NA_integer_) are read again as
// doubles.
void widen_int_columns(read_state *st) {
  for (int j = 0; j < st->plans[0].n_cols; j++) {
    if (!any_int_min(st, j) || st->type[j]->col.conv != OKF_CONV_INT) continue;
    for (int k = 0; k < st->n_files; k++)
      if (st->plans[k].col[j].col.conv == OKF_CONV_INT) st->plans[k].col[j].col.conv = OKF_CONV_INT_DOUBLE;
    SET_VECTOR_ELT(st->cols, j, Rf_allocVector(REALSXP, (R_xlen_t) leaf_length(st, j)));
    read_columns(st, j, j + 1);
  }
}

SEXP text_char(const okf_pq_bytes &b) {
  return Rf_mkCharLenCE(reinterpret_cast<const char *>(b.p), (int) b.n, CE_UTF8);
}

// list(key, value): the file's key-value metadata (a value NA when absent).
SEXP key_values(const okf_pq_file_meta *m) {
  static const char *const names[] = {"key", "value"};
  SEXP kv = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP key = SET_VECTOR_ELT(kv, 0, Rf_allocVector(STRSXP, m->n_kv));
  SEXP value = SET_VECTOR_ELT(kv, 1, Rf_allocVector(STRSXP, m->n_kv));
  for (uint32_t i = 0; i < m->n_kv; i++) {
    SET_STRING_ELT(key, i, text_char(m->kv[i].key));
    SET_STRING_ELT(value, i, m->kv[i].has_value ? text_char(m->kv[i].value) : NA_STRING);
  }
  Rf_setAttrib(kv, R_NamesSymbol, names_of(names, 2));
  UNPROTECT(1);
  return kv;
}

// Each leaf's R type: that of its first file holding it, else its
// column's shape file's.
void type_leaves(read_state *st) {
  const plan *p0 = &st->plans[0];
  st->type = (const wanted **) R_alloc(p0->n_cols > 0 ? (std::size_t) p0->n_cols : 1, sizeof(wanted *));
  st->type_plan = (const plan **) R_alloc(p0->n_cols > 0 ? (std::size_t) p0->n_cols : 1, sizeof(plan *));
  for (int c = 0; c < p0->n_out; c++) {
    for (int j = p0->out[c].first; j < p0->out[c].first + p0->out[c].n; j++) {
      // Absent everywhere (nulls only): as the file its leaf is of reads it.
      st->type_plan[j] = &st->plans[p0->col[j].leaf_file];
      for (int k = 0; k < st->n_files; k++) {
        if (st->plans[k].col[j].absent) continue;
        st->type_plan[j] = &st->plans[k];
        break;
      }
      st->type[j] = &st->type_plan[j]->col[j];
    }
  }
}

// Reads the planned files plans[0, n) (laid out alike) into one result:
// see C_okf_pq_read_files.  files: R_NilValue when plans[0]'s file is open.
SEXP read_planned(plan *plans, int n, SEXP files, SEXP request) {
  read_state st;
  st.plans = plans;
  st.n_files = n;
  st.k = 0;
  st.p = &plans[0];
  st.files = files;
  st.paths = files == R_NilValue ? R_NilValue : pq_request_field(request, "paths");
  st.verify = files == R_NilValue ? R_NilValue : pq_request_field(request, "verify");
  st.max_size = files == R_NilValue ? R_NilValue : pq_request_field(request, "max_size");
  st.checking = true;
  const int n_cols = plans[0].n_cols;
  type_leaves(&st);
  st.total = 0;
  double bytes = 0;
  for (int k = 0; k < n; k++) {
    st.total += plans[k].total;
    bytes += plans[k].bytes;
  }
  if (st.total > 2147483647.0)
    okf_stop(OKF_ERR_UNSUPPORTED, "parquet: the files hold %.0f rows, more than a data frame can hold",
             st.total);
  for (int j = 0; j < n_cols; j++)
    if (leaf_length(&st, j) > 2147483647.0)
      okf_stop(OKF_ERR_UNSUPPORTED,
               "parquet: column '%s' holds more than 2147483647 values in the row groups read, "
               "which is not supported", st.type[j]->col.name);
  st.nest = (nest_state *) R_alloc(n_cols > 0 ? (std::size_t) n_cols : 1, sizeof(nest_state));
  st.nest_store = PROTECT(Rf_allocVector(VECSXP, n_cols));
  st.cols = PROTECT(Rf_allocVector(VECSXP, n_cols));
  st.levels_store = PROTECT(Rf_allocVector(VECSXP, n_cols));
  st.levels = (level_set *) R_alloc(n_cols > 0 ? (std::size_t) n_cols : 1, sizeof(level_set));
  for (int j = 0; j < n_cols; j++) {
    SET_VECTOR_ELT(st.cols, j, new_column(st.type[j], (R_xlen_t) leaf_length(&st, j)));
    if (st.type[j]->codes) levels_start(&st.levels[j], st.levels_store, j);
  }
  SEXP sxp = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(sxp, scratch_finalize, TRUE);
  st.s = static_cast<scratch *>(std::calloc(1, sizeof(scratch)));
  if (st.s == nullptr) okf_stop(OKF_ERR_IO, "parquet: out of memory");
  R_SetExternalPtrAddr(sxp, st.s);
  scratch_adopt(st.s);
  okf_progress_start(&st.progress, pq_request_flag(request, "progress"), bytes, "Reading");
  read_columns(&st, 0, n_cols);
  st.checking = false;
  widen_int_columns(&st);
  scratch_release(st.s);
  okf_progress_done(&st.progress);
  SEXP res = result(&st);
  UNPROTECT(4);
  return res;
}


}  // namespace

// C_okf_pq_open(path, verify, max_size): list(file = the open file (an
// external pointer), sha256 = the file's digest or NA, key_value =
// list(key, value) of its key-value metadata).  verify: 0 none, 1
// the whole file's digest, 2 also each block's (see C_okf_vopen).
OKF_ROUTINE SEXP C_okf_pq_open(SEXP path, SEXP verify, SEXP max_size) {
  const bool bytes = TYPEOF(path) == RAWSXP;
  if (!bytes && !okf_is_path(path)) okf_stop(OKF_ERR_ARGUMENT, "parquet: `path` must be a single file path");
  if (bytes && XLENGTH(path) > Rf_asReal(max_size))
    okf_stop(OKF_ERR_IO, "parquet: the raw vector is larger than it may be");
  SEXP h = PROTECT(bytes ? okf_vopen_bytes(path, Rf_asInteger(verify)) : C_okf_vopen(path, verify, max_size));
  if (TYPEOF(h) == STRSXP)
    okf_stop(OKF_ERR_IO, "parquet: the file '%s' %s", Rf_translateChar(STRING_ELT(path, 0)),
             Rf_translateChar(STRING_ELT(h, 0)));
  SEXP handle = VECTOR_ELT(h, 0);
  SEXP xp = PROTECT(R_MakeExternalPtr(nullptr, file_tag(), handle));
  R_RegisterCFinalizerEx(xp, file_finalize, TRUE);
  okf_pq_file *f = new (std::nothrow) okf_pq_file();
  if (f == nullptr) okf_stop(OKF_ERR_IO, "parquet: out of memory");
  R_SetExternalPtrAddr(xp, f);
  okf_failure fail;
  if (!load_footer(handle, f, fail)) {
    // Closed at once: a failed open leaves no descriptor to the collector.
    C_okf_vclose(handle);
    okf_raise(fail);
  }
  static const char *const names[] = {"file", "sha256", "key_value"};
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(res, 0, xp);
  SET_VECTOR_ELT(res, 1, VECTOR_ELT(h, 2));
  SET_VECTOR_ELT(res, 2, key_values(&f->footer.m));
  Rf_setAttrib(res, R_NamesSymbol, names_of(names, 3));
  UNPROTECT(3);
  return res;
}

// C_okf_pq_detach(file): closes the file's descriptor and keeps its footer
// (C_okf_pq_read_files opens it again); its top-level column names.
OKF_ROUTINE SEXP C_okf_pq_detach(SEXP xp) {
  okf_pq_file *f = okf_pq_file_of(xp);
  okf_failure fail;
  const okf_pq_shapes *sh = nullptr;
  if (!okf_run(fail, "parquet: ", [&] { sh = &okf_pq_file_shapes(f); })) okf_raise(fail);
  const okf_pq_shape &root = sh->nodes[0];
  SEXP names = PROTECT(Rf_allocVector(STRSXP, root.count));
  for (uint32_t c = 0; c < root.count; c++) {
    const okf_pq_bytes &b = sh->nodes[sh->children[root.first + c]].name;
    SET_STRING_ELT(names, c, Rf_mkCharLenCE(reinterpret_cast<const char *>(b.p), (int) b.n, CE_UTF8));
  }
  C_okf_vclose(file_handle(xp));
  UNPROTECT(1);
  return names;
}

// C_okf_pq_close(file): closes the file and frees its footer; NULL.
OKF_ROUTINE SEXP C_okf_pq_close(SEXP xp) {
  if (TYPEOF(xp) != EXTPTRSXP || R_ExternalPtrTag(xp) != file_tag()) return R_NilValue;
  C_okf_vclose(file_handle(xp));
  file_finalize(xp);
  return R_NilValue;
}

// C_okf_pq_read_file(file, request): the rows a read asks for.  request is
// a named list: columns (NULL, names or 1-based positions), row_groups
// (NULL or 1-based numbers), n_max (rows at most), factors (read string
// columns with a dictionary as factors), int64 (0 double, 1 integer64, 2
// character), int64_given (FALSE: columns in integer64_columns read as
// integer64), factor_columns and integer64_columns (what the file's key
// stores), progress (show a bar).  Returns list(data, info, int64_min):
// see result().
OKF_ROUTINE SEXP C_okf_pq_read_file(SEXP xp, SEXP request) {
  plan *p = (plan *) R_alloc(1, sizeof(plan));
  std::memset(p, 0, sizeof *p);
  p->f = okf_pq_file_of(xp);
  p->handle = file_handle(xp);
  SEXP columns = pq_request_field(request, "columns");
  SEXP groups = pq_request_field(request, "row_groups");
  SEXP n_max = pq_request_field(request, "n_max");
  if (!(columns == R_NilValue || TYPEOF(columns) == STRSXP || TYPEOF(columns) == INTSXP ||
        TYPEOF(columns) == REALSXP) ||
      !(groups == R_NilValue || TYPEOF(groups) == INTSXP || TYPEOF(groups) == REALSXP) ||
      TYPEOF(n_max) != REALSXP || XLENGTH(n_max) != 1 || !(REAL(n_max)[0] >= 0))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad read request");
  pq_plan_columns(p, columns, false);
  okf_failure fail;
  if (!okf_run(fail, "parquet: ", [&] { okf_pq_footer_rows(&p->f->footer); })) okf_raise(fail);
  pq_plan_groups(p, groups, REAL(n_max)[0], pq_request_field(request, "row_ranges"));
  pq_plan_chunks(p);
  pq_plan_modes(p, request);
  return read_planned(p, 1, R_NilValue, request);
}

// C_okf_pq_read_files(files, request): several files read as one, in
// order.  files: their pointers (C_okf_pq_open), closed (C_okf_pq_detach)
// and opened again one at a time.  request: as C_okf_pq_read_file's, with
// columns the result's names (a file may lack some: their rows are NA),
// row_groups a list of each file's (NULL: all), and paths, verify and
// max_size to open them with.  Returns what C_okf_pq_read_file returns;
// its columns (when not all plain) also say of each its shape's file
// (`file`, 1-based), which C_okf_pq_nest takes.
OKF_ROUTINE SEXP C_okf_pq_read_files(SEXP files, SEXP request) {
  SEXP columns = pq_request_field(request, "columns");
  SEXP groups = pq_request_field(request, "row_groups");
  SEXP n_max = pq_request_field(request, "n_max");
  SEXP paths = pq_request_field(request, "paths");
  SEXP ranges = pq_request_field(request, "row_ranges");
  if ((ranges != R_NilValue && (TYPEOF(ranges) != VECSXP || XLENGTH(ranges) != XLENGTH(files))) ||
      TYPEOF(files) != VECSXP || XLENGTH(files) < 1 || XLENGTH(files) > 1e7 ||
      TYPEOF(columns) != STRSXP || TYPEOF(groups) != VECSXP ||
      XLENGTH(groups) != XLENGTH(files) || TYPEOF(paths) != STRSXP ||
      XLENGTH(paths) != XLENGTH(files) || TYPEOF(n_max) != REALSXP || XLENGTH(n_max) != 1 ||
      !(REAL(n_max)[0] >= 0))
    okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad read request");
  const int n = (int) XLENGTH(files);
  plan *plans = (plan *) R_alloc((std::size_t) n, sizeof(plan));
  const char **names = (const char **) R_alloc((std::size_t) n, sizeof(char *));
  for (int k = 0; k < n; k++) {
    plan *p = &plans[k];
    std::memset(p, 0, sizeof *p);
    p->f = okf_pq_footer_of(VECTOR_ELT(files, k));
    p->handle = R_NilValue;
    p->file_name = names[k] = Rf_translateChar(STRING_ELT(paths, k));
    pq_plan_columns(p, columns, true);
    pq_plan_modes(p, request);
  }
  pq_plan_unify(plans, n, names);
  double left = REAL(n_max)[0];
  okf_failure fail;
  for (int k = 0; k < n; k++) {
    plan *p = &plans[k];
    SEXP g = VECTOR_ELT(groups, k);
    if (!(g == R_NilValue || TYPEOF(g) == INTSXP || TYPEOF(g) == REALSXP))
      okf_stop(OKF_ERR_ARGUMENT, "parquet: internal: a bad read request");
    if (!okf_run(fail, "parquet: ", [&] { okf_pq_footer_rows(&p->f->footer); })) plan_raise(p, fail);
    pq_plan_groups(p, g, left, ranges == R_NilValue ? R_NilValue : VECTOR_ELT(ranges, k));
    pq_plan_chunks(p);
    left -= p->total;
  }
  return read_planned(plans, n, files, request);
}

