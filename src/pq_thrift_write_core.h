// The writer's Thrift compact protocol: page headers and the footer
// (FileMetaData) from plain records.  The decoder of the same structs is
// pq_thrift_core; the field ids are pq_thrift_ids.h's, the enums'
// numbers pq_format_core.h's.  R-free.
//
// A field header is one byte, the id's increase over the previous field of
// its struct (1 to 15) in the high nibble and the value's type in the low
// one; a larger step is the type's byte, then the id as a zigzag varint.
// Integers are zigzag varints, booleans live in the field's type, binary
// values are a varint length and the bytes, a list is one byte (its size
// below 15 in the high nibble, else 15 and the size as a varint after it,
// the element type in the low nibble) and the elements; a struct ends with
// a 0 byte.
#ifndef PQ_THRIFT_WRITE_CORE_H
#define PQ_THRIFT_WRITE_CORE_H

#include <cstddef>
#include <cstdint>

// ---- page headers -------------------------------------------------------------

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

// ---- the footer ------------------------------------------------------------------

// n bytes at p (a name, a statistic, a key), owned by the caller.
struct okf_pq_span {
  const uint8_t *p;
  std::size_t n;
};

// Bytes being encoded, on the process heap.  The owner (a struct that ends
// before anything can raise) frees them with its destructor.
struct okf_tw_buf {
  uint8_t *p = nullptr;
  std::size_t n = 0;    // bytes written
  std::size_t cap = 0;  // bytes allocated
  okf_tw_buf() = default;
  ~okf_tw_buf();
  okf_tw_buf(const okf_tw_buf &) = delete;
  okf_tw_buf &operator=(const okf_tw_buf &) = delete;
};

// Room for k more bytes after the n written: the position to write them at
// (the caller adds what it wrote to n).  Grows the buffer by half again, or
// to what is needed; throws std::bad_alloc when the system has no memory
// (the buffer keeps its bytes).
uint8_t *okf_tw_room(okf_tw_buf *b, std::size_t k);

// A SchemaElement.  The root has a name and num_children only; another
// group repetition, name, num_children, and its converted and logical types
// when it has them (LIST, MAP); a leaf type, repetition, name, and its
// converted and logical types when it has them.
struct okf_pq_element_w {
  bool is_root;
  bool is_group;         // a group other than the root
  int32_t num_children;  // the root and groups: their children
  int32_t type;          // leaves: OKF_PQ_*
  int32_t repetition;    // OKF_PQ_REQUIRED, OKF_PQ_OPTIONAL or OKF_PQ_REPEATED
  okf_pq_span name;
  int32_t converted;     // OKF_CT_*, or -1 for none
  int32_t logical;       // OKF_LT_NONE, OKF_LT_STRING, OKF_LT_DATE, OKF_LT_TIME, OKF_LT_TIMESTAMP,
                         // OKF_LT_LIST, OKF_LT_MAP
  bool utc;              // TIME and TIMESTAMP: is_adjusted_to_utc
  int32_t unit;          // TIME and TIMESTAMP: OKF_UNIT_*
};

// A ColumnChunk with its ColumnMetaData.  The chunk's file_offset is its
// first byte; path_in_schema the names from the root's child down to the
// leaf.  Statistics, when present, hold the null count and, when
// has_minmax, the smallest and largest values as min_value and max_value.
struct okf_pq_chunk_meta_w {
  int64_t file_offset;
  int32_t type;                 // OKF_PQ_*
  const int32_t *encodings;     // OKF_ENC_*
  uint32_t n_encodings;
  const okf_pq_span *path;      // n_path names, at least 1
  uint32_t n_path;
  int32_t codec;                // OKF_CODEC_*
  int64_t num_values;
  int64_t total_uncompressed_size, total_compressed_size;
  int64_t data_page_offset;
  bool has_dictionary_page_offset;
  int64_t dictionary_page_offset;
  bool has_statistics;
  int64_t null_count;
  bool has_minmax;
  okf_pq_span min_value, max_value;
};

// The fields of a RowGroup after its columns.
struct okf_pq_row_group_w {
  int64_t total_byte_size;        // the chunks' bytes before compression
  int64_t num_rows;
  int64_t file_offset;            // the first chunk's first byte
  int64_t total_compressed_size;  // the chunks' bytes as stored
};

struct okf_pq_key_value_w {
  okf_pq_span key;
  bool has_value;
  okf_pq_span value;
};

// FileMetaData but its row groups, which are written between
// okf_pq_put_file_meta_start and okf_pq_put_file_meta_end.  The key-value
// list is left out when n_kv is 0; the column orders (TYPE_DEFINED_ORDER
// for each of n_column_orders leaves) when n_column_orders is 0.
struct okf_pq_file_meta_w {
  int32_t version;
  const okf_pq_element_w *schema;
  uint32_t n_schema;
  int64_t num_rows;
  uint32_t n_row_groups;
  const okf_pq_key_value_w *kv;
  uint32_t n_kv;
  okf_pq_span created_by;
  uint32_t n_column_orders;
};

// A footer is written as: file_meta_start, then n_row_groups times
// (row_group_start, n_columns column chunks, row_group_end), then
// file_meta_end.  Each call appends to b, growing it as needed; a failed
// growth throws std::bad_alloc (b keeps what it had).  The records' bytes
// are copied: they may go once the call returns.
void okf_pq_put_file_meta_start(okf_tw_buf *b, const okf_pq_file_meta_w *m);
void okf_pq_put_row_group_start(okf_tw_buf *b, uint32_t n_columns);
void okf_pq_put_column_chunk(okf_tw_buf *b, const okf_pq_chunk_meta_w *c);
void okf_pq_put_row_group_end(okf_tw_buf *b, const okf_pq_row_group_w *rg);
void okf_pq_put_file_meta_end(okf_tw_buf *b, const okf_pq_file_meta_w *m);

#endif
