// The column-chunk writer (see pq_column_writer_core.h), in stages: the
// nulls (and a nested leaf's definition levels), the dictionary (strings
// and factors), the statistics, and the pages.  Values are taken from the
// input rows as each page is made: nothing is copied per value but a
// dictionary's indices.
#include "pq_column_writer_core.h"

#include <cmath>
#include <cstring>

#include "okf_core.h"
#include "okf_varint_core.h"
#include "pq_codec_core.h"
#include "pq_dict_build_core.h"
#include "pq_format_core.h"
#include "pq_hybrid_encode_core.h"
#include "pq_rows_core.h"
#include "pq_thrift_write_core.h"
#include "pq_values_core.h"

namespace {

// The chunk as the pages take it.
struct chunk_values {
  std::size_t count;         // present values
  const uint8_t *present;    // per row: 1 present, 0 null; null when no row is null
  const uint32_t *idx;       // dictionary indices per present value, or null (PLAIN)
  const okf_pq_ref *dict;
  int64_t n_dict;
  const uint8_t *def;        // a nested leaf: each entry's definition level as written
};

// Where the page bytes go, and the running totals.
struct page_out {
  const okf_pqw_options *opt;
  const okf_pqw_sink *sink;
  okf_pqw_chunk *chunk;
  std::size_t max_pieces;
  okf_arena *arena;
};

// The definition level of a nested leaf's entries that hold a slot.
inline int32_t slot_def(const okf_pqw_input *in) { return in->max_def - (in->optional ? 1 : 0); }

// The row (from 1, in the whole column) that holds row or slot i.
double row_of(const okf_pqw_input *in, std::size_t i) {
  if (in->def == nullptr) return in->first_row + (double) i;
  const int32_t d = slot_def(in);
  double rows = 0;
  std::size_t s = 0;
  for (std::size_t e = 0; e < in->n_levels; e++) {
    if (in->rep == nullptr || in->rep[e] == 0) rows++;
    if (in->def[e] >= d && s++ == i) break;
  }
  return in->first_row + rows - 1;
}

[[noreturn]] void fail_row(const okf_pqw_input *in, std::size_t i, const char *what) {
  okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: column '%s' %s (row %.0f)", in->name, what,
                 row_of(in, i));
}

[[noreturn]] void bad_levels(const okf_pqw_input *in, const char *what) {
  okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: the levels of column '%s' %s", in->name,
                 what);
}

[[noreturn]] void fail_page_size(const okf_pqw_input *in, const char *page) {
  okf_throw_kind(OKF_ERR_ARGUMENT,
                 "parquet: column '%s' needs a%s page larger than 2^31 - 1 bytes, which Parquet "
                 "cannot hold", in->name, page);
}

inline bool is_r_na(double x) {
  if (!std::isnan(x)) return false;
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return (uint32_t) b == 1954;
}

inline uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

// ---- stage 1: nulls ----------------------------------------------------------

// Per row: 1 when present.  Returns the count of present rows.
template <class F>
std::size_t flag_rows(std::size_t n, uint8_t *present, F is_present) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; i++) {
    const uint8_t p = is_present(i);
    present[i] = p;
    count += p;
  }
  return count;
}

std::size_t flag_present(const okf_pqw_input *in, uint8_t *present) {
  const std::size_t n = in->n;
  switch (in->kind) {
    case OKF_PQW_DOUBLE:
      return flag_rows(n, present, [in](std::size_t i) { return !is_r_na(in->f64[i]); });
    case OKF_PQW_MICROS:
    case OKF_PQW_DAYS:
      return flag_rows(n, present, [in](std::size_t i) { return !std::isnan(in->f64[i]); });
    case OKF_PQW_INT64:
      return flag_rows(n, present, [in](std::size_t i) { return in->i64[i] != INT64_MIN; });
    case OKF_PQW_BYTES:
      return flag_rows(n, present, [in](std::size_t i) { return in->refs[i].p != nullptr; });
    default:
      return flag_rows(n, present, [in](std::size_t i) { return in->i32[i] != INT32_MIN; });
  }
}

