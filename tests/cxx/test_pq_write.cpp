// The column-chunk writer and its parts, checked by reading back what they
// write:
// - the RLE/bit-packed hybrid encoder: every width 1 to 32 on random values,
//   long runs, single values, repeats of exactly 8, runs that start inside a
//   group, n from 0 to 20 and large n; decoded by the library's hybrid
//   reader and by a small bit-by-bit reader here, within okf_hybrid_bound,
//   and a few byte-exact cases worked out by hand;
// - page headers: every field back through okf_pq_read_page_header;
// - okf_pqw_micros (and okf_micros_from_seconds) against the exact product
//   in 128-bit integers;
// - chunks of every kind, with and without nulls, tiny and large pages, every
//   codec this build writes, kept as pieces and written to a sink (the same
//   bytes): read back by okf_pq_read_chunk and by a page walk here (headers,
//   CRC-32s by zlib, levels, values, the dictionary, page sizes), with the
//   chunk's sizes, null count, dictionary and statistics against a plain
//   computation, and the dictionary's limits at their edges;
// - every message of the writer, exactly (a failing sink's too).
// The -D flag builds the cores with the system's Zstandard compressor, as
// configure does when it finds libzstd.
// link: -lzstd -DOKF_HAVE_ZSTD
#include "check.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_codec_core.h"
#include "pq_column_reader_core.h"
#include "pq_format_core.h"
#include "pq_hybrid_encode_core.h"
#include "pq_rows_core.h"
#include "pq_thrift_core.h"
#include "pq_thrift_write_core.h"
#include "pq_values_core.h"
#include "pq_column_writer_core.h"

#include <zlib.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes;

// The seed macro is defined before test_rng.h is included so that header can see it; with a fixed
// seed, each run draws the same values from rnd and rnd_below, and a failing case comes back the
// same on the next run.
#define OKF_TEST_RNG_SEED 0x9E3779B97F4A7C15ull
#include "test_rng.h"

// 128-bit integers for the exact oracles below.
__extension__ typedef unsigned __int128 u128;
// The signed form lets seconds_of_micros negate INT64_MIN without overflow: -(i128) INT64_MIN is
// 2^63, which fits in 128 bits.
__extension__ typedef __int128 i128;

// Copying through memcpy gives the raw IEEE bits without an aliasing cast; the statistics and
// read-back checks need them because == cannot tell -0 from +0 or one NaN payload from another.
static uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
static double double_of(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}
// Bitwise equality, so two NaNs with the same payload compare equal and 0.0 and -0.0 compare
// unequal; plain == would do the reverse in both cases.
static bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

static const double NA_REAL = double_of(0x7FF00000000007A2ull);  // R's NA_real_
// A NaN counts as NA only when its low 32 bits are 1954, as in NA_REAL; the sign and the quiet bit
// do not matter, so all three patterns set_null uses count, while a NaN whose low word is 1955
// stays a value.
static bool is_na_bits(double x) { return std::isnan(x) && (uint32_t) bits_of(x) == 1954; }

// zlib's CRC-32, started from the value crc32(0, Z_NULL, 0) returns; with n 0 the buffer is never
// passed to zlib, so an empty page body gives that start value and needs no valid pointer.
static uint32_t crc32_of(const uint8_t *p, std::size_t n) {
  uLong c = crc32(0L, Z_NULL, 0);
  if (n) c = crc32(c, p, (uInt) n);
  return (uint32_t) c;
}

// Little-endian assembly from single bytes, so the checks read PLAIN values and length prefixes
// the same way on any host byte order.
static uint32_t le32(const uint8_t *p) {
  return (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
}
static uint64_t le64(const uint8_t *p) { return (uint64_t) le32(p) | (uint64_t) le32(p + 4) << 32; }

// Lowercase two-digit bytes separated by single spaces; test_statistics compares these strings
// literally (for example "61 / c3 a9"), so the format is part of those checks. Each piece takes at
// most three characters plus the NUL, which fits b[4].
static std::string hex(const uint8_t *p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
    s += b;
  }
  return s;
}

// ============================================================================
// The hybrid encoder
// ============================================================================

// A run as read back: packed or RLE, from value `start`, `count` values.
struct run_info {
  // packed: a bit-packed run, whose count is a multiple of 8 and includes any padding of its last
  // group; otherwise an RLE run of one repeated value.
  bool packed;
  // start is the run's first index in the decoded values, so runs_as_described can find the input
  // values the run covers.
  std::size_t start, count;
};

// Reads hybrid runs in p[0, len) bit by bit: every value the runs hold (a
// bit-packed run's padding included).  False when the runs are malformed,
// a run is empty, or more than cap values would come out.
static bool runs_decode(const uint8_t *p, std::size_t len, int width, std::size_t cap,
                        std::vector<uint64_t> &out, std::vector<run_info> &runs) {
  out.clear();
  runs.clear();
  // Each pass reads one run header and then the run's body; a malformed header or a body that runs
  // past len ends the decode with false and does not read past len.
  std::size_t pos = 0;
  while (pos < len) {
    // The header is an unsigned LEB128 varint: 7 bits per byte, least significant first, and a set
    // top bit means another byte follows; past 63 bits of shift it is refused.
    uint64_t h = 0;
    int shift = 0;
    for (;;) {
      if (pos >= len || shift > 63) return false;
      const uint8_t b = p[pos++];
      h |= (uint64_t) (b & 0x7F) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
    }
    // Low bit 1 means bit-packed. The other bits give the number of 8-value groups, and each group
    // takes exactly width bytes, because 8 values of width bits each make 8 * width bits.
    if (h & 1) {
      const uint64_t groups = h >> 1;
      if (groups == 0 || groups > (len - pos) / (std::size_t) width) return false;
      // Up to cap + 8 values are allowed so that the last group's padding can go past cap without
      // the check failing; same_values then requires that padding to be fewer than 8 zeros.
      if (out.size() + groups * 8 > cap + 8) return false;
      runs.push_back({true, out.size(), (std::size_t) groups * 8});
      for (uint64_t k = 0; k < groups * 8; k++) {
        uint64_t v = 0;
        // Values are packed least significant bit first, one after another. For example, at width
        // 3, value k = 2 covers bits 6 and 7 of byte 0 and bit 0 of byte 1.
        for (int b = 0; b < width; b++) {
          const uint64_t bit = k * (uint64_t) width + (uint64_t) b;
          v |= (uint64_t) ((p[pos + bit / 8] >> (bit % 8)) & 1) << b;
        }
        out.push_back(v);
      }
      pos += (std::size_t) groups * (std::size_t) width;
    } else {
      // An RLE run stores its count in the header and its value in ceil(width / 8) little-endian
      // bytes: 1 byte up to width 8, and 4 bytes at width 32.
      const uint64_t count = h >> 1;
      const std::size_t vb = (std::size_t) (width + 7) / 8;
      if (count == 0 || len - pos < vb || out.size() + count > cap) return false;
      uint64_t v = 0;
      for (std::size_t i = 0; i < vb; i++) v |= (uint64_t) p[pos + i] << (8 * i);
      pos += vb;
      // The repeated value must fit in width bits. The width < 64 test keeps the shift defined,
      // because shifting a 64-bit value by 64 is undefined.
      if (width < 64 && (v >> width) != 0) return false;
      runs.push_back({false, out.size(), (std::size_t) count});
      out.insert(out.end(), (std::size_t) count, v);
    }
  }
  return true;
}

// True when the values read back are v[0, n) and then at most 7 zeros of a
// last bit-packed group.
static bool same_values(const std::vector<uint64_t> &got, const std::vector<run_info> &runs,
                        const uint32_t *v, std::size_t n) {
  // Every input value must come back in order. Any surplus may only be fewer than 8 zeros, and
  // only when the last run is bit-packed, because only a packed group carries padding.
  if (got.size() < n) return false;
  for (std::size_t i = 0; i < n; i++)
    if (got[i] != v[i]) return false;
  const std::size_t extra = got.size() - n;
  if (extra == 0) return true;
  if (extra >= 8 || runs.empty() || !runs.back().packed) return false;
  for (std::size_t i = n; i < got.size(); i++)
    if (got[i] != 0) return false;
  return true;
}

// The encoder's choices: an RLE run of 8 or more values unless it is the
// last run, and no bit-packed group after a run's first one starting a
// repeat of 8 (it would have been an RLE run).
static bool runs_as_described(const std::vector<run_info> &runs, const uint32_t *v,
                              std::size_t n) {
  for (std::size_t r = 0; r < runs.size(); r++) {
    const run_info &ri = runs[r];
    if (!ri.packed) {
      // A short RLE run in the middle would mean the encoder ended a run early. Only the last run
      // may hold fewer than 8 values, as with seven trailing repeats, which hybrid_exact encodes
      // as "0e 01".
      if (ri.count < 8 && r + 1 != runs.size()) return false;
      continue;
    }
    for (std::size_t g = ri.start + 8; g < ri.start + ri.count && g < n; g += 8) {
      // The first group of a packed run is not checked, because a repeat may start inside it; see
      // the {1, 2, 3} then twenty 9s case. For each later group, k counts how far v[g] repeats
      // inside the group. All 8 equal means RLE should have been chosen. The g < n bound keeps
      // padding values out of the test.
      std::size_t k = g + 1;
      while (k < n && k < g + 8 && v[k] == v[g]) k++;
      if (k - g >= 8) return false;
    }
  }
  return true;
}

// Reads n values back with the library's reader, then what follows them
// (at most 7 zeros of padding) up to the end.
static bool library_reads(const uint8_t *p, std::size_t len, int width, const uint32_t *v,
                          std::size_t n) {
  okf_hybrid r;
  // The reader starts at offset 0 of the buffer and is bounded by len, so reading past the
  // encoding shows up as an error or as extra values rather than as a silent success.
  okf_hybrid_start(&r, p, 0, (int64_t) len, width);
  try {
    for (std::size_t i = 0; i < n; i++) {
      int32_t x;
      if (!okf_hybrid_next(&r, &x) || (uint32_t) x != v[i]) return false;
    }
    int extra = 0;
    int32_t x;
    // After the n real values, only the zero padding of a last packed group may follow, fewer than
    // 8 of it; an eighth extra value fails the check.
    while (okf_hybrid_next(&r, &x))
      if (x != 0 || ++extra >= 8) return false;
  } catch (const okf_error &) {
    return false;
  }
  // Requiring the reader to end exactly at len also catches a trailing byte that decodes to no
  // values.
  return r.pos == (int64_t) len;
}

static void hybrid_case(const std::vector<uint32_t> &v, int width, const char *what) {
  const std::size_t n = v.size();
  // The bound depends only on n and width, so a caller can size an output buffer before encoding.
  const std::size_t bound = okf_hybrid_bound(n, width);
  // Exactly the bound, so that AddressSanitizer sees any byte past it.
  std::unique_ptr<uint8_t[]> out(new uint8_t[bound]);
  const std::size_t len = okf_hybrid_encode(v.data(), n, width, out.get());
  CHECK_MSG(len <= bound, "%s width %d n %zu: %zu bytes, bound %zu", what, width, n, len, bound);
  // Zero values must produce zero bytes, because a run header of count 0 is malformed (runs_decode
  // refuses it).
  CHECK_MSG(n != 0 || len == 0, "%s width %d: n 0 gives %zu bytes", what, width, len);
  std::vector<uint64_t> got;
  std::vector<run_info> runs;
  // The decode cap is n, so padding beyond one group, or a run longer than the input, makes the
  // decode fail instead of just growing the output.
  const bool ok = runs_decode(out.get(), len, width, n, got, runs);
  CHECK_MSG(ok && same_values(got, runs, v.data(), n), "%s width %d n %zu: not read back (%s)",
            what, width, n, hex(out.get(), len < 40 ? len : 40).c_str());
  CHECK_MSG(ok && runs_as_described(runs, v.data(), n), "%s width %d n %zu: runs %s", what,
            width, n, hex(out.get(), len < 40 ? len : 40).c_str());
  // The library's reader yields int32_t, so it can only confirm values up to 2^31 - 1; at width 32
  // a value with the top bit set skips that check and is confirmed only by runs_decode.
  bool small = true;
  for (uint32_t x : v) small = small && x <= 0x7FFFFFFFu;
  if (small)
    CHECK_MSG(library_reads(out.get(), len, width, v.data(), n),
              "%s width %d n %zu: the library's reader disagrees", what, width, n);
  // For widths up to 8, the byte-input encoder must produce the same bytes as the 32-bit one,
  // checked byte for byte against the same output.
  if (width <= 8) {
    std::vector<uint8_t> v8(v.begin(), v.end());
    std::unique_ptr<uint8_t[]> out8(new uint8_t[bound]);
    const std::size_t len8 = okf_hybrid_encode8(v8.data(), n, width, out8.get());
    CHECK_MSG(len8 == len && std::memcmp(out8.get(), out.get(), len) == 0,
              "%s width %d n %zu: the 8-bit form differs", what, width, n);
  }
}

static void hybrid_exact(const std::vector<uint32_t> &v, int width, const bytes &want) {
  // The output buffer is exactly okf_hybrid_bound bytes, so each hand-worked case also confirms
  // that its encoding fits the bound.
  std::vector<uint8_t> out(okf_hybrid_bound(v.size(), width));
  const std::size_t len = okf_hybrid_encode(v.data(), v.size(), width, out.data());
  CHECK_MSG(len == want.size() && (len == 0 || std::memcmp(out.data(), want.data(), len) == 0),
            "width %d: got %s, want %s", width, hex(out.data(), len).c_str(),
            hex(want.data(), want.size()).c_str());
  if (width <= 8) {
    std::vector<uint8_t> v8(v.begin(), v.end());
    const std::size_t len8 = okf_hybrid_encode8(v8.data(), v8.size(), width, out.data());
    CHECK_MSG(len8 == want.size() && (len8 == 0 || std::memcmp(out.data(), want.data(), len8) == 0),
              "8-bit form, width %d: got %s", width, hex(out.data(), len8).c_str());
  }
}

