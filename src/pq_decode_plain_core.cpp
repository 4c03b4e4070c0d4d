// Value decoders, PLAIN family: PLAIN values, BYTE_STREAM_SPLIT, and fixed-
// size values and byte strings into the column's final form.  R-free.  See
// pq_decode_plain_core.h.
#include "pq_decode_plain_core.h"
#include "pq_format_core.h"
#include "pq_rows_core.h"
#include "pq_values_core.h"

#include <cstring>
#include <limits>

namespace {

// The powers of ten a double holds exactly.
const double exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// Integers strictly between -2^53 and 2^53 convert to double exactly, so dividing one by an exact
// power of ten is a single correctly rounded step that gives the nearest double.
constexpr int64_t exact_int = int64_t(1) << 53;

// The string values v[0, k) of the page are UTF-8 without a NUL byte.
void check_text(const okf_pq_values_ctx &cx, const okf_pq_ref *v, int64_t k) {
  // Values are checked in page order and the first bad one throws. The reported value number is
  // 1-based within the page, so i = 0 is reported as value 1.
  for (int64_t i = 0; i < k; i++) {
    int s = okf_utf8_check(v[i].p, (uint64_t) v[i].n);
    if (s == OKF_UTF8_OK) continue;
    if (s == OKF_UTF8_NUL)
      okf_throw("parquet: column '%s' holds a value with a NUL byte (row group %d, page %.0f, "
                "value %.0f), which an R string cannot hold",
                cx.where.column, (int) cx.where.row_group, (double) cx.where.page, (double) i + 1);
    okf_throw("parquet: column '%s' holds a value that is not valid UTF-8 (row group %d, page "
              "%.0f, value %.0f); Parquet strings are UTF-8, so the file is damaged or was not "
              "written as Parquet requires",
              cx.where.column, (int) cx.where.row_group, (double) cx.where.page, (double) i + 1);
  }
}

// ---- fixed-size values to their final form --------------------------------

// The nearest double to v * 10^-scale; div is 10^min(scale, 22).
inline double decimal_of(int64_t v, int32_t scale, double div) {
  // Example: v = 12345 and scale = 2 give 12345 / 100, both exact, so the result is the double
  // nearest 123.45. If the scale is above 22 or |v| is 2^53 or more, v / div would round twice, so
  // okf_decimal_scaled_i64 is used and div is ignored.
  if (scale <= 22 && v > -exact_int && v < exact_int) return (double) v / div;
  return okf_decimal_scaled_i64(v, scale);
}

// The index is clamped at 22 so the table is never overrun. For larger scales the divisor is never
// used, because decimal_of's first test already fails.
inline double exact_div(int32_t scale) { return exact_pow10[scale <= 22 ? scale : 22]; }

// p holds 4k little-endian bytes. A conversion not named in the switch writes nothing to the sink.
void put_int32(const okf_pq_values_ctx &cx, const uint8_t *p, int64_t k,
               const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  std::size_t n = (std::size_t) k;
  switch (c->conv) {
  case OKF_CONV_INT:
    okf_i32_to_int(p, n, s.i32);
    break;
  case OKF_CONV_INT_DOUBLE:
    okf_ints_to_double(p, n, 4, c->is_unsigned, s.f64);
    break;
  case OKF_CONV_DATE:
    okf_ints_to_double(p, n, 4, false, s.f64);  // days
    break;
  case OKF_CONV_SECONDS:  // TIME in milliseconds
    for (std::size_t i = 0; i < n; i++)
      s.f64[i] = (double) okf_as_i32(okf_load_le32(p + 4 * i)) / 1000.0;
    break;
  case OKF_CONV_DECIMAL:
    if (c->scale <= 22) {
      // Every INT32 is an exact double: one division.
      const double div = exact_pow10[c->scale];
      for (std::size_t i = 0; i < n; i++)
        s.f64[i] = (double) okf_as_i32(okf_load_le32(p + 4 * i)) / div;
    } else {
      // A power of ten above 10^22 is not exact as a double, so each value goes through
      // okf_decimal_scaled_i64 instead of one division.
      for (std::size_t i = 0; i < n; i++)
        s.f64[i] = okf_decimal_scaled_i64(okf_as_i32(okf_load_le32(p + 4 * i)), c->scale);
    }
    break;
  default:
    break;
  }
}

// The 64 bits of each value, as they are, into doubles.  An unsigned column
// holding 2^63 or more cannot be read so: the caller's integers are signed.
void int64_bits(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t n, double *to) {
  // any collects the OR of all values, so one test after the loop shows whether any value has bit
  // 63 set. The values are already written when it throws.
  uint64_t any = 0;
  for (std::size_t i = 0; i < n; i++) {
    uint64_t b = okf_load_le64(p + 8 * i);
    any |= b;
    // Each double slot receives the value's bit pattern unchanged, not its numeric value.
    std::memcpy(&to[i], &b, 8);
  }
  // Bit 63 set in an unsigned value means 2^63 or more, which the signed bits would show as a
  // negative number, so the read stops.
  if (cx.col->is_unsigned && (any >> 63) != 0)
    okf_throw("parquet: column '%s' holds an unsigned value above 2^63 - 1, which integer64 "
              "cannot hold (read it with int64 = \"double\" or \"character\")",
              cx.col->name);
}

void put_int64(const okf_pq_values_ctx &cx, const uint8_t *p, int64_t k,
               const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  std::size_t n = (std::size_t) k;
  switch (c->conv) {
  case OKF_CONV_INT_DOUBLE:
    okf_ints_to_double(p, n, 8, c->is_unsigned, s.f64);
    break;
  case OKF_CONV_INT64_BITS:
    int64_bits(cx, p, n, s.f64);
    break;
  case OKF_CONV_INT64_TEXT:
    // Views of the stored bytes (page memory, or decoded values that stay).
    for (std::size_t i = 0; i < n; i++) s.refs[i] = okf_pq_ref{p + 8 * i, 8};
    break;
  case OKF_CONV_SECONDS:
    okf_secs_decode(p, n, 8, c->digits, s.f64);
    break;
  case OKF_CONV_DECIMAL: {
    const double div = exact_div(c->scale);
    for (std::size_t i = 0; i < n; i++)
      s.f64[i] = decimal_of(okf_as_i64(okf_load_le64(p + 8 * i)), c->scale, div);
    break;
  }
  default:
    break;
  }
}

// A big-endian two's complement integer of 1 to 8 bytes.
inline int64_t be_small(const uint8_t *p, std::size_t size) {
  // The fill of ones sign-extends a negative value. Example: bytes FF 38 (size 2) give 0xFF…FF38,
  // which is -200. For size 8 the fill is shifted out completely.
  uint64_t v = (p[0] & 0x80) ? ~0ull : 0;
  for (std::size_t j = 0; j < size; j++) v = v << 8 | p[j];
  return okf_as_i64(v);
}

void put_flba(const okf_pq_values_ctx &cx, const uint8_t *p, int64_t k,
              const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  const std::size_t size = (std::size_t) c->type_length;
  const std::size_t n = (std::size_t) k;
  switch (c->conv) {
  case OKF_CONV_DECIMAL:
    // Up to 8 bytes fit an int64 and take the fast path. Wider values go to okf_decimal_scaled_be,
    // which reads the big-endian bytes directly.
    if (size <= 8) {
      const double div = exact_div(c->scale);
      for (std::size_t i = 0; i < n; i++)
        s.f64[i] = decimal_of(be_small(p + size * i, size), c->scale, div);
    } else {
      for (std::size_t i = 0; i < n; i++)
        s.f64[i] = okf_decimal_scaled_be(p + size * i, size, c->scale);
    }
    break;
  case OKF_CONV_STRING:
  case OKF_CONV_BINARY:
  case OKF_CONV_UUID:
    // Each view covers type_length bytes of p. STRING views are checked for UTF-8 and NUL before
    // this returns.
    for (std::size_t i = 0; i < n; i++) s.refs[i] = okf_pq_ref{p + size * i, (int32_t) size};
    if (c->conv == OKF_CONV_STRING) check_text(cx, s.refs, k);
    break;
  case OKF_CONV_FLOAT16:
    okf_flba_doubles(p, n, 2, 3, std::numeric_limits<double>::quiet_NaN(), s.f64);
    break;
  case OKF_CONV_INTERVAL:
    for (std::size_t i = 0; i < n; i++)
      for (int j = 0; j < 3; j++) s.iv[j][i] = (double) okf_load_le32(p + 12 * i + 4 * j);
    break;
  default:
    break;
  }
}

// k PLAIN BYTE_ARRAY values: a 4-byte little-endian length, then the bytes.
void plain_byte_array(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                      int64_t k, const okf_pq_sink &s) {
  // Each value needs at least its 4-byte length, so a count above len / 4 is rejected before
  // scratch is taken. This also avoids overflowing 4k. Example: len 10 and k 3 give 3 > 2, which
  // throws.
  if ((uint64_t) k > len / 4) okf_pq_too_short(cx.where, k);
  okf_pq_ref *to = okf_pq_refs_room(cx, s, k);
  std::size_t off = 0;
  for (int64_t i = 0; i < k; i++) {
    // off never exceeds len, because each step adds only bytes already checked to remain, so len -
    // off cannot wrap.
    if (len - off < 4)
      okf_throw("parquet: a BYTE_ARRAY length in %s runs past the end of the page",
                okf_pq_place(cx.where).text);
    uint32_t n = okf_load_le32(p + off);
    off += 4;
    // The length must also fit the int32_t of okf_pq_ref, so 0xFFFFFFFF is rejected even on a huge
    // page.
    if (n > len - off || n > 2147483647u)
      okf_throw("parquet: a BYTE_ARRAY value in %s runs past the end of the page",
                okf_pq_place(cx.where).text);
    to[i] = okf_pq_ref{p + off, (int32_t) n};
    off += n;
  }
  okf_pq_refs_final(cx, to, k, s);
}

// ---- booleans --------------------------------------------------------------

void plain_booleans(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                    int64_t k, int32_t *to) {
  // Booleans are bit-packed with the lowest bit first, taking ceil(k / 8) bytes. Example: k = 10
  // needs 2 bytes, and value 9 is bit 1 of p[1].
  if ((uint64_t) (k / 8 + (k % 8 != 0)) > len) okf_pq_too_short(cx.where, k);
  for (int64_t i = 0; i < k; i++) to[i] = (p[i >> 3] >> (i & 7)) & 1;
}

}  // namespace