// Sets v->present (null when every row is present) and v->count.
void find_nulls(const okf_pqw_input *in, chunk_values *v, okf_arena *arena) {
  uint8_t *present = static_cast<uint8_t *>(okf_arena_bytes(arena, in->n));
  const std::size_t count = flag_present(in, present);
  v->count = count;
  v->present = count == in->n ? nullptr : present;
  if (count < in->n && !in->optional) {
    std::size_t i = 0;
    while (present[i]) i++;
    fail_row(in, i, "holds a missing value but was declared without them");
  }
}

// A nested leaf's definition levels as written: an entry that holds a slot
// gets the maximum when its value is present.  Checks the levels against
// the slots.
void nested_levels(const okf_pqw_input *in, chunk_values *v, okf_arena *arena) {
  if (in->max_def < 1 || in->max_def > 255 || in->max_rep < 0 || in->max_rep > 255 ||
      (in->max_rep > 0) != (in->rep != nullptr))
    bad_levels(in, "have a wrong maximum");
  if (in->n_levels > (std::size_t) INT32_MAX || in->n_levels < in->n)
    bad_levels(in, "are too many or too few");
  if (in->n_levels > 0 && in->rep != nullptr && in->rep[0] != 0)
    bad_levels(in, "do not start a row");
  const int32_t d = slot_def(in);
  const uint8_t top = (uint8_t) in->max_def;
  uint8_t *out = static_cast<uint8_t *>(okf_arena_bytes(arena, in->n_levels));
  std::size_t s = 0;
  for (std::size_t e = 0; e < in->n_levels; e++) {
    uint8_t x = in->def[e];
    if (x > d) bad_levels(in, "go above the leaf");
    if (x == d) {
      if (s == in->n) bad_levels(in, "hold more slots than values");
      if (v->present == nullptr || v->present[s]) x = top;
      s++;
    }
    out[e] = x;
  }
  if (s != in->n) bad_levels(in, "hold fewer slots than values");
  v->def = out;
}

// ---- stage 2: values that need a pass of their own ---------------------------

void check_utf8_row(std::size_t row, void *ctx) {
  const okf_pqw_input *in = static_cast<const okf_pqw_input *>(ctx);
  if (okf_utf8_check(in->refs[row].p, (uint64_t) in->refs[row].n) != OKF_UTF8_OK)
    fail_row(in, row, "holds a string that is not valid UTF-8");
}

void check_utf8_all(const okf_pqw_input *in) {
  for (std::size_t i = 0; i < in->n; i++)
    if (in->refs[i].p != nullptr) check_utf8_row(i, const_cast<okf_pqw_input *>(in));
}

void codes_to_indices(const okf_pqw_input *in, chunk_values *v, okf_arena *arena) {
  uint32_t *idx = static_cast<uint32_t *>(okf_arena_bytes(arena, v->count * sizeof(uint32_t)));
  std::size_t k = 0;
  for (std::size_t i = 0; i < in->n; i++) {
    const int32_t c = in->i32[i];
    if (c == INT32_MIN) continue;
    if (c < 1 || c > in->n_dict) fail_row(in, i, "holds a factor code outside its levels");
    idx[k++] = (uint32_t) (c - 1);
  }
  if (in->check_utf8)
    for (int64_t e = 0; e < in->n_dict; e++)
      if (okf_utf8_check(in->dict[e].p, (uint64_t) in->dict[e].n) != OKF_UTF8_OK)
        okf_throw_kind(OKF_ERR_ARGUMENT,
                       "parquet: column '%s' has a level that is not valid UTF-8 (level %.0f)",
                       in->name, (double) e + 1);
  v->idx = idx;
  v->dict = in->dict;
  v->n_dict = in->n_dict;
}

// Strings: a dictionary when the distinct values are at most half of them
// and take at most OKF_PQW_DICT_BYTES, else PLAIN.  Either way each value is
// checked to be UTF-8 when asked (with a dictionary, once per entry).
void string_values(const okf_pqw_input *in, const okf_pqw_options *opt, chunk_values *v,
                   okf_arena *arena) {
  okf_pq_dict d;
  if (opt->dictionary && v->count >= 2 &&
      okf_pq_dict_build(in->refs, in->n, v->count / 2, OKF_PQW_DICT_BYTES,
                        in->check_utf8 ? check_utf8_row : nullptr,
                        const_cast<okf_pqw_input *>(in), &d, arena)) {
    v->idx = d.idx;
    v->dict = d.entries;
    v->n_dict = (int64_t) d.n_entries;
    return;
  }
  if (in->check_utf8) check_utf8_all(in);
}

