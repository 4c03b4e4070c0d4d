// libFuzzer target: our LZ4 block compressor on arbitrary bytes.  Compress
// then decompress (with our decoder, as a plain block and inside the Hadoop
// frame the page dispatch writes) must give the input back, and the block
// must fit its room.
// Inputs of up to 128 KiB from the start (-len_control=0): matches from
// near and past the 64 KiB window.
// fuzz: -max_len=131072 -len_control=0
#include "lz4_core.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The block, into exactly its room.
  std::vector<std::uint8_t> room(okf_lz4_room(size));
  room.shrink_to_fit();
  const std::size_t m = okf_lz4_compress_block(data, size, room.data(), nullptr);
  if (m > room.size() || m == 0) std::abort();
  std::vector<std::uint8_t> back(size);
  okf_lz4_decode_block(room.data(), m, back.data(), back.size());  // must not throw
  if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();

  // Both LZ4 codecs through the page dispatch, table from the arena.
  for (int32_t codec : {(int32_t) OKF_CODEC_LZ4_RAW, (int32_t) OKF_CODEC_LZ4}) {
    okf_heap_arena heap;
    std::vector<std::uint8_t> page(okf_pq_compress_room(codec, size));
    page.shrink_to_fit();
    const std::size_t k =
        okf_pq_compress(codec, 0, data, size, page.data(), page.size(), &heap.arena);
    if (k > page.size()) std::abort();
    std::vector<std::uint8_t> again(size);
    okf_pq_decompress(codec, page.data(), k, again.empty() ? nullptr : again.data(), size,
                      &heap.arena);
    if (size > 0 && std::memcmp(again.data(), data, size) != 0) std::abort();
  }
  return 0;
}
