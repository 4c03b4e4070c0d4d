// Decimal number texts with "." as the decimal mark, whatever the locale.
// R-free.
#ifndef OKF_NUMTEXT_CORE_H
#define OKF_NUMTEXT_CORE_H

#include <cstddef>

// True when s[0, n) is exactly  [+-]? (digits ("." digits?)? | "." digits)
// ([eE] [+-]? digits)?  with ASCII digits, and nothing else.  s[n] must be
// a zero byte (as in R's strings); a zero byte before it is refused.
bool okf_number_text(const char *s, std::size_t n);

// The value of an accepted text, correctly rounded and without the locale.
// False when the value lies outside the range of normal doubles (overflow,
// underflow); the caller then asks strtod, which rounds those its own way.
bool okf_number_value(const char *s, std::size_t n, double *out);

// Writes s[0, n) with its first "." replaced by dp[0, dpn), and a
// terminating zero, to out (room for n + dpn + 1 bytes).
void okf_number_rewrite(const char *s, std::size_t n, const char *dp,
                        std::size_t dpn, char *out);

#endif
