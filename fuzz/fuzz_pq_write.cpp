// libFuzzer target: the column-chunk writer, read back by the chunk reader.
//
// Input: a 5-byte header, then the rows.
//   byte 0: bits 0-2 the kind (8 kinds), bit 3 optional, bit 4 dictionary,
//           bit 5 statistics, bit 6 UTF-8 checked, bit 7 written to a sink;
//   byte 1: bits 0-2 the codec (those this build writes; others fall back to
//           UNCOMPRESSED), bits 4-7 the level (0: the codec's default);
//   bytes 2-3: the page size (little-endian, 0 for the largest);
//   byte 4: CODES: bits 0-6 the levels (0 to 127), bit 7 one level not UTF-8;
//           BYTES: the longest string (0 to 255).
// Each row starts with a tag byte: bits 5-7 all set, a null; else bit 0 set
// (after a value), the value before again; else the value follows
// (BOOLEAN: bit 1 of the tag; INT32: 4 bytes; CODES: 1 byte, the code + 8;
// DOUBLE, INT64: 8 bytes; MICROS (seconds), DAYS: with bit 1 of the tag any
// double (8 bytes), else a 64-bit integer over 10^6, 128, 1 or 1000 (bits
// 2-3), resp. a 32-bit integer over 4; BYTES: a length byte (modulo the
// longest + 1), then its bytes).
// The rows (at most 65536) are written; a write that must fail (a null in a
// required column, a string or level that is not UTF-8, a code outside the
// levels, a time that does not fit) must fail with exactly its message,
// otherwise the chunk is read back and every row, the null count, the
// dictionary and the statistics must be what was written.  The same rows
// are also written as a one-column file (the file writer and the footer's
// encoder) in row groups of byte 3's rows (0: one group): it must fail as
// its first failing group does, or its footer must decode (the library's
// decoder) to chunks that are each group's rows written alone, at their
// offsets, with their sizes and statistics.  Any mismatch traps.  The
// arena is limited; running out of it is a clean failure.
// The seeds zstd_bytes_far and lz4_double_far repeat values about 5 KB
// apart in a page.
// fuzz: -max_len=65536
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_column_reader_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"
#include "pq_rows_core.h"
#include "pq_column_writer_core.h"
#include "pq_file_writer_core.h"
#include "pq_thrift_core.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

__extension__ typedef unsigned __int128 u128;
__extension__ typedef __int128 i128;

#define MUST(cond)                 \
  do {                             \
    if (!(cond)) __builtin_trap(); \
  } while (0)

const int32_t kinds[] = {OKF_PQW_BOOLEAN, OKF_PQW_INT32, OKF_PQW_DOUBLE, OKF_PQW_MICROS,
                         OKF_PQW_INT64,   OKF_PQW_BYTES, OKF_PQW_CODES, OKF_PQW_DAYS};
const int32_t codecs[] = {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP,
                          OKF_CODEC_LZ4,          OKF_CODEC_LZ4_RAW, OKF_CODEC_ZSTD};

uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
double double_of(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}
const double NA_REAL = double_of(0x7FF00000000007A2ull);

uint64_t le(const uint8_t *p, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; i++) v |= (uint64_t) p[i] << (8 * i);
  return v;
}

// Seconds as whole microseconds from the exact value of x, ties to even;
// false when not finite or beyond 2^63 - 1 in magnitude.
bool micros_exact(double x, int64_t *out) {
  if (!std::isfinite(x)) return false;
  if (x == 0) {
    *out = 0;
    return true;
  }
  int e;
  const double fr = std::frexp(std::fabs(x), &e);
  const uint64_t m = (uint64_t) std::ldexp(fr, 53);
  const int sh = e - 53;
  if (sh >= 0) return false;
  const u128 big = (u128) m * 1000000u;
  const int k = -sh;
  u128 q = 0;
  if (k <= 100) {
    q = big >> k;
    const u128 rem = big - (q << k);
    const u128 half = (u128) 1 << (k - 1);
    if (rem > half || (rem == half && (q & 1))) q++;
  }
  if (q > (u128) INT64_MAX) return false;
  *out = x < 0 ? -(int64_t) q : (int64_t) q;
  return true;
}

