// Varints, in one place: ULEB128 (7 bits a byte, low groups first, the high
// bit set on every byte but the last) and the zigzag form of signed numbers.
// Thrift's compact protocol (page headers, the footer), the RLE/bit-packed
// hybrid's run headers, the DELTA encodings' headers and Snappy's length
// preamble are all read and written through these.  R-free, header only:
// decoders and encoders call them in their inner loops.
#ifndef OKF_VARINT_CORE_H
#define OKF_VARINT_CORE_H

#include <cstddef>
#include <cstdint>

// A varint of a 64-bit number takes at most 10 bytes.
constexpr std::size_t OKF_VARINT_MAX = 10;

// ---- writing ---------------------------------------------------------------

// Writes v at out (room for OKF_VARINT_MAX bytes, or for as many as v
// needs); returns the bytes written (1 to 10).
inline std::size_t okf_put_varint(uint8_t *out, uint64_t v) {
  std::size_t k = 0;
  while (v >= 0x80) {
    out[k++] = (uint8_t) (v | 0x80);
    v >>= 7;
  }
  out[k++] = (uint8_t) v;
  return k;
}

// 0, -1, 1, -2, ... as 0, 1, 2, 3, ...: twice a number that is not
// negative, and one less than minus twice a negative one.  Written without
// shifts of negative numbers.  A 32-bit number has the same form in 64 bits.
inline uint64_t okf_zigzag(int64_t v) {
  const uint64_t u = (uint64_t) v;
  return (u << 1) ^ (v < 0 ? ~(uint64_t) 0 : 0);
}

// ---- reading ---------------------------------------------------------------

// What okf_varint_read gives back when it reads no number.
enum : int {
  OKF_VARINT_SHORT = 0,  // the bytes end inside the number
  OKF_VARINT_LONG = -1   // byte `most` still has its high bit: too long
};

// Reads one number of at most `most` bytes (1 to 10) from p[0, n) into *v and
// returns the bytes it takes, or OKF_VARINT_SHORT or OKF_VARINT_LONG (*v
// unchanged).  Never reads at or past p[n], nor past `most` bytes.  Bits past
// the 64th are dropped: of a tenth byte only the lowest bit counts (a caller
// that refuses more tests that byte itself).
inline int okf_varint_read(const uint8_t *p, std::size_t n, int most, uint64_t *v) {
  if (n > 0 && p[0] < 0x80) {
    *v = p[0];
    return 1;
  }
  uint64_t x = 0;
  for (int k = 0; k < most; k++) {
    if ((std::size_t) k >= n) return OKF_VARINT_SHORT;
    const unsigned b = p[k];
    x |= (uint64_t) (b & 0x7F) << (7 * k);
    if (b < 0x80) {
      *v = x;
      return k + 1;
    }
  }
  return OKF_VARINT_LONG;
}

// The signed number a zigzag varint holds (okf_zigzag undone).
inline int64_t okf_unzigzag(uint64_t u) { return (int64_t) (u >> 1) ^ -(int64_t) (u & 1); }

#endif
