// How each leaf of a schema reads into R: its R type (the r_type column of
// parquet_schema()), the conversion of its values (okf_pq_column), the text
// of its type annotation, and whether its times are instants.  One table
// for the reader and for parquet_schema().  R-free.
#ifndef PQ_RTYPES_CORE_H
#define PQ_RTYPES_CORE_H

#include <cstdint>

#include "okf_arena_core.h"
#include "pq_schema_core.h"
#include "pq_thrift_core.h"

// The R type a leaf reads as (the r_type column of parquet_schema()).
enum okf_pq_rtype : int32_t {
  OKF_RT_UNSUPPORTED = 0,
  OKF_RT_LOGICAL,     // "logical"
  OKF_RT_INTEGER,     // "integer"
  OKF_RT_DOUBLE,      // "double"
  OKF_RT_CHARACTER,   // "character"
  OKF_RT_DATE,        // "Date" (double days)
  OKF_RT_POSIXCT,     // "POSIXct" (double seconds, UTC)
  OKF_RT_HMS,         // "hms" (double seconds since midnight, class hms/difftime, units secs)
  OKF_RT_RAW_LIST,    // "list of raw"
  OKF_RT_INTERVAL     // "interval" (a data frame column of months, days, millis: unsigned counts as doubles)
};

// The text R sees for an r_type ("logical", ..., "interval"); for
// OKF_RT_UNSUPPORTED the leaf's own reason text is used instead.
const char *okf_pq_rtype_name(int32_t rtype);

// Fills leaf->rtype, leaf->col (but name), leaf->reason and leaf->damage
// from its schema element and levels: the logical type when present, else
// the converted type.  A FIXED_LEN_BYTE_ARRAY needs a type length of 1 to
// 2^31 - 1 (16 for UUID, 2 for FLOAT16, 12 for INTERVAL) and a decimal a
// scale of 0 to 1000 (a missing scale is 0):
// else the leaf is damaged.  Never throws for a leaf's type: a file with
// one odd column still lists and reads its others.
void okf_pq_leaf_decoding(const okf_pq_schema_element *e, const char *name,
                          okf_pq_leaf *leaf, okf_arena *arena);

// The text of an element's type annotation (the logical_type column of
// parquet_schema()): for an element with only a converted type, its name
// ("UTF8", "TIMESTAMP_MILLIS"; "DECIMAL(p,s)" for DECIMAL); else the logical
// type with its parameters ("DECIMAL(p,s)", "TIME(MICROS,UTC)",
// "TIMESTAMP(NANOS,local)", "INTEGER(8,signed)") or its name ("STRING",
// "UNKNOWN_LOGICAL(<id>)" for a member this library does not know).  Returns
// null when the element has neither; the text is a literal or lives in buf.
const char *okf_pq_annotation_text(const okf_pq_schema_element *e, char (&buf)[64]);

// Whether a TIME or TIMESTAMP element's values are instants (adjusted to
// UTC, 1) or wall-clock values (0); -1 for other elements.  The converted
// types TIME_* and TIMESTAMP_* are adjusted to UTC.
int okf_pq_time_adjusted(const okf_pq_schema_element *e);

#endif