void make_values(const okf_pqw_input *in, const okf_pqw_options *opt, chunk_values *v,
                 okf_arena *arena) {
  switch (in->kind) {
    case OKF_PQW_BOOLEAN:
    case OKF_PQW_INT32:
    case OKF_PQW_DOUBLE:
    case OKF_PQW_INT64: return;
    case OKF_PQW_MICROS:
      // Every value is converted when its page is made; one that does not
      // fit is found here, before any of the chunk is written.  Below 9.2e12
      // seconds every value fits (2^63 microseconds are about 9.22e12
      // seconds).
      for (std::size_t i = 0; i < in->n; i++) {
        int64_t c;
        const double x = in->f64[i];
        if (!(std::fabs(x) < 9.2e12) && !std::isnan(x) && !okf_pqw_micros(x, &c))
          fail_row(in, i, "holds a date-time that does not fit a TIMESTAMP in microseconds");
      }
      return;
    case OKF_PQW_DAYS:
      for (std::size_t i = 0; i < in->n; i++) {
        const double d = std::floor(in->f64[i]);
        if (!std::isnan(d) && !(std::fabs(d) <= INT32_MAX))
          fail_row(in, i, "holds a date outside the range of a Parquet DATE");
      }
      return;
    case OKF_PQW_CODES: return codes_to_indices(in, v, arena);
    case OKF_PQW_BYTES: return string_values(in, opt, v, arena);
    default: okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: unknown kind of column");
  }
}

// ---- stage 3: statistics -------------------------------------------------------

// Unsigned byte order, shorter first on a tie.
inline bool bytes_less(const okf_pq_ref &a, const okf_pq_ref &b) {
  const std::size_t m = (std::size_t) (a.n < b.n ? a.n : b.n);
  const int c = m ? std::memcmp(a.p, b.p, m) : 0;
  return c < 0 || (c == 0 && a.n < b.n);
}

void set_minmax(okf_pqw_chunk *out, const uint8_t *lo, std::size_t lo_n, const uint8_t *hi,
                std::size_t hi_n, okf_arena *arena) {
  uint8_t *a = static_cast<uint8_t *>(okf_arena_bytes(arena, lo_n + hi_n));
  if (lo_n) std::memcpy(a, lo, lo_n);
  if (hi_n) std::memcpy(a + lo_n, hi, hi_n);
  out->min = a;
  out->min_len = lo_n;
  out->max = a + lo_n;
  out->max_len = hi_n;
  out->has_minmax = true;
}

// The smallest and largest of the views r[i] with use[i] (all when use is
// null; null views are skipped).
void bytes_minmax(const okf_pq_ref *r, std::size_t n, const bool *use, okf_pqw_chunk *out,
                  okf_arena *arena) {
  const okf_pq_ref *lo = nullptr, *hi = nullptr;
  for (std::size_t i = 0; i < n; i++) {
    if ((use != nullptr && !use[i]) || r[i].p == nullptr) continue;
    if (lo == nullptr || bytes_less(r[i], *lo)) lo = &r[i];
    if (hi == nullptr || bytes_less(*hi, r[i])) hi = &r[i];
  }
  if (lo == nullptr || (std::size_t) lo->n > OKF_PQW_STAT_BYTES ||
      (std::size_t) hi->n > OKF_PQW_STAT_BYTES)
    return;
  set_minmax(out, lo->p, (std::size_t) lo->n, hi->p, (std::size_t) hi->n, arena);
}

// Smallest and largest of the values other than `skip` (the null).
template <class T>
void int_minmax(const T *x, std::size_t n, T skip, T *lo, T *hi) {
  T a = 0, b = 0;
  bool any = false;
  for (std::size_t i = 0; i < n; i++) {
    if (x[i] == skip) continue;
    a = !any || x[i] < a ? x[i] : a;
    b = !any || x[i] > b ? x[i] : b;
    any = true;
  }
  *lo = a;
  *hi = b;
}

