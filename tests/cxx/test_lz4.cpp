// LZ4 decoder and compressor against liblz4 (a test oracle only; the package
// never links it), under AddressSanitizer: every output buffer has exactly
// the stated size, so a wide copy that strays past the end, or a compressor
// that outgrows its room, is caught here.
// link: -llz4
#include "check.h"
#include "lz4_core.h"
#include "okf_core.h"

#include <lz4.h>
#include <lz4hc.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

typedef std::vector<std::uint8_t> bytes;

// Our block decoder into a buffer of exactly size bytes; the message on failure.
static bool ours_block(const bytes &b, std::size_t size, bytes &out, std::string *msg = nullptr) {
  out.assign(size, 0xAA);
  out.shrink_to_fit();
  try {
    okf_lz4_decode_block(b.data(), b.size(), out.empty() ? nullptr : out.data(), size);
  } catch (const okf_error &e) {
    if (msg) *msg = e.text;
    return false;
  }
  return true;
}

static bool ours_hadoop(const bytes &b, std::size_t size, bytes &out, std::string *msg = nullptr) {
  out.assign(size, 0xAA);
  out.shrink_to_fit();
  try {
    okf_lz4_decode_hadoop(b.data(), b.size(), out.empty() ? nullptr : out.data(), size);
  } catch (const okf_error &e) {
    if (msg) *msg = e.text;
    return false;
  }
  return true;
}

// liblz4's safe decoder with exactly size bytes of room: the bytes, or false.
static bool theirs_block(const bytes &b, std::size_t size, bytes &out) {
  out.assign(size + 1, 0);
  int r = LZ4_decompress_safe((const char *) b.data(), (char *) out.data(), (int) b.size(), (int) size);
  if (r < 0 || (std::size_t) r != size) return false;
  out.resize(size);
  return true;
}

// level 0: LZ4_compress_default; 1..: LZ4_compress_fast with that
// acceleration when negative; HC at that level when positive.
static bytes compress(const bytes &x, int level) {
  bytes c(LZ4_compressBound((int) x.size()));
  static const char nothing[1] = {0};
  const char *src = x.empty() ? nothing : (const char *) x.data();
  char *dst = (char *) c.data();
  int m;
  if (level == 0) m = LZ4_compress_default(src, dst, (int) x.size(), (int) c.size());
  else if (level < 0) m = LZ4_compress_fast(src, dst, (int) x.size(), (int) c.size(), -level);
  else m = LZ4_compress_HC(src, dst, (int) x.size(), (int) c.size(), level);
  CHECK_MSG(m > 0, "liblz4 could not compress %zu bytes", x.size());
  if (m <= 0) return bytes();
  c.resize(m);
  return c;
}

static void put_be32(bytes &b, std::uint32_t v) {
  b.push_back((std::uint8_t) (v >> 24));
  b.push_back((std::uint8_t) (v >> 16));
  b.push_back((std::uint8_t) (v >> 8));
  b.push_back((std::uint8_t) v);
}

// ---- inputs -----------------------------------------------------------------
static bytes make_text(std::size_t n, std::mt19937 &rng) {
  static const char *words[] = {"alpha ", "beta ", "gamma ", "delta ", "page ", "row\n",
                                "column ", "Parquet ", "value, ", "12345 "};
  std::string s;
  while (s.size() < n) s += words[rng() % 10];
  return bytes(s.begin(), s.begin() + n);
}

static bytes make_numeric(std::size_t n, std::mt19937 &rng) {
  bytes x(n);
  std::int64_t v = 1000000;
  for (std::size_t i = 0; i < n; i += 8) {
    v += (std::int64_t) (rng() % 17) - 3;
    for (std::size_t k = 0; k < 8 && i + k < n; k++) x[i + k] = (std::uint8_t) (v >> (8 * k));
  }
  return x;
}

static bytes make_random(std::size_t n, std::mt19937 &rng) {
  bytes x(n);
  for (auto &b : x) b = (std::uint8_t) rng();
  return x;
}

