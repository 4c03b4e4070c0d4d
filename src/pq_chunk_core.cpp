// The column-chunk reader: the page walk (headers, bounds, CRC-32s,
// decompression), the dictionary page, data pages of both versions, and the
// assembly of a page's present values and absent rows.  R-free.  Levels are
// decoded in pq_levels_core.cpp, values in pq_decode_core.cpp.
#include "pq_chunk_core.h"
#include "pq_codec_core.h"
#include "pq_page_core.h"
#include "pq_thrift_core.h"


#include <cstdio>
#include <cstring>

// ---- shared parts --------------------------------------------------------

void okf_pq_where(const okf_pq_reader *r, char (&buf)[OKF_MSG_MAX]) {
  std::snprintf(buf, sizeof buf, "page %.0f of column '%s' in row group %d", (double) r->page,
                r->col->name, (int) r->row_group);
}

namespace {

// Another core's message without its "parquet: ".
const char *core_text(const okf_error &e) {
  const char *t = e.text;
  if (std::strncmp(t, "parquet: ", 9) == 0) t += 9;
  return t;
}

}  // namespace

void okf_pq_rethrow(const okf_pq_reader *r, const char *fmt, const okf_error &e) {
  okf_pq_fail(r, fmt, core_text(e));
}

uint8_t *okf_pq_reuse(okf_arena *a, okf_pq_scratch *s, std::size_t n) {
  if (n > s->cap || s->p == nullptr) {
    s->p = static_cast<uint8_t *>(okf_arena_bytes(a, n));
    s->cap = n;
  }
  return s->p;
}

uint8_t *okf_pq_temp(okf_pq_reader *r, okf_pq_scratch *s, std::size_t n) {
  if (r->keep_pages) return static_cast<uint8_t *>(okf_arena_bytes(r->arena, n));
  return okf_pq_reuse(r->arena, s, n);
}