// Doubles without NaN (nulls included); false when there are none.
bool double_minmax(const double *x, std::size_t n, double *lo, double *hi) {
  bool any = false;
  double a = 0, b = 0;
  for (std::size_t i = 0; i < n; i++) {
    const double v = x[i];
    if (std::isnan(v)) continue;
    a = !any || v < a ? v : a;
    b = !any || v > b ? v : b;
    any = true;
  }
  *lo = a;
  *hi = b;
  return any;
}

// Numbers, as PLAIN values; called only when some value is present.
void number_minmax(const okf_pqw_input *in, okf_pqw_chunk *out, okf_arena *arena) {
  uint8_t lo[8], hi[8];
  std::size_t size = 8;
  if (in->kind == OKF_PQW_BOOLEAN || in->kind == OKF_PQW_INT32) {
    int32_t a, b;
    int_minmax(in->i32, in->n, INT32_MIN, &a, &b);
    size = in->kind == OKF_PQW_BOOLEAN ? 1 : 4;
    if (size == 1) {
      lo[0] = (uint8_t) a;
      hi[0] = (uint8_t) b;
    } else {
      okf_store_le32(lo, (uint32_t) a);
      okf_store_le32(hi, (uint32_t) b);
    }
  } else if (in->kind == OKF_PQW_DAYS) {
    double a, b;
    double_minmax(in->f64, in->n, &a, &b);
    okf_store_le32(lo, (uint32_t) (int32_t) std::floor(a));
    okf_store_le32(hi, (uint32_t) (int32_t) std::floor(b));
    size = 4;
  } else if (in->kind == OKF_PQW_INT64) {
    int64_t a, b;
    int_minmax(in->i64, in->n, INT64_MIN, &a, &b);
    okf_store_le64(lo, (uint64_t) a);
    okf_store_le64(hi, (uint64_t) b);
  } else if (in->kind == OKF_PQW_MICROS) {
    // The conversion keeps order: the extremes of the seconds convert to
    // the extremes of the microseconds.
    double a, b;
    int64_t ca = 0, cb = 0;
    double_minmax(in->f64, in->n, &a, &b);
    okf_pqw_micros(a, &ca);
    okf_pqw_micros(b, &cb);
    okf_store_le64(lo, (uint64_t) ca);
    okf_store_le64(hi, (uint64_t) cb);
  } else {
    // NaNs are left out; a zero minimum is written as -0 and a zero maximum
    // as +0, so that readers never exclude a zero of the other sign.
    double a, b;
    if (!double_minmax(in->f64, in->n, &a, &b)) return;
    okf_store_le64(lo, bits_of(a == 0 ? -0.0 : a));
    okf_store_le64(hi, bits_of(b == 0 ? 0.0 : b));
  }
  set_minmax(out, lo, size, hi, size, arena);
}

void statistics(const okf_pqw_input *in, const chunk_values *v, okf_pqw_chunk *out,
                okf_arena *arena) {
  if (v->count == 0) return;
  if (v->idx != nullptr) {
    // Only the entries some row uses (a factor's unused levels are not values).
    bool *use = okf_arena_array<bool>(arena, (std::size_t) v->n_dict);
    for (std::size_t i = 0; i < v->count; i++) use[v->idx[i]] = true;
    return bytes_minmax(v->dict, (std::size_t) v->n_dict, use, out, arena);
  }
  if (in->kind == OKF_PQW_BYTES) return bytes_minmax(in->refs, in->n, nullptr, out, arena);
  number_minmax(in, out, arena);
}

// ---- stage 4: pages -------------------------------------------------------------

// A data page: rows (slots) [r0, r1), present values [k0, k1), and a nested
// leaf's level entries [e0, e1).
struct page_rows {
  std::size_t r0, r1, k0, k1, e0, e1;
};

int value_bits(const okf_pqw_input *in, const chunk_values *v) {
  if (v->idx != nullptr) return okf_hybrid_width((uint64_t) v->n_dict);
  switch (in->kind) {
    case OKF_PQW_BOOLEAN: return 1;
    case OKF_PQW_INT32:
    case OKF_PQW_DAYS: return 32;
    default: return 64;
  }
}

