// Fixed-width Parquet values, R-free: PLAIN INT32/INT64 integers, INT64 and
// INT96 timestamps as exactly rounded seconds, FIXED_LEN_BYTE_ARRAY decimals,
// UUIDs and half-precision floats, and the INT64 encoder for writing.
//
// The decoders trust their caller for positions and counts: the registered
// routines test that n values of `size` bytes lie inside the buffer before
// calling them.  Every byte pattern is a valid value, so nothing here fails
// on data; only okf_i64_encode reports bad values (with okf_throw).
#ifndef OKF_PQ_VALUES_CORE_H
#define OKF_PQ_VALUES_CORE_H

#include <cstddef>
#include <cstdint>

// The host stores integers and doubles little-endian, as PLAIN does (their
// bytes then copy as they are); false where the compiler does not say.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool okf_host_le = true;
#else
constexpr bool okf_host_le = false;
#endif

// ---- argument tests -------------------------------------------------------

// The decoders' argument tests, in their order.  Each returns true when the
// arguments are valid, and then stores the 0-based offset of the first value
// (pos truncated, minus 1) and the count (n truncated); n values of `size`
// bytes from there lie inside a buffer of len bytes.  NaN fails every test.
// INT32/INT64: pos >= 1, n >= 0, size 4 or 8, the flag not NA.
bool okf_ints_args(double pos, double n, int size, bool flag_na, double len,
                   std::size_t *offset, std::size_t *count);
// Timestamps: pos >= 1, n >= 0, size 8 or 12, digits from okf_secs_digits
// not 0, size 12 only with digits 9.
bool okf_secs_args(double pos, double n, int size, int digits, double len,
                   std::size_t *offset, std::size_t *count);
// FIXED_LEN_BYTE_ARRAY: pos >= 1, 0 <= n <= 2^31 - 1, size a whole number
// from 1 to 2^31 - 1, kind 1 to 3, size 16 for kind 2 and 2 for kind 3.
bool okf_flba_args(double pos, double n, double size, int kind, double len,
                   std::size_t *offset, std::size_t *count);

// ---- INT32 / INT64 --------------------------------------------------------

// True when one of the n little-endian INT32 values at p is -2^31 (R's
// integer NA pattern, bytes 00 00 00 80).
bool okf_i32_has_min(const unsigned char *p, std::size_t n);
// n little-endian INT32 values as signed ints.
void okf_i32_to_int(const unsigned char *p, std::size_t n, int *out);
// n little-endian values of `size` (4 or 8) bytes, signed or unsigned, as
// doubles (64-bit values rounded to nearest, ties to even).
void okf_ints_to_double(const unsigned char *p, std::size_t n, int size,
                        bool is_unsigned, double *out);

// ---- timestamps ---------------------------------------------------------

// Decimal digits of a unit: 3 for 1000, 6 for 1e6, 9 for 1e9, 0 otherwise.
int okf_secs_digits(double per);
// n timestamps of `size` bytes (8: INT64 count of units; 12: INT96
// nanoseconds of the day and Julian day) as seconds since the epoch, each the
// exact quotient rounded once to the nearest double.  digits is 3, 6 or 9
// (9 only for size 12).  An INT64 count within 2^53 is one division; other
// values go through okf_secs_value.
void okf_secs_decode(const unsigned char *p, std::size_t n, int size,
                     int digits, double *out);
// The pieces of one conversion, for tests: q + r / per with 0 <= r < per.
// okf_secs_fast stores the value and returns true when the double arithmetic
// provably gives the correctly rounded result; okf_secs_text converts the
// exact decimal text with strtod; okf_secs_value picks between them.
bool okf_secs_fast(int64_t q, int64_t r, int64_t per, double *out);
double okf_secs_text(int64_t q, int64_t r, int64_t per, int digits);
double okf_secs_value(int64_t q, int64_t r, int64_t per, int digits);

// ---- INT64 encoding -----------------------------------------------------

// Seconds to whole microseconds, exact, ties to even.  Returns 1 and stores
// the count, or 0 (storing nothing) when x is not finite or the count does
// not fit in a signed 64-bit integer.
int okf_micros_from_seconds(double x, int64_t *out);
// Writes n doubles as 8-byte little-endian integers: whole numbers as they
// are, or (micros) seconds as microseconds.  Throws okf_error with the
// message for the first value that cannot be written.
void okf_i64_encode(const double *x, std::size_t n, bool micros,
                    unsigned char *out);
// Per value: `na` for NaN (NA included), 0 when infinite or out of the
// microsecond range, 1 otherwise.
void okf_usfit(const double *x, std::size_t n, int *out, int na);

// ---- FIXED_LEN_BYTE_ARRAY -------------------------------------------------

// A big-endian two's complement integer of `size` >= 1 bytes, rounded to the
// nearest double (ties to even); +-infinity beyond the range of doubles.
double okf_decimal_value(const unsigned char *b, std::size_t size);
// A little-endian IEEE half-precision value, exactly; `nan` is the NaN used
// for NaN patterns (negated when the sign bit is set).
double okf_float16_value(unsigned h, double nan);
// The 36-character lower-case text of a 16-byte UUID, NUL-terminated.
void okf_uuid_text(const unsigned char *b, char out[37]);
// n decimals (kind 1, `size` bytes each) or FLOAT16 values (kind 3, 2 bytes
// each) as doubles.
void okf_flba_doubles(const unsigned char *p, std::size_t n, std::size_t size,
                      int kind, double nan, double *out);

// ---- decimals -------------------------------------------------------------

// The nearest double (ties to even) to unscaled * 10^-scale, rounded once,
// for a scale of 0 to 1000.  A value within 2^53 and a scale of at most 22
// is one division of two exact doubles; any other is written as its exact
// decimal digits followed by "e-<scale>" and converted by a correctly
// rounding, locale-free parser.
double okf_decimal_scaled_i64(int64_t unscaled, int32_t scale);
// The same for a big-endian two's complement integer of `size` >= 1 bytes
// (any size: values too large for a double at any scale up to 1000 are
// +-infinity without being written out).
double okf_decimal_scaled_be(const uint8_t *be, std::size_t size, int32_t scale);

#endif
