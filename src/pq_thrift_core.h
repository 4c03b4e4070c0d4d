// Thrift compact protocol: the Parquet footer (FileMetaData) and page headers
// decoded into plain records.  R-free.
//
// Input is untrusted.  Every read is bounded by the bytes left; a list's or
// map's size is capped by the bytes left (each element takes at least one
// byte); nesting is capped at OKF_THRIFT_MAX_DEPTH; fields this decoder does
// not know, of any type, are skipped.  A field of a known id but another
// type than the format's is damage.  Failures throw okf_error with "the
// <what> is damaged (<detail>)" after the "parquet: " prefix, <what> being
// "footer" or "page header".
//
// Records point into the input (strings and binary values are views) and
// into arena memory (arrays): they stay valid while both do.  A record's
// optional fields have a has_* flag; absent fields are 0.
#ifndef PQ_THRIFT_CORE_H
#define PQ_THRIFT_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_format_core.h"

// Structs and lists may nest this deep (the footer needs 6).
constexpr int OKF_THRIFT_MAX_DEPTH = 64;

// A Thrift string or binary: n bytes at p, inside the input.  Not tested for
// UTF-8 or NUL here: the routine that hands it to R does that.
struct okf_pq_bytes {
  const uint8_t *p;
  uint32_t n;
};

// LogicalType: kind is the union member's field id (OKF_LT_*), 0 when the
// union holds a member this decoder does not know.
struct okf_pq_logical {
  int32_t kind;
  int32_t unknown_id;     // the field id of an unknown member
  int32_t scale, precision;  // DECIMAL
  bool is_adjusted_to_utc;   // TIME, TIMESTAMP
  int32_t unit;              // TIME, TIMESTAMP: OKF_UNIT_*, 0 if unknown
  int32_t bit_width;         // INTEGER
  bool is_signed;            // INTEGER
};

struct okf_pq_schema_element {
  bool has_type, has_type_length, has_repetition, has_num_children;
  bool has_converted, has_scale, has_precision, has_field_id, has_logical;
  int32_t type;            // OKF_PQ_*
  int32_t type_length;
  int32_t repetition;      // OKF_PQ_REQUIRED..
  okf_pq_bytes name;       // required
  int32_t num_children;
  int32_t converted;       // OKF_CT_*
  int32_t scale, precision;
  int32_t field_id;
  okf_pq_logical logical;
};

// Statistics, old fields (min/max: signed order only) and new ones.
struct okf_pq_statistics {
  bool has_max, has_min, has_null_count, has_distinct_count;
  bool has_max_value, has_min_value, has_is_max_exact, has_is_min_exact;
  okf_pq_bytes max, min;              // fields 1, 2 (deprecated)
  int64_t null_count, distinct_count;
  okf_pq_bytes max_value, min_value;  // fields 5, 6
  bool is_max_value_exact, is_min_value_exact;
};

struct okf_pq_key_value {
  okf_pq_bytes key;
  bool has_value;
  okf_pq_bytes value;
};

struct okf_pq_page_encoding_stats {
  int32_t page_type, encoding, count;
};

struct okf_pq_column_meta {
  bool has_index_page_offset, has_dictionary_page_offset, has_statistics;
  int32_t type;
  int32_t *encodings;
  uint32_t n_encodings;
  okf_pq_bytes *path;
  uint32_t n_path;
  int32_t codec;
  int64_t num_values;
  int64_t total_uncompressed_size, total_compressed_size;
  okf_pq_key_value *kv;
  uint32_t n_kv;
  int64_t data_page_offset, index_page_offset, dictionary_page_offset;
  okf_pq_statistics statistics;
  okf_pq_page_encoding_stats *encoding_stats;
  uint32_t n_encoding_stats;
};

struct okf_pq_column_chunk {
  bool has_file_path, has_meta;
  bool encrypted;  // crypto_metadata or encrypted_column_metadata present
  // Where its page index lies: both fields of each present and not
  // negative, or neither kept.
  bool has_offset_index, has_column_index;
  okf_pq_bytes file_path;
  int64_t file_offset;
  int64_t offset_index_offset, column_index_offset;
  int32_t offset_index_length, column_index_length;
  okf_pq_column_meta meta;
};

struct okf_pq_row_group {
  bool has_file_offset, has_total_compressed_size, has_ordinal;
  okf_pq_column_chunk *columns;  // null when the chunks are deferred
  okf_pq_bytes *column_bytes;    // deferred: each chunk's encoded struct
  uint32_t n_columns;
  int64_t total_byte_size;
  int64_t num_rows;
  int64_t file_offset, total_compressed_size;
  int32_t ordinal;
};

struct okf_pq_file_meta {
  bool has_created_by;
  bool encrypted;  // encryption_algorithm present (plaintext footer mode)
  int32_t version;
  okf_pq_schema_element *schema;
  uint32_t n_schema;
  int64_t num_rows;
  okf_pq_row_group *row_groups;
  uint32_t n_row_groups;
  okf_pq_key_value *kv;
  uint32_t n_kv;
  okf_pq_bytes created_by;
  // ColumnOrder per leaf: 1 for TYPE_DEFINED_ORDER, 0 for a member this
  // decoder does not know; null when the list is absent.
  int32_t *column_orders;
  uint32_t n_column_orders;
};

