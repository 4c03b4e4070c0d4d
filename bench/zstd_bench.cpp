// Decompression throughput of our Zstandard decoder against libzstd's
// ZSTD_decompress on the same frames (levels 1, 3, 19; text, a numeric
// column and random bytes; pages of 64 KiB, 1 MiB and 16 MiB).  Run by hand:
//   g++ -std=c++17 -O2 -Isrc bench/zstd_bench.cpp src/*_core.cpp -lzstd -lz \
//     -o /tmp/zstd_bench && /tmp/zstd_bench
// Each figure is the median of 7 timings of at least 0.1 s, ours and
// libzstd's taken in turn; "ratio" is our throughput over libzstd's (1.0 =
// as fast).
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zstd_core.h"

static std::vector<uint8_t> make_text(size_t n, std::mt19937_64 &rng) {
  static const char *words[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it",
                                "as", "was", "with", "be", "by", "on", "not", "he", "this",
                                "are", "or", "his", "from", "at", "which", "but", "have", "an",
                                "had", "they", "you", "were", "parquet", "column", "page",
                                "value", "record", "stream", "window", "frame", "table", "offset"};
  const size_t nw = sizeof words / sizeof words[0];
  std::vector<uint8_t> v;
  v.reserve(n + 16);
  std::geometric_distribution<int> pick(0.12);
  while (v.size() < n) {
    size_t w = (size_t) pick(rng) % nw;
    for (const char *c = words[w]; *c; c++) v.push_back((uint8_t) *c);
    v.push_back(rng() % 11 == 0 ? '\n' : ' ');
  }
  v.resize(n);
  return v;
}

// A PLAIN page of doubles: a random walk of prices with two decimals.
static std::vector<uint8_t> make_numeric(size_t n, std::mt19937_64 &rng) {
  std::vector<uint8_t> v(n);
  std::normal_distribution<double> step(0, 0.5);
  double x = 100;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x += step(rng);
    double r = std::round(x * 100) / 100;
    std::memcpy(&v[i], &r, 8);
  }
  return v;
}

static std::vector<uint8_t> make_random(size_t n, std::mt19937_64 &rng) {
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = (uint8_t) rng();
  return v;
}

// Seconds per call of f and of g, each the median of 7 timings of at least
// 0.1 s; the two are timed in turn so that both see the same machine load.
template <class F, class G>
static void median_seconds(F &&f, G &&g, double *tf, double *tg) {
  auto time_one = [](auto &&h) {
    int calls = 0;
    auto t0 = std::chrono::steady_clock::now();
    double el;
    do {
      h();
      calls++;
      el = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (el < 0.1);
    return el / calls;
  };
  double a[7], b[7];
  for (int rep = 0; rep < 7; rep++) {
    a[rep] = time_one(f);
    b[rep] = time_one(g);
  }
  std::sort(a, a + 7);
  std::sort(b, b + 7);
  *tf = a[3];
  *tg = b[3];
}

int main() {
  std::mt19937_64 rng(6);
  const size_t sizes[] = {64 << 10, 1 << 20, 16 << 20};
  const char *size_names[] = {"64KiB", "1MiB", "16MiB"};
  const int levels[] = {1, 3, 19};
  const char *kinds[] = {"text", "numeric", "random"};
  zstd_state *st = (zstd_state *) std::malloc(sizeof(zstd_state));
  std::printf("%-8s %-6s %5s %9s %10s %10s %6s\n", "data", "page", "level", "ratio_cz",
              "ours_MB/s", "zstd_MB/s", "ratio");
  for (int k = 0; k < 3; k++) {
    for (int s = 0; s < 3; s++) {
      size_t n = sizes[s];
      std::vector<uint8_t> raw = k == 0 ? make_text(n, rng) : k == 1 ? make_numeric(n, rng)
                                                                    : make_random(n, rng);
      for (int level : levels) {
        std::vector<uint8_t> z(ZSTD_compressBound(n));
        size_t zn = ZSTD_compress(z.data(), z.size(), raw.data(), n, level);
        if (ZSTD_isError(zn)) return 1;
        std::vector<uint8_t> a(n), b(n);
        zstd_decompress(st, z.data(), zn, a.data(), n);
        size_t r = ZSTD_decompress(b.data(), n, z.data(), zn);
        if (r != n || a != raw || b != raw) {
          std::printf("mismatch\n");
          return 1;
        }
        double ours, peer;
        median_seconds([&] { zstd_decompress(st, z.data(), zn, a.data(), n); },
                       [&] { ZSTD_decompress(b.data(), n, z.data(), zn); }, &ours, &peer);
        std::printf("%-8s %-6s %5d %9.2f %10.0f %10.0f %6.2f\n", kinds[k], size_names[s], level,
                    (double) n / zn, n / ours / 1e6, n / peer / 1e6, peer / ours);
        std::fflush(stdout);
      }
    }
  }
  std::free(st);
  return 0;
}
