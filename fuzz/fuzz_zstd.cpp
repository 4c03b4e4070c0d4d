// libFuzzer target for the Zstandard decoder.  The stated size is what the
// frame headers tell (see stated_size), else a size the decoder must refuse.  Build:
//   clang++-14 -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined \
//     -fno-sanitize-recover=all -Isrc fuzz/fuzz_zstd.cpp src/*_core.cpp -lz
// The seeds s_far* reach up to 1 MB back, in windows of 128 KiB to 1 MiB.
// fuzz: -max_len=131072
#include <cstdint>
#include <cstdlib>

#include "zstd_core.h"

// The frames' decoded size as their headers tell it: a frame's content size,
// or the sum of its raw and RLE block sizes when it states none and has no
// compressed block; skippable frames count 0.  Frame ends are found from the
// block headers.  fallback when the headers do not tell.
static uint64_t stated_size(const uint8_t *p, uint64_t n, uint64_t fallback) {
  auto le = [&](uint64_t at, unsigned bytes) {
    uint64_t v = 0;
    for (unsigned i = 0; i < bytes; i++) v |= (uint64_t) p[at + i] << (8 * i);
    return v;
  };
  uint64_t pos = 0, sum = 0;
  while (pos < n) {
    if (n - pos < 8) return fallback;
    uint64_t m = le(pos, 4);
    if ((m & 0xFFFFFFF0u) == 0x184D2A50u) {
      uint64_t s = le(pos + 4, 4);
      if (n - pos - 8 < s) return fallback;
      pos += 8 + s;
      continue;
    }
    if (m != 0xFD2FB528u) return fallback;
    unsigned fhd = p[pos + 4], flag = fhd >> 6, single = (fhd >> 5) & 1;
    static const unsigned DICT[4] = {0, 1, 2, 4}, FCS[4] = {0, 2, 4, 8};
    uint64_t q = pos + 5 + (single ? 0 : 1) + DICT[fhd & 3];
    unsigned fb = flag == 0 && single ? 1 : FCS[flag];
    if (q + fb > n) return fallback;
    uint64_t fcs = le(q, fb) + (fb == 2 ? 256 : 0), blocks = 0;
    bool known = fb > 0;
    q += fb;
    for (;;) {
      if (n - q < 3) return fallback;
      uint64_t bh = le(q, 3), type = (bh >> 1) & 3, bsize = bh >> 3;
      q += 3;
      if (type == 1) {
        q += 1;
        blocks += bsize;
      } else {
        q += bsize;
        if (type == 0) blocks += bsize;
        else if (!known) return fallback;
      }
      if (q > n) return fallback;
      if (bh & 1) break;
    }
    if (fhd & 4) q += 4;
    if (q > n) return fallback;
    sum += known ? fcs : blocks;
    if (sum > fallback) return fallback;
    pos = q;
  }
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint64_t cap = 4u << 20;
  uint64_t bound = (uint64_t) size * 32768;
  if (bound > cap) bound = cap;
  uint64_t stated = stated_size(data, size, bound);
  uint8_t *out = (uint8_t *) std::malloc(stated > 0 ? stated : 1);
  zstd_state *st = (zstd_state *) std::malloc(sizeof(zstd_state));
  try {
    zstd_decompress(st, data, size, out, stated);
  } catch (const okf_error &) {
  }
  std::free(st);
  std::free(out);
  return 0;
}