// Runs of every length and short periods, which give overlapping matches.
static bytes make_runs(std::size_t n, std::mt19937 &rng) {
  bytes x;
  x.reserve(n);
  while (x.size() < n) {
    std::size_t period = 1 + rng() % 19, len = 1 + rng() % 300;
    std::uint8_t pat[19];
    for (auto &p : pat) p = (std::uint8_t) rng();
    for (std::size_t k = 0; k < len && x.size() < n; k++) x.push_back(pat[k % period]);
  }
  return x;
}

// ---- oracle round trips ----------------------------------------------------
static void round_trips() {
  std::mt19937 rng(2024);
  const std::size_t sizes[] = {0, 1, 15, 16, 65535, 65536, 65537, (1u << 20) + 3};
  const int levels[] = {0, -8, 3, 9, 12};
  int n_ok = 0;
  for (std::size_t n : sizes) {
    for (int kind = 0; kind < 4; kind++) {
      bytes x = kind == 0 ? make_text(n, rng) : kind == 1 ? make_numeric(n, rng)
              : kind == 2 ? make_random(n, rng) : make_runs(n, rng);
      for (int level : levels) {
        if (n > 100000 && level == 12 && kind != 0) continue;  // slow, adds nothing
        bytes c = compress(x, level), out;
        std::string msg;
        bool ok = ours_block(c, n, out, &msg);
        if (!ok) std::printf("  size %zu kind %d level %d: %s\n", n, kind, level, msg.c_str());
        CHECK(ok && out == x);
        // One byte too many or too few is refused.
        CHECK(!ours_block(c, n + 1, out));
        if (n > 0) CHECK(!ours_block(c, n - 1, out));
        n_ok += ok;
      }
    }
  }
  std::printf("round trips: %d blocks decoded\n", n_ok);
}

// ---- random valid blocks, written here, checked against a plain decoder and liblz4
struct built {
  bytes block, out;
};

static void put_length(bytes &b, std::size_t extra) {
  while (extra >= 255) {
    b.push_back(255);
    extra -= 255;
  }
  b.push_back((std::uint8_t) extra);
}

static void put_sequence(built &z, const bytes &lits, std::size_t offset, std::size_t mlen) {
  const std::size_t ln = lits.size();
  const bool last = mlen == 0;
  const std::size_t mcode = last ? 0 : mlen - 4;
  z.block.push_back((std::uint8_t) (((ln < 15 ? ln : 15) << 4) | (mcode < 15 ? mcode : 15)));
  if (ln >= 15) put_length(z.block, ln - 15);
  z.block.insert(z.block.end(), lits.begin(), lits.end());
  z.out.insert(z.out.end(), lits.begin(), lits.end());
  if (last) return;
  z.block.push_back((std::uint8_t) offset);
  z.block.push_back((std::uint8_t) (offset >> 8));
  if (mcode >= 15) put_length(z.block, mcode - 15);
  const std::size_t from = z.out.size() - offset;
  for (std::size_t k = 0; k < mlen; k++) z.out.push_back(z.out[from + k]);
}

static built random_block(std::mt19937 &rng, std::size_t target) {
  built z;
  std::size_t last_mlen = 0;
  while (z.out.size() < target) {
    std::size_t ln = rng() % 4 == 0 ? rng() % 300 : rng() % 20;
    if (z.out.empty() && ln == 0) ln = 1;
    bytes lits(ln);
    for (auto &b : lits) b = (std::uint8_t) ('a' + rng() % 4);
    const std::size_t have = z.out.size() + ln;
    std::size_t offset = rng() % 3 == 0 ? 1 + rng() % 20 : 1 + rng() % 65535;
    if (offset > have) offset = 1 + rng() % have;
    std::size_t mlen = rng() % 5 == 0 ? 4 + rng() % 2000 : 4 + rng() % 40;
    put_sequence(z, lits, offset, mlen);
    last_mlen = mlen;
  }
  // The end rules: the last match starts 12 or more bytes before the end and
  // 5 or more literals follow it.
  const std::size_t room = last_mlen >= 7 ? 5 : 12 - last_mlen;
  bytes tail(room + rng() % 20);
  for (auto &b : tail) b = (std::uint8_t) rng();
  put_sequence(z, tail, 0, 0);
  return z;
}

