// Compression throughput and size of our LZ4 block compressor against
// liblz4's LZ4_compress_default, and of our two Snappy compressors against
// libsnappy's, on 1 MiB of text, of a numeric column and of random bytes.
// Run by hand:
//   g++ -std=c++17 -O2 -Isrc bench/codec_compress_bench.cpp src/lz4_core.cpp
//     src/snappy_core.cpp -llz4 -lsnappy -o /tmp/codec_compress_bench
//   /tmp/codec_compress_bench
// Each time is the best of 15 runs of 10 compressions.  "speed" is our
// throughput over the library's (1.0 = as fast); "size" is our output's
// length over the library's (below 1.0 = smaller).
#include <lz4.h>
#include <snappy-c.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_data.h"
#include "lz4_core.h"
#include "okf_core.h"
#include "snappy_core.h"

static const int REPS = 10;

static double mbs(std::size_t n, double s) { return (double) n * REPS / s / 1048576.0; }

static void lz4_row(const char *name, const bench_bytes &x) {
  bench_bytes a(okf_lz4_room(x.size())), b(LZ4_compressBound((int) x.size()));
  std::size_t ma = 0;
  int mb = 0;
  const double ours = bench_best(15, [&] {
    for (int r = 0; r < REPS; r++) ma = okf_lz4_compress_block(x.data(), x.size(), a.data(), nullptr);
  });
  const double theirs = bench_best(15, [&] {
    for (int r = 0; r < REPS; r++)
      mb = LZ4_compress_default((const char *) x.data(), (char *) b.data(), (int) x.size(),
                                (int) b.size());
  });
  bench_bytes back(x.size());
  okf_lz4_decode_block(a.data(), ma, back.data(), back.size());
  if (back != x) {
    std::printf("lz4 %s: round trip failed\n", name);
    std::exit(1);
  }
  std::printf("lz4    %-8s ours %7.0f MB/s %8zu B | liblz4 %7.0f MB/s %8d B | speed %.2f size %.3f\n",
              name, mbs(x.size(), ours), ma, mbs(x.size(), theirs), mb, theirs / ours,
              (double) ma / mb);
}

static void snappy_row(const char *name, const bench_bytes &x) {
  bench_bytes a(okf_snappy_room(x.size())), f(okf_snappy_room(x.size()));
  bench_bytes b(snappy_max_compressed_length(x.size()));
  std::size_t ma = 0, mf = 0, mb = 0;
  const double fixed = bench_best(15, [&] {
    for (int r = 0; r < REPS; r++) ma = okf_snappy_compress(x.data(), x.size(), a.data());
  });
  const double fast = bench_best(15, [&] {
    for (int r = 0; r < REPS; r++) mf = okf_snappy_compress_fast(x.data(), x.size(), f.data());
  });
  const double theirs = bench_best(15, [&] {
    for (int r = 0; r < REPS; r++) {
      mb = b.size();
      snappy_compress((const char *) x.data(), x.size(), (char *) b.data(), &mb);
    }
  });
  std::uint64_t stated = 0;
  std::size_t head = 0;
  bench_bytes back(x.size());
  if (!okf_snappy_preamble(f.data(), mf, &stated, &head) || stated != x.size()) std::exit(1);
  okf_snappy_decode(f.data() + head, mf - head, back.data(), back.size());
  if (back != x) {
    std::printf("snappy %s: round trip failed\n", name);
    std::exit(1);
  }
  std::printf("snappy %-8s fixed %7.0f MB/s %8zu B (speed %.2f size %.3f) | fast %7.0f MB/s %8zu B "
              "(speed %.2f size %.3f) | libsnappy %7.0f MB/s %8zu B\n",
              name, mbs(x.size(), fixed), ma, theirs / fixed, (double) ma / mb,
              mbs(x.size(), fast), mf, theirs / fast, (double) mf / mb, mbs(x.size(), theirs), mb);
}

int main() {
  const std::size_t n = 1 << 20;
  const bench_bytes text = bench_text(n), numeric = bench_numeric(n), random = bench_random(n);
  lz4_row("text", text);
  lz4_row("numeric", numeric);
  lz4_row("random", random);
  snappy_row("text", text);
  snappy_row("numeric", numeric);
  snappy_row("random", random);
  return 0;
}