// u microseconds as seconds, the exact quotient rounded once, ties to even.
double seconds_of_micros(int64_t u) {
  if (u >= -(INT64_C(1) << 53) && u <= (INT64_C(1) << 53)) return (double) u / 1e6;
  const bool neg = u < 0;
  const u128 a = neg ? (u128) (-(i128) u) : (u128) u;
  const double c = (double) ((long double) a / 1e6L);
  const double cand[3] = {std::nextafter(c, 0.0), c, std::nextafter(c, HUGE_VAL)};
  uint64_t ms[3];
  int ss[3], kmax = 0;
  for (int i = 0; i < 3; i++) {
    int e;
    ms[i] = (uint64_t) std::ldexp(std::frexp(cand[i], &e), 53);
    ss[i] = e - 53;
    if (-ss[i] > kmax) kmax = -ss[i];
  }
  const u128 A = a << kmax;
  int best = -1;
  u128 bd = 0;
  for (int i = 0; i < 3; i++) {
    const u128 M = ((u128) ms[i] * 1000000u) << (kmax + ss[i]);
    const u128 d = A > M ? A - M : M - A;
    if (best < 0 || d < bd || (d == bd && (ms[i] & 1) == 0)) {
      best = i;
      bd = d;
    }
  }
  return neg ? -cand[best] : cand[best];
}

bool ubytes_less(const std::string &a, const std::string &b) {
  const std::size_t m = a.size() < b.size() ? a.size() : b.size();
  const int c = m ? std::memcmp(a.data(), b.data(), m) : 0;
  return c < 0 || (c == 0 && a.size() < b.size());
}

std::string bytes_of(const okf_pq_ref &r) {
  return r.n ? std::string(reinterpret_cast<const char *>(r.p), (std::size_t) r.n) : std::string();
}

std::string le_bytes(uint64_t v, int size) {
  std::string s;
  for (int i = 0; i < size; i++) s += (char) (uint8_t) (v >> (8 * i));
  return s;
}

// The rows taken from the input.
struct rows {
  int32_t kind = 0;
  std::vector<int32_t> i32;
  std::vector<double> f64;
  std::vector<int64_t> i64;
  std::vector<okf_pq_ref> refs;
  std::vector<okf_pq_ref> dict;
  std::deque<std::string> text;
  std::size_t n = 0;
};

bool is_null(const rows &r, std::size_t i) {
  switch (r.kind) {
    case OKF_PQW_DOUBLE: return std::isnan(r.f64[i]) && (uint32_t) bits_of(r.f64[i]) == 1954;
    case OKF_PQW_MICROS:
    case OKF_PQW_DAYS: return std::isnan(r.f64[i]);
    case OKF_PQW_INT64: return r.i64[i] == INT64_MIN;
    case OKF_PQW_BYTES: return r.refs[i].p == nullptr;
    default: return r.i32[i] == INT32_MIN;
  }
}

