// Exactness of the fixed-width value conversions, against references that
// share no code with them:
// - timestamps: over 10^6 values per unit (and INT96), both fast double
//   paths (one division for counts within 2^53, and the quotient plus
//   fraction with its error test) must agree bit for bit with the exact
//   decimal text converted by strtod, and every decoded value must lie in
//   the rounding interval of the exact quotient (checked in __int128);
// - seconds to microseconds (okf_micros_from_seconds and the writer's
//   okf_pqw_micros): over 10^6 doubles of every magnitude, against
//   the exact product m * 2^e * 10^6 in __int128, rounded ties to even;
// - decimals of 1 to 40 bytes (and some up to 300): against the exact integer
//   written as decimal text and converted by strtod;
// - every FLOAT16 pattern, UUID text, integer decoding and the INT64
//   encoder's messages.
#include "check.h"
#include "okf_core.h"
#include "pq_values_core.h"
#include "pq_column_writer_core.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

typedef __int128 i128;
typedef unsigned __int128 u128;

#define OKF_TEST_RNG_SEED 0x9e3779b97f4a7c15ull
#include "test_rng.h"
static int64_t rnd_range(int64_t lo, int64_t hi) {  // inclusive
  return lo + (int64_t) (rnd() % (uint64_t) (hi - lo + 1));
}

static uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
static bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

static int bit_length(u128 a) {
  int n = 0;
  while (a) {
    n++;
    a >>= 1;
  }
  return n;
}

// ---- timestamps ---------------------------------------------------------

// True when s is the nearest double to V / per, ties to even: V / per lies
// between the midpoints to s's neighbours, inclusive only for an even
// significand.  All in integers: s = M * 2^E with 2^52 <= M < 2^53.
static bool exact_quotient(i128 V, int64_t per, double s) {
  if (V == 0) return s == 0 && !std::signbit(s);
  if (s == 0 || !std::isfinite(s) || (V < 0) != (s < 0)) return false;
  u128 A = V < 0 ? (u128) (-V) : (u128) V;
  int ex;
  double fr = std::frexp(std::fabs(s), &ex);
  u128 M = (u128) (uint64_t) std::ldexp(fr, 53);
  int E = ex - 53;
  u128 two52 = (u128) 1 << 52;
  // Midpoints in units of 2^(E - 2).
  u128 lo = M == two52 ? 4 * M - 1 : 4 * M - 2, hi = 4 * M + 2;
  u128 L = (u128) per * lo, H = (u128) per * hi;
  int k = E - 2;
  if (k >= 0) {
    if (k > 30) return false;
    L <<= k;
    H <<= k;
  } else {
    if (bit_length(A) + (-k) > 126) return false;
    A <<= -k;
  }
  if (M % 2 == 0) return L <= A && A <= H;
  return L < A && A < H;
}

static const int64_t epoch_day = 2440588;

struct secs_stats {
  long cases = 0, fast = 0, direct = 0;
};

// One INT64 timestamp v of unit per: the fast path (when it accepts) equals
// the text conversion, the decoder equals both, and the value is exact.
static void check_int64(int64_t v, int64_t per, int digits, secs_stats &st) {
  i128 V = v;
  i128 qq = V / per, rr = V % per;
  if (rr < 0) {
    qq -= 1;
    rr += per;
  }
  int64_t q = (int64_t) qq, r = (int64_t) rr;
  double text = okf_secs_text(q, r, per, digits);
  double fast;
  if (okf_secs_fast(q, r, per, &fast)) {
    st.fast++;
    CHECK(same_bits(fast, text));
  }
  if (v >= -(int64_t(1) << 53) && v <= (int64_t(1) << 53)) st.direct++;
  unsigned char b[8];
  for (int i = 0; i < 8; i++) b[i] = (unsigned char) ((uint64_t) v >> (8 * i));
  double got;
  okf_secs_decode(b, 1, 8, digits, &got);
  CHECK(same_bits(got, text));
  CHECK_MSG(exact_quotient(V, per, got), "v=%lld per=%lld got=%.17g text=%.17g", (long long) v,
            (long long) per, got, text);
  st.cases++;
}

