// Number texts: every accepted text must be read whole by strtod (C locale)
// and get strtod's value; the rewrite for a "," locale keeps the value.
#include "numtext_core.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

static locale_t comma_locale() {
  static locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t) 0);
  return de;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) return 0;
  std::string s(reinterpret_cast<const char *>(data), size);
  if (!okf_number_text(s.data(), s.size())) return 0;
  // The grammar admits only ASCII digits, signs, ".", "e" and "E".
  for (char c : s)
    if (!std::strchr("0123456789+-.eE", c) || c == '\0') std::abort();

  char *end = nullptr;
  double want = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) std::abort();
  double got;
  if (okf_number_value(s.data(), s.size(), &got)) {
    if (std::memcmp(&got, &want, sizeof got) != 0) std::abort();
  } else if (!(std::isinf(want) || std::fabs(want) < 2.2250738585072014e-308)) {
    std::abort();
  }

  if (locale_t de = comma_locale()) {
    std::string out(s.size() + 2, '\0');
    okf_number_rewrite(s.data(), s.size(), ",", 1, &out[0]);
    char *end2 = nullptr;
    double v = strtod_l(out.c_str(), &end2, de);
    if (std::memcmp(&v, &want, sizeof v) != 0) std::abort();
    if (*end2 != '\0') std::abort();
  }
  return 0;
}
