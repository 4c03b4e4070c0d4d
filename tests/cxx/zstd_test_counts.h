// An FSE table description writer, for building test descriptions in the
// Zstandard test programs.
#ifndef OKF_TEST_ZSTD_COUNTS_H
#define OKF_TEST_ZSTD_COUNTS_H

#include <cstdint>
#include <vector>

struct bit_writer {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  void put(uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; i++, pos++) {
      if (pos / 8 >= bytes.size()) bytes.push_back(0);
      if ((v >> i) & 1) bytes[pos / 8] |= (uint8_t) (1u << (pos % 8));
    }
  }
};

// Writes counts[0, nsym) (summing to 2^log, -1 taken as 1) as a description.
inline std::vector<uint8_t> write_counts(const std::vector<int> &counts, unsigned log) {
  bit_writer w;
  w.put(log - 5, 4);
  int remaining = (1 << log) + 1, threshold = 1 << log;
  unsigned nb = log + 1;
  size_t s = 0;
  while (remaining > 1 && s < counts.size()) {
    int x = counts[s] + 1, max = 2 * threshold - 1 - remaining;
    if (x < max) w.put((uint32_t) x, nb - 1);
    else if (x < threshold) w.put((uint32_t) x, nb);
    else w.put((uint32_t) (x + max), nb);
    remaining -= counts[s] < 0 ? 1 : counts[s];
    while (remaining < threshold) {
      threshold >>= 1;
      nb--;
    }
    if (counts[s] == 0) {
      size_t z = 0;
      while (s + 1 + z < counts.size() && counts[s + 1 + z] == 0) z++;
      s += z;
      for (; z >= 3; z -= 3) w.put(3, 2);
      w.put((uint32_t) z, 2);
    }
    s++;
  }
  return w.bytes;
}

#endif
