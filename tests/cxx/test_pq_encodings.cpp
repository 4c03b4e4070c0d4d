// The value encodings DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY,
// DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT, against:
// - encoders written here from the format text alone (plain loops, values
//   packed bit by bit), over random data of every bit width 0 to 64, INT32
//   and INT64, values at the extremes, block shapes from 128 values in one
//   miniblock to 4096 in 128, counts 0, 1 and around every boundary, with
//   and without junk in the unused bit widths and the padding;
// - the worked examples of the format text (with valid block sizes);
// - pages written by DuckDB (PARQUET_VERSION V2, uncompressed), their
//   values section in hex below;
// - every message, every truncation of valid streams, and random damage.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_encodings_core.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"

#include "test_rng.h"

// Byte buffer that every encoder below appends to and every decoder reads from through data() and
// size().
typedef std::vector<uint8_t> bytes;

// Keeps only the non-space characters, then converts them two hex digits at a time. A lone
// trailing digit is dropped, because the loop needs i + 1 below the size.
static bytes from_hex(const char *h) {
  bytes b;
  std::string s;  // spaces only group the digits
  for (const char *p = h; *p; p++)
    if (*p != ' ') s += *p;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    b.push_back((uint8_t) std::strtoul(s.substr(i, 2).c_str(), nullptr, 16));
  return b;
}

// ---- encoders, straight from the format text ------------------------------

static void put_uleb(bytes &b, uint64_t v) {
  // Unsigned LEB128: seven bits per byte, lowest group first, with the top bit set on every byte
  // but the last. For 128 the loop writes 0x80 (low bits 0 plus the continuation bit), shifts v to
  // 1, and the final byte is 0x01.
  while (v >= 0x80) {
    b.push_back((uint8_t) (v | 0x80));
    v >>= 7;
  }
  b.push_back((uint8_t) v);
}

// v is a two's complement 64-bit number.
static void put_zigzag(bytes &b, uint64_t v) { put_uleb(b, (v << 1) ^ (0 - (v >> 63))); }

// Appends w bits of v, least significant first, at bit `bit` of the body
// starting at b[start].
static void put_bits(bytes &b, std::size_t start, uint64_t *bit, uint64_t v, int w) {
  // Only one bits are ORed in, so the body bytes must already be zero. *bit carries over between
  // calls, so successive values of one miniblock pack end to end.
  for (int j = 0; j < w; j++, (*bit)++)
    if ((v >> j) & 1) b[start + *bit / 8] |= (uint8_t) (1u << (*bit % 8));
}

// Width that the largest relative delta of a miniblock needs: 0 for 0, 3 for 5, 64 for any value
// with the top bit set.
static int bit_length(uint64_t v) {
  int n = 0;
  while (v) {
    n++;
    v >>= 1;
  }
  return n;
}

// Layout knobs for dbp_encode. The defaults give blocks of 128 values in 4 miniblocks of INT64,
// the shape the worked examples and the format-text hex use.
struct dbp_shape {
  // The decoder refuses 0, sizes that are not a multiple of 128, and sizes above 2^20, as
  // test_dbp_messages shows.
  uint64_t block = 128;
  // Must split the block into miniblocks of a multiple of 32 values; for example 128 in 4 gives 32
  // each, and 4096 in 128 also gives 32.
  uint64_t minis = 4;
  int bits = 64;        // 32: INT32, deltas taken modulo 2^32
  int width_min = 0;    // each used miniblock at least this wide (to 64)
  bool junk = false;    // random unused widths, padding, and for INT32
                        // random bits above 32 in wide miniblocks
};

// Signed value of a delta of `bits` bits, as a 64-bit two's complement.
static uint64_t widen(uint64_t d, int bits) {
  // For INT32 the low 32 bits are sign-extended, so a delta of 0xFFFFFFFF becomes -1 rather than
  // 2^32 - 1. The min delta then comes out as an INT32 writer would compute it.
  return bits == 64 ? d : (uint64_t) (int64_t) (int32_t) (uint32_t) d;
}

// Deltas are kept in uint64_t but ordered as signed, so the min of {-2, 1} is -2, not 1.
static bool less_signed(uint64_t a, uint64_t b) { return (int64_t) a < (int64_t) b; }

// Writes the header (block size, miniblock count and value count as ULEB, then the first value
// zigzagged). Each block of up to s.block deltas then gets its zigzagged min delta, one width byte
// per miniblock, and bodies for only the miniblocks that hold deltas. A partial last miniblock is
// padded to full length, with zeros or, under junk, with random bits cut to the width.
static bytes dbp_encode(const std::vector<uint64_t> &v, const dbp_shape &s) {
  // Subtractions wrap in 64 bits; for INT32 this mask reduces them modulo 2^32 before widen
  // sign-extends them.
  const uint64_t mask = s.bits == 64 ? ~0ull : 0xFFFFFFFFull;
  // Values per miniblock, e.g. 4096 / 128 = 32 or 128 / 1 = 128; it sizes each body and says which
  // deltas share a width.
  const uint64_t per_mini = s.block / s.minis;
  bytes b;
  put_uleb(b, s.block);
  put_uleb(b, s.minis);
  put_uleb(b, v.size());
  // An empty list still writes a first value of 0, so a count-0 stream has a complete header.
  put_zigzag(b, v.empty() ? 0 : widen(v[0] & mask, s.bits));
  // Deltas start at index 1, so n values give n - 1 deltas and no block at all when n is 0 or 1.
  // With 300 values and blocks of 128, the 299 deltas fill blocks of 128, 128 and 43.
  for (std::size_t start = 1; start < v.size(); start += s.block) {
    std::size_t count = v.size() - start < s.block ? v.size() - start : s.block;
    // 1. deltas; 2. their minimum; 3. min delta, widths, miniblocks.
    std::vector<uint64_t> d(count);
    for (std::size_t j = 0; j < count; j++)
      d[j] = widen((v[start + j] - v[start + j - 1]) & mask, s.bits);
    uint64_t min = d[0];
    for (std::size_t j = 1; j < count; j++)
      if (less_signed(d[j], min)) min = d[j];
    // The min delta is zigzagged as a 64-bit signed value even for INT32, where widen has already
    // sign-extended it.
    put_zigzag(b, min);
    std::vector<uint64_t> rel(count);
    // Each delta minus the min is never negative. For example, deltas 5 and -3 give min -3 and
    // relatives 8 and 0; the mask keeps INT32 relatives below 2^32.
    for (std::size_t j = 0; j < count; j++) rel[j] = (d[j] - min) & mask;
    // Miniblocks that hold at least one delta, rounded up: 43 deltas at 32 per miniblock use 2.
    // The rest still get width bytes but no body.
    std::size_t used = (count + per_mini - 1) / per_mini;
    std::vector<int> width(s.minis, 0);
    for (std::size_t m = 0; m < s.minis; m++) {
      if (m >= used) {
        // Widths of unused miniblocks are don't-care bytes. Under junk they take random byte
        // values, possibly above 64, which the decoder has to ignore (see the 0xff and 0x41 case
        // in test_dbp_messages).
        width[m] = s.junk ? (int) rnd_below(256) : 0;
        continue;
      }
      uint64_t max = 0;
      for (std::size_t j = m * per_mini; j < count && j < (m + 1) * per_mini; j++)
        if (rel[j] > max) max = rel[j];
      // The width is the bit length of the largest relative delta, raised to width_min so that
      // streams wider than needed are also produced.
      width[m] = bit_length(max) > s.width_min ? bit_length(max) : s.width_min;
    }
    // All s.minis width bytes are written, whether used or not.
    for (std::size_t m = 0; m < s.minis; m++) b.push_back((uint8_t) width[m]);
    for (std::size_t m = 0; m < used; m++) {
      std::size_t at = b.size();
      // The body is per_mini * width / 8 bytes, zero-filled for put_bits: with 32 values per
      // miniblock that is exactly 4 bytes per bit of width.
      b.resize(at + per_mini * (std::size_t) width[m] / 8, 0);
      // Bit positions restart at 0 in each miniblock body.
      uint64_t bit = 0;
      for (std::size_t j = m * per_mini; j < (m + 1) * per_mini; j++) {
        uint64_t x = 0;
        if (j < count) {
          x = rel[j];
          // For INT32 in a miniblock wider than 32 bits, bits 32 and up of real deltas are set to
          // noise; check_dbp_stream still expects the values modulo 2^32.
          if (s.junk && s.bits == 32 && width[m] > 32) x |= rnd() << 32;
        } else if (s.junk) {
          // Padding slots past the last delta get random bits when junk is set, and stay zero
          // otherwise.
          x = rnd();
        }
        // At width 64 the shift would be undefined, so the mask is applied only below 64.
        if (width[m] < 64) x &= (1ull << width[m]) - 1;
        put_bits(b, at, &bit, x, width[m]);
      }
    }
  }
  return b;
}

