// Snappy core against libsnappy, under AddressSanitizer: every output buffer
// has exactly the stated size, so a wide copy that strays past the end, or a
// compressor that outgrows its room, is caught here.  Both our compressors'
// streams must decode with libsnappy and with ours; the fixed compressor's
// bytes must not change (a digest over all of them).
// link: -lsnappy
#include "check.h"
#include "snappy_core.h"
#include "okf_core.h"

#include <snappy-c.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

typedef std::vector<std::uint8_t> bytes;

static const unsigned long long FIXED_DIGEST = 13308901538050437948ull;

static bool ours_decode(const bytes &s, bytes &out) {
  std::uint64_t size = 0;
  std::size_t head = 0;
  if (!okf_snappy_preamble(s.data(), s.size(), &size, &head)) return false;
  if (okf_snappy_too_large(size, s.size() - head)) return false;
  out.assign(size, 0xAA);
  try {
    okf_snappy_decode(s.data() + head, s.size() - head, out.data(), out.size());
  } catch (const okf_error &e) {
    std::printf("ours: %s\n", e.text);
    return false;
  }
  return true;
}

static bytes ours_encode(const bytes &x) {
  bytes room(okf_snappy_room(x.size()));
  room.resize(okf_snappy_compress(x.data(), x.size(), room.data()));
  return bytes(room.begin(), room.end());
}

static bytes ours_encode_fast(const bytes &x) {
  bytes room(okf_snappy_room(x.size()));
  room.shrink_to_fit();
  const std::size_t m = okf_snappy_compress_fast(x.data(), x.size(), room.data());
  CHECK(m <= room.size());
  room.resize(m);
  return bytes(room.begin(), room.end());
}

// FNV-1a of the fixed compressor's output over all inputs, which must not
// change: pages it wrote stay byte for byte the same.
static std::uint64_t fixed_digest = 14695981039346656037ull;
static void digest(const bytes &b) {
  for (std::uint8_t c : b) fixed_digest = (fixed_digest ^ c) * 1099511628211ull;
}
static std::size_t fast_total = 0, fixed_total = 0, lib_total = 0;

static void both_ways(const bytes &x) {
  bytes theirs(snappy_max_compressed_length(x.size()));
  std::size_t len = theirs.size();
  CHECK(snappy_compress((const char *) x.data(), x.size(), (char *) theirs.data(), &len) == SNAPPY_OK);
  theirs.resize(len);
  bytes back;
  CHECK(ours_decode(theirs, back) && back == x);

  bytes ours = ours_encode(x);
  bytes again(x.size() + 1);
  std::size_t got = again.size();
  CHECK(snappy_uncompress((const char *) ours.data(), ours.size(), (char *) again.data(), &got) == SNAPPY_OK);
  again.resize(got);
  CHECK(again == x);
  CHECK(ours_decode(ours, back) && back == x);
  digest(ours);

  const bytes fast = ours_encode_fast(x);
  again.assign(x.size() + 1, 0);
  got = again.size();
  CHECK(snappy_uncompress((const char *) fast.data(), fast.size(), (char *) again.data(), &got) == SNAPPY_OK);
  again.resize(got);
  CHECK(again == x);
  CHECK(ours_decode(fast, back) && back == x);
  fast_total += fast.size();
  fixed_total += ours.size();
  lib_total += theirs.size();
}

int main() {
  std::mt19937 rng(12345);
  const std::size_t sizes[] = {0, 1, 2, 3, 4, 5, 15, 16, 17, 63, 64, 65, 79, 80, 81, 200,
                               4095, 65535, 65536, 65537, 200000};
  for (std::size_t n : sizes) {
    for (int period = 1; period <= 24; period++) {
      bytes x(n);
      for (std::size_t i = 0; i < n; i++) x[i] = (std::uint8_t) ((i % period) * 37 + 1);
      // sprinkle changes so that runs of every length appear
      for (std::size_t i = 0; i < n / 50; i++) x[rng() % n] = (std::uint8_t) rng();
      both_ways(x);
    }
    bytes r(n);
    for (auto &b : r) b = (std::uint8_t) rng();
    both_ways(r);
  }
  // A long text-like page.
  bytes text;
  const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "page ", "row\n"};
  while (text.size() < (3u << 20)) {
    const char *w = words[rng() % 6];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  both_ways(text);
  // Every length up to 300 in the fast compressor's short paths.
  for (std::size_t n = 0; n < 300; n++) {
    bytes x(n);
    for (std::size_t i = 0; i < n; i++) x[i] = (std::uint8_t) ("abcab"[rng() % 5]);
    both_ways(x);
  }

  std::printf("fixed compressor digest %llu\n", (unsigned long long) fixed_digest);
  CHECK(fixed_digest == FIXED_DIGEST);
  std::printf("bytes written: fixed %zu, fast %zu, libsnappy %zu\n", fixed_total, fast_total,
              lib_total);
  CHECK(fast_total <= lib_total + lib_total / 20);
  return check_summary("snappy core");
}