// One INT96 timestamp: nanoseconds ns on Julian day d.
static void check_int96(int64_t ns, uint32_t d, secs_stats &st) {
  const int64_t per = 1000000000;
  i128 V = (i128) ((int64_t) d - epoch_day) * 86400 * per + ns;
  i128 qq = V / per, rr = V % per;
  if (rr < 0) {
    qq -= 1;
    rr += per;
  }
  int64_t q = (int64_t) qq, r = (int64_t) rr;
  double text = okf_secs_text(q, r, per, 9);
  double fast;
  if (okf_secs_fast(q, r, per, &fast)) {
    st.fast++;
    CHECK(same_bits(fast, text));
  }
  unsigned char b[12];
  for (int i = 0; i < 8; i++) b[i] = (unsigned char) ((uint64_t) ns >> (8 * i));
  for (int i = 0; i < 4; i++) b[8 + i] = (unsigned char) (d >> (8 * i));
  double got;
  okf_secs_decode(b, 1, 12, 9, &got);
  CHECK(same_bits(got, text));
  CHECK(exact_quotient(V, per, got));
  st.cases++;
}

// The numerator nearest to the midpoint above the double nearest V / per:
// (2M + 1) * 2^(E - 1) * per, rounded down.
static i128 midpoint_numerator(i128 V, int64_t per) {
  i128 qq = V / per, rr = V % per;
  if (rr < 0) {
    qq -= 1;
    rr += per;
  }
  double s = okf_secs_text((int64_t) qq, (int64_t) rr, per, per == 1000 ? 3 : per == 1000000 ? 6 : 9);
  if (s == 0) return V;
  int ex;
  double fr = std::frexp(std::fabs(s), &ex);
  i128 M = (i128) (uint64_t) std::ldexp(fr, 53);
  int k = ex - 54;  // midpoint = (2M + 1) * 2^k
  i128 num = (2 * M + 1) * per;
  i128 mid = k >= 0 ? num << k : (k > -120 ? num >> -k : 0);
  return s < 0 ? -mid : mid;
}

// A random int64 spread over all magnitudes.
static int64_t rnd_log() {
  int shift = (int) (rnd() % 63);
  int64_t m = (int64_t) (rnd() >> (shift + 1));
  return (rnd() & 1) ? -m : m;
}

