// gzip pages: our page codec against bare zlib calls with the same parameters
// on the same data (deflateInit2/deflate/deflateEnd into a deflateBound
// buffer; inflateInit2/inflate/inflateEnd into the result).  Our compressor's
// time includes copying the member out of its scratch, as the routine does.
// Run from the repository root:
//   g++ -std=c++17 -O2 -Isrc bench/gzip.cpp src/gzip_core.cpp -lz -o /tmp/gzip-bench && /tmp/gzip-bench
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "bench_data.h"
#include "gzip_core.h"
#include "okf_core.h"

static std::size_t bare_deflate(const bench_bytes &x, int level, bench_bytes &out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("init");
  out.resize(deflateBound(&z, x.size()) + 32);
  z.next_in = (Bytef *) x.data();
  z.avail_in = (uInt) x.size();
  z.next_out = out.data();
  z.avail_out = (uInt) out.size();
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  std::size_t m = z.total_out;
  deflateEnd(&z);
  return m;
}

static void bare_inflate(const bench_bytes &z_in, bench_bytes &out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 47) != Z_OK) throw std::runtime_error("init");
  z.next_in = (Bytef *) z_in.data();
  z.avail_in = (uInt) z_in.size();
  z.next_out = out.data();
  z.avail_out = (uInt) out.size();
  if (inflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("inflate");
  inflateEnd(&z);
}

static void run(const char *name, const bench_bytes &x, int reps) {
  const double mib = x.size() / 1048576.0;
  bench_bytes scratch(okf_gzip_room(x.size())), bare_out;
  for (int level : {9, 0}) {
    // the routine: one deflate into scratch, then one copy into the result
    double ours_c = bench_best(reps, [&] {
      std::size_t m = okf_gzip_deflate(x.data(), x.size(), level, scratch.data(), scratch.size());
      std::uint8_t *result = (std::uint8_t *) std::malloc(m + 1);
      std::memcpy(result, scratch.data(), m);
      std::free(result);
    });
    bench_bytes member(scratch.begin(),
                       scratch.begin() + okf_gzip_deflate(x.data(), x.size(), level, scratch.data(), scratch.size()));
    double bare_c = bench_best(reps, [&] { bare_deflate(x, level, bare_out); });
    bench_bytes out(x.size());
    double ours_d = bench_best(reps, [&] { okf_gzip_inflate_page(member.data(), member.size(), out.data(), out.size()); });
    if (out != x) throw std::runtime_error("round trip");
    double bare_d = bench_best(reps, [&] { bare_inflate(member, out); });
    std::printf("%-8s level %d compress:   ours %7.1f MiB/s, bare zlib %7.1f MiB/s, overhead %+.1f%%\n",
                name, level, mib / ours_c, mib / bare_c, 100.0 * (ours_c / bare_c - 1));
    std::printf("%-8s level %d decompress: ours %7.1f MiB/s, bare zlib %7.1f MiB/s, overhead %+.1f%%\n",
                name, level, mib / ours_d, mib / bare_d, 100.0 * (ours_d / bare_d - 1));
  }
}

int main() {
  run("text 64K", bench_text(64u << 10), 60);
  run("text 1M", bench_text(1u << 20), 9);
  run("num 1M", bench_numeric(1u << 20), 5);
  run("rand 1M", bench_random(1u << 20), 9);
  return 0;
}
