// Decompression throughput of our LZ4 block decoder against liblz4's
// LZ4_decompress_safe on the same blocks (1 MiB of text, of a numeric column,
// of short-period runs; LZ4_compress_default and HC level 9).  Run by hand:
//   g++ -std=c++17 -O2 -Isrc bench/lz4_bench.cpp src/lz4_core.cpp -llz4
//     -o /tmp/lz4_bench; /tmp/lz4_bench
// Each figure is the best of 15 runs of 20 decodes; "ratio" is our
// throughput over liblz4's (1.0 = as fast).
#include <lz4.h>
#include <lz4hc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_data.h"
#include "lz4_core.h"
#include "okf_core.h"

static bench_bytes bench_runs(std::size_t n) {
  std::mt19937 rng(4);
  bench_bytes out;
  out.reserve(n);
  while (out.size() < n) {
    const std::size_t period = 1 + rng() % 12, len = 8 + rng() % 200;
    std::uint8_t pat[12];
    for (auto &p : pat) p = (std::uint8_t) rng();
    for (std::size_t k = 0; k < len && out.size() < n; k++) out.push_back(pat[k % period]);
  }
  return out;
}

static void one(const char *name, const bench_bytes &x, int hc) {
  bench_bytes c(LZ4_compressBound((int) x.size()));
  const int m = hc ? LZ4_compress_HC((const char *) x.data(), (char *) c.data(), (int) x.size(), (int) c.size(), hc)
                   : LZ4_compress_default((const char *) x.data(), (char *) c.data(), (int) x.size(), (int) c.size());
  c.resize(m);
  bench_bytes a(x.size()), b(x.size());
  const int reps = 20;
  const double ours = bench_best(15, [&] {
    for (int r = 0; r < reps; r++) okf_lz4_decode_block(c.data(), c.size(), a.data(), a.size());
  });
  const double theirs = bench_best(15, [&] {
    for (int r = 0; r < reps; r++)
      if (LZ4_decompress_safe((const char *) c.data(), (char *) b.data(), m, (int) b.size()) != (int) x.size())
        std::abort();
  });
  if (a != x || b != x) std::abort();
  const double mb = (double) x.size() * reps / 1e6;
  std::printf("%-8s %-7s ratio %5.2f:1  ours %6.0f MB/s  liblz4 %6.0f MB/s  ratio %.2f\n", name,
              hc ? "HC 9" : "default", (double) x.size() / m, mb / ours, mb / theirs, theirs / ours);
}

int main() {
  const std::size_t n = 1 << 20;
  const bench_bytes text = bench_text(n), numeric = bench_numeric(n), runs = bench_runs(n);
  for (int hc : {0, 9}) {
    one("text", text, hc);
    one("numeric", numeric, hc);
    one("runs", runs, hc);
  }
  return 0;
}
