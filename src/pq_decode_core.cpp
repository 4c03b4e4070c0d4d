// A page's values, in every encoding the reader takes, decoded straight into
// the column's final form.  R-free.  See pq_page_core.h.
#include "pq_encodings_core.h"
#include "pq_page_core.h"
#include "pq_rows_core.h"
#include "pq_values_core.h"

#include <cstring>
#include <limits>

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool host_le = false;
#else
constexpr bool host_le = true;
#endif

// The powers of ten a double holds exactly.
const double exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int64_t exact_int = int64_t(1) << 53;


// Bytes of one PLAIN value of a fixed-size type; 0 for BOOLEAN and
// BYTE_ARRAY.
std::size_t fixed_size(const okf_pq_column *c) {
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

[[noreturn]] void too_short(const okf_pq_reader *r, int64_t k) {
  okf_pq_fail(r, "parquet: %s is too short for its %.0f values", (double) k);
}

[[noreturn]] void values_damaged(const okf_pq_reader *r, const okf_error &e) {
  okf_pq_rethrow(r, "parquet: the values of %s are damaged (%s)", e);
}

// The string values v[0, k) of the page are UTF-8 without a NUL byte.
void check_text(const okf_pq_reader *r, const okf_pq_ref *v, int64_t k) {
  for (int64_t i = 0; i < k; i++) {
    int s = okf_utf8_check(v[i].p, (uint64_t) v[i].n);
    if (s == OKF_UTF8_OK) continue;
    if (s == OKF_UTF8_NUL)
      okf_throw("parquet: column '%s' holds a value with a NUL byte (row group %d, page %.0f, "
                "value %.0f), which an R string cannot hold",
                r->col->name, (int) r->row_group, (double) r->page, (double) i + 1);
    okf_throw("parquet: column '%s' holds a value that is not valid UTF-8 (row group %d, page "
              "%.0f, value %.0f); Parquet strings are UTF-8, so the file is damaged or was not "
              "written as Parquet requires",
              r->col->name, (int) r->row_group, (double) r->page, (double) i + 1);
  }
}

// ---- fixed-size values to their final form --------------------------------

// The nearest double to v * 10^-scale; div is 10^min(scale, 22).
inline double decimal_of(int64_t v, int32_t scale, double div) {
  if (scale <= 22 && v > -exact_int && v < exact_int) return (double) v / div;
  return okf_decimal_scaled_i64(v, scale);
}

inline double exact_div(int32_t scale) { return exact_pow10[scale <= 22 ? scale : 22]; }

void put_int32(const okf_pq_reader *r, const uint8_t *p, int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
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
void int64_bits(const okf_pq_reader *r, const uint8_t *p, std::size_t n, double *to) {
  uint64_t any = 0;
  for (std::size_t i = 0; i < n; i++) {
    uint64_t b = okf_load_le64(p + 8 * i);
    any |= b;
    std::memcpy(&to[i], &b, 8);
  }
  if (r->col->is_unsigned && (any >> 63) != 0)
    okf_throw("parquet: column '%s' holds an unsigned value above 2^63 - 1, which integer64 "
              "cannot hold (read it with int64 = \"double\" or \"character\")",
              r->col->name);
}

void put_int64(okf_pq_reader *r, const uint8_t *p, int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
  std::size_t n = (std::size_t) k;
  switch (c->conv) {
  case OKF_CONV_INT_DOUBLE:
    okf_ints_to_double(p, n, 8, c->is_unsigned, s.f64);
    break;
  case OKF_CONV_INT64_BITS:
    int64_bits(r, p, n, s.f64);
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
  uint64_t v = (p[0] & 0x80) ? ~0ull : 0;
  for (std::size_t j = 0; j < size; j++) v = v << 8 | p[j];
  return okf_as_i64(v);
}

void put_flba(const okf_pq_reader *r, const uint8_t *p, int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
  const std::size_t size = (std::size_t) c->type_length;
  const std::size_t n = (std::size_t) k;
  switch (c->conv) {
  case OKF_CONV_DECIMAL:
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
    for (std::size_t i = 0; i < n; i++) s.refs[i] = okf_pq_ref{p + size * i, (int32_t) size};
    if (c->conv == OKF_CONV_STRING) check_text(r, s.refs, k);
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

// k PLAIN values of a fixed-size type at p (the caller checked their bytes).
void put_fixed(okf_pq_reader *r, const uint8_t *p, int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
  std::size_t n = (std::size_t) k;
  switch (c->physical) {
  case OKF_PQ_INT32:
    put_int32(r, p, k, s);
    break;
  case OKF_PQ_INT64:
    put_int64(r, p, k, s);
    break;
  case OKF_PQ_INT96:
    if (c->conv == OKF_CONV_SECONDS) okf_secs_decode(p, n, 12, 9, s.f64);
    break;
  case OKF_PQ_FLOAT:
    if (c->conv == OKF_CONV_FLOAT)
      for (std::size_t i = 0; i < n; i++) {
        uint32_t b = okf_load_le32(p + 4 * i);
        float f;
        std::memcpy(&f, &b, 4);
        s.f64[i] = (double) f;
      }
    break;
  case OKF_PQ_DOUBLE:
    if (c->conv == OKF_CONV_FLOAT) {
      if (host_le && n > 0) {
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
    put_flba(r, p, k, s);
    break;
  default:
    break;
  }
}

// ---- byte strings --------------------------------------------------------

// Where byte-string values go as views: the sink itself for the columns that
// keep views, else scratch for the conversion to read.
okf_pq_ref *refs_room(okf_pq_reader *r, const okf_pq_sink &s, int64_t k) {
  if (r->form == OKF_FORM_REFS) return s.refs;
  return reinterpret_cast<okf_pq_ref *>(
      okf_pq_temp(r, &r->value_buf, (std::size_t) k * sizeof(okf_pq_ref)));
}

// Byte-string values v[0, k) (views made by a decoder into refs_room) to the
// final form.
void refs_final(const okf_pq_reader *r, const okf_pq_ref *v, int64_t k, const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
  switch (c->conv) {
  case OKF_CONV_STRING:
    check_text(r, v, k);
    break;
  case OKF_CONV_DECIMAL:
    for (int64_t i = 0; i < k; i++) {
      if (v[i].n == 0)
        okf_pq_fail(r, "parquet: %s holds a DECIMAL value of 0 bytes");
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

// k PLAIN BYTE_ARRAY values: a 4-byte little-endian length, then the bytes.
void plain_byte_array(okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                      const okf_pq_sink &s) {
  if ((uint64_t) k > len / 4) too_short(r, k);
  okf_pq_ref *to = refs_room(r, s, k);
  std::size_t off = 0;
  for (int64_t i = 0; i < k; i++) {
    if (len - off < 4)
      okf_pq_fail(r, "parquet: a BYTE_ARRAY length in %s runs past the end of the page");
    uint32_t n = okf_load_le32(p + off);
    off += 4;
    if (n > len - off || n > 2147483647u)
      okf_pq_fail(r, "parquet: a BYTE_ARRAY value in %s runs past the end of the page");
    to[i] = okf_pq_ref{p + off, (int32_t) n};
    off += n;
  }
  refs_final(r, to, k, s);
}

// ---- booleans --------------------------------------------------------------

void plain_booleans(const okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                    int32_t *to) {
  if ((uint64_t) (k / 8 + (k % 8 != 0)) > len) too_short(r, k);
  for (int64_t i = 0; i < k; i++) to[i] = (p[i >> 3] >> (i & 7)) & 1;
}

// RLE booleans: a 4-byte length, then runs of width 1.
void rle_booleans(const okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                  int32_t *to) {
  if (len < 4) too_short(r, k);
  uint32_t l = okf_load_le32(p);
  if (l > len - 4) okf_pq_fail(r, "parquet: the boolean runs of %s run past the end of the page");
  okf_hybrid h;
  okf_hybrid_start(&h, p, 4, 4 + (int64_t) l, 1);
  int64_t i = 0;
  while (i < k) {
    if (h.left == 0) {
      int more;
      try {
        more = okf_hybrid_run(&h);
      } catch (const okf_error &e) {
        okf_pq_rethrow(r, "parquet: the boolean runs of %s are damaged (%s)", e);
      }
      if (!more)
        okf_pq_fail(r,
                    "parquet: the boolean runs of %s are damaged (RLE data ran out after %.0f "
                    "of %.0f values)",
                    (double) i, (double) k);
    }
    uint64_t m = h.left < (uint64_t) (k - i) ? h.left : (uint64_t) (k - i);
    if (!h.packed) {
      if (h.value > 1) okf_pq_fail(r, "parquet: %s holds a boolean of value %.0f", (double) h.value);
      int32_t v = (int32_t) h.value;
      for (uint64_t t = 0; t < m; t++) to[i + (int64_t) t] = v;
      h.left -= m;
      i += (int64_t) m;
    } else {
      while (m > 0) {
        unsigned c = m < 56 ? (unsigned) m : 56;
        uint64_t bits = okf_hybrid_bits(&h, c);
        for (unsigned t = 0; t < c; t++) to[i + t] = (int32_t) ((bits >> t) & 1);
        i += c;
        m -= c;
      }
    }
  }
}

// ---- dictionary indices ----------------------------------------------------

// Rows [at, at + m) of the sink take the dictionary's values idx[0, m).
void gather(const okf_pq_reader *r, const int32_t *idx, int64_t m, const okf_pq_sink &s,
            int32_t *codes, int64_t at) {
  const okf_pq_sink &d = r->dict;
  switch (r->form) {
  case OKF_FORM_I32:
    for (int64_t t = 0; t < m; t++) s.i32[at + t] = d.i32[idx[t]];
    break;
  case OKF_FORM_F64:
    for (int64_t t = 0; t < m; t++) s.f64[at + t] = d.f64[idx[t]];
    break;
  case OKF_FORM_REFS:
    for (int64_t t = 0; t < m; t++) s.refs[at + t] = d.refs[idx[t]];
    if (codes != nullptr) std::memcpy(codes + at, idx, (std::size_t) m * 4);
    break;
  case OKF_FORM_IV:
    for (int j = 0; j < 3; j++)
      for (int64_t t = 0; t < m; t++) s.iv[j][at + t] = d.iv[j][idx[t]];
    break;
  default:
    break;
  }
}

void dict_values(const okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                 const okf_pq_sink &s, int32_t *codes) {
  if (!r->has_dict)
    okf_pq_fail(r, "parquet: %s uses a dictionary, but its chunk has none");
  if (len == 0) okf_pq_fail(r, "parquet: %s has no bit width for its dictionary indices");
  int width = p[0];
  if (width > 32)
    okf_pq_fail(r, "parquet: %s has dictionary indices of %d bits", width);
  const int64_t n_dict = r->n_dict;
  if (width == 0) {
    // Every index is 0.
    if (n_dict == 0)
      okf_pq_fail(r, "parquet: %s has a dictionary index past the 0 values of its dictionary");
    int32_t zeros[64] = {0};
    for (int64_t i = 0; i < k; i += 64) gather(r, zeros, k - i < 64 ? k - i : 64, s, codes, i);
    return;
  }
  okf_index_cursor ix;
  okf_hybrid_start(&ix.r, p, 1, (int64_t) len, width);
  ix.delivered = 0;
  int64_t i = 0;
  while (i < k) {
    int c;
    try {
      c = okf_index_fill(&ix);
    } catch (const okf_error &e) {
      okf_pq_rethrow(r, "parquet: the dictionary indices of %s are damaged (%s)", e);
    }
    if (c == 0)
      okf_pq_fail(r,
                  "parquet: the dictionary indices of %s are damaged (RLE data ran out after "
                  "%.0f of %.0f values)",
                  (double) i, (double) k);
    int64_t m = c < k - i ? c : k - i;
    // Indices are below 2^31: one test per batch.
    int32_t top = 0;
    for (int64_t t = 0; t < m; t++) top = ix.buf[t] > top ? ix.buf[t] : top;
    if (top >= n_dict)
      okf_pq_fail(r, "parquet: %s has a dictionary index past the %.0f values of its dictionary",
                  (double) n_dict);
    gather(r, ix.buf, m, s, codes, i);
    i += m;
  }
}

// ---- the other encodings -----------------------------------------------------

// n native integers of `size` bytes at p in their little-endian order, as
// PLAIN has them.
void to_le(uint8_t *p, std::size_t n, int size) {
  if (host_le) return;
  for (std::size_t i = 0; i < n; i++, p += size)
    for (int a = 0, b = size - 1; a < b; a++, b--) {
      uint8_t t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
}

void delta_binary(okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                  const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
  if (c->physical == OKF_PQ_INT32 && c->conv == OKF_CONV_INT) {
    // Straight into the rows.
    try {
      okf_delta_binary_decode32(p, len, s.i32, k);
    } catch (const okf_error &e) {
      values_damaged(r, e);
    }
    return;
  }
  int size = c->physical == OKF_PQ_INT32 ? 4 : 8;
  uint8_t *tmp = okf_pq_temp(r, &r->value_buf, (std::size_t) k * (std::size_t) size);
  try {
    if (size == 4)
      okf_delta_binary_decode32(p, len, reinterpret_cast<int32_t *>(tmp), k);
    else
      okf_delta_binary_decode(p, len, 64, reinterpret_cast<int64_t *>(tmp), k);
  } catch (const okf_error &e) {
    values_damaged(r, e);
  }
  to_le(tmp, (std::size_t) k, size);
  put_fixed(r, tmp, k, s);
}

void byte_stream_split(okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                       const okf_pq_sink &s) {
  std::size_t width = fixed_size(r->col);
  // The values' bytes before the room for them is taken.
  if ((uint64_t) k > len / width) too_short(r, k);
  uint8_t *tmp = okf_pq_temp(r, &r->value_buf, (std::size_t) k * width);
  try {
    okf_byte_stream_split_decode(p, len, (int) width, k, tmp);
  } catch (const okf_error &e) {
    values_damaged(r, e);
  }
  put_fixed(r, tmp, k, s);
}

void delta_strings(okf_pq_reader *r, int32_t enc, const uint8_t *p, std::size_t len,
                   int64_t k, const okf_pq_sink &s) {
  okf_pq_ref *to = refs_room(r, s, k);
  try {
    if (enc == OKF_ENC_DELTA_LENGTH_BYTE_ARRAY) {
      okf_delta_length_decode(p, len, k, to, r->arena);
    } else {
      int32_t fixed = r->col->physical == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? r->col->type_length : 0;
      okf_delta_byte_array_decode(p, len, k, fixed, to, r->arena);
    }
  } catch (const okf_error &e) {
    values_damaged(r, e);
  }
  refs_final(r, to, k, s);
}

}  // namespace

int32_t okf_pq_form_of(int32_t conv) {
  switch (conv) {
  case OKF_CONV_LOGICAL:
  case OKF_CONV_INT:
    return OKF_FORM_I32;
  case OKF_CONV_INT_DOUBLE:
  case OKF_CONV_FLOAT:
  case OKF_CONV_DATE:
  case OKF_CONV_DECIMAL:
  case OKF_CONV_SECONDS:
  case OKF_CONV_FLOAT16:
  case OKF_CONV_INT64_BITS:
    return OKF_FORM_F64;
  case OKF_CONV_STRING:
  case OKF_CONV_BINARY:
  case OKF_CONV_UUID:
  case OKF_CONV_INT64_TEXT:
    return OKF_FORM_REFS;
  case OKF_CONV_INTERVAL:
    return OKF_FORM_IV;
  default:
    return OKF_FORM_NONE;
  }
}

void okf_pq_check_encoding(const okf_pq_reader *r, int32_t enc) {
  const int32_t t = r->col->physical;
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
  char eb[24], tb[24];
  okf_pq_fail(r, "parquet: %s uses encoding %s, which is not supported for %s",
              okf_pq_name_or_code(okf_pq_encoding_name(enc), enc, eb),
              okf_pq_name_or_code(okf_pq_type_name(t), t, tb));
}

void okf_pq_plain_values(okf_pq_reader *r, const uint8_t *p, std::size_t len, int64_t k,
                         const okf_pq_sink &s) {
  const okf_pq_column *c = r->col;
  if (c->physical == OKF_PQ_BOOLEAN) {
    plain_booleans(r, p, len, k, s.i32);
  } else if (c->physical == OKF_PQ_BYTE_ARRAY) {
    plain_byte_array(r, p, len, k, s);
  } else {
    std::size_t size = fixed_size(c);
    if ((uint64_t) k > len / size) too_short(r, k);
    put_fixed(r, p, k, s);
  }
}

void okf_pq_page_values(okf_pq_reader *r, int32_t enc, const uint8_t *p, std::size_t len,
                        int64_t k, const okf_pq_sink &s, int32_t *codes) {
  switch (enc) {
  case OKF_ENC_PLAIN:
    okf_pq_plain_values(r, p, len, k, s);
    break;
  case OKF_ENC_PLAIN_DICTIONARY:
  case OKF_ENC_RLE_DICTIONARY:
    dict_values(r, p, len, k, s, codes);
    break;
  case OKF_ENC_RLE:
    rle_booleans(r, p, len, k, s.i32);
    break;
  case OKF_ENC_DELTA_BINARY_PACKED:
    delta_binary(r, p, len, k, s);
    break;
  case OKF_ENC_BYTE_STREAM_SPLIT:
    byte_stream_split(r, p, len, k, s);
    break;
  default:  // DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY
    delta_strings(r, enc, p, len, k, s);
    break;
  }
}
