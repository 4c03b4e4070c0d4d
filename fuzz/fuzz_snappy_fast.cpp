// libFuzzer target: the fast Snappy compressor on arbitrary bytes.  Compress
// then decompress with our decoder must give the input back, the stream must
// fit its room and pass the checks the reader makes before allocating.
// Inputs of up to 128 KiB from the start (-len_control=0): matches across
// the compressor's 64 KiB fragments.
// fuzz: -max_len=131072 -len_control=0
#include "snappy_core.h"
#include "okf_core.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::vector<std::uint8_t> room(okf_snappy_room(size));
  room.shrink_to_fit();
  const std::size_t m = okf_snappy_compress_fast(data, size, room.data());
  if (m > room.size()) std::abort();
  std::uint64_t stated = 0;
  std::size_t head = 0;
  if (!okf_snappy_preamble(room.data(), m, &stated, &head) || stated != size ||
      okf_snappy_too_large(stated, m - head))
    std::abort();
  std::vector<std::uint8_t> back(size);
  okf_snappy_decode(room.data() + head, m - head, back.data(), back.size());  // must not throw
  if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();
  return 0;
}