void okf_pq_too_short(const okf_pq_where &at, int64_t k) {
  okf_throw("parquet: %s is too short for its %.0f values", okf_pq_place(at).text, (double) k);
}

// The thrown error keeps e's kind and adds the page's location to its text.
void okf_pq_values_damaged(const okf_pq_where &at, const okf_error &e) {
  okf_throw_kind(e.kind, "parquet: the values of %s are damaged (%s)", okf_pq_place(at).text,
                 okf_pq_core_text(e));
}

std::size_t okf_pq_fixed_size(const okf_pq_column *c) {
  switch (c->physical) {
  case OKF_PQ_INT32:
  case OKF_PQ_FLOAT:
    return 4;
  case OKF_PQ_INT64:
  case OKF_PQ_DOUBLE:
    return 8;
  case OKF_PQ_INT96:
    return 12;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY:
    return (std::size_t) c->type_length;
  default:
    return 0;
  }
}

// Dispatch is first by physical type, then by conversion. A conversion that does not fit the type
// leaves the sink unwritten.
void okf_pq_put_fixed(const okf_pq_values_ctx &cx, const uint8_t *p, int64_t k,
                      const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  std::size_t n = (std::size_t) k;
  switch (c->physical) {
  case OKF_PQ_INT32:
    put_int32(cx, p, k, s);
    break;
  case OKF_PQ_INT64:
    put_int64(cx, p, k, s);
    break;
  case OKF_PQ_INT96:
    if (c->conv == OKF_CONV_SECONDS) okf_secs_decode(p, n, 12, 9, s.f64);
    break;
  case OKF_PQ_FLOAT:
    if (c->conv == OKF_CONV_FLOAT)
      for (std::size_t i = 0; i < n; i++) {
        // The 4 bytes are reinterpreted as a float, and widening a float to double is exact.
        uint32_t b = okf_load_le32(p + 4 * i);
        float f;
        std::memcpy(&f, &b, 4);
        s.f64[i] = (double) f;
      }
    break;
  case OKF_PQ_DOUBLE:
    if (c->conv == OKF_CONV_FLOAT) {
      // On a little-endian host the PLAIN bytes already have the double's layout. The n > 0 test
      // keeps a zero count from passing possibly null pointers to memcpy.
      if (okf_host_le && n > 0) {
        std::memcpy(s.f64, p, 8 * n);  // bit for bit
      } else {
        for (std::size_t i = 0; i < n; i++) {
          uint64_t b = okf_load_le64(p + 8 * i);
          std::memcpy(&s.f64[i], &b, 8);
        }
      }
    }
    break;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY:
    put_flba(cx, p, k, s);
    break;
  default:
    break;
  }
}

