// Fixed-width Parquet values, R-free.  See pq_values_core.h.
#include "pq_values_core.h"
#include "okf_core.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

namespace {

inline void store_le64(unsigned char *p, uint64_t v) {
  if (okf_host_le) {
    std::memcpy(p, &v, 8);
    return;
  }
  for (int i = 0; i < 8; i++) p[i] = (unsigned char) (v >> (8 * i));
}

inline double double_from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

// An unsigned 64-bit number rounded to the nearest double without a branch
// on its top bit (which random data would mispredict half the time): the
// halves become the exact doubles 2^84 + hi * 2^32 and 2^52 + lo, the first
// subtraction is exact, and the final addition rounds once.
inline double u64_to_double(uint64_t u) {
  double hi = double_from_bits((u >> 32) | 0x4530000000000000ull) - 0x1.00000001p84;
  double lo = double_from_bits((u & 0xFFFFFFFFull) | 0x4330000000000000ull);
  return hi + lo;
}

// ---- timestamps ---------------------------------------------------------

constexpr int64_t max_exact = (int64_t(1) << 53) - 1;  // 2^53 - 1

// The neighbours of a finite nonzero double s toward plus and minus infinity.
inline void neighbours(double s, double *up, double *down) {
  uint64_t b;
  std::memcpy(&b, &s, 8);
  uint64_t away = b + 1, toward = b - 1;  // larger and smaller magnitude
  double a, t;
  std::memcpy(&a, &away, 8);
  std::memcpy(&t, &toward, 8);
  if (s > 0) {
    *up = a;
    *down = t;
  } else {
    *up = t;
    *down = a;
  }
}

// q + r / per in double arithmetic, accepted only when the exact value
// provably lies inside the rounding interval of the sum s.  For q != 0,
// |q| >= 1 > f, so e = f - (s - q) is the exact error of s = q + f, and f is
// within 2^-54 of r / per; a margin of 2^-53 on either side of the exact sum
// therefore covers the error of f and of the margin test's own rounding.
inline bool secs_fast(int64_t q, int64_t r, double per, double *out) {
  if (q == 0) {
    *out = (double) r / per;  // one correctly rounded division
    return true;
  }
  if (q > max_exact || q < -max_exact) return false;
  double qd = (double) q;
  double f = (double) r / per;
  double s = qd + f;
  if (s == 0) return false;
  double e = f - (s - qd);
  double up, down;
  neighbours(s, &up, &down);
  if ((up - s) * 0.5 - e > 0x1p-53 && (s - down) * 0.5 + e > 0x1p-53) {
    *out = s;
    return true;
  }
  return false;
}

// The exact value as decimal text, converted by a correctly rounding strtod.
// The text is digits and an exponent only, so the locale plays no part.
double secs_text(int64_t q, int64_t r, int64_t per, int digits) {
  const char *sign = "";
  long long whole = q, frac = r;
  if (q < 0) {
    sign = "-";
    if (r != 0) {
      whole = -(q + 1);
      frac = per - r;
    } else {
      whole = -q;
      frac = 0;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s%lld%0*llde-%d", sign, whole, digits, frac,
                digits);
  return std::strtod(text, nullptr);
}

// Julian day of 1970-01-01.
constexpr int64_t epoch_day = 2440588;

template <int64_t PER, int DIGITS, int SIZE>
void secs_loop(const unsigned char *p, std::size_t n, double *out) {
  for (std::size_t i = 0; i < n; i++, p += SIZE) {
    int64_t v = okf_as_i64(okf_load_le64(p));
    if (SIZE == 8 && v >= -(max_exact + 1) && v <= max_exact + 1) {
      // |v| <= 2^53 is an exact double: one correctly rounded division
      // gives the exact quotient rounded once.
      out[i] = (double) v / (double) PER;
      continue;
    }
    // Quotient rounded toward minus infinity, 0 <= r < PER.
    int64_t q = v / PER, r = v % PER;
    if (r < 0) {
      q -= 1;
      r += PER;
    }
    // |q| <= 2^63 / 1e9 here and a day shift is below 2^49 in magnitude:
    // no overflow.
    if (SIZE == 12) q += ((int64_t) okf_load_le32(p + 8) - epoch_day) * 86400;
    double x;
    if (!secs_fast(q, r, (double) PER, &x)) x = secs_text(q, r, PER, DIGITS);
    out[i] = x;
  }
}

// n values of at least `size` bytes from 1-based position pos fit in len
// bytes.  In doubles, so no product overflows; NaN fails.
inline bool fits(double size, double n, double len, double pos) {
  return size * n <= len - (std::trunc(pos) - 1.0);
}

inline bool at_least(double x, double lo) { return std::isfinite(x) && x >= lo; }

inline void start_and_count(double pos, double n, std::size_t *offset,
                            std::size_t *count) {
  *offset = (std::size_t) (std::trunc(pos) - 1.0);
  *count = (std::size_t) std::trunc(n);
}

}  // namespace

// ---- argument tests -------------------------------------------------------

bool okf_ints_args(double pos, double n, int size, bool flag_na, double len,
                   std::size_t *offset, std::size_t *count) {
  if (!at_least(pos, 1) || !at_least(n, 0) || (size != 4 && size != 8) || flag_na ||
      !fits(size, n, len, pos))
    return false;
  start_and_count(pos, n, offset, count);
  return true;
}

bool okf_secs_args(double pos, double n, int size, int digits, double len,
                   std::size_t *offset, std::size_t *count) {
  if (!at_least(pos, 1) || !at_least(n, 0) || (size != 8 && size != 12) ||
      digits == 0 || (size == 12 && digits != 9) || !fits(size, n, len, pos))
    return false;
  start_and_count(pos, n, offset, count);
  return true;
}

bool okf_flba_args(double pos, double n, double size, int kind, double len,
                   std::size_t *offset, std::size_t *count) {
  if (!at_least(pos, 1) || !(at_least(n, 0) && n <= OKF_MAX_COUNT) ||
      !(at_least(size, 1) && size <= OKF_MAX_COUNT) || std::trunc(size) != size ||
      !(kind == 1 || kind == 2 || kind == 3) || (kind == 2 && size != 16) ||
      (kind == 3 && size != 2) || !fits(size, n, len, pos))
    return false;
  start_and_count(pos, n, offset, count);
  return true;
}

// ---- INT32 / INT64 --------------------------------------------------------

bool okf_i32_has_min(const unsigned char *p, std::size_t n) {
  // Blocks of a fixed count without an early exit inside, so the compiler
  // can vectorise them; the answer is the same as stopping at the first.
  const std::size_t block = 64;
  std::size_t i = 0;
  for (; n - i >= block; i += block) {
    const unsigned char *b = p + 4 * i;
    unsigned found = 0;
    for (std::size_t j = 0; j < block; j++)
      found |= okf_load_le32(b + 4 * j) == 0x80000000u;
    if (found) return true;
  }
  for (; i < n; i++)
    if (okf_load_le32(p + 4 * i) == 0x80000000u) return true;
  return false;
}

void okf_i32_to_int(const unsigned char *p, std::size_t n, int *out) {
  if (okf_host_le && sizeof(int) == 4) {
    if (n > 0) std::memcpy(out, p, 4 * n);
    return;
  }
  for (std::size_t i = 0; i < n; i++) out[i] = okf_as_i32(okf_load_le32(p + 4 * i));
}

void okf_ints_to_double(const unsigned char *p, std::size_t n, int size,
                        bool is_unsigned, double *out) {
  if (size == 4) {
    if (is_unsigned)
      for (std::size_t i = 0; i < n; i++) out[i] = (double) okf_load_le32(p + 4 * i);
    else
      for (std::size_t i = 0; i < n; i++)
        out[i] = (double) okf_as_i32(okf_load_le32(p + 4 * i));
  } else {
    if (is_unsigned)
      for (std::size_t i = 0; i < n; i++) out[i] = u64_to_double(okf_load_le64(p + 8 * i));
    else
      for (std::size_t i = 0; i < n; i++)
        out[i] = (double) okf_as_i64(okf_load_le64(p + 8 * i));
  }
}

// ---- timestamps ---------------------------------------------------------

int okf_secs_digits(double per) {
  if (per == 1000.0) return 3;
  if (per == 1000000.0) return 6;
  if (per == 1000000000.0) return 9;
  return 0;
}

bool okf_secs_fast(int64_t q, int64_t r, int64_t per, double *out) {
  return secs_fast(q, r, (double) per, out);
}

double okf_secs_text(int64_t q, int64_t r, int64_t per, int digits) {
  return secs_text(q, r, per, digits);
}

double okf_secs_value(int64_t q, int64_t r, int64_t per, int digits) {
  double x;
  if (secs_fast(q, r, (double) per, &x)) return x;
  return secs_text(q, r, per, digits);
}

void okf_secs_decode(const unsigned char *p, std::size_t n, int size,
                     int digits, double *out) {
  if (size == 12)
    secs_loop<1000000000, 9, 12>(p, n, out);
  else if (digits == 3)
    secs_loop<1000, 3, 8>(p, n, out);
  else if (digits == 6)
    secs_loop<1000000, 6, 8>(p, n, out);
  else
    secs_loop<1000000000, 9, 8>(p, n, out);
}

// ---- INT64 encoding -----------------------------------------------------

int okf_micros_from_seconds(double x, int64_t *out) {
  double a = std::fabs(x);
  // Whole seconds of 2^63 or more, infinity and NaN never fit.  Tested first
  // so that no NaN or huge value reaches an integer conversion.
  if (!(a < 0x1p63)) return 0;
  double w = std::trunc(a);
  double f = a - w;  // exact
  // m = floor(f * 1e6) exactly.  Each fma rounds once, which keeps the sign
  // of the exact difference (f * 1e6 - m is a multiple of 2^-1074, so it
  // cannot round to zero unless it is zero).
  double m = std::floor(f * 1e6);
  while (std::fma(f, 1e6, -m) < 0) m -= 1;
  while (std::fma(f, 1e6, -(m + 1)) >= 0) m += 1;
  // Round to nearest, ties to even.
  double half = std::fma(f, 1e6, -(m + 0.5));
  if (half > 0 || (half == 0 && std::fmod(m, 2.0) != 0)) m += 1;
  int64_t mi = (int64_t) m;  // 0 to 1000000
  int64_t wi = (int64_t) w;  // 0 to 2^63 - 1024
  if ((INT64_MAX - mi) / 1000000 < wi) return 0;
  int64_t c = wi * 1000000 + mi;
  *out = x < 0 ? -c : c;
  return 1;
}

void okf_i64_encode(const double *x, std::size_t n, bool micros,
                    unsigned char *out) {
  for (std::size_t i = 0; i < n; i++) {
    double v = x[i];
    if (!(v > -0x1p63 && v < 0x1p63))
      okf_throw("parquet: internal: %g is not a 64-bit whole number", v);
    int64_t c;
    if (micros) {
      if (!okf_micros_from_seconds(v, &c))
        okf_throw("parquet: internal: %g seconds is past the range of a TIMESTAMP", v);
    } else {
      if (std::floor(v) != v)
        okf_throw("parquet: internal: %g is not a 64-bit whole number", v);
      c = (int64_t) v;
    }
    store_le64(out + 8 * i, (uint64_t) c);
  }
}

void okf_usfit(const double *x, std::size_t n, int *out, int na) {
  for (std::size_t i = 0; i < n; i++) {
    double v = x[i];
    int64_t c;
    if (std::isnan(v))
      out[i] = na;
    else
      out[i] = okf_micros_from_seconds(v, &c);  // 0 for infinity
  }
}

// ---- FIXED_LEN_BYTE_ARRAY -------------------------------------------------

double okf_decimal_value(const unsigned char *b, std::size_t size) {
  bool neg = b[0] >= 0x80;
  // last: the last nonzero byte.  It is also the last nonzero byte of the
  // magnitude, since negation leaves trailing zero bytes zero and a nonzero
  // byte nonzero.
  std::size_t last = size;
  for (std::size_t i = size; i-- > 0;)
    if (b[i] != 0) {
      last = i;
      break;
    }
  if (last == size) return 0.0;
  // The magnitude's bytes: b itself, or the two's complement negation of b
  // (255 - b[i] before the last nonzero byte, 256 - b[last] at it, 0 after).
  auto mag = [&](std::size_t i) -> unsigned {
    if (!neg) return b[i];
    if (i < last) return 255u - b[i];
    if (i == last) return (256u - b[i]) & 255u;
    return 0u;
  };
  std::size_t first = 0;
  if (!neg)
    while (b[first] == 0) first++;
  else
    while (first < last && b[first] == 0xFF) first++;
  std::size_t sig = size - first;
  std::size_t take = sig < 8 ? sig : 8;
  uint64_t t = 0;
  for (std::size_t j = 0; j < take; j++) t = t << 8 | mag(first + j);
  double v;
  if (sig <= 8) {
    v = (double) t;
  } else if ((sig - 8) > 250) {  // more than 2000 bits dropped: past any double
    v = std::numeric_limits<double>::infinity();
  } else {
    // t has at least 57 significant bits; its lowest bit stands in for every
    // nonzero bit dropped, so the conversion rounds the whole integer, and
    // the scaling by a power of two is exact until it overflows.
    if (last >= first + 8) t |= 1;
    v = std::ldexp((double) t, (int) (8 * (sig - 8)));
  }
  return neg ? -v : v;
}

double okf_float16_value(unsigned h, double nan) {
  unsigned e = (h >> 10) & 31, m = h & 1023;
  double v;
  if (e == 0) {
    v = (double) m * 0x1p-24;
  } else if (e == 31) {
    v = m == 0 ? std::numeric_limits<double>::infinity() : nan;
  } else {
    // 2^(e - 25) built from its bits: e - 25 is -24 to 5.
    uint64_t bits = (uint64_t) (1023 + (int) e - 25) << 52;
    double scale;
    std::memcpy(&scale, &bits, 8);
    v = (double) (m + 1024) * scale;
  }
  return (h & 0x8000) ? -v : v;
}

void okf_uuid_text(const unsigned char *b, char out[37]) {
  static const char hex[] = "0123456789abcdef";
  int o = 0;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = '-';
    out[o++] = hex[b[i] >> 4];
    out[o++] = hex[b[i] & 15];
  }
  out[36] = '\0';
}