static void random_blocks() {
  std::mt19937 rng(77);
  int agree = 0;
  for (int t = 0; t < 3000; t++) {
    const std::size_t target = t % 10 == 0 ? 1 + rng() % 200000 : 1 + rng() % 3000;
    built z = random_block(rng, target);
    bytes out, ref;
    std::string msg;
    const bool ok = ours_block(z.block, z.out.size(), out, &msg);
    if (!ok) std::printf("  random block %d: %s\n", t, msg.c_str());
    CHECK(ok && out == z.out);
    CHECK(theirs_block(z.block, z.out.size(), ref) && ref == z.out);
    agree += ok && out == z.out;
  }
  std::printf("random valid blocks: %d decoded as written\n", agree);
}

// ---- damaged blocks ----------------------------------------------------------
// Ours either fails or makes exactly size bytes; whenever ours succeeds,
// liblz4 agrees byte for byte.  Blocks liblz4 takes and ours refuses are
// counted by message; only offset 0 is expected.
static int refused_by_ours_only = 0;

static void damaged(const bytes &c, std::size_t size) {
  bytes out, ref;
  std::string msg;
  const bool ok = ours_block(c, size, out, &msg);
  const bool ref_ok = theirs_block(c, size, ref);
  if (ok) {
    CHECK(out.size() == size);
    CHECK(ref_ok && ref == out);
  } else if (ref_ok) {
    refused_by_ours_only++;
    if (msg != "lz4: match offset 0") {
      std::printf("  liblz4 takes, ours refuses: %s\n", msg.c_str());
      CHECK(false);
    }
  }
  // Hadoop reading never crashes either.
  ours_hadoop(c, size, out);
}

static void damage() {
  std::mt19937 rng(99);
  int cases = 0;
  const std::size_t sizes[] = {20, 100, 700, 5000, 70000};
  for (std::size_t n : sizes) {
    for (int kind = 0; kind < 4; kind++) {
      bytes x = kind == 0 ? make_text(n, rng) : kind == 1 ? make_numeric(n, rng)
              : kind == 2 ? make_random(n, rng) : make_runs(n, rng);
      bytes c = compress(x, kind == 3 ? 9 : 0);
      // Every truncation (every 97th for large blocks), to the stated size
      // and to what remains plausible.
      const std::size_t step = c.size() > 3000 ? 97 : 1;
      for (std::size_t k = 0; k < c.size(); k += step) {
        bytes t(c.begin(), c.begin() + k);
        damaged(t, n);
        cases++;
      }
      // Flipped bytes: every position once with a random change in small
      // blocks, random positions in large ones.
      const std::size_t flips = c.size() > 3000 ? 3000 : c.size() * 3;
      for (std::size_t k = 0; k < flips; k++) {
        bytes d = c;
        d[c.size() > 3000 ? rng() % c.size() : k % c.size()] ^= (std::uint8_t) (1 + rng() % 255);
        damaged(d, n);
        cases++;
        if (k % 7 == 0) {
          damaged(d, n + 1 + rng() % 16);
          cases++;
        }
      }
    }
  }
  // Pure garbage of many lengths.
  for (int t = 0; t < 20000; t++) {
    bytes g = make_random(1 + rng() % 64, rng);
    damaged(g, rng() % 300);
    cases++;
  }
  std::printf("damaged blocks: %d cases, %d taken by liblz4 and refused here (offset 0)\n",
              cases, refused_by_ours_only);
}

// ---- every message ------------------------------------------------------------
static void expect_message(const bytes &b, std::size_t size, const char *want) {
  bytes out;
  std::string msg;
  const bool ok = ours_block(b, size, out, &msg);
  if (ok || msg.find(want) == std::string::npos) {
    std::printf("  expected \"%s\", got %s\n", want, ok ? "success" : msg.c_str());
    CHECK(false);
  } else {
    CHECK(msg.compare(0, 5, "lz4: ") == 0);
  }
}

