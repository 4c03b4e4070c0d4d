// libFuzzer target for the fixed-width value decoders and the INT64 encoder.
// The input chooses a routine and its arguments; the rest is the page, read
// in place from libFuzzer's exactly sized copy, so any read past its end is
// caught.  Arguments pass through the same tests as the registered routines
// use, then the decoder runs on what they accept.  Results are also checked:
// timestamps must be the exactly rounded quotient, microsecond counts the
// exactly rounded product.
//
// Input: byte 0 picks the routine; bytes 1 to 15 are three doubles of 5 bytes
// each (a 32-bit value and a code that makes it fractional, huge, NaN or
// infinite); bytes 16 and 17 are small integer arguments; the page follows.
#include "okf_core.h"
#include "pq_values_core.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double arg_double(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  switch (p[4] % 10) {
    case 0: case 1: case 2: return (double) v;
    case 3: return (double) (v & 0xFFFF);
    case 4: return (double) v + 0.5;
    case 5: return (double) v * 1e9;
    case 6: return (double) (uint32_t) v + 2147483647.0;
    case 7: return (v & 1) ? NAN : (v & 2) ? -INFINITY : INFINITY;
    case 8: return std::ldexp(1.0, v & 63) + (double) (int8_t) (v >> 8);
    default: return (double) (v & 0xFF) / 16.0;
  }
}

int arg_int(uint8_t b) {
  if (b == 255) return INT_MIN;  // R's integer NA
  return (int) b - 8;
}

typedef __int128 i128;
typedef unsigned __int128 u128;

// s is the nearest double to V / per, ties to even.
bool exact_quotient(i128 V, int64_t per, double s) {
  if (V == 0) return s == 0;
  if (s == 0 || !std::isfinite(s) || (V < 0) != (s < 0)) return false;
  u128 A = V < 0 ? (u128) (-V) : (u128) V;
  int ex;
  double fr = std::frexp(std::fabs(s), &ex);
  u128 M = (u128) (uint64_t) std::ldexp(fr, 53);
  int k = ex - 55;
  u128 lo = M == ((u128) 1 << 52) ? 4 * M - 1 : 4 * M - 2, hi = 4 * M + 2;
  u128 L = (u128) per * lo, H = (u128) per * hi;
  if (k >= 0) {
    if (k > 30) return false;
    L <<= k;
    H <<= k;
  } else {
    u128 t = A;
    int bits = 0;
    while (t) {
      bits++;
      t >>= 1;
    }
    if (bits - k > 126) return false;
    A <<= -k;
  }
  return M % 2 == 0 ? (L <= A && A <= H) : (L < A && A < H);
}

