// libFuzzer target: the gzip page decoder.  The first 4 bytes state the
// uncompressed size (little-endian), the rest is the page; the size is bounded
// as the routine bounds it before allocating.
// The seed "far" reaches 30 KiB back.
// fuzz: -max_len=65536
#include "gzip_core.h"
#include "okf_core.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 4) return 0;
  const double s = (double) ((std::uint32_t) data[0] | (std::uint32_t) data[1] << 8 |
                             (std::uint32_t) data[2] << 16 | (std::uint32_t) data[3] << 24);
  const std::uint8_t *page = data + 4;
  const std::size_t n = size - 4;
  if (s > 1032.0 * (double) n + 1024.0) return 0;
  std::vector<std::uint8_t> out((std::size_t) s);
  try {
    okf_gzip_inflate_page(page, n, out.data(), out.size());
  } catch (const okf_error &) {
  }
  return 0;
}
