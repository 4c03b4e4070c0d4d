// Assembly of a nested column: a leaf column's repetition and definition
// levels turned into the shape of its lists, structs and maps, level by
// level, for the R side to build lists, NULLs, empty vectors and NA elements
// from.  R-free.  A flat column (no repeated field on its path) does not
// need this: its definition levels alone say which rows hold a value.
//
// The leaf's path, from the root's child down to the leaf, is a list of
// nodes, each REQUIRED, OPTIONAL or REPEATED.  Node i's definition level is
// the number of OPTIONAL or REPEATED nodes among nodes 0..i, a REPEATED
// node's repetition level the number of REPEATED nodes among 0..i.
// defrep[k] (k = 1..max_rep) is the definition level of the k-th REPEATED
// node.
//
// Slots: the slots of level 0 are records (rows); those of level k >= 1 are
// the instances (list elements) of the k-th repeated node.  An entry (rep r,
// def d) starts a new slot at every level L from r up to the deepest level
// it reaches (level L >= 1 is reached when d >= defrep[L]); a new slot at
// level L >= 1 is a child of the current slot at level L - 1.  Each slot
// keeps the d of the entry that started it, which tells for every node
// after its level's repeated node (after the root at level 0), up to and
// including the next repeated node, whether it is present: node i is
// present when d >= its definition level.  So a slot at level L < max_rep
// whose d is below defrep[L + 1] has no children: its list is empty when
// every node before the repeated one is present, else null (or a struct
// above it is).  The slots of level max_rep are the leaf slots; a leaf slot
// holds a value when its d is max_def.  Values are numbered in the order of
// the leaf slots: the value decoder's order.
//
// Output: for every level its slots in order (those of a record or list
// before those of the next), each with its d, and for a level below max_rep
// the index of each slot's first child at the next level: slot j's children
// are first[j] to first[j + 1] - 1, first[n] being the next level's slot
// count.  Offsets rather than child counts: the R side takes any slot's
// children without a running sum, and an offset is written once, when its
// slot starts (its children come after it), so no slot is written again when
// a child arrives, and pieces of a chunk just append.
//
// Levels and entries are capped: max_def and max_rep at most 255 (a level is
// a byte); entries of a chunk at most the caller's room (see
// okf_pq_assembly_start), itself below 2^52.
//
// Failures throw okf_error.  Levels that break the nesting are damage
// (OKF_ERR_DAMAGED), named by the page they are in (pq_where_core.h):
//   "parquet: <page> has a repetition level of 3, above its maximum of 2"
//   "parquet: <page> has a definition level of 4, above its maximum of 3"
//   "parquet: <page> begins the column chunk inside a record (repetition level 1, not 0)"
//   "parquet: <page> begins inside a record (repetition level 1, not 0), which its
//    page type does not allow"
//   "parquet: <page> has an entry of repetition level 1 after one of definition
//    level 1, which leaves that list empty or null"
//   "parquet: <page> has an entry of repetition level 1 with a definition level of 1,
//    below the 2 of an element at that level"
// An entry is checked in that order: its repetition level, its definition
// level, then whether it may continue the record, then its own definition
// level against the list it continues.  Misuse by the caller is
// OKF_ERR_ARGUMENT, "parquet: internal: ...".
#ifndef PQ_ASSEMBLE_CORE_H
#define PQ_ASSEMBLE_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_where_core.h"

// Largest definition or repetition level assembled.
constexpr int32_t OKF_PQ_LEVEL_MAX = 255;

// The levels of a leaf's path.
struct okf_pq_path_levels {
  int32_t max_def;     // 0 to 255
  int32_t max_rep;     // 0 to 255, at most max_def
  uint8_t defrep[256]; // [k], k = 1..max_rep: definition level of the k-th
                       // REPEATED node (strictly rising); the rest 0
};

// The levels of the path whose nodes have repetitions repetition[0, depth)
// (OKF_PQ_REQUIRED, OPTIONAL, REPEATED; the leaf last) into *out, and node
// i's definition and repetition levels into node_def[i] and node_rep[i]
// (arrays of the caller's of depth entries, or null when not wanted).  A
// path of more than 255 OPTIONAL or REPEATED nodes is unsupported:
//   "parquet: column '<column>' has more than 255 optional or repeated fields
//    on its path, which is not supported"
// (column: the dotted name for messages; null reads "?").  A repetition
// other than the three is internal misuse.  Time O(depth).
void okf_pq_path_levels_of(const char *column, const int32_t *repetition, std::size_t depth,
                           uint8_t *node_def, uint8_t *node_rep, okf_pq_path_levels *out);