static std::vector<uint32_t> rep(uint32_t x, std::size_t k) { return std::vector<uint32_t>(k, x); }
static std::vector<uint32_t> cat(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

static void test_hybrid() {
  // Worked out by hand from the run layout.
  hybrid_exact(cat(rep(5, 200), rep(300, 100)), 9, {0x90, 0x03, 0x05, 0x00, 0xc8, 0x01, 0x2c, 0x01});
  // Three values cannot form an RLE run of 8, so they become one packed group: header (1 << 1) | 1
  // = 3. The bits 1, 0, 1 are placed from bit 0, which gives 0x05.
  hybrid_exact({1, 0, 1}, 1, {0x03, 0x05});
  hybrid_exact({}, 5, {});
  hybrid_exact(rep(7, 8), 3, {0x10, 0x07});                 // exactly 8 repeats: RLE
  hybrid_exact(rep(1, 7), 4, {0x0e, 0x01});                 // the last values: RLE
  hybrid_exact(rep(0xFFFFFFFFu, 8), 32, {0x10, 0xff, 0xff, 0xff, 0xff});
  // A repeat starting inside a group is packed up to the group's end.
  hybrid_exact(cat({1, 2, 3}, rep(9, 20)), 4, {0x03, 0x21, 0x93, 0x99, 0x99, 0x1e, 0x09});
  // 7 repeats then a different value: packed, padded with zeros.
  hybrid_exact(cat(rep(1, 7), {0, 1}), 1, {0x05, 0x7f, 0x01});
  // Width 1 at every n: bit k of the packed bytes is value k.
  hybrid_exact({1, 1, 0, 1, 0, 0, 0, 1, 1, 0}, 1, {0x05, 0x8b, 0x01});

  for (int w = 1; w <= 32; w++) {
    // All ones in w bits; the 32-bit case is written out because 1u << 32 is undefined.
    const uint32_t mask = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    const uint32_t lib_mask = w == 32 ? 0x7FFFFFFFu : mask;  // the reader takes < 2^31
    auto any = [&]() { return (uint32_t) rnd() & mask; };
    // n from 0 to 20: random values, small alphabets, all the same.
    for (std::size_t n = 0; n <= 20; n++) {
      // The six patterns for each n: any values, two values at random, one constant, the largest
      // value, a staircase changing every third row, and b three times in four.
      for (int t = 0; t < 6; t++) {
        std::vector<uint32_t> v(n);
        const uint32_t a = any(), b = any() & lib_mask;
        for (std::size_t i = 0; i < n; i++) {
          switch (t) {
            case 0: v[i] = any(); break;
            case 1: v[i] = rnd() & 1 ? a : b; break;
            case 2: v[i] = a; break;
            case 3: v[i] = mask; break;
            case 4: v[i] = (uint32_t) (i / 3) & mask; break;
            default: v[i] = rnd_below(4) == 0 ? a : b; break;
          }
        }
        hybrid_case(v, w, "small n");
      }
    }
    // Exactly 8 (and 7, 9) repeats starting at every offset of a group.
    for (std::size_t off = 0; off < 10; off++)
      for (std::size_t k : {7, 8, 9, 16}) {
        // off distinct values come before the repeat, so its start falls at every position of an
        // 8-value group. The off % 5 trailing values then put something after it.
        std::vector<uint32_t> v;
        for (std::size_t i = 0; i < off; i++) v.push_back((uint32_t) (i + 1) & mask);
        const uint32_t x = any();
        for (std::size_t i = 0; i < k; i++) v.push_back(x);
        for (std::size_t i = 0; i < off % 5; i++) v.push_back(any());
        hybrid_case(v, w, "repeats at an offset");
      }
    // Long runs of random lengths, and runs that start inside groups.
    for (int t = 0; t < 6; t++) {
      // Runs of 1 to 40 values (1 to 12 for t of 3 or more) give about 600 values with frequent
      // switches between RLE and bit-packed encoding. Odd t keeps values under 2^31 so the
      // library's reader can check them too.
      std::vector<uint32_t> v;
      while (v.size() < 600) {
        const uint32_t x = t % 2 ? any() & lib_mask : any();
        const std::size_t k = 1 + rnd_below(t < 3 ? 40 : 12);
        v.insert(v.end(), k, x);
      }
      hybrid_case(v, w, "runs");
    }
    // Single values.
    hybrid_case({mask}, w, "single");
    // A lone value is the shortest possible run; it must come out as a one-value RLE run, or as
    // one packed group with seven zeros of padding.
    hybrid_case({0}, w, "single");
    hybrid_case({any()}, w, "single");
    // Large n: random values, and runs.
    {
      // Odd widths keep values within lib_mask so the library's reader also checks them; even
      // widths use the full mask, which at width 32 includes the top bit.
      std::vector<uint32_t> v(20000 + rnd_below(100));
      for (auto &x : v) x = any() & (w % 2 ? lib_mask : mask);
      hybrid_case(v, w, "large random");
      std::size_t i = 0;
      while (i < v.size()) {
        const uint32_t x = any() & lib_mask;
        // One run in two is short (1 to 3 values) and the rest long (up to 3000), so long RLE runs
        // alternate with packed stretches.
        std::size_t k = 1 + rnd_below(rnd() & 1 ? 3 : 3000);
        for (; k > 0 && i < v.size(); k--) v[i++] = x;
      }
      hybrid_case(v, w, "large runs");
      // 100000 equal values fit a single RLE run; this exercises a header varint of several bytes.
      hybrid_case(rep(mask & lib_mask, 100000), w, "one long run");
    }
  }
  // Width 1 and a million values: the levels of a large page.
  {
    std::vector<uint32_t> v(1000000);
    // About nine rows in ten are 1, like the definition levels of a mostly non-null page, at the
    // largest n tested.
    for (auto &x : v) x = rnd_below(10) != 0;
    hybrid_case(v, 1, "a million levels");
  }
  // The bound holds for the worst patterns: alternating packed groups and
  // short RLE runs, at every width.
  for (int w = 1; w <= 32; w++) {
    // Each block of 50 is 8 values then 8 repeats of mask, a pattern that makes the encoder switch
    // runs as often as it can. It is encoded and checked after every block, so each prefix length
    // is tested against the bound.
    const uint32_t mask = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    std::vector<uint32_t> v;
    for (int g = 0; g < 50; g++) {
      for (int i = 0; i < 8; i++) v.push_back((uint32_t) (g * 8 + i) & mask);
      for (int i = 0; i < 8; i++) v.push_back(mask);
      hybrid_case(v, w, "alternating");
    }
  }
  // okf_hybrid_width: bits for indices 0 .. n - 1.
  CHECK(okf_hybrid_width(0) == 1);
  // okf_hybrid_width(n) is the smallest width at least 1 that holds every index 0 to n - 1. For
  // example, n 257 has index 256, which needs 9 bits; n 2^31 has indices up to 2^31 - 1, which
  // need 31.
  CHECK(okf_hybrid_width(1) == 1);
  CHECK(okf_hybrid_width(2) == 1);
  CHECK(okf_hybrid_width(3) == 2);
  CHECK(okf_hybrid_width(4) == 2);
  CHECK(okf_hybrid_width(5) == 3);
  CHECK(okf_hybrid_width(256) == 8);
  CHECK(okf_hybrid_width(257) == 9);
  CHECK(okf_hybrid_width(2147483647u) == 31);
  CHECK(okf_hybrid_width(2147483648u) == 31);
  CHECK(okf_hybrid_width(2147483649u) == 32);
  // The loop states that rule directly: n - 1 fits in w bits but not in w - 1, so no narrower
  // width would do.
  for (uint64_t n = 2; n < 5000; n++) {
    const int w = okf_hybrid_width(n);
    CHECK_MSG(((n - 1) >> w) == 0 && ((n - 1) >> (w - 1)) != 0, "width of %llu: %d",
              (unsigned long long) n, w);
  }
}

// ============================================================================
// Page headers
// ============================================================================

static void header_case(const okf_pq_page_header_w &h) {
  // The 0xEE fill shows any byte the writer touches past the length it returns; the extra 16 bytes
  // leave room for such a write to be seen.
  uint8_t buf[OKF_PQ_PAGE_HEADER_MAX + 16];
  std::memset(buf, 0xEE, sizeof buf);
  const std::size_t len = okf_pq_write_page_header(&h, buf);
  CHECK_MSG(len > 0 && len <= OKF_PQ_PAGE_HEADER_MAX, "header of %zu bytes", len);
  for (std::size_t i = len; i < sizeof buf; i++)
    CHECK_MSG(buf[i] == 0xEE, "the header writes past its length (%zu)", len);
  const bool dict = h.type == OKF_PAGE_DICTIONARY;
  // Exactly its bytes, then with bytes after it.
  for (int tail = 0; tail < 2; tail++) {
    // With tail set, 9 random bytes follow the header. The reader must still report header_size as
    // len, so it ends at the header's last byte and not at the buffer's end.
    const std::size_t n = len + (tail ? 9 : 0);
    std::unique_ptr<uint8_t[]> in(new uint8_t[n]);
    std::memcpy(in.get(), buf, len);
    for (std::size_t i = len; i < n; i++) in[i] = (uint8_t) rnd();
    okf_pq_page_header ph;
    // Filling the parsed header with 0x55 first makes any field the reader does not set show up as
    // a mismatch instead of passing by chance on zeroed memory.
    std::memset(&ph, 0x55, sizeof ph);
    try {
      okf_pq_read_page_header(in.get(), n, &ph);
    } catch (const okf_error &e) {
      CHECK_MSG(false, "header %s does not decode: %s", hex(buf, len).c_str(), e.text);
      return;
    }
    CHECK(ph.header_size == len);
    CHECK(ph.type == h.type);
    CHECK(ph.uncompressed_page_size == h.uncompressed);
    CHECK(ph.compressed_page_size == h.compressed);
    CHECK_MSG(ph.has_crc && ph.crc == h.crc, "crc %08x back as %08x", h.crc, ph.crc);
    // The writer emits only version 1 data pages and dictionary pages, with a CRC in each and
    // RLE-encoded levels for data pages.
    CHECK(!ph.has_data_v2);
    if (dict) {
      CHECK(ph.has_dictionary && !ph.has_data);
      CHECK(ph.dictionary.num_values == h.num_values);
      CHECK(ph.dictionary.encoding == h.encoding);
      CHECK(!ph.dictionary.has_is_sorted);
    } else {
      CHECK(ph.has_data && !ph.has_dictionary);
      CHECK(ph.data.num_values == h.num_values);
      CHECK(ph.data.encoding == h.encoding);
      CHECK(ph.data.definition_level_encoding == OKF_ENC_RLE);
      CHECK(ph.data.repetition_level_encoding == OKF_ENC_RLE);
    }
  }
  // Every shorter prefix is refused (the header ends only at its last byte).
  for (std::size_t k = 0; k < len; k++) {
    // Each strict prefix of the header, down to zero bytes, must be refused. The buffer has one
    // spare byte, so even the empty prefix points at real memory.
    std::unique_ptr<uint8_t[]> in(new uint8_t[k + 1]);
    std::memcpy(in.get(), buf, k);
    bool threw = false;
    okf_pq_page_header ph;
    try {
      okf_pq_read_page_header(in.get(), k, &ph);
    } catch (const okf_error &) {
      threw = true;
    }
    CHECK_MSG(threw, "a prefix of %zu of %zu bytes decodes", k, len);
  }
}

static void test_page_headers() {
  // Sizes on both sides of where a varint gains a byte, plus the extremes of int32.
  const int32_t sizes[] = {0, 1, 63, 64, 127, 128, 8191, 8192, 1 << 20, INT32_MAX - 1, INT32_MAX};
  const uint32_t crcs[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu,
                           0xDEADBEEFu, 0x12345678u};
  const int32_t counts[] = {0, 1, 100, 65536, INT32_MAX};
  const int32_t encs[] = {OKF_ENC_PLAIN, OKF_ENC_RLE_DICTIONARY, OKF_ENC_PLAIN_DICTIONARY};
  for (int32_t type : {(int32_t) OKF_PAGE_DATA, (int32_t) OKF_PAGE_DICTIONARY})
    for (int32_t u : sizes)
      for (uint32_t crc : crcs) {
        // The other fields are drawn from the lists at random, so each type, size and CRC
        // combination meets varied counts and encodings.
        okf_pq_page_header_w h{type, u, sizes[rnd_below(11)], crc, counts[rnd_below(5)],
                               encs[rnd_below(3)]};
        header_case(h);
      }
  // The largest of every field.
  header_case({OKF_PAGE_DATA, INT32_MAX, INT32_MAX, 0x80000000u, INT32_MAX, OKF_ENC_RLE_DICTIONARY});
  header_case({OKF_PAGE_DICTIONARY, INT32_MAX, INT32_MAX, 0xFFFFFFFFu, INT32_MAX, OKF_ENC_PLAIN});
  // Shifting a random 64-bit value right by 33 to 63 bits gives a nonnegative value of at most 31
  // bits. The magnitudes spread across every varint length, and all fit int32.
  for (int t = 0; t < 2000; t++) {
    okf_pq_page_header_w h{rnd() & 1 ? (int32_t) OKF_PAGE_DATA : (int32_t) OKF_PAGE_DICTIONARY,
                           (int32_t) (rnd() >> (33 + rnd_below(31))),
                           (int32_t) (rnd() >> (33 + rnd_below(31))), (uint32_t) rnd(),
                           (int32_t) (rnd() >> (33 + rnd_below(31))), encs[rnd_below(3)]};
    header_case(h);
  }
}

// ============================================================================
// Chunks
// ============================================================================

// Seconds as whole microseconds, from the exact value of x (its significand
// times 10^6 in 128 bits), ties to even; false when x is not finite or the
// count does not fit in a signed 64-bit integer (its magnitude in 2^63 - 1).
static bool micros_exact(double x, int64_t *out) {
  // Infinity and NaN have no microsecond count; zero of either sign is 0.
  if (!std::isfinite(x)) return false;
  if (x == 0) {
    *out = 0;
    return true;
  }
  int e;
  // frexp gives fr in [0.5, 1), so fr * 2^53 is an exact integer m in [2^52, 2^53); |x| is then m
  // * 2^(e - 53) exactly.
  const double fr = std::frexp(std::fabs(x), &e);
  const uint64_t m = (uint64_t) std::ldexp(fr, 53);  // |x| = m * 2^(e - 53)
  const int sh = e - 53;
  const u128 big = (u128) m * 1000000u;  // below 2^73
  // A shift of 0 or more means |x| is at least 2^52 seconds, which is at least 2^52 * 10^6
  // microseconds. That is far past 2^63, so the value is refused.
  if (sh >= 0) return false;  // at least 2^52 * 10^6
  const int k = -sh;
  u128 q = 0;
  // big is below 2^73, so for k above 73 the quotient is 0 and rounds to 0. Capping k at 100 keeps
  // every 128-bit shift defined, and subnormals fall through to q = 0. Worked example: 1/128 s is
  // 7812.5 us, which rounds to 7812; 3/128 s is 23437.5 us, which rounds to 23438.
  if (k <= 100) {
    q = big >> k;
    const u128 rem = big - (q << k);
    const u128 half = (u128) 1 << (k - 1);
    if (rem > half || (rem == half && (q & 1))) q++;
  }
  // Only magnitudes up to 2^63 - 1 are accepted, so -2^63 microseconds is refused even though
  // int64_t could hold it; the negation below cannot overflow.
  if (q > (u128) INT64_MAX) return false;
  *out = x < 0 ? -(int64_t) q : (int64_t) q;
  return true;
}

// u microseconds as seconds, the exact quotient rounded once to the nearest
// double, ties to even.
static double seconds_of_micros(int64_t u) {
  // When |u| is at most 2^53, u and 1e6 are both exact doubles, and IEEE division rounds the exact
  // quotient once.
  if (u >= -(INT64_C(1) << 53) && u <= (INT64_C(1) << 53)) return (double) u / 1e6;
  // Both divisions of exact doubles above are correctly rounded; here the
  // candidates around a long double quotient are compared exactly.
  const bool neg = u < 0;
  const u128 a = neg ? (u128) (-(i128) u) : (u128) u;
  // The long double quotient lands near the true value. Its rounded double c and that value's two
  // neighbours are the only candidates, and the exact comparison below picks among them.
  const double c = (double) ((long double) a / 1e6L);
  const double cand[3] = {std::nextafter(c, 0.0), c, std::nextafter(c, HUGE_VAL)};
  uint64_t ms[3];
  int ss[3];
  int kmax = 0;
  for (int i = 0; i < 3; i++) {
    int e;
    const double fr = std::frexp(cand[i], &e);
    ms[i] = (uint64_t) std::ldexp(fr, 53);
    ss[i] = e - 53;  // below 0: |c| < 2^44
    if (-ss[i] > kmax) kmax = -ss[i];
  }
  // kmax is the largest negative exponent among the candidates. Scaling u by 2^kmax turns every
  // comparison into a comparison of integers: u * 2^kmax against m * 10^6 * 2^(kmax + s).
  const u128 A = a << kmax;
  int best = -1;
  u128 bd = 0;
  for (int i = 0; i < 3; i++) {
    const u128 M = ((u128) ms[i] * 1000000u) << (kmax + ss[i]);
    const u128 d = A > M ? A - M : M - A;
    // The smallest distance wins. On an exact tie the candidate with an even significand wins,
    // which is rounding half to even.
    if (best < 0 || d < bd || (d == bd && (ms[i] & 1) == 0)) {
      best = i;
      bd = d;
    }
  }
  return neg ? -cand[best] : cand[best];
}

enum variant {
  // Each variant picks a writer kind and a way of drawing values; several variants share one kind
  // (all BYTES variants, both CODES variants) but differ in their data or options.
  V_BOOLEAN,
  V_INT32,
  V_DOUBLE,
  V_MICROS,
  V_INT64,
  V_BYTES_FEW,       // few distinct strings: a dictionary when allowed
  V_BYTES_FEW_PLAIN, // the same, dictionary off
  V_BYTES_MANY,      // mostly distinct: falls back to PLAIN
  V_BINARY,          // any bytes (NUL, not UTF-8), unchecked
  V_CODES,           // a factor with unused levels
  V_CODES_MANY,      // 300 levels: indices of 9 bits
  V_DAYS,            // days as doubles, fractions included: whole days (floor)
  V_COUNT
};
// Indexed by variant, so the names must stay in the enum's order.
static const char *const variant_names[] = {"BOOLEAN", "INT32", "DOUBLE", "MICROS",
                                            "INT64", "BYTES few", "BYTES few, no dictionary",
                                            "BYTES many", "BINARY", "CODES", "CODES many", "DAYS"};

// A column's rows as the writer takes them.
struct column {
  // kind is an OKF_PQW_* value and decides which vector the writer reads. make_column sizes all
  // four vectors to n, so every input pointer is valid whatever the kind.
  int32_t kind = 0;
  bool check_utf8 = true;
  std::vector<int32_t> i32;
  std::vector<double> f64;
  std::vector<int64_t> i64;
  std::vector<okf_pq_ref> refs;
  // dict holds the factor's levels for OKF_PQW_CODES; codes in i32 are 1-based indices into it.
  std::vector<okf_pq_ref> dict;
  // A deque never moves its existing elements when push_back adds one, so the pointers keep
  // returns stay valid as more strings are kept. The refs point into this column's own text, so
  // the column must outlive any input built from it.
  std::deque<std::string> text;  // the strings' bytes
  // n is the row count; the vectors hold at least n entries each.
  std::size_t n = 0;

  okf_pq_ref keep(const std::string &s) {
    text.push_back(s);
    return okf_pq_ref{reinterpret_cast<const uint8_t *>(text.back().data()), (int32_t) s.size()};
  }
};

// The null marker differs by kind. DOUBLE treats only the NA bit pattern as null (other NaNs are
// values); MICROS and DAYS treat any NaN as null; INT64 uses INT64_MIN; BYTES uses a null pointer;
// INT32, BOOLEAN and CODES use INT32_MIN.
static bool row_null(const column &c, std::size_t i) {
  switch (c.kind) {
    case OKF_PQW_DOUBLE: return is_na_bits(c.f64[i]);
    case OKF_PQW_MICROS:
    case OKF_PQW_DAYS: return std::isnan(c.f64[i]);
    case OKF_PQW_INT64: return c.i64[i] == INT64_MIN;
    case OKF_PQW_BYTES: return c.refs[i].p == nullptr;
    default: return c.i32[i] == INT32_MIN;
  }
}

// A DAYS value as written: its whole days.
static int32_t days_of(double x) { return (int32_t) std::floor(x); }

static void set_null(column &c, std::size_t i) {
  switch (c.kind) {
    case OKF_PQW_DOUBLE: {
      // R's NA, as stored and after arithmetic; the sign does not matter.
      static const uint64_t nas[] = {0x7FF00000000007A2ull, 0x7FF80000000007A2ull,
                                     0xFFF80000000007A2ull};
      // One of three NA patterns is chosen at random, so the writer is tested against signalling,
      // quiet and negative forms of NA alike.
      c.f64[i] = double_of(nas[rnd_below(3)]);
      break;
    }
    case OKF_PQW_MICROS:
    // In MICROS and DAYS columns any NaN is null, so both R's NA and a plain NaN are used.
    case OKF_PQW_DAYS: c.f64[i] = rnd() & 1 ? NA_REAL : std::nan(""); break;
    case OKF_PQW_INT64: c.i64[i] = INT64_MIN; break;
    case OKF_PQW_BYTES: c.refs[i] = okf_pq_ref{nullptr, 0}; break;
    default: c.i32[i] = INT32_MIN; break;
  }
}

static std::string bytes_of(const okf_pq_ref &r) {
  // With length 0 the pointer is never read, so an empty view whose pointer is null or dangling
  // still gives "".
  return r.n ? std::string(reinterpret_cast<const char *>(r.p), (std::size_t) r.n) : std::string();
}

// Random well-formed UTF-8 of up to `len` characters.
static std::string random_utf8(std::size_t len) {
  // The sixteen pieces are valid UTF-8 sequences of one to four bytes, with control bytes among
  // them. rnd_below(16) picks from all of them, so every piece can appear.
  static const char *const pieces[] = {"a", "b", "z", "Q", "0", " ", "~", "\xc3\xa9", "\xc3\xbf",
                                       "\xe6\x97\xa5", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                       "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf", "\x7f", "\x01"};
  std::string s;
  for (std::size_t i = 0; i < len; i++) s += pieces[rnd_below(16)];
  return s;
}

static double micros_value() {
  // Edge times: signed zeros, exact binary fractions that land on half microseconds, values just
  // past ties, times far from the epoch, values near the 64-bit limit, and tiny magnitudes.
  static const double edges[] = {0.0, -0.0, 0.5, -0.5, 1.0 / 128, 3.0 / 128, -1.0 / 128,
                                   -3.0 / 128, 5.0 / 128, -5.0 / 128, -1.0000005, 1e-7, -1e-7,
                                   4e-7, -6e-7, 1.2345675, -1.2345675, 1700000000.123456,
                                   -1700000000.654321, 9.2e12, -9.2e12, 9223372036854.775,
                                   -9223372036854.775, 1e-300, -1e-300, 86399.9999995};
  double x;
  switch (rnd_below(6)) {
    case 0: x = edges[rnd_below(sizeof edges / sizeof edges[0])]; break;
    case 1: x = (double) (int64_t) (rnd() >> 20) / 1e6 * (rnd() & 1 ? 1 : -1); break;
    case 2: x = (double) ((int64_t) rnd_below(1 << 20) - (1 << 19)) / 128.0; break;  // ties
    case 3: x = ((double) rnd_below(8000000000ull) - 4e9) + (double) rnd_below(1000000) / 1e6; break;
    // A random 53-bit significand scaled down by up to 2^79 covers many binades, most of them
    // below one microsecond.
    case 4: x = std::ldexp((double) (rnd() >> 11), -(int) rnd_below(80)) * (rnd() & 1 ? 1 : -1); break;
    default: x = (double) ((int64_t) rnd_below(2000000) - 1000000) / 8.0; break;
  }
  int64_t u;
  // A value the oracle refuses is replaced by 0.25, so generated MICROS columns always fit and
  // only test_messages exercises the range error.
  return micros_exact(x, &u) ? x : 0.25;
}

static double double_value() {
  static const uint64_t edges[] = {
      0x0000000000000000ull,  // +0
      0x8000000000000000ull,  // -0
      0x7FF0000000000000ull,  // inf
      0xFFF0000000000000ull,  // -inf
      0x7FEFFFFFFFFFFFFFull,  // largest
      0x0000000000000001ull,  // smallest subnormal
      0x8010000000000000ull,  // -smallest normal
      0x7FF8000000000000ull,  // a NaN that is a value
      0x7FF80000000007A3ull,  // low word 1955: a value
      0xFFF8000000000000ull,  // negative NaN
      0x7FF0000000000001ull,  // signalling NaN
      0x3FF8000000000000ull,  // 1.5
      0xC002000000000000ull,  // -2.25
  };
  // About a third of the values are edge bit patterns, a third are quarter multiples in [-250,
  // 250], and a third are random bits.
  if (rnd_below(3) == 0) return double_of(edges[rnd_below(sizeof edges / sizeof edges[0])]);
  if (rnd_below(2) == 0) return (double) ((int64_t) rnd_below(2001) - 1000) / 4.0;
  double x = double_of(rnd());
  // Random bits that happen to form NA would be nulls, so they are replaced by 1.0 to keep the
  // null rate at what the caller asked for.
  if (is_na_bits(x)) x = 1.0;
  return x;
}

// The values of a variant, n rows, a fraction `nulls` of them (in 1000s)
// null.
static void make_column(column &c, int v, std::size_t n, int nulls_per_1000) {
  // Resetting first drops any earlier strings and levels; assigning a column built elsewhere would
  // leave refs pointing into that column's text instead.
  c = column();
  c.n = n;
  switch (v) {
    case V_BOOLEAN: c.kind = OKF_PQW_BOOLEAN; break;
    case V_INT32: c.kind = OKF_PQW_INT32; break;
    case V_DOUBLE: c.kind = OKF_PQW_DOUBLE; break;
    case V_MICROS: c.kind = OKF_PQW_MICROS; break;
    case V_INT64: c.kind = OKF_PQW_INT64; break;
    case V_DAYS: c.kind = OKF_PQW_DAYS; break;
    case V_CODES:
    case V_CODES_MANY: c.kind = OKF_PQW_CODES; break;
    default: c.kind = OKF_PQW_BYTES; break;
  }
  // All four value vectors get n entries whatever the kind, so the pointers chunk_case and
  // input_of hand over are always valid for n rows.
  c.i32.assign(n, 0);
  c.f64.assign(n, 0.0);
  c.i64.assign(n, 0);
  c.refs.assign(n, okf_pq_ref{nullptr, 0});
  // Runs of repeated values now and then.
  std::size_t i = 0;
  // pool holds the few values a BYTES_FEW or BINARY column repeats; each row refers either to a
  // pool entry or to a fresh copy of one.
  std::vector<okf_pq_ref> pool;
  if (v == V_BYTES_FEW || v == V_BYTES_FEW_PLAIN) {
    for (const char *s : {"", "apple", "\xc3\xa9t\xc3\xa9", "zebra", "\xe6\x97\xa5\xe6\x9c\xac", "Zz"})
      pool.push_back(c.keep(s));
  } else if (v == V_BINARY) {
    c.check_utf8 = false;
    // These values include NUL bytes and sequences that are not UTF-8, so the column turns off
    // check_utf8 and is read back as binary.
    pool.push_back(c.keep(std::string("\0\xff\x80", 3)));
    pool.push_back(c.keep(""));
    pool.push_back(c.keep("\xc0\xaf"));
    pool.push_back(c.keep(std::string("a\0", 2)));
  } else if (v == V_CODES) {
    // Unused levels are the smallest ("") and the largest (U+1F600), and
    // "\xc3\xa9" (above "zz" in unsigned order): the statistics skip them.
    for (const char *s : {"m", "", "\xc3\xa9", "b", "zz", "\xf0\x9f\x98\x80"}) c.dict.push_back(c.keep(s));
  } else if (v == V_CODES_MANY) {
    char b[16];
    for (int k = 0; k < 300; k++) {
      std::snprintf(b, sizeof b, "L%03d", (k * 7) % 300);
      c.dict.push_back(c.keep(b));
    }
  }
  while (i < n) {
    // One draw in five repeats a value 1 to 30 times, so every kind gets both runs and scattered
    // values.
    std::size_t k = rnd_below(5) == 0 ? 1 + rnd_below(30) : 1;
    switch (v) {
      case V_BOOLEAN: {
        const int32_t x = (int32_t) (rnd() & 1);
        for (; k > 0 && i < n; k--) c.i32[i++] = x;
        break;
      }
      case V_INT32: {
        static const int32_t edges[] = {0, 1, -1, INT32_MAX, INT32_MIN + 1, 12345};
        int32_t x = rnd_below(3) == 0 ? edges[rnd_below(6)] : (int32_t) (uint32_t) rnd();
        // INT32_MIN is the null marker, so a random draw of it would add a null that was not asked
        // for; it becomes 7.
        if (x == INT32_MIN) x = 7;
        for (; k > 0 && i < n; k--) c.i32[i++] = x;
        break;
      }
      case V_DOUBLE: {
        const double x = double_value();
        for (; k > 0 && i < n; k--) c.f64[i++] = x;
        break;
      }
      case V_MICROS: {
        const double x = micros_value();
        for (; k > 0 && i < n; k--) c.f64[i++] = x;
        break;
      }
      case V_DAYS: {
        // Edge days: fractions that floor away from zero, and values next to the int32 limits that
        // floor to 2147483647 or -2147483647. Those must be written.
        static const double edges[] = {0.0, -0.0, 0.5, -0.5, -1.0, 19000.25, -719528.75,
                                         2147483647.0, 2147483647.99, -2147483647.0,
                                         -2147483646.5, 1e-300, -1e-300};
        const double x = rnd_below(3) == 0 ? edges[rnd_below(sizeof edges / sizeof edges[0])]
                         : rnd() & 1 ? (double) ((int64_t) rnd_below(100000) - 50000)
                                     : ((double) rnd_below(4000000000ull) - 2e9) / 1.5;
        for (; k > 0 && i < n; k--) c.f64[i++] = x;
        break;
      }
      case V_INT64: {
        static const int64_t edges[] = {0, 1, -1, INT64_MAX, INT64_MIN + 1, INT64_C(1) << 53,
                                          (INT64_C(1) << 53) + 1, -(INT64_C(1) << 53) - 1};
        int64_t x = rnd_below(3) == 0 ? edges[rnd_below(8)] : (int64_t) rnd();
        // INT64_MIN is the INT64 null marker, so a random draw of it becomes 9.
        if (x == INT64_MIN) x = 9;
        for (; k > 0 && i < n; k--) c.i64[i++] = x;
        break;
      }
      case V_BYTES_FEW:
      case V_BYTES_FEW_PLAIN:
      case V_BINARY: {
        const okf_pq_ref r = pool[rnd_below(pool.size())];
        for (; k > 0 && i < n; k--) {
          // Mostly the same view (as R shares equal strings), now and then a
          // copy elsewhere.
          c.refs[i++] = rnd_below(5) == 0 ? c.keep(bytes_of(r)) : r;
        }
        break;
      }
      case V_BYTES_MANY: {
        const okf_pq_ref r = c.keep(random_utf8(rnd_below(12)));
        for (; k > 0 && i < n; k--) c.refs[i++] = r;
        break;
      }
      case V_CODES: {
        // Codes 1, 4 and 5 pick "m", "b" and "zz"; levels 2, 3 and 6 are never used, which is what
        // makes statistics from used levels only differ from all levels.
        static const int32_t used[] = {1, 4, 5};
        const int32_t x = used[rnd_below(3)];
        for (; k > 0 && i < n; k--) c.i32[i++] = x;
        break;
      }
      default: {
        // V_CODES_MANY uses every code from 1 to 300. Its levels are "L" plus (k * 7) % 300, which
        // is a permutation of 000 to 299, so all 300 levels are distinct and need 9-bit indices.
        const int32_t x = 1 + (int32_t) rnd_below(300);
        for (; k > 0 && i < n; k--) c.i32[i++] = x;
        break;
      }
    }
  }
  // Nulls go in after the values and may break runs. 1000 or more makes every row null, and 0
  // makes none, because rnd_below(1000) < 0 never holds.
  for (std::size_t r = 0; r < n; r++)
    if (nulls_per_1000 >= 1000 || (int) rnd_below(1000) < nulls_per_1000) set_null(c, r);
}

// What the chunk of a column must hold, computed plainly.
struct expected {
  // present counts the non-null rows; null_count must equal n - present.
  std::size_t present = 0;
  bool dictionary = false;        // a dictionary page and RLE_DICTIONARY indices
  std::vector<std::string> dict;  // its entries, in order
  // index is the expected dictionary index of each row: -1 for nulls and for every row of a PLAIN
  // BYTES chunk, where read_back expects the reader's codes to be -1.
  std::vector<int32_t> index;     // per row: its entry, -1 for a null
  bool has_minmax = false;
  // min and max hold the PLAIN encoding of the statistics: little-endian fixed-width bytes, or raw
  // string bytes with no length prefix.
  std::string min, max;           // as PLAIN values (strings without length)
  std::vector<int64_t> micros;    // MICROS: per row
};

static std::string le_bytes(uint64_t v, int size) {
  std::string s;
  // The low size bytes of v, least significant first, which is how PLAIN stores INT32, INT64,
  // DOUBLE bit patterns and BOOLEAN statistics.
  for (int i = 0; i < size; i++) s += (char) (uint8_t) (v >> (8 * i));
  return s;
}

// Unsigned byte order, a prefix first.
static bool ubytes_less(const std::string &a, const std::string &b) {
  // Bytes compare as unsigned, so a UTF-8 lead byte such as 0xc3 sorts above "z". A proper prefix
  // sorts first, so "a" < "ab" and "" is the smallest string.
  const std::size_t m = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < m; i++)
    if ((uint8_t) a[i] != (uint8_t) b[i]) return (uint8_t) a[i] < (uint8_t) b[i];
  return a.size() < b.size();
}

