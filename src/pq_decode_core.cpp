// The value decoders' entry points: which encodings a column takes, and
// a page's values handed to the decoder of their encoding.  R-free.  See
// pq_decode_core.h.
#include "pq_decode_core.h"
#include "pq_decode_delta_core.h"
#include "pq_decode_dict_core.h"
#include "pq_decode_plain_core.h"
#include "pq_format_core.h"

// PLAIN and both dictionary encodings pass for every physical type; each other encoding passes
// only for the types listed. An unknown encoding number falls to default and is refused, throwing
// OKF_ERR_UNSUPPORTED with the page's place.
void okf_pq_check_encoding(const okf_pq_values_ctx &cx, int32_t enc) {
  const int32_t t = cx.col->physical;
  bool ok;
  switch (enc) {
  case OKF_ENC_PLAIN:
  case OKF_ENC_PLAIN_DICTIONARY:
  case OKF_ENC_RLE_DICTIONARY:
    ok = true;
    break;
  case OKF_ENC_RLE:
    ok = t == OKF_PQ_BOOLEAN;
    break;
  case OKF_ENC_DELTA_BINARY_PACKED:
    ok = t == OKF_PQ_INT32 || t == OKF_PQ_INT64;
    break;
  case OKF_ENC_DELTA_LENGTH_BYTE_ARRAY:
    ok = t == OKF_PQ_BYTE_ARRAY;
    break;
  case OKF_ENC_DELTA_BYTE_ARRAY:
    ok = t == OKF_PQ_BYTE_ARRAY || t == OKF_PQ_FIXED_LEN_BYTE_ARRAY;
    break;
  case OKF_ENC_BYTE_STREAM_SPLIT:
    ok = t == OKF_PQ_FLOAT || t == OKF_PQ_DOUBLE || t == OKF_PQ_INT32 || t == OKF_PQ_INT64 ||
         t == OKF_PQ_FIXED_LEN_BYTE_ARRAY;
    break;
  default:
    ok = false;
  }
  if (ok) return;
  // When an encoding or type number has no name, okf_pq_name_or_code writes its code into these
  // buffers.
  char eb[24], tb[24];
  okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: %s uses encoding %s, which is not supported for %s",
                 okf_pq_place(cx.where).text,
                 okf_pq_name_or_code(okf_pq_encoding_name(enc), enc, eb),
                 okf_pq_name_or_code(okf_pq_type_name(t), t, tb));
}

// The result is a double so that n times a fixed size cannot overflow. For example, 20 BOOLEANs
// need at least (20 + 7) / 8 = 3 bytes, and 20 BYTE_ARRAYs need at least 80 bytes (empty strings,
// lengths only).
double okf_pq_plain_least(const okf_pq_column *col, int64_t n) {
  switch (col->physical) {
  case OKF_PQ_BOOLEAN: return (double) ((n + 7) / 8);
  case OKF_PQ_BYTE_ARRAY: return 4.0 * (double) n;
  default: return (double) okf_pq_fixed_size(col) * (double) n;
  }
}

void okf_pq_page_values(const okf_pq_values_ctx &cx, int32_t enc, const uint8_t *p,
                        std::size_t len, int64_t k, const okf_pq_sink &s,
                        const okf_pq_dict &dict, int32_t *codes) {
  // default takes every encoding not listed, so enc must already have passed
  // okf_pq_check_encoding; only the two DELTA string encodings remain then.
  switch (enc) {
  case OKF_ENC_PLAIN:
    okf_pq_plain_values(cx, p, len, k, s);
    break;
  case OKF_ENC_PLAIN_DICTIONARY:
  case OKF_ENC_RLE_DICTIONARY:
    // Only the dictionary encodings use dict and codes.
    okf_pq_dict_values(cx, p, len, k, s, dict, codes);
    break;
  case OKF_ENC_RLE:
    // RLE is accepted only for BOOLEAN, whose values fill the i32 array.
    okf_pq_rle_booleans(cx, p, len, k, s.i32);
    break;
  case OKF_ENC_DELTA_BINARY_PACKED:
    okf_pq_delta_binary(cx, p, len, k, s);
    break;
  case OKF_ENC_BYTE_STREAM_SPLIT:
    okf_pq_byte_stream_split(cx, p, len, k, s);
    break;
  default:  // DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY
    okf_pq_delta_strings(cx, enc, p, len, k, s);
    break;
  }
}
