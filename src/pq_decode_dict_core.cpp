// Dictionary indices and RLE booleans.  R-free.  See pq_decode_dict_core.h.
#include "pq_decode_dict_core.h"
#include "pq_decode_plain_core.h"
#include "pq_rows_core.h"

#include <cstring>

namespace {

// to[0, m) take the dictionary's values from[idx[t]]; returns the largest
// index.  An index past the dictionary's n values (n at least 1) takes value
// 0 instead, so that no read leaves the dictionary: the caller refuses the
// batch.  One pass for the test and the copy.
template <class T>
inline int32_t gather_one(T *to, const T *from, int32_t n, const int32_t *idx, int64_t m) {
  int32_t top = 0;
  for (int64_t t = 0; t < m; t++) {
    const int32_t x = idx[t];
    top = x > top ? x : top;
    to[t] = from[x < n ? x : 0];
  }
  return top;
}

// Rows [at, at + m) of the sink take the dictionary's values idx[0, m)
// (indices 0 to 2^31 - 1, as the run reader gives them); returns the
// largest index, as gather_one.
int32_t gather(int32_t form, const okf_pq_dict &dict, const int32_t *idx, int64_t m,
               const okf_pq_sink &s, int32_t *codes, int64_t at) {
  const okf_pq_sink &d = dict.values;
  const int32_t n = dict.n < INT32_MAX ? (int32_t) dict.n : INT32_MAX;
  int32_t top = 0;
  switch (form) {
  case OKF_FORM_I32:
    return gather_one(s.i32 + at, d.i32, n, idx, m);
  case OKF_FORM_F64:
    return gather_one(s.f64 + at, d.f64, n, idx, m);
  case OKF_FORM_REFS:
    top = gather_one(s.refs + at, d.refs, n, idx, m);
    if (codes != nullptr) std::memcpy(codes + at, idx, (std::size_t) m * 4);
    return top;
  case OKF_FORM_IV:
    for (int j = 0; j < 3; j++) top = gather_one(s.iv[j] + at, d.iv[j], n, idx, m);
    return top;
  default:
    for (int64_t t = 0; t < m; t++) top = idx[t] > top ? idx[t] : top;
    return top;
  }
}

[[noreturn]] void index_past(const okf_pq_where &at, int64_t n_dict) {
  okf_throw("parquet: %s has a dictionary index past the %.0f values of its dictionary",
            okf_pq_place(at).text, (double) n_dict);
}

}  // namespace

// ---- dictionary indices ----------------------------------------------------

void okf_pq_dict_values(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                        int64_t k, const okf_pq_sink &s, const okf_pq_dict &dict,
                        int32_t *codes) {
  if (!dict.present)
    okf_throw("parquet: %s uses a dictionary, but its chunk has none", okf_pq_place(cx.where).text);
  if (len == 0)
    okf_throw("parquet: %s has no bit width for its dictionary indices",
              okf_pq_place(cx.where).text);
  int width = p[0];
  if (width > 32)
    okf_throw("parquet: %s has dictionary indices of %d bits", okf_pq_place(cx.where).text, width);
  const int64_t n_dict = dict.n;
  if (width == 0) {
    // Every index is 0.
    if (n_dict == 0) index_past(cx.where, 0);
    int32_t zeros[64] = {0};
    for (int64_t i = 0; i < k; i += 64)
      gather(cx.form, dict, zeros, k - i < 64 ? k - i : 64, s, codes, i);
    return;
  }
  okf_index_cursor ix;
  okf_hybrid_start(&ix.r, p, 1, (int64_t) len, width);
  ix.delivered = 0;
  int64_t i = 0;
  while (i < k) {
    int c;
    try {
      c = okf_index_fill(&ix);
    } catch (const okf_error &e) {
      okf_throw_kind(e.kind, "parquet: the dictionary indices of %s are damaged (%s)",
                     okf_pq_place(cx.where).text, okf_pq_core_text(e));
    }
    if (c == 0)
      okf_throw(
          "parquet: the dictionary indices of %s are damaged (RLE data ran out after "
          "%.0f of %.0f values)",
          okf_pq_place(cx.where).text, (double) i, (double) k);
    int64_t m = c < k - i ? c : k - i;
    // One test per batch, once it is gathered.
    if (n_dict == 0) index_past(cx.where, 0);
    if (gather(cx.form, dict, ix.buf, m, s, codes, i) >= n_dict) index_past(cx.where, n_dict);
    i += m;
  }
}

// ---- booleans --------------------------------------------------------------

// RLE booleans: a 4-byte length, then runs of width 1.
void okf_pq_rle_booleans(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                         int64_t k, int32_t *to) {
  if (len < 4) okf_pq_too_short(cx.where, k);
  uint32_t l = okf_load_le32(p);
  if (l > len - 4)
    okf_throw("parquet: the boolean runs of %s run past the end of the page",
              okf_pq_place(cx.where).text);
  okf_hybrid h;
  okf_hybrid_start(&h, p, 4, 4 + (int64_t) l, 1);
  int64_t i = 0;
  while (i < k) {
    if (h.left == 0) {
      int more;
      try {
        more = okf_hybrid_run(&h);
      } catch (const okf_error &e) {
        okf_throw_kind(e.kind, "parquet: the boolean runs of %s are damaged (%s)",
                       okf_pq_place(cx.where).text, okf_pq_core_text(e));
      }
      if (!more)
        okf_throw(
            "parquet: the boolean runs of %s are damaged (RLE data ran out after %.0f "
            "of %.0f values)",
            okf_pq_place(cx.where).text, (double) i, (double) k);
    }
    uint64_t m = h.left < (uint64_t) (k - i) ? h.left : (uint64_t) (k - i);
    if (!h.packed) {
      if (h.value > 1)
        okf_throw("parquet: %s holds a boolean of value %.0f", okf_pq_place(cx.where).text,
                  (double) h.value);
      int32_t v = (int32_t) h.value;
      for (uint64_t t = 0; t < m; t++) to[i + (int64_t) t] = v;
      h.left -= m;
      i += (int64_t) m;
    } else {
      while (m > 0) {
        unsigned c = m < 56 ? (unsigned) m : 56;
        uint64_t bits = okf_hybrid_bits(&h, c);
        for (unsigned t = 0; t < c; t++) to[i + t] = (int32_t) ((bits >> t) & 1);
        i += c;
        m -= c;
      }
    }
  }
}