// One level's slots, in memory of the caller's.
struct okf_pq_level_slots {
  uint8_t *def;    // room for cap slots: the d of the entry that started each
  int64_t *first;  // levels below max_rep: room for cap + 1 offsets (first[n]
                   // is set by okf_pq_assembly_finish); null at max_rep
  int64_t n;       // slots so far
};

// Arrays for max_rep + 1 levels of room for cap entries each, from arena:
// (max_rep + 1) * cap bytes of levels, max_rep * (cap + 1) offsets.  Throws
// std::bad_alloc when the arena has no memory.  The arena owns them.
okf_pq_level_slots *okf_pq_slots_from_arena(const okf_pq_path_levels &lv, int64_t cap,
                                            okf_arena *arena);

// A chunk's assembly: a plain record fed the chunk's level entries piece
// after piece (page after page).  It owns no memory.
struct okf_pq_assembly {
  int32_t max_def, max_rep;
  uint8_t reach[256];        // reach[d]: the deepest level an entry of d reaches
  okf_pq_level_slots *level; // the caller's, max_rep + 1 records
  int64_t cap;               // entries the caller's arrays have room for
  int64_t entries;           // entries fed so far
  int64_t values;            // leaf slots holding a value so far
  int32_t last;              // deepest level the last entry reached (0 before
                             // any: only a record may start)
  int32_t last_def;          // its definition level
  bool finished;
};

// Starts a for the levels lv, writing into level[0, lv.max_rep]: each
// level's def has room for cap entries, each first below max_rep for cap + 1
// (cap 0 to 2^52 - 1; pointers may be null when cap is 0, and first at
// max_rep always).  Every entry starts at most one slot at each level, so
// entries bound the slots of every level: the caller sizes the arrays from
// the chunk's count of level entries, and the assembly writes each array in
// one pass with no counting pass before.  Sets every level's n to 0.
void okf_pq_assembly_start(okf_pq_assembly *a, const okf_pq_path_levels &lv,
                           okf_pq_level_slots *level, int64_t cap);

// What one piece held.
struct okf_pq_piece_counts {
  int64_t values;   // entries whose definition level is max_def
  int64_t records;  // entries that start a record (repetition level 0)
};

// Feeds the next n entries of the chunk: rep[0, n) and def[0, n), levels as
// decoded (the caller's; both non-null when n > 0), from the page `at`.  A
// chunk's first entry must start a record; so must a piece's first unless
// may_continue (a version 1 data page may begin inside the record the page
// before it ended in; a version 2 page may not).  Appends the slots the
// entries start and returns the piece's counts.  Entries past the room
// given to okf_pq_assembly_start, or a feed after okf_pq_assembly_finish, are
// internal misuse.  On a throw the slots written so far are undefined and a
// must not be fed again.  Time O(n + slots started): an entry costs one step
// per slot it starts (at most max_rep + 1); nothing is allocated.
okf_pq_piece_counts okf_pq_assembly_feed(okf_pq_assembly *a, const okf_pq_where &at,
                                         const uint8_t *rep, const uint8_t *def, int64_t n,
                                         bool may_continue);

// Checks a piece's counts against what its page states: `values` (a version
// 2 header's num_values - num_nulls) and `rows` (its num_rows), each
// negative when not stated:
//   "parquet: <page> states 5 values, but its definition levels give 4"
//   "parquet: <page> states 3 rows, but its repetition levels start 2"
void okf_pq_assembly_check_page(const okf_pq_where &at, const okf_pq_piece_counts &got,
                                int64_t values, int64_t rows);

// Ends the chunk: sets first[n] at every level below max_rep, and checks
// that the chunk held `rows` records (at.column and at.row_group name it):
//   "parquet: column 'a.list.element' in row group 2 holds 7 rows by its
//    repetition levels, not the row group's 8"
// Afterwards the arrays hold the chunk's shape: level[L].n slots at level L,
// a->values values.
void okf_pq_assembly_finish(okf_pq_assembly *a, const okf_pq_where &at, int64_t rows);

#endif
