// The RLE/bit-packed hybrid encoder (see pq_hybrid_encode_core.h).
#include "pq_hybrid_encode_core.h"

#include "okf_varint_core.h"

namespace {

// A repeat this long becomes an RLE run (shorter ones are packed).
constexpr std::size_t MIN_RLE = 8;

// The length of the repeat of v[i] starting at i, counted up to `cap`.
template <class T>
std::size_t repeat_at(const T *v, std::size_t i, std::size_t n, std::size_t cap) {
  std::size_t j = i + 1;
  const std::size_t end = n - i > cap ? i + cap : n;
  while (j < end && v[j] == v[i]) j++;
  return j - i;
}

// Packs `groups` groups of 8 values from v[i], zeros past n.
template <class T>
uint8_t *pack(const T *v, std::size_t i, std::size_t n, std::size_t groups, int width,
              uint8_t *out) {
  uint64_t acc = 0;
  int bits = 0;
  const std::size_t end = i + groups * 8;
  for (std::size_t k = i; k < end; k++) {
    const uint64_t x = k < n ? (uint64_t) v[k] : 0;
    acc |= x << bits;
    bits += width;
    while (bits >= 8) {
      *out++ = (uint8_t) acc;
      acc >>= 8;
      bits -= 8;
    }
  }
  // groups * 8 * width bits is a whole number of bytes: nothing is left.
  return out;
}

// One bit per value, for the common width 1.
template <class T>
uint8_t *pack1(const T *v, std::size_t i, std::size_t n, std::size_t groups, uint8_t *out) {
  const std::size_t end = i + groups * 8;
  std::size_t k = i;
  for (; k + 8 <= end && k + 8 <= n; k += 8) {
    *out++ = (uint8_t) ((v[k] & 1) | (v[k + 1] & 1) << 1 | (v[k + 2] & 1) << 2 |
                        (v[k + 3] & 1) << 3 | (v[k + 4] & 1) << 4 | (v[k + 5] & 1) << 5 |
                        (v[k + 6] & 1) << 6 | (v[k + 7] & 1) << 7);
  }
  if (k < end) {
    uint8_t b = 0;
    for (int s = 0; s < 8 && k + s < n; s++) b |= (uint8_t) ((v[k + s] & 1) << s);
    *out++ = b;
  }
  return out;
}

template <class T>
std::size_t encode(const T *v, std::size_t n, int width, uint8_t *out) {
  uint8_t *o = out;
  const int vbytes = (width + 7) / 8;
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = repeat_at(v, i, n, SIZE_MAX);
    if (run >= MIN_RLE || i + run == n) {
      // A repeat, or the last values: one RLE run.
      o += okf_put_varint(o, (uint64_t) run << 1);
      uint64_t x = (uint64_t) v[i];
      for (int b = 0; b < vbytes; b++, x >>= 8) *o++ = (uint8_t) x;
      i += run;
      continue;
    }
    // Groups of 8 are packed until a repeat of MIN_RLE starts at a group's
    // end (or the values end).
    std::size_t groups = 0;
    std::size_t k = i;
    do {
      groups++;
      k += 8;
    } while (k < n && repeat_at(v, k, n, MIN_RLE) < MIN_RLE);
    o += okf_put_varint(o, (uint64_t) groups << 1 | 1);
    o = width == 1 ? pack1(v, i, n, groups, o) : pack(v, i, n, groups, width, o);
    i = k;
  }
  return (std::size_t) (o - out);
}

}  // namespace

std::size_t okf_hybrid_bound(std::size_t n, int width) {
  return (n / 8 + 1) * (std::size_t) width + (n / 8 + 2) * 9;
}

std::size_t okf_hybrid_encode(const uint32_t *v, std::size_t n, int width, uint8_t *out) {
  return encode(v, n, width, out);
}

std::size_t okf_hybrid_encode8(const uint8_t *v, std::size_t n, int width, uint8_t *out) {
  return encode(v, n, width, out);
}

int okf_hybrid_width(uint64_t n) {
  int w = 1;
  while (w < 64 && (n - 1) >> w != 0) w++;
  return n <= 1 ? 1 : w;
}
