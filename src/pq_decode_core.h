// Value decoders: a page's values, in every encoding the reader takes,
// decoded straight into the column's final form.  R-free.
//
// A decoder is handed the values' bytes, their count, where they go, and a
// narrow context: the column's description (physical type, conversion and
// its parameters), where the page is (for messages), the arena and scratch
// memory.  Input is untrusted: every read is bounded by the bytes given.
// Failures throw okf_error with "parquet: " + what + the page's place; a
// failure of the encodings core is passed on in parentheses:
//   "parquet: the values of page 2 of column 'x' in row group 1 are damaged
//    (DELTA_BINARY_PACKED ...)"; likewise "the dictionary indices" and "the
//    boolean runs" of a page.
//
// The family files: PLAIN and BYTE_STREAM_SPLIT (pq_decode_plain_core.*),
// dictionary indices and RLE booleans (pq_decode_dict_core.*), the DELTA
// encodings (pq_decode_delta_core.*); this file's functions are what the
// column reader calls.
#ifndef PQ_DECODE_CORE_H
#define PQ_DECODE_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_conv_core.h"
#include "pq_encodings_core.h"
#include "pq_where_core.h"

// Where decoded values go: arrays of the column's final form, each already
// offset to the first value and holding room for every value asked for
// (only those of the column's form are used).
struct okf_pq_sink {
  int32_t *i32;
  double *f64;
  okf_pq_ref *refs;
  double *iv[3];
};

// A chunk's dictionary, decoded once into the column's final form.
struct okf_pq_dict {
  bool present;   // the chunk had a dictionary page
  int64_t n;      // its values
  okf_pq_sink values;
};

// What a decoder is handed besides its bytes, count and sink.
struct okf_pq_values_ctx {
  const okf_pq_column *col;  // physical type, conversion and its parameters
  int32_t form;              // okf_pq_form_of(col->conv)
  okf_pq_where where;        // the page, for messages
  okf_arena *arena;          // memory of values a decoder builds (they stay)
  okf_pq_scratch *scratch;   // one page's intermediate values; its keep is set when
                             // views into them stay (a REFS form)
};

// Throws unless the column's physical type can be read in encoding enc.
void okf_pq_check_encoding(const okf_pq_values_ctx &cx, int32_t enc);

// The fewest bytes n PLAIN values of the column can take (a bit for a
// BOOLEAN, its 4-byte length for a BYTE_ARRAY, else its size): a count is
// checked against it before anything is allocated for it.
double okf_pq_plain_least(const okf_pq_column *col, int64_t n);

// k PLAIN values from p[0, len) into s (the dictionary page and PLAIN data
// pages); bytes after them are ignored.
void okf_pq_plain_values(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                         int64_t k, const okf_pq_sink &s);

// k values of a data page in encoding enc (checked) from p[0, len) into s.
// Dictionary indices take their values from dict; codes (may be null)
// receives each value's index.  Views in s point into p, into dict's
// values, or into the arena or scratch (when its keep is set).
void okf_pq_page_values(const okf_pq_values_ctx &cx, int32_t enc, const uint8_t *p,
                        std::size_t len, int64_t k, const okf_pq_sink &s,
                        const okf_pq_dict &dict, int32_t *codes);

#endif