// Decodes FileMetaData from in[0, n) (the whole footer; bytes after the
// struct are ignored).  Required fields missing are damage (version, schema,
// num_rows, row_groups; a row group's columns, total_byte_size, num_rows; a
// chunk's file_offset; metadata's type, encodings, path_in_schema, codec,
// num_values, sizes, data_page_offset; an element's name).  Counts and sizes
// must not be negative.  A footer that says the file is encrypted (field 8,
// `encrypted` set) is returned without the tests for required fields: the
// caller refuses the file.  Arrays come from the arena; the arena receives at
// most OKF_THRIFT_ARENA_FACTOR * n + 65536 bytes for any input.
constexpr std::size_t OKF_THRIFT_ARENA_FACTOR = 64;
void okf_pq_read_file_meta(const uint8_t *in, std::size_t n, okf_arena *arena,
                           okf_pq_file_meta *out);

// The same, but the column chunks are deferred: each row group's chunks are
// walked (their bytes are well-formed Thrift, the same damage is found as
// by a skipped field) and kept as views of their encoded structs in
// column_bytes; columns stays null.  A file of many columns is opened
// without decoding the chunks a read does not want.  *budget_left gets what
// is left of the footer's budget of records (48 bytes per input byte, see
// pq_thrift_core.cpp), for its chunks.
void okf_pq_read_file_meta_deferred(const uint8_t *in, std::size_t n, okf_arena *arena,
                                    okf_pq_file_meta *out, std::size_t *budget_left);

// Decodes one deferred ColumnChunk (a column_bytes entry of a footer still
// alive) into a record from the arena, with the tests okf_pq_read_file_meta
// makes of a chunk.  Its records, the chunk's own included, are taken from
// *budget_left (the footer's, shared by all its chunks; spent even when the
// chunk throws): the footer's records together stay within the bound of
// okf_pq_read_file_meta however many chunks are decoded.
const okf_pq_column_chunk *okf_pq_read_column_chunk(const okf_pq_bytes *chunk, okf_arena *arena,
                                                    std::size_t *budget_left);

// The page index of a column chunk: OffsetIndex (where each data page is)
// and ColumnIndex (each page's statistics).  Decoded from in[0, n) with
// the footer's rules, the arena receiving at most OKF_THRIFT_ARENA_FACTOR *
// n bytes; the views point into the input.  Throws "parquet: the page index
// is damaged (...)": a required field missing, a count or size negative,
// ColumnIndex lists of different lengths.  Whether the pages fit the chunk
// and its rows is the caller's test.
struct okf_pq_page_location {
  int64_t offset;
  int32_t compressed_page_size;
  int64_t first_row_index;
};
struct okf_pq_offset_index {
  okf_pq_page_location *pages;  // n
  uint32_t n;
};
struct okf_pq_column_index {
  uint32_t n;                // pages
  uint8_t *null_pages;       // 1 where the page holds only nulls
  okf_pq_bytes *min, *max;   // PLAIN bytes of one value each
  int64_t *null_counts;      // null when absent; a negative count is unknown
  int32_t boundary_order;
};
void okf_pq_read_offset_index(const uint8_t *in, std::size_t n, okf_arena *arena,
                              okf_pq_offset_index *out);
void okf_pq_read_column_index(const uint8_t *in, std::size_t n, okf_arena *arena,
                              okf_pq_column_index *out);

// PageHeader.  Exactly one of the three page headers is taken per type
// (a data page needs data_page_header, ...); an index page carries none
// this decoder keeps.  Statistics inside page headers are skipped.
struct okf_pq_data_page_header {
  int32_t num_values;
  int32_t encoding, definition_level_encoding, repetition_level_encoding;
};
struct okf_pq_dictionary_page_header {
  bool has_is_sorted;
  int32_t num_values;
  int32_t encoding;
  bool is_sorted;
};
struct okf_pq_data_page_header_v2 {
  int32_t num_values, num_nulls, num_rows;
  int32_t encoding;
  int32_t definition_levels_byte_length, repetition_levels_byte_length;
  bool is_compressed;  // true when absent
};
struct okf_pq_page_header {
  bool has_crc, has_data, has_dictionary, has_data_v2;
  int32_t type;  // OKF_PAGE_*
  int32_t uncompressed_page_size, compressed_page_size;
  uint32_t crc;  // the stored signed value as unsigned bits
  okf_pq_data_page_header data;
  okf_pq_dictionary_page_header dictionary;
  okf_pq_data_page_header_v2 data_v2;
  uint32_t header_size;  // bytes the header took
};

// Decodes the PageHeader at in[0, n) (n: the bytes left in the chunk, the
// header may take fewer).  Required fields: type, both page sizes (not
// negative); inside the page headers: every field the format marks
// required, and counts and lengths not negative.  Throws "parquet: the page
// header is damaged (...)".  Allocates nothing.
void okf_pq_read_page_header(const uint8_t *in, std::size_t n, okf_pq_page_header *out);

#endif