namespace {

// ---- arguments -----------------------------------------------------------

// The conversion suits the physical type and the column's parameters.
bool conv_fits(const okf_pq_column *c) {
  const int32_t t = c->physical;
  const bool flba = t == OKF_PQ_FIXED_LEN_BYTE_ARRAY;
  if (t < OKF_PQ_BOOLEAN || t > OKF_PQ_FIXED_LEN_BYTE_ARRAY) return false;
  if (flba && c->type_length < 1) return false;
  if (c->max_def < 0 || c->max_def > 255 || c->max_rep != 0) return false;
  switch (c->conv) {
  case OKF_CONV_LOGICAL:
    return t == OKF_PQ_BOOLEAN;
  case OKF_CONV_INT:
  case OKF_CONV_DATE:
    return t == OKF_PQ_INT32;
  case OKF_CONV_INT_DOUBLE:
    return t == OKF_PQ_INT32 || t == OKF_PQ_INT64;
  case OKF_CONV_INT64_BITS:
  case OKF_CONV_INT64_TEXT:
    return t == OKF_PQ_INT64;
  case OKF_CONV_FLOAT:
    return t == OKF_PQ_FLOAT || t == OKF_PQ_DOUBLE;
  case OKF_CONV_DECIMAL:
    return (t == OKF_PQ_INT32 || t == OKF_PQ_INT64 || t == OKF_PQ_BYTE_ARRAY || flba) &&
           c->scale >= 0 && c->scale <= 1000;
  case OKF_CONV_SECONDS:
    return (t == OKF_PQ_INT32 && c->digits == 3) ||
           (t == OKF_PQ_INT64 && (c->digits == 3 || c->digits == 6 || c->digits == 9)) ||
           t == OKF_PQ_INT96;
  case OKF_CONV_STRING:
  case OKF_CONV_BINARY:
    return t == OKF_PQ_BYTE_ARRAY || flba;
  case OKF_CONV_UUID:
    return flba && c->type_length == 16;
  case OKF_CONV_FLOAT16:
    return flba && c->type_length == 2;
  case OKF_CONV_INTERVAL:
    return flba && c->type_length == 12;
  case OKF_CONV_NULL:
    return true;
  default:
    return false;
  }
}

void check_args(const okf_pq_column *col, const okf_pq_chunk *chunk, const okf_pq_out *out) {
  const char *name = col->name != nullptr ? col->name : "?";
  if (!conv_fits(col))
    okf_throw("parquet: internal: column '%s' cannot be read with conversion %d", name,
              (int) col->conv);
  if (chunk->rows < 0 || chunk->len > chunk->avail || (chunk->bytes == nullptr && chunk->avail > 0))
    okf_throw("parquet: internal: column '%s' has a chunk of bad bounds", name);
  if (!okf_pq_codec_available(chunk->codec)) {
    char b[24];
    okf_throw("parquet: column '%s' uses codec %s, which is not supported", name,
              okf_pq_name_or_code(okf_pq_codec_name(chunk->codec), chunk->codec, b));
  }
  if (chunk->rows == 0) return;
  bool ok;
  switch (okf_pq_form_of(col->conv)) {
  case OKF_FORM_F64:
    ok = out->f64 != nullptr;
    break;
  case OKF_FORM_REFS:
    ok = out->refs != nullptr;
    break;
  case OKF_FORM_IV:
    ok = out->iv[0] != nullptr && out->iv[1] != nullptr && out->iv[2] != nullptr;
    break;
  default:
    ok = out->i32 != nullptr;
  }
  if (!ok) okf_throw("parquet: internal: column '%s' has no array for its rows", name);
}

// ---- the rows of a page ----------------------------------------------------

// v when d is 1, na when d is 0, without a branch (absent rows come at
// random: a branch would be mispredicted at each).
inline int32_t pick(uint8_t d, int32_t v, int32_t na) { return d ? v : na; }
inline uint64_t pick_bits(uint8_t d, uint64_t v, uint64_t na) {
  uint64_t m = 0 - (uint64_t) d;
  return (v & m) | (na & ~m);
}
inline double pick(uint8_t d, double v, double na) {
  uint64_t a, b;
  std::memcpy(&a, &v, 8);
  std::memcpy(&b, &na, 8);
  a = pick_bits(d, a, b);
  std::memcpy(&v, &a, 8);
  return v;
}
inline okf_pq_ref pick(uint8_t d, okf_pq_ref v, okf_pq_ref) {
  // NA is the null view.
  uintptr_t p = (uintptr_t) pick_bits(d, (uintptr_t) v.p, 0);
  v.p = reinterpret_cast<const uint8_t *>(p);
  v.n &= -(int32_t) d;
  return v;
}

// The present values are rows[n - present, n), in order; row i takes the
// next of them when def[i], else na.  A value never moves to a later row,
// so going forwards each is read before its place is written over; once
// every absent row is done, the rest are in place.
template <class T>
void spread(T *rows, const uint8_t *def, int64_t n, int64_t present, T na) {
  int64_t s = n - present, i = 0;
  while (s > i) {
    if (n - i >= 64) {
      // Runs of present or absent rows, 64 at a time (a block that is
      // neither is rare in runs and costs one test where rows are mixed).
      uint64_t all = ~(uint64_t) 0, any = 0;
      for (int k = 0; k < 64; k += 8) {
        uint64_t w;
        std::memcpy(&w, def + i + k, 8);
        all &= w;
        any |= w;
      }
      if (all == 0x0101010101010101ull) {  // 64 values remain: s + 64 <= n
        for (int k = 0; k < 64; k++) rows[i + k] = rows[s + k];
        i += 64;
        s += 64;
        continue;
      }
      if (any == 0) {
        for (int k = 0; k < 64; k++) rows[i + k] = na;
        i += 64;
        continue;
      }
      for (int64_t e = i + 64; i < e; i++) {
        uint8_t d = def[i];
        T v = rows[s < n ? s : n - 1];
        rows[i] = pick(d, v, na);
        s += d;
      }
      continue;
    }
    uint8_t d = def[i];
    T v = rows[s < n ? s : n - 1];
    rows[i] = pick(d, v, na);
    s += d;
    i++;
  }
}

// The same for two arrays at once (string views and their dictionary codes).
template <class T, class U>
void spread2(T *rows, U *rows2, const uint8_t *def, int64_t n, int64_t present, T na, U na2) {
  int64_t s = n - present;
  for (int64_t i = 0; s > i; i++) {
    uint8_t d = def[i];
    int64_t from = s < n ? s : n - 1;
    T v = rows[from];
    U v2 = rows2[from];
    rows[i] = pick(d, v, na);
    rows2[i] = pick(d, v2, na2);
    s += d;
  }
}

template <class T>
void fill(T *rows, int64_t n, T na) {
  for (int64_t i = 0; i < n; i++) rows[i] = na;
}

// Rows [base, base + n) of out, each NA.
void fill_na(const okf_pq_reader *r, okf_pq_out *out, int64_t base, int64_t n) {
  switch (r->form) {
  case OKF_FORM_F64:
    fill(out->f64 + base, n, out->na_real);
    break;
  case OKF_FORM_REFS:
    fill(out->refs + base, n, okf_pq_ref{nullptr, 0});
    break;
  case OKF_FORM_IV:
    for (int j = 0; j < 3; j++) fill(out->iv[j] + base, n, out->na_real);
    break;
  default:
    fill(out->i32 + base, n, INT32_MIN);
  }
}

void spread_rows(const okf_pq_reader *r, okf_pq_out *out, int64_t base, int64_t n,
                 int64_t present, const uint8_t *def) {
  switch (r->form) {
  case OKF_FORM_I32:
    spread(out->i32 + base, def, n, present, INT32_MIN);
    break;
  case OKF_FORM_F64:
    spread(out->f64 + base, def, n, present, out->na_real);
    break;
  case OKF_FORM_REFS:
    spread(out->refs + base, def, n, present, okf_pq_ref{nullptr, 0});
    break;
  case OKF_FORM_IV:
    for (int j = 0; j < 3; j++) spread(out->iv[j] + base, def, n, present, out->na_real);
    break;
  default:
    break;
  }
}

// Whether one of k values an INT or INT64_BITS column decoded into s is
// the smallest integer of its width, whose bits are R's NA_integer_ or
// integer64's NA.
bool has_int_min(int32_t conv, const okf_pq_sink &s, int64_t k) {
  int any = 0;
  if (conv == OKF_CONV_INT) {
    for (int64_t i = 0; i < k; i++) any |= s.i32[i] == INT32_MIN;
  } else if (conv == OKF_CONV_INT64_BITS) {
    const uint64_t na = uint64_t(1) << 63;
    for (int64_t i = 0; i < k; i++) {
      uint64_t b;
      std::memcpy(&b, &s.f64[i], 8);
      any |= b == na;
    }
  }
  return any != 0;
}

// A data page, framed: its rows, levels and values.
struct page_parts {
  int64_t n;           // rows
  int32_t encoding;    // of the values
  int levels;          // 0: none (every row present), 1: hybrid runs, 2: BIT_PACKED
  const uint8_t *lev;
  std::size_t lev_len;
  const uint8_t *val;
  std::size_t val_len;
  int64_t nulls;       // stated by a version 2 header, else -1
};

// Writes the page's rows into out from row `base`: present values are
// decoded into the tail of the page's rows, then spread over them.
void page_rows(okf_pq_reader *r, okf_pq_out *out, int32_t *codes, int64_t base,
               const page_parts &pp) {
  okf_pq_check_encoding(r, pp.encoding);
  const int64_t n = pp.n;
  int64_t present = n;
  uint8_t *def = nullptr;
  if (pp.levels != 0 && n > 0) {
    def = okf_pq_reuse(r->arena, &r->level_buf, (std::size_t) n);
    present = pp.levels == 1 ? okf_pq_levels_hybrid(r, pp.lev, pp.lev_len, n, def)
                             : okf_pq_levels_packed(r, pp.lev, n, def);
  }
  if (pp.nulls >= 0 && pp.nulls != n - present)
    okf_pq_fail(r, "parquet: %s states %.0f nulls, but its definition levels give %.0f",
                (double) pp.nulls, (double) (n - present));
  const bool indexed =
      pp.encoding == OKF_ENC_PLAIN_DICTIONARY || pp.encoding == OKF_ENC_RLE_DICTIONARY;
  if (codes != nullptr && !indexed) fill(codes + base, n, -1);
  if (r->form == OKF_FORM_NONE || present == 0) {
    fill_na(r, out, base, n);
    if (codes != nullptr && indexed) fill(codes + base, n, -1);
    return;
  }
  const int64_t tail = base + n - present;
  okf_pq_sink s{};
  s.i32 = out->i32 != nullptr ? out->i32 + tail : nullptr;
  s.f64 = out->f64 != nullptr ? out->f64 + tail : nullptr;
  s.refs = out->refs != nullptr ? out->refs + tail : nullptr;
  for (int j = 0; j < 3; j++) s.iv[j] = out->iv[j] != nullptr ? out->iv[j] + tail : nullptr;
  int32_t *tail_codes = codes != nullptr && indexed ? codes + tail : nullptr;
  okf_pq_page_values(r, pp.encoding, pp.val, pp.val_len, present, s, tail_codes);
  if (!out->int_min_seen) out->int_min_seen = has_int_min(r->col->conv, s, present);
  if (present < n) {
    if (tail_codes != nullptr)
      spread2(out->refs + base, codes + base, def, n, present, okf_pq_ref{nullptr, 0}, -1);
    else
      spread_rows(r, out, base, n, present, def);
  }
}

// ---- pages -----------------------------------------------------------------

[[noreturn]] void header_damaged(const okf_pq_reader *r, const char *detail) {
  okf_pq_fail(r, "parquet: the header of %s is damaged (%s)", detail);
}

// An okf_arena grab function over an okf_pq_pool: block k of a page is the
// pool's block k when it is large enough.  Never throws.
void *pool_grab(void *ctx, std::size_t n) {
  okf_pq_pool *pool = static_cast<okf_pq_pool *>(ctx);
  okf_arena *parent = pool->parent;
  int k = pool->next;
  if (k < 4 && pool->size[k] >= n) {
    pool->next++;
    return pool->block[k];
  }
  void *p = parent->grab(parent->ctx, n);
  if (p == nullptr) return nullptr;
  parent->used += n;
  if (k < 4) {
    pool->block[k] = p;
    pool->size[k] = n;
    pool->next++;
  }
  return p;
}

// The page's `size` bytes: its stored bytes p[0, n) decompressed.
const uint8_t *page_bytes(okf_pq_reader *r, const uint8_t *p, std::size_t n, std::size_t size) {
  if (r->codec == OKF_CODEC_UNCOMPRESSED) {
    if (n != size)
      okf_pq_fail(r, "parquet: %s holds %.0f bytes, not the %.0f its header states", (double) n,
                  (double) size);
    return p;
  }
  double most = okf_pq_codec_max_size(r->codec, (double) n);
  if ((double) size > most) {
    char b[24];
    okf_pq_fail(r, "parquet: %s states %.0f bytes uncompressed, more than %.0f bytes of %s can hold",
                (double) size, (double) n,
                okf_pq_name_or_code(okf_pq_codec_name(r->codec), r->codec, b));
  }
  uint8_t *to = okf_pq_temp(r, &r->page_buf, size);
  // The codec's scratch lives for this call only.
  okf_arena scratch;
  r->codec_pool.next = 0;
  okf_arena_start(&scratch, pool_grab, &r->codec_pool);
  try {
    okf_pq_decompress(r->codec, p, n, to, size, &scratch);
  } catch (const okf_error &e) {
    okf_pq_rethrow(r, "parquet: %s cannot be decompressed (%s)", e);
  }
  return to;
}

void dictionary_page(okf_pq_reader *r, okf_pq_out *out, const okf_pq_page_header &ph,
                     const uint8_t *stored, bool seen_data) {
  const okf_pq_column *c = r->col;
  if (!ph.has_dictionary) header_damaged(r, "a dictionary page has no dictionary page header");
  if (r->has_dict)
    okf_throw("parquet: column '%s' in row group %d has a second dictionary page (page %.0f)",
              c->name, (int) r->row_group, (double) r->page);
  if (seen_data) okf_pq_fail(r, "parquet: %s is a dictionary page after data pages");
  const int32_t enc = ph.dictionary.encoding;
  if (enc != OKF_ENC_PLAIN && enc != OKF_ENC_PLAIN_DICTIONARY) {
    char b[24];
    okf_pq_fail(r, "parquet: %s holds a dictionary in encoding %s, which is not supported",
                okf_pq_name_or_code(okf_pq_encoding_name(enc), enc, b));
  }
  // Every value takes at least a bit (BOOLEAN), its 4-byte length
  // (BYTE_ARRAY) or its size: the count is checked before anything is
  // allocated for it.
  const int64_t nv = ph.dictionary.num_values;
  const double size = (double) ph.uncompressed_page_size;
  double least;
  switch (c->physical) {
  case OKF_PQ_BOOLEAN: least = (double) ((nv + 7) / 8); break;
  case OKF_PQ_BYTE_ARRAY: least = 4.0 * (double) nv; break;
  case OKF_PQ_INT32: case OKF_PQ_FLOAT: least = 4.0 * (double) nv; break;
  case OKF_PQ_INT64: case OKF_PQ_DOUBLE: least = 8.0 * (double) nv; break;
  case OKF_PQ_INT96: least = 12.0 * (double) nv; break;
  default: least = (double) c->type_length * (double) nv;
  }
  if (least > size)
    okf_pq_fail(r, "parquet: %s holds a dictionary of %.0f values, more than its %.0f bytes can hold",
                (double) nv, size);
  const uint8_t *page =
      page_bytes(r, stored, (std::size_t) ph.compressed_page_size, (std::size_t) size);
  okf_pq_sink &d = r->dict;
  const std::size_t m = (std::size_t) nv;
  switch (r->form) {
  case OKF_FORM_I32: d.i32 = okf_arena_array<int32_t>(r->arena, m); break;
  case OKF_FORM_F64: d.f64 = okf_arena_array<double>(r->arena, m); break;
  case OKF_FORM_REFS: d.refs = okf_arena_array<okf_pq_ref>(r->arena, m); break;
  case OKF_FORM_IV:
    for (int j = 0; j < 3; j++) d.iv[j] = okf_arena_array<double>(r->arena, m);
    break;
  default: break;
  }
  if (r->form != OKF_FORM_NONE) okf_pq_plain_values(r, page, (std::size_t) size, nv, d);
  r->has_dict = true;
  r->n_dict = nv;
  if (c->conv == OKF_CONV_STRING || c->conv == OKF_CONV_BINARY) {
    out->dict = d.refs;
    out->n_dict = nv;
  }
}

[[noreturn]] void too_many(const okf_pq_reader *r, int64_t n, int64_t left) {
  okf_pq_fail(r, "parquet: %s holds %.0f values, more than the %.0f left in its chunk",
              (double) n, (double) left);
}

// A version 1 data page; returns its rows.
int64_t data_page_v1(okf_pq_reader *r, okf_pq_out *out, int32_t *codes,
                     const okf_pq_page_header &ph, const uint8_t *stored, int64_t base,
                     int64_t left) {
  if (!ph.has_data) header_damaged(r, "a data page has no data page header");
  const okf_pq_data_page_header &dp = ph.data;
  if (dp.num_values > left) too_many(r, dp.num_values, left);
  const std::size_t size = (std::size_t) ph.uncompressed_page_size;
  const uint8_t *page = page_bytes(r, stored, (std::size_t) ph.compressed_page_size, size);
  page_parts pp{dp.num_values, dp.encoding, 0, nullptr, 0, page, size, -1};
  const int32_t max_def = r->col->max_def;
  if (max_def > 0 && dp.num_values > 0) {
    if (dp.definition_level_encoding == OKF_ENC_RLE) {
      // A 4-byte length, then the runs.
      if (size < 4) okf_pq_fail(r, "parquet: %s is too short for its definition levels");
      uint32_t dl = okf_load_le32(page);
      if (dl > size - 4)
        okf_pq_fail(r, "parquet: the definition levels of %s run past the end of the page");
      pp.levels = 1;
      pp.lev = page + 4;
      pp.lev_len = dl;
    } else if (dp.definition_level_encoding == OKF_ENC_BIT_PACKED) {
      // The deprecated form: no length, most significant bit first.
      std::size_t dl = okf_pq_levels_packed_size(max_def, dp.num_values);
      if (dl > size)
        okf_pq_fail(r, "parquet: the definition levels of %s run past the end of the page");
      pp.levels = 2;
      pp.lev = page;
      pp.lev_len = dl;
    } else {
      char b[24];
      okf_pq_fail(r, "parquet: %s has definition levels in encoding %s, which is not supported",
                  okf_pq_name_or_code(okf_pq_encoding_name(dp.definition_level_encoding),
                                      dp.definition_level_encoding, b));
    }
    std::size_t skip = (std::size_t) (pp.lev - page) + pp.lev_len;
    pp.val = page + skip;
    pp.val_len = size - skip;
  }
  page_rows(r, out, codes, base, pp);
  return dp.num_values;
}

// A version 2 data page: levels uncompressed in front of the values, which
// may be compressed.  Returns its rows.
int64_t data_page_v2(okf_pq_reader *r, okf_pq_out *out, int32_t *codes,
                     const okf_pq_page_header &ph, const uint8_t *stored, int64_t base,
                     int64_t left) {
  if (!ph.has_data_v2) header_damaged(r, "a data page has no data page header");
  const okf_pq_data_page_header_v2 &dp = ph.data_v2;
  if (dp.num_rows != dp.num_values || dp.num_nulls > dp.num_values) {
    char detail[128];
    std::snprintf(detail, sizeof detail, "it states %.0f rows, %.0f values and %.0f nulls",
                  (double) dp.num_rows, (double) dp.num_values, (double) dp.num_nulls);
    header_damaged(r, detail);
  }
  if (dp.num_values > left) too_many(r, dp.num_values, left);
  const std::size_t n = (std::size_t) ph.compressed_page_size;
  const std::size_t size = (std::size_t) ph.uncompressed_page_size;
  const std::size_t rl = (std::size_t) dp.repetition_levels_byte_length;
  const std::size_t dl = (std::size_t) dp.definition_levels_byte_length;
  if (rl + dl > n || rl + dl > size)
    okf_pq_fail(r, "parquet: the levels of %s run past the end of the page");
  const int32_t max_def = r->col->max_def;
  if (max_def == 0 && dl != 0) header_damaged(r, "definition levels for a required column");
  if (max_def == 0 && dp.num_nulls != 0) header_damaged(r, "nulls in a required column");
  const uint8_t *vstored = stored + rl + dl;
  const std::size_t vn = n - rl - dl, vsize = size - rl - dl;
  const uint8_t *val;
  // An empty values section is empty whatever the codec.
  if (dp.is_compressed && !(vn == 0 && vsize == 0)) {
    val = page_bytes(r, vstored, vn, vsize);
  } else {
    if (vn != vsize)
      okf_pq_fail(r, "parquet: %s holds %.0f bytes of values, not the %.0f its header states",
                  (double) vn, (double) vsize);
    val = vstored;
  }
  page_parts pp{dp.num_values, dp.encoding, 0, nullptr, 0, val, vsize, dp.num_nulls};
  // A page without nulls may leave its levels out.
  if (max_def > 0 && !(dl == 0 && dp.num_nulls == 0)) {
    pp.levels = 1;
    pp.lev = stored + rl;
    pp.lev_len = dl;
  }
  page_rows(r, out, codes, base, pp);
  return dp.num_values;
}

// The detail of the header decoder's message: what follows "the page header
// is damaged (" up to the closing parenthesis, or the message itself.
void header_detail(const okf_error &e, char (&buf)[OKF_MSG_MAX]) {
  const char *t = core_text(e);
  const char *head = "the page header is damaged (";
  std::size_t h = std::strlen(head), n = std::strlen(t);
  if (std::strncmp(t, head, h) == 0 && n > h && t[n - 1] == ')') {
    std::snprintf(buf, sizeof buf, "%.*s", (int) (n - h - 1), t + h);
  } else {
    std::snprintf(buf, sizeof buf, "%s", t);
  }
}

}  // namespace

