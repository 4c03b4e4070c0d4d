// The plan of a read (pq_read_file.cpp): the request's fields, which
// leaves are read for which columns of the result, the row groups and rows
// taken, where every chunk lies and how each leaf converts.  Main thread
// only: it uses R (R_alloc memory, classed errors) and the open file's
// cached shapes.
#ifndef PQ_READ_PLAN_H
#define PQ_READ_PLAN_H

#include "okf.h"
#include "pq_assemble_core.h"
#include "pq_file_reader_core.h"

// The element of a named list, or an error naming the missing field.
SEXP pq_request_field(SEXP list, const char *name);
// A TRUE/FALSE element of a named list.
bool pq_request_flag(SEXP list, const char *name);


// One wanted leaf.  A nested leaf (one with a repeated field on its path)
// is read as its values, densely, and the slots of its levels
// (pq_assemble_core.h), which C_okf_pq_nest turns into lists afterwards.
struct wanted {
  uint32_t leaf;
  okf_pq_column col;  // conv is the read's choice
  bool codes;         // a STRING column read as codes, for a factor
  bool stored_factor; // the file's key stores it as a factor
  bool int_min;       // a value the R type cannot hold was seen (see okf_pq_out)
  bool nested;        // col.max_rep > 0
  bool absent;        // the file lacks it (or holds only nulls of no type):
                      // its rows read as NA
  bool widened;       // read as double because another file holds doubles
  int leaf_file;      // of several files: the one whose footer `leaf` indexes
                      // (another than this plan's for an absent leaf)
  double entries;     // nested: the level entries of its planned chunks
  // nested: the earlier wanted leaf whose slots it must agree with at
  // levels 0 to agree_rep (definition levels up to agree_def), or -1
  int ref, agree_rep, agree_def;
};

// One column of the result: a shape node (a top-level column, or a field of
// a struct picked by its path) and its wanted leaves, in the tree's order.
struct out_column {
  uint32_t node;
  const char *name;     // as asked for, or the top-level name (UTF-8)
  int first, n;         // its leaves: col[first, first + n)
  bool plain;           // a leaf not below a list: its one vector is the column
  bool absent;          // the file lacks it
  int tmpl;             // of a read of several files: the file whose
                        // shape the column has (0-based), or -1 for
                        // structs of different fields, merged by name
};

struct plan {
  okf_pq_file *f;
  const okf_pq_shapes *shapes;
  SEXP handle;
  int n_out;
  out_column *out;
  int n_cols;           // wanted leaves
  wanted *col;
  int n_groups;
  uint32_t *group;          // 0-based row group numbers
  double *rows, *take;      // per group: its rows, and the rows taken
  const double **sel;       // per group: null, or the rows selected: sel_n
  int *sel_n;               // ranges [sel[2i], sel[2i + 1]) (0-based, rising,
                            // apart), of which the first `take` rows are taken
  double total;             // rows of the result
  okf_pq_chunk_place *place;  // [g * n_cols + j]
  double bytes;             // of every planned chunk, for the progress bar
  const char *file_name;    // of a read of several files, for messages; else null
};

// Raises a failure of planning p, its message naming p's file when it has
// a name ("parquet: file 'a.parquet': ...").
[[noreturn]] void plan_raise(const plan *p, const okf_failure &fail);
[[noreturn]] void plan_stop(const plan *p, int kind, const char *fmt, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The result's columns (`columns`: NULL, all top-level columns; names,
// each a top-level name or a path to a struct's field; 1-based positions of
// top-level columns) and their leaves, each checked to be readable.  With
// absent_ok, a name the file lacks is an absent column without leaves
// (pq_plan_unify gives it its leaves).
void pq_plan_columns(plan *p, SEXP columns, bool absent_ok);

// Several files read as one (plans[0, n), each planned by pq_plan_columns
// with the same names and by pq_plan_modes): gives every plan the same
// wanted leaves, those of the first file holding each column (an absent
// column's leaves absent), and one R type per leaf: integers and doubles
// read as doubles, a leaf of nulls only as absent.  names[k] names file k
// in messages.  Raises for a column that no file holds, one whose shape or
// type differs between files.
void pq_plan_unify(plan *plans, int n, const char *const *names);

// The row groups (NULL: all) and the rows taken of each, up to n_max in
// all; groups of which no row is taken are left out.  row_ranges: NULL, or
// per row group NULL (every row) or the rows selected, a double vector of
// ranges from, to (0-based, to excluded, rising and apart).
void pq_plan_groups(plan *p, SEXP row_groups, double n_max, SEXP row_ranges);

// Where every wanted chunk lies (nothing for an absent leaf, whose level
// entries are the rows), and each nested leaf's level entries; then
// a codec this build cannot read is refused before any chunk is read.
void pq_plan_chunks(plan *p);

// How each wanted leaf reads (pq_read_file.cpp's request: int64,
// int64_given, factors, factor_columns, integer64_columns).
void pq_plan_modes(plan *p, SEXP request);

// The field names from out column c of p down to leaf `leaf` (of p's
// file), below the column: a character vector.
SEXP pq_leaf_fields(const plan *p, int c, uint32_t leaf);

// The levels of leaf k's path (pq_assemble_core.h).
void pq_leaf_levels(const okf_pq_file *f, uint32_t k, okf_pq_path_levels *lv);

#endif