// The lengths go first as one DELTA_BINARY_PACKED stream in shape s, then all value bytes back to
// back with no separators.
static bytes dlba_encode(const std::vector<std::string> &v, const dbp_shape &s) {
  std::vector<uint64_t> len;
  for (const std::string &x : v) len.push_back(x.size());
  bytes b = dbp_encode(len, s);
  for (const std::string &x : v) b.insert(b.end(), x.begin(), x.end());
  return b;
}

// Prefix lengths: the longest shared with the value before, or when `any`
// a random one no longer than that.
static bytes dba_encode(const std::vector<std::string> &v, const dbp_shape &s, bool any) {
  // The output is the prefix lengths' stream followed by a DELTA_LENGTH_BYTE_ARRAY of the
  // suffixes, both in shape s.
  std::vector<uint64_t> prefix;
  std::vector<std::string> suffix;
  for (std::size_t i = 0; i < v.size(); i++) {
    std::size_t p = 0;
    if (i > 0)
      while (p < v[i].size() && p < v[i - 1].size() && v[i][p] == v[i - 1][p]) p++;
    // A shorter prefix still rebuilds the same value, because the suffix carries the rest. "axle"
    // after "axis" with prefix 1 has suffix "xle".
    if (any) p = rnd_below(p + 1);
    prefix.push_back(p);
    suffix.push_back(v[i].substr(p));
  }
  bytes b = dbp_encode(prefix, s);
  bytes t = dlba_encode(suffix, s);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// Byte j of value i goes to position j * k + i, so all first bytes come first, then all second
// bytes. Values 1 2 3 4 and 5 6 7 8 of width 4 become 1 5 2 6 3 7 4 8. Bytes beyond k whole values
// stay zero.
static bytes bss_encode(const bytes &plain, int width) {
  std::size_t k = plain.size() / (std::size_t) width;
  bytes b(plain.size());
  for (std::size_t i = 0; i < k; i++)
    for (int j = 0; j < width; j++) b[(std::size_t) j * k + i] = plain[i * (std::size_t) width + (std::size_t) j];
  return b;
}

// ---- calling the decoders ---------------------------------------------------

// The message of the okf_error that f throws, or "" when it returns.
template <class F>
static std::string failure(F f) {
  // Only okf_error is caught here; any other exception leaves the test.
  try {
    f();
  } catch (const okf_error &e) {
    return e.text;
  }
  return "";
}

// A msg of "" means the call must return normally. Mismatches are counted in failures, and the
// first 30 are printed with the expression text. The do/while(0) makes the macro a single
// statement after an if.
#define CHECK_FAILS_WITH(expr, msg)                                                  \
  do {                                                                               \
    std::string got_ = failure([&] { expr; });                                       \
    if (got_ != (msg)) {                                                             \
      if (failures < 30)                                                             \
        std::printf("FAIL %s:%d %s\n  gave \"%s\"\n  want \"%s\"\n", __FILE__, __LINE__, \
                    #expr, got_.c_str(), std::string(msg).c_str());                  \
      failures++;                                                                    \
    }                                                                                \
  } while (0)

// Decodes every way and compares with v (INT32: the low 32 bits of v).
static void check_dbp_stream(const bytes &enc, std::size_t len, const std::vector<uint64_t> &v,
                             int bits, int64_t want) {
  // out has exactly want slots, so a write past want falls outside the vector. r must equal len,
  // the encoded length without the junk tail, even when fewer values are wanted.
  std::vector<int64_t> out((std::size_t) want);
  std::size_t r = 0;
  std::string e = failure([&] { r = okf_delta_binary_decode(enc.data(), enc.size(), bits, out.data(), want); });
  CHECK(e == "");
  if (e != "") std::printf("  %s\n", e.c_str());
  CHECK(r == len);
  bool same = true;
  for (int64_t i = 0; i < want; i++) {
    // For INT32 the expected value is the low 32 bits sign-extended, so a v of 0xFFFFFFFF expects
    // -1.
    int64_t x = bits == 64 ? (int64_t) v[(std::size_t) i] : (int64_t) (int32_t) (uint32_t) v[(std::size_t) i];
    if (out[(std::size_t) i] != x) same = false;
  }
  CHECK(same);
  // INT32 streams are also read through the 32-bit entry point, which must give the same values
  // and report the same bytes taken.
  if (bits == 32) {
    std::vector<int32_t> o32((std::size_t) want);
    r = 0;
    e = failure([&] { r = okf_delta_binary_decode32(enc.data(), enc.size(), o32.data(), want); });
    CHECK(e == "");
    CHECK(r == len);
    same = true;
    for (int64_t i = 0; i < want; i++)
      if (o32[(std::size_t) i] != (int32_t) (uint32_t) v[(std::size_t) i]) same = false;
    CHECK(same);
  }
}

// Encodes v, appends junk, and decodes all of it, some of it and none of it.
static void round_trip(const std::vector<uint64_t> &v, const dbp_shape &s) {
  // len is taken before the random tail is added, so the decoder must report where the stream
  // ends, not where the buffer ends. It is checked for all values, for a smaller random count, and
  // for 0.
  bytes enc = dbp_encode(v, s);
  std::size_t len = enc.size();
  std::size_t tail = (std::size_t) rnd_below(10);
  for (std::size_t i = 0; i < tail; i++) enc.push_back((uint8_t) rnd());
  check_dbp_stream(enc, len, v, s.bits, (int64_t) v.size());
  if (!v.empty()) check_dbp_stream(enc, len, v, s.bits, (int64_t) rnd_below(v.size()));
  check_dbp_stream(enc, len, v, s.bits, 0);
}

// ---- DELTA_BINARY_PACKED ------------------------------------------------------

static const uint64_t shapes[][2] = {{128, 1}, {128, 4}, {256, 8},  {512, 2},
                                     {1024, 4}, {2048, 8}, {4096, 128}, {128, 2}};

// Picks one of the eight table shapes, from 128 values in one miniblock to 4096 in 128, and a
// random junk setting; width_min stays 0.
static dbp_shape random_shape(int bits) {
  dbp_shape s;
  const uint64_t *p = shapes[rnd_below(sizeof shapes / sizeof shapes[0])];
  s.block = p[0];
  s.minis = p[1];
  s.bits = bits;
  s.junk = rnd() & 1;
  return s;
}

// Values whose deltas, less a small min delta, take up to w bits.
static std::vector<uint64_t> values_of_width(std::size_t n, int w) {
  // Each step adds md plus a relative delta of at most mask, so within any block the delta minus
  // the min needs at most w bits. mask itself is drawn often, so widths near w occur.
  std::vector<uint64_t> v(n);
  // The subtraction wraps in uint64_t, so md can be a small negative two's-complement delta.
  uint64_t md = rnd_below(1001) - 500;
  // The w == 64 case avoids the undefined shift 1 << 64.
  uint64_t mask = w == 64 ? ~0ull : (1ull << w) - 1;
  for (std::size_t i = 0; i < n; i++) {
    uint64_t rel = rnd() & mask;
    if (rnd_below(4) == 0) rel = mask;  // the widest value, often
    // All sums wrap modulo 2^64; for INT32 streams only the low 32 bits are compared.
    v[i] = i == 0 ? rnd() : v[i - 1] + md + rel;
  }
  return v;
}

// Values of many kinds: small, wide, sorted, constant, runs, extremes.
static std::vector<uint64_t> values_of_kind(std::size_t n, int kind) {
  // Kinds: 0 small, 1 any 64-bit value, 2 rising, 3 constant (every delta 0, so width 0), 4 runs
  // of 37 alternating between c and values near c, 5 random extremes, 6 INT64 min and max in turn,
  // and the rest falling.
  std::vector<uint64_t> v(n);
  // INT64 min and max, 0, 1, -1, 2^31, INT32 max and INT32 min sign-extended. In kind 6 the true
  // differences between the first two overflow and wrap to -1 and 1.
  const uint64_t ext[] = {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0, 1, ~0ull,
                          0x80000000ull, 0x7FFFFFFFull, 0xFFFFFFFF80000000ull};
  uint64_t c = rnd();
  for (std::size_t i = 0; i < n; i++) {
    switch (kind) {
    case 0: v[i] = rnd_below(100); break;
    case 1: v[i] = rnd(); break;
    case 2: v[i] = i == 0 ? rnd() : v[i - 1] + rnd_below(1u << 20); break;
    case 3: v[i] = c; break;
    case 4: v[i] = (i / 37) % 2 ? c : c + rnd_below(3); break;
    case 5: v[i] = ext[rnd_below(8)]; break;
    case 6: v[i] = ext[i % 2]; break;
    default: v[i] = i == 0 ? rnd() : v[i - 1] - rnd_below(1000); break;
    }
  }
  return v;
}

static void test_dbp_examples() {
  // Example 1 (1, 2, 3, 4, 5) with blocks of 128 values in 4 miniblocks: the
  // deltas are all 1, so the min delta is 1 and every width 0.
  bytes ex1 = from_hex("80010405020200000000");
  // Trace of dbp_encode: 128 gives 80 01, then 04 and 05, zigzag(1) = 02, one block of four deltas
  // of 1 gives min zigzag 02, four zero widths, and a used body of 32 * 0 / 8 = 0 bytes.
  std::vector<uint64_t> v1 = {1, 2, 3, 4, 5};
  dbp_shape s;
  // The hand encoder must reproduce the worked bytes exactly before it is relied on elsewhere; the
  // default shape is the one the hex was written in.
  CHECK(dbp_encode(v1, s) == ex1);
  check_dbp_stream(ex1, ex1.size(), v1, 64, 5);
  check_dbp_stream(ex1, ex1.size(), v1, 32, 5);
  // Example 2 (7, 5, 3, 1, 2, 3, 4, 5): min delta -2, relative deltas 0, 0,
  // 0, 3, 3, 3, 3 in 2 bits, the first miniblock 32 * 2 bits.
  bytes ex2 = from_hex("800104080e0302000000c03f000000000000");
  std::vector<uint64_t> v2 = {7, 5, 3, 1, 2, 3, 4, 5};
  // Here the first value is zigzag(7) = 14 (0x0e), the min delta zigzag(-2) = 3, and the body 32 *
  // 2 / 8 = 8 bytes.
  CHECK(dbp_encode(v2, s) == ex2);
  check_dbp_stream(ex2, ex2.size(), v2, 64, 8);
  check_dbp_stream(ex2, ex2.size(), v2, 32, 8);
  // As printed, with blocks of 8 values, they are refused.
  int64_t out[8];
  // The same numbers in the printed block size of 8 are rejected on the block size.
  CHECK_FAILS_WITH(okf_delta_binary_decode(from_hex("0801050102").data(), 5, 64, out, 5),
            "DELTA_BINARY_PACKED block size 8 is not a multiple of 128");
}

// Every width from 0 to 64 at both value sizes, six times each; the first three reps use fewer
// values (below 300), the rest up to 3000.
static void test_dbp_widths() {
  for (int bits = 32; bits <= 64; bits += 32) {
    for (int w = 0; w <= 64; w++) {
      for (int rep = 0; rep < 6; rep++) {
        dbp_shape s = random_shape(bits);
        s.width_min = w;
        std::size_t n = (std::size_t) rnd_below(rep < 3 ? 300 : 3000);
        // INT32 values are limited to 32 bits of spread, but width_min still goes to 64, so INT32
        // streams get miniblocks of 33 to 64 bits.
        round_trip(values_of_width(n, bits == 32 && w > 32 ? 32 : w), s);
      }
    }
  }
}

static void test_dbp_shapes() {
  for (const uint64_t *p : shapes) {
    // per is values per miniblock, e.g. 128 for {128, 1} and 32 for {4096, 128}. The counts sit
    // just below, at and past one miniblock, one block and several blocks.
    uint64_t block = p[0], per = p[0] / p[1];
    const uint64_t counts[] = {0, 1, 2, 3, 8, 9, 31, 32, 33, per - 1, per, per + 1, per + 2,
                               2 * per + 1, block - 1, block, block + 1, block + 2,
                               3 * block + 17, 5 * block, 1 + rnd_below(6000)};
    for (uint64_t n : counts) {
      for (int kind = 0; kind < 8; kind++) {
        for (int bits = 32; bits <= 64; bits += 32) {
          dbp_shape s;
          s.block = block;
          s.minis = p[1];
          s.bits = bits;
          // junk follows the parity of kind + n, so both settings meet every count.
          s.junk = (kind + n) & 1;
          // Now and then a width floor from 0 to 64 forces wider miniblocks than needed.
          s.width_min = rnd_below(8) == 0 ? (int) rnd_below(65) : 0;
          round_trip(values_of_kind((std::size_t) n, kind), s);
        }
      }
    }
  }
}

// Every stream a page could hold in a few bytes: 2^31 - 1 values of width
// 0 in blocks of 2^20, of which a few are wanted.  The blocks are walked,
// not the values.
static void test_dbp_work() {
  bytes b;
  // One miniblock of 2^20 values per block. The 2^31 - 2 deltas need ceil(2147483646 / 2^20) =
  // 2048 blocks, each just a min-delta byte and a zero width byte, so the stream is about 4 KB.
  put_uleb(b, 1u << 20);
  put_uleb(b, 1);
  put_uleb(b, 2147483647u);
  // First value 5, and every block's min delta is 3 with width 0, so value i is 5 + 3i.
  put_zigzag(b, 5);
  uint64_t blocks = (2147483646u + (1u << 20) - 1) >> 20;
  for (uint64_t i = 0; i < blocks; i++) {
    put_zigzag(b, 3);
    b.push_back((uint8_t) 0);
  }
  int64_t out[7];
  auto t0 = std::chrono::steady_clock::now();
  std::size_t r = 0;
  // Only 7 values are wanted, but r must be the whole stream, and the 0.2 s bound requires that
  // all 2048 blocks be passed over without decoding 2^31 - 1 values one by one.
  CHECK(failure([&] { r = okf_delta_binary_decode(b.data(), b.size(), 64, out, 7); }) == "");
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  CHECK(r == b.size());
  for (int i = 0; i < 7; i++) CHECK(out[i] == 5 + 3 * i);
  CHECK(secs < 0.2);
  // Cut short: refused as fast.
  CHECK_FAILS_WITH(okf_delta_binary_decode(b.data(), b.size() - 1, 64, out, 7),
            "DELTA_BINARY_PACKED miniblock bit widths run past the end of the page");
  // The same count with nothing behind the header.
  CHECK_FAILS_WITH(okf_delta_binary_decode(b.data(), 10, 64, out, 7),
            "DELTA_BINARY_PACKED min delta runs past the end of the page");
}

// Each decoder message from a minimal input that triggers it, next to inputs just inside each
// limit that must pass.
static void test_dbp_messages() {
  int64_t o[16];
  int32_t o32[16];
  // o has 16 slots, so no case here asks for more than 16 values.
  auto dec = [&](const std::string &hex, int64_t want) {
    bytes b = from_hex(hex.c_str());
    okf_delta_binary_decode(b.data(), b.size(), 64, o, want);
  };
  const std::string ten = "80808080808080808080";  // ten bytes that go on
  // A single continuation byte leaves the block size unfinished.
  CHECK_FAILS_WITH(dec("80", 1), "DELTA_BINARY_PACKED header runs past the end of the page");
  // Block size 128 and 4 miniblocks, but no value count.
  CHECK_FAILS_WITH(dec("800104", 1), "DELTA_BINARY_PACKED header runs past the end of the page");
  // The value count is nine continuation bytes and never ends.
  CHECK_FAILS_WITH(dec("800104 808080808080808080", 1),
            "DELTA_BINARY_PACKED header runs past the end of the page");
  // Ten continuation bytes and a terminator make an eleven-byte varint.
  CHECK_FAILS_WITH(dec("800104" + ten + "00", 1),
            "DELTA_BINARY_PACKED varint is longer than 10 bytes");
  // A tenth byte counts with its lowest bit: the first value is
  // unzigzag(2^63) = 2^62.
  CHECK_FAILS_WITH(dec("800104 01 808080808080808080 7f", 1), "");
  // The count is 1, so there are no deltas and the first value alone fills o[0].
  CHECK(o[0] == (int64_t) 1 << 62);
  CHECK_FAILS_WITH(dec("00040100", 1), "DELTA_BINARY_PACKED block size is 0");
  CHECK_FAILS_WITH(dec("64040100", 1), "DELTA_BINARY_PACKED block size 100 is not a multiple of 128");
  // Block size 2^21 is past the 2^20 limit.
  CHECK_FAILS_WITH(dec("80808001 01 01 00", 1),
            "DELTA_BINARY_PACKED block size 2097152 is more than 1048576");
  CHECK_FAILS_WITH(dec("8080c000 01 01 01", 1), "");  // 2^20 itself, not in fewest bytes
  // Count 1 and a first value of zigzag 1, which is -1.
  CHECK(o[0] == -1);
  CHECK_FAILS_WITH(dec("8001 00 01 00", 1), "DELTA_BINARY_PACKED block has 0 miniblocks");
  // 128 / 3 is not whole, and 128 / 8 = 16 is whole but not a multiple of 32; both get the same
  // message.
  CHECK_FAILS_WITH(dec("8001 03 01 00", 1),
            "DELTA_BINARY_PACKED block of 128 values does not split into 3 miniblocks of a "
            "multiple of 32 values");
  CHECK_FAILS_WITH(dec("8001 08 01 00", 1),
            "DELTA_BINARY_PACKED block of 128 values does not split into 8 miniblocks of a "
            "multiple of 32 values");
  // 2^31 is one past the largest count.
  CHECK_FAILS_WITH(dec("8001 04 8080808008 00", 1),
            "DELTA_BINARY_PACKED value count 2147483648 is more than 2^31 - 1");
  // Count 3 gives only 2 deltas, so asking for 5 is refused even though the stream is complete.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 00000000", 5),
            "DELTA_BINARY_PACKED holds 3 values, fewer than the 5 needed");
  // Count 3 needs a block, but the stream stops after the first value.
  CHECK_FAILS_WITH(dec("8001 04 03 00", 2), "DELTA_BINARY_PACKED min delta runs past the end of the page");
  // The min delta is there, but only 3 of the 4 width bytes are.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 000000", 2),
            "DELTA_BINARY_PACKED miniblock bit widths run past the end of the page");
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 41000000", 2),
            "DELTA_BINARY_PACKED miniblock bit width 65 is more than 64");
  // Width 1 needs a 4-byte body (32 values of 1 bit); only 3 bytes follow.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 01000000 000000", 2),
            "DELTA_BINARY_PACKED miniblock runs past the end of the page");
  // The widths of unused miniblocks may hold anything, and have no body.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 00ffff41", 3), "");
  // First value 0, min delta zigzag 2 = 1, width 1. Byte 0x06 holds relative 0 in bit 0 and 1 in
  // bit 1, so the deltas are 1 and 2 and the values 0, 1, 3.
  CHECK_FAILS_WITH(dec("8001 04 03 00  02 01ffff41 06000000", 3), "");
  CHECK(o[0] == 0 && o[1] == 1 && o[2] == 3);
  // The miniblocks past the wanted values are still checked.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 41000000", 0),
            "DELTA_BINARY_PACKED miniblock bit width 65 is more than 64");
  // One value wanted needs no delta, yet the body of the used miniblock must still be present.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 01000000 000000", 1),
            "DELTA_BINARY_PACKED miniblock runs past the end of the page");
  // With the full 4-byte body the call passes, and the byte after it is left over.
  CHECK_FAILS_WITH(dec("8001 04 03 00  00 01000000 00000000 00", 1), "");
  CHECK_FAILS_WITH(dec("", 1), "DELTA_BINARY_PACKED header runs past the end of the page");
  CHECK_FAILS_WITH(dec("", 0), "");  // no bytes at all: no values
  // A stream of count 0 read for 0 values.
  CHECK_FAILS_WITH(dec("8001040000", 0), "");
  CHECK_FAILS_WITH(dec("8001040000", -1), "DELTA_BINARY_PACKED asked for -1 values");
  // A bits value of 16 is refused before the data is looked at.
  CHECK_FAILS_WITH(okf_delta_binary_decode(nullptr, 0, 16, o, 0),
            "DELTA_BINARY_PACKED values of 16 bits are not read");
  bytes b = from_hex("80010403");
  // The stream stops before the first value, and the 32-bit entry point gives the same message.
  CHECK_FAILS_WITH(okf_delta_binary_decode32(b.data(), b.size(), o32, 1),
            "DELTA_BINARY_PACKED header runs past the end of the page");
}

