// Test pages shared by the benchmarks: text-like, numeric-column-like and
// incompressible bytes, generated deterministically.
#ifndef OKF_BENCH_DATA_H
#define OKF_BENCH_DATA_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

typedef std::vector<std::uint8_t> bench_bytes;

inline bench_bytes bench_text(std::size_t n) {
  static const char *words[] = {"the", "parquet", "page", "column", "value", "of",
                                "and", "snappy", "row", "group", "schema", "a",
                                "to", "in", "data", "file", "is", "2024-01-15",
                                "Zurich", "customer", "order", "shipped", "42"};
  std::mt19937 rng(1);
  bench_bytes out;
  out.reserve(n + 32);
  int k = 0;
  while (out.size() < n) {
    const char *w = words[rng() % (sizeof words / sizeof *words)];
    out.insert(out.end(), w, w + std::strlen(w));
    out.push_back(++k % 12 == 0 ? '\n' : ' ');
  }
  out.resize(n);
  return out;
}

// Little-endian int64 values of a slowly growing id column mixed with
// prices as doubles: the kind of bytes PLAIN numeric pages hold.
inline bench_bytes bench_numeric(std::size_t n) {
  std::mt19937 rng(2);
  bench_bytes out(n);
  std::int64_t id = 1000000;
  for (std::size_t i = 0; i + 16 <= n; i += 16) {
    id += 1 + rng() % 3;
    double price = (double) (rng() % 10000) / 100.0;
    std::memcpy(&out[i], &id, 8);
    std::memcpy(&out[i + 8], &price, 8);
  }
  return out;
}

inline bench_bytes bench_random(std::size_t n) {
  std::mt19937_64 rng(3);
  bench_bytes out(n);
  for (std::size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = rng();
    std::memcpy(&out[i], &v, 8);
  }
  return out;
}

// Best time in seconds of f over reps runs.
template <class F> double bench_best(int reps, F &&f) {
  double best = 1e30;
  for (int r = 0; r < reps; r++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

#endif
