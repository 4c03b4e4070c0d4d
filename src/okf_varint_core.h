// The writer's varints, in one place: ULEB128 (7 bits a byte, low groups
// first, the high bit set on every byte but the last) and the zigzag form
// of signed numbers.  Thrift's compact protocol (page headers, the footer),
// the RLE/bit-packed hybrid's run headers and Snappy's length preamble all
// write them through these.  R-free.
#ifndef OKF_VARINT_CORE_H
#define OKF_VARINT_CORE_H

#include <cstddef>
#include <cstdint>

// A varint of a 64-bit number takes at most 10 bytes.
constexpr std::size_t OKF_VARINT_MAX = 10;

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

#endif