void okf_pq_read_chunk(const okf_pq_column *col, const okf_pq_chunk *chunk,
                       okf_pq_out *out, okf_arena *arena) {
  check_args(col, chunk, out);
  okf_pq_reader r{};
  r.col = col;
  r.row_group = chunk->row_group;
  r.page = 0;
  r.arena = arena;
  r.codec = chunk->codec;
  r.form = okf_pq_form_of(col->conv);
  r.keep_pages = r.form == OKF_FORM_REFS;
  r.codec_pool.parent = arena;
  out->dict = nullptr;
  out->n_dict = 0;
  out->int_min_seen = false;
  int32_t *codes =
      col->conv == OKF_CONV_STRING || col->conv == OKF_CONV_BINARY ? out->codes : nullptr;

  const uint8_t *bytes = chunk->bytes;
  const int64_t rows = chunk->rows;
  std::size_t pos = 0, bound = chunk->len;
  int64_t done = 0;
  bool seen_data = false;
  while (done < rows) {
    if (pos >= bound)
      okf_throw("parquet: column '%s' in row group %d ends after %.0f of its %.0f values",
                col->name, (int) r.row_group, (double) done, (double) rows);
    r.page++;
    okf_pq_page_header ph;
    try {
      okf_pq_read_page_header(bytes + pos, chunk->avail - pos, &ph);
    } catch (const okf_error &e) {
      char detail[OKF_MSG_MAX];
      header_detail(e, detail);
      header_damaged(&r, detail);
    }
    if (ph.header_size == 0) header_damaged(&r, "it takes no bytes");
    if (r.page == 1 && ph.type == OKF_PAGE_DICTIONARY) {
      // A writer's stated chunk size may leave out the dictionary page's
      // header: pages may run that much past it, never past what there is.
      std::size_t extra = chunk->avail - chunk->len;
      bound += ph.header_size < extra ? ph.header_size : extra;
    }
    const std::size_t body = pos + ph.header_size;
    const std::size_t n = (std::size_t) ph.compressed_page_size;
    if (body > bound || n > bound - body)
      okf_pq_fail(&r, "parquet: %s runs past the end of its chunk");
    const uint8_t *stored = bytes + body;
    pos = body + n;
    if (ph.has_crc && okf_pq_crc32(stored, n) != ph.crc)
      okf_pq_fail(&r, "parquet: %s fails its CRC-32 check");
    switch (ph.type) {
    case OKF_PAGE_INDEX:
      break;
    case OKF_PAGE_DICTIONARY:
      dictionary_page(&r, out, ph, stored, seen_data);
      break;
    case OKF_PAGE_DATA:
      seen_data = true;
      done += data_page_v1(&r, out, codes, ph, stored, done, rows - done);
      break;
    case OKF_PAGE_DATA_V2:
      seen_data = true;
      done += data_page_v2(&r, out, codes, ph, stored, done, rows - done);
      break;
    default: {
      char b[24];
      okf_pq_fail(&r, "parquet: %s has page type %s, which is not supported",
                  okf_pq_name_or_code(okf_pq_page_type_name(ph.type), ph.type, b));
    }
    }
  }
}
