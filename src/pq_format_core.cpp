// Names of the Parquet format's enums (see pq_format_core.h).
#include "pq_format_core.h"

#include <cstdio>

namespace {

// Indexes the table by the stored code; a code that is negative or at or past n gives null, and so
// does a null entry inside a table, so callers treat gaps and unknown codes alike. For example,
// code 8 against the 8 type names gives null.
const char *okf_pick(const char *const *names, int32_t n, int32_t code) {
  return code >= 0 && code < n ? names[code] : nullptr;
}

// Each table is indexed by the enum's stored number, so a name's position must equal its code in
// pq_format_core.h.
const char *const okf_type_names[] = {"BOOLEAN", "INT32", "INT64", "INT96", "FLOAT",
                                      "DOUBLE", "BYTE_ARRAY", "FIXED_LEN_BYTE_ARRAY"};
const char *const okf_repetition_names[] = {"REQUIRED", "OPTIONAL", "REPEATED"};
const char *const okf_converted_names[] = {
    "UTF8", "MAP", "MAP_KEY_VALUE", "LIST", "ENUM", "DECIMAL", "DATE", "TIME_MILLIS",
    "TIME_MICROS", "TIMESTAMP_MILLIS", "TIMESTAMP_MICROS", "UINT_8", "UINT_16", "UINT_32",
    "UINT_64", "INT_8", "INT_16", "INT_32", "INT_64", "JSON", "BSON", "INTERVAL"};
const char *const okf_encoding_names[] = {
    "PLAIN", "GROUP_VAR_INT", "PLAIN_DICTIONARY", "RLE", "BIT_PACKED", "DELTA_BINARY_PACKED",
    "DELTA_LENGTH_BYTE_ARRAY", "DELTA_BYTE_ARRAY", "RLE_DICTIONARY", "BYTE_STREAM_SPLIT"};
const char *const okf_codec_names[] = {"UNCOMPRESSED", "SNAPPY", "GZIP", "LZO",
                                       "BROTLI", "LZ4", "ZSTD", "LZ4_RAW"};
const char *const okf_page_type_names[] = {"DATA_PAGE", "INDEX_PAGE", "DICTIONARY_PAGE",
                                           "DATA_PAGE_V2"};
// The null at index 9 leaves the reserved field id unnamed, so okf_pq_logical_name(9) returns
// null.
const char *const okf_logical_names[] = {
    "NONE", "STRING", "MAP", "LIST", "ENUM", "DECIMAL", "DATE", "TIME", "TIMESTAMP",
    nullptr, "INTEGER", "UNKNOWN", "JSON", "BSON", "UUID", "FLOAT16", "VARIANT", "GEOMETRY",
    "GEOGRAPHY"};
// Index 0 is null because time units start at 1.
const char *const okf_unit_names[] = {nullptr, "MILLIS", "MICROS", "NANOS"};

// Takes a table's length from its array type, so adding a name needs no separate count.
template <std::size_t N>
constexpr int32_t okf_count(const char *const (&)[N]) { return (int32_t) N; }

}  // namespace

const char *okf_pq_type_name(int32_t c) { return okf_pick(okf_type_names, okf_count(okf_type_names), c); }
const char *okf_pq_repetition_name(int32_t c) {
  return okf_pick(okf_repetition_names, okf_count(okf_repetition_names), c);
}
const char *okf_pq_converted_name(int32_t c) {
  return okf_pick(okf_converted_names, okf_count(okf_converted_names), c);
}
const char *okf_pq_encoding_name(int32_t c) {
  return okf_pick(okf_encoding_names, okf_count(okf_encoding_names), c);
}
const char *okf_pq_codec_name(int32_t c) { return okf_pick(okf_codec_names, okf_count(okf_codec_names), c); }
const char *okf_pq_page_type_name(int32_t c) {
  return okf_pick(okf_page_type_names, okf_count(okf_page_type_names), c);
}
const char *okf_pq_logical_name(int32_t c) {
  return okf_pick(okf_logical_names, okf_count(okf_logical_names), c);
}
const char *okf_pq_time_unit_name(int32_t c) {
  return okf_pick(okf_unit_names, okf_count(okf_unit_names), c);
}

// When name is null, the text is written into buf and buf is returned, so it lives only as long as
// buf. The longest text, "UNKNOWN(-2147483648)" plus its NUL, takes 21 of the 24 bytes.
const char *okf_pq_name_or_code(const char *name, int32_t code, char (&buf)[24]) {
  if (name != nullptr) return name;
  std::snprintf(buf, sizeof buf, "UNKNOWN(%ld)", (long) code);
  return buf;
}