// The rows of the next data page after `prev` (the first when prev.r1 is
// 0): fixed-width values fill page_size bytes; PLAIN strings end a page
// after the value that brings it to page_size bytes.
page_rows next_page(const okf_pqw_input *in, const chunk_values *v, const okf_pqw_options *opt,
                    page_rows prev) {
  page_rows p{prev.r1, prev.r1, prev.k1, prev.k1, prev.e1, prev.e1};
  const std::size_t n = in->n;
  if (in->kind == OKF_PQW_BYTES && v->idx == nullptr) {
    std::size_t bytes = 0;
    while (p.r1 < n && bytes < opt->page_size) {
      const okf_pq_ref &r = in->refs[p.r1++];
      if (r.p == nullptr) continue;
      bytes += 4 + (std::size_t) r.n;
      p.k1++;
    }
    return p;
  }
  const std::size_t bits = (std::size_t) value_bits(in, v);
  std::size_t per = opt->page_size >= SIZE_MAX / 8 ? n : opt->page_size * 8 / bits;
  per = per < 1 ? 1 : per;
  p.r1 = n - p.r0 > per ? p.r0 + per : n;
  if (v->present == nullptr) {
    p.k1 = p.r1;
  } else {
    for (std::size_t r = p.r0; r < p.r1; r++) p.k1 += v->present[r];
  }
  return p;
}

// The rows of a nested leaf's next data page after `prev`: its values fill
// page_size bytes (counted as next_page counts them), then the page runs on
// to the end of the row it is in.
page_rows next_nested_page(const okf_pqw_input *in, const chunk_values *v,
                           const okf_pqw_options *opt, page_rows prev) {
  page_rows p{prev.r1, prev.r1, prev.k1, prev.k1, prev.e1, prev.e1};
  const int32_t d = slot_def(in);
  const bool plain_bytes = in->kind == OKF_PQW_BYTES && v->idx == nullptr;
  const uint64_t bits = plain_bytes ? 0 : (uint64_t) value_bits(in, v);
  const uint64_t limit = (uint64_t) opt->page_size * 8;
  uint64_t used = 0;
  std::size_t e = p.e0;
  for (; e < in->n_levels; e++) {
    if (used >= limit && e > p.e0 && (in->rep == nullptr || in->rep[e] == 0)) break;
    if (in->def[e] < d) continue;
    if (v->present == nullptr || v->present[p.r1]) {
      used += plain_bytes ? 8 * (4 + (uint64_t) in->refs[p.r1].n) : bits;
      p.k1++;
    }
    p.r1++;
  }
  p.e1 = e;
  return p;
}

page_rows next_any_page(const okf_pqw_input *in, const chunk_values *v,
                        const okf_pqw_options *opt, page_rows prev) {
  return in->def != nullptr ? next_nested_page(in, v, opt, prev) : next_page(in, v, opt, prev);
}

// Whether `p` is the chunk's last page.
inline bool last_page(const okf_pqw_input *in, const page_rows &p) {
  return in->def != nullptr ? p.e1 >= in->n_levels : p.r1 >= in->n;
}

// Bytes of a run of level entries of values up to `max`, with its length.
inline double levels_bound(std::size_t entries, int32_t max) {
  return 4.0 + (double) okf_hybrid_bound(entries, okf_hybrid_width((uint64_t) max + 1));
}

std::size_t body_bound(const okf_pqw_input *in, const chunk_values *v, const page_rows &p) {
  double b = in->optional ? 4.0 + (double) okf_hybrid_bound(p.r1 - p.r0, 1) : 0.0;
  if (in->def != nullptr) {
    b = levels_bound(p.e1 - p.e0, in->max_def);
    if (in->max_rep > 0) b += levels_bound(p.e1 - p.e0, in->max_rep);
  }
  const std::size_t m = p.k1 - p.k0;
  if (v->idx != nullptr) {
    b += 1.0 + (double) okf_hybrid_bound(m, value_bits(in, v));
  } else if (in->kind == OKF_PQW_BYTES) {
    for (std::size_t r = p.r0; r < p.r1; r++)
      if (in->refs[r].p != nullptr) b += 4.0 + in->refs[r].n;
  } else {
    // Values are stored for every row, a null's then overwritten: room for
    // one more.
    b += (double) m * value_bits(in, v) / 8.0 + 9.0;
  }
  if (b > (double) INT32_MAX) fail_page_size(in, "");
  return (std::size_t) b;
}

