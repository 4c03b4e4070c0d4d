// The writer's side of nested columns: a leaf's repetition and definition
// levels made from the lengths of the lists on its path, a run of rows at a
// time.  R-free.
//
// A leaf's slots: the rows of a flat column; the elements of the innermost
// list on its path for a nested one.  Each list on the path (outermost
// first) has slots too, the elements of the list above it (the rows, for
// the outermost), and says per slot how many elements it holds, or that it
// is null.  Structs on the path do not change the slots: their fields have
// the slots of the struct, and a struct is always present.
//
// A row gives its leaf entries in order: a null or empty list one entry (of
// definition level `def - 1` or `def` of that list), each element of a list
// the entries of its slot at the next level, each leaf slot one entry of
// definition level `slot_def` (the writer raises a present value's to the
// leaf's maximum).  An entry's repetition level is 0 when it starts the row,
// else k + 1 where k is the deepest list (from 0, the outermost) whose new
// element it starts.  These are the levels the assembly (pq_assemble_core)
// turns back into the lists.
#ifndef PQ_SHRED_CORE_H
#define PQ_SHRED_CORE_H

#include <cstddef>
#include <cstdint>

// Lists on a path are at most this many: a list takes two definition levels
// and one repetition level, and levels are bytes.
constexpr uint32_t OKF_PQ_SHRED_LISTS = 127;

// One list on a leaf's path.
struct okf_pq_shred_list {
  const int32_t *len;  // per slot: its elements (0 to 2^31 - 1), or -1 for a null list
  std::size_t n;       // slots
  int32_t def;         // definition level of an empty list's entry, at least 1
                       // (a null list's is def - 1)
};

// The lists on a leaf's path, outermost first, and the definition level of
// an entry that holds a leaf slot (above every list's def).
struct okf_pq_shred_path {
  const okf_pq_shred_list *lists;
  uint32_t n_lists;  // 0 (only structs above the leaf) to OKF_PQ_SHRED_LISTS
  int32_t slot_def;  // 0 to 255
};

// Where the next row's entries start: at[j] the next slot of list j, and
// at[n_lists] the next leaf slot.  The caller's array of n_lists + 1
// positions, all 0 before the first row.
struct okf_pq_shred_cursor {
  std::size_t *at;
};

// Checks that the lists fit together for `rows` rows and `slots` leaf
// slots: list 0 has a slot per row, each list's non-null lengths add up to
// the slots of the next (the leaf's for the last), no length is below -1,
// every def lies between 1 and slot_def with room for its null and each
// list's def above the one before it.  Throws okf_error "parquet: internal:
// ..." (OKF_ERR_ARGUMENT) naming `column` when they do not.  Time O(slots
// of every list).
void okf_pq_shred_check(const okf_pq_shred_path *p, std::size_t rows, std::size_t slots,
                        const char *column);

// The entries and the leaf slots of the next `rows` rows from c (which is
// not moved), for a path okf_pq_shred_check has passed with rows enough.
// Time O(slots of the rows at every list).
void okf_pq_shred_count(const okf_pq_shred_path *p, const okf_pq_shred_cursor *c,
                        std::size_t rows, std::size_t *entries, std::size_t *slots);

// Writes the levels of the next `rows` rows from c into rep and def (as many
// entries as okf_pq_shred_count gives; rep may be null when the path has no
// list, every level being 0) and moves c past them.  Never throws; its
// recursion is as deep as the lists.
void okf_pq_shred_fill(const okf_pq_shred_path *p, okf_pq_shred_cursor *c, std::size_t rows,
                       uint8_t *rep, uint8_t *def);

#endif
