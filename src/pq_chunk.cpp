// The read routine: the wanted column chunks of one row group, decoded by the
// chunk reader (pq_chunk_core) straight into the result's vectors.
//
// The R side allocates each result column once, at the rows of the whole
// read, and calls this routine row group after row group with the offset of
// the group's first row.  Per chunk: the bytes are read through the verified
// handle into transient memory, decoded inside okf_run (numbers straight into
// the vector's data; strings and binary values as views), then strings and
// raw vectors are made with no C++ object alive, and the chunk's transient
// memory is released before the next chunk.
//
// A string column may be read as codes instead (for a factor): its target is
// an integer vector, and each chunk gives back its dictionary and its other
// values as strings, which the codes index (see okf_fill_codes); the R side
// makes the levels from them.
#include "okf.h"
#include "files.h"
#include "pq_chunk_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"
#include "pq_values_core.h"

namespace {

// The columns argument: parallel vectors, one entry per wanted column.
// COL_CODES: a STRING column read as codes into an integer target.
enum { COL_NAME, COL_PHYSICAL, COL_TYPE_LENGTH, COL_MAX_DEF, COL_CONV, COL_SCALE,
       COL_DIGITS, COL_UNSIGNED, COL_CODES, COL_FIELDS };
const SEXPTYPE col_types[COL_FIELDS] = {STRSXP, INTSXP, INTSXP, INTSXP, INTSXP,
                                        INTSXP, INTSXP, LGLSXP, LGLSXP};
// The plan argument: where each chunk is, the codes a column read as codes
// has given out so far (0 to 2^31 - 1), and the row group's rows.
enum { PLAN_START, PLAN_LEN, PLAN_AVAIL, PLAN_CODEC, PLAN_CODE_BASE, PLAN_ROWS, PLAN_GROUP,
       PLAN_TAKE, PLAN_FIELDS };
const SEXPTYPE plan_types[PLAN_FIELDS] = {REALSXP, REALSXP, REALSXP, INTSXP, REALSXP,
                                          REALSXP, INTSXP, REALSXP};

// The largest code a factor holds.
constexpr double OKF_MAX_CODE = 2147483647.0;

// The R type a conversion fills.
SEXPTYPE okf_target_type(int conv) {
  switch (conv) {
    case OKF_CONV_LOGICAL:
    case OKF_CONV_NULL:
      return LGLSXP;
    case OKF_CONV_INT:
      return INTSXP;
    case OKF_CONV_INT_DOUBLE:
    case OKF_CONV_FLOAT:
    case OKF_CONV_DATE:
    case OKF_CONV_DECIMAL:
    case OKF_CONV_SECONDS:
    case OKF_CONV_FLOAT16:
    case OKF_CONV_INT64_BITS:
      return REALSXP;
    case OKF_CONV_STRING:
    case OKF_CONV_UUID:
    case OKF_CONV_INT64_TEXT:
      return STRSXP;
    case OKF_CONV_BINARY:
    case OKF_CONV_INTERVAL:
      return VECSXP;
    default:
      return NILSXP;
  }
}

bool okf_fields_ok(SEXP x, int n_fields, const SEXPTYPE *types) {
  if (TYPEOF(x) != VECSXP || XLENGTH(x) != n_fields) return false;
  for (int f = 0; f < n_fields; f++)
    if ((SEXPTYPE) TYPEOF(VECTOR_ELT(x, f)) != types[f]) return false;
  return true;
}

// Tests the arguments; the count of wanted columns in *k.
void okf_read_args(SEXP cols, SEXP plan, SEXP targets, double at, R_xlen_t *k) {
  if (!okf_fields_ok(cols, COL_FIELDS, col_types) ||
      !okf_fields_ok(plan, PLAN_FIELDS, plan_types) || TYPEOF(targets) != VECSXP)
    Rf_error("parquet: internal: bad columns, plan or targets");
  R_xlen_t n = XLENGTH(targets);
  for (int f = 0; f < COL_FIELDS; f++)
    if (XLENGTH(VECTOR_ELT(cols, f)) != n) Rf_error("parquet: internal: bad columns");
  for (int f = 0; f <= PLAN_CODE_BASE; f++)
    if (XLENGTH(VECTOR_ELT(plan, f)) != n) Rf_error("parquet: internal: bad plan");
  for (int f = PLAN_ROWS; f < PLAN_FIELDS; f++)
    if (XLENGTH(VECTOR_ELT(plan, f)) != 1) Rf_error("parquet: internal: bad plan");
  double rows = REAL(VECTOR_ELT(plan, PLAN_ROWS))[0];
  double take = REAL(VECTOR_ELT(plan, PLAN_TAKE))[0];
  if (!okf_in_range(rows, 0, OKF_MAX_COUNT) || !okf_is_whole(rows) ||
      !okf_in_range(take, 0, rows) || !okf_is_whole(take) ||
      !okf_in_range(at, 0, OKF_MAX_VECTOR) || !okf_is_whole(at))
    Rf_error("parquet: internal: bad row counts");
  for (R_xlen_t j = 0; j < n; j++) {
    int conv = INTEGER(VECTOR_ELT(cols, COL_CONV))[j];
    int as_codes = LOGICAL(VECTOR_ELT(cols, COL_CODES))[j];
    SEXP t = VECTOR_ELT(targets, j);
    SEXPTYPE want = okf_target_type(conv);
    if (as_codes == NA_LOGICAL || (as_codes && conv != OKF_CONV_STRING))
      Rf_error("parquet: internal: bad columns");
    if (as_codes) want = INTSXP;
    bool ok = want != NILSXP && (SEXPTYPE) TYPEOF(t) == want;
    if (ok && conv == OKF_CONV_INTERVAL) {
      // Three double vectors: months, days, milliseconds.
      ok = XLENGTH(t) == 3;
      for (int c = 0; ok && c < 3; c++) {
        SEXP part = VECTOR_ELT(t, c);
        ok = TYPEOF(part) == REALSXP && at + take <= (double) XLENGTH(part);
      }
    } else {
      ok = ok && at + take <= (double) XLENGTH(t);
    }
    double start = REAL(VECTOR_ELT(plan, PLAN_START))[j];
    double len = REAL(VECTOR_ELT(plan, PLAN_LEN))[j];
    double avail = REAL(VECTOR_ELT(plan, PLAN_AVAIL))[j];
    double base = REAL(VECTOR_ELT(plan, PLAN_CODE_BASE))[j];
    ok = ok && okf_in_range(base, 0, OKF_MAX_CODE) && okf_is_whole(base);
    ok = ok && okf_in_range(start, 0, OKF_MAX_VECTOR) && okf_is_whole(start) &&
         okf_in_range(len, 0, OKF_MAX_VECTOR) && okf_is_whole(len) &&
         okf_in_range(avail, len, OKF_MAX_VECTOR) && okf_is_whole(avail);
    if (!ok) Rf_error("parquet: internal: bad target or chunk %ld", (long) j + 1);
  }
  *k = n;
}

// Refuses a codec this build cannot read, before any chunk of the group.
void okf_check_codecs(SEXP cols, SEXP plan, R_xlen_t k) {
  for (R_xlen_t j = 0; j < k; j++) {
    int32_t codec = INTEGER(VECTOR_ELT(plan, PLAN_CODEC))[j];
    if (okf_pq_codec_available(codec)) continue;
    const char *name = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(cols, COL_NAME), j));
    char buf[24];
    const char *codec_name = okf_pq_name_or_code(okf_pq_codec_name(codec), codec, buf);
    if (codec == OKF_CODEC_BROTLI)
      Rf_error("parquet: column '%s' uses codec BROTLI, but this build has no Brotli "
               "decoder (install libbrotli-dev and reinstall)", name);
    Rf_error("parquet: column '%s' uses codec %s, which is not supported", name, codec_name);
  }
}