uint8_t *put_levels(const chunk_values *v, const page_rows &p, uint8_t *o) {
  uint8_t *start = o + 4;
  const std::size_t rows = p.r1 - p.r0;
  std::size_t len;
  if (v->present == nullptr) {
    // One RLE run of 1s.
    len = okf_put_varint(start, (uint64_t) rows << 1);
    start[len++] = 1;
  } else {
    len = okf_hybrid_encode8(v->present + p.r0, rows, 1, start);
  }
  okf_store_le32(o, (uint32_t) len);
  return start + len;
}

// n levels of values up to `max`, after their 4-byte length.
uint8_t *put_level_run(const uint8_t *x, std::size_t n, int32_t max, uint8_t *o) {
  const std::size_t len = okf_hybrid_encode8(x, n, okf_hybrid_width((uint64_t) max + 1), o + 4);
  okf_store_le32(o, (uint32_t) len);
  return o + 4 + len;
}

// A nested leaf's page: its repetition levels (when it has any), then its
// definition levels.
uint8_t *put_nested_levels(const okf_pqw_input *in, const chunk_values *v, const page_rows &p,
                           uint8_t *o) {
  const std::size_t n = p.e1 - p.e0;
  if (in->max_rep > 0) o = put_level_run(in->rep + p.e0, n, in->max_rep, o);
  return put_level_run(v->def + p.e0, n, in->max_def, o);
}

// Fixed-width values of rows [r0, r1): each row's value is stored and the
// position moves on only for a present row.
template <class T, class F>
uint8_t *put_fixed(const T *x, const uint8_t *present, std::size_t r0, std::size_t r1,
                   std::size_t size, uint8_t *o, F store) {
  if (present == nullptr) {
    for (std::size_t r = r0; r < r1; r++, o += size) store(o, x[r]);
    return o;
  }
  for (std::size_t r = r0; r < r1; r++) {
    store(o, x[r]);
    o += size * present[r];
  }
  return o;
}

uint8_t *put_booleans(const int32_t *x, const uint8_t *present, const page_rows &p,
                      uint8_t *o) {
  uint32_t acc = 0;
  int bits = 0;
  for (std::size_t r = p.r0; r < p.r1; r++) {
    if (present != nullptr && !present[r]) continue;
    acc |= (uint32_t) (x[r] & 1) << bits;
    if (++bits == 8) {
      *o++ = (uint8_t) acc;
      acc = 0;
      bits = 0;
    }
  }
  if (bits > 0) *o++ = (uint8_t) acc;
  return o;
}

uint8_t *put_values(const okf_pqw_input *in, const chunk_values *v, const page_rows &p,
                    uint8_t *o) {
  if (v->idx != nullptr) {
    const int width = value_bits(in, v);
    *o++ = (uint8_t) width;
    return o + okf_hybrid_encode(v->idx + p.k0, p.k1 - p.k0, width, o);
  }
  const uint8_t *pr = v->present;
  switch (in->kind) {
    case OKF_PQW_BYTES:
      for (std::size_t r = p.r0; r < p.r1; r++) {
        const okf_pq_ref &s = in->refs[r];
        if (s.p == nullptr) continue;
        okf_store_le32(o, (uint32_t) s.n);
        if (s.n) std::memcpy(o + 4, s.p, (std::size_t) s.n);
        o += 4 + s.n;
      }
      return o;
    case OKF_PQW_BOOLEAN: return put_booleans(in->i32, pr, p, o);
    case OKF_PQW_INT32:
      return put_fixed(in->i32, pr, p.r0, p.r1, 4, o,
                       [](uint8_t *q, int32_t x) { okf_store_le32(q, (uint32_t) x); });
    case OKF_PQW_DOUBLE:
      return put_fixed(in->f64, pr, p.r0, p.r1, 8, o,
                       [](uint8_t *q, double x) { okf_store_le64(q, bits_of(x)); });
    case OKF_PQW_INT64:
      return put_fixed(in->i64, pr, p.r0, p.r1, 8, o,
                       [](uint8_t *q, int64_t x) { okf_store_le64(q, (uint64_t) x); });
    case OKF_PQW_DAYS:
      // Every value was tested in stage 2; a null's store is 0.
      return put_fixed(in->f64, pr, p.r0, p.r1, 4, o, [](uint8_t *q, double x) {
        okf_store_le32(q, std::isnan(x) ? 0u : (uint32_t) (int32_t) std::floor(x));
      });
    default:
      // MICROS: every value was tested in stage 2; a null's store is 0.
      return put_fixed(in->f64, pr, p.r0, p.r1, 8, o, [](uint8_t *q, double x) {
        int64_t c = 0;
        if (!std::isnan(x)) okf_pqw_micros(x, &c);
        okf_store_le64(q, (uint64_t) c);
      });
  }
}