void parse_rows(rows &r, const uint8_t *p, std::size_t size, unsigned longest) {
  std::size_t at = 0;
  bool have = false;
  while (at < size && r.n < 65536) {
    const uint8_t tag = p[at++];
    const bool null = (tag & 0xE0) == 0xE0;
    const bool again = !null && (tag & 1) && have;
    std::size_t need = 0;
    switch (r.kind) {
      case OKF_PQW_INT32: need = 4; break;
      case OKF_PQW_CODES: need = 1; break;
      case OKF_PQW_DOUBLE:
      case OKF_PQW_MICROS:
      case OKF_PQW_INT64: need = 8; break;
      case OKF_PQW_DAYS: need = (tag & 2) ? 8 : 4; break;
      case OKF_PQW_BYTES: need = at < size ? 1 + (std::size_t) p[at] % (longest + 1) : 1; break;
      default: break;
    }
    if (!null && !again && need > size - at) break;
    int32_t i = 0;
    double f = 0;
    int64_t l = 0;
    okf_pq_ref ref{nullptr, 0};
    if (null) {
      i = INT32_MIN;
      f = NA_REAL;
      l = INT64_MIN;
    } else if (again) {
      i = r.i32.back();
      f = r.f64.back();
      l = r.i64.back();
      ref = r.refs.back();
    } else {
      switch (r.kind) {
        case OKF_PQW_BOOLEAN: i = (tag >> 1) & 1; break;
        case OKF_PQW_INT32: i = okf_as_i32((uint32_t) le(p + at, 4)); break;
        case OKF_PQW_CODES: i = (int32_t) p[at] - 8; break;
        case OKF_PQW_DOUBLE: f = double_of(le(p + at, 8)); break;
        case OKF_PQW_MICROS: {
          static const double over[] = {1e6, 128, 1, 1000};
          f = (tag & 2) ? double_of(le(p + at, 8))
                        : (double) (okf_as_i64(le(p + at, 8)) >> 11) / over[(tag >> 2) & 3];
          break;
        }
        case OKF_PQW_DAYS:
          f = (tag & 2) ? double_of(le(p + at, 8)) : okf_as_i32((uint32_t) le(p + at, 4)) / 4.0;
          break;
        case OKF_PQW_INT64: l = okf_as_i64(le(p + at, 8)); break;
        case OKF_PQW_BYTES:
          r.text.emplace_back(reinterpret_cast<const char *>(p + at + 1), need - 1);
          ref = okf_pq_ref{reinterpret_cast<const uint8_t *>(r.text.back().data()),
                           (int32_t) (need - 1)};
          break;
        default: break;
      }
      at += need;
      have = true;
    }
    r.i32.push_back(i);
    r.f64.push_back(f);
    r.i64.push_back(l);
    r.refs.push_back(ref);
    r.n++;
  }
}

// The message the write of rows [from, to) must fail with, or "" when it
// must succeed.  Rows are counted from in.first_row at row 0.
std::string expected_error(const rows &r, const okf_pqw_input &in, std::size_t from,
                           std::size_t to) {
  char buf[OKF_MSG_MAX];
  for (std::size_t i = from; i < to && !in.optional; i++)
    if (is_null(r, i)) {
      std::snprintf(buf, sizeof buf,
                    "parquet: column '%s' holds a missing value but was declared without them "
                    "(row %.0f)",
                    in.name, in.first_row + (double) i);
      return buf;
    }
  for (std::size_t i = from; i < to; i++) {
    if (is_null(r, i)) continue;
    int64_t u;
    if (r.kind == OKF_PQW_MICROS && !micros_exact(r.f64[i], &u)) {
      std::snprintf(buf, sizeof buf,
                    "parquet: column '%s' holds a date-time that does not fit a TIMESTAMP in "
                    "microseconds (row %.0f)",
                    in.name, in.first_row + (double) i);
      return buf;
    }
    if (r.kind == OKF_PQW_DAYS && !(std::fabs(std::floor(r.f64[i])) <= INT32_MAX)) {
      std::snprintf(buf, sizeof buf,
                    "parquet: column '%s' holds a date outside the range of a Parquet DATE (row %.0f)",
                    in.name, in.first_row + (double) i);
      return buf;
    }
    if (r.kind == OKF_PQW_BYTES && in.check_utf8 &&
        okf_utf8_check(r.refs[i].p, (uint64_t) r.refs[i].n) != OKF_UTF8_OK) {
      std::snprintf(buf, sizeof buf,
                    "parquet: column '%s' holds a string that is not valid UTF-8 (row %.0f)",
                    in.name, in.first_row + (double) i);
      return buf;
    }
    if (r.kind == OKF_PQW_CODES && (r.i32[i] < 1 || r.i32[i] > in.n_dict)) {
      std::snprintf(buf, sizeof buf,
                    "parquet: column '%s' holds a factor code outside its levels (row %.0f)",
                    in.name, in.first_row + (double) i);
      return buf;
    }
  }
  if (r.kind == OKF_PQW_CODES && in.check_utf8)
    for (std::size_t k = 0; k < r.dict.size(); k++)
      if (okf_utf8_check(r.dict[k].p, (uint64_t) r.dict[k].n) != OKF_UTF8_OK) {
        std::snprintf(buf, sizeof buf,
                      "parquet: column '%s' has a level that is not valid UTF-8 (level %.0f)",
                      in.name, (double) k + 1);
        return buf;
      }
  return "";
}

