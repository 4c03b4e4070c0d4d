// A whole Parquet file in one pass: the magic "PAR1", each row group's
// column chunks (the column writer, pq_column_writer_core), the footer
// (FileMetaData, by the Thrift writer, pq_thrift_write_core), the footer's
// 4-byte length and the magic again.  Written to a sink, or through a
// buffer to a new temporary file that is renamed over the target once
// complete.  R-free.
//
// The footer is encoded as the file is written: its start (schema, row
// count) before the first chunk, each chunk's metadata once the chunk is
// written, so that memory holds the encoded footer and one chunk's scratch,
// and time is linear in the chunks.
//
// Failures throw okf_error with "parquet: ..." and a kind: OKF_ERR_ARGUMENT
// for values the file cannot hold (the column writer's messages), OKF_ERR_IO
// for a file that cannot be created, written or renamed; std::bad_alloc
// when the system has no memory.  Nothing is owned by the writer once it
// has thrown.
#ifndef PQ_FILE_WRITER_CORE_H
#define PQ_FILE_WRITER_CORE_H

#include <cstddef>
#include <cstdint>

#include "pq_column_writer_core.h"
#include "pq_shred_core.h"
#include "pq_thrift_write_core.h"

// A column (a leaf of the schema): every row of it, and its schema element.
// rows.n is the file's row count, rows.first_row 1, and its arrays start at
// the first row; each row group's chunk takes its part of them.  leaf.name
// is the column's name in UTF-8 (also its path in the chunks' metadata).
//
// A nested leaf (nested true: below a group of the schema) has rows.n
// slots instead (pq_shred_core), all of the file's; path holds the names
// from the root's child down to the leaf (depth of them, leaf.name last),
// shred the lists on the path, and max_def and max_rep its levels.  Each
// row group's chunk gets the levels of its rows, made as it is written,
// and the slots they hold.  rows.rep, rows.def, rows.n_levels, rows.max_def
// and rows.max_rep are the writer's to set.
struct okf_pqf_column {
  okf_pqw_input rows;
  okf_pq_element_w leaf;
  bool nested;
  const okf_pq_span *path;
  uint32_t depth;            // 1 to 255
  okf_pq_shred_path shred;
  int32_t max_def, max_rep;  // 1 to 255; 0 to 127
};

// Sets a column's writer kind (rows.kind) and its leaf's type and annotations
// for one of the R side's kinds: "BOOLEAN", "INT32", "DATE" (integer days),
// "DAYS" (double days), "DOUBLE", "TIMESTAMP", "TIME", "DURATION" (double
// seconds as a plain INT64 of microseconds), "INT64", "STRING", "BINARY",
// "FACTOR".  False, changing nothing, for any other name.
bool okf_pqf_set_kind(okf_pqf_column *col, const char *kind);

// schema, when not null, is the schema below the root, depth first: groups
// (is_group; their num_children elements follow each) and leaves, n_schema
// elements of which n_top are the root's children; its leaves are the
// columns, in order, each written as the column's leaf (repetition REQUIRED
// or OPTIONAL as its rows say).  When null, the schema is one leaf per
// column.
struct okf_pqf_file {
  const okf_pqf_column *columns;
  uint32_t n_columns;          // at most 2^31 - 2
  const okf_pq_element_w *schema;
  uint32_t n_schema;           // at most 2^31 - 2
  uint32_t n_top;
  std::size_t n_rows;          // every column's rows
  std::size_t row_group_rows;  // 1 to 2^31 - 1; the last group takes what is left
  okf_pqw_options options;     // a codec okf_pq_codec_can_write takes
  const okf_pq_key_value_w *kv;  // the file's key-value metadata, in order
  uint32_t n_kv;
  okf_pq_span created_by;
};

// Called after each chunk with the values it held (its rows); returning
// false stops the write, which then throws "parquet: the write was
// stopped" (OKF_ERR_IO).  The callback must not throw.  A null hook is
// never called.
struct okf_pqf_progress {
  bool (*chunk_done)(void *ctx, double values);
  void *ctx;
};

// Writes the file's bytes to the sink, in order.  A schema whose groups do
// not hold the columns as its leaves, or a nested column whose lists do not
// fit its rows (okf_pq_shred_check), is internal misuse
// (OKF_ERR_ARGUMENT, "parquet: internal: ...").  A nested column's row
// group holding 2^31 or more level entries or slots is refused
// (OKF_ERR_ARGUMENT).
void okf_pqf_write(const okf_pqf_file *f, const okf_pqw_sink *sink,
                   const okf_pqf_progress *progress);

// Creates `temp` (a name that must not exist: okf_open_create), writes the
// file into it, gives it the permission bits of the file at `target` if
// there is one (okf_copy_mode; where the file system cannot, it keeps its
// own), closes it and renames it over `target`.  On any failure, a stop
// included, the temporary file is closed and removed (when this call
// created it) before the exception leaves, and `target` is as it was.
void okf_pqf_write_file(const okf_pqf_file *f, const char *temp, const char *target,
                        const okf_pqf_progress *progress);

#endif
