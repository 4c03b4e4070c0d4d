// Value decoders, PLAIN family: PLAIN values of every physical type,
// BYTE_STREAM_SPLIT (the PLAIN bytes regrouped), and the conversion of
// fixed-size values and byte strings into the column's final form, which
// the other families use too.  R-free.  See pq_decode_core.h.
#ifndef PQ_DECODE_PLAIN_CORE_H
#define PQ_DECODE_PLAIN_CORE_H

#include <cstddef>
#include <cstdint>

#include "pq_decode_core.h"

// Throws "parquet: <page> is too short for its k values".
[[noreturn]] void okf_pq_too_short(const okf_pq_where &at, int64_t k);

// Throws "parquet: the values of <page> are damaged (<e's text>)".
[[noreturn]] void okf_pq_values_damaged(const okf_pq_where &at, const okf_error &e);

// Bytes of one PLAIN value of a fixed-size type; 0 for BOOLEAN and
// BYTE_ARRAY.
std::size_t okf_pq_fixed_size(const okf_pq_column *c);

// k PLAIN values of a fixed-size type at p (the caller has checked that p
// holds them) into s.
void okf_pq_put_fixed(const okf_pq_values_ctx &cx, const uint8_t *p, int64_t k,
                      const okf_pq_sink &s);

// n native integers of `size` bytes at p into their little-endian order, as
// PLAIN has them (nothing to do on a little-endian host).
void okf_pq_native_to_le(uint8_t *p, std::size_t n, int size);

// Where k byte-string values go as views: the sink itself for a REFS form,
// else scratch for okf_pq_refs_final to read.
okf_pq_ref *okf_pq_refs_room(const okf_pq_values_ctx &cx, const okf_pq_sink &s, int64_t k);

// Byte-string values v[0, k) (views into okf_pq_refs_room's memory) to the
// final form in s: strings are checked UTF-8 without NUL; DECIMAL, FLOAT16
// and INTERVAL values are converted.
void okf_pq_refs_final(const okf_pq_values_ctx &cx, const okf_pq_ref *v, int64_t k,
                       const okf_pq_sink &s);

// k BYTE_STREAM_SPLIT values from p[0, len) into s.
void okf_pq_byte_stream_split(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                              int64_t k, const okf_pq_sink &s);

#endif
