// R-free core of the Parquet page rows: the RLE/bit-packed hybrid reader that
// decodes definition levels and dictionary indices, and the PLAIN BYTE_ARRAY
// value walk with its UTF-8 test.  No R headers: this builds into fuzz
// targets, C++ tests and benchmarks on its own.
#ifndef PQ_ROWS_CORE_H
#define PQ_ROWS_CORE_H

#include <cstdint>
#include <cstring>

#include "okf_core.h"

// ---- RLE/bit-packed hybrid reader ----------------------------------------
//
// A stream is a sequence of runs.  Each run starts with an unsigned LEB128
// header of at most 10 bytes; its low bit says bit-packed (1) or RLE (0) and
// the rest is a count of 8-value groups or a repeat count.  A bit-packed run
// holds 8 * groups values of bit_width bits, least significant bit first; an
// RLE run holds one little-endian value of byte_width bytes.
//
// The reader lives on its caller's stack and owns nothing.  Start it with
// okf_hybrid_start; it never reads at or beyond `end`, which must not lie
// beyond the buffer.
struct okf_hybrid {
  const unsigned char *data;       // first byte of the buffer
  const unsigned char *packed_at;  // first byte of the current bit-packed run
  int64_t pos;        // next unread byte; the next header while left is 0
  int64_t end;        // exclusive bound: no byte at or beyond it is read
  int32_t bit_width;  // bits per value, 1 to 32
  int32_t byte_width; // bytes of an RLE value, (bit_width + 7) / 8
  int32_t packed;     // current run is bit-packed (1) or RLE (0)
  uint64_t left;      // values still to deliver from the current run
  uint64_t value;     // current RLE run's value
  uint64_t bit;       // bit offset of the next value in the bit-packed run
};

inline void okf_hybrid_start(okf_hybrid *r, const unsigned char *data,
                             int64_t pos, int64_t end, int bit_width) {
  r->data = data;
  r->packed_at = data;
  r->pos = pos;
  r->end = end;
  r->bit_width = bit_width;
  r->byte_width = (bit_width + 7) / 8;
  r->packed = 0;
  r->left = 0;
  r->value = 0;
  r->bit = 0;
}

// Reads run headers until a run with values is current.  Returns 0 when the
// data ends where a header was needed; throws okf_error on damaged data.
int okf_hybrid_run(okf_hybrid *r);

// Delivers the next value into *out and returns 1, or returns 0 when the
// data ends at a run boundary.  Throws okf_error (message ready for R) on
// damaged data.  Inline: the page routines call it once per row.
inline int okf_hybrid_next(okf_hybrid *r, int32_t *out) {
  if (r->left == 0 && !okf_hybrid_run(r)) return 0;
  r->left--;
  if (!r->packed) {
    *out = (int32_t) (uint32_t) r->value;
    return 1;
  }
  uint64_t byte = r->bit >> 3;
  unsigned shift = (unsigned) (r->bit & 7);
  const unsigned char *p = r->packed_at + byte;
  uint64_t v;
  if ((int64_t) (p - r->data) + 8 <= r->end) {
    // Eight bytes lie inside the buffer: one load covers the 39 bits a value
    // of up to 32 bits at any bit offset can span.
    uint64_t w;
    std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    v = w >> shift;
  } else {
    // Near the end of the buffer: only the bytes the value touches.
    unsigned need = (shift + (unsigned) r->bit_width + 7) >> 3;
    v = 0;
    for (unsigned i = 0; i < need; i++) v |= (uint64_t) p[i] << (8 * i);
    v >>= shift;
  }
  v &= (r->bit_width == 32) ? 0xFFFFFFFFull : ((1ull << r->bit_width) - 1);
  r->bit += (uint64_t) r->bit_width;
  if (v > 2147483647ull) okf_throw("parquet: RLE value above 2^31");
  *out = (int32_t) v;
  return 1;
}

