// A second assembler of nested columns, for tests/cxx/test_pq_assemble.cpp
// and fuzz/fuzz_pq_assemble.cpp to compare src/pq_assemble_core with.  Slow
// and plain on purpose: it keeps each record as a tree and follows the
// levels as the format describes them.  A definition level counts the
// optional and repeated fields of the path that are defined; a repetition
// level names the repeated field whose list the entry adds an element to
// (0: a new record).  So an entry walks down from the current record along
// the last element of each list to the list it adds to, appends an element
// there, and below it opens one element for each further repeated field its
// definition level says is defined.  The trees are then laid out level by
// level into the same arrays the core writes.
//
// Also here: the core run on the same input into the same form.
#ifndef OKF_TEST_PQ_ASSEMBLE_REF_H
#define OKF_TEST_PQ_ASSEMBLE_REF_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "okf_core.h"
#include "pq_assemble_core.h"
#include "pq_format_core.h"

// A piece of a chunk's levels.
struct asm_piece {
  std::vector<uint8_t> rep, def;
  bool may_continue;
};

// A chunk's shape: every level's slots' definition levels and first-child
// offsets (closing offset included), the values, each piece's counts; or
// the failure's message.
struct asm_shape {
  std::string error;  // empty when the chunk assembled
  std::vector<std::vector<int>> def;
  std::vector<std::vector<int64_t>> first;
  int64_t values = 0;
  std::vector<int64_t> piece_values, piece_records;
};

inline bool operator==(const asm_shape &a, const asm_shape &b) {
  return a.error == b.error && a.def == b.def && a.first == b.first && a.values == b.values &&
         a.piece_values == b.piece_values && a.piece_records == b.piece_records;
}

inline asm_shape asm_failure(const std::string &why) {
  asm_shape s;
  s.error = why;
  return s;
}

// Where piece p of a test chunk is: page p + 1 of column 'a.b' in row group 2.
inline okf_pq_where asm_where(std::size_t p) {
  return okf_pq_where{"a.b", 2, (int64_t) p + 1};
}

