// The dictionary of a string (BYTE_ARRAY) column chunk for the writer: the
// distinct values in order of first appearance and each value's entry.
// R-free.
#ifndef PQ_DICT_BUILD_CORE_H
#define PQ_DICT_BUILD_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_encodings_core.h"

struct okf_pq_dict {
  const okf_pq_ref *entries;  // views of the values (into the input)
  std::size_t n_entries;
  uint32_t *idx;              // per present value (null views skipped), its entry
};

// Builds the dictionary of the n values (a null p is a null and gets no
// entry).  Gives up, returning false, as soon as it would hold more than
// max_entries entries or its entries would take more than max_bytes bytes
// as PLAIN values (4 + length each).  `check(row, ctx)` is called for the
// row of each new entry before it is added (it may throw); may be null.
// Everything comes from the arena: about 4 bytes per value and 48 per entry.
bool okf_pq_dict_build(const okf_pq_ref *values, std::size_t n, std::size_t max_entries,
                       std::size_t max_bytes, void (*check)(std::size_t row, void *ctx),
                       void *ctx, okf_pq_dict *out, okf_arena *arena);

#endif
