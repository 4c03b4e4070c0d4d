// The hybrid reader's run headers, and the PLAIN BYTE_ARRAY value walk with
// its UTF-8 test.  R-free.
#include "pq_rows_core.h"
#include "okf_varint_core.h"

int okf_hybrid_run(okf_hybrid *r) {
  while (r->left == 0) {
    if (r->pos >= r->end) return 0;
    // A header is an unsigned LEB128 number of at most 10 bytes, taken
    // modulo 2^64: of a tenth byte only the lowest bit counts.
    uint64_t header = 0;
    int k = okf_varint_read(r->data + r->pos, (std::size_t) (r->end - r->pos), 10, &header);
    if (k == OKF_VARINT_LONG) okf_throw("parquet: RLE run header longer than 10 bytes");
    if (k == OKF_VARINT_SHORT) okf_throw("parquet: RLE run header runs past its data");
    r->pos += k;
    uint64_t count = header >> 1;
    if (header & 1) {
      // Bit-packed: count groups of 8 values, count * bit_width bytes.
      uint64_t room = (uint64_t) (r->end - r->pos) / (uint64_t) r->bit_width;
      if (room < count)
        okf_throw("parquet: bit-packed run of %.0f groups runs past its data",
                  (double) count);
      r->packed = 1;
      r->packed_at = r->data + r->pos;
      r->bit = 0;
      r->left = 8 * count;
      r->pos += (int64_t) (count * (uint64_t) r->bit_width);
    } else {
      // RLE: one little-endian value of byte_width bytes, repeated count times.
      if ((int64_t) r->byte_width > r->end - r->pos)
        okf_throw("parquet: RLE run value runs past its data");
      uint64_t v = 0;
      for (int i = 0; i < r->byte_width; i++)
        v |= (uint64_t) r->data[r->pos + i] << (8 * i);
      r->pos += r->byte_width;
      if (v > 2147483647ull) okf_throw("parquet: RLE value above 2^31");
      r->value = v;
      r->packed = 0;
      r->left = count;
    }
  }
  return 1;
}

const char *const okf_ran_out = "parquet: RLE data ran out after %.0f of %.0f values";

void okf_rows_count(okf_rows_job *j) {
  int64_t present = j->n;
  if (j->levels) {
    // A run, or up to 56 bit-packed levels, at a time.
    okf_hybrid lv;
    okf_hybrid_start(&lv, j->page, j->def_start, j->def_bound, 1);
    present = 0;
    int64_t i = 0;
    while (i < j->n) {
      if (lv.left == 0 && !okf_hybrid_run(&lv))
        okf_throw(okf_ran_out, (double) i, (double) j->n);
      uint64_t m = lv.left < (uint64_t) (j->n - i) ? lv.left : (uint64_t) (j->n - i);
      i += (int64_t) m;
      if (!lv.packed) {
        if (lv.value > 1)
          okf_throw("parquet: column %s has a definition level of %d, above its maximum of 1",
                    j->column, (int) lv.value);
        lv.left -= m;
        present += (int64_t) (lv.value * m);
      } else {
        // Width 1: every bit-packed level is 0 or 1.
        while (m > 0) {
          unsigned c = m < 56 ? (unsigned) m : 56;
          present += __builtin_popcountll(okf_hybrid_bits(&lv, c));
          m -= c;
        }
      }
    }
  }
  j->present = present;
  if (!j->indexed && present != j->nvalues)
    okf_throw("parquet: page of column %s holds %.0f values for %.0f present rows",
              j->column, (double) j->nvalues, (double) present);
}

int okf_unpack_any(int width, const unsigned char *p, int32_t *out, int groups) {
  switch (width) {
#define OKF_UNPACK(w) case w: okf_unpack_groups<w>(p, out, groups); return 1;
    OKF_UNPACK(1) OKF_UNPACK(2) OKF_UNPACK(3) OKF_UNPACK(4) OKF_UNPACK(5)
    OKF_UNPACK(6) OKF_UNPACK(7) OKF_UNPACK(8) OKF_UNPACK(9) OKF_UNPACK(10)
    OKF_UNPACK(11) OKF_UNPACK(12) OKF_UNPACK(13) OKF_UNPACK(14) OKF_UNPACK(15)
    OKF_UNPACK(16) OKF_UNPACK(17) OKF_UNPACK(18) OKF_UNPACK(19) OKF_UNPACK(20)
    OKF_UNPACK(21) OKF_UNPACK(22) OKF_UNPACK(23) OKF_UNPACK(24) OKF_UNPACK(25)
    OKF_UNPACK(26) OKF_UNPACK(27) OKF_UNPACK(28) OKF_UNPACK(29) OKF_UNPACK(30)
    OKF_UNPACK(31)
#undef OKF_UNPACK
  default:
    return 0;
  }
}