// Every cut of a valid stream fails, with no read past the cut (the copy
// is exactly as long as the cut).
static void truncations_dbp(const bytes &enc, int64_t total) {
  // Each cut gets its own vector of exactly cut bytes, so a read past it falls outside the
  // allocation. Every value is asked for, and cuts run up to one byte short of the whole stream.
  std::vector<int64_t> out((std::size_t) total);
  int ok = 0;
  for (std::size_t cut = 0; cut < enc.size(); cut++) {
    bytes b(enc.begin(), enc.begin() + (std::ptrdiff_t) cut);
    std::string e = failure([&] { okf_delta_binary_decode(b.data(), b.size(), 64, out.data(), total); });
    if (e == "") ok++;
  }
  CHECK(ok == 0);
}

// INT32 and INT64 shapes alternate. n starts at 1, so a cut of 0 bytes is never a valid stream for
// the values asked for.
static void test_dbp_truncations() {
  for (int rep = 0; rep < 40; rep++) {
    dbp_shape s = random_shape(rep % 2 ? 64 : 32);
    std::size_t n = 1 + (std::size_t) rnd_below(rep < 20 ? 40 : 400);
    std::vector<uint64_t> v = values_of_kind(n, (int) rnd_below(8));
    truncations_dbp(dbp_encode(v, s), (int64_t) n);
  }
}

