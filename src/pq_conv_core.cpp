// The table of conversions.  R-free.  See pq_conv_core.h.
#include "pq_conv_core.h"
#include "pq_format_core.h"

namespace {

// A physical type number x becomes bit x, so a set of types is an OR of these and testing a type
// against a conversion's physicals is one AND.
constexpr uint32_t T(int32_t physical) { return (uint32_t) 1 << physical; }

constexpr uint32_t INTS = T(OKF_PQ_INT32) | T(OKF_PQ_INT64);
constexpr uint32_t FLBA = T(OKF_PQ_FIXED_LEN_BYTE_ARRAY);
constexpr uint32_t BYTES = T(OKF_PQ_BYTE_ARRAY) | FLBA;
constexpr uint32_t ANY = 0xFF;  // BOOLEAN to FIXED_LEN_BYTE_ARRAY

// Rows are indexed by conversion number and must stay in enum order. A new conversion needs its
// row at its own number and OKF_CONV_COUNT raised, or every later entry is read for the wrong
// conversion. fixed_len is set only where one type length is taken: UUID 16, FLOAT16 2, INTERVAL
// 12. NULL takes ANY because nothing is decoded.
const okf_pq_conv_info conv_table[OKF_CONV_COUNT] = {
    /* NONE       */ {OKF_FORM_NONE, OKF_VEC_NONE, 0, 0},
    /* LOGICAL    */ {OKF_FORM_I32, OKF_VEC_LOGICAL, T(OKF_PQ_BOOLEAN), 0},
    /* INT        */ {OKF_FORM_I32, OKF_VEC_INTEGER, T(OKF_PQ_INT32), 0},
    /* INT_DOUBLE */ {OKF_FORM_F64, OKF_VEC_DOUBLE, INTS, 0},
    /* FLOAT      */ {OKF_FORM_F64, OKF_VEC_DOUBLE, T(OKF_PQ_FLOAT) | T(OKF_PQ_DOUBLE), 0},
    /* DATE       */ {OKF_FORM_F64, OKF_VEC_DOUBLE, T(OKF_PQ_INT32), 0},
    /* DECIMAL    */ {OKF_FORM_F64, OKF_VEC_DOUBLE, INTS | BYTES, 0},
    /* SECONDS    */ {OKF_FORM_F64, OKF_VEC_DOUBLE, INTS | T(OKF_PQ_INT96), 0},
    /* STRING     */ {OKF_FORM_REFS, OKF_VEC_STRING, BYTES, 0},
    /* BINARY     */ {OKF_FORM_REFS, OKF_VEC_LIST, BYTES, 0},
    /* UUID       */ {OKF_FORM_REFS, OKF_VEC_STRING, FLBA, 16},
    /* FLOAT16    */ {OKF_FORM_F64, OKF_VEC_DOUBLE, FLBA, 2},
    /* INTERVAL   */ {OKF_FORM_IV, OKF_VEC_LIST, FLBA, 12},
    /* NULL       */ {OKF_FORM_NONE, OKF_VEC_LOGICAL, ANY, 0},
    /* INT64_BITS */ {OKF_FORM_F64, OKF_VEC_DOUBLE, T(OKF_PQ_INT64), 0},
    /* INT64_TEXT */ {OKF_FORM_REFS, OKF_VEC_STRING, T(OKF_PQ_INT64), 0},
};

}  // namespace

const okf_pq_conv_info &okf_pq_conv_of(int32_t conv) {
  // A number outside 0 .. OKF_CONV_COUNT - 1 gets NONE's row, whose physicals is 0, so
  // okf_pq_conv_fits refuses it whatever the type.
  return conv_table[conv >= 0 && conv < OKF_CONV_COUNT ? conv : OKF_CONV_NONE];
}

bool okf_pq_conv_fits(const okf_pq_column *c) {
  const int32_t t = c->physical;
  const bool flba = t == OKF_PQ_FIXED_LEN_BYTE_ARRAY;
  // The type is range-checked before T(t) is used, since a shift by a negative count or one past
  // the width is undefined.
  if (t < OKF_PQ_BOOLEAN || t > OKF_PQ_FIXED_LEN_BYTE_ARRAY) return false;
  if (flba && c->type_length < 1) return false;
  // Levels must lie in 0 .. 255, and the repetition level may not exceed the definition level.
  if (c->max_def < 0 || c->max_def > 255 || c->max_rep < 0 || c->max_rep > c->max_def) return false;
  const okf_pq_conv_info &info = okf_pq_conv_of(c->conv);
  if (!(info.physicals & T(t))) return false;
  // An FLBA(8) column marked UUID fails here, because UUID's row asks for exactly 16 bytes.
  if (info.fixed_len != 0 && c->type_length != info.fixed_len) return false;
  switch (c->conv) {
  case OKF_CONV_DECIMAL:
    return c->scale >= 0 && c->scale <= 1000;
  case OKF_CONV_SECONDS:
    // INT32: TIME in milliseconds; INT64: milli, micro or nanoseconds.
    return (t == OKF_PQ_INT32 && c->digits == 3) ||
           (t == OKF_PQ_INT64 && (c->digits == 3 || c->digits == 6 || c->digits == 9)) ||
           t == OKF_PQ_INT96;
  default:
    return true;
  }
}