// The smallest and largest values as PLAIN bytes; false when there are none.
bool expected_minmax(const rows &r, std::string *lo, std::string *hi) {
  bool any = false;
  std::string a, b;
  if (r.kind == OKF_PQW_BYTES || r.kind == OKF_PQW_CODES) {
    for (std::size_t i = 0; i < r.n; i++) {
      if (is_null(r, i)) continue;
      const std::string s = bytes_of(r.kind == OKF_PQW_BYTES ? r.refs[i] : r.dict[(std::size_t) r.i32[i] - 1]);
      if (!any || ubytes_less(s, a)) a = s;
      if (!any || ubytes_less(b, s)) b = s;
      any = true;
    }
    if (!any || a.size() > OKF_PQW_STAT_BYTES || b.size() > OKF_PQW_STAT_BYTES) return false;
  } else if (r.kind == OKF_PQW_DOUBLE) {
    double x = 0, y = 0;
    for (std::size_t i = 0; i < r.n; i++) {
      const double v = r.f64[i];
      if (std::isnan(v)) continue;
      if (!any || v < x) x = v;
      if (!any || v > y) y = v;
      any = true;
    }
    if (!any) return false;
    if (x == 0) x = -0.0;
    if (y == 0) y = 0.0;
    a = le_bytes(bits_of(x), 8);
    b = le_bytes(bits_of(y), 8);
  } else if (r.kind == OKF_PQW_MICROS || r.kind == OKF_PQW_INT64) {
    int64_t x = 0, y = 0;
    for (std::size_t i = 0; i < r.n; i++) {
      if (is_null(r, i)) continue;
      int64_t v = r.i64[i];
      if (r.kind == OKF_PQW_MICROS) micros_exact(r.f64[i], &v);
      if (!any || v < x) x = v;
      if (!any || v > y) y = v;
      any = true;
    }
    a = le_bytes((uint64_t) x, 8);
    b = le_bytes((uint64_t) y, 8);
  } else {
    int32_t x = 0, y = 0;
    for (std::size_t i = 0; i < r.n; i++) {
      if (is_null(r, i)) continue;
      const int32_t v = r.kind == OKF_PQW_DAYS ? (int32_t) std::floor(r.f64[i]) : r.i32[i];
      if (!any || v < x) x = v;
      if (!any || v > y) y = v;
      any = true;
    }
    const int size = r.kind == OKF_PQW_BOOLEAN ? 1 : 4;
    a = le_bytes((uint32_t) x, size);
    b = le_bytes((uint32_t) y, size);
  }
  if (!any) return false;
  *lo = a;
  *hi = b;
  return true;
}

struct collect {
  std::vector<uint8_t> data;
};

const char *collect_write(void *ctx, const uint8_t *p, std::size_t n) {
  collect *c = static_cast<collect *>(ctx);
  if (n) c->data.insert(c->data.end(), p, p + n);
  return nullptr;
}

int32_t conv_of(int32_t kind, bool check_utf8) {
  switch (kind) {
    case OKF_PQW_BOOLEAN: return OKF_CONV_LOGICAL;
    case OKF_PQW_INT32: return OKF_CONV_INT;
    case OKF_PQW_DOUBLE: return OKF_CONV_FLOAT;
    case OKF_PQW_MICROS: return OKF_CONV_SECONDS;
    case OKF_PQW_INT64: return OKF_CONV_INT_DOUBLE;
    case OKF_PQW_DAYS: return OKF_CONV_DATE;
    default: return check_utf8 ? OKF_CONV_STRING : OKF_CONV_BINARY;
  }
}