// ---- scratch kept across chunks ---------------------------------------------
// Transient memory freed after each chunk would only become garbage for R's
// collector, and a read's peak would grow with the garbage of every chunk
// before it.  So a chunk's scratch comes from raw vectors kept in a list that
// the R side allocates once per read: every chunk reuses them (best fit
// among the blocks it has not taken yet), and only a need larger than any
// block so far allocates.  When the list's slots are all taken, R_alloc
// memory serves.
constexpr std::size_t OKF_POOL_MIN_BLOCK = 262144;

struct okf_pool {
  SEXP list;           // VECSXP: raw vectors, or NULL for an empty slot
  R_xlen_t slots;
  unsigned char *taken;  // per slot: handed out during the current chunk
};

struct okf_pool_alloc {
  R_xlen_t n;
  SEXP v;
};

void okf_pool_alloc_run(void *data) {
  okf_pool_alloc *a = static_cast<okf_pool_alloc *>(data);
  a->v = Rf_allocVector(RAWSXP, a->n);
}

void *okf_aligned(SEXP v) {
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(RAW(v));
  return reinterpret_cast<void *>((a + 15) & ~(std::uintptr_t) 15);
}

// An okf_arena grab over the pool; may not jump (allocation runs inside
// R_ToplevelExec), returns null when R has no memory.
void *okf_pool_grab(void *ctx, std::size_t n) {
  okf_pool *p = static_cast<okf_pool *>(ctx);
  if (n > (std::size_t) R_XLEN_T_MAX - 16) return nullptr;
  R_xlen_t need = (R_xlen_t) n + 15, best = -1, empty = -1, small = -1;
  for (R_xlen_t k = 0; k < p->slots; k++) {
    if (p->taken[k]) continue;
    SEXP b = VECTOR_ELT(p->list, k);
    if (b == R_NilValue) {
      if (empty < 0) empty = k;
    } else if (XLENGTH(b) >= need) {
      if (best < 0 || XLENGTH(b) < XLENGTH(VECTOR_ELT(p->list, best))) best = k;
    } else if (small < 0 || XLENGTH(b) > XLENGTH(VECTOR_ELT(p->list, small))) {
      small = k;
    }
  }
  if (best < 0) {
    best = empty >= 0 ? empty : small;
    if (best < 0) return okf_r_grab(nullptr, n);
    okf_pool_alloc a = {need < (R_xlen_t) OKF_POOL_MIN_BLOCK ? (R_xlen_t) OKF_POOL_MIN_BLOCK : need,
                        R_NilValue};
    if (!R_ToplevelExec(okf_pool_alloc_run, &a)) return nullptr;
    SET_VECTOR_ELT(p->list, best, a.v);
  }
  p->taken[best] = 1;
  return okf_aligned(VECTOR_ELT(p->list, best));
}

