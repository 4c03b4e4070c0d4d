// libFuzzer target for the LZ4 decoders.  The first 3 bytes (little-endian)
// choose the stated size, reduced below what the rest can make at most (255
// bytes per input byte, and 2 MiB); the rest is read as one block and as
// Hadoop frames.  Anything decoded fills exactly the stated size, which never
// passes 255 bytes per input byte.  Build:
//   clang++-14 -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined \
//     -fno-sanitize-recover=all -Isrc fuzz/fuzz_lz4.cpp src/*_core.cpp -lz
// The seeds "far" and "hadoop_far" reach 50 KiB back.
// fuzz: -max_len=65536
#include <cstdint>
#include <cstdlib>

#include "lz4_core.h"
#include "okf_core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t *in = data + 3;
  const size_t n = size - 3;
  size_t bound = 255 * n + 64;
  if (bound > ((size_t) 2 << 20)) bound = (size_t) 2 << 20;
  const size_t stated = ((size_t) data[0] | (size_t) data[1] << 8 | (size_t) data[2] << 16) % (bound + 1);

  // From malloc, exactly stated bytes: a stray write is caught.
  uint8_t *out = (uint8_t *) std::malloc(stated > 0 ? stated : 1);
  try {
    okf_lz4_decode_block(in, n, stated > 0 ? out : nullptr, stated);
    if (stated > 255 * n) std::abort();
  } catch (const okf_error &) {
  }
  try {
    okf_lz4_decode_hadoop(in, n, stated > 0 ? out : nullptr, stated);
    if (stated > 255 * n) std::abort();
  } catch (const okf_error &) {
  }
  std::free(out);
  return 0;
}