void emit(page_out *po, const uint8_t *p, std::size_t n) {
  okf_pqw_chunk *c = po->chunk;
  if (po->sink != nullptr) {
    const char *err = po->sink->write(po->sink->ctx, p, n);
    if (err != nullptr) okf_throw_kind(OKF_ERR_IO, "parquet: %s", err);
  } else {
    if (c->n_pieces == po->max_pieces)
      okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: too many pieces");
    c->piece[c->n_pieces] = p;
    c->piece_len[c->n_pieces++] = n;
  }
  c->len += n;
}

// Bytes for a page's body or its compressed form: with a sink one buffer of
// each kind is reused page after page; without one every page keeps its own.
struct page_buffers {
  uint8_t *body, *packed;
  std::size_t body_room, packed_room;
};

uint8_t *room_for(page_out *po, uint8_t **buf, std::size_t *room, std::size_t need) {
  if (po->sink != nullptr && *buf != nullptr && *room >= need) return *buf;
  // Grown by half again, so that pages of creeping sizes take few buffers.
  const std::size_t size = po->sink != nullptr ? need + need / 2 : need;
  uint8_t *b = static_cast<uint8_t *>(okf_arena_bytes(po->arena, size));
  if (po->sink != nullptr) {
    *buf = b;
    *room = size;
  }
  return b;
}

// okf_pq_compress, whose failures other than the system's (memory) are the
// page's: nothing the writer compresses is damaged.
std::size_t compress(const okf_pqw_options *opt, const uint8_t *body, std::size_t len,
                     uint8_t *out, std::size_t room, okf_arena *arena) {
  try {
    return okf_pq_compress(opt->codec, opt->level, body, len, out, room, arena);
  } catch (okf_error &e) {
    if (e.kind == OKF_ERR_DAMAGED) e.kind = OKF_ERR_ARGUMENT;
    throw;
  }
}

// Compresses a page's body and emits its header and stored bytes.
void add_page(const okf_pqw_input *in, page_out *po, page_buffers *pb, int32_t type,
              int32_t num_values, int32_t encoding, const uint8_t *body, std::size_t len) {
  const okf_pqw_options *opt = po->opt;
  const uint8_t *stored = body;
  std::size_t m = len;
  if (opt->codec != OKF_CODEC_UNCOMPRESSED) {
    const std::size_t room = okf_pq_compress_room(opt->codec, len);
    uint8_t *c = room_for(po, &pb->packed, &pb->packed_room, room);
    m = compress(opt, body, len, c, room, po->arena);
    stored = c;
  }
  if (m > (std::size_t) INT32_MAX) fail_page_size(in, type == OKF_PAGE_DICTIONARY ? " dictionary" : "");
  okf_pq_page_header_w h{type, (int32_t) len, (int32_t) m, okf_pq_crc32(stored, m), num_values,
                         encoding};
  uint8_t hb[OKF_PQ_PAGE_HEADER_MAX];
  const std::size_t hn = okf_pq_write_page_header(&h, hb);
  if (po->sink != nullptr) {
    emit(po, hb, hn);
  } else {
    uint8_t *keep = static_cast<uint8_t *>(okf_arena_bytes(po->arena, hn));
    std::memcpy(keep, hb, hn);
    emit(po, keep, hn);
  }
  emit(po, stored, m);
  po->chunk->uncompressed += hn + len;
}

void dictionary_page(const okf_pqw_input *in, const chunk_values *v, page_out *po,
                     page_buffers *pb) {
  double size = 0;
  for (int64_t e = 0; e < v->n_dict; e++) size += 4.0 + v->dict[e].n;
  if (size > (double) INT32_MAX) fail_page_size(in, " dictionary");
  uint8_t *b = room_for(po, &pb->body, &pb->body_room, (std::size_t) size);
  uint8_t *o = b;
  for (int64_t e = 0; e < v->n_dict; e++) {
    okf_store_le32(o, (uint32_t) v->dict[e].n);
    if (v->dict[e].n) std::memcpy(o + 4, v->dict[e].p, (std::size_t) v->dict[e].n);
    o += 4 + v->dict[e].n;
  }
  add_page(in, po, pb, OKF_PAGE_DICTIONARY, (int32_t) v->n_dict, OKF_ENC_PLAIN, b,
           (std::size_t) (o - b));
  po->chunk->dict_len = po->chunk->len;
}