static void string_minmax(const std::vector<std::string> &vals, expected &e) {
  if (vals.empty()) return;
  std::string lo = vals[0], hi = vals[0];
  for (const std::string &s : vals) {
    if (ubytes_less(s, lo)) lo = s;
    if (ubytes_less(hi, s)) hi = s;
  }
  // The statistics are dropped only when the chosen minimum or maximum is longer than
  // OKF_PQW_STAT_BYTES; a long value strictly between them does not matter.
  if (lo.size() > OKF_PQW_STAT_BYTES || hi.size() > OKF_PQW_STAT_BYTES) return;
  e.has_minmax = true;
  e.min = lo;
  e.max = hi;
}

static expected expect(const column &c, const okf_pqw_options &opt) {
  expected e;
  const std::size_t n = c.n;
  e.index.assign(n, -1);
  for (std::size_t i = 0; i < n; i++) e.present += !row_null(c, i);
  if (c.kind == OKF_PQW_MICROS) {
    e.micros.assign(n, 0);
    for (std::size_t i = 0; i < n; i++)
      if (!row_null(c, i)) micros_exact(c.f64[i], &e.micros[i]);
  }
  // The writer's BYTES dictionary rule. Entries are added in order of first appearance, and each
  // costs 4 length bytes plus its bytes. The dictionary is kept only with at least 2 present
  // values, at most present / 2 distinct (integer division), and entry bytes within
  // OKF_PQW_DICT_BYTES. Worked example: 11 present allow 5 distinct; 6 means PLAIN.
  if (c.kind == OKF_PQW_BYTES && opt.dictionary) {
    std::map<std::string, int32_t> seen;
    std::vector<std::string> entries;
    double entry_bytes = 0;
    for (std::size_t i = 0; i < n; i++) {
      if (row_null(c, i)) continue;
      const std::string s = bytes_of(c.refs[i]);
      auto it = seen.find(s);
      if (it == seen.end()) {
        it = seen.emplace(s, (int32_t) entries.size()).first;
        entries.push_back(s);
        entry_bytes += 4.0 + (double) s.size();
      }
      e.index[i] = it->second;
    }
    e.dictionary = e.present >= 2 && entries.size() <= e.present / 2 &&
                   entry_bytes <= (double) OKF_PQW_DICT_BYTES;
    if (e.dictionary) e.dict = entries;
    else e.index.assign(n, -1);
  }
  if (c.kind == OKF_PQW_CODES) {
    // A factor always gets a dictionary page holding all its levels, used or not, and each code c
    // maps to index c - 1.
    e.dictionary = true;
    for (const okf_pq_ref &r : c.dict) e.dict.push_back(bytes_of(r));
    for (std::size_t i = 0; i < n; i++)
      if (!row_null(c, i)) e.index[i] = c.i32[i] - 1;
  }
  // With statistics off, or with every row null, no min or max is expected.
  if (!opt.statistics || e.present == 0) return e;
  switch (c.kind) {
    case OKF_PQW_BOOLEAN: {
      bool any0 = false, any1 = false;
      for (std::size_t i = 0; i < n; i++)
        if (!row_null(c, i)) (c.i32[i] ? any1 : any0) = true;
      e.has_minmax = true;
      // Minimum 0 if any present value is false, otherwise 1; maximum 1 if any is true.
      e.min = le_bytes(any0 ? 0 : 1, 1);
      e.max = le_bytes(any1 ? 1 : 0, 1);
      break;
    }
    case OKF_PQW_INT32: {
      // Accumulating in int64_t with sentinels outside the int32 range; at least one present value
      // exists here, so the narrowing back is exact.
      int64_t lo = INT64_MAX, hi = INT64_MIN;
      for (std::size_t i = 0; i < n; i++)
        if (!row_null(c, i)) {
          lo = c.i32[i] < lo ? c.i32[i] : lo;
          hi = c.i32[i] > hi ? c.i32[i] : hi;
        }
      e.has_minmax = true;
      e.min = le_bytes((uint32_t) (int32_t) lo, 4);
      e.max = le_bytes((uint32_t) (int32_t) hi, 4);
      break;
    }
    case OKF_PQW_DOUBLE: {
      bool any = false;
      double lo = 0, hi = 0;
      for (std::size_t i = 0; i < n; i++) {
        const double x = c.f64[i];
        // NaN values are skipped along with nulls, so a column of only NaN and NA has no
        // statistics.
        if (std::isnan(x)) continue;  // nulls and NaN values alike
        if (!any || x < lo) lo = x;
        if (!any || x > hi) hi = x;
        any = true;
      }
      if (!any) break;
      // A zero minimum is written as -0 and a zero maximum as +0, whichever zero the data held, so
      // a reader that compares bit patterns still includes both zeros.
      if (lo == 0) lo = -0.0;
      if (hi == 0) hi = 0.0;
      e.has_minmax = true;
      e.min = le_bytes(bits_of(lo), 8);
      e.max = le_bytes(bits_of(hi), 8);
      break;
    }
    case OKF_PQW_DAYS: {
      int32_t lo = INT32_MAX, hi = INT32_MIN;
      for (std::size_t i = 0; i < n; i++)
        if (!row_null(c, i)) {
          // DAYS statistics compare whole days after floor, as written, not the original doubles.
          lo = days_of(c.f64[i]) < lo ? days_of(c.f64[i]) : lo;
          hi = days_of(c.f64[i]) > hi ? days_of(c.f64[i]) : hi;
        }
      e.has_minmax = true;
      e.min = le_bytes((uint32_t) lo, 4);
      e.max = le_bytes((uint32_t) hi, 4);
      break;
    }
    case OKF_PQW_MICROS:
    case OKF_PQW_INT64: {
      bool any = false;
      int64_t lo = 0, hi = 0;
      for (std::size_t i = 0; i < n; i++) {
        if (row_null(c, i)) continue;
        // MICROS statistics come from the oracle's rounded counts, so their order matches the
        // stored INT64 values.
        const int64_t x = c.kind == OKF_PQW_MICROS ? e.micros[i] : c.i64[i];
        if (!any || x < lo) lo = x;
        if (!any || x > hi) hi = x;
        any = true;
      }
      e.has_minmax = true;
      e.min = le_bytes((uint64_t) lo, 8);
      e.max = le_bytes((uint64_t) hi, 8);
      break;
    }
    case OKF_PQW_BYTES: {
      std::vector<std::string> vals;
      for (std::size_t i = 0; i < n; i++)
        if (!row_null(c, i)) vals.push_back(bytes_of(c.refs[i]));
      string_minmax(vals, e);
      break;
    }
    case OKF_PQW_CODES: {
      std::vector<std::string> vals;
      std::vector<bool> used(c.dict.size(), false);
      for (std::size_t i = 0; i < n; i++)
        if (!row_null(c, i)) used[(std::size_t) c.i32[i] - 1] = true;
      for (std::size_t k = 0; k < used.size(); k++)
        if (used[k]) vals.push_back(bytes_of(c.dict[k]));
      string_minmax(vals, e);
      break;
    }
  }
  return e;
}

