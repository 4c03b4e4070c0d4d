// Snappy: our codec against libsnappy (RawUncompress / RawCompress) on 4 MiB
// text-like, numeric-column-like and incompressible pages.  Run from the
// repository root:
//   g++ -std=c++17 -O2 -Isrc bench/snappy.cpp src/snappy_core.cpp -lsnappy -o /tmp/snappy-bench && /tmp/snappy-bench
#include <snappy.h>

#include <cstdio>
#include <stdexcept>

#include "bench_data.h"
#include "okf_core.h"
#include "snappy_core.h"

// Builds libsnappy's stream and ours from x, checks that the decoders give x back, then prints
// size fractions and MiB/s figures; each timing is what bench_best reports over 15 runs.
static void run(const char *name, const bench_bytes &x) {
  const int reps = 15;
  const double mib = x.size() / 1048576.0;
  std::string theirs;
  snappy::Compress((const char *) x.data(), x.size(), &theirs);
  bench_bytes room(okf_snappy_room(x.size()));
  // okf_snappy_compress returns the stream's length m, and ours keeps only those m bytes of the
  // room.
  std::size_t m = okf_snappy_compress(x.data(), x.size(), room.data());
  bench_bytes ours(room.begin(), room.begin() + m);

  bench_bytes out(x.size());
  // Our decode takes two steps: the preamble yields the stated size and header length, then the
  // body after the header is decoded into out; a stated size other than x's throws.
  auto ours_decode = [&](const std::uint8_t *s, std::size_t len) {
    std::uint64_t size;
    std::size_t head;
    if (!okf_snappy_preamble(s, len, &size, &head) || size != out.size()) throw std::runtime_error("preamble");
    okf_snappy_decode(s + head, len - head, out.data(), out.size());
  };
  double d_ours = bench_best(reps, [&] { ours_decode((const std::uint8_t *) theirs.data(), theirs.size()); });
  // This check comes before libsnappy overwrites out; the later check sees only the last run,
  // libsnappy on our stream.
  if (out != x) throw std::runtime_error("ours decoded wrongly");
  double d_theirs = bench_best(reps, [&] {
    if (!snappy::RawUncompress(theirs.data(), theirs.size(), (char *) out.data())) throw std::runtime_error("theirs");
  });
  double d_ours_own = bench_best(reps, [&] { ours_decode(ours.data(), ours.size()); });
  double d_theirs_own = bench_best(reps, [&] {
    if (!snappy::RawUncompress((const char *) ours.data(), ours.size(), (char *) out.data())) throw std::runtime_error("theirs");
  });
  if (out != x) throw std::runtime_error("libsnappy decoded our stream wrongly");

  // tbuf has libsnappy's worst-case length, so RawCompress fits; tlen keeps the last run's length
  // for the size line.
  std::vector<char> tbuf(snappy::MaxCompressedLength(x.size()));
  std::size_t tlen = 0;
  double c_ours = bench_best(reps, [&] { okf_snappy_compress(x.data(), x.size(), room.data()); });
  double c_theirs = bench_best(reps, [&] { snappy::RawCompress((const char *) x.data(), x.size(), tbuf.data(), &tlen); });

  // For example, a 1 MiB stream from the 4 MiB page prints 0.250.
  std::printf("%-11s size: ours %.3f, libsnappy %.3f of the input\n", name,
              (double) m / x.size(), (double) tlen / x.size());
  // Each ratio divides libsnappy's time by ours, so above 1 means ours is faster.
  std::printf("%-11s decompress (libsnappy's stream): ours %7.0f MiB/s, libsnappy %7.0f MiB/s, ratio %.2f\n",
              name, mib / d_ours, mib / d_theirs, d_theirs / d_ours);
  std::printf("%-11s decompress (our stream):         ours %7.0f MiB/s, libsnappy %7.0f MiB/s, ratio %.2f\n",
              name, mib / d_ours_own, mib / d_theirs_own, d_theirs_own / d_ours_own);
  std::printf("%-11s compress:                        ours %7.0f MiB/s, libsnappy %7.0f MiB/s, ratio %.2f\n",
              name, mib / c_ours, mib / c_theirs, c_theirs / c_ours);
}

int main() {
  // 4 MiB: 4194304 bytes.
  const std::size_t n = 4u << 20;
  run("text", bench_text(n));
  run("numeric", bench_numeric(n));
  run("random", bench_random(n));
  return 0;
}
