// The schema tree of a decoded footer: its leaf columns with their paths and
// level limits, and how each leaf's values read into R (one table for the
// reader and for parquet_schema()).  R-free.
#ifndef PQ_SCHEMA_CORE_H
#define PQ_SCHEMA_CORE_H

#include <cstdint>

#include "okf_arena_core.h"
#include "pq_chunk_core.h"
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

struct okf_pq_leaf {
  uint32_t element;       // index of its schema element
  okf_pq_bytes *path;     // names from below the root to the leaf
  uint32_t depth;         // entries in path
  int32_t max_def, max_rep;
  int32_t rtype;          // OKF_RT_*
  okf_pq_column col;      // how its chunks decode (col.name left null: the
                          // caller makes the dotted name)
  // For OKF_RT_UNSUPPORTED: why, e.g. "unsupported (repeated)",
  // "unsupported (INT32 BSON)"; NUL-terminated, in the arena.  Null otherwise.
  const char *reason;
  // When the element's parameters are damaged (rtype is then
  // OKF_RT_UNSUPPORTED and reason "unsupported (damaged)"): the detail for
  // "the footer is damaged (<damage>)", e.g. "column 'u' has values of 8
  // bytes, too many or too few for its type".  Null otherwise.
  const char *damage;
};

// Walks m's schema depth first (without recursion) and returns its leaves in
// the order of the column chunks.  Checks the tree: the root's and every
// group's child counts fit the elements there are, no element is left outside
// the tree, repetitions are 0 to 2, a leaf has a type, depth and levels are
// at most 255.  Every row group must have one chunk per leaf, each naming
// its leaf's path and type.  Throws "parquet: the footer is damaged (...)".
void okf_pq_schema_leaves(const okf_pq_file_meta *m, okf_arena *arena,
                          okf_pq_leaf **leaves, uint32_t *n_leaves);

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