// ---- DELTA_LENGTH_BYTE_ARRAY and DELTA_BYTE_ARRAY -----------------------------

static std::string ref_text(const okf_pq_ref &r) {
  // The referenced bytes are copied into a std::string, so comparison does not depend on what
  // follows them.
  return std::string(reinterpret_cast<const char *>(r.p), (std::size_t) r.n);
}

// Only the first want decoded values are compared.
static bool same_strings(const std::vector<okf_pq_ref> &out, const std::vector<std::string> &v,
                         int64_t want) {
  for (int64_t i = 0; i < want; i++)
    if (ref_text(out[(std::size_t) i]) != v[(std::size_t) i]) return false;
  return true;
}

// Letters come either from the first three or from all 26, so neighbours often share prefixes.
static std::string random_string(std::size_t max) {
  std::string s;
  std::size_t n = (std::size_t) rnd_below(max + 1);
  for (std::size_t i = 0; i < n; i++) s += (char) ('a' + rnd_below(rnd_below(2) ? 3 : 26));
  return s;
}

// Sorted-ish strings sharing prefixes, some empty, some long.
static std::vector<std::string> random_strings(std::size_t n) {
  std::vector<std::string> v;
  std::string last;
  // Each value is empty, fresh up to 300 letters, a repeat of the last, or a cut of the last plus
  // up to 12 new letters. The repeats and cuts give DELTA_BYTE_ARRAY long shared prefixes.
  for (std::size_t i = 0; i < n; i++) {
    std::string s;
    switch (rnd_below(5)) {
    case 0: s = ""; break;
    case 1: s = random_string(300); break;
    case 2: s = last; break;
    default: s = last.substr(0, (std::size_t) rnd_below(last.size() + 1)) + random_string(12);
    }
    v.push_back(s);
    last = s;
  }
  return v;
}

