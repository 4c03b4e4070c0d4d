// Differential libFuzzer target: Brotli pages through the page dispatch
// (okf_pq_decompress, on the system's streaming decoder) against
// libbrotlidec's one-shot BrotliDecoderDecompress.
//
// Input: byte 0 chooses the size the page states, the rest is the page.
// The one-shot decoder first decodes the page into 4 MiB; what it makes
// must stay within okf_pq_codec_max_size (the bound the reader applies
// before it allocates).  The stated size is then what the one-shot decoder
// made, or when byte 0 has its top bit set (or it failed), that plus byte 0
// read as a signed number, within 0 and the bound.  Our path must take the
// page exactly when the one-shot decoder makes the stated size from it,
// with the same bytes, and nothing follows the stream: the one-shot decoder
// ignores bytes after the stream, ours refuses them, so where it takes a
// page ours refuses, the page less its last byte must decode to the same
// size too.  Any other difference aborts.
//
// The cores must be built with OKF_HAVE_BROTLI (.ci/run builds them with
// what configure finds).
// link: -lbrotlidec
// The seeds far_* reach up to 1 MB back, in windows of 64 KiB to 16 MiB.
// fuzz: -max_len=65536
#include <brotli/decode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"

#ifndef OKF_HAVE_BROTLI
#error "fuzz_brotli needs the cores built with -DOKF_HAVE_BROTLI"
#endif

namespace {

const std::size_t CAP = (std::size_t) 4 << 20;

// The one-shot decoder's size for page[0, n) into CAP bytes at buf, or -1.
long long one_shot(const std::uint8_t *page, std::size_t n, std::uint8_t *buf) {
  std::size_t made = CAP;
  if (BrotliDecoderDecompress(n, page, &made, buf) != BROTLI_DECODER_RESULT_SUCCESS) return -1;
  return (long long) made;
}

[[noreturn]] void differ(const char *what) {
  std::fprintf(stderr, "fuzz_brotli: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const int choice = data[0];
  const std::uint8_t *page = data + 1;
  const std::size_t n = size - 1;

  // Buffers from malloc: zero-filling megabytes per run would dominate.
  std::uint8_t *ref = (std::uint8_t *) std::malloc(CAP);
  const long long r = one_shot(page, n, ref);
  const double bound = okf_pq_codec_max_size(OKF_CODEC_BROTLI, (double) n);
  if (r >= 0 && (double) r > bound) differ("a stream makes more than the codec's bound");

  long long stated = r >= 0 ? r : 0;
  if (r < 0 || choice >= 128) stated += (signed char) choice;
  const double most = bound < (double) CAP ? bound : (double) CAP;
  if (stated < 0) stated = 0;
  if ((double) stated > most) stated = (long long) most;

  std::uint8_t *out = (std::uint8_t *) std::malloc(stated > 0 ? (std::size_t) stated : 1);
  okf_heap_arena heap;
  bool ok = true;
  try {
    okf_pq_decompress(OKF_CODEC_BROTLI, page, n, stated > 0 ? out : nullptr, (std::size_t) stated,
                      &heap.arena);
  } catch (const okf_error &e) {
    ok = false;
    if (std::strncmp(e.text, "brotli: ", 8) != 0) differ("a failure without the codec's prefix");
  }

  if (ok) {
    if (r != stated) differ("our path takes a page the one-shot decoder does not make");
    if (stated > 0 && std::memcmp(out, ref, (std::size_t) stated) != 0)
      differ("the decoders disagree on a page's bytes");
  } else if (r >= 0 && r == stated) {
    // Only bytes after the stream may separate them.
    if (n == 0 || one_shot(page, n - 1, ref) != r)
      differ("our path refuses a page the one-shot decoder makes in full");
  }
  std::free(out);
  std::free(ref);
  return 0;
}
