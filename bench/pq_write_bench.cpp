// Column-chunk writing speed: okf_pqw_write_chunk on 10^6 rows of each kind
// the R benchmark (bench/write_parquet.R) writes (INT32, DOUBLE, a string
// drawn from 1000 values, a microsecond timestamp; 10% nulls each), per
// codec, best of 7 runs, in ns per row.  This is the native part of
// write_parquet() alone; run by hand:
//   g++ -std=c++17 -O2 -Isrc bench/pq_write_bench.cpp src/*_core.cpp -lz -lzstd \
//     -DOKF_HAVE_ZSTD -o /tmp/pq_write_bench && /tmp/pq_write_bench
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"
#include "pq_column_writer_core.h"

namespace {

constexpr std::size_t N = 1000000;

double r_na() {
  uint64_t b = 0x7FF00000000007A2ULL;
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

// A sink that only counts (the package's writes the bytes to the file).
const char *count_bytes(void *ctx, const uint8_t *, std::size_t n) {
  *static_cast<uint64_t *>(ctx) += n;
  return nullptr;
}

double time_chunk(const okf_pqw_input &in, const okf_pqw_options &opt, uint64_t *len) {
  double best = 1e9;
  for (int k = 0; k < 7; k++) {
    okf_heap_arena h;
    okf_pqw_chunk out;
    uint64_t written = 0;
    okf_pqw_sink sink{count_bytes, &written};
    auto t0 = std::chrono::steady_clock::now();
    okf_pqw_write_chunk(&in, &opt, &sink, &out, &h.arena);
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    *len = out.len;
  }
  return best * 1e9 / (double) in.n;
}

}  // namespace

int main() {
  std::mt19937_64 g(1);
  std::vector<int32_t> i32(N);
  std::vector<double> f64(N), secs(N);
  std::vector<std::string> words(1000);
  for (int w = 0; w < 1000; w++) words[w] = "word-" + std::to_string(1000 + w) + std::string(4 + w % 9, 'x');
  std::vector<okf_pq_ref> refs(N);
  std::normal_distribution<double> norm;
  for (std::size_t i = 0; i < N; i++) {
    const bool na = g() % 10 == 0;
    i32[i] = na ? INT32_MIN : (int32_t) (g() % 1000000);
    f64[i] = na ? r_na() : norm(g);
    secs[i] = na ? std::nan("") : 1.6e9 + std::round((double) (g() % 30000000000000ULL)) / 1e6;
    const std::string &s = words[g() % 1000];
    refs[i] = na ? okf_pq_ref{nullptr, 0} : okf_pq_ref{(const uint8_t *) s.data(), (int32_t) s.size()};
  }
  struct column {
    const char *name;
    okf_pqw_input in;
  } cols[4];
  for (auto &c : cols) c.in = okf_pqw_input{};
  cols[0] = {"int32", {}};
  cols[0].in.kind = OKF_PQW_INT32;
  cols[0].in.i32 = i32.data();
  cols[1] = {"double", {}};
  cols[1].in.kind = OKF_PQW_DOUBLE;
  cols[1].in.f64 = f64.data();
  cols[2] = {"string", {}};
  cols[2].in.kind = OKF_PQW_BYTES;
  cols[2].in.refs = refs.data();
  cols[2].in.check_utf8 = true;
  cols[3] = {"timestamp", {}};
  cols[3].in.kind = OKF_PQW_MICROS;
  cols[3].in.f64 = secs.data();
  const int32_t codecs[] = {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_ZSTD};
  for (int32_t codec : codecs) {
    if (codec == OKF_CODEC_ZSTD && !okf_zstd_compress_available()) continue;
    okf_pqw_options opt{codec, 0, true, true, 1u << 20};
    std::printf("%s:", okf_pq_codec_name(codec));
    for (auto &c : cols) {
      c.in.n = N;
      c.in.optional = true;
      c.in.name = c.name;
      c.in.first_row = 1;
      uint64_t len = 0;
      const double ns = time_chunk(c.in, opt, &len);
      std::printf("  %s %.2f ns/row (%.1f MB)", c.name, ns, (double) len / 1e6);
    }
    std::printf("\n");
  }
  return 0;
}
