// A Parquet file's footer: where it lies at the end of the file, and its
// bytes decoded into the file's metadata, its leaf columns and their dotted
// names.  R-free.
//
// A file is "PAR1", the column chunks, the footer (a Thrift compact
// struct), the footer's length as a 4-byte little-endian integer, and
// "PAR1".
#ifndef PQ_FOOTER_CORE_H
#define PQ_FOOTER_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_rtypes_core.h"
#include "pq_schema_core.h"
#include "pq_thrift_core.h"

// Bytes a reader takes from the end of a file in its first read: the
// footers of most files lie inside, so one read gets the tail and the footer.
constexpr std::size_t OKF_PQ_TAIL_READ = 65536;

// The footer's length from the file's first 4 bytes (head4) and last 8
// bytes (tail8), for a file of `size` bytes (at least 12).  Throws
// okf_error, tested in this order: an encrypted footer ("PARE" at the end,
// unsupported), no "PAR1" at the end, no "PAR1" at the start, a length past
// the start of the file (damaged).
uint32_t okf_pq_footer_length(const uint8_t *head4, const uint8_t *tail8, double size);

struct okf_pq_footer {
  okf_pq_file_meta m;      // its column chunks deferred (okf_pq_footer_chunk)
  okf_pq_leaf *leaves;     // in the order of the column chunks
  uint32_t n_leaves;
  const char **names;      // dotted paths of the leaves, UTF-8, NUL-terminated
  uint32_t *name_len;
  // The chunks decoded so far: per row group, null until one of its chunks
  // is asked for, then n_leaves pointers, null for a chunk not yet decoded.
  const okf_pq_column_chunk ***chunks;
  std::size_t chunk_budget;  // bytes of records the chunks may still take
};

// Decodes in[0, n) into out, the column chunks deferred: only their Thrift
// is walked here, and each is decoded and checked when first asked for
// (okf_pq_footer_chunk), so opening a file of many columns costs little
// more than the walk.  Records point into `in` and into arena memory: both
// must outlive out.  Every text that goes to R (names, keys and values, the
// writer; a chunk's file path when it is decoded) is tested to be UTF-8
// without NUL.
// A footer that says the file is encrypted is returned with out->m.encrypted
// set and only the file's own fields (version, rows, writer): the caller
// refuses the file.  Throws okf_error for damage ("parquet: the footer is
// damaged (...)").
void okf_pq_footer_decode(const uint8_t *in, std::size_t n, okf_arena *arena, okf_pq_footer *out);

// The file's rows as its row groups hold them: num_rows, or their sum when
// num_rows is 0 and they hold rows (a writer quirk).  Throws when the row
// groups hold another count (damaged) or the count is more than a data
// frame can hold (2^31 - 1, unsupported).
int64_t okf_pq_footer_rows(const okf_pq_footer *f);

// Chunk k of row group g (below n_leaves and n_row_groups), decoded on the
// first call into `arena` (the one that holds the footer's records: it must
// outlive them) and kept for the next.  Throws okf_error for damage: its
// Thrift, metadata that does not name its leaf's path and type (an
// encrypted chunk passes: the reader refuses it), a text that is not
// UTF-8.  A chunk that throws is not kept: asked again, it throws again.
const okf_pq_column_chunk *okf_pq_footer_chunk(okf_pq_footer *f, uint32_t g, uint32_t k,
                                               okf_arena *arena);

#endif
