// Page headers of the writer in the Thrift compact protocol (the decoder is
// pq_thrift_core).  R-free.
#ifndef PQ_THRIFT_WRITE_CORE_H
#define PQ_THRIFT_WRITE_CORE_H

#include <cstddef>
#include <cstdint>

// A version 1 data page's or a dictionary page's header.
struct okf_pq_page_header_w {
  int32_t type;          // OKF_PAGE_DATA or OKF_PAGE_DICTIONARY
  int32_t uncompressed;  // the body's bytes before compression
  int32_t compressed;    // the body's bytes as stored
  uint32_t crc;          // CRC-32 of the stored body
  int32_t num_values;    // rows of a data page (nulls included); entries of a dictionary
  int32_t encoding;      // of the values (a data page's levels are RLE)
};

// A header takes at most this many bytes: five fields of at most 6 bytes in
// the page header and four in the data page header, and two ends.
constexpr std::size_t OKF_PQ_PAGE_HEADER_MAX = 64;

// Writes the header into out (at least OKF_PQ_PAGE_HEADER_MAX bytes) and
// returns its length.
std::size_t okf_pq_write_page_header(const okf_pq_page_header_w *h, uint8_t *out);

#endif
