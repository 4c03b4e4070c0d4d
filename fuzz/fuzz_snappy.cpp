// libFuzzer target: the Snappy decoder on arbitrary bytes, and
// compress-then-decompress as the identity on every input.
// Inputs of up to 128 KiB from the start (-len_control=0): the compressor
// sees matches across its 64 KiB fragments.
// fuzz: -max_len=131072 -len_control=0
#include "snappy_core.h"
#include "okf_core.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The input as a stream, checked as the routine does before allocating.
  std::uint64_t stated = 0;
  std::size_t head = 0;
  if (okf_snappy_preamble(data, size, &stated, &head) &&
      !okf_snappy_too_large(stated, size - head)) {
    std::vector<std::uint8_t> out(stated);
    try {
      okf_snappy_decode(data + head, size - head, out.data(), out.size());
    } catch (const okf_error &) {
    }
  }

  // The input as a page.
  std::vector<std::uint8_t> room(okf_snappy_room(size));
  const std::size_t m = okf_snappy_compress(data, size, room.data());
  if (m > room.size()) std::abort();
  if (!okf_snappy_preamble(room.data(), m, &stated, &head) || stated != size ||
      okf_snappy_too_large(stated, m - head))
    std::abort();
  std::vector<std::uint8_t> back(size);
  okf_snappy_decode(room.data() + head, m - head, back.data(), back.size());  // must not throw
  if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
