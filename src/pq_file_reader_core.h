// An open Parquet file as the reader keeps it: the footer's bytes and their
// decoded records, owned together and kept for every read of the file; and
// the parts of a read's plan that need only the footer: which leaf a name
// gives, whether a leaf can be read, and where each wanted chunk lies.
// R-free.  Failures throw okf_error with the message R shows ("parquet: ..."),
// of the kind its cause calls for.
#ifndef PQ_FILE_READER_CORE_H
#define PQ_FILE_READER_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_footer_core.h"
#include "pq_shape_core.h"

struct okf_pq_file {
  okf_heap_arena mem;   // the footer's bytes and every record below
  uint8_t *footer_bytes = nullptr;
  double size = 0;      // the file's bytes when it was opened
  double data_end = 0;  // where the chunks' data ends: before the footer
  okf_pq_footer footer{};
  bool loaded = false;  // footer holds a decoded, readable footer
  okf_pq_shapes shapes{};  // made on first use (okf_pq_file_shapes)
  bool shaped = false;
};

// Room in f->mem for the footer's n bytes, which the caller reads into it
// before okf_pq_file_load.  Throws std::bad_alloc.
uint8_t *okf_pq_file_footer_room(okf_pq_file *f, std::size_t n);

// Decodes the n bytes of footer_room for a file of `size` bytes.  Throws
// for damage, and for an encrypted file (unsupported).
void okf_pq_file_load(okf_pq_file *f, std::size_t n, double size);

// The shapes of the file's columns (pq_shape_core.h), made on first use and
// kept with the footer (so: one thread at a time).  Throws std::bad_alloc.
const okf_pq_shapes &okf_pq_file_shapes(okf_pq_file *f);

// The shape node that name[0, len) names, or -1: a top-level column's name,
// or a dotted path through structs to one of their fields ("s.a"; names
// that hold dots themselves are matched whole first).  A path that goes on
// into a list or a map is refused:
//   "parquet: column 'l.list.element' lies inside the list or map 'l': read 'l' whole"
int64_t okf_pq_file_find_node(okf_pq_file *f, const char *name, std::size_t len);

// Throws unless leaf k (below n_leaves) can be read: a type this reader
// does not convert is unsupported,
// damaged parameters (a decimal's scale, a fixed length) are damage.
void okf_pq_file_check_readable(const okf_pq_file *f, uint32_t k);

// Bytes past a chunk's stated end that may hold a page header a writer
// left out of it.
constexpr double OKF_PQ_HEADER_SLACK = 256;

// Where a wanted chunk lies.
struct okf_pq_chunk_place {
  double start;   // its first page: the dictionary page when it has one
  double len;     // its stated size
  double avail;   // bytes readable from start: len, and up to
                  // OKF_PQ_HEADER_SLACK more, never past the data
  int32_t codec;  // OKF_CODEC_*, as stated (its availability is the caller's test)
  double entries; // its stated values: the rows of a flat leaf, the level
                  // entries (at least the rows) of a nested one
};

// The chunk of leaf k in row group g, decoded on first use and kept with
// the footer (okf_pq_footer_chunk: throws for a damaged chunk).
const okf_pq_column_chunk *okf_pq_file_chunk(okf_pq_file *f, uint32_t g, uint32_t k);

// Where the chunk of leaf k in row group g lies.  Throws for a damaged
// chunk, one without metadata, with another count of values than its row
// group's rows, or outside the data (damage), and for one that is encrypted
// or stored in another file (unsupported).
void okf_pq_file_place(okf_pq_file *f, uint32_t k, uint32_t g, okf_pq_chunk_place *out);

// ---- the page index ------------------------------------------------------------

// Where the chunk of leaf k in row group g keeps its offset index (which
// = false) or its column index (true): false when it has none.  Throws for
// a chunk that is damaged, and for an index outside the file's data.
bool okf_pq_file_index_at(okf_pq_file *f, uint32_t k, uint32_t g, bool column, double *offset,
                          double *len);

// The chunk's offset index decoded from in[0, n) (the bytes at
// okf_pq_file_index_at), its pages checked against the chunk's place and
// its row group's rows: the first starts row 0, rows rise, every page lies
// inside the chunk after the one before it.  Throws damage:
//   "parquet: the page index of column 'x' in row group 2 is damaged (...)"
void okf_pq_file_offset_index(okf_pq_file *f, uint32_t k, uint32_t g, const uint8_t *in,
                              std::size_t n, okf_arena *arena, okf_pq_offset_index *out);

// The chunk's column index decoded from in[0, n), of `pages` pages (its
// offset index's count), or damage as above.
void okf_pq_file_column_index(okf_pq_file *f, uint32_t k, uint32_t g, const uint8_t *in,
                              std::size_t n, uint32_t pages, okf_arena *arena,
                              okf_pq_column_index *out);

#endif