int32_t physical_of(int32_t kind) {
  switch (kind) {
    case OKF_PQW_BOOLEAN: return OKF_PQ_BOOLEAN;
    case OKF_PQW_INT32:
    case OKF_PQW_DAYS: return OKF_PQ_INT32;
    case OKF_PQW_DOUBLE: return OKF_PQ_DOUBLE;
    case OKF_PQW_MICROS:
    case OKF_PQW_INT64: return OKF_PQ_INT64;
    default: return OKF_PQ_BYTE_ARRAY;
  }
}

// Reads the chunk back in conversion conv and compares every row.
void read_back(const rows &r, const okf_pqw_input &in, int32_t codec, const uint8_t *buf,
               std::size_t len, int32_t conv) {
  const std::size_t n = r.n;
  okf_pq_column col{};
  col.name = "x";
  col.physical = physical_of(r.kind);
  col.max_def = in.optional ? 1 : 0;
  col.conv = conv;
  col.digits = 6;
  okf_pq_chunk ch{};
  ch.bytes = buf;
  ch.len = len;
  ch.avail = len;
  ch.codec = codec;
  ch.rows = (int64_t) n;
  ch.row_group = 1;
  std::vector<int32_t> i32(n + 1), codes(n + 1);
  std::vector<double> f64(n + 1);
  std::vector<okf_pq_ref> refs(n + 1);
  okf_pq_out out{};
  out.i32 = i32.data();
  out.f64 = f64.data();
  out.na_real = NA_REAL;
  out.refs = refs.data();
  out.codes = codes.data();
  okf_heap_arena heap;
  heap.limit = (std::size_t) 1 << 28;
  try {
    okf_pq_read_chunk(&col, &ch, &out, &heap.arena);
  } catch (const okf_error &) {
    __builtin_trap();  // what the writer wrote must read
  } catch (const std::bad_alloc &) {
    return;
  }
  for (std::size_t i = 0; i < n; i++) {
    const bool null = is_null(r, i);
    switch (r.kind) {
      case OKF_PQW_BOOLEAN:
      case OKF_PQW_INT32: MUST(i32[i] == r.i32[i]); break;
      case OKF_PQW_DOUBLE: MUST(bits_of(f64[i]) == bits_of(null ? NA_REAL : r.f64[i])); break;
      case OKF_PQW_MICROS: {
        if (null) {
          MUST(bits_of(f64[i]) == bits_of(NA_REAL));
          break;
        }
        int64_t u = 0;
        MUST(micros_exact(r.f64[i], &u));
        const double want = conv == OKF_CONV_SECONDS ? seconds_of_micros(u) : (double) u;
        MUST(bits_of(f64[i]) == bits_of(want));
        break;
      }
      case OKF_PQW_INT64:
        MUST(bits_of(f64[i]) == bits_of(null ? NA_REAL : (double) r.i64[i]));
        break;
      case OKF_PQW_DAYS:
        MUST(bits_of(f64[i]) == bits_of(null ? NA_REAL : (double) (int32_t) std::floor(r.f64[i])));
        break;
      case OKF_PQW_BYTES:
        MUST(null ? refs[i].p == nullptr : refs[i].p != nullptr && bytes_of(refs[i]) == bytes_of(r.refs[i]));
        MUST(null ? codes[i] == -1 : codes[i] >= -1 && codes[i] < out.n_dict);
        if (codes[i] >= 0) MUST(bytes_of(out.dict[codes[i]]) == bytes_of(r.refs[i]));
        break;
      case OKF_PQW_CODES:
        MUST(null ? refs[i].p == nullptr
                  : refs[i].p != nullptr && bytes_of(refs[i]) == bytes_of(r.dict[(std::size_t) r.i32[i] - 1]));
        MUST(codes[i] == (null ? -1 : r.i32[i] - 1));
        break;
      default: break;
    }
  }
  if (r.kind == OKF_PQW_CODES && n > 0) {
    MUST((std::size_t) out.n_dict == r.dict.size());
    for (std::size_t k = 0; k < r.dict.size(); k++) MUST(bytes_of(out.dict[k]) == bytes_of(r.dict[k]));
  }
}

