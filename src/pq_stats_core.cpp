// Statistics as R values (see pq_stats_core.h): each decoded as one PLAIN
// value of its column, by the decoders the column reader uses.
#include "pq_stats_core.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "pq_decode_core.h"
#include "pq_decode_plain_core.h"

namespace {

const okf_stat NONE = {OKF_STAT_NULL, 0, 0.0, {nullptr, 0}};

// Whether v's bytes are as many as one value of the column takes.
bool fits(const okf_pq_column *c, const okf_pq_bytes &v) {
  switch (c->physical) {
  case OKF_PQ_BOOLEAN:
    return v.n == 1;
  case OKF_PQ_BYTE_ARRAY:
    return v.n <= (uint32_t) INT_MAX;
  default:
    return v.n == okf_pq_fixed_size(c);
  }
}

// v as one PLAIN value (a BYTE_ARRAY gets its 4-byte length in front).
const uint8_t *plain_bytes(const okf_pq_column *c, const okf_pq_bytes &v, okf_arena *arena,
                           std::size_t *len) {
  if (c->physical != OKF_PQ_BYTE_ARRAY) {
    *len = v.n;
    return v.p;
  }
  uint8_t *p = static_cast<uint8_t *>(okf_arena_bytes(arena, (std::size_t) v.n + 4));
  okf_store_le32(p, v.n);
  if (v.n > 0) std::memcpy(p + 4, v.p, v.n);
  *len = (std::size_t) v.n + 4;
  return p;
}

okf_stat from_double(double d) {
  okf_stat s = NONE;
  if (std::isnan(d)) return s;
  s.kind = OKF_STAT_DOUBLE;
  s.d = d;
  return s;
}

// The decoded value in its form, as a statistic of the column's conversion.
okf_stat from_sink(const okf_pq_column *c, int32_t i, double d, const okf_pq_ref &r) {
  okf_stat s = NONE;
  switch (c->conv) {
  case OKF_CONV_LOGICAL:
    s.kind = OKF_STAT_LOGICAL;
    s.i = i;
    return s;
  case OKF_CONV_INT:
    // INT32_MIN is R's NA: left out rather than shown as NA.
    if (i == INT32_MIN) return s;
    s.kind = OKF_STAT_INTEGER;
    s.i = i;
    return s;
  case OKF_CONV_STRING:
  case OKF_CONV_BINARY:
  case OKF_CONV_UUID:
    s.kind = c->conv == OKF_CONV_STRING ? OKF_STAT_STRING
             : c->conv == OKF_CONV_BINARY ? OKF_STAT_RAW : OKF_STAT_UUID;
    s.b = okf_pq_bytes{r.p, (uint32_t) r.n};
    return s;
  default:
    return okf_pq_form_of(c->conv) == OKF_FORM_F64 ? from_double(d) : s;
  }
}

}  // namespace

okf_stat okf_pq_stat_value(const okf_pq_leaf *leaf, const okf_pq_bytes &v, okf_arena *arena) {
  const okf_pq_column *c = &leaf->col;
  const int32_t form = okf_pq_form_of(c->conv);
  if (c->conv == OKF_CONV_INTERVAL || c->conv == OKF_CONV_NULL || form == OKF_FORM_NONE ||
      !fits(c, v))
    return NONE;
  // A decimal's BYTE_ARRAY of no bytes has no value.
  if (c->conv == OKF_CONV_DECIMAL && c->physical == OKF_PQ_BYTE_ARRAY && v.n == 0) return NONE;
  std::size_t len;
  const uint8_t *p = plain_bytes(c, v, arena, &len);
  int32_t i = 0;
  double d = 0;
  okf_pq_ref r{nullptr, 0};
  okf_pq_sink s{};
  s.i32 = &i;
  s.f64 = &d;
  s.refs = &r;
  okf_pq_scratch scratch;
  okf_pq_scratch_start(&scratch, arena, true);
  // Messages are never shown: a failure only means no value.
  okf_pq_values_ctx cx{c, form, okf_pq_where{"statistics", 0, 0}, arena, &scratch};
  try {
    okf_pq_plain_values(cx, p, len, 1, s);
  } catch (const okf_error &) {
    return NONE;  // a string that is not UTF-8, say
  }
  return from_sink(c, i, d, r);
}

void okf_pq_chunk_stats(const okf_pq_leaf *leaf, const okf_pq_column_chunk *c, okf_arena *arena,
                        okf_stat *mn, okf_stat *mx) {
  *mn = *mx = NONE;
  if (!c->has_meta || !c->meta.has_statistics || leaf->rtype == OKF_RT_UNSUPPORTED) return;
  const okf_pq_statistics &s = c->meta.statistics;
  const int32_t t = leaf->col.physical;
  bool signed_order = (t == OKF_PQ_BOOLEAN || t == OKF_PQ_INT32 || t == OKF_PQ_INT64 ||
                       t == OKF_PQ_FLOAT || t == OKF_PQ_DOUBLE) &&
                      !leaf->col.is_unsigned && leaf->col.conv != OKF_CONV_DECIMAL;
  if (s.has_min_value) *mn = okf_pq_stat_value(leaf, s.min_value, arena);
  else if (s.has_min && signed_order) *mn = okf_pq_stat_value(leaf, s.min, arena);
  if (s.has_max_value) *mx = okf_pq_stat_value(leaf, s.max_value, arena);
  else if (s.has_max && signed_order) *mx = okf_pq_stat_value(leaf, s.max, arena);
}