static int okf_index_take(okf_index_cursor *c) {
  okf_hybrid *r = &c->r;
  if (r->left == 0 && !okf_hybrid_run(r)) return 0;
  // A bit-packed run is taken from a group's start: runs hold whole groups
  // and the buffer takes whole groups.
  if (r->packed && r->bit_width < 32 && (r->left & 7) == 0) {
    int m = r->left < 64 ? (int) r->left : 64;
    int w = r->bit_width;
    const unsigned char *p = r->packed_at + (r->bit >> 3);
    // The last value starts in byte ((m - 1) * w) / 8 from p; 8 bytes are
    // loaded there.
    if ((int64_t) (p - r->data) + (int64_t) ((m - 1) * w / 8) + 8 <= r->end) {
      okf_unpack_any(w, p, c->buf, m / 8);
      r->bit += (uint64_t) m * (uint64_t) w;
      r->left -= (uint64_t) m;
      return m;
    }
  }
  if (!r->packed) {
    // An RLE run: up to 64 copies of its value.
    int m = r->left < 64 ? (int) r->left : 64;
    int32_t v = (int32_t) (uint32_t) r->value;
    for (int k = 0; k < m; k++) c->buf[k] = v;
    r->left -= (uint64_t) m;
    return m;
  }
  // Width 32 (values may be refused one by one) or the end of the buffer:
  // one value.
  okf_hybrid_next(r, &c->buf[0]);
  return 1;
}

int okf_index_fill(okf_index_cursor *c) {
  int m = okf_index_take(c);
  c->delivered += m;
  return m;
}

namespace {

inline uint64_t load8(const unsigned char *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

constexpr uint64_t ones = 0x0101010101010101ull;
constexpr uint64_t highs = 0x8080808080808080ull;

// Nonzero when a byte of w is 0.
inline uint64_t has_zero(uint64_t w) { return (w - ones) & ~w & highs; }

inline bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// The UTF-8 walk proper, from a point where no 0 byte remains.
int utf8_walk(const unsigned char *p, const unsigned char *e) {
  while (p < e) {
    // Eight ASCII bytes at a time.
    while (e - p >= 8 && !(load8(p) & highs)) p += 8;
    if (p == e) break;
    unsigned c = *p;
    if (c < 0x80) {
      p++;
      continue;
    }
    int more;
    uint32_t cp, lo, hi;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1; cp = c & 0x1F; lo = 0x80; hi = 0x7FF;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2; cp = c & 0x0F; lo = 0x800; hi = 0xFFFF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3; cp = c & 0x07; lo = 0x10000; hi = 0x10FFFF;
    } else {
      return OKF_UTF8_BAD;  // a continuation byte, C0, C1 or F5..FF
    }
    if (e - p - 1 < more) return OKF_UTF8_BAD;
    for (int k = 1; k <= more; k++) {
      if (!is_cont(p[k])) return OKF_UTF8_BAD;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (cp < lo || cp > hi || (cp >= 0xD800 && cp <= 0xDFFF)) return OKF_UTF8_BAD;
    p += 1 + more;
  }
  return OKF_UTF8_OK;
}

}  // namespace

int okf_utf8_check(const unsigned char *p, uint64_t n) {
  const unsigned char *e = p + n;
  // ASCII fast path: eight bytes at a time, gathering high bits and 0 bytes
  // without a branch per word; the last word overlaps the one before it.
  if (n >= 8) {
    uint64_t high = 0, zero = 0;
    for (const unsigned char *q = p; e - q > 8; q += 8) {
      uint64_t w = load8(q);
      high |= w;
      zero |= has_zero(w);
    }
    uint64_t w = load8(e - 8);
    high |= w;
    zero |= has_zero(w);
    if (!((high & highs) | zero)) return OKF_UTF8_OK;
  } else {
    unsigned high = 0, zero = 0;
    for (const unsigned char *q = p; q < e; q++) {
      high |= *q;
      zero |= (*q == 0);
    }
    if (!((high & 0x80) | zero)) return OKF_UTF8_OK;
  }
  // Not plain ASCII: a 0 byte anywhere wins over a UTF-8 fault.
  if (n > 0 && std::memchr(p, 0, (size_t) n) != nullptr) return OKF_UTF8_NUL;
  return utf8_walk(p, e);
}

int okf_byte_array_next(const unsigned char *buf, int64_t len, int64_t *off,
                        uint32_t *size) {
  int64_t o = *off;
  if (len - o < 4) return OKF_BYTES_SHORT_LENGTH;
  const unsigned char *p = buf + o;
  uint32_t n = (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 |
               (uint32_t) p[3] << 24;
  *size = n;
  if ((int64_t) n > len - o - 4) return OKF_BYTES_SHORT_VALUE;
  if (n >= 2147483648u) return OKF_BYTES_TOO_LONG;
  int s = okf_utf8_check(p + 4, n);
  if (s == OKF_UTF8_NUL) return OKF_BYTES_NUL;
  if (s == OKF_UTF8_BAD) return OKF_BYTES_NOT_UTF8;
  *off = o + 4 + (int64_t) n;
  return OKF_BYTES_OK;
}