// ---- byte strings --------------------------------------------------------

okf_pq_ref *okf_pq_refs_room(const okf_pq_values_ctx &cx, const okf_pq_sink &s, int64_t k) {
  // In REFS form the views are the result and go straight into the caller's sink. Otherwise they
  // go into k slots of scratch, which okf_pq_refs_final reads to write the final form.
  if (cx.form == OKF_FORM_REFS) return s.refs;
  return reinterpret_cast<okf_pq_ref *>(
      okf_pq_scratch_take(cx.scratch, (std::size_t) k * sizeof(okf_pq_ref)));
}

void okf_pq_refs_final(const okf_pq_values_ctx &cx, const okf_pq_ref *v, int64_t k,
                       const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  switch (c->conv) {
  case OKF_CONV_STRING:
    check_text(cx, v, k);
    break;
  case OKF_CONV_DECIMAL:
    for (int64_t i = 0; i < k; i++) {
      // A zero-byte DECIMAL has no sign byte, so it is rejected before okf_decimal_scaled_be reads
      // it.
      if (v[i].n == 0)
        okf_throw("parquet: %s holds a DECIMAL value of 0 bytes", okf_pq_place(cx.where).text);
      s.f64[i] = okf_decimal_scaled_be(v[i].p, (std::size_t) v[i].n, c->scale);
    }
    break;
  case OKF_CONV_FLOAT16:  // FIXED_LEN_BYTE_ARRAY(2): every value 2 bytes
    for (int64_t i = 0; i < k; i++)
      s.f64[i] = okf_float16_value((unsigned) v[i].p[0] | (unsigned) v[i].p[1] << 8,
                                   std::numeric_limits<double>::quiet_NaN());
    break;
  case OKF_CONV_INTERVAL:  // FIXED_LEN_BYTE_ARRAY(12)
    for (int64_t i = 0; i < k; i++)
      for (int j = 0; j < 3; j++) s.iv[j][i] = (double) okf_load_le32(v[i].p + 4 * j);
    break;
  default:  // BINARY, UUID: the views are the values
    break;
  }
}