// expect_taken is the number of bytes the decoder must report consuming. Each call gets a fresh
// arena.
static void check_dlba(const bytes &enc, const std::vector<std::string> &v, int64_t want,
                       std::size_t expect_taken) {
  okf_heap_arena h;
  std::vector<okf_pq_ref> out((std::size_t) want);
  std::size_t r = 0;
  std::string e = failure([&] { r = okf_delta_length_decode(enc.data(), enc.size(), want, out.data(), &h.arena); });
  CHECK(e == "");
  if (e != "") std::printf("  %s\n", e.c_str());
  CHECK(r == expect_taken);
  CHECK(same_strings(out, v, want));
}

// fixed of 0 allows any length; with fixed 3, values of 2 or 4 bytes are refused in test_dba.
static void check_dba(const bytes &enc, const std::vector<std::string> &v, int64_t want,
                      int32_t fixed, std::size_t expect_taken) {
  okf_heap_arena h;
  std::vector<okf_pq_ref> out((std::size_t) want);
  std::size_t r = 0;
  std::string e = failure([&] {
    r = okf_delta_byte_array_decode(enc.data(), enc.size(), want, fixed, out.data(), &h.arena);
  });
  CHECK(e == "");
  if (e != "") std::printf("  %s\n", e.c_str());
  CHECK(r == expect_taken);
  CHECK(same_strings(out, v, want));
}

static void test_dlba() {
  // The example of the format text, with blocks of 128 values in 4
  // miniblocks: lengths 5, 5, 6, 6 are deltas 0, 1, 0 in 1 bit.
  std::vector<std::string> ex = {"Hello", "World", "Foobar", "ABCDEF"};
  // Lengths 5, 5, 6, 6: first length zigzag 5 = 0x0a, min delta 0, widths 1 0 0 0, and a 4-byte
  // body whose byte 0x02 holds relatives 0, 1, 0.
  bytes b = from_hex("800104040a 00 01000000 02000000");
  for (const std::string &x : ex) b.insert(b.end(), x.begin(), x.end());
  CHECK(dlba_encode(ex, dbp_shape()) == b);
  check_dlba(b, ex, 4, b.size());
  // With two wanted, the last two values (6 + 6 = 12 bytes) are not counted as taken.
  check_dlba(b, ex, 2, b.size() - 12);
  // Random strings, every shape; the bytes taken are the lengths and the
  // wanted values.
  for (int rep = 0; rep < 300; rep++) {
    std::vector<std::string> v = random_strings((std::size_t) rnd_below(rep < 200 ? 50 : 3000));
    bytes enc = dlba_encode(v, random_shape(32));
    std::size_t all = enc.size();
    // The 0x55 after the stream must not be counted as taken.
    enc.push_back(0x55);
    int64_t want = (int64_t) rnd_below(v.size() + 1);
    std::size_t skipped = 0;
    // Bytes of values past want are not taken: with lengths 3, 0, 4 and want 1, 4 bytes are
    // skipped.
    for (std::size_t i = (std::size_t) want; i < v.size(); i++) skipped += v[i].size();
    check_dlba(enc, v, (int64_t) v.size(), all);
    check_dlba(enc, v, want, all - skipped);
  }
  okf_heap_arena h;
  okf_pq_ref out[8];
  auto dec = [&](const bytes &x, int64_t want) {
    okf_delta_length_decode(x.data(), x.size(), want, out, &h.arena);
  };
  // In INT32 the length deltas are -8 and 7, so the second length decodes to -5.
  std::vector<uint64_t> len = {3, (uint64_t) -5, 2};
  dbp_shape s;
  s.bits = 32;
  bytes neg = dbp_encode(len, s);
  neg.insert(neg.end(), 10, 'x');
  CHECK_FAILS_WITH(dec(neg, 3), "DELTA_LENGTH_BYTE_ARRAY length -5 is negative");
  // With only the first value wanted, the negative length after it is not refused.
  CHECK_FAILS_WITH(dec(neg, 1), "");
  bytes past = dlba_encode({"abc", "defg"}, s);
  // Drops the last byte of "defg".
  past.pop_back();
  CHECK_FAILS_WITH(dec(past, 2), "a DELTA_LENGTH_BYTE_ARRAY value runs past the end of the page");
  CHECK_FAILS_WITH(dec(past, 1), "");
  CHECK_FAILS_WITH(dec(bytes(), 0), "");
  // An empty buffer fails in the lengths' header, with its DELTA_BINARY_PACKED message.
  CHECK_FAILS_WITH(dec(bytes(), 1), "DELTA_BINARY_PACKED header runs past the end of the page");
  // The lengths' stream counts 2 values, so asking for 3 fails there.
  CHECK_FAILS_WITH(dec(past, 3), "DELTA_BINARY_PACKED holds 2 values, fewer than the 3 needed");
}