// n bytes of pool memory outside okf_run: raises when R has none.
void *okf_pool_take(okf_pool *p, std::size_t n) {
  void *m = okf_pool_grab(p, n);
  if (m == nullptr) Rf_error("parquet: out of memory");
  return m;
}

// Where one chunk's rows go: into the target at `at` when the whole group is
// taken, else into transient scratch that the fill copies from.
void okf_out_for(int conv, SEXP t, R_xlen_t at, bool direct, R_xlen_t rows, okf_pool *pool,
                 okf_pq_out *out) {
  std::memset(out, 0, sizeof *out);
  out->na_real = NA_REAL;
  if (conv == OKF_CONV_INT64_BITS) {
    // The integer64 class's NA: the bits of -2^63.
    const uint64_t na = (uint64_t) 1 << 63;
    std::memcpy(&out->na_real, &na, 8);
  }
  switch (okf_target_type(conv)) {
    case LGLSXP:
    case INTSXP:
      out->i32 = direct ? INTEGER(t) + at : (int32_t *) okf_pool_take(pool, (rows + 1) * sizeof(int32_t));
      break;
    case REALSXP:
      out->f64 = direct ? REAL(t) + at : (double *) okf_pool_take(pool, (rows + 1) * sizeof(double));
      break;
    default:
      if (conv == OKF_CONV_INTERVAL) {
        for (int c = 0; c < 3; c++)
          out->iv[c] = direct ? REAL(VECTOR_ELT(t, c)) + at
                              : (double *) okf_pool_take(pool, (rows + 1) * sizeof(double));
      } else {
        out->refs = (okf_pq_ref *) okf_pool_take(pool, (rows + 1) * sizeof(okf_pq_ref));
        out->codes = (int32_t *) okf_pool_take(pool, (rows + 1) * sizeof(int32_t));
      }
  }
}