// The physical type, and bits of a value in a PLAIN page.
static int32_t physical_of(int32_t kind) {
  // The physical type tells read_back's column descriptor how the chunk's values are stored: DAYS
  // as INT32, MICROS as INT64, and factors like strings as BYTE_ARRAY.
  switch (kind) {
    case OKF_PQW_BOOLEAN: return OKF_PQ_BOOLEAN;
    case OKF_PQW_INT32:
    case OKF_PQW_DAYS: return OKF_PQ_INT32;
    case OKF_PQW_DOUBLE: return OKF_PQ_DOUBLE;
    case OKF_PQW_MICROS:
    case OKF_PQW_INT64: return OKF_PQ_INT64;
    default: return OKF_PQ_BYTE_ARRAY;
  }
}

static bool row_value_equals(const column &c, const expected &e, std::size_t i,
                             const uint8_t *p, std::size_t size) {
  switch (c.kind) {
    case OKF_PQW_INT32: return le32(p) == (uint32_t) c.i32[i];
    case OKF_PQW_DAYS: return le32(p) == (uint32_t) days_of(c.f64[i]);
    case OKF_PQW_DOUBLE: return le64(p) == bits_of(c.f64[i]);
    case OKF_PQW_MICROS: return le64(p) == (uint64_t) e.micros[i];
    case OKF_PQW_INT64: return le64(p) == (uint64_t) c.i64[i];
    default: return size == (std::size_t) c.refs[i].n && (size == 0 || std::memcmp(p, c.refs[i].p, size) == 0);
  }
}

