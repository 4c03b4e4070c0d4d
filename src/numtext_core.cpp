/*
 * Validates, converts and rewrites decimal texts with "." as the mark: okf_number_text checks the
 * grammar, then the caller converts with okf_number_value, or, for values outside the normal
 * double range, uses okf_number_rewrite to put in the locale's decimal point for strtod.
 */
#include "numtext_core.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace {

// Below '0' the subtraction wraps to a large unsigned value, so one comparison tests both ends.
inline bool is_digit(char c) { return (unsigned char) (c - '0') < 10; }

}  // namespace

bool okf_number_text(const char *s, std::size_t n) {
  // The zero byte at s[n] ends every loop below.
  const char *p = s;
  if (*p == '+' || *p == '-') p++;
  const char *digits = p;
  while (is_digit(*p)) p++;
  bool any = p != digits;
  if (*p == '.') {
    p++;
    const char *frac = p;
    while (is_digit(*p)) p++;
    any = any || p != frac;
  }
  // A lone sign, a bare "." or "e5" has no digit and is refused.
  if (!any) return false;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    const char *exp = p;
    while (is_digit(*p)) p++;
    if (p == exp) return false;
  }
  // Stopping before s + n means a stray character or an early zero byte.
  return p == s + n;
}

bool okf_number_value(const char *s, std::size_t n, double *out) {
  // from_chars takes no "+" sign; otherwise its grammar contains ours.
  if (n > 0 && s[0] == '+') s++, n--;
  double v;
  std::from_chars_result r = std::from_chars(s, s + n, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != s + n) return false;
  *out = v;
  return true;
}

void okf_number_rewrite(const char *s, std::size_t n, const char *dp,
                        std::size_t dpn, char *out) {
  const void *dot = std::memchr(s, '.', n);
  if (dot == nullptr) {
    std::memcpy(out, s, n);
    out[n] = '\0';
    return;
  }
  // For "1.5" with dp ",": k is 1, out becomes "1,5", and the zero lands at n - 1 + dpn = 3.
  std::size_t k = (std::size_t) (static_cast<const char *>(dot) - s);
  std::memcpy(out, s, k);
  std::memcpy(out + k, dp, dpn);
  std::memcpy(out + k + dpn, s + k + 1, n - k - 1);
  out[n - 1 + dpn] = '\0';
}