// Copies the first `take` rows of scratch into the target (a partly taken group).
void okf_copy_taken(int conv, SEXP t, R_xlen_t at, R_xlen_t take, const okf_pq_out *out) {
  switch (okf_target_type(conv)) {
    case LGLSXP:
    case INTSXP:
      std::memcpy(INTEGER(t) + at, out->i32, (std::size_t) take * sizeof(int32_t));
      break;
    case REALSXP:
      std::memcpy(REAL(t) + at, out->f64, (std::size_t) take * sizeof(double));
      break;
    default:
      if (conv == OKF_CONV_INTERVAL)
        for (int c = 0; c < 3; c++)
          std::memcpy(REAL(VECTOR_ELT(t, c)) + at, out->iv[c],
                      (std::size_t) take * sizeof(double));
  }
}

SEXP okf_ref_string(const okf_pq_ref &r) {
  return Rf_mkCharLenCE((const char *) r.p, r.n, CE_UTF8);
}

// The decimal text of a 64-bit integer's 8 little-endian bytes.
SEXP okf_int64_text(const okf_pq_ref &r, bool is_unsigned) {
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

SEXP okf_ref_raw(const okf_pq_ref &r) {
  SEXP v = Rf_allocVector(RAWSXP, r.n);
  if (r.n > 0) std::memcpy(RAW(v), r.p, (std::size_t) r.n);
  return v;
}

// Strings, UUIDs, 64-bit integers as text and raw vectors from the views the
// reader left.  Values of the dictionary are made once and shared by every
// row that uses them.
void okf_fill_views(int conv, bool is_unsigned, SEXP t, R_xlen_t at, R_xlen_t take,
                    const okf_pq_out *out) {
  SEXP dict = R_NilValue;
  if (out->n_dict > 0 && (conv == OKF_CONV_STRING || conv == OKF_CONV_BINARY)) {
    dict = PROTECT(Rf_allocVector(conv == OKF_CONV_STRING ? STRSXP : VECSXP, out->n_dict));
    for (R_xlen_t d = 0; d < out->n_dict; d++) {
      if (conv == OKF_CONV_STRING) SET_STRING_ELT(dict, d, okf_ref_string(out->dict[d]));
      else SET_VECTOR_ELT(dict, d, okf_ref_raw(out->dict[d]));
    }
  } else {
    PROTECT(dict);
  }
  const int32_t *codes = out->codes;
  for (R_xlen_t i = 0; i < take; i++) {
    const okf_pq_ref &r = out->refs[i];
    int32_t code = codes != nullptr ? codes[i] : -1;
    if (conv == OKF_CONV_STRING) {
      SEXP s = code >= 0 ? STRING_ELT(dict, code) : r.p == nullptr ? NA_STRING : okf_ref_string(r);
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
      SET_STRING_ELT(t, at + i, r.p == nullptr ? NA_STRING : okf_int64_text(r, is_unsigned));
    } else if (code >= 0) {
      SET_VECTOR_ELT(t, at + i, VECTOR_ELT(dict, code));
    } else if (r.p != nullptr) {
      SET_VECTOR_ELT(t, at + i, okf_ref_raw(r));
    }
  }
  UNPROTECT(1);
}

// A string column's rows as codes: a row of the chunk's dictionary takes
// base + its index + 1; a row of another value (a PLAIN page's) base +
// n_dict + its place among the chunk's other values; a null NA.  Returns
// list(the dictionary, or NULL when the chunk has none; the other values in
// the order of their rows), which the codes index in turn from base + 1.
SEXP okf_fill_codes(SEXP t, R_xlen_t at, R_xlen_t take, const okf_pq_out *out, double base,
                    const char *name) {
  R_xlen_t n_other = 0;
  for (R_xlen_t i = 0; i < take; i++)
    n_other += out->codes[i] < 0 && out->refs[i].p != nullptr;
  if (base + (double) out->n_dict + (double) n_other > OKF_MAX_CODE)
    Rf_error("parquet: column '%s' has more values in its dictionaries and pages than a factor "
             "can have levels", name);
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
  if (out->n_dict > 0) {
    SEXP dict = SET_VECTOR_ELT(res, 0, Rf_allocVector(STRSXP, out->n_dict));
    for (R_xlen_t d = 0; d < out->n_dict; d++) SET_STRING_ELT(dict, d, okf_ref_string(out->dict[d]));
  }
  SEXP other = SET_VECTOR_ELT(res, 1, Rf_allocVector(STRSXP, n_other));
  const int first = (int) base + 1, first_other = first + (int) out->n_dict;
  int *to = INTEGER(t) + at;
  R_xlen_t k = 0;
  for (R_xlen_t i = 0; i < take; i++) {
    const okf_pq_ref &r = out->refs[i];
    int32_t code = out->codes[i];
    if (code >= 0) {
      to[i] = first + code;
    } else if (r.p == nullptr) {
      to[i] = NA_INTEGER;
    } else {
      SET_STRING_ELT(other, k, okf_ref_string(r));
      to[i] = first_other + (int) k++;
    }
  }
  UNPROTECT(1);
  return res;
}

// Reads and decodes chunk j of the group; for a column read as codes,
// returns what okf_fill_codes returns (else NULL).
SEXP okf_read_one(SEXP handle, SEXP cols, SEXP plan, SEXP t, R_xlen_t j, R_xlen_t at,
                  okf_pool *pool) {
  double start = REAL(VECTOR_ELT(plan, PLAN_START))[j];
  double len = REAL(VECTOR_ELT(plan, PLAN_LEN))[j];
  double avail = REAL(VECTOR_ELT(plan, PLAN_AVAIL))[j];
  double rows = REAL(VECTOR_ELT(plan, PLAN_ROWS))[0];
  double take = REAL(VECTOR_ELT(plan, PLAN_TAKE))[0];
  char msg[OKF_MSG_MAX];
  unsigned char *bytes = (unsigned char *) okf_pool_take(pool, (std::size_t) avail + 1);
  if (!okf_vfile_read(handle, start, avail, bytes, msg)) okf_raise(msg);

  okf_pq_column col;
  col.name = Rf_translateCharUTF8(STRING_ELT(VECTOR_ELT(cols, COL_NAME), j));
  col.physical = INTEGER(VECTOR_ELT(cols, COL_PHYSICAL))[j];
  col.type_length = INTEGER(VECTOR_ELT(cols, COL_TYPE_LENGTH))[j];
  col.max_def = INTEGER(VECTOR_ELT(cols, COL_MAX_DEF))[j];
  col.max_rep = 0;
  col.conv = INTEGER(VECTOR_ELT(cols, COL_CONV))[j];
  col.scale = INTEGER(VECTOR_ELT(cols, COL_SCALE))[j];
  col.digits = INTEGER(VECTOR_ELT(cols, COL_DIGITS))[j];
  col.is_unsigned = LOGICAL(VECTOR_ELT(cols, COL_UNSIGNED))[j] == TRUE;

  okf_pq_chunk chunk;
  chunk.bytes = bytes;
  chunk.len = (std::size_t) len;
  chunk.avail = (std::size_t) avail;
  chunk.codec = INTEGER(VECTOR_ELT(plan, PLAN_CODEC))[j];
  chunk.rows = (int64_t) rows;
  chunk.row_group = INTEGER(VECTOR_ELT(plan, PLAN_GROUP))[0];

  bool direct = take == rows;
  okf_pq_out out;
  okf_out_for(col.conv, t, at, direct, (R_xlen_t) rows, pool, &out);
  okf_arena arena;
  okf_arena_start(&arena, okf_pool_grab, pool);
  if (!okf_run(msg, "parquet: ", [&] { okf_pq_read_chunk(&col, &chunk, &out, &arena); }))
    okf_raise(msg);
  if (LOGICAL(VECTOR_ELT(cols, COL_CODES))[j] == TRUE)
    return okf_fill_codes(t, at, (R_xlen_t) take, &out,
                          REAL(VECTOR_ELT(plan, PLAN_CODE_BASE))[j], col.name);
  if (out.refs != nullptr) okf_fill_views(col.conv, col.is_unsigned, t, at, (R_xlen_t) take, &out);
  else if (!direct) okf_copy_taken(col.conv, t, at, (R_xlen_t) take, &out);
  return out.int_min_seen ? Rf_ScalarLogical(TRUE) : R_NilValue;
}

}  // namespace