// Walks the chunk's pages as a reader of the format would: headers, CRC-32s,
// decompressed bodies, levels, values, the dictionary, and where pages end.
static void walk_chunk(const column &c, const okf_pqw_input &in, const okf_pqw_options &opt,
                       const okf_pqw_chunk &ch, const expected &e, const uint8_t *buf,
                       std::size_t len, const char *label) {
  // The arena backs okf_pq_decompress's scratch memory and is freed when the walk returns.
  okf_heap_arena heap;
  std::size_t pos = 0, row = 0, data_pages = 0;
  uint64_t uncompressed = 0;
  bool dict_seen = false;
  // Per data page: rows (nulls included), the PLAIN string bytes it holds, the size of its last
  // string, and whether its last row is present. The page-boundary rules at the end use them.
  struct page_note {
    std::size_t rows, value_bytes, last_value;
    bool last_present;
  };
  std::vector<page_note> notes;
  // Dictionary indices use the width of the dictionary's size: 6 levels take 3 bits, 300 take 9.
  const int idx_width = e.dictionary ? okf_hybrid_width((uint64_t) e.dict.size()) : 0;
  while (pos < len) {
    okf_pq_page_header ph;
    try {
      okf_pq_read_page_header(buf + pos, len - pos, &ph);
    } catch (const okf_error &err) {
      CHECK_MSG(false, "%s: page header at %zu: %s", label, pos, err.text);
      return;
    }
    const std::size_t hlen = ph.header_size;
    CHECK_MSG(hlen <= OKF_PQ_PAGE_HEADER_MAX, "%s: header of %zu bytes", label, hlen);
    const std::size_t csize = (std::size_t) ph.compressed_page_size;
    const std::size_t usize = (std::size_t) ph.uncompressed_page_size;
    // The comparison is written so it cannot underflow, and a page whose stored size passes the
    // chunk's end stops the walk before anything reads past the buffer.
    if (csize > len - pos - hlen) {
      CHECK_MSG(false, "%s: a page runs past the chunk", label);
      return;
    }
    const uint8_t *stored = buf + pos + hlen;
    CHECK_MSG(ph.has_crc && ph.crc == crc32_of(stored, csize), "%s: page at %zu: crc", label, pos);
    // One spare byte keeps data() usable when a page's uncompressed size is 0.
    std::vector<uint8_t> body(usize + 1);
    if (opt.codec == OKF_CODEC_UNCOMPRESSED) {
      // Without a codec, the stored and uncompressed sizes must match, and the body is copied as
      // is.
      CHECK_MSG(csize == usize, "%s: uncompressed page of %zu stored as %zu", label, usize, csize);
      if (csize == usize && usize) std::memcpy(body.data(), stored, usize);
    } else {
      try {
        okf_pq_decompress(opt.codec, stored, csize, body.data(), usize, &heap.arena);
      } catch (const okf_error &err) {
        CHECK_MSG(false, "%s: page at %zu does not decompress: %s", label, pos, err.text);
        return;
      }
    }
    // The chunk's uncompressed size counts each page header plus its uncompressed body; the sum is
    // compared with ch.uncompressed after the walk.
    uncompressed += hlen + usize;
    const uint8_t *u = body.data();
    if (ph.type == OKF_PAGE_DICTIONARY) {
      // A dictionary page may only come first, only once, and only when the plain model expects
      // one.
      CHECK_MSG(pos == 0 && !dict_seen && e.dictionary, "%s: a dictionary page at %zu", label, pos);
      dict_seen = true;
      CHECK(ph.has_dictionary && ph.dictionary.encoding == OKF_ENC_PLAIN);
      CHECK_MSG((std::size_t) ph.dictionary.num_values == e.dict.size(), "%s: %d entries, want %zu",
                label, ph.dictionary.num_values, e.dict.size());
      std::size_t off = 0;
      for (std::size_t k = 0; k < e.dict.size(); k++) {
        // Each entry is a 4-byte little-endian length and then its bytes. The subtraction form
        // keeps a corrupt length from wrapping the bound check.
        if (usize - off < 4 || usize - off - 4 < le32(u + off)) {
          CHECK_MSG(false, "%s: the dictionary ends early", label);
          break;
        }
        const std::size_t m = le32(u + off);
        CHECK_MSG(m == e.dict[k].size() && std::memcmp(u + off + 4, e.dict[k].data(), m) == 0,
                  "%s: dictionary entry %zu", label, k);
        off += 4 + m;
      }
      CHECK_MSG(off == usize, "%s: dictionary of %zu bytes holds %zu", label, usize, off);
      // dict_len is where the dictionary page ends, which is also where the first data page
      // starts; the next check confirms that.
      CHECK_MSG(ch.dict_len == pos + hlen + csize, "%s: dict_len %llu, page ends at %zu", label,
                (unsigned long long) ch.dict_len, pos + hlen + csize);
      pos += hlen + csize;
      continue;
    }
    CHECK_MSG(ph.type == OKF_PAGE_DATA && ph.has_data, "%s: page type %d", label, ph.type);
    // Without a dictionary, dict_len is 0 and the first data page starts at the chunk's start.
    if (data_pages++ == 0)
      CHECK_MSG(pos == ch.dict_len, "%s: first data page at %zu, dict_len %llu", label, pos,
                (unsigned long long) ch.dict_len);
    CHECK(ph.data.encoding == (e.dictionary ? OKF_ENC_RLE_DICTIONARY : OKF_ENC_PLAIN));
    CHECK(ph.data.definition_level_encoding == OKF_ENC_RLE);
    CHECK(ph.data.repetition_level_encoding == OKF_ENC_RLE);
    const std::size_t rows = (std::size_t) ph.data.num_values;
    // A page that claims more rows than are left would index past the column, so the walk stops
    // here.
    if (rows > c.n - row) {
      CHECK_MSG(false, "%s: pages hold more rows than the chunk", label);
      return;
    }
    std::size_t off = 0;
    std::vector<uint8_t> present(rows, 1);
    std::vector<uint64_t> vals;
    std::vector<run_info> runs;
    // Optional columns begin each data page with definition levels: a 4-byte length, then a
    // width-1 hybrid run of 1 for present and 0 for null. Required columns have no levels at all.
    if (in.optional) {
      if (usize < 4 || usize - 4 < le32(u)) {
        CHECK_MSG(false, "%s: levels run past the page", label);
        return;
      }
      const std::size_t L = le32(u);
      // A page of no rows (a chunk of none) has no levels, or one RLE run
      // of no 1s.
      const bool ok = rows == 0 ? L == 0 || (L == 2 && u[4] == 0 && u[5] == 1)
                                : runs_decode(u + 4, L, 1, rows, vals, runs);
      // For an empty page the levels were not decoded, so anything left from an earlier page is
      // cleared.
      if (rows == 0) vals.clear();
      CHECK_MSG(ok && vals.size() >= rows && vals.size() - rows < 8, "%s: levels", label);
      if (!ok || vals.size() < rows) return;
      for (std::size_t i = 0; i < rows; i++) present[i] = (uint8_t) vals[i];
      off = 4 + L;
    }
    std::size_t m = 0;
    for (std::size_t i = 0; i < rows; i++) {
      // Each decoded level must match whether that row is null in the input, and m counts the
      // values that follow.
      CHECK_MSG(present[i] == !row_null(c, row + i), "%s: level of row %zu", label, row + i);
      m += present[i];
    }
    // last_present is false for an empty page, so the PLAIN string rule cannot accept an empty
    // page as a full one.
    page_note note{rows, 0, 0, rows > 0 && present[rows - 1]};
    if (e.dictionary) {
      // An index page starts with one byte giving the bit width, then the hybrid-encoded indices
      // of the present rows only.
      CHECK_MSG(usize > off && u[off] == idx_width, "%s: index width", label);
      const bool ok = usize > off && runs_decode(u + off + 1, usize - off - 1, idx_width, m, vals, runs);
      CHECK_MSG(ok && vals.size() >= m && vals.size() - m < 8, "%s: indices", label);
      if (ok && vals.size() >= m)
        for (std::size_t i = 0, k = 0; i < rows; i++) {
          if (!present[i]) continue;
          CHECK_MSG(vals[k] == (uint64_t) e.index[row + i], "%s: index of row %zu", label, row + i);
          k++;
        }
    } else if (c.kind == OKF_PQW_BOOLEAN) {
      // PLAIN booleans are bit-packed least significant bit first, one bit per present value, so m
      // values take (m + 7) / 8 bytes.
      CHECK_MSG(usize - off == (m + 7) / 8, "%s: %zu bytes of booleans for %zu", label, usize - off, m);
      for (std::size_t i = 0, k = 0; i < rows && off + k / 8 < usize; i++) {
        if (!present[i]) continue;
        CHECK_MSG(((u[off + k / 8] >> (k % 8)) & 1) == c.i32[row + i], "%s: boolean row %zu", label, row + i);
        k++;
      }
    } else if (c.kind == OKF_PQW_BYTES) {
      for (std::size_t i = 0; i < rows; i++) {
        if (!present[i]) continue;
        // Each PLAIN string is a 4-byte length and then its bytes; the bound check is written not
        // to wrap on a corrupt length.
        if (usize - off < 4 || usize - off - 4 < le32(u + off)) {
          CHECK_MSG(false, "%s: values run past the page", label);
          return;
        }
        const std::size_t sz = le32(u + off);
        CHECK_MSG(row_value_equals(c, e, row + i, u + off + 4, sz), "%s: value of row %zu", label, row + i);
        note.value_bytes += 4 + sz;
        note.last_value = 4 + sz;
        off += 4 + sz;
      }
      // The strings must end exactly at the end of the page body, leaving no trailing bytes.
      CHECK_MSG(off == usize, "%s: %zu bytes after the values", label, usize - off);
    } else {
      // Fixed-width PLAIN values take 4 bytes for INT32 and DAYS and 8 for DOUBLE, MICROS and
      // INT64; the body after the levels must be exactly m of them.
      const std::size_t size = c.kind == OKF_PQW_INT32 || c.kind == OKF_PQW_DAYS ? 4 : 8;
      CHECK_MSG(usize - off == m * size, "%s: %zu bytes of values for %zu", label, usize - off, m);
      if (usize - off == m * size)
        for (std::size_t i = 0, k = 0; i < rows; i++) {
          if (!present[i]) continue;
          CHECK_MSG(row_value_equals(c, e, row + i, u + off + k * size, size), "%s: value of row %zu",
                    label, row + i);
          k++;
        }
    }
    notes.push_back(note);
    row += rows;
    pos += hlen + csize;
  }
  // Together the pages must cover exactly the chunk's rows.
  CHECK_MSG(row == c.n, "%s: pages hold %zu rows of %zu", label, row, c.n);
  CHECK_MSG(dict_seen == e.dictionary, "%s: dictionary page %d, expected %d", label, dict_seen, e.dictionary);
  CHECK_MSG(uncompressed == ch.uncompressed, "%s: uncompressed %llu, pages %llu", label,
            (unsigned long long) ch.uncompressed, (unsigned long long) uncompressed);
  if (!e.dictionary) CHECK(ch.dict_len == 0);
  // Where pages end.  PLAIN strings: a page ends with the value that brings
  // it to page_size bytes.  Fixed widths (indices included): a page holds as
  // many rows as page_size bytes of values take (at least one).
  const bool plain_strings = c.kind == OKF_PQW_BYTES && !e.dictionary;
  // Bits per row for fixed-width pages: index width, 1 for booleans, 32 or 64 otherwise.
  const double bits = e.dictionary ? idx_width
                      : c.kind == OKF_PQW_BOOLEAN ? 1
                      : c.kind == OKF_PQW_INT32 || c.kind == OKF_PQW_DAYS ? 32 : 64;
  const double ps = (double) opt.page_size;
  for (std::size_t p = 0; p < notes.size(); p++) {
    const bool last = p + 1 == notes.size();
    const page_note &nt = notes[p];
    if (plain_strings) {
      if (!last) {
        CHECK_MSG(nt.last_present && (double) nt.value_bytes >= ps &&
                      (double) (nt.value_bytes - nt.last_value) < ps,
                  "%s: page %zu of %zu value bytes (page size %zu)", label, p, nt.value_bytes,
                  opt.page_size);
      }
    } else {
      // Worked example: with page_size 100 and INT32, per is floor(800 / 32) = 25 rows, and every
      // page but the last holds exactly 25. With page_size 1, floor(8 / 32) is 0 and is raised to
      // 1. SIZE_MAX leaves the chunk in one page.
      double per = std::floor(ps * 8 / bits);
      if (per < 1) per = 1;
      CHECK_MSG((double) nt.rows <= per && (last || (double) nt.rows == per),
                "%s: page %zu of %zu rows (page size %zu, %g bits)", label, p, nt.rows,
                opt.page_size, bits);
    }
  }
}

// Reads the chunk with the library's reader in conversion conv and compares
// every row.
static void read_back(const column &c, const okf_pqw_input &in, const okf_pqw_options &opt,
                      const expected &e, const uint8_t *buf, std::size_t len, int32_t conv,
                      const char *label) {
  // The reader sees one column named "x", typed from the writer's kind, with max_def 1 when
  // optional, so it expects levels exactly when the writer wrote them.
  const std::size_t n = c.n;
  okf_pq_column col{};
  col.name = "x";
  col.physical = physical_of(c.kind);
  col.max_def = in.optional ? 1 : 0;
  col.conv = conv;
  col.digits = 6;
  // The chunk descriptor covers the whole buffer: all bytes available, n rows, row group 1, and
  // the codec it was written with.
  okf_pq_chunk k{};
  k.bytes = buf;
  k.len = len;
  k.avail = len;
  k.codec = opt.codec;
  k.rows = (int64_t) n;
  k.row_group = 1;
  // The outputs are filled with 77 so a row the reader leaves alone fails the compare. The extra
  // element keeps data() valid when n is 0.
  std::vector<int32_t> i32(n + 1, 77), codes(n + 1, 77);
  std::vector<double> f64(n + 1, 77.0);
  std::vector<okf_pq_ref> refs(n + 1, okf_pq_ref{nullptr, 77});
  okf_pq_out out{};
  out.i32 = i32.data();
  out.f64 = f64.data();
  // The reader writes na_real into double outputs for nulls; giving it NA_REAL lets nulls be
  // checked bit for bit.
  out.na_real = NA_REAL;
  out.refs = refs.data();
  out.codes = codes.data();
  okf_heap_arena heap;
  try {
    okf_pq_read_chunk(&col, &k, &out, &heap.arena);
  } catch (const okf_error &err) {
    CHECK_MSG(false, "%s: read (conv %d): %s", label, conv, err.text);
    return;
  }
  int bad = 0;
  // Reporting stops after three bad rows so one systematic mismatch does not flood the output.
  for (std::size_t i = 0; i < n && bad < 3; i++) {
    const bool null = row_null(c, i);
    bool ok = true;
    switch (c.kind) {
      case OKF_PQW_BOOLEAN:
      case OKF_PQW_INT32: ok = i32[i] == c.i32[i]; break;
      case OKF_PQW_DOUBLE: ok = null ? same_bits(f64[i], NA_REAL) : same_bits(f64[i], c.f64[i]); break;
      case OKF_PQW_MICROS:
        // SECONDS must equal the count divided by 10^6 and rounded once, which seconds_of_micros
        // computes exactly; INT_DOUBLE must be the count as a double.
        if (null) ok = same_bits(f64[i], NA_REAL);
        else if (conv == OKF_CONV_SECONDS) ok = same_bits(f64[i], seconds_of_micros(e.micros[i]));
        else ok = same_bits(f64[i], (double) e.micros[i]);
        break;
      case OKF_PQW_INT64: ok = null ? same_bits(f64[i], NA_REAL) : same_bits(f64[i], (double) c.i64[i]); break;
      // DAYS read back as the floored day count, as a double.
      case OKF_PQW_DAYS: ok = same_bits(f64[i], null ? NA_REAL : (double) days_of(c.f64[i])); break;
      case OKF_PQW_BYTES:
        ok = null ? refs[i].p == nullptr : refs[i].p != nullptr && bytes_of(refs[i]) == bytes_of(c.refs[i]);
        // For strings, codes must also match: the dictionary index when there is a dictionary, and
        // -1 for a PLAIN chunk or a null row.
        ok = ok && codes[i] == e.index[i];
        break;
      case OKF_PQW_CODES:
        ok = null ? refs[i].p == nullptr
                  : refs[i].p != nullptr && bytes_of(refs[i]) == bytes_of(c.dict[(std::size_t) c.i32[i] - 1]);
        ok = ok && codes[i] == e.index[i];
        break;
    }
    if (!ok) bad++;
    CHECK_MSG(ok, "%s: conv %d row %zu (%s)", label, conv, i, null ? "null" : "value");
  }
  // A chunk of no rows is not read at all.
  if ((c.kind == OKF_PQW_BYTES || c.kind == OKF_PQW_CODES) && n > 0) {
    // The reader's dictionary must hold the same entries in the same order as the plain model's.
    CHECK_MSG((std::size_t) out.n_dict == e.dict.size(), "%s: reader's dictionary of %lld", label,
              (long long) out.n_dict);
    for (std::size_t d = 0; d < e.dict.size() && (std::size_t) out.n_dict == e.dict.size(); d++)
      CHECK_MSG(bytes_of(out.dict[d]) == e.dict[d], "%s: reader's entry %zu", label, d);
  }
}

// A sink that keeps the bytes, and fails its call number fail_at (from 0).
struct collect {
  // data receives every byte written; calls counts each call, including the one that fails.
  bytes data;
  int calls = 0;
  // fail_at is the 0-based call that fails; -1 never matches, so by default every call succeeds.
  int fail_at = -1;
};

static const char *collect_write(void *ctx, const uint8_t *p, std::size_t n) {
  collect *c = static_cast<collect *>(ctx);
  // The failing call returns its text and stores nothing; every other call appends its bytes.
  // nullptr signals success.
  if (c->calls++ == c->fail_at) return "the disk is full";
  if (n) c->data.insert(c->data.end(), p, p + n);
  return nullptr;
}

// The chunk kept as pieces (no sink).
static void write_pieces(const okf_pqw_input *in, const okf_pqw_options *opt, okf_pqw_chunk *out,
                         okf_arena *arena) {
  // With no sink, the writer keeps the chunk as pieces in the arena; ch.piece and ch.piece_len
  // stay valid as long as that arena lives.
  okf_pqw_write_chunk(in, opt, nullptr, out, arena);
}

