// The shape R gives a file's columns: the schema tree read as structs,
// lists and maps, with the levels at which each part is present.  R-free.
//
// A group annotated LIST is a list, one annotated MAP (or MAP_KEY_VALUE
// outside a map) a map, any other group a struct; a repeated field that no
// LIST or MAP group holds is a list of itself (a required list of required
// elements).  The element of a LIST follows the format's rules for older
// writers too: the repeated field is the element itself (required) when it
// is a primitive, a group of several fields, a group of one repeated field,
// or a group of one field named "array" or "<list name>_tuple"; else its one
// field is the element.  A map's repeated group holds the key (its first
// field) and the value (its second, when there is one), whatever their
// names.
//
// Levels: a part is present (not null) where a leaf's definition level is
// at least the part's `def`.  A list's or a map's entries are the slots of
// repetition level `entry_rep`: a list has entries where the definition
// level is at least `entry_def` (between def and entry_def it is empty).
#ifndef PQ_SHAPE_CORE_H
#define PQ_SHAPE_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_schema_core.h"
#include "pq_thrift_core.h"

enum okf_pq_shape_kind : int32_t {
  OKF_SHAPE_LEAF = 1,    // a primitive column
  OKF_SHAPE_STRUCT = 2,  // fields: the children
  OKF_SHAPE_LIST = 3,    // one child: the element
  OKF_SHAPE_MAP = 4      // children: the key, and the value when there is one
};

struct okf_pq_shape {
  int32_t kind;          // OKF_SHAPE_*
  uint32_t element;      // the schema element it is read from
  okf_pq_bytes name;     // that element's name
  int32_t def, rep;      // present where a level's def >= def; rep: of its slots
  int32_t entry_def;     // LIST, MAP: entries present where def >= entry_def
  int32_t entry_rep;     // LIST, MAP: the repetition level of the entries
  uint32_t first;        // children: children[first, first + count)
  uint32_t count;
  int32_t leaf;          // LEAF: its index among the footer's leaves; else -1
  // Why R cannot read it (a LIST group of other than one repeated field, a
  // map without a repeated group of a key and at most a value): a text in
  // the arena, e.g. "a LIST group with 2 fields".  Null when readable.
  const char *reason;
};

struct okf_pq_shapes {
  okf_pq_shape *nodes;  // nodes[0] is the root: a struct of the top-level columns
  uint32_t n;
  uint32_t *children;   // shape indices, each node's in one run
};

// The shapes of m's schema (its tree checked by okf_pq_schema_leaves, whose
// leaves, in column-chunk order, are numbered here the same way).  At most
// one shape per schema element, plus one per bare repeated field; memory
// from the arena.  Throws okf_error only when the arena has no memory.
void okf_pq_shape_tree(const okf_pq_file_meta *m, uint32_t n_leaves, okf_arena *arena,
                       okf_pq_shapes *out);

#endif
