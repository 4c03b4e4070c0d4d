// The levels of a data page: a flat column's definition levels as one flag
// per row (which rows hold a value), and a nested column's repetition and
// definition levels as one byte each.  R-free.  A decoder is handed the
// levels' bytes, their count, the column's maximum level and where the page
// is (for messages); it writes into memory of the caller's.
#ifndef PQ_LEVELS_CORE_H
#define PQ_LEVELS_CORE_H

#include <cstddef>
#include <cstdint>

#include "pq_where_core.h"

// Bits of a level up to max_def (1 to 8 for 1 to 255).
int okf_pq_level_width(int32_t max_def);

// n levels (max_def 1 to 255) into def[0, n), which the caller owns: 1
// where the level is max_def (a value is present), 0 elsewhere.  Return the
// present count.  A level above max_def, or levels that end before n, are
// damage (okf_error naming the page `at`).

// RLE/bit-packed hybrid runs in p[0, len) (no length prefix); nothing
// outside them is read.
int64_t okf_pq_levels_hybrid(const okf_pq_where &at, int32_t max_def, const uint8_t *p,
                             std::size_t len, int64_t n, uint8_t *def);

// The levels themselves, for a nested column: n levels (max_level 1 to
// 255) of RLE/bit-packed hybrid runs in p[0, len) into out[0, n), one byte
// each.  `what` names them in messages ("definition" or "repetition").
// Returns how many equal max_level.  A level above max_level, or runs that
// end before n levels, are damage naming the page:
//   "parquet: <page> has a repetition level of 3, above its maximum of 2"
//   "parquet: the repetition levels of <page> are damaged (RLE data ran out
//    after 4 of 9 values)"
int64_t okf_pq_levels_hybrid_values(const okf_pq_where &at, const char *what, int32_t max_level,
                                    const uint8_t *p, std::size_t len, int64_t n, uint8_t *out);

// The deprecated BIT_PACKED form: n values of okf_pq_level_width bits, most
// significant bit first, in exactly okf_pq_levels_packed_size bytes (the
// caller has checked that p holds them).
std::size_t okf_pq_levels_packed_size(int32_t max_def, int64_t n);
int64_t okf_pq_levels_packed(const okf_pq_where &at, int32_t max_def, const uint8_t *p,
                             int64_t n, uint8_t *def);

#endif
