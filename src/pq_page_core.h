// Page framing: a column chunk's pages as plain records.  Decodes a page's
// header, checks that the page lies inside its chunk and passes its CRC-32,
// decompresses it through the codec core and finds its definition levels'
// and values' bytes.  Knows nothing of the values themselves.  R-free.
//
// Failures throw okf_error with "parquet: " + what went wrong + where the
// page is (pq_where_core.h); a failure of the codec or of the header decoder
// is passed on in parentheses without its "parquet: ":
//   "parquet: page 2 of column 'x' in row group 1 cannot be decompressed (snappy: ...)"
//   "parquet: the header of page 2 of column 'x' in row group 1 is damaged (...)"
#ifndef PQ_PAGE_CORE_H
#define PQ_PAGE_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_thrift_core.h"
#include "pq_where_core.h"

// Memory a codec takes for the length of one page (the Zstandard decoder's
// state): the same blocks are handed out again for every page, and taken
// from the chunk's arena only when a page asks for more.
struct okf_pq_pool {
  okf_arena *parent;
  void *block[4];
  std::size_t size[4];
  int next;  // blocks handed out during the current page
};

// One chunk's decompression.
struct okf_pq_pages {
  int32_t codec;        // OKF_CODEC_*, available in this build
  int32_t max_def;      // the column's, 0 to 255: whether data pages have levels
  int32_t max_rep;      // the column's, 0 to 255: whether they have repetition levels
  okf_pq_scratch out;   // decompressed pages; with keep, each page's own memory
  okf_pq_pool pool;
};

// Starts pg for a chunk: memory from arena; keep when views into a page's
// bytes outlive the page.
void okf_pq_pages_start(okf_pq_pages *pg, int32_t codec, int32_t max_def, int32_t max_rep,
                        okf_arena *arena, bool keep);

// Throws "parquet: the header of <page> is damaged (detail)".
[[noreturn]] void okf_pq_header_damaged(const okf_pq_where &at, const char *detail);

// Decodes the page header at p[0, n) (n: the bytes readable from p) into
// *ph.  A header that takes no bytes is damage.
void okf_pq_page_header_at(const okf_pq_where &at, const uint8_t *p, std::size_t n,
                           okf_pq_page_header *ph);

// The page whose header starts at bytes[*pos]: checks that its stored bytes
// end at or before bound and pass its CRC-32 (when it has one), moves *pos
// past them and returns them (inside bytes; ph.compressed_page_size of them).
const uint8_t *okf_pq_page_stored(const okf_pq_where &at, const okf_pq_page_header &ph,
                                  const uint8_t *bytes, std::size_t bound, std::size_t *pos);

// The page's `size` bytes: its stored bytes p[0, n) decompressed into pg's
// memory (p itself when the chunk is not compressed; n must then equal
// size).  The size is refused before anything is allocated when n bytes of
// the codec cannot make it.
const uint8_t *okf_pq_page_inflate(okf_pq_pages *pg, const okf_pq_where &at, const uint8_t *p,
                                   std::size_t n, std::size_t size);

// How a data page's levels are stored.
enum okf_pq_levels_form : int32_t {
  OKF_LEVELS_NONE = 0,  // none: every row holds a value
  OKF_LEVELS_HYBRID,    // RLE/bit-packed hybrid runs
  OKF_LEVELS_PACKED     // the deprecated BIT_PACKED
};

// A page, framed.  Its bytes are in the chunk or in pg's memory.
struct okf_pq_page {
  int32_t type;          // OKF_PAGE_DATA, OKF_PAGE_DATA_V2, OKF_PAGE_DICTIONARY
  int64_t n;             // data: level entries (in a flat column rows, each a
                         // value or a null); dictionary: values
  int64_t nulls;         // stated by a version 2 header, else -1
  int64_t rows;          // records stated by a version 2 header, else -1
  int32_t encoding;      // of the values
  int32_t levels;        // OKF_LEVELS_*: of the definition levels
  const uint8_t *lev;    // definition levels: lev[0, lev_len)
  std::size_t lev_len;
  int32_t rep_levels;    // OKF_LEVELS_*: of the repetition levels (NONE when
                         // max_rep is 0 or the page is empty)
  const uint8_t *rep;    // repetition levels: rep[0, rep_len)
  std::size_t rep_len;
  const uint8_t *val;    // values: val[0, val_len)
  std::size_t val_len;
};

// A data page of either version, with at most `left` level entries (those
// left in its chunk): checks its header, decompresses it and finds its
// levels and values.  Version 1 levels are RLE (a 4-byte length, then
// hybrid runs) or BIT_PACKED (no length), repetition levels before
// definition levels; version 2 levels come uncompressed in front of the
// values, which may be compressed, and a page without nulls may leave its
// definition levels out.  A version 2 page states its records: as many as
// its entries in a flat column, at most that many in a nested one.
void okf_pq_frame_data(okf_pq_pages *pg, const okf_pq_where &at, const okf_pq_page_header &ph,
                       const uint8_t *stored, int64_t left, okf_pq_page *page);

// A dictionary page whose header the caller has checked: decompressed, its
// values' bytes in page->val.
void okf_pq_frame_dictionary(okf_pq_pages *pg, const okf_pq_where &at,
                             const okf_pq_page_header &ph, const uint8_t *stored,
                             okf_pq_page *page);

#endif