void okf_flba_doubles(const unsigned char *p, std::size_t n, std::size_t size,
                      int kind, double nan, double *out) {
  if (kind == 3) {
    for (std::size_t i = 0; i < n; i++)
      out[i] = okf_float16_value((unsigned) p[2 * i] | (unsigned) p[2 * i + 1] << 8, nan);
  } else {
    for (std::size_t i = 0; i < n; i++) out[i] = okf_decimal_value(p + size * i, size);
  }
}

// ---- decimals -------------------------------------------------------------

namespace {

// 128-bit integers are a GCC and Clang extension on 64-bit targets.
__extension__ typedef unsigned __int128 u128;

// The powers of ten a double holds exactly.
const double exact_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// An integer of more significant bytes than this is at least 2^4359 >
// 10^1312: past the largest double even at a scale of 1000.
constexpr std::size_t decimal_max_bytes = 545;
// Room for the text of such an integer (at most 1313 digits), its sign and
// an exponent.
constexpr std::size_t decimal_text_room = 1400;

// Digits of a magnitude, written backwards so that they end at `end`;
// returns where they start.  At least one digit.
char *digits_u64(uint64_t m, char *end) {
  do {
    *--end = (char) ('0' + m % 10);
    m /= 10;
  } while (m != 0);
  return end;
}

char *digits_u128(u128 m, char *end) {
  const uint64_t chunk = 10000000000000000000ull;  // 10^19
  while (m >= chunk) {
    uint64_t low = (uint64_t) (m % chunk);
    m /= chunk;
    char *start = digits_u64(low, end);
    while (end - start < 19) *--start = '0';
    end = start;
  }
  return digits_u64((uint64_t) m, end);
}

// A magnitude of n little-endian 32-bit limbs (destroyed), in base 10^9.
char *digits_limbs(uint32_t *limb, std::size_t n, char *end) {
  while (n > 0 && limb[n - 1] == 0) n--;
  while (n > 1) {
    uint64_t rem = 0;
    for (std::size_t i = n; i-- > 0;) {
      uint64_t cur = rem << 32 | limb[i];
      limb[i] = (uint32_t) (cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    while (n > 0 && limb[n - 1] == 0) n--;
    char *start = digits_u64(rem, end);
    if (n > 0)
      while (end - start < 9) *--start = '0';
    end = start;
  }
  if (n == 1) end = digits_u64(limb[0], end);
  return end;
}

// The digits [d, end) with their sign, times 10^-scale, through the text
// "[-]<digits>e<-scale>": from_chars rounds it correctly without the locale.
// Below the normal range it may refuse; strtod rounds those correctly too,
// and the text has no decimal mark for a locale to change.
double decimal_from_digits(bool neg, const char *d, const char *end, int32_t scale) {
  char text[decimal_text_room + 32];
  std::size_t n = 0;
  if (neg) text[n++] = '-';
  std::size_t nd = (std::size_t) (end - d);
  std::memcpy(text + n, d, nd);
  n += nd;
  n += (std::size_t) std::snprintf(text + n, sizeof text - n, "e%ld", -(long) scale);
  double v;
  std::from_chars_result r = std::from_chars(text, text + n, v, std::chars_format::general);
  if (r.ec == std::errc() && r.ptr == text + n) return v;
  return std::strtod(text, nullptr);
}

}  // namespace

double okf_decimal_scaled_i64(int64_t unscaled, int32_t scale) {
  const int64_t exact = int64_t(1) << 53;
  bool small = unscaled > -exact && unscaled < exact;
  if (small && scale >= 0 && scale <= 22) return (double) unscaled / exact_pow10[scale];
  if (scale == 0) return (double) unscaled;  // one rounding
  uint64_t m = unscaled < 0 ? 0 - (uint64_t) unscaled : (uint64_t) unscaled;
  char buf[24];
  char *end = buf + sizeof buf;
  return decimal_from_digits(unscaled < 0, digits_u64(m, end), end, scale);
}

double okf_decimal_scaled_be(const uint8_t *be, std::size_t size, int32_t scale) {
  if (size == 0) return 0.0;
  const unsigned sign = (be[0] & 0x80) ? 0xFFu : 0u;
  // Leave out the bytes that only extend the sign.
  while (size > 1 && be[0] == sign && (be[1] & 0x80u) == (sign & 0x80u)) {
    be++;
    size--;
  }
  if (size <= 8) {
    uint64_t v = sign ? ~0ull : 0;
    for (std::size_t i = 0; i < size; i++) v = v << 8 | be[i];
    return okf_decimal_scaled_i64(okf_as_i64(v), scale);
  }
  if (scale == 0) return okf_decimal_value(be, size);
  if (size > decimal_max_bytes)
    return sign ? -std::numeric_limits<double>::infinity()
                : std::numeric_limits<double>::infinity();
  char buf[decimal_text_room];
  char *end = buf + sizeof buf;
  if (size <= 16) {
    u128 v = sign ? ~(u128) 0 : 0;
    for (std::size_t i = 0; i < size; i++) v = v << 8 | be[i];
    u128 m = sign ? 0 - v : v;
    return decimal_from_digits(sign != 0, digits_u128(m, end), end, scale);
  }
  // The magnitude in little-endian limbs: the bytes, or for a negative
  // value their complement plus one.
  uint32_t limb[(decimal_max_bytes + 3) / 4];
  std::size_t n = (size + 3) / 4;
  for (std::size_t k = 0; k < n; k++) limb[k] = sign ? 0xFFFFFFFFu : 0u;
  for (std::size_t j = 0; j < size; j++) {
    std::size_t i = size - 1 - j;  // byte j from the least significant end
    uint32_t b = be[i];
    uint32_t &L = limb[j / 4];
    unsigned shift = 8 * (unsigned) (j % 4);
    L = (L & ~(0xFFu << shift)) | (b << shift);
  }
  if (sign) {
    uint32_t carry = 1;
    for (std::size_t k = 0; k < n; k++) {
      uint32_t x = ~limb[k] + carry;
      carry = carry && x == 0;
      limb[k] = x;
    }
  }
  return decimal_from_digits(sign != 0, digits_limbs(limb, n, end), end, scale);
}