// C_okf_pq_read(handle, cols, plan, targets, at, pool): decodes the chunks the
// plan names into targets[[j]] from row at + 1 on.  cols: list(name,
// physical, type_length, max_def, conv, scale, digits, is_unsigned, codes),
// one entry per wanted column (codes TRUE: a STRING column read as codes
// into an integer target); plan: list(start, len, avail, codec, code_base,
// rows, row_group, take), the first five per column (code_base: the codes a
// column read as codes has given out in earlier row groups); pool: a list
// the R side allocates once per read (NULL elements), where the scratch
// blocks of every chunk are kept for the next.  Fills the targets and the
// pool in place; returns a list with, per column, NULL or (read as codes)
// list(dictionary or NULL, other values): see okf_fill_codes; or TRUE for
// an INT column holding -2^31, which an R integer cannot hold (the caller
// reads it again as INT_DOUBLE).  Between
// chunks it checks for an interrupt (nothing of ours is alive then).
OKF_ROUTINE SEXP C_okf_pq_read(SEXP handle, SEXP cols, SEXP plan, SEXP targets, SEXP at_arg,
                               SEXP pool_arg) {
  double at = Rf_asReal(at_arg);
  R_xlen_t k = 0;
  okf_read_args(cols, plan, targets, at, &k);
  if (TYPEOF(pool_arg) != VECSXP || XLENGTH(pool_arg) < 1)
    Rf_error("parquet: internal: bad scratch pool");
  for (R_xlen_t s = 0; s < XLENGTH(pool_arg); s++) {
    SEXP b = VECTOR_ELT(pool_arg, s);
    if (b != R_NilValue && TYPEOF(b) != RAWSXP) Rf_error("parquet: internal: bad scratch pool");
  }
  if (okf_vfile_size(handle) < 0) Rf_error("parquet: the file is no longer open");
  okf_check_codecs(cols, plan, k);
  okf_pool pool = {pool_arg, XLENGTH(pool_arg),
                   (unsigned char *) R_alloc((std::size_t) XLENGTH(pool_arg), 1)};
  SEXP res = PROTECT(Rf_allocVector(VECSXP, k));
  for (R_xlen_t j = 0; j < k; j++) {
    const void *vmax = vmaxget();
    std::memset(pool.taken, 0, (std::size_t) pool.slots);
    SET_VECTOR_ELT(res, j,
                   okf_read_one(handle, cols, plan, VECTOR_ELT(targets, j), j, (R_xlen_t) at, &pool));
    vmaxset(vmax);
    R_CheckUserInterrupt();
  }
  UNPROTECT(1);
  return res;
}