static bytes lits_block(std::size_t n, char c) {
  bytes b;
  built z;
  put_sequence(z, bytes(n, (std::uint8_t) c), 0, 0);
  return z.block;
}

static void messages() {
  bytes out;
  // The smallest blocks.
  CHECK(ours_block(bytes{0x00}, 0, out));
  CHECK(ours_block(bytes{0x10, 'x'}, 1, out) && out == bytes{'x'});
  expect_message(bytes(), 0, "lz4: empty block");
  expect_message(bytes{0x00}, 1, "block makes 0 bytes, not 1");
  expect_message(bytes{0x01}, 0, "block of 1 bytes for an empty output, which is the single byte 0");
  expect_message(bytes{0x00, 0x00}, 0, "block of 2 bytes for an empty output");
  expect_message(lits_block(3, 'a'), 2, "literals run past the output's end");
  expect_message(lits_block(3, 'a'), 4, "block makes 3 bytes, not 4");
  expect_message(bytes{0x30, 'a', 'b'}, 3, "literals run past the block's end");
  expect_message(bytes{0xF0}, 100, "block ends inside a literal length");
  expect_message(bytes{0xF0, 255, 255}, 100000, "block ends inside a literal length");
  expect_message(bytes{0xF0, 255, 255, 10}, 100, "literal length runs past the output's end");
  expect_message(bytes{0x10, 'a', 1}, 100, "block ends inside a match offset");
  expect_message(bytes{0x10, 'a', 0, 0, 0x50, 1, 2, 3, 4, 5}, 10, "match offset 0");
  expect_message(bytes{0x10, 'a', 2, 0, 0x50, 1, 2, 3, 4, 5}, 10,
                 "match offset 2 reaches before the output's start");
  expect_message(bytes{0x1F, 'a', 1, 0}, 100, "block ends inside a match length");
  expect_message(bytes{0x1F, 'a', 1, 0, 255, 255}, 100000, "block ends inside a match length");
  expect_message(bytes{0x1F, 'a', 1, 0, 255, 200}, 300, "match length runs past the output's end");
  expect_message(bytes{0x1F, 'a', 1, 0, 3, 0x50, 1, 2, 3, 4, 5}, 20, "match runs past the output's end");
  expect_message(bytes{0x10, 'a', 1, 0}, 5, "block ends after a match");
  // End rules: the last match 11 bytes before the end, 4 literals after it.
  expect_message(bytes{0x10, 'a', 1, 0, 0x70, 1, 2, 3, 4, 5, 6, 7}, 12,
                 "last match starts 11 bytes before the block's end, fewer than 12");
  expect_message(bytes{0x1F, 'a', 1, 0, 0, 0x40, 1, 2, 3, 4}, 24,
                 "block ends with 4 literals after its last match, fewer than 5");
  // ... and just inside them.
  CHECK(ours_block(bytes{0x10, 'a', 1, 0, 0x80, 1, 2, 3, 4, 5, 6, 7, 8}, 13, out));
  CHECK(ours_block(bytes{0x1F, 'a', 1, 0, 0, 0x50, 1, 2, 3, 4, 5}, 25, out) &&
        out.size() == 25 && out[19] == 'a' && out[20] == 1);
  // A match of offset 1 over a long run, near and far from the end.
  bytes run = {0x1F, 'z', 1, 0, 255, 255, 10, 0x50, 'e', 'n', 'd', '!', '!'};
  CHECK(ours_block(run, 1 + 4 + 15 + 520 + 5, out) && out[0] == 'z' && out[539] == 'z' &&
        out[540] == 'e');
}