// Writes the column and checks everything about the chunk.
static void chunk_case(const column &c, bool optional, const okf_pqw_options &opt,
                       const char *what) {
  // The label names the case, row count, optionality, codec, level, page size and switches, so a
  // failure message can be reproduced from the seed alone.
  char label[256];
  std::snprintf(label, sizeof label, "%s (n %zu, %s, codec %d level %d, page %zu, dict %d, stats %d)",
                what, c.n, optional ? "optional" : "required", opt.codec, opt.level, opt.page_size,
                opt.dictionary, opt.statistics);
  okf_pqw_input in{};
  in.kind = c.kind;
  in.i32 = c.i32.data();
  in.f64 = c.f64.data();
  in.i64 = c.i64.data();
  in.refs = c.refs.data();
  in.dict = c.dict.data();
  in.n_dict = (int64_t) c.dict.size();
  in.n = c.n;
  in.optional = optional;
  in.check_utf8 = c.check_utf8;
  in.name = "x";
  // first_row only numbers rows in messages; a random value shows that success does not depend on
  // it.
  in.first_row = 1 + (double) rnd_below(1000000);
  okf_heap_arena heap;
  okf_pqw_chunk ch;
  try {
    write_pieces(&in, &opt, &ch, &heap.arena);
  } catch (const okf_error &err) {
    CHECK_MSG(false, "%s: write: %s", label, err.text);
    return;
  }
  // The plain model is computed separately from the writer's output, so both write paths are
  // judged against the same expectation.
  const expected e = expect(c, opt);
  // The same chunk through a sink: the same bytes and numbers, no pieces.
  collect sunk;
  okf_pqw_chunk cs;
  {
    // A separate arena shows that the sink path does not depend on the first write's memory.
    okf_heap_arena heap2;
    const okf_pqw_sink sink{collect_write, &sunk};
    try {
      okf_pqw_write_chunk(&in, &opt, &sink, &cs, &heap2.arena);
      // Through a sink the writer keeps no pieces, but every size, count and statistic must equal
      // the ones from the piece-kept write.
      CHECK_MSG(cs.piece == nullptr && cs.len == ch.len && cs.dict_len == ch.dict_len &&
                    cs.uncompressed == ch.uncompressed && cs.null_count == ch.null_count &&
                    cs.n_dict == ch.n_dict && cs.has_minmax == ch.has_minmax,
                "%s: the sink's chunk differs", label);
      if (cs.has_minmax && ch.has_minmax)
        CHECK_MSG(cs.min_len == ch.min_len && cs.max_len == ch.max_len &&
                      std::memcmp(cs.min, ch.min, ch.min_len) == 0 &&
                      std::memcmp(cs.max, ch.max, ch.max_len) == 0,
                  "%s: the sink's statistics differ", label);
    } catch (const okf_error &err) {
      CHECK_MSG(false, "%s: write to a sink: %s", label, err.text);
    }
  }
  uint64_t sum = 0;
  // The pieces must add up to len exactly.
  for (std::size_t p = 0; p < ch.n_pieces; p++) sum += ch.piece_len[p];
  CHECK_MSG(sum == ch.len, "%s: pieces of %llu bytes, len %llu", label, (unsigned long long) sum,
            (unsigned long long) ch.len);
  CHECK_MSG(ch.null_count == (int64_t) (c.n - e.present), "%s: null_count %lld", label,
            (long long) ch.null_count);
  CHECK_MSG(ch.n_dict == (e.dictionary ? (int64_t) e.dict.size() : 0), "%s: n_dict %lld", label,
            (long long) ch.n_dict);
  CHECK_MSG(ch.has_minmax == e.has_minmax, "%s: has_minmax %d", label, ch.has_minmax);
  if (ch.has_minmax && e.has_minmax) {
    CHECK_MSG(ch.min_len == e.min.size() && std::memcmp(ch.min, e.min.data(), e.min.size()) == 0,
              "%s: min %s, want %s", label, hex(ch.min, ch.min_len).c_str(),
              hex(reinterpret_cast<const uint8_t *>(e.min.data()), e.min.size()).c_str());
    CHECK_MSG(ch.max_len == e.max.size() && std::memcmp(ch.max, e.max.data(), e.max.size()) == 0,
              "%s: max %s, want %s", label, hex(ch.max, ch.max_len).c_str(),
              hex(reinterpret_cast<const uint8_t *>(e.max.data()), e.max.size()).c_str());
  }
  // The pieces one after the other, in memory of exactly their size.
  const std::size_t len = (std::size_t) sum;
  // An empty chunk still gets one byte, so the pointer handed to the walk and the reader is valid.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[len ? len : 1]);
  std::size_t at = 0;
  for (std::size_t p = 0; p < ch.n_pieces; p++) {
    if (ch.piece_len[p]) std::memcpy(buf.get() + at, ch.piece[p], ch.piece_len[p]);
    at += ch.piece_len[p];
  }
  // The sink must have received the same bytes, in the same order, as the pieces joined together.
  CHECK_MSG(sunk.data.size() == len && (len == 0 || std::memcmp(sunk.data.data(), buf.get(), len) == 0),
            "%s: the sink got %zu other bytes", label, sunk.data.size());
  walk_chunk(c, in, opt, ch, e, buf.get(), len, label);
  switch (c.kind) {
    // Each kind is read back in the conversion a reader of it would use; MICROS is read both as
    // seconds and as a raw count.
    case OKF_PQW_BOOLEAN: read_back(c, in, opt, e, buf.get(), len, OKF_CONV_LOGICAL, label); break;
    case OKF_PQW_INT32: read_back(c, in, opt, e, buf.get(), len, OKF_CONV_INT, label); break;
    case OKF_PQW_DOUBLE: read_back(c, in, opt, e, buf.get(), len, OKF_CONV_FLOAT, label); break;
    case OKF_PQW_MICROS:
      read_back(c, in, opt, e, buf.get(), len, OKF_CONV_SECONDS, label);
      read_back(c, in, opt, e, buf.get(), len, OKF_CONV_INT_DOUBLE, label);
      break;
    case OKF_PQW_INT64: read_back(c, in, opt, e, buf.get(), len, OKF_CONV_INT_DOUBLE, label); break;
    case OKF_PQW_DAYS: read_back(c, in, opt, e, buf.get(), len, OKF_CONV_DATE, label); break;
    default:
      // Strings are read as STRING when checked for UTF-8 and as BINARY when not, so bytes that
      // are not UTF-8 are never handed to a string conversion.
      read_back(c, in, opt, e, buf.get(), len, c.check_utf8 ? OKF_CONV_STRING : OKF_CONV_BINARY, label);
      break;
  }
}

static std::vector<int32_t> writable_codecs() {
  // Only codecs this build can write are tested, so the matrix follows whatever
  // okf_pq_codec_can_write reports.
  std::vector<int32_t> v;
  for (int32_t codec : {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP, OKF_CODEC_LZ4,
                        OKF_CODEC_LZ4_RAW, OKF_CODEC_ZSTD, OKF_CODEC_BROTLI, OKF_CODEC_LZO})
    if (okf_pq_codec_can_write(codec)) v.push_back(codec);
  return v;
}

static okf_pqw_options options(int32_t codec, std::size_t page_size, bool dictionary = true,
                               bool statistics = true, int32_t level = 0) {
  // Value-initialised first, so options not set here are zero.
  okf_pqw_options o{};
  o.codec = codec;
  o.level = level;
  o.dictionary = dictionary;
  o.statistics = statistics;
  o.page_size = page_size;
  return o;
}

// Every variant x nulls x page size x codec.
static void test_chunk_matrix() {
  const std::vector<int32_t> codecs = writable_codecs();
  // The link line defines OKF_HAVE_ZSTD, so a build without the compressor fails here instead of
  // silently dropping ZSTD from the matrix.
  CHECK_MSG(okf_zstd_compress_available(), "%s", "built without the Zstandard compressor");
  // Page size 1 forces the smallest pages, 7 and 100 give a few rows each, 1 MiB gives one page
  // for these sizes, and SIZE_MAX checks that the page arithmetic does not overflow.
  const std::size_t page_sizes[] = {1, 7, 100, 1 << 20, SIZE_MAX};
  const int nulls[] = {-1, 0, 100, 1000};  // -1: required
  int count = 0;
  for (int v = 0; v < V_COUNT; v++)
    for (int nl : nulls)
      for (std::size_t ps : page_sizes)
        for (int32_t codec : codecs) {
          // Tiny pages use 40 to 159 rows so the many pages stay cheap; large pages use 300 to
          // 1199 rows.
          const std::size_t n = ps < 1000 ? 40 + rnd_below(120) : 300 + rnd_below(900);
          column c;
          make_column(c, v, n, nl < 0 ? 0 : nl);
          // Statistics are turned off in one chunk of every seven, spread across variants and
          // codecs.
          const bool stats = count++ % 7 != 3;
          chunk_case(c, nl >= 0, options(codec, ps, v != V_BYTES_FEW_PLAIN, stats), variant_names[v]);
        }
  std::printf("chunk matrix: %d chunks\n", count);
}

// Chunks of 0, 1 and 2 rows of every variant.
static void test_chunk_small() {
  // The smallest chunks: no rows (where optional pages may carry no levels), and single rows,
  // which with page size 1 put one row on each page.
  for (int v = 0; v < V_COUNT; v++)
    for (std::size_t n : {0, 1, 2, 3})
      for (int nl : {-1, 0, 500, 1000})
        for (std::size_t ps : {1, 100}) {
          column c;
          make_column(c, v, n, nl < 0 ? 0 : nl);
          chunk_case(c, nl >= 0, options(rnd() & 1 ? OKF_CODEC_SNAPPY : OKF_CODEC_UNCOMPRESSED, ps,
                                         v != V_BYTES_FEW_PLAIN),
                     variant_names[v]);
        }
}

// A BYTES column from a list of strings (null for NA), each repeat of an
// earlier string a copy at another address when `copies`.
static void bytes_column(column &c, const std::vector<const std::string *> &vals, bool copies) {
  // Builds a BYTES column directly. Nulls are null refs; strings are kept in the column's own
  // text.
  c = column();
  c.kind = OKF_PQW_BYTES;
  c.n = vals.size();
  c.i32.assign(c.n, 0);
  c.f64.assign(c.n, 0);
  c.i64.assign(c.n, 0);
  std::map<std::string, okf_pq_ref> views;
  for (const std::string *s : vals) {
    if (s == nullptr) {
      c.refs.push_back(okf_pq_ref{nullptr, 0});
      continue;
    }
    auto it = views.find(*s);
    // With copies, every occurrence gets its own storage, so equal strings have different
    // addresses. Without copies, repeats share one view. The writer's dictionary must find equal
    // strings either way.
    if (it == views.end() || copies) {
      const okf_pq_ref r = c.keep(*s);
      views[*s] = r;
      c.refs.push_back(r);
    } else {
      c.refs.push_back(it->second);
    }
  }
}

static void dict_case(const column &c, bool want_dict, const char *what) {
  // Each dictionary case is written uncompressed and with gzip, so the choice is shown not to
  // depend on the codec.
  for (int32_t codec : {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_GZIP}) {
    const okf_pqw_options opt = options(codec, 1 << 16);
    okf_heap_arena heap;
    okf_pqw_input in{};
    in.kind = c.kind;
    in.refs = c.refs.data();
    in.n = c.n;
    in.optional = true;
    in.check_utf8 = true;
    in.name = "x";
    in.first_row = 1;
    okf_pqw_chunk ch;
    try {
      write_pieces(&in, &opt, &ch, &heap.arena);
      // The quick check: a dictionary exists exactly when n_dict is nonzero. chunk_case then
      // checks everything else about the same column.
      CHECK_MSG((ch.n_dict > 0) == want_dict, "%s: dictionary %lld, expected %d", what,
                (long long) ch.n_dict, want_dict);
    } catch (const okf_error &err) {
      CHECK_MSG(false, "%s: %s", what, err.text);
    }
    chunk_case(c, true, opt, what);
  }
}

// The dictionary's limits: distinct values at most half the present values,
// entries at most OKF_PQW_DICT_BYTES.
static void test_dictionary_rules() {
  std::vector<std::string> s;
  for (int k = 0; k < 64; k++) s.push_back("v" + std::to_string(k));
  for (bool copies : {false, true}) {
    // 10 present values (and nulls among them): 5 distinct -> dictionary, 6 -> PLAIN.
    for (int distinct : {1, 4, 5, 6, 10}) {
      std::vector<const std::string *> vals;
      for (int i = 0; i < 10; i++) {
        // The first distinct rows take distinct values and later ones repeat them. A null after
        // rows 0, 3, 6 and 9 leaves 10 present rows among 14, so 5 distinct values pass present /
        // 2 and 6 do not.
        vals.push_back(&s[(std::size_t) (i < distinct ? i : i % distinct)]);
        if (i % 3 == 0) vals.push_back(nullptr);
      }
      column c;
      bytes_column(c, vals, copies);
      dict_case(c, distinct <= 5, "distinct vs half");
    }
    // 11 present: 5 distinct -> dictionary, 6 -> PLAIN.
    for (int distinct : {5, 6}) {
      std::vector<const std::string *> vals;
      // With 11 present rows, present / 2 rounds down to 5, so 5 distinct values keep the
      // dictionary and 6 do not.
      for (int i = 0; i < 11; i++) vals.push_back(&s[(std::size_t) (i % distinct)]);
      column c;
      bytes_column(c, vals, copies);
      dict_case(c, distinct == 5, "distinct vs half (odd)");
    }
    // One value, or one present value: no dictionary.
    {
      column c;
      // A single present value fails the rule of at least two present values, even though its one
      // distinct value is within half.
      bytes_column(c, {&s[0]}, copies);
      dict_case(c, false, "one value");
      bytes_column(c, {&s[0], nullptr, nullptr}, copies);
      dict_case(c, false, "one present value");
      bytes_column(c, {&s[0], nullptr, &s[0]}, copies);
      // Two present rows with one distinct value: 1 is within 2 / 2, so a dictionary is kept.
      dict_case(c, true, "two present values, one distinct");
    }
  }
  // 256 entries of 4092 bytes: exactly 1 MiB with their lengths, kept; one
  // byte more each, PLAIN.  Every value twice.
  for (std::size_t L : {4092, 4093}) {
    // Each entry costs 4 + L bytes. 256 * (4 + 4092) = 1048576 is exactly 1 MiB, which is kept;
    // 256 * 4097 = 1048832 is over the limit, so the chunk is PLAIN.
    std::vector<std::string> big;
    for (int k = 0; k < 256; k++) {
      // The first two characters make each of the 256 strings distinct, because k % 26 and k / 26
      // together fix k.
      std::string t(L, 'a');
      t[0] = (char) ('A' + k % 26);
      t[1] = (char) ('A' + k / 26);
      big.push_back(t);
    }
    std::vector<const std::string *> vals;
    // Every value appears twice, so 256 distinct of 512 present passes the half rule, and only the
    // byte limit decides.
    for (int r = 0; r < 2; r++)
      for (int k = 0; k < 256; k++) vals.push_back(&big[(std::size_t) k]);
    column c;
    bytes_column(c, vals, false);
    dict_case(c, L == 4092, "dictionary bytes");
  }
  // Too many distinct values found late (after many repeats): PLAIN.
  {
    std::vector<const std::string *> vals;
    for (int i = 0; i < 100; i++) vals.push_back(&s[0]);
    for (int i = 0; i < 60; i++) vals.push_back(&s[(std::size_t) i]);
    column c;
    bytes_column(c, vals, false);
    // 100 repeats of one string, then 60 distinct strings (the first equal to it): 60 distinct of
    // 160 present is within half.
    dict_case(c, true, "late distinct, within half");  // 60 distinct of 160
    std::vector<std::string> more;
    for (int i = 0; i < 100; i++) more.push_back("w" + std::to_string(i));
    for (const std::string &m : more) vals.push_back(&m);
    bytes_column(c, vals, false);
    // 100 more distinct strings make 160 distinct of 260 present, past the limit of 130, although
    // the first 160 rows would have allowed a dictionary.
    dict_case(c, false, "late distinct, past half");  // 160 distinct of 260
  }
  // Many distinct values, many rows: the tables grow.
  {
    std::vector<std::string> many;
    // The numeric suffix makes all 20000 strings distinct, so about 20000 distinct values among
    // 100000 rows stay within half, and the writer's tables must grow well past small sizes.
    for (int k = 0; k < 20000; k++) many.push_back(random_utf8(1 + rnd_below(8)) + std::to_string(k));
    std::vector<const std::string *> vals;
    for (int i = 0; i < 100000; i++) vals.push_back(&many[rnd_below(many.size())]);
    column c;
    bytes_column(c, vals, rnd() & 1);
    chunk_case(c, false, options(OKF_CODEC_SNAPPY, 8192), "large dictionary");
    // The same column with the dictionary turned off and 1 MiB pages checks the PLAIN path on
    // large data.
    chunk_case(c, true, options(OKF_CODEC_UNCOMPRESSED, 1 << 20, false), "large plain");
  }
}