static void test_dba() {
  // The example of the format text: prefixes 0, 2, 0, 3 (deltas 2, -2, 3:
  // min -2, relative 4, 0, 5 in 3 bits), suffixes "axis", "le", "babble",
  // "yhood" (lengths 4, 2, 6, 5: deltas -2, 4, -1: min -2, relative 0, 6, 1).
  std::vector<std::string> ex = {"axis", "axle", "babble", "babyhood"};
  bytes b = from_hex("8001040400 03 03000000 440100000000000000000000"
                     "8001040408 03 03000000 700000000000000000000000");
  std::string tail = "axislebabbleyhood";
  b.insert(b.end(), tail.begin(), tail.end());
  // Without any, every prefix is the longest one shared with the value before.
  CHECK(dba_encode(ex, dbp_shape(), false) == b);
  check_dba(b, ex, 4, 0, b.size());
  // With 3 wanted, the 5 bytes of the last suffix "yhood" are not taken.
  check_dba(b, ex, 3, 0, b.size() - 5);
  for (int rep = 0; rep < 300; rep++) {
    std::vector<std::string> v = random_strings((std::size_t) rnd_below(rep < 200 ? 50 : 3000));
    // rep % 2 switches between longest and random shorter prefixes; both must rebuild the same
    // strings.
    bytes enc = dba_encode(v, random_shape(32), rep % 2);
    // The bytes taken: the prefixes' stream, the lengths' stream, and the
    // wanted suffixes; the whole when all are wanted.
    std::size_t all = enc.size();
    enc.push_back(0x55);
    check_dba(enc, v, (int64_t) v.size(), 0, all);
    int64_t want = (int64_t) rnd_below(v.size() + 1);
    okf_heap_arena h;
    std::vector<okf_pq_ref> out((std::size_t) want);
    // For a random want only the values are compared, not the bytes taken.
    CHECK(failure([&] { okf_delta_byte_array_decode(enc.data(), enc.size(), want, 0, out.data(), &h.arena); }) == "");
    CHECK(same_strings(out, v, want));
  }
  // Fixed-length values.
  for (int rep = 0; rep < 50; rep++) {
    std::vector<std::string> v;
    for (std::size_t i = 0, n = (std::size_t) rnd_below(500); i < n; i++) {
      // Every value is 16 bytes and copies the one before, with letters from a random position k
      // on redrawn, so it shares at least k bytes with its neighbour.
      std::string s = v.empty() ? random_string(0) : v.back();
      s.resize(16, 'a');
      std::size_t k = (std::size_t) rnd_below(17);
      for (std::size_t j = k; j < 16; j++) s[j] = (char) ('a' + rnd_below(3));
      v.push_back(s);
    }
    bytes enc = dba_encode(v, random_shape(32), rep % 2);
    // Each value is 16 bytes, so fixed 16 must accept every one.
    check_dba(enc, v, (int64_t) v.size(), 16, enc.size());
  }
  okf_heap_arena h;
  okf_pq_ref out[8];
  auto dec = [&](const bytes &x, int64_t want, int32_t fixed) {
    okf_delta_byte_array_decode(x.data(), x.size(), want, fixed, out, &h.arena);
  };
  // Writes the prefixes and suffixes as given, with no check that they fit together, so
  // inconsistent streams can be built; both parts use the INT32 shape.
  auto build = [&](std::vector<uint64_t> prefix, std::vector<std::string> suffix) {
    dbp_shape s;
    s.bits = 32;
    bytes x = dbp_encode(prefix, s);
    bytes t = dlba_encode(suffix, s);
    x.insert(x.end(), t.begin(), t.end());
    return x;
  };
  // The second prefix is -1, stored as a 32-bit delta.
  CHECK_FAILS_WITH(dec(build({0, (uint64_t) -1}, {"ab", "c"}), 2, 0),
            "DELTA_BYTE_ARRAY prefix length -1 is negative");
  CHECK_FAILS_WITH(dec(build({2, 0}, {"ab", "c"}), 2, 0),
            "DELTA_BYTE_ARRAY first value has a prefix of 2 bytes");
  CHECK_FAILS_WITH(dec(build({0, 5}, {"abc", "d"}), 2, 0),
            "DELTA_BYTE_ARRAY prefix of 5 bytes is longer than the 3-byte value before it");
  CHECK_FAILS_WITH(dec(build({0, 4}, {"abc", "d"}), 2, 0),
            "DELTA_BYTE_ARRAY prefix of 4 bytes is longer than the 3-byte value before it");
  // A prefix may be the whole value before: "abc" plus "d".
  CHECK_FAILS_WITH(dec(build({0, 3}, {"abc", "d"}), 2, 0), "");
  CHECK(ref_text(out[1]) == "abcd");
  CHECK_FAILS_WITH(dec(build({0, 3}, {"abc", "d"}), 2, 3),
            "DELTA_BYTE_ARRAY value of 4 bytes in a column of 3-byte values");
  // Prefix 3 with an empty suffix repeats "abc", which matches fixed 3.
  CHECK_FAILS_WITH(dec(build({0, 3}, {"abc", ""}), 2, 3), "");
  CHECK_FAILS_WITH(dec(build({0, 0}, {"abc", "de"}), 2, 3),
            "DELTA_BYTE_ARRAY value of 2 bytes in a column of 3-byte values");
  CHECK_FAILS_WITH(dec(build({0}, {"ab"}), 2, 0),
            "DELTA_BINARY_PACKED holds 1 values, fewer than the 2 needed");
  // Two prefixes but only one suffix, so the suffix lengths' stream holds 1 value.
  CHECK_FAILS_WITH(dec(build({0, 0}, {"ab"}), 2, 0),
            "DELTA_BINARY_PACKED holds 1 values, fewer than the 2 needed");
  CHECK_FAILS_WITH(dec(bytes(), 0, 0), "");
  // A few bytes that would build far more: the cap is 4096 * n + 65536.
  {
    // The first value is 60000 bytes, and each later one takes all of it as prefix with an empty
    // suffix. 4200 values then need 4200 * 60000 = 252,000,000 bytes, above the cap of about 4096
    // * 60000 = 245,760,000 for a page of about 60 KB.
    std::vector<uint64_t> prefix(4200, 60000);
    prefix[0] = 0;
    std::vector<std::string> suffix(4200);
    suffix[0] = std::string(60000, 'q');
    bytes x = build(prefix, suffix);
    char msg[100];
    std::snprintf(msg, sizeof msg, "DELTA_BYTE_ARRAY values take more than %llu bytes",
                  (unsigned long long) (4096 * x.size() + 65536));
    okf_heap_arena ha;
    std::vector<okf_pq_ref> o(4200);
    CHECK_FAILS_WITH(okf_delta_byte_array_decode(x.data(), x.size(), 4200, 0, o.data(), &ha.arena), msg);
    CHECK(ha.total < 1000000);  // refused before building
    // 100 values need 6,000,000 bytes, under the cap, so they are built; value 99 is the full run
    // of q.
    CHECK_FAILS_WITH(okf_delta_byte_array_decode(x.data(), x.size(), 100, 0, o.data(), &ha.arena), "");
    CHECK(o[99].n == 60000 && o[99].p[59999] == 'q');
  }
  // ... and at most 2^31 - 1 bytes, however long the page.
  {
    // 2200 values of 2^20 bytes make 2,306,867,200 bytes, past 2^31 - 1, while the page cap of
    // about 4096 * 2^20 is near 4.3e9. The fixed limit is the one that refuses.
    std::vector<uint64_t> prefix(2200, 1u << 20);
    prefix[0] = 0;
    std::vector<std::string> suffix(2200);
    suffix[0] = std::string(1u << 20, 'q');
    bytes x = build(prefix, suffix);
    okf_heap_arena ha;
    std::vector<okf_pq_ref> o(2200);
    CHECK_FAILS_WITH(okf_delta_byte_array_decode(x.data(), x.size(), 2200, 0, o.data(), &ha.arena),
              "DELTA_BYTE_ARRAY values take more than 2147483647 bytes");
    CHECK(ha.total < 1000000);
  }
}

