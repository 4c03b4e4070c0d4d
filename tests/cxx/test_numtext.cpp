// Number texts: the grammar against a regular expression, and the values
// against strtod (C locale) on 10^6 random texts; the rewrite for a locale
// whose decimal mark is not ".".
#include "check.h"
#include "numtext_core.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <random>
#include <regex>
#include <string>

// Compares bit patterns, so +0 and -0 differ and a NaN equals itself, where == would say
// otherwise.
static bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int main() {
  // strtod takes "." as the decimal mark in the C locale, which the reference values rely on.
  std::setlocale(LC_ALL, "C");
  // A fixed seed makes every run build the same million texts, so any failing text comes back.
  std::mt19937_64 rng(7);
  auto pick = [&](int n) { return (int) (rng() % (unsigned) n); };
  const std::regex grammar("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?");

  // Texts built from the grammar's pieces and a few strangers.
  const char *alphabet = "0123456789.eE+- x,";
  long fast = 0, slow = 0, accepted = 0;
  for (int i = 0; i < 1000000; i++) {
    std::string s;
    // One text in four is random characters and is mostly rejected; the rest follow the grammar,
    // such as "-0123.4e+57".
    if (pick(4) == 0) {
      int len = pick(12);
      for (int k = 0; k < len; k++) s += alphabet[pick(18)];
    } else {
      if (pick(3) == 0) s += "+-"[pick(2)];
      // One text in five has no integer digits; the others have 1 to 17 digits, or 1 to 40 one
      // time in ten.
      int intd = pick(5) == 0 ? 0 : 1 + pick(pick(10) == 0 ? 40 : 17);
      for (int k = 0; k < intd; k++) s += (char) ('0' + pick(10));
      // With no integer digits the point is forced and the fraction gets at least one digit, since
      // a lone "." is outside the grammar.
      if (pick(2) || intd == 0) {
        s += '.';
        int frac = (intd == 0 ? 1 : 0) + pick(pick(10) == 0 ? 40 : 17);
        for (int k = 0; k < frac; k++) s += (char) ('0' + pick(10));
      }
      if (pick(2)) {
        s += "eE"[pick(2)];
        if (pick(2)) s += "+-"[pick(2)];
        // Exponents are mostly below 330; one in eight goes up to 999, so overflow and underflow
        // both occur.
        int e = pick(8) == 0 ? pick(1000) : pick(330);
        s += std::to_string(e);
      }
    }
    bool ours = okf_number_text(s.data(), s.size());
    bool theirs = std::regex_match(s, grammar);
    CHECK_MSG(ours == theirs, "[%s]", s.c_str());
    if (!ours) continue;
    accepted++;
    double want = std::strtod(s.c_str(), nullptr), got;
    // A false return means the text was not valued here, and only the range check below applies.
    if (okf_number_value(s.data(), s.size(), &got)) {
      fast++;
      CHECK_MSG(same(got, want), "[%s]", s.c_str());
    } else {
      slow++;
      // Only values outside the normal range are left to strtod.
      CHECK_MSG(std::isinf(want) || std::fabs(want) < 2.2250738585072014e-308, "[%s]", s.c_str());
    }
  }
  std::printf("%ld accepted (%ld by from_chars, %ld left to strtod)\n", accepted, fast, slow);
  // Over half the texts must be valued without strtod, so a path that declines everything fails.
  CHECK_MSG(fast > 500000, "most texts");

  // The rewrite with a locale's decimal mark.
  char out[64];
  okf_number_rewrite("-1.5e3", 6, ",", 1, out);
  CHECK_MSG(std::strcmp(out, "-1,5e3") == 0, "[%s]", out);
  okf_number_rewrite("12", 2, ",", 1, out);
  CHECK_MSG(std::strcmp(out, "12") == 0, "[%s]", out);
  okf_number_rewrite(".5", 2, "<dp>", 4, out);
  CHECK_MSG(std::strcmp(out, "<dp>5") == 0, "[%s]", out);
  okf_number_rewrite("7.", 2, ",", 1, out);
  CHECK_MSG(std::strcmp(out, "7,") == 0, "[%s]", out);
  // Without the German locale the strtod_l checks are skipped.
  locale_t de = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", (locale_t) 0);
  if (de != (locale_t) 0) {
    okf_number_rewrite("1.5e999", 7, ",", 1, out);
    // The rewritten text must still parse in that locale, overflow included.
    CHECK_MSG(std::isinf(strtod_l(out, nullptr, de)), "[%s]", out);
    okf_number_rewrite("2.5", 3, ",", 1, out);
    CHECK_MSG(strtod_l(out, nullptr, de) == 2.5, "[%s]", out);
    freelocale(de);
  }

  return check_summary("numtext");
}
