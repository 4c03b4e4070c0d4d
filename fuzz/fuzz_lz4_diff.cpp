// Differential libFuzzer target: our LZ4 block decoder against liblz4's
// LZ4_decompress_safe (a test oracle only; the package never links it).
// liblz4 first decodes the input with ample room; when it succeeds, both
// decode it again with exactly that many bytes of room.  Where ours succeeds
// liblz4 must too, with the same bytes.  Where only liblz4 succeeds the
// message must be one of the known classes below, else the run stops; with
// LZ4_DIFF_REPORT set in the environment each such input prints one line
// "diff: <our message>", which is how the classes are collected:
//   ./fuzz_lz4_diff -runs=0 corpus/ 2>&1 | grep '^diff:' | sort | uniq -c
// Known classes (liblz4 1.9.4 takes, we refuse):
//   - match offset 0 (liblz4 copies bytes not yet written);
//   - the format's end rules (the last match starts at least 12 bytes before
//     the output's end and at least 5 literals follow it): liblz4's safe
//     decoder does not test them on every path, even with exact room.
//     Every block the LZ4 compressors write keeps them.
// And liblz4 refuses an empty input, as we do.
// link: -llz4
// The seed "far" reaches 50 KiB back.
// fuzz: -max_len=65536
#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lz4_core.h"
#include "okf_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 20)) return 0;
  size_t cap = 255 * size + 64;
  if (cap > (4u << 20)) cap = 4u << 20;
  // Buffers from malloc: zero-filling megabytes per run would dominate.
  uint8_t *ref = (uint8_t *) std::malloc(cap);
  const int r = LZ4_decompress_safe((const char *) data, (char *) ref, (int) size, (int) cap);
  if (r < 0) {
    std::free(ref);
    return 0;
  }
  const size_t stated = (size_t) r;
  uint8_t *exact = (uint8_t *) std::malloc(stated > 0 ? stated : 1);
  const int r2 = LZ4_decompress_safe((const char *) data, (char *) exact, (int) size, (int) stated);
  const bool ref_ok = r2 == r;

  uint8_t *out = (uint8_t *) std::malloc(stated > 0 ? stated : 1);
  bool ok = true;
  char msg[OKF_MSG_MAX] = "ok";
  try {
    okf_lz4_decode_block(data, size, stated > 0 ? out : nullptr, stated);
  } catch (const okf_error &e) {
    ok = false;
    std::memcpy(msg, e.text, sizeof msg);
  }
  if (ok && !ref_ok) {
    std::fprintf(stderr, "ours takes, liblz4 with %zu bytes of room refuses (%d)\n", stated, r2);
    std::abort();
  }
  if (ok && stated > 0 && std::memcmp(out, exact, stated) != 0) {
    std::fprintf(stderr, "different bytes\n");
    std::abort();
  }
  if (!ok && ref_ok) {
    if (std::getenv("LZ4_DIFF_REPORT")) std::fprintf(stderr, "diff: %s\n", msg);
    const bool known = std::strcmp(msg, "lz4: match offset 0") == 0 ||
                       std::strncmp(msg, "lz4: block ends with ", 21) == 0 ||
                       std::strncmp(msg, "lz4: last match starts ", 23) == 0;
    if (!known) {
      std::fprintf(stderr, "liblz4 takes, ours refuses: %s\n", msg);
      std::abort();
    }
  }
  std::free(out);
  std::free(exact);
  std::free(ref);
  return 0;
}