static void test_secs() {
  const int64_t pers[3] = {1000, 1000000, 1000000000};
  const int digits[3] = {3, 6, 9};
  const long per_unit = 1000000;
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  for (int u = 0; u < 3; u++) {
    int64_t per = pers[u];
    secs_stats st;
    for (long i = 0; i < per_unit; i++) {
      int64_t v;
      switch (i % 8) {
        case 0: v = (int64_t) rnd(); break;  // any bit pattern
        case 1: v = rnd_log(); break;
        case 2:  // 1900 to 2100
          v = rnd_range(-2208988800LL, 4102444800LL) * per + rnd_range(0, per - 1);
          break;
        case 3: {  // quotients near +-2^53 where the unit allows them, else v near 2^53
          int64_t q53 = (int64_t(1) << 53) + rnd_range(-2000, 2000);
          if (i64max / per > q53)
            v = q53 * per + rnd_range(0, per - 1);
          else
            v = q53;
          if (rnd() & 1) v = -v;
          break;
        }
        case 4: case 5: case 6: {  // within a few units of a midpoint
          int64_t base = (i % 8 == 6) ? rnd_range(-2208988800LL, 4102444800LL) * per
                                      : rnd_log();
          i128 mid = midpoint_numerator(base, per) + rnd_range(-3, 3);
          if (mid > i64max || mid < -i64max) mid = base;
          v = (int64_t) mid;
          break;
        }
        default:  // around the epoch
          v = rnd_range(-3 * per, 3 * per);
          break;
      }
      check_int64(v, per, digits[u], st);
    }
    // The extremes.
    check_int64(std::numeric_limits<int64_t>::min(), per, digits[u], st);
    check_int64(i64max, per, digits[u], st);
    std::printf("secs per %lld: %ld values, %ld within 2^53 (one division), "
                "%ld accepted by the quotient-plus-fraction test\n",
                (long long) per, st.cases, st.direct, st.fast);
  }

  secs_stats st;
  for (long i = 0; i < per_unit; i++) {
    int64_t ns;
    uint32_t d;
    switch (i % 6) {
      case 0:  // any bytes
        ns = (int64_t) rnd();
        d = (uint32_t) rnd();
        break;
      case 1:  // a time of day, any day
        ns = rnd_range(0, 86400LL * 1000000000 - 1);
        d = (uint32_t) rnd();
        break;
      case 2: case 3:  // a time of day between 1900 and 2100
        ns = rnd_range(0, 86400LL * 1000000000 - 1);
        d = (uint32_t) rnd_range(epoch_day - 25567, epoch_day + 47482);
        break;
      default: {  // near a midpoint
        d = (i % 6 == 4) ? (uint32_t) rnd() : (uint32_t) rnd_range(epoch_day - 25567, epoch_day + 47482);
        i128 shift = (i128) ((int64_t) d - epoch_day) * 86400 * 1000000000;
        i128 V = shift + rnd_range(0, 86400LL * 1000000000 - 1);
        i128 n2 = midpoint_numerator(V, 1000000000) - shift + rnd_range(-3, 3);
        ns = (n2 > i64max || n2 < -i64max) ? 0 : (int64_t) n2;
        break;
      }
    }
    check_int96(ns, d, st);
  }
  std::printf("secs INT96: %ld values, %ld accepted by the quotient-plus-fraction test\n",
              st.cases, st.fast);

  // Known values.
  double x;
  unsigned char ms1[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  okf_secs_decode(ms1, 1, 8, 3, &x);
  CHECK(same_bits(x, 0.001));
  unsigned char m1[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  okf_secs_decode(m1, 1, 8, 9, &x);
  CHECK(same_bits(x, -1e-9));
  unsigned char i96[12] = {0x00, 0x65, 0xCD, 0x1D, 0, 0, 0, 0, 0x8D, 0x3D, 0x25, 0x00};
  okf_secs_decode(i96, 1, 12, 9, &x);
  CHECK(x == 86400.5);
  unsigned char mn[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  okf_secs_decode(mn, 1, 8, 3, &x);
  CHECK(x == -9223372036854776.0);
  CHECK(okf_secs_text(12, 5, 1000, 3) == 12.005);
  CHECK(okf_secs_digits(1000) == 3 && okf_secs_digits(1e6) == 6 &&
        okf_secs_digits(1e9) == 9 && okf_secs_digits(1) == 0 &&
        okf_secs_digits(std::nan("")) == 0);
}

// ---- seconds to microseconds ----------------------------------------------

// Exact reference: |x| = M * 2^E; the count is M * 2^E * 10^6 rounded to the
// nearest integer, ties to even, and must be at most 2^63 - 1.
static bool micros_reference(double x, int64_t *out) {
  if (!std::isfinite(x)) return false;
  double a = std::fabs(x);
  if (a >= 0x1p63) return false;
  if (a == 0) {
    *out = 0;
    return true;
  }
  int ex;
  double fr = std::frexp(a, &ex);
  u128 M = (u128) (uint64_t) std::ldexp(fr, 53);
  int E = ex - 53;
  u128 c;
  if (E >= 0) {
    c = (M << E) * 1000000;  // M * 2^E < 2^63
  } else {
    u128 P = M * 1000000;  // < 2^73
    int s = -E;
    if (s >= 100) {
      c = 0;  // P / 2^s < 2^-27
    } else {
      c = P >> s;
      u128 rem = P - (c << s), half = (u128) 1 << (s - 1);
      if (rem > half || (rem == half && (c & 1))) c += 1;
    }
  }
  if (c > (u128) std::numeric_limits<int64_t>::max()) return false;
  *out = x < 0 ? -(int64_t) c : (int64_t) c;
  return true;
}

static double from_bits(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

static void check_micros(double x, long &fits) {
  int64_t want = 0, got = 12345;
  bool ok = micros_reference(x, &want);
  int r = okf_micros_from_seconds(x, &got);
  CHECK(r == (ok ? 1 : 0));
  if (ok) {
    fits++;
    CHECK_MSG(got == want, "x=%a got=%lld want=%lld", x, (long long) got, (long long) want);
  } else {
    CHECK(got == 12345);  // nothing stored
  }
  // The writer's faster conversion agrees on every value.
  int64_t fast = 12345;
  CHECK(okf_pqw_micros(x, &fast) == ok);
  if (ok) CHECK(fast == want);
}

static void test_micros() {
  long fits = 0, cases = 0;
  for (long i = 0; i < 1200000; i++, cases++) {
    double x;
    switch (i % 6) {
      case 0:  // any bit pattern: every exponent, NaNs and infinities
        x = from_bits(rnd());
        break;
      case 1: {  // exponents around the microsecond range
        double m = 1.0 + (double) (rnd() >> 11) * 0x1p-53;
        x = std::ldexp(m, (int) rnd_range(-40, 64));
        if (rnd() & 1) x = -x;
        break;
      }
      case 2: {  // ties: odd multiples of 1/128 are halfway between microseconds
        double w = (double) (rnd() >> rnd_range(11, 63));
        x = w + (double) (2 * rnd_range(0, 63) + 1) / 128;
        if (rnd() & 1) x = -x;
        break;
      }
      case 3: {  // next to a tie or a whole microsecond
        double w = (double) (rnd_range(0, 1LL << 40) >> rnd_range(0, 40));
        x = w + (double) rnd_range(0, 1000000) / 1e6;
        if (i % 12 == 3) x = w + (double) (2 * rnd_range(0, 63) + 1) / 128;
        x = std::nextafter(x, (rnd() & 1) ? 1e300 : -1e300);
        if (rnd() & 1) x = -x;
        break;
      }
      case 4: {  // near the end of the range, 9223372036854.775807 s
        x = 9223372036854.775807 + (double) rnd_range(-4000, 4000) * 0x1p-10;
        if (rnd() & 1) x = -x;
        break;
      }
      default:  // dates 1900 to 2100 at any resolution
        x = (double) rnd_range(-2208988800LL, 4102444800LL) + (double) (rnd() >> 11) * 0x1p-53;
        break;
    }
    check_micros(x, fits);
  }
  // Fixed cases.
  const double fixed[] = {0.0, -0.0, 1.5, 0.0078125, 0.0234375, -0.0078125,
                          9223372036854.0, 9223372036855.0, 0x1p63, -0x1p63,
                          std::nextafter(0x1p63, 0), 4.9e-324, -4.9e-324,
                          0.9999995, 0.99999949999999994, 1e-7, 5e-7,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (double x : fixed) check_micros(x, fits);
  int64_t c = 0;
  CHECK(okf_micros_from_seconds(1.5, &c) == 1 && c == 1500000);
  CHECK(okf_micros_from_seconds(0.0078125, &c) == 1 && c == 7812);
  CHECK(okf_micros_from_seconds(0.0234375, &c) == 1 && c == 23438);
  CHECK(okf_micros_from_seconds(-0.0078125, &c) == 1 && c == -7812);
  CHECK(okf_micros_from_seconds(-0.0, &c) == 1 && c == 0);
  CHECK(okf_micros_from_seconds(9223372036854.0, &c) == 1 && c == 9223372036854000000LL);
  CHECK(okf_micros_from_seconds(9223372036855.0, &c) == 0);
  std::printf("micros: %ld values, %ld in range\n", cases, fits);
}

// ---- decimals -------------------------------------------------------------

// The exact value of a big-endian two's complement integer as decimal text,
// converted by strtod.
static double decimal_reference(const unsigned char *b, size_t size) {
  std::vector<unsigned> mag(b, b + size);
  bool neg = b[0] >= 0x80;
  if (neg) {  // invert and add one
    for (auto &x : mag) x = 255 - x;
    for (size_t i = size; i-- > 0;) {
      if (++mag[i] < 256) break;
      mag[i] = 0;
    }
  }
  std::string digits;
  size_t start = 0;
  for (;;) {
    while (start < size && mag[start] == 0) start++;
    if (start == size) break;
    uint64_t rem = 0;
    for (size_t i = start; i < size; i++) {
      uint64_t cur = rem * 256 + mag[i];
      mag[i] = (unsigned) (cur / 1000000000);
      rem = cur % 1000000000;
    }
    char chunk[16];
    std::snprintf(chunk, sizeof chunk, "%09llu", (unsigned long long) rem);
    digits.insert(0, chunk);
  }
  size_t nz = digits.find_first_not_of('0');
  std::string text = nz == std::string::npos ? "0" : digits.substr(nz);
  if (neg) text.insert(0, "-");
  return std::strtod(text.c_str(), nullptr);
}

// size bytes whose magnitude has a chosen top bit, 53 random bits below it,
// then a half bit and an optional lone low bit: exact and near ties.
static void tie_pattern(unsigned char *b, size_t size) {
  std::memset(b, 0, size);
  size_t nbits = 8 * size;
  auto set = [&](size_t bit) { b[size - 1 - bit / 8] |= (unsigned char) (1u << (bit % 8)); };
  size_t top = nbits >= 2 ? (size_t) rnd_range(0, (int64_t) nbits - 2) : 0;
  set(top);
  for (size_t j = 1; j <= 52 && j <= top; j++)
    if (rnd() & 1) set(top - j);
  if (top >= 53) {
    if (rnd() % 4 != 0) set(top - 53);  // the half bit
    if (top >= 54 && (rnd() & 1)) set((size_t) rnd_range(0, (int64_t) top - 54));
  }
  if (rnd() & 1) {  // negate: two's complement of the whole value
    for (size_t i = 0; i < size; i++) b[i] = (unsigned char) ~b[i];
    for (size_t i = size; i-- > 0;)
      if (++b[i] != 0) break;
  }
}

static void check_decimal(const unsigned char *b, size_t size) {
  double got = okf_decimal_value(b, size);
  double want = decimal_reference(b, size);
  CHECK_MSG(same_bits(got, want) || (got == 0 && want == 0), "size %zu got %.17g want %.17g", size,
            got, want);
}

static void test_decimals() {
  unsigned char b[300];
  long cases = 0;
  for (long i = 0; i < 1000000; i++, cases++) {
    size_t size = (size_t) rnd_range(1, 40);
    switch (i % 4) {
      case 0:
        for (size_t j = 0; j < size; j++) b[j] = (unsigned char) rnd();
        break;
      case 1: {  // sign extension: a run of 00 or FF, then random bytes
        unsigned char fill = (rnd() & 1) ? 0xFF : 0x00;
        size_t run = (size_t) rnd_range(0, (int64_t) size);
        for (size_t j = 0; j < size; j++) b[j] = j < run ? fill : (unsigned char) rnd();
        break;
      }
      default:
        tie_pattern(b, size);
        break;
    }
    check_decimal(b, size);
  }
  for (long i = 0; i < 20000; i++, cases++) {  // long values, up to infinity
    size_t size = (size_t) rnd_range(41, 300);
    if (i & 1)
      tie_pattern(b, size);
    else
      for (size_t j = 0; j < size; j++) b[j] = (unsigned char) rnd();
    check_decimal(b, size);
  }
  std::printf("decimals: %ld values\n", cases);

  // Known values.
  unsigned char v1[] = {0x00, 0x01}, v2[] = {0xFF, 0xFE}, v0[] = {0x00};
  CHECK(okf_decimal_value(v1, 2) == 1);
  CHECK(okf_decimal_value(v2, 2) == -2);
  CHECK(okf_decimal_value(v0, 1) == 0);
  unsigned char ff[9];
  std::memset(ff, 0xFF, 9);
  CHECK(okf_decimal_value(ff, 9) == -1);
  unsigned char mn[8] = {0x80, 0, 0, 0, 0, 0, 0, 0};
  CHECK(okf_decimal_value(mn, 8) == -9223372036854775808.0);
  unsigned char big[16];
  std::memset(big, 0xFF, 16);
  big[0] = 0x7F;
  CHECK(okf_decimal_value(big, 16) == 1.7014118346046923e38);
  std::memset(b, 0, 300);
  b[1] = 0x80;
  CHECK(okf_decimal_value(b, 129) == 0x1p1023);
  std::memset(b, 0, 300);
  b[0] = 0x01;
  CHECK(okf_decimal_value(b, 300) == std::numeric_limits<double>::infinity());
  b[0] = 0xFF;
  CHECK(okf_decimal_value(b, 300) == -std::numeric_limits<double>::infinity());
  // Just below and at the overflow threshold 2^1024 - 2^970.
  std::memset(b, 0, 300);
  std::memset(b + 1, 0xFF, 6);
  b[7] = 0xF8;  // (2^53 - 1) * 2^971, the largest double
  CHECK(okf_decimal_value(b, 129) == std::numeric_limits<double>::max());
  b[7] = 0xFC;  // halfway to 2^1024: rounds to even, infinity
  CHECK(okf_decimal_value(b, 129) == std::numeric_limits<double>::infinity());
  b[7] = 0xF8;
  b[128] = 1;  // just above the largest double, below the halfway point
  CHECK(okf_decimal_value(b, 129) == std::numeric_limits<double>::max());
  CHECK(same_bits(okf_decimal_value(b, 129), decimal_reference(b, 129)));
}

// ---- FLOAT16, UUID, integers -------------------------------------------------

static double half_reference(unsigned h) {
#ifdef __FLT16_MAX__
  _Float16 f;
  uint16_t u = (uint16_t) h;
  std::memcpy(&f, &u, 2);
  return (double) f;
#else
  int e = (h >> 10) & 31, m = h & 1023;
  double v = e == 0 ? std::ldexp(m, -24)
                    : e == 31 ? (m ? NAN : INFINITY) : std::ldexp(1024 + m, e - 25);
  return (h & 0x8000) ? -v : v;
#endif
}

static void test_float16_uuid_ints() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (unsigned h = 0; h < 65536; h++) {
    double got = okf_float16_value(h, nan), want = half_reference(h);
    if (std::isnan(want)) {
      CHECK(std::isnan(got));
      CHECK(std::signbit(got) == ((h & 0x8000) != 0));
    } else {
      CHECK(same_bits(got, want));
    }
  }
  unsigned char hb[] = {0x00, 0x3C, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0x7B, 0x00, 0x7C, 0x00, 0x80};
  double hv[6];
  okf_flba_doubles(hb, 6, 2, 3, nan, hv);
  CHECK(hv[0] == 1 && hv[1] == -2 && hv[2] == 5.960464477539063e-08 && hv[3] == 65504 &&
        hv[4] == INFINITY && hv[5] == 0 && std::signbit(hv[5]));

  char text[37], want[64];
  unsigned char u[16];
  for (int i = 0; i < 16; i++) u[i] = (unsigned char) i;
  okf_uuid_text(u, text);
  CHECK(std::strcmp(text, "00010203-0405-0607-0809-0a0b0c0d0e0f") == 0);
  for (int t = 0; t < 1000; t++) {
    for (int i = 0; i < 16; i++) u[i] = (unsigned char) rnd();
    okf_uuid_text(u, text);
    std::snprintf(want, sizeof want,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10],
                  u[11], u[12], u[13], u[14], u[15]);
    CHECK(std::strcmp(text, want) == 0);
  }

  // Integers: random bytes against shifts and casts done here.
  std::vector<unsigned char> buf(8 * 5000);
  for (auto &x : buf) x = (unsigned char) rnd();
  std::vector<double> d(10000);
  std::vector<int> iv(5000);
  for (int size : {4, 8})
    for (bool uns : {false, true}) {
      size_t n = buf.size() / size;
      okf_ints_to_double(buf.data(), n, size, uns, d.data());
      for (size_t i = 0; i < n; i++) {
        uint64_t v = 0;
        for (int j = size - 1; j >= 0; j--) v = v << 8 | buf[size * i + j];
        double w;
        if (size == 4) w = uns ? (double) (uint32_t) v : (double) (int32_t) (uint32_t) v;
        else w = uns ? (double) v : (double) (int64_t) v;
        CHECK(same_bits(d[i], w));
      }
    }
  // Ties and carries of the 64-bit roundings.
  const uint64_t edge[] = {0, 1, (1ull << 53) + 1, (1ull << 53) + 3, (1ull << 54) + 2,
                           (1ull << 63) + (1ull << 10), (1ull << 63) + (1ull << 10) + 1,
                           (1ull << 63) - 1, (1ull << 63) - (1ull << 9), ~0ull, ~0ull - (1ull << 10),
                           0xFFFFFFFFull, 0x100000000ull, 0x80000000FFFFFFFFull,
                           0xFFFFFFFF00000000ull, 0x0020000000000001ull << 8};
  for (uint64_t e : edge) {
    unsigned char le[8];
    for (int j = 0; j < 8; j++) le[j] = (unsigned char) (e >> (8 * j));
    double g[2];
    okf_ints_to_double(le, 1, 8, true, g);
    okf_ints_to_double(le, 1, 8, false, g + 1);
    CHECK(same_bits(g[0], (double) e));
    CHECK(same_bits(g[1], (double) (int64_t) e));
  }
  okf_i32_to_int(buf.data(), 5000, iv.data());
  for (size_t i = 0; i < 5000; i++)
    CHECK(iv[i] == (int32_t) ((uint32_t) buf[4 * i] | (uint32_t) buf[4 * i + 1] << 8 |
                              (uint32_t) buf[4 * i + 2] << 16 | (uint32_t) buf[4 * i + 3] << 24));
  unsigned char ff[8];
  std::memset(ff, 0xFF, 8);
  okf_ints_to_double(ff, 1, 8, false, d.data());
  CHECK(d[0] == -1);
  okf_ints_to_double(ff, 1, 8, true, d.data());
  CHECK(d[0] == 0x1p64);

  // -2^31 found wherever it is, across block boundaries; absent otherwise.
  std::vector<unsigned char> z(4 * 6000, 0);
  CHECK(!okf_i32_has_min(z.data(), 6000));
  CHECK(!okf_i32_has_min(z.data(), 0));
  for (size_t at : {0, 1, 2047, 2048, 2049, 4095, 5999}) {
    z[4 * at + 3] = 0x80;
    CHECK(okf_i32_has_min(z.data(), 6000));
    CHECK(!okf_i32_has_min(z.data(), at));  // only values before it
    z[4 * at + 3] = 0;
  }
  z[3] = 0x80;
  z[2] = 1;  // 0x80010000 is not -2^31
  CHECK(!okf_i32_has_min(z.data(), 6000));
}

// ---- INT64 encoder ----------------------------------------------------------

static std::string encode_failure(const std::vector<double> &x, bool micros) {
  std::vector<unsigned char> out(8 * x.size());
  try {
    okf_i64_encode(x.data(), x.size(), micros, out.data());
  } catch (const okf_error &e) {
    return e.text;
  }
  return "";
}

static void test_encode() {
  std::vector<double> x = {1, -1, -0x1p63 + 1024, 0x1p63 - 1024};
  std::vector<unsigned char> out(8 * x.size());
  okf_i64_encode(x.data(), x.size(), false, out.data());
  const unsigned char want[] = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0x00, 0x04, 0, 0, 0, 0, 0, 0x80, 0x00, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  CHECK(std::memcmp(out.data(), want, sizeof want) == 0);

  CHECK(encode_failure({1, 1.5}, false) == "parquet: internal: 1.5 is not a 64-bit whole number");
  CHECK(encode_failure({-0x1p63}, false) == "parquet: internal: -9.22337e+18 is not a 64-bit whole number");
  CHECK(encode_failure({0x1p63}, true) == "parquet: internal: 9.22337e+18 is not a 64-bit whole number");
  CHECK(encode_failure({std::nan("")}, true) == "parquet: internal: nan is not a 64-bit whole number");
  CHECK(encode_failure({9223372036855.0}, true) ==
        "parquet: internal: 9.22337e+12 seconds is past the range of a TIMESTAMP");
  CHECK(encode_failure({1.5, 0.5}, true) == "");

  // Random doubles: the encoder writes exactly okf_micros_from_seconds.
  std::vector<double> y(10000);
  for (auto &v : y) v = (double) rnd_range(-4000000000LL, 4000000000LL) + (double) (rnd() >> 11) * 0x1p-53;
  std::vector<unsigned char> o(8 * y.size());
  okf_i64_encode(y.data(), y.size(), true, o.data());
  for (size_t i = 0; i < y.size(); i++) {
    int64_t c, w;
    std::memcpy(&c, &o[8 * i], 8);
    CHECK(micros_reference(y[i], &w) && c == w);
  }

  double u[] = {NAN, std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY,
                9223372036855.0, 1.5, -0.0};
  int fit[7];
  okf_usfit(u, 7, fit, -99);
  CHECK(fit[0] == -99 && fit[1] == -99 && fit[2] == 0 && fit[3] == 0 && fit[4] == 0 &&
        fit[5] == 1 && fit[6] == 1);
}

int main() {
  test_secs();
  test_micros();
  test_decimals();
  test_float16_uuid_ints();
  test_encode();
  return check_summary("pq_values");
}
