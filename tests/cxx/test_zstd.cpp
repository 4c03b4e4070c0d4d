// Zstandard entropy primitives and XXH64: backward bit-streams, FSE table
// descriptions and table builds, and XXH64 against the xxhsum program on
// random inputs of many lengths (skipped with a message when xxhsum is
// absent).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "zstd_core.h"
#include "zstd_test_counts.h"

static const int LL_DEF[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                               2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
static const int ML_DEF[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
static const int OF_DEF[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                               1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

static void test_bits() {
  const uint8_t one[1] = {0xB5};  // 1011 0101
  CHECK(zstd_peek_bits(one, 3, 5) == (0x5u << 2));  // bits 2..0 = 101, then 00
  CHECK(zstd_peek_bits(one, 0, 5) == 0);
  CHECK(zstd_peek_bits(one, -4, 3) == 0);
  CHECK(zstd_peek_bits(one, 8, 0) == 0);
  CHECK(zstd_peek_bits(one, 8, 4) == 0xB);
  CHECK(zstd_peek_bits(one, 6, 2) == 0x3);  // bits 5, 4

  // The fast path (64 bits or more below the position) agrees with a
  // bit-by-bit reading everywhere.
  std::mt19937 rng(6);
  std::vector<uint8_t> s(40);
  for (auto &b : s) b = (uint8_t) rng();
  auto bit = [&](int64_t i) { return i < 0 ? 0u : (s[(size_t) i / 8] >> (i % 8)) & 1u; };
  for (int64_t pos = -3; pos <= 320; pos++)
    for (unsigned n = 0; n <= 56; n += (n < 12 ? 1 : 11)) {
      uint64_t want = 0;
      for (unsigned k = 0; k < n; k++) want = (want << 1) | bit(pos - 1 - k);
      if (pos <= 0) want = 0;
      uint64_t got = zstd_peek_bits(s.data(), pos, n);
      if (got != want) {
        std::printf("peek pos %lld n %u\n", (long long) pos, n);
        CHECK(got == want);
        return;
      }
      uint64_t c = zstd_bits_below(s.data(), pos);
      unsigned valid = pos >= 64 ? 57 : 64;
      if (n <= valid && ((c >> 1) >> (63 - n)) != want) {
        std::printf("bits_below pos %lld n %u\n", (long long) pos, n);
        CHECK(false);
        return;
      }
    }

  const uint8_t a[3] = {0xFF, 0x00, 0x01}, b[3] = {0xFF, 0x00, 0x80};
  CHECK(zstd_stream_start(a, 3) == 16);
  CHECK(zstd_stream_start(b, 3) == 23);
}

static void test_read_counts() {
  int16_t counts[64];
  unsigned log;
  uint64_t used;
  const uint8_t x = 0;
  CHECK(!fse_read_counts(&x, 0, 35, 9, counts, &log, &used));

  // The three predefined distributions go through a description and back.
  struct { const int *c; unsigned n, log, max_sym, max_log; } defs[] = {
      {LL_DEF, 36, 6, 35, 9}, {ML_DEF, 53, 6, 52, 9}, {OF_DEF, 29, 5, 31, 8}};
  for (auto &d : defs) {
    std::vector<int> v(d.c, d.c + d.n);
    std::vector<uint8_t> desc = write_counts(v, d.log);
    std::vector<uint8_t> more = desc;
    more.push_back(0xAA);
    more.push_back(0x55);
    CHECK(fse_read_counts(more.data(), more.size(), d.max_sym, d.max_log, counts, &log, &used));
    CHECK(log == d.log);
    CHECK(used == desc.size());  // bytes left over are not taken
    bool same = true;
    for (unsigned s = 0; s <= d.max_sym; s++)
      if (counts[s] != (s < d.n ? d.c[s] : 0)) same = false;
    CHECK(same);
    // A description cut before its last byte needs bits beyond its end.
    CHECK(!fse_read_counts(desc.data(), desc.size() - 1, d.max_sym, d.max_log, counts, &log,
                           &used));
  }

  // Accuracy log 10 (low nibble 5) is refused where 9 is the largest.
  std::vector<int> big(2, 512);
  std::vector<uint8_t> d10 = write_counts(big, 10);
  CHECK(d10[0] % 16 == 5);
  CHECK(!fse_read_counts(d10.data(), d10.size(), 35, 9, counts, &log, &used));
  CHECK(fse_read_counts(d10.data(), d10.size(), 35, 10, counts, &log, &used));
  CHECK(log == 10 && counts[0] == 512 && counts[1] == 512 && counts[2] == 0);

  // A zero run that reaches past the largest symbol.
  std::vector<int> zeros = {0, 0, 0, 0, 0, 0, 0, 32};
  std::vector<uint8_t> dz = write_counts(zeros, 5);
  CHECK(fse_read_counts(dz.data(), dz.size(), 7, 6, counts, &log, &used));
  CHECK(counts[7] == 32 && counts[3] == 0);
  CHECK(!fse_read_counts(dz.data(), dz.size(), 5, 6, counts, &log, &used));
  // Counts that do not reach the total before the largest symbol.
  std::vector<int> part = {16, 8, 8};
  std::vector<uint8_t> dp = write_counts(part, 5);
  CHECK(fse_read_counts(dp.data(), dp.size(), 2, 6, counts, &log, &used));
  CHECK(!fse_read_counts(dp.data(), dp.size(), 1, 6, counts, &log, &used));
}

static void test_build_table() {
  fse_cell t[512];
  int16_t c[64];
  for (int i = 0; i < 36; i++) c[i] = (int16_t) LL_DEF[i];
  CHECK(fse_build_table(t, c, 36, 6));
  // -1 counts at the last symbols sit at the top, last symbol lowest.
  for (int k = 0; k < 4; k++) {
    CHECK(t[63 - k].symbol == 32 + k);
    CHECK(t[63 - k].nbits == 6 && t[63 - k].base == 0);
  }
  for (int i = 0; i < 53; i++) c[i] = (int16_t) ML_DEF[i];
  CHECK(fse_build_table(t, c, 53, 6));
  for (int i = 0; i < 29; i++) c[i] = (int16_t) OF_DEF[i];
  CHECK(fse_build_table(t, c, 29, 5));
  // Every next state of a built table lies inside it.
  bool inside = true;
  for (int i = 0; i < 32; i++)
    if (t[i].base + (1u << t[i].nbits) > 32) inside = false;
  CHECK(inside);

  int16_t bad[65] = {0};
  bad[0] = 32;
  CHECK(fse_build_table(t, bad, 1, 5));
  CHECK(t[0].symbol == 0 && t[0].nbits == 0 && t[31].base == 31);
  CHECK(!fse_build_table(t, bad, 65, 5));  // more than 64 symbols
  bad[0] = -2;
  CHECK(!fse_build_table(t, bad, 1, 5));   // a count below -1
  bad[0] = 31;
  CHECK(!fse_build_table(t, bad, 1, 5));   // does not fill the table
  int16_t minus[3] = {-1, -1, -1};
  CHECK(!fse_build_table(t, minus, 3, 1));  // more -1 cells than the table has
}

static void test_xxh64() {
  const uint8_t *none = reinterpret_cast<const uint8_t *>("");
  CHECK(zstd_xxh64(none, 0, 0) == 0xEF46DB3751D8E999ULL);
  const uint8_t *abc = reinterpret_cast<const uint8_t *>("abc");
  CHECK(zstd_xxh64(abc, 3, 0) == 0x44BC2CF5AD770999ULL);

  if (std::system("command -v xxhsum >/dev/null 2>&1") != 0) {
    std::printf("xxh64: xxhsum is not available, comparison skipped\n");
    return;
  }
  char dir[] = "/tmp/okf-xxh64-XXXXXX";
  if (!mkdtemp(dir)) {
    CHECK(false);
    return;
  }
  std::mt19937_64 rng(64);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 80; n++) lengths.push_back(n);
  for (size_t n : {95, 96, 97, 127, 128, 129, 255, 1000, 4096, 65535, 65536, 131073, 1000003})
    lengths.push_back(n);
  for (int i = 0; i < 20; i++) lengths.push_back(rng() % 20000);
  std::vector<uint64_t> mine;
  std::string cmd = "cd " + std::string(dir) + " && xxhsum -H64";
  for (size_t i = 0; i < lengths.size(); i++) {
    std::vector<uint8_t> data(lengths[i]);
    for (auto &b : data) b = (uint8_t) rng();
    mine.push_back(zstd_xxh64(data.data(), data.size(), 0));
    std::string name = std::string(dir) + "/f" + std::to_string(i);
    FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) {
      CHECK(false);
      return;
    }
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    cmd += " f" + std::to_string(i);
  }
  FILE *p = popen(cmd.c_str(), "r");
  char line[512];
  size_t seen = 0;
  while (p && std::fgets(line, sizeof line, p)) {
    unsigned long long h;
    char name[256];
    if (std::sscanf(line, "%llx %255s", &h, name) != 2 || name[0] != 'f') continue;
    size_t i = (size_t) std::strtoul(name + 1, nullptr, 10);
    if (i >= mine.size()) continue;
    seen++;
    if (mine[i] != h) {
      std::printf("xxh64 differs for %zu bytes\n", lengths[i]);
      CHECK(mine[i] == h);
    }
  }
  if (p) pclose(p);
  CHECK(seen == lengths.size());
  std::system((std::string("rm -rf ") + dir).c_str());
}

int main() {
  test_bits();
  test_read_counts();
  test_build_table();
  test_xxh64();
  return check_summary("zstd primitives");
}