// ---- Hadoop frames --------------------------------------------------------------
// Frames of the given sizes, each split into blocks of at most piece bytes,
// every block compressed on its own.
static bytes hadoop(const bytes &x, const std::vector<std::size_t> &frames, std::size_t piece) {
  bytes h;
  std::size_t at = 0;
  for (std::size_t f : frames) {
    put_be32(h, (std::uint32_t) f);
    for (std::size_t k = 0; k < f; k += piece) {
      const std::size_t m = f - k < piece ? f - k : piece;
      bytes c = compress(bytes(x.begin() + at + k, x.begin() + at + k + m), 0);
      put_be32(h, (std::uint32_t) c.size());
      h.insert(h.end(), c.begin(), c.end());
    }
    at += f;
  }
  return h;
}

static void frames() {
  std::mt19937 rng(5);
  bytes x = make_text(300000, rng), out;
  std::string msg;
  // One frame, one block.
  CHECK(ours_hadoop(hadoop(x, {x.size()}, x.size()), x.size(), out) && out == x);
  // One frame of several blocks (Hadoop splits at its buffer size).
  CHECK(ours_hadoop(hadoop(x, {x.size()}, 65536), x.size(), out) && out == x);
  // Several frames, several blocks each, one of them empty.
  bytes h = hadoop(x, {100000, 0, 150000, 50000}, 40000);
  CHECK(ours_hadoop(h, x.size(), out) && out == x);
  // No frames at all: nothing.
  CHECK(ours_hadoop(bytes(), 0, out));
  // A plain block under this codec.
  bytes raw = compress(x, 0);
  CHECK(ours_hadoop(raw, x.size(), out) && out == x);
  bytes small = make_text(40, rng);
  CHECK(ours_hadoop(compress(small, 0), small.size(), out) && out == small);
  // Neither: the message gives both reasons.
  CHECK(!ours_hadoop(h, x.size() + 1, out, &msg));
  CHECK(msg.find("lz4: neither Hadoop frames (frames make 300000 bytes, not 300001) nor one block (") == 0);
  bytes cut(h.begin(), h.end() - 1);
  CHECK(!ours_hadoop(cut, x.size(), out, &msg));
  CHECK(msg.find("passes the input's end") != std::string::npos);
  bytes bad = h;
  bad[7]--;  // the first block one byte short
  CHECK(!ours_hadoop(bad, x.size(), out, &msg));
  CHECK(msg.find("lz4: neither Hadoop frames (block at byte 4: ") == 0);
  bytes big;
  put_be32(big, 0x7FFFFFFF);
  CHECK(!ours_hadoop(big, 10, out, &msg));
  CHECK(msg.find("a frame of 2147483647 bytes at byte 0 passes the 10 stated") != std::string::npos);
  bytes head;
  put_be32(head, 10);
  head.push_back(0);
  CHECK(!ours_hadoop(head, 10, out, &msg));
  CHECK(msg.find("a block header is cut off at byte 4") != std::string::npos);
  bytes tail = hadoop(small, {small.size()}, 100);
  tail.push_back(0);
  CHECK(!ours_hadoop(tail, small.size(), out, &msg));
  CHECK(msg.find("a frame header is cut off at byte") != std::string::npos);
  // Offsets reach back to their own block only.
  bytes two;
  put_be32(two, 40);
  bytes first = {0xF0, 5};
  for (int k = 0; k < 20; k++) first.push_back((std::uint8_t) ('A' + k));
  put_be32(two, (std::uint32_t) first.size());
  two.insert(two.end(), first.begin(), first.end());
  bytes second = {0x0F, 20, 0, 0, 0x50, 1, 2, 3, 4, 5};  // match 19 at offset 20 into the first
  put_be32(two, (std::uint32_t) second.size());
  two.insert(two.end(), second.begin(), second.end());
  CHECK(!ours_hadoop(two, 40, out, &msg));
  CHECK(msg.find("reaches before the output's start") != std::string::npos);
  // Damaged frames never crash.
  for (int t = 0; t < 3000; t++) {
    bytes d = hadoop(small, {20, 20}, 7);
    d[rng() % d.size()] ^= (std::uint8_t) (1 + rng() % 255);
    d.resize(d.size() - rng() % 3);
    if (ours_hadoop(d, small.size(), out)) CHECK(out.size() == small.size());
  }
}

