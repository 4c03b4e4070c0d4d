// Value decoders, DELTA family: DELTA_BINARY_PACKED integers and
// DELTA_LENGTH_BYTE_ARRAY / DELTA_BYTE_ARRAY byte strings, decoded by the
// encodings core and then put into the column's final form.  R-free.  See
// pq_decode_core.h.
#ifndef PQ_DECODE_DELTA_CORE_H
#define PQ_DECODE_DELTA_CORE_H

#include <cstddef>
#include <cstdint>

#include "pq_decode_core.h"

// k DELTA_BINARY_PACKED values (INT32 or INT64) from p[0, len) into s.
void okf_pq_delta_binary(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                         int64_t k, const okf_pq_sink &s);

// k byte strings in encoding enc (DELTA_LENGTH_BYTE_ARRAY or
// DELTA_BYTE_ARRAY) from p[0, len) into s.  DELTA_BYTE_ARRAY's values are
// built in cx.arena.
void okf_pq_delta_strings(const okf_pq_values_ctx &cx, int32_t enc, const uint8_t *p,
                          std::size_t len, int64_t k, const okf_pq_sink &s);

#endif
