// Differential libFuzzer target: our Zstandard decoder against libzstd's
// ZSTD_decompress (a test oracle only; the package never links it).
// Where both succeed the bytes must be equal.  Where only ours succeeds the
// run stops, unless the input is in the one class where our decoder takes
// what libzstd refuses on purpose (below).  Where only libzstd succeeds the
// run goes on; with ZSTD_DIFF_REPORT set in the environment each such input
// prints one line "diff: ours=<message> | libzstd=ok", which is how the
// classes of difference are collected:
//   ./fuzz_zstd_diff -runs=0 corpus/ 2>&1 | grep '^diff:' | sort | uniq -c
// Known classes (libzstd 1.5.4's one-shot ZSTD_decompress accepts, we refuse):
//   - a raw or RLE block, or a compressed block's output, above the block
//     maximum min(window, 128 KiB);
//   - a window above the allowed one (the stated size, at least 8 MiB, at
//     most 512 MiB);
//   - a match farther back than the window, within the frame's output;
//   - an empty input (libzstd returns 0 bytes);
//   - reserved bits of the table modes byte (libzstd ignores them);
//   - bytes after a 2-byte sequence count of 0 (libzstd ignores them);
//   - repeat offset rep0 - 1 = 0 (libzstd uses offset 1 instead);
//   - Huffman-coded literals with a stream that reads past its start
//     (every stream must be used exactly to its last bit);
//   - a sequences bit-stream whose state updates read past its start
//     (libzstd accepts some of them);
//   - legacy frames (magic numbers 0xFD2FB522 to 0xFD2FB527), which a
//     libzstd built with legacy support decodes.
// And the other way, the one class allowed: literals of 3 or 4 bytes in
// four Huffman-coded streams (the first three streams one literal each, the
// fourth the rest), which libzstd refuses below 6 literals (see
// zstd_decode_literals in src/zstd_core.cpp).
// Build as fuzz_zstd.cpp, adding -lzstd.
// link: -lzstd
// The seeds s_far* reach up to 1 MB back, in windows of 128 KiB to 1 MiB.
// fuzz: -max_len=131072
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_findDecompressedSize
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zstd_core.h"

namespace {

uint64_t le(const uint8_t *p, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; i++) v |= (uint64_t) p[i] << (8 * i);
  return v;
}

// True when a compressed block of the frames in p[0, n) starts with a
// literals section of four Huffman-coded streams for fewer than 6 literals.
// The frames are well formed: our decoder took them.
bool few_literals_in_four_streams(const uint8_t *p, uint64_t n) {
  static const unsigned DICT[4] = {0, 1, 2, 4}, FCS[4] = {0, 2, 4, 8};
  uint64_t pos = 0;
  while (pos + 8 <= n) {
    const uint64_t magic = le(p + pos, 4);
    if ((magic & 0xFFFFFFF0u) == 0x184D2A50u) {  // skippable
      pos += 8 + le(p + pos + 4, 4);
      continue;
    }
    if (magic != 0xFD2FB528u) return false;
    const unsigned fhd = p[pos + 4], single = (fhd >> 5) & 1;
    uint64_t q = pos + 5 + (single ? 0 : 1) + DICT[fhd & 3] +
                 (fhd >> 6 == 0 && single ? 1 : FCS[fhd >> 6]);
    for (;;) {
      if (q + 3 > n) return false;
      const uint64_t bh = le(p + q, 3), type = (bh >> 1) & 3, bsize = bh >> 3;
      q += 3;
      if (type == 2 && bsize > 0 && q < n) {
        const unsigned b0 = p[q], ltype = b0 & 3, format = (b0 >> 2) & 3;
        if (ltype >= 2 && format != 0) {
          const unsigned header = format == 1 ? 3 : format == 2 ? 4 : 5;
          if (q + header > n) return false;
          const uint64_t h = le(p + q, header);
          const uint64_t regen = format == 1   ? (h >> 4) & 0x3FF
                                 : format == 2 ? (h >> 4) & 0x3FFF
                                               : (h >> 4) & 0x3FFFF;
          if (regen < 6) return true;
        }
      }
      q += type == 1 ? 1 : bsize;
      if (bh & 1) break;
    }
    pos = q + ((fhd & 4) ? 4 : 0);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint64_t cap = 4u << 20;
  uint64_t bound = (uint64_t) size * 32768;
  if (bound > cap) bound = cap;

  // Buffers from malloc: zero-filling megabytes per run would dominate.
  uint8_t *ref = (uint8_t *) std::malloc(bound > 0 ? bound : 1);
  size_t r = ZSTD_decompress(ref, bound, data, size);
  bool ref_ok = !ZSTD_isError(r);

  // The stated size: what libzstd produced, else its reading of the frames'
  // content sizes, else the bound.
  uint64_t stated = bound;
  if (ref_ok) {
    stated = r;
  } else {
    unsigned long long s = ZSTD_findDecompressedSize(data, size);
    if (s != ZSTD_CONTENTSIZE_ERROR && s != ZSTD_CONTENTSIZE_UNKNOWN && s <= bound) stated = s;
  }

  uint8_t *out = (uint8_t *) std::malloc(stated > 0 ? stated : 1);
  zstd_state *st = (zstd_state *) std::malloc(sizeof(zstd_state));
  bool ok = true;
  char msg[OKF_MSG_MAX] = "ok";
  try {
    zstd_decompress(st, data, size, out, stated);
  } catch (const okf_error &e) {
    ok = false;
    std::memcpy(msg, e.text, sizeof msg);
  }
  std::free(st);

  if (ok && ref_ok && (r != stated || std::memcmp(out, ref, r) != 0)) {
    std::fprintf(stderr, "decoders disagree on the bytes of a frame both accept\n");
    std::abort();
  }
  if (ok && !ref_ok && !few_literals_in_four_streams(data, size)) {
    std::fprintf(stderr, "our decoder takes a frame libzstd refuses (%s)\n", ZSTD_getErrorName(r));
    std::abort();
  }
  if (!ok && ref_ok && std::getenv("ZSTD_DIFF_REPORT"))
    std::fprintf(stderr, "diff: ours=%s | libzstd=ok\n", msg);
  std::free(out);
  std::free(ref);
  return 0;
}
