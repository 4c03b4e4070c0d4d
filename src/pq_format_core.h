// The Parquet format's enums, one table each, shared by the reader and the
// writer: the numbers stored in files and the names R sees.  R-free.
#ifndef PQ_FORMAT_CORE_H
#define PQ_FORMAT_CORE_H

#include <cstdint>

// Physical types (Type).
enum okf_pq_type : int32_t {
  OKF_PQ_BOOLEAN = 0,
  OKF_PQ_INT32 = 1,
  OKF_PQ_INT64 = 2,
  OKF_PQ_INT96 = 3,
  OKF_PQ_FLOAT = 4,
  OKF_PQ_DOUBLE = 5,
  OKF_PQ_BYTE_ARRAY = 6,
  OKF_PQ_FIXED_LEN_BYTE_ARRAY = 7
};

// FieldRepetitionType.
enum okf_pq_repetition : int32_t {
  OKF_PQ_REQUIRED = 0,
  OKF_PQ_OPTIONAL = 1,
  OKF_PQ_REPEATED = 2
};

// ConvertedType.
enum okf_pq_converted : int32_t {
  OKF_CT_UTF8 = 0,
  OKF_CT_MAP = 1,
  OKF_CT_MAP_KEY_VALUE = 2,
  OKF_CT_LIST = 3,
  OKF_CT_ENUM = 4,
  OKF_CT_DECIMAL = 5,
  OKF_CT_DATE = 6,
  OKF_CT_TIME_MILLIS = 7,
  OKF_CT_TIME_MICROS = 8,
  OKF_CT_TIMESTAMP_MILLIS = 9,
  OKF_CT_TIMESTAMP_MICROS = 10,
  OKF_CT_UINT_8 = 11,
  OKF_CT_UINT_16 = 12,
  OKF_CT_UINT_32 = 13,
  OKF_CT_UINT_64 = 14,
  OKF_CT_INT_8 = 15,
  OKF_CT_INT_16 = 16,
  OKF_CT_INT_32 = 17,
  OKF_CT_INT_64 = 18,
  OKF_CT_JSON = 19,
  OKF_CT_BSON = 20,
  OKF_CT_INTERVAL = 21
};

// Encoding.  1 (GROUP_VAR_INT) is no longer used by writers.
enum okf_pq_encoding : int32_t {
  OKF_ENC_PLAIN = 0,
  OKF_ENC_GROUP_VAR_INT = 1,
  OKF_ENC_PLAIN_DICTIONARY = 2,
  OKF_ENC_RLE = 3,
  OKF_ENC_BIT_PACKED = 4,
  OKF_ENC_DELTA_BINARY_PACKED = 5,
  OKF_ENC_DELTA_LENGTH_BYTE_ARRAY = 6,
  OKF_ENC_DELTA_BYTE_ARRAY = 7,
  OKF_ENC_RLE_DICTIONARY = 8,
  OKF_ENC_BYTE_STREAM_SPLIT = 9
};

// CompressionCodec.
enum okf_pq_codec : int32_t {
  OKF_CODEC_UNCOMPRESSED = 0,
  OKF_CODEC_SNAPPY = 1,
  OKF_CODEC_GZIP = 2,
  OKF_CODEC_LZO = 3,
  OKF_CODEC_BROTLI = 4,
  OKF_CODEC_LZ4 = 5,
  OKF_CODEC_ZSTD = 6,
  OKF_CODEC_LZ4_RAW = 7
};

// PageType.
enum okf_pq_page_type : int32_t {
  OKF_PAGE_DATA = 0,
  OKF_PAGE_INDEX = 1,
  OKF_PAGE_DICTIONARY = 2,
  OKF_PAGE_DATA_V2 = 3
};

// The members of the LogicalType union, by their field ids.
enum okf_pq_logical_kind : int32_t {
  OKF_LT_NONE = 0,
  OKF_LT_STRING = 1,
  OKF_LT_MAP = 2,
  OKF_LT_LIST = 3,
  OKF_LT_ENUM = 4,
  OKF_LT_DECIMAL = 5,
  OKF_LT_DATE = 6,
  OKF_LT_TIME = 7,
  OKF_LT_TIMESTAMP = 8,
  // 9 is reserved (INTERVAL in a draft).
  OKF_LT_INTEGER = 10,
  OKF_LT_UNKNOWN = 11,  // the NullType: every value is null
  OKF_LT_JSON = 12,
  OKF_LT_BSON = 13,
  OKF_LT_UUID = 14,
  OKF_LT_FLOAT16 = 15,
  OKF_LT_VARIANT = 16,
  OKF_LT_GEOMETRY = 17,
  OKF_LT_GEOGRAPHY = 18
};

// TimeUnit of TIME and TIMESTAMP.
enum okf_pq_time_unit : int32_t {
  OKF_UNIT_MILLIS = 1,
  OKF_UNIT_MICROS = 2,
  OKF_UNIT_NANOS = 3
};

// The name of a code, or null when the code is not one of the enum's.
const char *okf_pq_type_name(int32_t code);
const char *okf_pq_repetition_name(int32_t code);
const char *okf_pq_converted_name(int32_t code);
const char *okf_pq_encoding_name(int32_t code);
const char *okf_pq_codec_name(int32_t code);
const char *okf_pq_page_type_name(int32_t code);
const char *okf_pq_logical_name(int32_t code);
const char *okf_pq_time_unit_name(int32_t code);

// The name of a code for messages: the enum's name, or "UNKNOWN(<code>)"
// written into buf.
const char *okf_pq_name_or_code(const char *name, int32_t code, char (&buf)[24]);

#endif
