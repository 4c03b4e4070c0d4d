// The schema tree of a decoded footer: its leaf columns with their paths and
// level limits.  How each leaf reads into R is pq_rtypes_core's.  R-free.
#ifndef PQ_SCHEMA_CORE_H
#define PQ_SCHEMA_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_conv_core.h"
#include "pq_thrift_core.h"

struct okf_pq_leaf {
  uint32_t element;       // index of its schema element
  const okf_pq_bytes *path;  // names from below the root to the leaf
  uint32_t depth;         // entries in path
  int32_t max_def, max_rep;
  int32_t rtype;          // OKF_RT_* (pq_rtypes_core.h)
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
// at most 255.  Every row group must have one chunk per leaf, each decoded
// one naming its leaf's path and type (okf_pq_check_chunk; deferred chunks
// are the caller's to check).  Throws "parquet: the footer is damaged (...)".
void okf_pq_schema_leaves(const okf_pq_file_meta *m, okf_arena *arena,
                          okf_pq_leaf **leaves, uint32_t *n_leaves);

// Throws "parquet: the footer is damaged (...)" unless chunk c, of leaf
// `leaf`, has metadata naming the leaf's path and type.  An encrypted
// chunk's metadata is not readable here: it passes, and the reader refuses
// the column.
void okf_pq_check_chunk(const okf_pq_file_meta *m, const okf_pq_leaf *leaf,
                        const okf_pq_column_chunk *c);

// A name from the file as it goes into a message: at most
// OKF_PQ_MSG_NAME_MAX bytes of valid UTF-8.  Text that is valid UTF-8
// without control bytes is copied whole characters at a time, anything
// else byte by byte with '?' for each byte that is not printable ASCII;
// what does not fit ends in "...".
constexpr std::size_t OKF_PQ_MSG_NAME_MAX = 200;
struct okf_pq_msg_name {
  char s[OKF_PQ_MSG_NAME_MAX + 4];  // the text, "..." and the NUL
  std::size_t len;
  bool full;
};
// s (NUL-terminated; null reads "?") as such a name.
void okf_pq_msg_text(okf_pq_msg_name *m, const char *s);

#endif