// Every cut of valid byte array streams fails.
static void test_byte_array_truncations() {
  for (int rep = 0; rep < 40; rep++) {
    std::vector<std::string> v = random_strings(1 + (std::size_t) rnd_below(30));
    // The same strings in both encodings, each with its own random shape; odd reps use random
    // prefixes.
    bytes e1 = dlba_encode(v, random_shape(32)), e2 = dba_encode(v, random_shape(32), rep % 2);
    int64_t n = (int64_t) v.size();
    std::vector<okf_pq_ref> out(v.size());
    int ok = 0;
    for (std::size_t cut = 0; cut < e1.size(); cut++) {
      bytes b(e1.begin(), e1.begin() + (std::ptrdiff_t) cut);
      // A fresh arena for each cut.
      okf_heap_arena h;
      if (failure([&] { okf_delta_length_decode(b.data(), b.size(), n, out.data(), &h.arena); }) == "")
        ok++;
    }
    for (std::size_t cut = 0; cut < e2.size(); cut++) {
      bytes b(e2.begin(), e2.begin() + (std::ptrdiff_t) cut);
      okf_heap_arena h;
      if (failure([&] { okf_delta_byte_array_decode(b.data(), b.size(), n, 0, out.data(), &h.arena); }) == "")
        ok++;
    }
    CHECK(ok == 0);
  }
}

// ---- BYTE_STREAM_SPLIT ------------------------------------------------------------

static void check_bss(const bytes &plain, int width, int64_t want) {
  bytes enc = bss_encode(plain, width);
  // out holds want values plus a guard byte of 0xEE that must survive. enc holds k values, so for
  // a smaller want the decoder must still step through it by the stream's count, not by want.
  bytes out((std::size_t) want * (std::size_t) width + 1, 0xEE);
  std::string e = failure([&] { okf_byte_stream_split_decode(enc.data(), enc.size(), width, want, out.data()); });
  CHECK(e == "");
  // For want 0 only the guard byte remains, and memcmp is skipped.
  CHECK(out.size() == 1 || std::memcmp(out.data(), plain.data(), out.size() - 1) == 0);
  CHECK(out.back() == 0xEE);
}

static void test_bss() {
  // The example of the format text.
  bytes ex = from_hex("AA00A3BB11B4CC22C5DD33D6"), out(12);
  // The output is value by value: the four bytes of each 4-byte value gathered from the four
  // streams.
  okf_byte_stream_split_decode(ex.data(), ex.size(), 4, 3, out.data());
  CHECK(out == from_hex("AABBCCDD00112233A3B4C5D6"));
  // Counts around 8, 16 and 64, together with widths 1 to 40, reach remainders after any multiple
  // a decoder might group values by.
  const std::size_t counts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 1000, 4099};
  for (int width = 1; width <= 40; width++) {
    for (std::size_t k : counts) {
      bytes plain(k * (std::size_t) width);
      for (uint8_t &c : plain) c = (uint8_t) rnd();
      check_bss(plain, width, (int64_t) k);
      check_bss(plain, width, (int64_t) rnd_below(k + 1));
    }
  }
  uint8_t o[64];
  bytes b(10);
  CHECK_FAILS_WITH(okf_byte_stream_split_decode(b.data(), 10, 0, 1, o),
            "BYTE_STREAM_SPLIT value width 0 is not positive");
  CHECK_FAILS_WITH(okf_byte_stream_split_decode(b.data(), 10, 5, -1, o),
            "BYTE_STREAM_SPLIT asked for -1 values");
  // 10 bytes are not a whole number of 4-byte values.
  CHECK_FAILS_WITH(okf_byte_stream_split_decode(b.data(), 10, 4, 1, o),
            "BYTE_STREAM_SPLIT data of 10 bytes is not a whole number of 4-byte values");
  // 10 / 5 gives 2 values, fewer than the 3 asked for.
  CHECK_FAILS_WITH(okf_byte_stream_split_decode(b.data(), 10, 5, 3, o),
            "BYTE_STREAM_SPLIT holds 2 values, fewer than the 3 needed");
  CHECK_FAILS_WITH(okf_byte_stream_split_decode(nullptr, 0, 8, 0, o), "");
  // Every cut of 9 doubles fails.
  bytes d(72);
  // 72 bytes are 9 doubles; each shorter cut is either not whole or holds fewer than 9.
  for (std::size_t cut = 0; cut < d.size(); cut++)
    CHECK(failure([&] { okf_byte_stream_split_decode(d.data(), cut, 8, 9, o); }) != "");
}

// ---- pages written by DuckDB ------------------------------------------------------
//
// node tests/testthat/duckdb-query.js ... with threads=1, of a table of
// NOT NULL columns:
//   a INTEGER: CASE i % 20 WHEN 7 THEN -2^31 WHEN 8 THEN 2^31 - 1
//              ELSE (i * i * 37) % 1001 - 500 END, i in 0..39
//   b BIGINT:  CASE i % 4 WHEN 0 THEN -2^63 WHEN 1 THEN 2^63 - 1 WHEN 2 THEN 0
//              ELSE i * 1000003 END, i in 0..39
//   s VARCHAR: CASE WHEN i % 10 = 3 THEN '' ELSE 'v' || (i * i % 997) END
//   f FLOAT:   i * 0.25 - 3;  d DOUBLE: i * 0.5 - 3.25
// each COPY'd (FORMAT parquet, COMPRESSION uncompressed, PARQUET_VERSION
// V2); below, each first data page's values after its definition levels.
// DuckDB writes blocks of 2048 values in 8 miniblocks, and for INT32 takes
// deltas in 64 bits (widths of 33 here).
static const char page_a[] =  // 1075 bytes
    "80100828e707cf8780801021000000000000000d020080ae040000850a00005a17000054"
    "330000c8f2ffff4fa4000080f30000c0d80300007c01000021040000920a0000c4190000"
    "c83c0000108c0000203d010040c40200801c060000bdfdffff111d000034000000c88600"
    "00d0250000a0700000402b010080bc0a000001000000380f0000bc040000a0530000d0b9"
    "0000a09801004092ffff7f8a07000099000000ca220000a40b0000882000009053000020"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000000000";