// Without a sink: room for the pieces of every page (a header and a body
// each, and the dictionary page's).
void plan_pieces(const okf_pqw_input *in, const chunk_values *v, page_out *po) {
  std::size_t pages = 0;
  page_rows p{};
  do {
    p = next_any_page(in, v, po->opt, p);
    pages++;
  } while (!last_page(in, p));
  po->max_pieces = 2 * (pages + 1);
  po->chunk->piece = okf_arena_array<const uint8_t *>(po->arena, po->max_pieces);
  po->chunk->piece_len = okf_arena_array<std::size_t>(po->arena, po->max_pieces);
}

void write_pages(const okf_pqw_input *in, const chunk_values *v, page_out *po) {
  if (po->sink == nullptr) plan_pieces(in, v, po);
  page_buffers pb{};
  if (v->idx != nullptr) dictionary_page(in, v, po, &pb);
  const int32_t encoding = v->idx != nullptr ? OKF_ENC_RLE_DICTIONARY : OKF_ENC_PLAIN;
  const bool nested = in->def != nullptr;
  page_rows p{};
  do {
    p = next_any_page(in, v, po->opt, p);
    uint8_t *start = room_for(po, &pb.body, &pb.body_room, body_bound(in, v, p));
    uint8_t *o = start;
    if (nested) o = put_nested_levels(in, v, p, o);
    else if (in->optional) o = put_levels(v, p, o);
    o = put_values(in, v, p, o);
    const std::size_t entries = nested ? p.e1 - p.e0 : p.r1 - p.r0;
    add_page(in, po, &pb, OKF_PAGE_DATA, (int32_t) entries, encoding, start,
             (std::size_t) (o - start));
  } while (!last_page(in, p));
}

}  // namespace

// y = x * 1e6 rounded, and e = the exact product - y (fma).  While |y| <
// 2^52 every half integer is a double, so the exact product lies on y's side
// of any half, and rounding y is right unless y is a half itself; then e's
// sign decides (a zero e is a tie, which the rounding breaks to even).
// Other values go the long way.
bool okf_pqw_micros(double x, int64_t *out) {
  const double y = x * 1e6;
  const double a = std::fabs(y);
  if (!(a < 0x1p52)) return okf_micros_from_seconds(x, out) != 0;
  // Below 2^51, adding 1.5 * 2^52 lands in [2^52, 2^53), whose doubles are
  // the integers: the sum is y rounded to nearest, ties to even.
  const double magic = 0x1.8p52;
  double r = a < 0x1p51 ? (y + magic) - magic : std::nearbyint(y);
  if (std::fabs(y - r) == 0.5) {
    const double e = std::fma(x, 1e6, -y);
    if (e != 0) r = std::floor(y) + (e > 0 ? 1 : 0);
  }
  *out = (int64_t) r;
  return true;
}

void okf_pqw_write_chunk(const okf_pqw_input *in, const okf_pqw_options *opt,
                         const okf_pqw_sink *sink, okf_pqw_chunk *out, okf_arena *arena) {
  *out = okf_pqw_chunk{};
  if (in->n > (std::size_t) INT32_MAX)
    okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: a chunk of more than 2^31 - 1 rows");
  if (opt->page_size < 1) okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: a page size of 0");
  chunk_values v{};
  find_nulls(in, &v, arena);
  out->null_count = (int64_t) (in->n - v.count);
  if (in->def != nullptr) {
    nested_levels(in, &v, arena);
    out->null_count = (int64_t) (in->n_levels - v.count);
  }
  make_values(in, opt, &v, arena);
  out->n_dict = v.idx != nullptr ? v.n_dict : 0;
  if (opt->statistics) statistics(in, &v, out, arena);
  page_out po{opt, sink, out, 0, arena};
  write_pages(in, &v, &po);
}
