// Value decoders on RLE/bit-packed hybrid runs: dictionary indices and RLE
// booleans.  R-free.  See pq_decode_core.h.
#ifndef PQ_DECODE_DICT_CORE_H
#define PQ_DECODE_DICT_CORE_H

#include <cstddef>
#include <cstdint>

#include "pq_decode_core.h"

// k dictionary indices from p[0, len) (a byte of bit width, 0 to 32, then
// hybrid runs) into s: each value is the dictionary's value at its index,
// which must lie inside it; codes (may be null) receives the indices.
void okf_pq_dict_values(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                        int64_t k, const okf_pq_sink &s, const okf_pq_dict &dict,
                        int32_t *codes);

// k RLE booleans from p[0, len) (a 4-byte length, then runs of width 1)
// into to[0, k) as 0 or 1.
void okf_pq_rle_booleans(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                         int64_t k, int32_t *to);

#endif
