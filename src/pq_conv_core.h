// A leaf column as every layer of the chunk reader sees it: its physical
// type, the conversion that makes its values R values, and the one table of
// what each conversion takes and gives (the physical types it reads, the
// array of the reader's output it fills, the R vector it ends in).  R-free.
#ifndef PQ_CONV_CORE_H
#define PQ_CONV_CORE_H

#include <cstdint>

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
constexpr int32_t OKF_CONV_COUNT = 16;

// A leaf column, as the reader needs it.
struct okf_pq_column {
  const char *name;     // dotted path, UTF-8, for messages
  int32_t physical;     // OKF_PQ_*
  int32_t type_length;  // FIXED_LEN_BYTE_ARRAY: 1 to 2^31 - 1
  int32_t max_def;      // 0 to 255
  int32_t max_rep;      // 0 to max_def: above 0, a nested leaf
  int32_t conv;         // OKF_CONV_*
  int32_t scale;        // DECIMAL: 0 to 1000
  int32_t digits;       // SECONDS: units per second as 10^digits (3, 6, 9); INT96 uses 9
  bool is_unsigned;     // INT_DOUBLE, INT, INT64_BITS, INT64_TEXT
};

// The form of a conversion's values: which of the output's arrays it fills.
enum okf_pq_form : int32_t {
  OKF_FORM_NONE = 0,  // NULL: nothing decoded, every row NA
  OKF_FORM_I32,       // LOGICAL, INT
  OKF_FORM_F64,       // INT_DOUBLE, FLOAT, DATE, DECIMAL, SECONDS, FLOAT16, INT64_BITS
  OKF_FORM_REFS,      // STRING, BINARY, UUID, INT64_TEXT
  OKF_FORM_IV         // INTERVAL
};

// The R vector a conversion's rows end in (the R side maps these to its
// types).
enum okf_pq_vec : int32_t {
  OKF_VEC_NONE = 0,  // not readable
  OKF_VEC_LOGICAL,   // LOGICAL, NULL
  OKF_VEC_INTEGER,   // INT
  OKF_VEC_DOUBLE,    // INT_DOUBLE, FLOAT, DATE, DECIMAL, SECONDS, FLOAT16, INT64_BITS
  OKF_VEC_STRING,    // STRING, UUID, INT64_TEXT
  OKF_VEC_LIST       // BINARY (raw vectors), INTERVAL (three double vectors)
};

// One conversion: its form, its R vector, the physical types it reads (bit
// OKF_PQ_x set for type x) and, for FIXED_LEN_BYTE_ARRAY, the one type
// length it takes (0: any).
struct okf_pq_conv_info {
  int32_t form;       // OKF_FORM_*
  int32_t vec;        // OKF_VEC_*
  uint32_t physicals;
  int32_t fixed_len;
};

// The table's entry of conv; OKF_CONV_NONE's (form and vector NONE, no
// physical type) for a number that is not a conversion.
const okf_pq_conv_info &okf_pq_conv_of(int32_t conv);

inline int32_t okf_pq_form_of(int32_t conv) { return okf_pq_conv_of(conv).form; }

// Whether the column's conversion suits its physical type and parameters
// (the table's types and type length; DECIMAL's scale, SECONDS' digits),
// and its levels are those of a flat column.
bool okf_pq_conv_fits(const okf_pq_column *c);

#endif