// ---- a page's rows -----------------------------------------------------------
//
// A flat column's page: a definition level (0 or 1, width 1) per row, and for
// each present row either the next of the page's plain values or an index
// into the dictionary (width bits; width 0 means every index is 0).

// What the two passes over a page need to know.
struct okf_rows_job {
  const unsigned char *page;
  int64_t len;                    // bytes in the page
  int64_t n;                      // rows
  int64_t present;                // rows with a level of 1
  int levels;                     // the page has definition levels
  int64_t def_start, def_bound;   // the levels' range, 0-based, bound exclusive
  int indexed;                    // values is a dictionary
  int width;                      // bit width of the indices
  int64_t idx_start;              // the indices run from here to the page's end
  int64_t nvalues;                // length of the values or dictionary
  const char *column;             // the column's name for messages
};

extern const char *const okf_ran_out;

// First pass: reads every level, refuses a level above 1 and counts the
// present rows; then checks that plain values match them.  Sets j->present.
// Throws okf_error.
void okf_rows_count(okf_rows_job *j);

// The next c (1 to 56) values of the current bit-packed run of width 1, bit k
// of the result being the k-th value; advances the run by c values.  The
// caller has made sure the run holds c more values.
inline uint64_t okf_hybrid_bits(okf_hybrid *r, unsigned c) {
  const unsigned char *p = r->packed_at + (r->bit >> 3);
  unsigned shift = (unsigned) (r->bit & 7);
  uint64_t w;
  if ((int64_t) (p - r->data) + 8 <= r->end) {
    std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
  } else {
    // Only the bytes the values lie in: all inside the run.
    unsigned need = (shift + c + 7) >> 3;
    w = 0;
    for (unsigned i = 0; i < need; i++) w |= (uint64_t) p[i] << (8 * i);
  }
  r->bit += c;
  r->left -= c;
  return (w >> shift) & ((1ull << c) - 1);
}

