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

// "page 3 of column 'x' in row group 2", into buf.
void okf_pq_where_text(const okf_pq_where &w, char (&buf)[OKF_MSG_MAX]);

// Throws fmt, whose first conversion is a %s for the page's place (see
// okf_pq_where_text), followed by args, as a failure of `kind` (OKF_ERR_*).
template <class... A>
[[noreturn]] void okf_pq_fail_kind(const okf_pq_where &w, int kind, const char *fmt, A... args) {
  char where[OKF_MSG_MAX];
  okf_pq_where_text(w, where);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  okf_throw_kind(kind, fmt, where, args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// The same for damage, the kind of nearly every failure of a page.
template <class... A>
[[noreturn]] void okf_pq_fail(const okf_pq_where &w, const char *fmt, A... args) {
  okf_pq_fail_kind(w, OKF_ERR_DAMAGED, fmt, args...);
}

// Another core's message without its "parquet: ".
const char *okf_pq_core_text(const okf_error &e);

// Rethrows another core's failure with the page's place: fmt has a %s for
// the place and then a %s for the core's message (without its "parquet: ").
// The failure keeps its kind.
[[noreturn]] void okf_pq_rethrow(const okf_pq_where &w, const char *fmt, const okf_error &e);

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
