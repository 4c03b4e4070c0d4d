// The column-chunk writer: one column's rows of one row group as a chunk of
// version 1 data pages (repetition and definition levels RLE, values PLAIN
// or dictionary indices), with a dictionary page when one is used, every
// page's CRC-32, the codec's compression, and the chunk's statistics.
// R-free: the values are plain arrays (in the package, the data of the R
// vectors).
//
// A flat column's values are its rows, and its definition levels (when it
// is optional) say which are null.  A nested leaf (a field of a struct, the
// element of a list or a map's key or value) gets its level entries from
// the caller (pq_shred_core makes them): its values are its slots, one per
// entry that reaches the leaf, and the writer sets those entries'
// definition levels from the values (a null one stays a level below the
// maximum).  Its data pages end where a row ends, so that no row spans two.
//
// Memory: everything comes from the arena (the caller frees it at once); the
// writer owns nothing when it throws.  Failures throw
// okf_error with "parquet: " + what + the column's name (and the row, counted
// from 1 in the whole column, where a value is at fault).
#ifndef PQ_COLUMN_WRITER_CORE_H
#define PQ_COLUMN_WRITER_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "pq_encodings_core.h"

// What the values are and how they are written.
enum okf_pqw_kind : int32_t {
  OKF_PQW_BOOLEAN = 1,  // i32 0/1 -> BOOLEAN
  OKF_PQW_INT32 = 2,    // i32 -> INT32
  OKF_PQW_DOUBLE = 3,   // f64 -> DOUBLE
  OKF_PQW_MICROS = 4,   // f64 seconds -> INT64 microseconds, exact, ties to even
  OKF_PQW_INT64 = 5,    // i64 -> INT64
  OKF_PQW_BYTES = 6,    // refs -> BYTE_ARRAY, dictionary encoded when that pays
  OKF_PQW_CODES = 7,    // i32 codes 1 .. n_dict into dict -> BYTE_ARRAY, always a dictionary
  OKF_PQW_DAYS = 8      // f64 days -> INT32 whole days (floor), which must fit
};

// A chunk's rows (a nested leaf's: its slots).  Nulls: INT32_MIN in i32
// (BOOLEAN, INT32, CODES); INT64_MIN in i64; in f64, for DOUBLE the
// missing-value NaN (a NaN whose low 32 bits are 1954; other NaNs are
// values) and for MICROS and DAYS any NaN; a null p in refs.
struct okf_pqw_input {
  int32_t kind;                // OKF_PQW_*
  const int32_t *i32;          // BOOLEAN, INT32, CODES
  const double *f64;           // DOUBLE, MICROS, DAYS
  const int64_t *i64;          // INT64
  const okf_pq_ref *refs;      // BYTES: n >= 0 bytes at p each
  const okf_pq_ref *dict;      // CODES: the dictionary (entry k - 1 for code k)
  int64_t n_dict;              // CODES: 0 to 2^31 - 1 entries
  std::size_t n;               // rows (slots), at most 2^31 - 1
  bool optional;               // the leaf may be null; a flat one then has definition levels
  bool check_utf8;             // BYTES, CODES: values must be well-formed UTF-8
  const char *name;            // the column, for messages (a nested leaf's dotted path)
  double first_row;            // the column's row (from 1) of the chunk's first row
  // A nested leaf: n_levels entries of levels, def null for a flat column.
  // def[e] is an entry's definition level; the n entries whose def is
  // max_def - optional (none is above) hold the slots, in order.  rep is
  // null when max_rep is 0; an entry of repetition level 0 starts a row.
  const uint8_t *rep;
  const uint8_t *def;
  std::size_t n_levels;        // at most 2^31 - 1, the first one starting a row
  int32_t max_rep;             // 0 to 255
  int32_t max_def;             // 1 to 255
};

struct okf_pqw_options {
  int32_t codec;               // OKF_CODEC_*, one okf_pq_codec_can_write takes
  int32_t level;               // the codec's level, 0 for its default
  bool dictionary;             // BYTES may be dictionary encoded
  bool statistics;             // compute the smallest and largest value
  std::size_t page_size;       // bytes of values a data page aims at (at least 1)
};

// Where the chunk's bytes go, in order: write(ctx, p, n) returns null when
// the n bytes are written, else the failure's text (the writer throws
// "parquet: " + that text).
struct okf_pqw_sink {
  const char *(*write)(void *ctx, const uint8_t *p, std::size_t n);
  void *ctx;
};

// What was written.  Without a sink the chunk's bytes are kept as pieces (in
// the arena) to be joined one after the other; with one, pieces is null.
struct okf_pqw_chunk {
  const uint8_t **piece;
  std::size_t *piece_len;
  std::size_t n_pieces;
  uint64_t len;              // bytes of the chunk as stored
  uint64_t dict_len;         // bytes of its dictionary page, header included (0: none)
  uint64_t uncompressed;     // headers and bodies before compression
  int64_t null_count;        // entries without a value (a flat column's null rows)
  int64_t n_dict;            // dictionary entries (0: none)
  bool has_minmax;           // min and max hold the smallest and largest value
  const uint8_t *min, *max;  // as PLAIN values (BYTE_ARRAY: the bytes without length), in the arena
  std::size_t min_len, max_len;
};

// A chunk whose smallest or largest string is longer than this gets no
// minimum and maximum.
constexpr std::size_t OKF_PQW_STAT_BYTES = 4096;
// A dictionary is kept only while its entries take at most this many bytes
// and number at most half the chunk's values.
constexpr std::size_t OKF_PQW_DICT_BYTES = 1u << 20;

// Seconds to whole microseconds, the same as okf_micros_from_seconds (exact,
// ties to even; false for NaN, infinities and counts beyond 64 bits), faster
// for values within 2^52 microseconds of the epoch (about 142 years).
bool okf_pqw_micros(double x, int64_t *out);

// Writes the chunk to the sink (null: keeps the pieces).  With a sink the
// arena holds about 5 bytes per row (null flags, dictionary indices), one
// per level entry of a nested leaf, and two pages' buffers; without one,
// the whole chunk as well.  Throws okf_error for a null in a required
// column, a string that is not UTF-8 (when checked), a CODES code outside
// 1 .. n_dict, a MICROS or DAYS value that does not fit, a page of 2^31
// bytes or more, or a failed write; a message about a value names its row
// (a nested leaf's: the row its slot is in).  Levels that do not match the
// slots are internal misuse (OKF_ERR_ARGUMENT, "parquet: internal: ...").
void okf_pqw_write_chunk(const okf_pqw_input *in, const okf_pqw_options *opt,
                         const okf_pqw_sink *sink, okf_pqw_chunk *out, okf_arena *arena);

#endif
