// The column-chunk reader's parts, shared by its files: the reader's state,
// messages with their place in the file, definition levels
// (pq_levels_core.cpp) and value decoding (pq_decode_core.cpp).  The page
// walk and the assembly of rows are in pq_chunk_core.cpp.  R-free; nothing
// here is called from outside the chunk reader.
#ifndef PQ_PAGE_CORE_H
#define PQ_PAGE_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_chunk_core.h"

// Arena memory used page after page (numeric pages, levels, scratch): grown
// when a page needs more, never given back.
struct okf_pq_scratch {
  uint8_t *p;
  std::size_t cap;
};

// Memory a codec takes for the length of one page (the Zstandard decoder's
// state): the same blocks are handed out again for every page, and taken
// from the chunk's arena only when a page asks for more.
struct okf_pq_pool {
  okf_arena *parent;
  void *block[4];
  std::size_t size[4];
  int next;  // blocks handed out during the current page
};

// Where decoded values go: arrays of the column's final form, each already
// offset to the first value (only those of the column's conversion are set).
struct okf_pq_sink {
  int32_t *i32;
  double *f64;
  okf_pq_ref *refs;
  double *iv[3];
};


// One chunk's reading.
struct okf_pq_reader {
  const okf_pq_column *col;
  int32_t row_group;    // 1-based
  int64_t page;         // 1-based, every page of the chunk counted
  okf_arena *arena;
  int32_t codec;
  int32_t form;         // OKF_FORM_*
  // Values of the column stay views into page memory (STRING, BINARY,
  // UUID, INT64_TEXT): no page's memory may be used twice.
  bool keep_pages;
  // The dictionary, decoded once into the column's final form.
  bool has_dict;
  int64_t n_dict;
  okf_pq_sink dict;
  okf_pq_scratch page_buf, level_buf, value_buf;
  okf_pq_pool codec_pool;
};

// "page 3 of column 'x' in row group 2", into buf.
void okf_pq_where(const okf_pq_reader *r, char (&buf)[OKF_MSG_MAX]);

// Throws fmt, whose first conversion is a %s for the page's place (see
// okf_pq_where), followed by args.
template <class... A>
[[noreturn]] void okf_pq_fail(const okf_pq_reader *r, const char *fmt, A... args) {
  char where[OKF_MSG_MAX];
  okf_pq_where(r, where);
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
  okf_throw(fmt, where, args...);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}

// Rethrows another core's failure with the page's place: fmt has a %s for
// the place and then a %s for the core's message (without its "parquet: ").
[[noreturn]] void okf_pq_rethrow(const okf_pq_reader *r, const char *fmt, const okf_error &e);

// n bytes of s, for one page (its contents are not kept).
uint8_t *okf_pq_reuse(okf_arena *a, okf_pq_scratch *s, std::size_t n);
// n bytes for one page's values: reused scratch, or fresh arena memory when
// the page's values stay views (keep_pages).
uint8_t *okf_pq_temp(okf_pq_reader *r, okf_pq_scratch *s, std::size_t n);

// Bits for definition levels up to max_def (1 to 8 for 1 to 255).
int okf_pq_level_width(int32_t max_def);

// ---- definition levels (pq_levels_core.cpp) ------------------------------
//
// n levels of the reader's column (max_def >= 1) into def[0, n): 1 where the
// level is max_def (a value is present), 0 elsewhere.  Return the present
// count.  A level above max_def is damage.

// RLE/bit-packed hybrid runs in p[0, len) (no length prefix).
int64_t okf_pq_levels_hybrid(const okf_pq_reader *r, const uint8_t *p, std::size_t len,
                             int64_t n, uint8_t *def);
// The deprecated BIT_PACKED form: n values of okf_pq_level_width bits, most
// significant bit first, in exactly okf_pq_levels_packed_size bytes (the
// caller has checked that p holds them).
std::size_t okf_pq_levels_packed_size(int32_t max_def, int64_t n);
int64_t okf_pq_levels_packed(const okf_pq_reader *r, const uint8_t *p, int64_t n,
                             uint8_t *def);

// ---- values (pq_decode_core.cpp) -------------------------------------------

// Throws unless the column's physical type can be read in encoding enc.
void okf_pq_check_encoding(const okf_pq_reader *r, int32_t enc);

// k PLAIN values from p[0, len) into s (the dictionary page and PLAIN data
// pages); bytes after them are ignored.
void okf_pq_plain_values(okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                         const okf_pq_sink &s);

// k values of a data page in encoding enc (checked) from p[0, len) into s.
// For dictionary indices, codes (may be null) receives each value's index.
void okf_pq_page_values(okf_pq_reader *r, int32_t enc, const uint8_t *p, std::size_t len,
                        int64_t k, const okf_pq_sink &s, int32_t *codes);

#endif