// ---- our compressor -----------------------------------------------------------
// Compresses x into exactly okf_lz4_room bytes; both decoders must give x back.
static bool ours_compress_ok(const bytes &x, std::size_t *len, bool own_table) {
  bytes c(okf_lz4_room(x.size()));
  c.shrink_to_fit();
  std::vector<std::uint32_t> table(OKF_LZ4_TABLE, 7);
  const std::size_t m = okf_lz4_compress_block(x.data(), x.size(), c.data(),
                                               own_table ? table.data() : nullptr);
  if (m > c.size()) return false;
  c.resize(m);
  *len = m;
  bytes a, b;
  std::string msg;
  if (!ours_block(c, x.size(), a, &msg)) {
    std::printf("ours refuses our block of %zu bytes: %s\n", x.size(), msg.c_str());
    return false;
  }
  if (!theirs_block(c, x.size(), b)) {
    std::printf("liblz4 refuses our block of %zu bytes\n", x.size());
    return false;
  }
  return a == x && b == x;
}

static bytes make_zeros(std::size_t n, std::mt19937 &) { return bytes(n, 0); }

static void compressor() {
  std::mt19937 rng(77);
  const std::size_t sizes[] = {0, 1, 5, 11, 12, 13, 14, 16, 17, 20, 31, 64, 255, 270, 65535,
                               65536, 65537, (1u << 20) + 3};
  bytes (*const makers[])(std::size_t, std::mt19937 &) = {make_text, make_numeric, make_random,
                                                          make_runs, make_zeros};
  int n_ok = 0;
  for (std::size_t n : sizes) {
    for (int kind = 0; kind < 5; kind++) {
      const bytes x = makers[kind](n, rng);
      std::size_t m = 0;
      const bool ok = ours_compress_ok(x, &m, (n + kind) % 2 == 0);
      CHECK(ok);
      if (!ok) {
        std::printf("  compressor round trip: size %zu kind %d\n", n, kind);
        continue;
      }
      n_ok++;
      if (n == 0) CHECK(m == 1);
      if (n <= 12) CHECK(m == 1 + n);  // too short for any match
      if (n >= 65536 && kind != 2) {
        // Within 10% of liblz4's default compressor.
        const bytes theirs = compress(x, 0);
        CHECK((double) m <= 1.10 * (double) theirs.size());
        if ((double) m > 1.10 * (double) theirs.size())
          std::printf("  size %zu kind %d: ours %zu, liblz4 %zu\n", n, kind, m, theirs.size());
      }
      if (kind == 4 && n > 1000) CHECK(m < n / 100);
    }
  }
  // Many short inputs of every kind: the end rules at every length.
  for (int t = 0; t < 3000; t++) {
    const std::size_t n = rng() % 300;
    const bytes x = makers[rng() % 5](n, rng);
    std::size_t m = 0;
    const bool ok = ours_compress_ok(x, &m, t % 2 == 0);
    CHECK(ok);
    if (ok) n_ok++;
  }
  // Matches reaching exactly 65535 back, and just past it.
  for (std::size_t gap : {65535 - 16, 65535 - 8, 65535 - 7, 65535 - 1, 65535, 65536}) {
    bytes x = make_random(gap + 64, rng);
    std::memcpy(&x[gap], &x[0], 40);
    std::size_t m = 0;
    CHECK(ours_compress_ok(x, &m, false));
  }
  // Too much for one block: refused before anything is read.
  std::string msg;
  try {
    std::uint8_t one = 0;
    okf_lz4_compress_block(&one, (std::size_t) 0x80000000u, &one, nullptr);
  } catch (const okf_error &e) {
    msg = e.text;
  }
  CHECK(msg.rfind("lz4: ", 0) == 0);
  std::printf("compressor: %d round trips through both decoders\n", n_ok);
}

int main() {
  compressor();
  messages();
  round_trips();
  random_blocks();
  damage();
  frames();
  return check_summary("lz4");
}