// The R side's kind of a writer kind (strings: STRING when checked).
const char *r_kind_of(const okf_pqw_input &in) {
  switch (in.kind) {
    case OKF_PQW_BOOLEAN: return "BOOLEAN";
    case OKF_PQW_INT32: return "INT32";
    case OKF_PQW_DOUBLE: return "DOUBLE";
    case OKF_PQW_MICROS: return "TIMESTAMP";
    case OKF_PQW_INT64: return "INT64";
    case OKF_PQW_BYTES: return in.check_utf8 ? "STRING" : "BINARY";
    case OKF_PQW_CODES: return "FACTOR";
    default: return "DAYS";
  }
}

// Rows [from, from + n) of the column, as the file writer gives them to the
// column writer.
okf_pqw_input part_of(const okf_pqw_input &all, std::size_t from, std::size_t n) {
  okf_pqw_input in = all;
  in.i32 += from;
  in.f64 += from;
  in.i64 += from;
  in.refs += from;
  in.n = n;
  in.first_row = all.first_row + (double) from;
  return in;
}

std::vector<uint8_t> joined(const okf_pqw_chunk &ch) {
  std::vector<uint8_t> b;
  for (std::size_t p = 0; p < ch.n_pieces; p++)
    b.insert(b.end(), ch.piece[p], ch.piece[p] + ch.piece_len[p]);
  return b;
}

bool same(const okf_pq_bytes &b, const uint8_t *p, std::size_t n) {
  return b.n == n && (n == 0 || std::memcmp(b.p, p, n) == 0);
}

// A row group's chunk in the file against the same rows written alone, and
// its metadata against what that write reports.
void check_group(const std::vector<uint8_t> &file, const okf_pq_row_group &g,
                 const okf_pqw_input &part, const okf_pqw_options &opt, uint64_t offset) {
  MUST(g.num_rows == (int64_t) part.n && g.file_offset == (int64_t) offset && g.n_columns == 1);
  const okf_pq_column_chunk &c = g.columns[0];
  const okf_pq_column_meta &m = c.meta;
  okf_heap_arena heap;
  heap.limit = (std::size_t) 1 << 28;
  okf_pqw_chunk alone{};
  okf_pqw_write_chunk(&part, &opt, nullptr, &alone, &heap.arena);
  const std::vector<uint8_t> b = joined(alone);
  MUST(c.file_offset == (int64_t) offset && m.num_values == (int64_t) part.n);
  MUST(m.codec == opt.codec && m.type == physical_of(part.kind));
  MUST(m.total_compressed_size == (int64_t) b.size() && offset + b.size() <= file.size());
  MUST(std::memcmp(file.data() + offset, b.data(), b.size()) == 0);
  MUST(m.total_uncompressed_size == (int64_t) alone.uncompressed);
  MUST(g.total_byte_size == m.total_uncompressed_size &&
       g.total_compressed_size == m.total_compressed_size);
  MUST(m.data_page_offset == (int64_t) (offset + alone.dict_len));
  MUST(m.has_dictionary_page_offset == (alone.dict_len > 0));
  const uint32_t n_enc = 1 + (part.optional ? 1 : 0) + (alone.dict_len > 0 ? 1 : 0);
  MUST(m.n_encodings == n_enc && m.encodings[0] == OKF_ENC_PLAIN);
  MUST(m.has_statistics == opt.statistics);
  if (!opt.statistics) return;
  const okf_pq_statistics &st = m.statistics;
  MUST(st.has_null_count && st.null_count == alone.null_count);
  MUST(st.has_min_value == alone.has_minmax && st.has_max_value == alone.has_minmax);
  if (alone.has_minmax)
    MUST(same(st.min_value, alone.min, alone.min_len) && same(st.max_value, alone.max, alone.max_len));
}