static okf_pqw_chunk write_ok(const column &c, bool optional, const okf_pqw_options &opt,
                              okf_heap_arena &heap) {
  // The caller's arena holds the pieces and statistics of the chunk returned, so the caller must
  // keep heap alive while it reads ch.
  okf_pqw_input in{};
  in.kind = c.kind;
  in.i32 = c.i32.data();
  in.f64 = c.f64.data();
  in.i64 = c.i64.data();
  in.refs = c.refs.data();
  in.dict = c.dict.data();
  in.n_dict = (int64_t) c.dict.size();
  in.n = c.n;
  in.optional = optional;
  in.check_utf8 = c.check_utf8;
  in.name = "x";
  in.first_row = 1;
  // Zeroed first, so after a failed write the returned chunk has no statistics and no pieces.
  okf_pqw_chunk ch{};
  try {
    write_pieces(&in, &opt, &ch, &heap.arena);
  } catch (const okf_error &err) {
    CHECK_MSG(false, "write: %s", err.text);
  }
  return ch;
}

static std::string minmax_hex(const okf_pqw_chunk &ch) {
  // "none" when no statistics were written, otherwise the min and max in hex, separated by " / ".
  if (!ch.has_minmax) return "none";
  return hex(ch.min, ch.min_len) + " / " + hex(ch.max, ch.max_len);
}

// Statistics on chosen values (the matrix checks random ones).
static void test_statistics() {
  // Each list of doubles is written with statistics and compared with the expected hex; the same
  // column then goes through the full chunk_case checks.
  auto doubles = [](std::vector<double> x, const char *want) {
    column c;
    c.kind = OKF_PQW_DOUBLE;
    c.f64 = x;
    c.n = x.size();
    okf_heap_arena heap;
    okf_pqw_chunk ch = write_ok(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), heap);
    CHECK_MSG(minmax_hex(ch) == want, "doubles: %s, want %s", minmax_hex(ch).c_str(), want);
    chunk_case(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), "doubles for statistics");
  };
  // A zero minimum is -0, a zero maximum +0.
  doubles({0.0, 1.0}, "00 00 00 00 00 00 00 80 / 00 00 00 00 00 00 f0 3f");
  doubles({-0.0, -1.0}, "00 00 00 00 00 00 f0 bf / 00 00 00 00 00 00 00 00");
  doubles({-0.0}, "00 00 00 00 00 00 00 80 / 00 00 00 00 00 00 00 00");
  doubles({0.0, -0.0, 0.0}, "00 00 00 00 00 00 00 80 / 00 00 00 00 00 00 00 00");
  // NaN values and NA are left out; only NaN: none.
  doubles({std::nan(""), 2.0, NA_REAL, -3.0, double_of(0x7FF80000000007A3ull)},
          "00 00 00 00 00 00 08 c0 / 00 00 00 00 00 00 00 40");
  doubles({std::nan(""), double_of(0xFFF8000000000000ull)}, "none");
  doubles({NA_REAL, NA_REAL}, "none");
  // Infinities are ordinary values for the statistics, so they become the minimum and maximum.
  doubles({-HUGE_VAL, HUGE_VAL, 0.5}, "00 00 00 00 00 00 f0 ff / 00 00 00 00 00 00 f0 7f");

  auto booleans = [](std::vector<int32_t> x, const char *want) {
    column c;
    c.kind = OKF_PQW_BOOLEAN;
    c.i32 = x;
    c.n = x.size();
    okf_heap_arena heap;
    okf_pqw_chunk ch = write_ok(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), heap);
    CHECK_MSG(minmax_hex(ch) == want, "booleans: %s, want %s", minmax_hex(ch).c_str(), want);
  };
  // INT32_MIN is the null marker, so only the present booleans count.
  booleans({1, 1, INT32_MIN}, "01 / 01");
  booleans({0, INT32_MIN, 0}, "00 / 00");
  booleans({0, 1}, "00 / 01");
  booleans({INT32_MIN}, "none");

  // Strings: unsigned bytes ("\xc3\xa9" above "z"), a prefix first, the
  // empty string smallest.
  auto strings = [](std::vector<std::string> x, const char *want) {
    std::vector<const std::string *> vals;
    // "NA" stands for a null row in these lists, so a real "NA" string cannot be written through
    // this helper.
    for (const std::string &s : x) vals.push_back(s == "NA" ? nullptr : &s);
    column c;
    bytes_column(c, vals, false);
    // Statistics must not depend on whether the strings went through a dictionary.
    for (bool dict : {false, true}) {
      okf_heap_arena heap;
      okf_pqw_chunk ch = write_ok(c, true, options(OKF_CODEC_UNCOMPRESSED, 100, dict), heap);
      CHECK_MSG(minmax_hex(ch) == want, "strings (dictionary %d): %s, want %s", dict,
                minmax_hex(ch).c_str(), want);
    }
  };
  strings({"z", "\xc3\xa9", "a"}, "61 / c3 a9");
  strings({"ab", "a", "abc", "NA"}, "61 / 61 62 63");
  // The empty string is the minimum, so the hex before " / " is empty.
  strings({"b", "", "b"}, " / 62");
  strings({"NA", "NA"}, "none");
  // Strings over OKF_PQW_STAT_BYTES: none when the smallest or the largest
  // is one; a long string between them does not matter.
  {
    const std::string a4096(4096, 'a'), z4096(4096, 'z'), z4097(4097, 'z'), m9000(9000, 'm');
    for (int t = 0; t < 4; t++) {
      std::vector<const std::string *> vals;
      const std::string lo = "b", hi = "y";
      switch (t) {
        case 0: vals = {&a4096, &z4096}; break;
        case 1: vals = {&a4096, &z4097}; break;
        case 2: vals = {&lo, &m9000, &hi}; break;
        // Here the longest string, m9000, is also the smallest, so the statistics are dropped even
        // though "y" is short.
        default: vals = {&m9000, &hi}; break;  // the smallest is long
      }
      column c;
      bytes_column(c, vals, false);
      okf_heap_arena heap;
      okf_pqw_chunk ch = write_ok(c, false, options(OKF_CODEC_UNCOMPRESSED, 1 << 20), heap);
      // Cases 0 and 2 keep their statistics: both ends have 4096 bytes or fewer, and in case 2 the
      // long value lies strictly between them.
      const bool want = t == 0 || t == 2;
      CHECK_MSG(ch.has_minmax == want, "long strings case %d: %d", t, ch.has_minmax);
      if (t == 0 && ch.has_minmax)
        CHECK(ch.min_len == 4096 && ch.max_len == 4096 && ch.min[0] == 'a' && ch.max[4095] == 'z');
      chunk_case(c, false, options(OKF_CODEC_SNAPPY, 100), "long strings");
    }
  }
  // A factor: only the levels used count.
  {
    column c;
    c.kind = OKF_PQW_CODES;
    // Codes 2 and 4 use "m" and "c", so min "c" and max "m" are "63 / 6d". The unused "" would be
    // the smallest and "\xff\xff" the largest, and both are left out. check_utf8 is off because
    // that last level is not UTF-8, and levels are checked even when unused.
    for (const char *s : {"", "m", "\xff\xff", "c"}) c.dict.push_back(c.keep(s));
    c.i32 = {2, INT32_MIN, 4, 2};
    c.n = 4;
    c.check_utf8 = false;
    okf_heap_arena heap;
    okf_pqw_chunk ch = write_ok(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), heap);
    CHECK_MSG(minmax_hex(ch) == "63 / 6d", "factor statistics %s", minmax_hex(ch).c_str());
    // All four levels go into the dictionary, used or not.
    CHECK(ch.n_dict == 4);
    c.i32 = {INT32_MIN, INT32_MIN};
    c.n = 2;
    okf_heap_arena heap2;
    ch = write_ok(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), heap2);
    CHECK_MSG(!ch.has_minmax && ch.n_dict == 4 && ch.null_count == 2, "%s", "an all-null factor");
    chunk_case(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), "all-null factor");
  }
  // A factor without levels, every row null.
  {
    column c;
    c.kind = OKF_PQW_CODES;
    c.i32 = {INT32_MIN, INT32_MIN, INT32_MIN};
    c.n = 3;
    // A factor with no levels and only null rows still gets a dictionary flag but no entries;
    // chunk_case checks that the empty dictionary page is written and read consistently.
    chunk_case(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), "factor without levels");
  }
  // Integers at their extremes.
  {
    column c;
    c.kind = OKF_PQW_INT64;
    // INT64_MIN is a null, so the minimum is INT64_MIN + 1 and the maximum is INT64_MAX.
    c.i64 = {5, INT64_MAX, INT64_MIN, INT64_MIN + 1, -7};
    c.n = 5;
    okf_heap_arena heap;
    okf_pqw_chunk ch = write_ok(c, true, options(OKF_CODEC_UNCOMPRESSED, 100), heap);
    CHECK_MSG(minmax_hex(ch) == "01 00 00 00 00 00 00 80 / ff ff ff ff ff ff ff 7f", "int64 %s",
              minmax_hex(ch).c_str());
    // Page size 8 puts one INT64 value on each page, with ZSTD compressing every page.
    chunk_case(c, true, options(OKF_CODEC_ZSTD, 8), "int64 extremes");
    column d;
    d.kind = OKF_PQW_INT32;
    d.i32 = {INT32_MAX, INT32_MIN + 1, INT32_MIN};
    d.n = 3;
    okf_heap_arena heap2;
    ch = write_ok(d, true, options(OKF_CODEC_UNCOMPRESSED, 100), heap2);
    CHECK_MSG(minmax_hex(ch) == "01 00 00 80 / ff ff ff 7f", "int32 %s", minmax_hex(ch).c_str());
  }
  // Microseconds: negative fractions and ties to even.
  {
    column c;
    c.kind = OKF_PQW_MICROS;
    // Worked values: -1e-7 s is -0.1 us, which rounds to 0; 4e-7 is 0.4, which rounds to 0; -6e-7
    // is -0.6, which rounds to -1; -0.0 is 0. want lists these alongside the 1/128 ties.
    c.f64 = {1.0 / 128, 3.0 / 128, -1.0 / 128, -3.0 / 128, -0.5, -1e-7, 4e-7, -6e-7, -0.0};
    c.n = c.f64.size();
    const int64_t want[] = {7812, 23438, -7812, -23438, -500000, 0, 0, -1, 0};
    for (std::size_t i = 0; i < c.n; i++) {
      int64_t u = 99;
      CHECK_MSG(micros_exact(c.f64[i], &u) && u == want[i], "oracle: %.17g -> %lld", c.f64[i],
                (long long) u);
    }
    okf_heap_arena heap;
    // Statistics are off, so has_minmax must be false regardless of the values.
    okf_pqw_chunk ch = write_ok(c, false, options(OKF_CODEC_UNCOMPRESSED, 1 << 20, true, false), heap);
    CHECK(!ch.has_minmax);
    // The single data page's values, after its header.
    if (ch.n_pieces == 2 && ch.piece_len[1] == 8 * c.n)
      for (std::size_t i = 0; i < c.n; i++)
        CHECK_MSG((int64_t) le64(ch.piece[1] + 8 * i) == want[i], "micros of %.17g: %lld", c.f64[i],
                  (long long) (int64_t) le64(ch.piece[1] + 8 * i));
    else
      CHECK_MSG(false, "%zu pieces", ch.n_pieces);
    // A page size of 16 holds two 8-byte values per page, with LZ4_RAW compressing each one.
    chunk_case(c, false, options(OKF_CODEC_LZ4_RAW, 16), "micros ties");
  }
}

// Codec levels, and larger chunks.
static void test_levels_and_large() {
  for (int32_t level : {1, 9}) {
    column c;
    // Mostly distinct strings fall back to PLAIN, so gzip at levels 1 and 9 compresses string
    // pages of real size.
    make_column(c, V_BYTES_MANY, 3000, 50);
    chunk_case(c, true, options(OKF_CODEC_GZIP, 4096, true, true, level), "gzip level");
  }
  // Levels up to 22 are passed straight to the Zstandard compressor, so this block runs only when
  // that compressor is present.
  if (okf_zstd_compress_available())
    for (int32_t level : {1, 19, 22}) {
      column c;
      make_column(c, V_INT64, 3000, 50);
      chunk_case(c, true, options(OKF_CODEC_ZSTD, 4096, true, true, level), "zstd level");
    }
  {
    column c;
    // 300000 rows in 1 MiB pages make several full INT32 pages and a partial last one.
    make_column(c, V_INT32, 300000, 10);
    chunk_case(c, true, options(OKF_CODEC_GZIP, 1 << 20), "large INT32");
    make_column(c, V_DOUBLE, 200000, 0);
    chunk_case(c, false, options(OKF_CODEC_SNAPPY, 65536), "large DOUBLE");
    // Page size 1000 at 1 bit per row gives 8000 rows per page, so 500000 booleans span many
    // pages.
    make_column(c, V_BOOLEAN, 500000, 300);
    chunk_case(c, true, options(OKF_CODEC_LZ4_RAW, 1000), "large BOOLEAN");
    // Page size 16384 at 9-bit indices gives floor(131072 / 9) = 14563 rows per page.
    make_column(c, V_CODES_MANY, 200000, 100);
    chunk_case(c, true, options(OKF_CODEC_UNCOMPRESSED, 1 << 14), "large CODES");
  }
}

