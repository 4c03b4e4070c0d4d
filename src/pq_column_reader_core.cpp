// The column reader: the page walk, the dictionary page, and the assembly
// of a data page's present values and absent rows.  R-free.  See
// pq_column_reader_core.h.
#include "pq_column_reader_core.h"
#include "pq_assemble_core.h"
#include "pq_codec_core.h"
#include "pq_decode_core.h"
#include "pq_levels_core.h"
#include "pq_page_core.h"

#include <cstring>

namespace {

// One chunk's reading.
struct reader {
  const okf_pq_column *col;
  okf_pq_out *out;
  int32_t *codes;          // out->codes for STRING and BINARY, else null
  okf_pq_values_ctx vx;    // what the value decoders are handed; vx.where is
                           // the current page
  okf_pq_pages pages;      // framing and decompression
  okf_pq_dict dict;
  okf_pq_scratch level_buf, value_buf;
  okf_pq_assembly *nest;   // a nested column's assembly, else null
  int64_t values;          // a nested column's values so far
};

// ---- arguments -----------------------------------------------------------

void check_args(const okf_pq_column *col, const okf_pq_chunk *chunk, const okf_pq_out *out,
                bool nested) {
  const char *name = col->name != nullptr ? col->name : "?";
  if (!okf_pq_conv_fits(col) || (col->max_rep > 0) != nested)
    okf_throw("parquet: internal: column '%s' cannot be read with conversion %d", name,
              (int) col->conv);
  if (chunk->rows < 0 || chunk->len > chunk->avail || (chunk->bytes == nullptr && chunk->avail > 0))
    okf_throw("parquet: internal: column '%s' has a chunk of bad bounds", name);
  if (!okf_pq_codec_available(chunk->codec)) {
    char b[24];
    okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: column '%s' uses codec %s, which is not supported",
                   name, okf_pq_name_or_code(okf_pq_codec_name(chunk->codec), chunk->codec, b));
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
void fill_na(int32_t form, okf_pq_out *out, int64_t base, int64_t n) {
  switch (form) {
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

void spread_rows(int32_t form, okf_pq_out *out, int64_t base, int64_t n, int64_t present,
                 const uint8_t *def) {
  switch (form) {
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

// The page's definition levels into r's level memory (*def); returns the
// present count (n when the page has no levels).
int64_t page_levels(reader *r, const okf_pq_page &pp, uint8_t **def) {
  const int64_t n = pp.n;
  *def = nullptr;
  if (pp.levels == OKF_LEVELS_NONE || n == 0) return n;
  *def = okf_pq_scratch_take(&r->level_buf, (std::size_t) n);
  const okf_pq_where &at = r->vx.where;
  const int32_t max_def = r->col->max_def;
  if (pp.levels == OKF_LEVELS_HYBRID)
    return okf_pq_levels_hybrid(at, max_def, pp.lev, pp.lev_len, n, *def);
  return okf_pq_levels_packed(at, max_def, pp.lev, n, *def);
}

// The output's arrays from row `at` on.
okf_pq_sink sink_at(const okf_pq_out *out, int64_t at) {
  okf_pq_sink s{};
  s.i32 = out->i32 != nullptr ? out->i32 + at : nullptr;
  s.f64 = out->f64 != nullptr ? out->f64 + at : nullptr;
  s.refs = out->refs != nullptr ? out->refs + at : nullptr;
  for (int j = 0; j < 3; j++) s.iv[j] = out->iv[j] != nullptr ? out->iv[j] + at : nullptr;
  return s;
}

// Writes a data page's rows into out from row `base`: present values are
// decoded into the tail of the page's rows, then spread over them.
void page_rows(reader *r, int64_t base, const okf_pq_page &pp) {
  okf_pq_check_encoding(r->vx, pp.encoding);
  okf_pq_out *out = r->out;
  int32_t *codes = r->codes;
  const int32_t form = r->vx.form;
  const int64_t n = pp.n;
  uint8_t *def;
  const int64_t present = page_levels(r, pp, &def);
  if (pp.nulls >= 0 && pp.nulls != n - present)
    okf_throw("parquet: %s states %.0f nulls, but its definition levels give %.0f",
              okf_pq_place(r->vx.where).text, (double) pp.nulls, (double) (n - present));
  const bool indexed =
      pp.encoding == OKF_ENC_PLAIN_DICTIONARY || pp.encoding == OKF_ENC_RLE_DICTIONARY;
  if (codes != nullptr && !indexed) fill(codes + base, n, -1);
  if (form == OKF_FORM_NONE || present == 0) {
    fill_na(form, out, base, n);
    if (codes != nullptr && indexed) fill(codes + base, n, -1);
    return;
  }
  const int64_t tail = base + n - present;
  const okf_pq_sink s = sink_at(out, tail);
  int32_t *tail_codes = codes != nullptr && indexed ? codes + tail : nullptr;
  okf_pq_page_values(r->vx, pp.encoding, pp.val, pp.val_len, present, s, r->dict, tail_codes);
  if (!out->int_min_seen) out->int_min_seen = has_int_min(r->col->conv, s, present);
  if (present < n) {
    if (tail_codes != nullptr)
      spread2(out->refs + base, codes + base, def, n, present, okf_pq_ref{nullptr, 0}, -1);
    else
      spread_rows(form, out, base, n, present, def);
  }
}

// A nested column's data page: its levels fed to the assembly, its present
// values decoded densely after those of the pages before.
void page_nested(reader *r, const okf_pq_page &pp) {
  okf_pq_check_encoding(r->vx, pp.encoding);
  const okf_pq_where &at = r->vx.where;
  const okf_pq_column *col = r->col;
  const int64_t n = pp.n;
  if (n == 0) return;
  if (pp.levels == OKF_LEVELS_PACKED || pp.rep_levels != OKF_LEVELS_HYBRID)
    okf_throw_kind(OKF_ERR_UNSUPPORTED,
                   "parquet: %s has levels in encoding BIT_PACKED in a nested column, which is "
                   "not supported", okf_pq_place(at).text);
  uint8_t *rep = okf_pq_scratch_take(&r->level_buf, 2 * (std::size_t) n);
  uint8_t *def = rep + n;
  okf_pq_levels_hybrid_values(at, "repetition", col->max_rep, pp.rep, pp.rep_len, n, rep);
  if (pp.levels == OKF_LEVELS_HYBRID)
    okf_pq_levels_hybrid_values(at, "definition", col->max_def, pp.lev, pp.lev_len, n, def);
  else
    std::memset(def, col->max_def, (std::size_t) n);  // a version 2 page without nulls
  const bool v2 = pp.type == OKF_PAGE_DATA_V2;
  okf_pq_piece_counts got = okf_pq_assembly_feed(r->nest, at, rep, def, n, !v2);
  okf_pq_assembly_check_page(at, got, pp.nulls >= 0 ? n - pp.nulls : -1, pp.rows);
  const int64_t present = got.values;
  okf_pq_out *out = r->out;
  const bool indexed =
      pp.encoding == OKF_ENC_PLAIN_DICTIONARY || pp.encoding == OKF_ENC_RLE_DICTIONARY;
  int32_t *codes = r->codes != nullptr ? r->codes + r->values : nullptr;
  if (codes != nullptr && !indexed) fill(codes, present, -1);
  if (r->vx.form == OKF_FORM_NONE || present == 0) {
    fill_na(r->vx.form, out, r->values, present);
    r->values += present;
    return;
  }
  const okf_pq_sink s = sink_at(out, r->values);
  okf_pq_page_values(r->vx, pp.encoding, pp.val, pp.val_len, present, s, r->dict,
                     indexed ? codes : nullptr);
  if (!out->int_min_seen) out->int_min_seen = has_int_min(col->conv, s, present);
  r->values += present;
}

// ---- pages -----------------------------------------------------------------

// The dictionary page's header, checked: one dictionary, before the data
// pages, PLAIN, and no more values than its bytes can hold (checked before
// anything is allocated for them).
void check_dictionary(const reader *r, const okf_pq_page_header &ph, bool seen_data) {
  const okf_pq_where &at = r->vx.where;
  if (!ph.has_dictionary)
    okf_pq_header_damaged(at, "a dictionary page has no dictionary page header");
  if (r->dict.present)
    okf_throw("parquet: column '%s' in row group %d has a second dictionary page (page %.0f)",
              at.column, (int) at.row_group, (double) at.page);
  if (seen_data)
    okf_throw("parquet: %s is a dictionary page after data pages", okf_pq_place(at).text);
  const int32_t enc = ph.dictionary.encoding;
  if (enc != OKF_ENC_PLAIN && enc != OKF_ENC_PLAIN_DICTIONARY) {
    char b[24];
    okf_throw_kind(OKF_ERR_UNSUPPORTED,
                   "parquet: %s holds a dictionary in encoding %s, which is not supported",
                   okf_pq_place(at).text, okf_pq_name_or_code(okf_pq_encoding_name(enc), enc, b));
  }
  const int64_t nv = ph.dictionary.num_values;
  const double size = (double) ph.uncompressed_page_size;
  if (okf_pq_plain_least(r->col, nv) > size)
    okf_throw("parquet: %s holds a dictionary of %.0f values, more than its %.0f bytes can hold",
              okf_pq_place(at).text, (double) nv, size);
}

// Decodes the dictionary once into the column's final form.
void dictionary_page(reader *r, const okf_pq_page_header &ph, const uint8_t *stored,
                     bool seen_data) {
  check_dictionary(r, ph, seen_data);
  okf_pq_page page;
  okf_pq_frame_dictionary(&r->pages, r->vx.where, ph, stored, &page);
  okf_pq_sink &d = r->dict.values;
  okf_arena *arena = r->vx.arena;
  const int64_t nv = page.n;
  const std::size_t m = (std::size_t) nv;
  switch (r->vx.form) {
  case OKF_FORM_I32: d.i32 = okf_arena_array<int32_t>(arena, m); break;
  case OKF_FORM_F64: d.f64 = okf_arena_array<double>(arena, m); break;
  case OKF_FORM_REFS: d.refs = okf_arena_array<okf_pq_ref>(arena, m); break;
  case OKF_FORM_IV:
    for (int j = 0; j < 3; j++) d.iv[j] = okf_arena_array<double>(arena, m);
    break;
  default: break;
  }
  if (r->vx.form != OKF_FORM_NONE) okf_pq_plain_values(r->vx, page.val, page.val_len, nv, d);
  r->dict.present = true;
  r->dict.n = nv;
  if (r->col->conv == OKF_CONV_STRING || r->col->conv == OKF_CONV_BINARY) {
    r->out->dict = d.refs;
    r->out->n_dict = nv;
  }
}

// A data page of either version; returns its rows.
int64_t data_page(reader *r, const okf_pq_page_header &ph, const uint8_t *stored, int64_t base,
                  int64_t left) {
  okf_pq_page page;
  okf_pq_frame_data(&r->pages, r->vx.where, ph, stored, left, &page);
  if (r->nest != nullptr)
    page_nested(r, page);
  else
    page_rows(r, base, page);
  return page.n;
}

void start(reader *r, const okf_pq_column *col, const okf_pq_chunk *chunk, okf_pq_out *out,
           okf_arena *arena) {
  *r = reader{};
  r->col = col;
  r->out = out;
  r->codes = col->conv == OKF_CONV_STRING || col->conv == OKF_CONV_BINARY ? out->codes : nullptr;
  const int32_t form = okf_pq_form_of(col->conv);
  // Values of the column stay views into page memory (STRING, BINARY,
  // UUID, INT64_TEXT): no page's memory may be used twice.
  const bool keep_pages = form == OKF_FORM_REFS;
  okf_pq_scratch_start(&r->level_buf, arena, false);
  okf_pq_scratch_start(&r->value_buf, arena, keep_pages);
  okf_pq_pages_start(&r->pages, chunk->codec, col->max_def, col->max_rep, arena, keep_pages);
  r->vx.col = col;
  r->vx.form = form;
  r->vx.where = okf_pq_where{col->name, chunk->row_group, 0};
  r->vx.arena = arena;
  r->vx.scratch = &r->value_buf;
  out->dict = nullptr;
  out->n_dict = 0;
  out->int_min_seen = false;
}

// Walks the chunk's pages until `entries` level entries (rows of a flat
// column) are read.
void read_pages(reader *r, const okf_pq_chunk *chunk, int64_t entries) {
  okf_pq_where &at = r->vx.where;
  const uint8_t *bytes = chunk->bytes;
  std::size_t pos = 0, bound = chunk->len;
  int64_t done = 0;
  bool seen_data = false;
  while (done < entries) {
    if (pos >= bound)
      okf_throw("parquet: column '%s' in row group %d ends after %.0f of its %.0f values",
                r->col->name, (int) at.row_group, (double) done, (double) entries);
    at.page++;
    okf_pq_page_header ph;
    okf_pq_page_header_at(at, bytes + pos, chunk->avail - pos, &ph);
    if (at.page == 1 && ph.type == OKF_PAGE_DICTIONARY) {
      // A writer's stated chunk size may leave out the dictionary page's
      // header: pages may run that much past it, never past what there is.
      std::size_t extra = chunk->avail - chunk->len;
      bound += ph.header_size < extra ? ph.header_size : extra;
    }
    const uint8_t *stored = okf_pq_page_stored(at, ph, bytes, bound, &pos);
    switch (ph.type) {
    case OKF_PAGE_INDEX:
      break;
    case OKF_PAGE_DICTIONARY:
      dictionary_page(r, ph, stored, seen_data);
      break;
    case OKF_PAGE_DATA:
    case OKF_PAGE_DATA_V2:
      seen_data = true;
      done += data_page(r, ph, stored, done, entries - done);
      break;
    default: {
      char b[24];
      okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: %s has page type %s, which is not supported",
                     okf_pq_place(at).text,
                     okf_pq_name_or_code(okf_pq_page_type_name(ph.type), ph.type, b));
    }
    }
  }
}

}  // namespace

void okf_pq_read_chunk(const okf_pq_column *col, const okf_pq_chunk *chunk,
                       okf_pq_out *out, okf_arena *arena) {
  check_args(col, chunk, out, false);
  reader r;
  start(&r, col, chunk, out, arena);
  read_pages(&r, chunk, chunk->rows);
}

int64_t okf_pq_read_nested_chunk(const okf_pq_column *col, const okf_pq_chunk *chunk,
                                 int64_t entries, okf_pq_out *out, okf_pq_assembly *a,
                                 okf_arena *arena) {
  check_args(col, chunk, out, true);
  if (entries < chunk->rows || entries > a->cap || a->entries != 0 || a->finished ||
      a->max_def != col->max_def || a->max_rep != col->max_rep)
    okf_throw("parquet: internal: column '%s' has a nested chunk of bad bounds", col->name);
  reader r;
  start(&r, col, chunk, out, arena);
  r.nest = a;
  read_pages(&r, chunk, entries);
  okf_pq_assembly_finish(a, r.vx.where, chunk->rows);
  return r.values;
}
