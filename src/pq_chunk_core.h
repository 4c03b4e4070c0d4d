// The column-chunk reader: walks a chunk's pages, checks their CRC-32s,
// decompresses them, decodes definition levels and values, and writes the
// chunk's rows into the caller's arrays.  R-free: the arrays are plain
// memory (in the package, the data of the final R vectors), strings and
// binary values come back as views for the caller to turn into R values.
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
// Definition levels of version 1 pages are RLE (a 4-byte length, then
// hybrid runs) or the deprecated BIT_PACKED (no length, values of the
// levels' width packed from the most significant bit down).
#ifndef PQ_CHUNK_CORE_H
#define PQ_CHUNK_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_encodings_core.h"
#include "pq_format_core.h"

// How a leaf's values become R values: the conversion, decided from the
// schema (pq_schema_core.h), and the output array it fills.
enum okf_pq_conv : int32_t {
  OKF_CONV_NONE = 0,       // not readable (refused before a chunk is read)
  OKF_CONV_LOGICAL = 1,    // BOOLEAN -> i32 (0/1)
  OKF_CONV_INT = 2,        // INT32 (signed, or unsigned of 8/16 bits) -> i32
  OKF_CONV_INT_DOUBLE = 3, // INT32 unsigned 32 bits, INT64 signed or unsigned -> f64 (nearest)
  OKF_CONV_FLOAT = 4,      // FLOAT, DOUBLE -> f64
  OKF_CONV_DATE = 5,       // INT32 days since 1970-01-01 -> f64
  OKF_CONV_DECIMAL = 6,    // INT32, INT64, FLBA, BYTE_ARRAY unscaled -> f64, nearest to x * 10^-scale
  OKF_CONV_SECONDS = 7,    // TIMESTAMP and TIME: INT32 (millis), INT64 (unit), INT96 -> f64 seconds
  OKF_CONV_STRING = 8,     // BYTE_ARRAY, UTF-8 checked -> refs
  OKF_CONV_BINARY = 9,     // BYTE_ARRAY, FLBA -> refs (the caller makes raw vectors)
  OKF_CONV_UUID = 10,      // FLBA(16) -> refs of 16 bytes (the caller formats the text)
  OKF_CONV_FLOAT16 = 11,   // FLBA(2) -> f64
  OKF_CONV_INTERVAL = 12,  // FLBA(12) -> iv[0..2]: months, days, milliseconds (unsigned 32 bits, as f64)
  OKF_CONV_NULL = 13,      // the UNKNOWN (null) logical type: every row NA -> i32
  // Chosen by the caller instead of INT_DOUBLE for an INT64 leaf, per read:
  OKF_CONV_INT64_BITS = 14,  // INT64 -> f64 holding the value's 64 bits (two's complement);
                             // NA is out->na_real, which the caller picks (a stored value
                             // with those bits cannot be told from NA).  In an unsigned
                             // column a value of 2^63 or more throws (a dictionary's
                             // values count, used by a row or not).
  OKF_CONV_INT64_TEXT = 15   // INT64 -> refs of the value's 8 bytes, little-endian (the
                             // caller writes the text, signed or unsigned); NA a null view
};

// The form of a conversion's values: which of okf_pq_out's arrays it fills.
enum okf_pq_form : int32_t {
  OKF_FORM_NONE = 0,  // NULL: nothing decoded, every row NA
  OKF_FORM_I32,       // LOGICAL, INT
  OKF_FORM_F64,       // INT_DOUBLE, FLOAT, DATE, DECIMAL, SECONDS, FLOAT16, INT64_BITS
  OKF_FORM_REFS,      // STRING, BINARY, UUID, INT64_TEXT
  OKF_FORM_IV         // INTERVAL
};
int32_t okf_pq_form_of(int32_t conv);

// A leaf column, as the reader needs it.
struct okf_pq_column {
  const char *name;     // dotted path, UTF-8, for messages
  int32_t physical;     // OKF_PQ_*
  int32_t type_length;  // FIXED_LEN_BYTE_ARRAY: 1 to 2^31 - 1
  int32_t max_def;      // 0 to 255
  int32_t max_rep;      // must be 0: repeated columns are refused before
  int32_t conv;         // OKF_CONV_*
  int32_t scale;        // DECIMAL: 0 to 1000
  int32_t digits;       // SECONDS: units per second as 10^digits (3, 6, 9); INT96 uses 9
  bool is_unsigned;     // INT_DOUBLE, INT, INT64_BITS, INT64_TEXT
};

// One column chunk: its bytes as read from the file.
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

// Where the rows go.  Only the arrays of the column's conversion are used;
// each holds `rows` entries (row 0 is the chunk's first row).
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

// Reads the chunk into out.  Views in out (refs, dict) point into the chunk's
// bytes or into arena memory; both must outlive their use.  Throws okf_error.
void okf_pq_read_chunk(const okf_pq_column *col, const okf_pq_chunk *chunk,
                       okf_pq_out *out, okf_arena *arena);

#endif
