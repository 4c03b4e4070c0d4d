// libFuzzer target: the whole-file decompressor, both passes, as the routine
// runs them: count, then fill a buffer of exactly the counted size.
// The seed "far" reaches 30 KiB back.
// fuzz: -max_len=65536
#include "gzip_core.h"
#include "okf_core.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  double count = 0, trail = 0;
  const char *reason = nullptr;
  int outcome;
  try {
    outcome = okf_gunzip_pass(data, size, nullptr, 0, &count, &reason, &trail, nullptr, nullptr);
  } catch (const okf_error &) {
    return 0;
  }
  if (outcome == 1 && reason == nullptr) std::abort();
  if (outcome == 2 && !(trail >= 0 && trail < (double) size)) std::abort();
  if (outcome != 0 || count > (double) (256u << 20)) return 0;
  std::vector<std::uint8_t> out((std::size_t) count);
  okf_gunzip_fill(data, size, out.data(), out.size(), nullptr, nullptr);  // must agree with the count
  return 0;
}