// Seconds to microseconds in __int128: |x| = M * 2^E, times 10^6, rounded to
// nearest with ties to even; fits when at most 2^63 - 1.
bool micros_reference(double x, int64_t *out) {
  if (!std::isfinite(x) || std::fabs(x) >= 0x1p63) return false;
  if (x == 0) {
    *out = 0;
    return true;
  }
  int ex;
  double fr = std::frexp(std::fabs(x), &ex);
  u128 M = (u128) (uint64_t) std::ldexp(fr, 53), c;
  int E = ex - 53;
  if (E >= 0) {
    c = (M << E) * 1000000;
  } else if (-E >= 100) {
    c = 0;
  } else {
    u128 P = M * 1000000;
    c = P >> -E;
    u128 rem = P - (c << -E), half = (u128) 1 << (-E - 1);
    if (rem > half || (rem == half && (c & 1))) c += 1;
  }
  if (c > (u128) INT64_MAX) return false;
  *out = x < 0 ? -(int64_t) c : (int64_t) c;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 18) return 0;
  const uint8_t *page = data + 18;
  const size_t len = size - 18;
  double pos = arg_double(data + 1), n = arg_double(data + 6), third = arg_double(data + 11);
  int a = arg_int(data[16]), b = arg_int(data[17]);
  size_t offset, count;

  switch (data[0] % 5) {
    case 0: {  // INT32 / INT64
      int width = (a & 1) ? 8 : 4;
      if (a < -4) width = a;  // and invalid widths, NA included
      if (!okf_ints_args(pos, n, width, b == INT_MIN, (double) len, &offset, &count)) break;
      if (count > len) abort();
      const uint8_t *p = page + offset;
      std::vector<double> out(count);
      bool is_unsigned = (b & 1) != 0;
      if (width == 4 && !is_unsigned && !okf_i32_has_min(p, count)) {
        std::vector<int> iv(count);
        okf_i32_to_int(p, count, iv.data());
      } else {
        okf_ints_to_double(p, count, width, is_unsigned, out.data());
      }
      break;
    }
    case 1: {  // timestamps
      int width = (a & 1) ? 12 : 8;
      if (a < -4) width = a;
      const double pers[] = {1000, 1e6, 1e9, third};
      double per = pers[(b & 0x7F) % 4];
      int digits = okf_secs_digits(per);
      if (!okf_secs_args(pos, n, width, digits, (double) len, &offset, &count)) break;
      if (count > len) abort();
      const uint8_t *p = page + offset;
      std::vector<double> out(count);
      okf_secs_decode(p, count, width, digits, out.data());
      int64_t unit = digits == 3 ? 1000 : digits == 6 ? 1000000 : 1000000000;
      for (size_t i = 0; i < count; i++) {
        const uint8_t *v = p + (size_t) width * i;
        uint64_t u = 0;
        for (int j = 7; j >= 0; j--) u = u << 8 | v[j];
        int64_t s;
        std::memcpy(&s, &u, 8);
        i128 V = s;
        if (width == 12) {
          uint32_t d = (uint32_t) v[8] | (uint32_t) v[9] << 8 | (uint32_t) v[10] << 16 |
                       (uint32_t) v[11] << 24;
          V += (i128) ((int64_t) d - 2440588) * 86400 * 1000000000;
        }
        if (!exact_quotient(V, unit, out[i])) abort();
      }
      break;
    }
    case 2: {  // FIXED_LEN_BYTE_ARRAY
      int kind = b == INT_MIN ? b : (b & 3) + (b >> 7);
      if (!okf_flba_args(pos, n, third, kind, (double) len, &offset, &count)) break;
      if (count > len) abort();
      const uint8_t *p = page + offset;
      size_t width = (size_t) third;
      if (kind == 2) {
        char text[37];
        for (size_t i = 0; i < count; i++) {
          okf_uuid_text(p + 16 * i, text);
          if (std::strlen(text) != 36) abort();
        }
      } else {
        std::vector<double> out(count);
        okf_flba_doubles(p, count, width, kind, NAN, out.data());
        for (size_t i = 0; i < count; i++)  // the sign follows the first byte
          if (kind == 1 && out[i] != 0 && (out[i] < 0) != (p[width * i] >= 0x80)) abort();
      }
      break;
    }
    case 3: case 4: {  // INT64 encoding and the microsecond range test
      size_t nv = len / 8;
      std::vector<double> x(nv);
      if (nv) std::memcpy(x.data(), page, 8 * nv);
      for (size_t i = 0; i < nv; i++) {
        int64_t want = 0, got = 0;
        bool ok = micros_reference(x[i], &want);
        if (okf_micros_from_seconds(x[i], &got) != (ok ? 1 : 0)) abort();
        if (ok && got != want) abort();
      }
      std::vector<int> fit(nv);
      okf_usfit(x.data(), nv, fit.data(), INT_MIN);
      std::vector<unsigned char> out(8 * nv);
      try {
        okf_i64_encode(x.data(), nv, data[0] % 5 == 4, out.data());
      } catch (const okf_error &) {
      }
      break;
    }
  }
  return 0;
}
