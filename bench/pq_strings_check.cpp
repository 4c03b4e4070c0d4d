// Times the R-free part of the string decoder on a file of PLAIN BYTE_ARRAY
// values: the value walk with its NUL and UTF-8 tests, the UTF-8 test alone,
// and a walk that only reads the lengths.  Built and run by
// bench/pq_strings.R; by hand:
//   g++ -std=c++17 -O2 -Isrc bench/pq_strings_check.cpp src/*_core.cpp -o /tmp/check -lz
//   /tmp/check values.bin n
#include <time.h>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "pq_rows_core.h"

// CPU time of the process, as R's system.time() reports user + system.
static double now_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  FILE *f = std::fopen(argv[1], "rb");
  if (!f) return 2;
  std::vector<unsigned char> buf;
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + got);
  std::fclose(f);
  long n = std::atol(argv[2]);
  const unsigned char *p = buf.data();
  int64_t len = (int64_t) buf.size();

  const int reps = 21;
  std::vector<double> walk(reps), utf8(reps), lengths(reps);
  long sink = 0;
  for (int r = 0; r < reps; r++) {
    double t0 = now_ms();
    int64_t off = 0;
    for (long i = 0; i < n; i++) {
      uint32_t L;
      if (okf_byte_array_next(p, len, &off, &L) != OKF_BYTES_OK) return 1;
    }
    double t1 = now_ms();
    off = 0;
    for (long i = 0; i < n; i++) {
      uint32_t L = (uint32_t) p[off] | (uint32_t) p[off + 1] << 8 |
                   (uint32_t) p[off + 2] << 16 | (uint32_t) p[off + 3] << 24;
      sink += okf_utf8_check(p + off + 4, L);
      off += 4 + L;
    }
    double t2 = now_ms();
    off = 0;
    for (long i = 0; i < n; i++) {
      uint32_t L = (uint32_t) p[off] | (uint32_t) p[off + 1] << 8 |
                   (uint32_t) p[off + 2] << 16 | (uint32_t) p[off + 3] << 24;
      sink += L;
      off += 4 + L;
    }
    double t3 = now_ms();
    walk[r] = t1 - t0;
    utf8[r] = (t2 - t1) - (t3 - t2);
    lengths[r] = t3 - t2;
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // walk, UTF-8 test (lengths walk subtracted), lengths walk; in ms
  std::printf("%.4f %.4f %.4f %ld\n", median(walk), median(utf8), median(lengths), sink % 2);
  return 0;
}