void okf_pq_native_to_le(uint8_t *p, std::size_t n, int size) {
  if (okf_host_le) return;
  // Each size-byte group is reversed in place. Example: with size 4, the bytes 01 02 03 04 become
  // 04 03 02 01.
  for (std::size_t i = 0; i < n; i++, p += size)
    for (int a = 0, b = size - 1; a < b; a++, b--) {
      uint8_t t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

// ---- BYTE_STREAM_SPLIT -----------------------------------------------------

void okf_pq_byte_stream_split(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                              int64_t k, const okf_pq_sink &s) {
  // The stream count is the PLAIN size of the physical type, 4 for INT32 or FLOAT.
  std::size_t width = okf_pq_fixed_size(cx.col);
  // The values' bytes before the room for them is taken.
  if ((uint64_t) k > len / width) okf_pq_too_short(cx.where, k);
  // tmp receives the k values regrouped into PLAIN layout, so okf_pq_put_fixed reads them like
  // PLAIN page bytes.
  uint8_t *tmp = okf_pq_scratch_take(cx.scratch, (std::size_t) k * width);
  try {
    okf_byte_stream_split_decode(p, len, (int) width, k, tmp);
  } catch (const okf_error &e) {
    // The decoder's errors carry no page, so they are rethrown with the location added.
    okf_pq_values_damaged(cx.where, e);
  }
  okf_pq_put_fixed(cx, tmp, k, s);
}

// ---- PLAIN -----------------------------------------------------------------

void okf_pq_plain_values(const okf_pq_values_ctx &cx, const uint8_t *p, std::size_t len,
                         int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = cx.col;
  if (c->physical == OKF_PQ_BOOLEAN) {
    plain_booleans(cx, p, len, k, s.i32);
  } else if (c->physical == OKF_PQ_BYTE_ARRAY) {
    plain_byte_array(cx, p, len, k, s);
  } else {
    std::size_t size = okf_pq_fixed_size(c);
    // okf_pq_put_fixed trusts p to hold k values, so the count is checked here first. Example:
    // INT64 with len 20 and k 3 gives 3 > 2, which throws.
    if ((uint64_t) k > len / size) okf_pq_too_short(cx.where, k);
    okf_pq_put_fixed(cx, p, k, s);
  }
}

