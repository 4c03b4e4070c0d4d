// Definition levels of a flat column's data pages: which rows hold a value.
// R-free.  See pq_levels_core.h.
#include "pq_levels_core.h"
#include "pq_rows_core.h"

#include <cstring>

namespace {

// Byte k of entry b is bit k of b: eight levels of width 1 as eight flags.
struct flag_table {
  uint64_t v[256];
};

constexpr flag_table make_flag_table() {
  flag_table t{};
  for (int b = 0; b < 256; b++) {
    uint64_t v = 0;
    for (int k = 0; k < 8; k++)
      if ((b >> k) & 1) v |= (uint64_t) 1 << (8 * k);
    t.v[b] = v;
  }
  return t;
}

constexpr flag_table flags_of = make_flag_table();

inline void store_flags(uint8_t *to, uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(to, &v, 8);
}

// The next run of levels, with the page's place in a damaged stream's
// message; `what`: "definition" or "repetition".
inline int next_run(const okf_pq_where &at, const char *what, okf_hybrid *h) {
  try {
    return okf_hybrid_run(h);
  } catch (const okf_error &e) {
    okf_throw_kind(e.kind, "parquet: the %s levels of %s are damaged (%s)", what,
                   okf_pq_place(at).text, okf_pq_core_text(e));
  }
}

[[noreturn]] void ran_out(const okf_pq_where &at, const char *what, int64_t i, int64_t n) {
  okf_throw("parquet: the %s levels of %s are damaged (RLE data ran out after %.0f of %.0f values)",
            what, okf_pq_place(at).text, (double) i, (double) n);
}

[[noreturn]] void level_above(const okf_pq_where &at, const char *what, int32_t max_level,
                              uint64_t v) {
  okf_throw("parquet: %s has a %s level of %.0f, above its maximum of %d", okf_pq_place(at).text,
            what, (double) v, (int) max_level);
}

// c (at most 56) levels of width 1 from a bit-packed run into def: one
// table load per eight.
inline int64_t unpack_flags(okf_hybrid *h, unsigned c, uint8_t *def) {
  uint64_t bits = okf_hybrid_bits(h, c);
  unsigned t = 0;
  for (; t + 8 <= c; t += 8) store_flags(def + t, flags_of.v[(bits >> t) & 255]);
  for (; t < c; t++) def[t] = (uint8_t) ((bits >> t) & 1);
  return __builtin_popcountll(bits);
}

}  // namespace

int okf_pq_level_width(int32_t max_def) {
  int w = 0;
  while (w < 31 && ((int32_t) 1 << w) <= max_def) w++;
  return w;
}

int64_t okf_pq_levels_hybrid(const okf_pq_where &at, int32_t max_def, const uint8_t *p,
                             std::size_t len, int64_t n, uint8_t *def) {
  const int w = okf_pq_level_width(max_def);
  okf_hybrid h;
  okf_hybrid_start(&h, p, 0, (int64_t) len, w);
  int64_t i = 0, present = 0;
  while (i < n) {
    if (h.left == 0 && !next_run(at, "definition", &h)) ran_out(at, "definition", i, n);
    uint64_t m = h.left < (uint64_t) (n - i) ? h.left : (uint64_t) (n - i);
    if (!h.packed) {
      if (h.value > (uint64_t) max_def) level_above(at, "definition", max_def, h.value);
      uint8_t b = h.value == (uint64_t) max_def;
      std::memset(def + i, b, (std::size_t) m);
      if (b) present += (int64_t) m;
      h.left -= m;
      i += (int64_t) m;
    } else if (w == 1) {
      // max_def is 1: a level is its row's flag.
      while (m > 0) {
        unsigned c = m < 56 ? (unsigned) m : 56;
        present += unpack_flags(&h, c, def + i);
        i += c;
        m -= c;
      }
    } else {
      // Leaves of optional groups: levels of 2 to 8 bits, one at a time.
      for (uint64_t t = 0; t < m; t++) {
        int32_t v = 0;
        okf_hybrid_next(&h, &v);  // the run holds m more: no header is read
        if (v > max_def) level_above(at, "definition", max_def, (uint64_t) v);
        uint8_t b = v == max_def;
        def[i++] = b;
        present += b;
      }
    }
  }
  return present;
}

int64_t okf_pq_levels_hybrid_values(const okf_pq_where &at, const char *what, int32_t max_level,
                                    const uint8_t *p, std::size_t len, int64_t n, uint8_t *out) {
  const int w = okf_pq_level_width(max_level);
  okf_hybrid h;
  okf_hybrid_start(&h, p, 0, (int64_t) len, w);
  int64_t i = 0, top = 0;
  while (i < n) {
    if (h.left == 0 && !next_run(at, what, &h)) ran_out(at, what, i, n);
    const uint64_t m = h.left < (uint64_t) (n - i) ? h.left : (uint64_t) (n - i);
    if (!h.packed) {
      if (h.value > (uint64_t) max_level) level_above(at, what, max_level, h.value);
      std::memset(out + i, (int) h.value, (std::size_t) m);
      if (h.value == (uint64_t) max_level) top += (int64_t) m;
      h.left -= m;
      i += (int64_t) m;
      continue;
    }
    for (uint64_t t = 0; t < m; t++) {
      int32_t v = 0;
      okf_hybrid_next(&h, &v);  // the run holds m more: no header is read
      if (v > max_level) level_above(at, what, max_level, (uint64_t) v);
      out[i++] = (uint8_t) v;
      top += v == max_level;
    }
  }
  return top;
}

std::size_t okf_pq_levels_packed_size(int32_t max_def, int64_t n) {
  return (std::size_t) (((uint64_t) n * (uint64_t) okf_pq_level_width(max_def) + 7) / 8);
}

int64_t okf_pq_levels_packed(const okf_pq_where &at, int32_t max_def, const uint8_t *p,
                             int64_t n, uint8_t *def) {
  const int w = okf_pq_level_width(max_def);
  int64_t present = 0;
  uint64_t bit = 0;  // from the most significant bit of p[0]
  for (int64_t i = 0; i < n; i++) {
    uint32_t v = 0;
    for (int k = 0; k < w; k++, bit++)
      v = v << 1 | ((p[bit >> 3] >> (7 - (bit & 7))) & 1u);
    if (v > (uint32_t) max_def) level_above(at, "definition", max_def, v);
    uint8_t b = v == (uint32_t) max_def;
    def[i] = b;
    present += b;
  }
  return present;
}
