// Differential libFuzzer target: our Zstandard decoder against libzstd's
// ZSTD_decompress (a test oracle only; the package never links it).
// Where both succeed the bytes must be equal.  Where only one succeeds, the
// run goes on; with ZSTD_DIFF_REPORT set in the environment each such input
// prints one line "diff: ours=<message or ok> | libzstd=<error name or ok>",
// which is how the classes of difference are collected:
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
// And the other way: 4-stream literals of 3 or 4 bytes, which libzstd refuses.
// Build as fuzz_zstd.cpp, adding -lzstd.
// link: -lzstd
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_findDecompressedSize
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zstd_core.h"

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
  if (ok != ref_ok && std::getenv("ZSTD_DIFF_REPORT"))
    std::fprintf(stderr, "diff: ours=%s | libzstd=%s\n", ok ? "ok" : msg,
                 ref_ok ? "ok" : ZSTD_getErrorName(r));
  std::free(out);
  std::free(ref);
  return 0;
}