static const char page_b[] =  // 2080 bytes
    "80100828ffffffffffffffffff01fdffffffffffffffff014000000000000000feffffff"
    "ffffff7f0000000000000000c8c62d00000000803639d2fffffffffffeffffffffffff7f"
    "0000000000000000d4cf6a00000000802a3095fffffffffffeffffffffffff7f00000000"
    "00000000e0d8a700000000801e2758fffffffffffeffffffffffff7f0000000000000000"
    "ece1e40000000080121e1bfffffffffffeffffffffffff7f0000000000000000f8ea2101"
    "000000800615defefffffffffeffffffffffff7f000000000000000004f45e0100000080"
    "fa0ba1fefffffffffeffffffffffff7f000000000000000010fd9b0100000080ee0264fe"
    "fffffffffeffffffffffff7f00000000000000001c06d90100000080e2f926feffffffff"
    "feffffffffffff7f0000000000000000280f160200000080d6f0e9fdfffffffffeffffff"
    "ffffff7f0000000000000000341853020000008000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000000000000000000000000000000000000000000000";
static const char page_s[] =  // 273 bytes
    "801008280407040000000000000044724444544480444444448044444434814444040000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000007630"
    "763176347631367632357633367634397636347638317631303076313231763134347631"
    "393676323235763235367632383976333234763336317634303076343431763438347635"
    "373676363235763637367637323976373834763834317639303076393631763237763135"
    "397632323876323939763337327634343776353234";
static const char page_f[] =  // 160 bytes
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000000000004030201000e0c0a0804000800080004080a0c0e00010203040506070"
    "80889098a0a8b0b8c0c8d0d8c0c0c0c0c0bfbfbfbfbfbfbe003e3f3f3f3f3f3f40404040"
    "40404040404040404040404040404040";
static const char page_d[] =  // 320 bytes
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000080808080808080808080808080808080400a0602fcf4e8d0d0e8f4fc02"
    "060a0e11131517191b1d1f202122232425262728292a2b2c2d2e2f30c0c0c0bfbfbfbf3f"
    "3f3f3f4040404040404040404040404040404040404040404040404040404040";

static void test_duckdb_pages() {
  std::vector<uint64_t> a, b;
  std::vector<std::string> s;
  for (int64_t i = 0; i < 40; i++) {
    // INT32_MIN and INT32_MAX sit at i = 7, 8, 27 and 28, so the deltas around them overflow 32
    // bits.
    int64_t x = i % 20 == 7 ? INT32_MIN : i % 20 == 8 ? INT32_MAX : (i * i * 37) % 1001 - 500;
    a.push_back((uint64_t) x);
    uint64_t y = i % 4 == 0 ? 0x8000000000000000ull
                 : i % 4 == 1 ? 0x7FFFFFFFFFFFFFFFull
                 : i % 4 == 2 ? 0 : (uint64_t) (i * 1000003);
    b.push_back(y);
    // Values with i % 10 == 3 are empty strings.
    s.push_back(i % 10 == 3 ? "" : "v" + std::to_string(i * i % 997));
  }
  bytes pa = from_hex(page_a), pb = from_hex(page_b), ps = from_hex(page_s);
  // The sizes confirm the hex constants were copied whole.
  CHECK(pa.size() == 1075 && pb.size() == 2080 && ps.size() == 273);
  check_dbp_stream(pa, pa.size(), a, 32, 40);
  // Wanting 13 of 40 must still report the whole page as taken.
  check_dbp_stream(pa, pa.size(), a, 32, 13);
  check_dbp_stream(pb, pb.size(), b, 64, 40);
  check_dbp_stream(pb, pb.size(), b, 64, 1);
  check_dlba(ps, s, 40, ps.size());
  // Every cut of both pages must also fail.
  truncations_dbp(pa, 40);
  truncations_dbp(pb, 40);
  bytes pf = from_hex(page_f), pd = from_hex(page_d);
  CHECK(pf.size() == 160 && pd.size() == 320);
  std::vector<float> f(40);
  std::vector<double> d(40);
  okf_byte_stream_split_decode(pf.data(), pf.size(), 4, 40, reinterpret_cast<uint8_t *>(f.data()));
  okf_byte_stream_split_decode(pd.data(), pd.size(), 8, 40, reinterpret_cast<uint8_t *>(d.data()));
  for (int i = 0; i < 40; i++) {
    // i * 0.25 - 3 and i * 0.5 - 3.25 are exact in binary, so == compares exactly.
    CHECK(f[(std::size_t) i] == (float) i * 0.25f - 3.0f);
    CHECK(d[(std::size_t) i] == i * 0.5 - 3.25);
  }
}

// ---- random damage ----------------------------------------------------------------

// Valid streams with a few bytes changed: any outcome but a crash, a read
// out of bounds or a write past `want` (the sanitizers watch).
static void test_damage() {
  // which cycles through the three stream kinds. The last kind uses random prefixes, so the prefix
  // lengths are not only the longest shared ones.
  for (int rep = 0; rep < 3000; rep++) {
    int which = rep % 3;
    std::vector<std::string> v = random_strings((std::size_t) rnd_below(60));
    std::vector<uint64_t> x = values_of_kind(v.size(), (int) rnd_below(8));
    dbp_shape s = random_shape(rep % 2 ? 32 : 64);
    bytes enc = which == 0 ? dbp_encode(x, s) : which == 1 ? dlba_encode(v, s) : dba_encode(v, s, true);
    // One to four single bits are flipped.
    for (int k = 0, m = 1 + (int) rnd_below(4); k < m && !enc.empty(); k++)
      enc[(std::size_t) rnd_below(enc.size())] ^= (uint8_t) (1u << rnd_below(8));
    // Some damaged streams are also cut short.
    if (rnd_below(4) == 0 && !enc.empty()) enc.resize((std::size_t) rnd_below(enc.size()));
    bytes exact(enc);  // exactly as long as the data: a read past it is caught
    // want can go past the number of values encoded.
    int64_t want = (int64_t) rnd_below(v.size() + 2);
    okf_heap_arena h;
    // The arena limit is 2^26 bytes (64 MiB). std::bad_alloc is caught along with okf_error, so
    // either ending counts as handled.
    h.limit = 1u << 26;
    std::vector<int64_t> o64((std::size_t) want);
    std::vector<okf_pq_ref> o((std::size_t) want);
    try {
      // bits comes from the shape, so both INT32 and INT64 reads are damaged.
      if (which == 0) okf_delta_binary_decode(exact.data(), exact.size(), s.bits, o64.data(), want);
      else if (which == 1) okf_delta_length_decode(exact.data(), exact.size(), want, o.data(), &h.arena);
      else okf_delta_byte_array_decode(exact.data(), exact.size(), want, 0, o.data(), &h.arena);
    } catch (const okf_error &) {
    } catch (const std::bad_alloc &) {
    }
  }
}

int main() {
  test_dbp_examples();
  test_dbp_widths();
  test_dbp_shapes();
  test_dbp_work();
  test_dbp_messages();
  test_dbp_truncations();
  test_dlba();
  test_dba();
  test_byte_array_truncations();
  test_bss();
  test_duckdb_pages();
  test_damage();
  // A nonzero exit code and the failure count when any check failed.
  if (failures) {
    std::printf("%d failures\n", failures);
    return 1;
  }
  std::printf("pq_encodings: all passed\n");
  return 0;
}
