// The column reader: reads one column chunk into the caller's arrays.  It
// walks the chunk's pages (framed by pq_page_core), decodes the dictionary
// page once, and for each data page decodes its definition levels
// (pq_levels_core) and values (pq_decode_core) and spreads the values over
// the page's rows.  Only this layer knows the reader's state; the layers
// below it are handed their bytes and a narrow context.  R-free: the arrays
// are plain memory (in the package, the data of the final R vectors);
// strings and binary values come back as views for the caller to turn into
// R values.
//
// Input is untrusted.  Every count, size and offset from the chunk is checked
// before use; a page's value count is bounded by the rows left in the chunk,
// so no page can ask for more memory than the caller's arrays already have
// (decompressed pages come from the arena, bounded by the codec's largest
// ratio to the page's stored bytes).  Failures throw okf_error with
// "parquet: " + what went wrong + where: column, row group, page
// ("parquet: page 3 of column 'x' in row group 2 fails its CRC-32 check").
// A failure of another core is passed on in parentheses after what it
// concerns, without that core's "parquet: ":
//   "parquet: page 2 of column 'x' in row group 1 cannot be decompressed (snappy: ...)"
//   "parquet: the header of page 2 of column 'x' in row group 1 is damaged (...)"
//   "parquet: the values of page 2 of column 'x' in row group 1 are damaged
//    (DELTA_BINARY_PACKED ...)"; likewise "the definition levels", "the
//    dictionary indices" and "the boolean runs" of a page.
//
// The conversions (okf_pq_conv), the column's description (okf_pq_column)
// and the table of what each conversion fills (okf_pq_conv_of,
// okf_pq_form_of) are in pq_conv_core.h, included here.
#ifndef PQ_COLUMN_READER_CORE_H
#define PQ_COLUMN_READER_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_conv_core.h"
#include "pq_encodings_core.h"
#include "pq_format_core.h"

struct okf_pq_assembly;

// One column chunk: its bytes as read from the file.  The reader only reads
// them.
struct okf_pq_chunk {
  const uint8_t *bytes;  // from the chunk's first page
  std::size_t len;       // the chunk's stated size
  std::size_t avail;     // bytes readable at `bytes` (>= len): a writer quirk
                         // leaves a dictionary page's header out of the
                         // stated size; pages may run past len by at most the
                         // first page's header, never past avail
  int32_t codec;         // OKF_CODEC_*, available in this build
  int64_t rows;          // the row group's rows: the chunk must hold exactly these
  int32_t row_group;     // 1-based, for messages
};

// Where the rows go (a nested leaf's values: see okf_pq_read_nested_chunk).  Only the arrays of the column's conversion are used
// (okf_pq_conv_of(conv).form); each holds `rows` entries (row 0 is the
// chunk's first row).  The caller owns the arrays; the reader writes every
// row of them and nothing past.
struct okf_pq_out {
  int32_t *i32;          // LOGICAL, INT, NULL: NA is INT32_MIN
  double *f64;           // INT_DOUBLE, FLOAT, DATE, DECIMAL, SECONDS, FLOAT16, INT64_BITS
  double na_real;        // the NA to store in f64 (R's NA_real_; for INT64_BITS the
                         // caller's choice) and in iv
  okf_pq_ref *refs;      // STRING, BINARY, UUID, INT64_TEXT: the value's bytes; p null for NA
  int32_t *codes;        // STRING, BINARY: dictionary index of the row, or -1
                         // (a plain value or NA); may be null
  double *iv[3];         // INTERVAL: NA is na_real
  // Set by the reader: the dictionary's values as views (STRING, BINARY),
  // so that the caller can make each R value once and share it.
  okf_pq_ref *dict;
  int64_t n_dict;
  // Set by the reader for INT and INT64_BITS: a present value is the
  // smallest integer of its width (INT32_MIN, -2^63), whose bits are the
  // NA of R's integers and of integer64.  The rows hold it as NA; the
  // caller reads an INT column again as INT_DOUBLE, and says so of an
  // INT64_BITS one.
  bool int_min_seen;
};

// Reads the chunk into out: exactly chunk->rows rows, or throws okf_error
// (the rows written so far are then undefined).  The column's conversion
// must suit its physical type (okf_pq_conv_fits) and out must have the
// array of its form, else the call is refused as internal misuse.  Views in
// out (refs, dict) point into the chunk's bytes or into arena memory; both
// must outlive their use.  All other memory the reader takes comes from the
// arena too and is the arena's to release; the reader frees nothing.
// Throws std::bad_alloc when the arena has no memory.
void okf_pq_read_chunk(const okf_pq_column *col, const okf_pq_chunk *chunk,
                       okf_pq_out *out, okf_arena *arena);

// Reads the chunk of a nested leaf (col->max_rep > 0): its `entries` level
// entries (the chunk's stated count, at least chunk->rows) are fed to the
// assembly `a` page by page (pq_assemble_core.h: started by the caller for
// the column's levels with room for at least `entries`, and not fed yet),
// which is then finished for chunk->rows records; its present values go
// densely, in order, into out's arrays from index 0, which have room for
// `entries` values.  No row spreading: a value's place is the assembly's.
// Returns the values.  Otherwise as okf_pq_read_chunk; a failure leaves a
// and the arrays undefined.
int64_t okf_pq_read_nested_chunk(const okf_pq_column *col, const okf_pq_chunk *chunk,
                                 int64_t entries, okf_pq_out *out, okf_pq_assembly *a,
                                 okf_arena *arena);

#endif
