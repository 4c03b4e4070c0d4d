// libFuzzer target: the level decoders of a page.  The input's first byte
// is the maximum level (1 to 255), the next two the count of levels, the
// rest the RLE/bit-packed runs.  The decoder of nested columns' levels and
// the flag decoder of flat columns must agree: the same failure, or every
// flag set exactly where the level is the maximum, and the same count.
// Nothing is written past the count.
#include "okf_core.h"
#include "pq_levels_core.h"
#include "pq_where_core.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  const int32_t max_level = data[0] == 0 ? 1 : data[0];
  const int64_t n = data[1] | (data[2] << 8);
  const uint8_t *p = data + 3;
  const std::size_t len = size - 3;
  const okf_pq_where at{"x", 1, 1};
  std::vector<uint8_t> levels((std::size_t) n + 1, 0xEE), flags((std::size_t) n + 1, 0xEE);
  bool ok_levels = true, ok_flags = true;
  int64_t top = 0, present = 0;
  std::string why_levels, why_flags;
  try {
    top = okf_pq_levels_hybrid_values(at, "definition", max_level, p, len, n, levels.data());
  } catch (const okf_error &e) {
    ok_levels = false;
    why_levels = e.text;
  }
  try {
    present = okf_pq_levels_hybrid(at, max_level, p, len, n, flags.data());
  } catch (const okf_error &e) {
    ok_flags = false;
    why_flags = e.text;
  }
  if (levels[(std::size_t) n] != 0xEE || flags[(std::size_t) n] != 0xEE) std::abort();
  if (ok_levels != ok_flags || why_levels != why_flags) std::abort();
  if (!ok_levels) return 0;
  if (top != present) std::abort();
  for (int64_t i = 0; i < n; i++) {
    if (levels[(std::size_t) i] > max_level) std::abort();
    if (flags[(std::size_t) i] != (levels[(std::size_t) i] == max_level)) std::abort();
  }
  return 0;
}
