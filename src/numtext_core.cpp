#include "numtext_core.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool okf_number_text(const char *s, std::size_t n) {
  std::size_t i = 0;
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  std::size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_digit(s[i])) i++, int_digits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && is_digit(s[i])) i++, frac_digits++;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    if (i < n && (s[i] == '+' || s[i] == '-')) i++;
    std::size_t exp_digits = 0;
    while (i < n && is_digit(s[i])) i++, exp_digits++;
    if (exp_digits == 0) return false;
  }
  return i == n;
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
  std::size_t k = (std::size_t) (static_cast<const char *>(dot) - s);
  std::memcpy(out, s, k);
  std::memcpy(out + k, dp, dpn);
  std::memcpy(out + k + dpn, s + k + 1, n - k - 1);
  out[n - 1 + dpn] = '\0';
}