// okf_pqw_micros against the exact computation and okf_micros_from_seconds.
static void micros_case(double x) {
  // Both library functions must refuse exactly the values the oracle refuses, and must agree with
  // it on every value they accept.
  int64_t want = 0, got = 0, lib = 0;
  const bool fits = micros_exact(x, &want);
  const bool ok = okf_pqw_micros(x, &got);
  const bool ok_lib = okf_micros_from_seconds(x, &lib) != 0;
  CHECK_MSG(ok == fits && (!ok || got == want), "okf_pqw_micros(%.17g): %d %lld, want %d %lld", x,
            ok, (long long) got, fits, (long long) want);
  CHECK_MSG(ok_lib == fits && (!ok_lib || lib == want), "okf_micros_from_seconds(%.17g): %d %lld", x,
            ok_lib, (long long) lib);
}

static void test_micros() {
  // 4503599627.370496 s is 2^52 us, and 9223372036854.775 s is just under 2^63 us; the values
  // either side of these check where rounding and range limits fall.
  for (double x : {0.0, -0.0, 0.5, -0.5, 1.0 / 128, -1.0 / 128, 3.0 / 128, -3.0 / 128, 5e-7, -5e-7,
                   1.5e-6, -1.5e-6, 4503599627.370496, -4503599627.370496, 4503599627.370497,
                   -4503599627.370497, 9223372036854.775, -9223372036854.775, 9223372036854.777,
                   -9223372036854.777, 1e300, -1e300, 5e-324, -5e-324, HUGE_VAL, -HUGE_VAL,
                   std::nan(""), NA_REAL, DBL_MAX, 0x1p52, 0x1p63, -0x1p63})
    micros_case(x);
  // Multiples of 1/128 s (the odd ones are ties: 7812.5 us each), values
  // near 2^52 us, any bit pattern, every binade, whole microseconds, and
  // the neighbours of the largest count.
  for (int i = 0; i < 200000; i++) {
    double x;
    switch (i % 6) {
      // Multiples of 1/128 s within ±2^32 s; each odd multiple is an exact half microsecond.
      case 0: x = (double) ((int64_t) rnd_below(1ull << 40) - (1ll << 39)) / 128.0; break;
      // Values within a relative 1e-9 of 2^52 us, where a double can no longer hold every
      // microsecond.
      case 1: x = 4503599627.370496 * (1 + ((double) rnd_below(2001) - 1000) * 1e-12); break;
      case 2: x = double_of(rnd()); break;
      // A random 53-bit integer scaled by 2^-90 to 2^9 covers tiny to large binades.
      case 3: x = std::ldexp((double) (rnd() >> 11), (int) rnd_below(100) - 90); break;
      case 4: x = (double) ((int64_t) (rnd() >> 12) - (1ll << 51)) / 1e6; break;
      // One step from ±(2^63 - 1) us, expressed in seconds, toward a y of -1, 0 or 1; the sign may
      // flip again below.
      default: x = std::nextafter(9223372036854.775807 * (rnd() & 1 ? 1 : -1), (double) rnd_below(3) - 1); break;
    }
    if (rnd() & 1) x = -x;
    micros_case(x);
  }
}

// ============================================================================
// Messages
// ============================================================================

// The message, kept as pieces and through a sink.
static void expect_error(const okf_pqw_input &in, const okf_pqw_options &opt, const char *want) {
  // The same input must fail with the same text and kind whether the chunk is kept as pieces or
  // sent to a sink.
  for (int with_sink = 0; with_sink < 2; with_sink++) {
    okf_heap_arena heap;
    okf_pqw_chunk ch;
    collect sunk;
    const okf_pqw_sink sink{collect_write, &sunk};
    // A write that succeeds leaves this text, which never equals the expected message.
    std::string got = "(no error)";
    int kind = -1;
    try {
      okf_pqw_write_chunk(&in, &opt, with_sink ? &sink : nullptr, &ch, &heap.arena);
    } catch (const okf_error &e) {
      got = e.text;
      kind = e.kind;
    }
    CHECK_MSG(got == want, "got \"%s\", want \"%s\" (sink %d)", got.c_str(), want, with_sink);
    // Every value the writer refuses, and every mistake of its caller, is
    // the argument's.
    CHECK_MSG(kind == OKF_ERR_ARGUMENT, "kind %d for \"%s\"", kind, want);
  }
}

static okf_pqw_input input_of(const column &c, bool optional, const char *name, double first_row) {
  // Like chunk_case's input, but the name and first_row are given, so messages can be checked word
  // for word.
  okf_pqw_input in{};
  in.kind = c.kind;
  in.i32 = c.i32.data();
  in.f64 = c.f64.data();
  in.i64 = c.i64.data();
  in.refs = c.refs.data();
  in.dict = c.dict.data();
  in.n_dict = (int64_t) c.dict.size();
  in.n = c.n;
  in.optional = optional;
  in.check_utf8 = c.check_utf8;
  in.name = name;
  in.first_row = first_row;
  return in;
}

static void test_messages() {
  // plain turns the dictionary off; dict turns it on with SNAPPY, so each message is checked on a
  // path where a dictionary is possible.
  const okf_pqw_options plain = options(OKF_CODEC_UNCOMPRESSED, 100, false);
  const okf_pqw_options dict = options(OKF_CODEC_SNAPPY, 100, true);
  // A null in a required column, of every kind; rows counted from first_row.
  for (int v = 0; v < V_COUNT; v++) {
    // Every variant, with nulls put at rows 5 and 9 of a required column; only the first is
    // reported, numbered from first_row. A first_row past 2^31 shows that row numbers are printed
    // as whole doubles.
    column c;
    make_column(c, v, 12, 0);
    set_null(c, 5);
    set_null(c, 9);
    for (double first : {1.0, 1000001.0, 3000000001.0}) {
      char want[200];
      std::snprintf(want, sizeof want,
                    "parquet: column 'col \xc3\xa9' holds a missing value but was declared without "
                    "them (row %.0f)",
                    first + 5);
      expect_error(input_of(c, false, "col \xc3\xa9", first), dict, want);
    }
  }
  // A NaN that is not NA is a DOUBLE value, not a null.
  {
    column c;
    c.kind = OKF_PQW_DOUBLE;
    c.f64 = {1.0, std::nan(""), double_of(0x7FF80000000007A3ull)};
    c.n = 3;
    // In a required DOUBLE column, NaNs that are not NA are values, so this chunk writes without
    // error.
    chunk_case(c, false, plain, "NaN values in a required column");
  }
  // Bad UTF-8, PLAIN and through the dictionary, with nulls before it.
  const std::string bad[] = {"\xff", "a\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x97",
                             std::string("a\0b", 3), "\x80", "\xf8\x88\x80\x80\x80"};
  for (const std::string &b : bad)
    for (int t = 0; t < 4; t++) {
      const std::string ok1 = "ok", ok2 = "\xc3\xa9";
      std::vector<const std::string *> vals;
      // Rows cycle through a null and two valid strings, so the bad string at row 7 comes after
      // nulls and repeats.
      for (int i = 0; i < 20; i++) vals.push_back(i % 4 == 1 ? nullptr : i % 2 ? &ok1 : &ok2);
      std::size_t at = 7;
      // With 40 distinct strings among 41 present rows, the dictionary rule fails, and the bad
      // string at row 33 is met on the PLAIN path.
      if (t == 3) {
        // Past many distinct values: the dictionary is given up before.
        static std::vector<std::string> distinct;
        if (distinct.empty())
          for (int k = 0; k < 40; k++) distinct.push_back("d" + std::to_string(k));
        vals.clear();
        for (int k = 0; k < 40; k++) vals.push_back(&distinct[(std::size_t) k]);
        at = 33;
      }
      vals[at] = &b;
      // The bad string appears again at the end; only its first row may be reported.
      vals.push_back(&b);  // again later: the first is reported
      column c;
      bytes_column(c, vals, t == 2);
      char want[200];
      std::snprintf(want, sizeof want,
                    "parquet: column 'x' holds a string that is not valid UTF-8 (row %zu)", 100 + at);
      // The expected row is first_row + at; the row index is 0-based and counts nulls.
      expect_error(input_of(c, true, "x", 100), t == 1 ? plain : dict, want);
      // The same bytes written unchecked must succeed and read back as binary.
      c.check_utf8 = false;
      chunk_case(c, true, t == 1 ? plain : dict, "unchecked bytes");
    }
  // Factor codes outside the levels.
  for (int32_t code : {0, -1, 4, INT32_MAX, INT32_MIN + 1}) {
    column c;
    c.kind = OKF_PQW_CODES;
    for (const char *s : {"a", "b", "c"}) c.dict.push_back(c.keep(s));
    // The bad code sits at index 4, so the reported row is 11 + 4 = 15. INT32_MIN is not among the
    // codes tried, because it marks a null.
    c.i32 = {1, INT32_MIN, 3, 2, code, 1};
    c.n = 6;
    expect_error(input_of(c, true, "f", 11), dict,
                 "parquet: column 'f' holds a factor code outside its levels (row 15)");
  }
  // A factor with a level that is not UTF-8 (unused, even): refused when
  // checked, written when not.
  {
    column c;
    c.kind = OKF_PQW_CODES;
    // The third level is a lone lead byte, so it is not valid UTF-8. Levels are 1-based in the
    // message, so it is named level 3 even though no code uses it.
    for (const char *s : {"a", "b", "\xc3", "d"}) c.dict.push_back(c.keep(s));
    c.i32 = {1, 2, 1};
    c.n = 3;
    expect_error(input_of(c, false, "f", 1), dict,
                 "parquet: column 'f' has a level that is not valid UTF-8 (level 3)");
    c.check_utf8 = false;
    chunk_case(c, false, dict, "factor with unchecked levels");
  }
  // Times that do not fit in 64-bit microseconds.
  for (double t : {HUGE_VAL, -HUGE_VAL, 1e13, -1e13, 9223372036854.777, -9223372036854.777, 1e300}) {
    column c;
    c.kind = OKF_PQW_MICROS;
    // The bad time is at index 3, after a null: row 7 + 3 = 10.
    c.f64 = {0.5, NA_REAL, 1.0, t, 2.0};
    c.n = 5;
    int64_t u;
    // The oracle must refuse each of these too, so the message and the exact rule agree.
    CHECK_MSG(!micros_exact(t, &u), "oracle takes %.17g", t);
    expect_error(input_of(c, true, "when", 7), plain,
                 "parquet: column 'when' holds a date-time that does not fit a TIMESTAMP in microseconds (row 10)");
  }
  // Days whose whole days do not fit in INT32 (-2^31 is out: it is
  // refused like its neighbours below).
  for (double t : {HUGE_VAL, -HUGE_VAL, 2147483648.0, -2147483648.0, -2147483647.5, 1e300, -1e300}) {
    // Whole days must fit in int32 apart from INT32_MIN, the null marker, so -2147483648.0 and
    // -2147483647.5 (which floors to it) are refused like 2147483648.0. The bad value at index 4
    // is row 1e9 + 4.
    column c;
    c.kind = OKF_PQW_DAYS;
    c.f64 = {0.5, NA_REAL, 1.0, 7.0, t, 2.0};
    c.n = 6;
    expect_error(input_of(c, true, "d", 1e9), plain,
                 "parquet: column 'd' holds a date outside the range of a Parquet DATE (row 1000000004)");
  }
  {
    column c;
    c.kind = OKF_PQW_DAYS;
    // These floor to 2147483647, 2147483647, -2147483647, -2147483647, -1 and -1, so the
    // statistics are -2147483647 ("01 00 00 80") and 2147483647 ("ff ff ff 7f").
    c.f64 = {2147483647.0, 2147483647.999, -2147483647.0, -2147483646.5, -0.0, -1e-300};
    c.n = c.f64.size();
    chunk_case(c, false, plain, "extreme days");
    okf_heap_arena heap;
    okf_pqw_chunk ch = write_ok(c, false, plain, heap);
    CHECK_MSG(minmax_hex(ch) == "01 00 00 80 / ff ff ff 7f", "days %s", minmax_hex(ch).c_str());
  }
  // The largest times that fit are written.
  {
    column c;
    c.kind = OKF_PQW_MICROS;
    // ±9223372036854.775 s round to counts within ±(2^63 - 1) us, so they and the double just
    // below are written.
    c.f64 = {9223372036854.775, -9223372036854.775, std::nextafter(9223372036854.775, 0.0)};
    c.n = 3;
    chunk_case(c, false, plain, "largest times");
  }
  // A sink that fails, at any of its calls: its text after "parquet: ".
  for (int v : {V_BYTES_FEW, V_INT32, V_CODES}) {
    column c;
    // 300 rows with 64-byte pages make many pages, so the sink is called many times.
    make_column(c, v, 300, 100);
    const okf_pqw_input in = input_of(c, true, "x", 1);
    const okf_pqw_options o = options(OKF_CODEC_SNAPPY, 64);
    collect all;
    {
      okf_heap_arena heap;
      okf_pqw_chunk ch;
      const okf_pqw_sink sink{collect_write, &all};
      try {
        okf_pqw_write_chunk(&in, &o, &sink, &ch, &heap.arena);
      } catch (const okf_error &e) {
        CHECK_MSG(false, "%s", e.text);
      }
    }
    // The successful run counts the sink's calls; each of them is then made to fail once in the
    // loop below.
    CHECK_MSG(all.calls > 4, "%d calls", all.calls);
    for (int k = 0; k < all.calls; k++) {
      okf_heap_arena heap;
      okf_pqw_chunk ch;
      collect failing;
      failing.fail_at = k;
      const okf_pqw_sink sink{collect_write, &failing};
      std::string got = "(no error)";
      int kind = -1;
      try {
        okf_pqw_write_chunk(&in, &o, &sink, &ch, &heap.arena);
      } catch (const okf_error &e) {
        got = e.text;
        kind = e.kind;
      }
      // A sink failure is an IO error, unlike the argument errors above.
      CHECK(kind == OKF_ERR_IO);
      // The message is the sink's text after "parquet: ", and calls == k + 1 shows the writer
      // stops calling the sink once a call has failed.
      CHECK_MSG(got == "parquet: the disk is full" && failing.calls == k + 1,
                "failing call %d of %d: \"%s\" after %d calls", k, all.calls, got.c_str(),
                failing.calls);
    }
  }
  // The caller's mistakes.
  {
    column c;
    make_column(c, V_INT32, 4, 0);
    okf_pqw_options zero = plain;
    zero.page_size = 0;
    // A page size of 0 is refused.
    expect_error(input_of(c, false, "x", 1), zero, "parquet: internal: a page size of 0");
    okf_pqw_input in = input_of(c, false, "x", 1);
    // The row count is checked before the data, so a count past int32 fails on a four-row input.
    in.n = (std::size_t) INT32_MAX + 1;
    expect_error(in, plain, "parquet: internal: a chunk of more than 2^31 - 1 rows");
    in = input_of(c, false, "x", 1);
    // A kind the writer does not know is refused with its own message.
    in.kind = 99;
    expect_error(in, plain, "parquet: internal: unknown kind of column");
  }
}

int main() {
  test_hybrid();
  test_page_headers();
  test_micros();
  test_chunk_small();
  test_chunk_matrix();
  test_dictionary_rules();
  test_statistics();
  test_levels_and_large();
  test_messages();
  // check_summary reports the results under this test's name, and its result is the program's exit
  // status.
  return check_summary("test_pq_write");
}
