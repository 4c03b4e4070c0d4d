// What every layer of the chunk reader under the column reader is handed
// besides its bytes: where it is, for messages, and scratch memory reused
// page after page.  R-free.
#ifndef PQ_WHERE_CORE_H
#define PQ_WHERE_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "okf_core.h"

// A page's place in the file.
struct okf_pq_where {
  const char *column;  // the column's dotted name
  int32_t row_group;   // 1-based
  int64_t page;        // 1-based, every page of the chunk counted
};

// A page's place as text: "page 3 of column 'x' in row group 2".
struct okf_pq_place_text {
  char text[OKF_MSG_MAX];
};

// A page's failures are thrown with okf_throw or okf_throw_kind (okf_core.h),
// whose formats the compiler checks; the place is passed as the argument of
// a %s:
//   okf_throw("parquet: %s fails its CRC-32 check", okf_pq_place(at).text);
// (the temporary lives until the message is formatted).
okf_pq_place_text okf_pq_place(const okf_pq_where &w);

// Another core's message without its "parquet: ", for a page's failure
// that passes another core's failure on (keeping its kind):
//   okf_throw_kind(e.kind, "parquet: the values of %s are damaged (%s)",
//                  okf_pq_place(at).text, okf_pq_core_text(e));
const char *okf_pq_core_text(const okf_error &e);

// Arena memory for one page at a time (decompressed pages, levels,
// intermediate values): grown when a page needs more, never given back.
// When `keep` is set each page gets fresh memory instead, as what it holds
// stays in use (views of a column's values point into it).
struct okf_pq_scratch {
  okf_arena *arena;
  bool keep;
  uint8_t *p;
  std::size_t cap;
};

inline void okf_pq_scratch_start(okf_pq_scratch *s, okf_arena *arena, bool keep) {
  s->arena = arena;
  s->keep = keep;
  s->p = nullptr;
  s->cap = 0;
}

// n bytes for the current page: s's memory (what it held before is gone) or,
// with keep, fresh memory.  Throws std::bad_alloc when the arena has none.
inline uint8_t *okf_pq_scratch_take(okf_pq_scratch *s, std::size_t n) {
  if (s->keep) return static_cast<uint8_t *>(okf_arena_bytes(s->arena, n));
  if (n > s->cap || s->p == nullptr) {
    s->p = static_cast<uint8_t *>(okf_arena_bytes(s->arena, n));
    s->cap = n;
  }
  return s->p;
}

#endif