// The rows as a one-column file in row groups of rg rows, written to
// memory: the write fails with the first failing group's message, or its
// footer decodes to chunks that are the groups' rows written alone, one
// after the other.
void file_round_trip(const rows &r, const okf_pqw_input &in, const okf_pqw_options &opt,
                     std::size_t rg) {
  okf_pqf_column col{};
  MUST(okf_pqf_set_kind(&col, r_kind_of(in)) && col.rows.kind == in.kind);
  col.rows = in;
  col.rows.first_row = 1;
  static const uint8_t name[] = {'x'}, by[] = {'f', 'u', 'z', 'z'};
  col.leaf.name = okf_pq_span{name, 1};
  okf_pqf_file f{};
  f.columns = &col;
  f.n_columns = 1;
  f.n_rows = r.n;
  f.row_group_rows = rg;
  f.options = opt;
  f.created_by = okf_pq_span{by, 4};
  std::string want;
  for (std::size_t from = 0; from < r.n && want.empty(); from += rg)
    want = expected_error(r, col.rows, from, r.n - from < rg ? r.n : from + rg);
  collect file;
  const okf_pqw_sink sink{collect_write, &file};
  try {
    okf_pqf_write(&f, &sink, nullptr);
  } catch (const okf_error &e) {
    MUST(want == e.text);
    return;
  } catch (const std::bad_alloc &) {
    return;
  }
  MUST(want.empty());
  const std::vector<uint8_t> &b = file.data;
  MUST(b.size() >= 12 && std::memcmp(b.data(), "PAR1", 4) == 0 &&
       std::memcmp(b.data() + b.size() - 4, "PAR1", 4) == 0);
  const uint32_t flen = (uint32_t) le(b.data() + b.size() - 8, 4);
  MUST((uint64_t) flen + 12 <= b.size());
  okf_heap_arena heap;
  heap.limit = (std::size_t) 1 << 28;
  okf_pq_file_meta m;
  try {
    okf_pq_read_file_meta(b.data() + b.size() - 8 - flen, flen, &heap.arena, &m);
  } catch (const okf_error &) {
    __builtin_trap();  // what the writer wrote must read
  } catch (const std::bad_alloc &) {
    return;
  }
  MUST(m.num_rows == (int64_t) r.n && m.n_schema == 2 && m.n_column_orders == 1);
  MUST(m.n_row_groups == (r.n + rg - 1) / rg);
  uint64_t offset = 4;
  for (uint32_t g = 0; g < m.n_row_groups; g++) {
    const std::size_t from = g * rg, n = r.n - from < rg ? r.n - from : rg;
    check_group(b, m.row_groups[g], part_of(col.rows, from, n), opt, offset);
    offset += (uint64_t) m.row_groups[g].total_compressed_size;
  }
  MUST(offset + flen + 8 == b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 5) return 0;
  rows r;
  r.kind = kinds[data[0] & 7];
  okf_pqw_options opt{};
  opt.codec = codecs[(data[1] & 7) % 6];
  if (!okf_pq_codec_can_write(opt.codec)) opt.codec = OKF_CODEC_UNCOMPRESSED;
  const int lv = data[1] >> 4;
  opt.level = opt.codec == OKF_CODEC_GZIP ? (lv > 9 ? 9 : lv) : opt.codec == OKF_CODEC_ZSTD ? lv % 6 : 0;
  opt.dictionary = data[0] & 0x10;
  opt.statistics = data[0] & 0x20;
  const std::size_t ps = (std::size_t) data[2] | (std::size_t) data[3] << 8;
  opt.page_size = ps == 0 ? SIZE_MAX : ps;
  if (r.kind == OKF_PQW_CODES) {
    char b[16];
    const int levels = data[4] & 0x7F;
    for (int k = 0; k < levels; k++) {
      if ((data[4] & 0x80) && k == levels / 2) {
        r.text.push_back("\xc3(");
      } else {
        std::snprintf(b, sizeof b, "%c%d", 'a' + (k * 7) % 26, k);
        r.text.push_back(b);
      }
      r.dict.push_back(okf_pq_ref{reinterpret_cast<const uint8_t *>(r.text.back().data()),
                                  (int32_t) r.text.back().size()});
    }
  }
  parse_rows(r, data + 5, size - 5, data[4]);

  okf_pqw_input in{};
  in.kind = r.kind;
  in.i32 = r.i32.data();
  in.f64 = r.f64.data();
  in.i64 = r.i64.data();
  in.refs = r.refs.data();
  in.dict = r.dict.data();
  in.n_dict = (int64_t) r.dict.size();
  in.n = r.n;
  in.optional = data[0] & 0x08;
  in.check_utf8 = data[0] & 0x40;
  in.name = "x";
  in.first_row = 1 + (double) data[2] * 1000;
  const bool use_sink = data[0] & 0x80;

  file_round_trip(r, in, opt, data[3] == 0 ? 65536 : (std::size_t) data[3]);

  okf_heap_arena heap;
  heap.limit = (std::size_t) 1 << 28;
  okf_pqw_chunk ch{};
  collect sunk;
  const okf_pqw_sink sink{collect_write, &sunk};
  const std::string want_error = expected_error(r, in, 0, r.n);
  try {
    okf_pqw_write_chunk(&in, &opt, use_sink ? &sink : nullptr, &ch, &heap.arena);
  } catch (const okf_error &e) {
    MUST(want_error == e.text);
    return 0;
  } catch (const std::bad_alloc &) {
    return 0;
  }
  MUST(want_error.empty());

  // The chunk's bytes.
  std::vector<uint8_t> bytes;
  if (use_sink) {
    MUST(ch.piece == nullptr);
    bytes.swap(sunk.data);
  } else {
    for (std::size_t p = 0; p < ch.n_pieces; p++)
      bytes.insert(bytes.end(), ch.piece[p], ch.piece[p] + ch.piece_len[p]);
  }
  MUST(bytes.size() == ch.len && ch.dict_len < ch.len);
  bytes.shrink_to_fit();

  // Its numbers.
  std::size_t nulls = 0;
  for (std::size_t i = 0; i < r.n; i++) nulls += is_null(r, i);
  MUST(ch.null_count == (int64_t) nulls);
  if (r.kind == OKF_PQW_CODES) MUST(ch.n_dict == in.n_dict && ch.dict_len > 0);
  if (r.kind != OKF_PQW_CODES && r.kind != OKF_PQW_BYTES) MUST(ch.n_dict == 0 && ch.dict_len == 0);
  if (r.kind == OKF_PQW_BYTES) {
    std::map<std::string, int> distinct;
    double entry_bytes = 0;
    for (std::size_t i = 0; i < r.n; i++)
      if (!is_null(r, i) && distinct.emplace(bytes_of(r.refs[i]), 0).second)
        entry_bytes += 4.0 + r.refs[i].n;
    const std::size_t present = r.n - nulls;
    const bool dict = opt.dictionary && present >= 2 && distinct.size() <= present / 2 &&
                      entry_bytes <= (double) OKF_PQW_DICT_BYTES;
    MUST(ch.n_dict == (dict ? (int64_t) distinct.size() : 0) && (ch.dict_len > 0) == dict);
  }
  std::string lo, hi;
  const bool minmax = opt.statistics && expected_minmax(r, &lo, &hi);
  MUST(ch.has_minmax == minmax);
  if (minmax) {
    MUST(ch.min_len == lo.size() && (lo.empty() || std::memcmp(ch.min, lo.data(), lo.size()) == 0));
    MUST(ch.max_len == hi.size() && (hi.empty() || std::memcmp(ch.max, hi.data(), hi.size()) == 0));
  }

  // Its rows.
  read_back(r, in, opt.codec, bytes.data(), bytes.size(), conv_of(r.kind, in.check_utf8));
  if (r.kind == OKF_PQW_MICROS)
    read_back(r, in, opt.codec, bytes.data(), bytes.size(), OKF_CONV_INT_DOUBLE);
  return 0;
}