namespace asm_ref {

struct node {
  int def;
  std::vector<node> kids;  // the elements of its list at the next level
};

struct path_levels {
  int max_def = 0, max_rep = 0;
  std::vector<int> defrep{0};  // [k]: definition level of the k-th repeated field
};

inline path_levels levels_of(const std::vector<int32_t> &reps) {
  path_levels p;
  for (int32_t t : reps) {
    if (t != OKF_PQ_REQUIRED) p.max_def++;
    if (t == OKF_PQ_REPEATED) {
      p.max_rep++;
      p.defrep.push_back(p.max_def);
    }
  }
  return p;
}

// Piece p's place in the core's messages.
inline std::string place(std::size_t piece) {
  char where[256];
  std::snprintf(where, sizeof where, "page %d of column 'a.b' in row group 2", (int) piece + 1);
  return where;
}

// A message as the core formats it.
inline std::string text(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

inline std::string text(const char *fmt, ...) {
  char msg[512];
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  return msg;
}

// What is wrong with entry (r, d) of piece p, entry i of it, or "".
inline std::string refusal(const path_levels &pl, const std::vector<node> &records, std::size_t p,
                           std::size_t i, bool may_continue, int r, int d, int prev_def) {
  if (r > pl.max_rep)
    return text("parquet: %s has a repetition level of %d, above its maximum of %d",
                place(p).c_str(), r, pl.max_rep);
  if (d > pl.max_def)
    return text("parquet: %s has a definition level of %d, above its maximum of %d",
                place(p).c_str(), d, pl.max_def);
  if (r == 0) return "";
  if (records.empty())
    return text("parquet: %s begins the column chunk inside a record (repetition level %d, not 0)",
                place(p).c_str(), r);
  if (i == 0 && !may_continue)
    return text(
        "parquet: %s begins inside a record (repetition level %d, not 0), which its page "
        "type does not allow",
        place(p).c_str(), r);
  // The list of the r-th repeated field this entry adds to must have an
  // element already, and so must every list above it on the way down.
  const node *cur = &records.back();
  for (int k = 1; k <= r; k++) {
    if (cur->kids.empty())
      return text(
          "parquet: %s has an entry of repetition level %d after one of definition level "
          "%d, which leaves that list empty or null",
          place(p).c_str(), r, prev_def);
    cur = &cur->kids.back();
  }
  if (d < pl.defrep[r])
    return text(
        "parquet: %s has an entry of repetition level %d with a definition level of %d, "
        "below the %d of an element at that level",
        place(p).c_str(), r, d, pl.defrep[r]);
  return "";
}

// Adds entry (r, d), which refusal() passed.
inline void add(const path_levels &pl, std::vector<node> &records, int r, int d) {
  node *cur;
  if (r == 0) {
    records.push_back(node{d, {}});
    cur = &records.back();
  } else {
    cur = &records.back();
    for (int k = 1; k < r; k++) cur = &cur->kids.back();
    cur->kids.push_back(node{d, {}});
    cur = &cur->kids.back();
  }
  for (int level = r + 1; level <= pl.max_rep && d >= pl.defrep[level]; level++) {
    cur->kids.push_back(node{d, {}});
    cur = &cur->kids.back();
  }
}

// The trees laid out level by level.
inline void lay_out(const path_levels &pl, const std::vector<node> &records, asm_shape *s) {
  std::vector<const node *> at;
  for (const node &n : records) at.push_back(&n);
  for (int L = 0; L <= pl.max_rep; L++) {
    std::vector<int> def;
    std::vector<int64_t> first;
    std::vector<const node *> next;
    for (const node *n : at) {
      def.push_back(n->def);
      first.push_back((int64_t) next.size());
      for (const node &k : n->kids) next.push_back(&k);
      if (L == pl.max_rep && n->def == pl.max_def) s->values++;
    }
    first.push_back((int64_t) next.size());
    s->def.push_back(def);
    if (L < pl.max_rep) s->first.push_back(first);
    at = next;
  }
}

}  // namespace asm_ref

// The reference assembly of the pieces of a chunk of `rows` rows, for the
// leaf whose path has repetitions reps.
inline asm_shape asm_reference(const std::vector<int32_t> &reps,
                               const std::vector<asm_piece> &pieces, int64_t rows) {
  const asm_ref::path_levels pl = asm_ref::levels_of(reps);
  std::vector<asm_ref::node> records;
  asm_shape s;
  int prev_def = 0;
  for (std::size_t p = 0; p < pieces.size(); p++) {
    const asm_piece &pc = pieces[p];
    int64_t values = 0, starts = 0;
    for (std::size_t i = 0; i < pc.rep.size(); i++) {
      const int r = pc.rep[i], d = pc.def[i];
      std::string why = asm_ref::refusal(pl, records, p, i, pc.may_continue, r, d, prev_def);
      if (!why.empty()) return asm_failure(why);
      asm_ref::add(pl, records, r, d);
      values += d == pl.max_def;
      starts += r == 0;
      prev_def = d;
    }
    s.piece_values.push_back(values);
    s.piece_records.push_back(starts);
  }
  if ((int64_t) records.size() != rows) {
    char msg[256];
    std::snprintf(msg, sizeof msg,
                  "parquet: column 'a.b' in row group 2 holds %d rows by its repetition levels, "
                  "not the row group's %d",
                  (int) records.size(), (int) rows);
    return asm_failure(msg);
  }
  asm_ref::lay_out(pl, records, &s);
  return s;
}

// The same pieces through the core, into arrays of exactly the room the
// chunk's entries need (so a sanitizer sees a write past them).
inline asm_shape asm_core(const std::vector<int32_t> &reps, const std::vector<asm_piece> &pieces,
                          int64_t rows) {
  asm_shape s;
  okf_pq_path_levels lv;
  int64_t cap = 0;
  for (const asm_piece &p : pieces) cap += (int64_t) p.rep.size();
  try {
    okf_pq_path_levels_of("a.b", reps.data(), reps.size(), nullptr, nullptr, &lv);
    const std::size_t levels = (std::size_t) lv.max_rep + 1;
    std::vector<std::vector<uint8_t>> def(levels, std::vector<uint8_t>((std::size_t) cap));
    std::vector<std::vector<int64_t>> first(levels - 1, std::vector<int64_t>((std::size_t) cap + 1));
    std::vector<okf_pq_level_slots> level(levels);
    for (std::size_t L = 0; L < levels; L++) {
      level[L].def = def[L].data();
      level[L].first = L + 1 < levels ? first[L].data() : nullptr;
    }
    okf_pq_assembly a;
    okf_pq_assembly_start(&a, lv, level.data(), cap);
    for (std::size_t p = 0; p < pieces.size(); p++) {
      const asm_piece &pc = pieces[p];
      okf_pq_piece_counts c = okf_pq_assembly_feed(&a, asm_where(p), pc.rep.data(), pc.def.data(),
                                                   (int64_t) pc.rep.size(), pc.may_continue);
      s.piece_values.push_back(c.values);
      s.piece_records.push_back(c.records);
    }
    okf_pq_assembly_finish(&a, asm_where(pieces.size()), rows);
    for (std::size_t L = 0; L < levels; L++) {
      const std::size_t n = (std::size_t) level[L].n;
      s.def.push_back(std::vector<int>(def[L].begin(), def[L].begin() + (std::ptrdiff_t) n));
      if (L + 1 < levels)
        s.first.push_back(
            std::vector<int64_t>(first[L].begin(), first[L].begin() + (std::ptrdiff_t) n + 1));
    }
    s.values = a.values;
  } catch (const okf_error &e) {
    return asm_failure(e.text);
  }
  return s;
}

#endif