// Unpacks `groups` whole groups of 8 values of W bits from p.  The caller
// makes sure 8 bytes can be loaded at the start of the last value.
template <int W>
inline void okf_unpack_groups(const unsigned char *p, int32_t *out, int groups) {
  const uint64_t mask = (1ull << W) - 1;
  for (int g = 0; g < groups; g++, p += W, out += 8) {
    for (int k = 0; k < 8; k++) {
      uint64_t v;
      std::memcpy(&v, p + (k * W) / 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
      v = __builtin_bswap64(v);
#endif
      out[k] = (int32_t) ((v >> ((k * W) % 8)) & mask);
    }
  }
}

// Unpacks groups of width 1 to 31 (values below 2^31: none can be refused).
int okf_unpack_any(int width, const unsigned char *p, int32_t *out, int groups);

// Dictionary indices, taken from a bit-packed run up to 8 groups at a time
// into a small buffer.  Run headers are read exactly when okf_hybrid_next
// would read them (when the next index is needed), and within a run of width
// 31 or less no value can be refused, so errors come in the same order.
struct okf_index_cursor {
  okf_hybrid r;
  int64_t delivered;  // indices put into buf so far
  int32_t buf[64];
};

// Puts the next indices into c->buf and returns how many (1 to 64), or 0
// when the data ends at a run boundary.  Throws okf_error on damaged data.
int okf_index_fill(okf_index_cursor *c);

// Second pass: na(i) fills absent row i, put(i, k) gives row i element k of
// the values.  Indices are read only for present rows, in row order.  Throws
// okf_error for a damaged index stream or an index out of range.
template <bool Levels, bool Indexed, class Na, class Put>
void okf_rows_fill_as(const okf_rows_job &j, Na &na, Put &put) {
  okf_index_cursor ix;
  okf_hybrid_start(&ix.r, j.page, j.idx_start, j.len, j.width > 0 ? j.width : 1);
  ix.delivered = 0;
  // Locals, not fields: put() may be a call the compiler cannot see into.
  const int width = j.width;
  const int64_t nvalues = j.nvalues, n = j.n;
  int at = 0, count = 0;  // the buffered indices
  int64_t k = 0;  // plain values given so far
  auto row = [&](int64_t i) {
    if (!Indexed) {
      put(i, k++);
    } else if (width == 0) {
      if (nvalues == 0)
        okf_throw("parquet: dictionary index out of range in column %s", j.column);
      put(i, 0);
    } else {
      if (at == count) {
        count = okf_index_fill(&ix);
        at = 0;
        if (count == 0) okf_throw(okf_ran_out, (double) ix.delivered, (double) j.present);
      }
      int32_t index = ix.buf[at++];
      if (index >= nvalues)
        okf_throw("parquet: dictionary index out of range in column %s", j.column);
      put(i, index);
    }
  };
  if (!Levels) {
    for (int64_t i = 0; i < n; i++) row(i);
    return;
  }
  // The levels were checked by the first pass; here they are taken a run,
  // or up to 56 bit-packed levels, at a time.
  okf_hybrid lv;
  okf_hybrid_start(&lv, j.page, j.def_start, j.def_bound, 1);
  int64_t i = 0;
  while (i < n) {
    if (lv.left == 0 && !okf_hybrid_run(&lv))
      okf_throw(okf_ran_out, (double) i, (double) n);
    uint64_t m = lv.left < (uint64_t) (n - i) ? lv.left : (uint64_t) (n - i);
    if (!lv.packed) {
      lv.left -= m;
      if (lv.value == 0)
        for (uint64_t t = 0; t < m; t++) na(i++);
      else
        for (uint64_t t = 0; t < m; t++) row(i++);
    } else {
      while (m > 0) {
        unsigned c = m < 56 ? (unsigned) m : 56;
        uint64_t w = okf_hybrid_bits(&lv, c);
        m -= c;
        for (unsigned t = 0; t < c; t++, w >>= 1) {
          if (w & 1) row(i++);
          else na(i++);
        }
      }
    }
  }
}

template <class Na, class Put>
void okf_rows_fill(const okf_rows_job &j, Na na, Put put) {
  if (j.levels) {
    if (j.indexed) okf_rows_fill_as<true, true>(j, na, put);
    else okf_rows_fill_as<true, false>(j, na, put);
  } else {
    if (j.indexed) okf_rows_fill_as<false, true>(j, na, put);
    else okf_rows_fill_as<false, false>(j, na, put);
  }
}

// ---- PLAIN BYTE_ARRAY values -----------------------------------------------

// Outcome of reading one value.
enum okf_bytes_status {
  OKF_BYTES_OK = 0,
  OKF_BYTES_SHORT_LENGTH,  // fewer than 4 bytes left for the length
  OKF_BYTES_SHORT_VALUE,   // the value's bytes pass the end
  OKF_BYTES_TOO_LONG,      // 2^31 bytes or more: more than an R string holds
  OKF_BYTES_NUL,           // a 0 byte
  OKF_BYTES_NOT_UTF8       // not well-formed UTF-8
};

// Outcome of the UTF-8 test.
enum okf_utf8_status { OKF_UTF8_OK = 0, OKF_UTF8_NUL, OKF_UTF8_BAD };

// Tests n bytes: a 0 byte anywhere gives OKF_UTF8_NUL (even when the bytes
// are also not UTF-8); otherwise well-formed UTF-8 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF) gives OKF_UTF8_OK.
int okf_utf8_check(const unsigned char *p, uint64_t n);

// Reads the value whose 4-byte little-endian length is at 0-based offset
// *off of a buffer of len bytes (*off <= len) and tests it.  On OKF_BYTES_OK
// the value's bytes are buf[*off - *size, *off) and *off is past the value.
// On failure *off is unchanged and *size holds the value's stated length
// (when it was read).
int okf_byte_array_next(const unsigned char *buf, int64_t len, int64_t *off,
                        uint32_t *size);

#endif
