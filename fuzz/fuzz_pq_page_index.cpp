// libFuzzer target: the page index decoders (OffsetIndex, ColumnIndex).
// The input's first byte chooses the decoder (even: offset index, odd:
// column index); the rest is the index's bytes.  A decode either throws
// okf_error or gives records whose arrays hold their stated counts, views
// inside the input, and page locations of sizes and offsets not negative.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_thrift_core.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const uint8_t *p = data + 1;
  const std::size_t n = size - 1;
  okf_heap_arena heap;
  auto inside = [&](const okf_pq_bytes &b) { return b.n == 0 || (b.p >= p && b.p + b.n <= p + n); };
  try {
    if (data[0] % 2 == 0) {
      okf_pq_offset_index oi;
      okf_pq_read_offset_index(p, n, &heap.arena, &oi);
      for (uint32_t i = 0; i < oi.n; i++) {
        const okf_pq_page_location &l = oi.pages[i];
        if (l.offset < 0 || l.compressed_page_size < 0 || l.first_row_index < 0) std::abort();
      }
    } else {
      okf_pq_column_index ci;
      okf_pq_read_column_index(p, n, &heap.arena, &ci);
      for (uint32_t i = 0; i < ci.n; i++) {
        if (ci.null_pages[i] > 1 || !inside(ci.min[i]) || !inside(ci.max[i])) std::abort();
        if (ci.null_counts != nullptr) (void) ci.null_counts[i];
      }
    }
  } catch (const okf_error &e) {
    if (e.kind != OKF_ERR_DAMAGED) std::abort();
  }
  return 0;
}
