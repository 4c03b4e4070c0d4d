// A column chunk's statistics (its smallest and largest value) converted
// as the column's values are, by the reader's own PLAIN decoder, for
// parquet_metadata().  R-free.
#ifndef PQ_STATS_CORE_H
#define PQ_STATS_CORE_H

#include <cstdint>

#include "okf_arena_core.h"
#include "pq_rtypes_core.h"
#include "pq_thrift_core.h"

// What a statistic becomes in R: a value of length 1, or NULL.
enum okf_stat_kind : int32_t {
  OKF_STAT_NULL = 0,
  OKF_STAT_LOGICAL,  // i
  OKF_STAT_INTEGER,  // i
  OKF_STAT_DOUBLE,   // d
  OKF_STAT_STRING,   // b: tested UTF-8 without NUL
  OKF_STAT_RAW,      // b
  OKF_STAT_UUID      // b: 16 bytes
};

struct okf_stat {
  int32_t kind;
  int32_t i;
  double d;
  okf_pq_bytes b;
};

// The minimum and maximum of chunk c of leaf `leaf`: min_value/max_value
// when present, the deprecated min/max (signed order) only where that order
// is the column's (plain numbers and booleans without an unsigned or decimal
// annotation).  A statistic that does not fit its column (a wrong size, a
// string that is not UTF-8, NaN, R's NA_integer_) is OKF_STAT_NULL; so are
// those of unreadable columns and of INTERVAL (no order).  Views in the
// results point into the footer or the arena.  Never throws for a
// statistic's bytes; std::bad_alloc when the arena has no memory.
// One statistic's PLAIN bytes v (a chunk's or a page's) as a value of leaf
// `leaf`, by the same rules; OKF_STAT_NULL when it does not fit.
okf_stat okf_pq_stat_value(const okf_pq_leaf *leaf, const okf_pq_bytes &v, okf_arena *arena);

void okf_pq_chunk_stats(const okf_pq_leaf *leaf, const okf_pq_column_chunk *c, okf_arena *arena,
                        okf_stat *min, okf_stat *max);

#endif
