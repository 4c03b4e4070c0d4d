// Thrift compact protocol value types and the field ids of the Parquet
// structs (parquet.thrift), named once for the footer and page-header
// decoder and the page-header encoder.  R-free.
#ifndef PQ_THRIFT_IDS_H
#define PQ_THRIFT_IDS_H

namespace okf_thrift {

// ---- value types of the compact protocol ---------------------------------
constexpr int TC_STOP = 0;
// TC_STOP, a 0 byte, ends a struct. Booleans carry no value bytes: the field header's type nibble
// is TC_TRUE or TC_FALSE, so put_bool writes only the header.
constexpr int TC_TRUE = 1;
constexpr int TC_FALSE = 2;
constexpr int TC_BYTE = 3;
constexpr int TC_I16 = 4;
constexpr int TC_I32 = 5;
constexpr int TC_I64 = 6;
constexpr int TC_DOUBLE = 7;
constexpr int TC_BINARY = 8;
constexpr int TC_LIST = 9;
constexpr int TC_SET = 10;
constexpr int TC_MAP = 11;
// A list of structs puts 12 in its header's low nibble: three row groups give (3 << 4) | 12 =
// 0x3C.
constexpr int TC_STRUCT = 12;

// ---- field ids, per struct ------------------------------------------------
// FileMetaData
constexpr int FMD_VERSION = 1;
constexpr int FMD_SCHEMA = 2;
constexpr int FMD_NUM_ROWS = 3;
constexpr int FMD_ROW_GROUPS = 4;
constexpr int FMD_KV = 5;
constexpr int FMD_CREATED_BY = 6;
constexpr int FMD_COLUMN_ORDERS = 7;
// A footer holding this field sets okf_pq_file_meta.encrypted and is returned without the
// required-field tests.
constexpr int FMD_ENCRYPTION = 8;
// SchemaElement
constexpr int SE_TYPE = 1;
constexpr int SE_TYPE_LENGTH = 2;
constexpr int SE_REPETITION = 3;
constexpr int SE_NAME = 4;
constexpr int SE_NUM_CHILDREN = 5;
constexpr int SE_CONVERTED = 6;
constexpr int SE_SCALE = 7;
constexpr int SE_PRECISION = 8;
constexpr int SE_FIELD_ID = 9;
// LogicalType is a union: the member's field id is its kind. The writer writes the member of id
// e->logical as an empty struct, except for TIME and TIMESTAMP.
constexpr int SE_LOGICAL = 10;
// DecimalType
constexpr int DEC_SCALE = 1;
constexpr int DEC_PRECISION = 2;
// TimeType and TimestampType
constexpr int TM_UTC = 1;
// Holds a TimeUnit union whose member id is the unit, written as an empty struct.
constexpr int TM_UNIT = 2;
// IntType
constexpr int INT_BIT_WIDTH = 1;
constexpr int INT_SIGNED = 2;
// ColumnOrder (a union)
constexpr int CO_TYPE_ORDER = 1;
// RowGroup
constexpr int RG_COLUMNS = 1;
// okf_pq_put_row_group_end starts from last = RG_COLUMNS, so this i64 field's header is (1 << 4) |
// 6 = 0x16.
constexpr int RG_TOTAL_BYTE_SIZE = 2;
constexpr int RG_NUM_ROWS = 3;
// The writer goes from id 3 to id 5, a step of 2, which still fits the one-byte header.
constexpr int RG_FILE_OFFSET = 5;
constexpr int RG_TOTAL_COMPRESSED = 6;
constexpr int RG_ORDINAL = 7;
// ColumnChunk
constexpr int CC_FILE_PATH = 1;
constexpr int CC_FILE_OFFSET = 2;
constexpr int CC_META = 3;
constexpr int CC_OFFSET_INDEX_OFFSET = 4;
constexpr int CC_OFFSET_INDEX_LENGTH = 5;
constexpr int CC_COLUMN_INDEX_OFFSET = 6;
constexpr int CC_COLUMN_INDEX_LENGTH = 7;
// If either of these two fields is present, the chunk is marked encrypted.
constexpr int CC_CRYPTO = 8;
constexpr int CC_ENCRYPTED_META = 9;
// ColumnMetaData
constexpr int CM_TYPE = 1;
constexpr int CM_ENCODINGS = 2;
constexpr int CM_PATH = 3;
constexpr int CM_CODEC = 4;
constexpr int CM_NUM_VALUES = 5;
constexpr int CM_UNCOMPRESSED = 6;
constexpr int CM_COMPRESSED = 7;
constexpr int CM_KV = 8;
// Written right after CM_COMPRESSED because CM_KV is left out: a step of 2, still one byte.
constexpr int CM_DATA_PAGE_OFFSET = 9;
constexpr int CM_INDEX_PAGE_OFFSET = 10;
constexpr int CM_DICT_PAGE_OFFSET = 11;
constexpr int CM_STATISTICS = 12;
constexpr int CM_ENCODING_STATS = 13;
// Statistics
constexpr int ST_MAX = 1;
constexpr int ST_MIN = 2;
constexpr int ST_NULL_COUNT = 3;
constexpr int ST_DISTINCT_COUNT = 4;
// The writer fills only fields 5 and 6; the decoder's fields 1 and 2 hold min and max in signed
// order only.
constexpr int ST_MAX_VALUE = 5;
constexpr int ST_MIN_VALUE = 6;
constexpr int ST_IS_MAX_EXACT = 7;
constexpr int ST_IS_MIN_EXACT = 8;
// KeyValue
constexpr int KV_KEY = 1;
constexpr int KV_VALUE = 2;
// PageEncodingStats
constexpr int PES_PAGE_TYPE = 1;
constexpr int PES_ENCODING = 2;
constexpr int PES_COUNT = 3;
// PageHeader
constexpr int PH_TYPE = 1;
constexpr int PH_UNCOMPRESSED = 2;
constexpr int PH_COMPRESSED = 3;
// The writer stores its unsigned CRC through an int32 cast, and the decoder's crc keeps the same
// bits.
constexpr int PH_CRC = 4;
constexpr int PH_DATA = 5;
constexpr int PH_DICTIONARY = 7;
constexpr int PH_DATA_V2 = 8;
// DataPageHeader
constexpr int DP_NUM_VALUES = 1;
constexpr int DP_ENCODING = 2;
// The writer always gives OKF_ENC_RLE for both level encodings.
constexpr int DP_DEF_ENCODING = 3;
constexpr int DP_REP_ENCODING = 4;
// DictionaryPageHeader
constexpr int DI_NUM_VALUES = 1;
constexpr int DI_ENCODING = 2;
constexpr int DI_IS_SORTED = 3;
// DataPageHeaderV2
constexpr int V2_NUM_VALUES = 1;
constexpr int V2_NUM_NULLS = 2;
constexpr int V2_NUM_ROWS = 3;
constexpr int V2_ENCODING = 4;
constexpr int V2_DEF_LENGTH = 5;
constexpr int V2_REP_LENGTH = 6;
// An absent is_compressed decodes as true.
constexpr int V2_IS_COMPRESSED = 7;

}  // namespace okf_thrift

// PageLocation
constexpr int PL_OFFSET = 1;
// These page-index ids are declared at global scope, outside okf_thrift.
constexpr int PL_COMPRESSED_PAGE_SIZE = 2;
constexpr int PL_FIRST_ROW_INDEX = 3;
// OffsetIndex
constexpr int OI_PAGE_LOCATIONS = 1;
// ColumnIndex
constexpr int CI_NULL_PAGES = 1;
constexpr int CI_MIN_VALUES = 2;
constexpr int CI_MAX_VALUES = 3;
constexpr int CI_BOUNDARY_ORDER = 4;
// Optional: without it, null_counts stays null. All of ColumnIndex's lists must have the same
// length.
constexpr int CI_NULL_COUNTS = 5;

#endif
