// The level decoder of nested columns (okf_pq_levels_hybrid_values):
// levels of every width made by the writer's hybrid encoder decode back to
// themselves, runs of either kind, cut anywhere the count allows; levels
// above the maximum and runs that end early are damage naming the page.
#include "okf_core.h"
#include "pq_hybrid_encode_core.h"
#include "pq_levels_core.h"
#include "pq_where_core.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "check.h"
#include "test_rng.h"

namespace {

const okf_pq_where AT{"a.list.element", 2, 3};

// "" on success (the levels and the count of max_level checked), else the
// message.
std::string decode(int32_t max_level, const std::vector<uint8_t> &bytes, int64_t n,
                   std::vector<uint8_t> *out, int64_t *top) {
  out->assign((std::size_t) n + 1, 0xEE);
  try {
    *top = okf_pq_levels_hybrid_values(AT, "repetition", max_level, bytes.data(), bytes.size(),
                                       n, out->data());
  } catch (const okf_error &e) {
    return e.text;
  }
  CHECK((*out)[(std::size_t) n] == 0xEE);  // nothing past n
  return "";
}

std::vector<uint8_t> encode(const std::vector<uint8_t> &v, int width) {
  std::vector<uint8_t> b(okf_hybrid_bound(v.size(), width) + 1);
  b.resize(okf_hybrid_encode8(v.data(), v.size(), width, b.data()));
  return b;
}

void test_round_trips() {
  for (int32_t max_level : {1, 2, 3, 7, 8, 100, 255}) {
    const int width = okf_pq_level_width(max_level);
    for (int trial = 0; trial < 40; trial++) {
      // Runs of repeats (RLE) and of mixed levels (bit-packed).
      std::vector<uint8_t> v;
      const int n = (int) (rnd_below(3000));
      while ((int) v.size() < n) {
        const uint8_t x = (uint8_t) (rnd_below((uint64_t) max_level + 1));
        const int len = (int) (rnd_below(4) == 0 ? rnd_below(40) : 1);
        for (int k = 0; k < len && (int) v.size() < n; k++) v.push_back(x);
      }
      const std::vector<uint8_t> b = encode(v, width);
      std::vector<uint8_t> out;
      int64_t top = -1;
      CHECK(decode(max_level, b, (int64_t) v.size(), &out, &top) == "");
      int64_t want = 0;
      for (uint8_t x : v) want += x == max_level;
      CHECK(top == want);
      CHECK(std::equal(v.begin(), v.end(), out.begin()));
      // Fewer levels than the runs hold: only those are written.
      if (!v.empty()) {
        const int64_t k = (int64_t) rnd_below(v.size());
        CHECK(decode(max_level, b, k, &out, &top) == "");
        CHECK(std::equal(v.begin(), v.begin() + k, out.begin()));
      }
    }
  }
}

void test_damage() {
  std::vector<uint8_t> out;
  int64_t top;
  const std::string page = "page 3 of column 'a.list.element' in row group 2";
  // An RLE run of 3 (width 2) and a bit-packed group holding a 3, for a
  // maximum of 2.
  CHECK(decode(2, {6, 3}, 3, &out, &top) ==
        "parquet: " + page + " has a repetition level of 3, above its maximum of 2");
  CHECK(decode(2, encode({0, 1, 3, 0}, 2), 4, &out, &top) ==
        "parquet: " + page + " has a repetition level of 3, above its maximum of 2");
  // Runs that end early, and a bit-packed run cut short.
  CHECK(decode(1, {8, 1}, 9, &out, &top) ==
        "parquet: the repetition levels of " + page +
            " are damaged (RLE data ran out after 4 of 9 values)");
  std::string cut = decode(3, {3, 0xFF}, 8, &out, &top);
  CHECK(cut.rfind("parquet: the repetition levels of " + page + " are damaged (", 0) == 0);
  CHECK(decode(1, {}, 0, &out, &top) == "" && top == 0);
}

}  // namespace

int main() {
  test_round_trips();
  test_damage();
  return check_summary("pq_levels");
}
