// DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY and DELTA_BYTE_ARRAY values.
// R-free.  See pq_decode_delta_core.h.
#include "pq_decode_delta_core.h"
#include "pq_decode_plain_core.h"
#include "pq_format_core.h"

void okf_pq_delta_binary(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                         int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  // An INT32 read as INT already has its final form, so it is decoded straight into s.i32 with no
  // scratch copy.
  if (c->physical == OKF_PQ_INT32 && c->conv == OKF_CONV_INT) {
    // Straight into the rows.
    try {
      okf_delta_binary_decode32(p, len, s.i32, k);
    } catch (const okf_error &e) {
      // A failure of the encodings core is rethrown as damaged values at this page's place.
      okf_pq_values_damaged(cx.where, e);
    }
    return;
  }
  // Every other case is decoded into scratch of k * size bytes (1000 INT64 values take 8000), then
  // made little-endian so okf_pq_put_fixed converts it as it would PLAIN bytes.
  int size = c->physical == OKF_PQ_INT32 ? 4 : 8;
  uint8_t *tmp = okf_pq_scratch_take(cx.scratch, (std::size_t) k * (std::size_t) size);
  try {
    if (size == 4)
      okf_delta_binary_decode32(p, len, reinterpret_cast<int32_t *>(tmp), k);
    else
      okf_delta_binary_decode(p, len, 64, reinterpret_cast<int64_t *>(tmp), k);
  } catch (const okf_error &e) {
    okf_pq_values_damaged(cx.where, e);
  }
  okf_pq_native_to_le(tmp, (std::size_t) k, size);
  okf_pq_put_fixed(cx, tmp, k, s);
}

void okf_pq_delta_strings(const okf_pq_values_ctx &cx, int32_t enc, const uint8_t *p,
                          std::size_t len, int64_t k, const okf_pq_sink &s) {
  // Views are decoded into the room okf_pq_refs_room gives, then handed to okf_pq_refs_final to
  // reach s.
  okf_pq_ref *to = okf_pq_refs_room(cx, s, k);
  try {
    if (enc == OKF_ENC_DELTA_LENGTH_BYTE_ARRAY) {
      okf_delta_length_decode(p, len, k, to, cx.arena);
    } else {
      // FIXED_LEN_BYTE_ARRAY passes its type length; BYTE_ARRAY passes 0.
      int32_t fixed = cx.col->physical == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? cx.col->type_length : 0;
      okf_delta_byte_array_decode(p, len, k, fixed, to, cx.arena);
    }
  } catch (const okf_error &e) {
    okf_pq_values_damaged(cx.where, e);
  }
  okf_pq_refs_final(cx, to, k, s);
}
