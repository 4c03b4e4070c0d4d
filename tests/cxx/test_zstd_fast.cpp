// Zstandard decoder edges that the wide copies and fast loops must keep:
// frames built here bit by bit (raw literals, sequences coded with one code
// per kind or with FSE tables described in the block, Huffman literals with
// direct weights) and frames from libzstd, each decoded from an input and
// into an output of exactly their sizes, so that any read or write past
// either end is caught by the address sanitizer.  Covered: matches and
// literals that end at the very end of the output, overlapping matches of
// offsets 1 to 32, literals used up to the last one, the first fault of a
// block deciding the message (literals run out before a bad offset and the
// other way round, a repeat offset of 0), sequences that need a second load
// of bits, the window's and the frame's edges, and one or four Huffman
// streams with 0 to 7 bits left over.
// link: -lzstd
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "zstd_core.h"
#include "zstd_test_counts.h"

typedef std::vector<uint8_t> bytes;

// Decodes z into exactly `stated` bytes; returns "ok" or the message.
static std::string decode(const bytes &z, uint64_t stated, bytes *out) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[z.size() > 0 ? z.size() : 1]);
  if (!z.empty()) std::memcpy(in.get(), z.data(), z.size());
  std::unique_ptr<uint8_t[]> o(new uint8_t[stated > 0 ? stated : 1]);
  std::unique_ptr<zstd_state> st(new zstd_state);
  try {
    zstd_decompress(st.get(), in.get(), z.size(), o.get(), stated);
  } catch (const okf_error &e) {
    return e.text;
  }
  if (out) out->assign(o.get(), o.get() + stated);
  return "ok";
}

// ---- a backward bit-stream writer ------------------------------------------

// Fields are given in the order the decoder reads them; the first read lies
// at the top.  finish() adds the end marker above them.
struct back_bits {
  std::vector<std::pair<uint64_t, unsigned>> fields;
  void put(uint64_t v, unsigned n) { fields.push_back({v, n}); }
  bytes finish() const {
    uint64_t total = 0;
    for (auto &f : fields) total += f.second;
    bytes b((total + 1 + 7) / 8, 0);
    uint64_t top = total;
    for (auto &f : fields) {
      for (unsigned i = 0; i < f.second; i++)  // bit i of v at top - n + i
        if ((f.first >> i) & 1) {
          uint64_t at = top - f.second + i;
          b[at / 8] |= (uint8_t) (1u << (at % 8));
        }
      top -= f.second;
    }
    b[total / 8] |= (uint8_t) (1u << (total % 8));
    return b;
  }
};

// ---- frames ------------------------------------------------------------------

static void put_le(bytes &b, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; i++) b.push_back((uint8_t) (v >> (8 * i)));
}

// A frame header with a window descriptor and no content size.  BIG is a
// 2 MiB window.
const int BIG = 0x58;
static bytes frame_header(int window_descriptor) {
  bytes b = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (uint8_t) window_descriptor};
  return b;
}

static void add_block(bytes &frame, const bytes &body, int type, bool last) {
  put_le(frame, (uint32_t) last | (uint32_t) type << 1 | (uint32_t) body.size() << 3, 3);
  frame.insert(frame.end(), body.begin(), body.end());
}

static void raw_literals_header(bytes &b, size_t n) {
  if (n < 32) {
    b.push_back((uint8_t) (n << 3));
  } else if (n < 4096) {
    b.push_back((uint8_t) ((n & 15) << 4 | 1 << 2));
    b.push_back((uint8_t) (n >> 4));
  } else {
    b.push_back((uint8_t) ((n & 15) << 4 | 3 << 2));
    b.push_back((uint8_t) (n >> 4));
    b.push_back((uint8_t) (n >> 12));
  }
}

static void sequences_count(bytes &b, size_t n) {
  if (n < 128) {
    b.push_back((uint8_t) n);
  } else if (n < 0x7F00) {
    b.push_back((uint8_t) ((n >> 8) + 128));
    b.push_back((uint8_t) n);
  } else {
    b.push_back(255);
    put_le(b, n - 0x7F00, 2);
  }
}

// ---- sequences with one code per kind (RLE tables) ------------------------

static const uint32_t LL_BASE[36] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
static const unsigned LL_BITS[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  1,  1,
                                     1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static const uint32_t ML_BASE[53] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  14,  15,  16,  17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,  32,  33,  34,  35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
static const unsigned ML_BITS[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                     2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// One sequence: its literal length, match length and offset value (offset +
// 3, or 1 to 3 for a repeat offset).
struct seq {
  uint64_t ll, ml, ofv;
};

static unsigned ll_code(uint64_t ll) {
  unsigned c = 0;
  while (c + 1 < 36 && LL_BASE[c + 1] <= ll) c++;
  return c;
}
static unsigned ml_code(uint64_t ml) {
  unsigned c = 0;
  while (c + 1 < 53 && ML_BASE[c + 1] <= ml) c++;
  return c;
}
static unsigned of_code(uint64_t ofv) {
  unsigned c = 0;
  while ((ofv >> (c + 1)) != 0) c++;
  return c;
}

// A compressed block of raw literals and sequences whose codes are all the
// same per kind (the first sequence's), given in RLE mode.
static bytes seq_block(const bytes &lits, const std::vector<seq> &seqs) {
  bytes b;
  raw_literals_header(b, lits.size());
  b.insert(b.end(), lits.begin(), lits.end());
  sequences_count(b, seqs.size());
  if (seqs.empty()) return b;
  const unsigned lc = ll_code(seqs[0].ll), mc = ml_code(seqs[0].ml), oc = of_code(seqs[0].ofv);
  b.push_back(0x54);  // RLE for literal lengths, offsets and match lengths
  b.push_back((uint8_t) lc);
  b.push_back((uint8_t) oc);
  b.push_back((uint8_t) mc);
  back_bits w;
  for (const seq &q : seqs) {
    CHECK_MSG(ll_code(q.ll) == lc && ml_code(q.ml) == mc && of_code(q.ofv) == oc,
              "test bug: a block with several codes");
    w.put(q.ofv - ((uint64_t) 1 << oc), oc);
    w.put(q.ml - ML_BASE[mc], ML_BITS[mc]);
    w.put(q.ll - LL_BASE[lc], LL_BITS[lc]);
  }
  bytes bits = w.finish();
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

// ---- sequences with FSE tables described in the block ----------------------

// A decoding table as the format builds it: per state, its symbol, the bits
// read for the next state and their base.
struct fse_table {
  unsigned log;
  std::vector<unsigned> sym, nb, base;
};

static fse_table fse_of(const std::vector<int> &counts, unsigned log) {
  fse_table t;
  const unsigned T = 1u << log;
  t.log = log;
  t.sym.assign(T, 0);
  t.nb.assign(T, 0);
  t.base.assign(T, 0);
  std::vector<unsigned> next(counts.size());
  int high = (int) T - 1;
  for (size_t s = 0; s < counts.size(); s++) {
    if (counts[s] == -1) {
      t.sym[(size_t) high--] = (unsigned) s;
      next[s] = 1;
    } else {
      next[s] = (unsigned) counts[s];
    }
  }
  unsigned step = T / 2 + T / 8 + 3, pos = 0;
  for (size_t s = 0; s < counts.size(); s++)
    for (int j = 0; j < counts[s]; j++) {
      t.sym[pos] = (unsigned) s;
      do pos = (pos + step) & (T - 1);
      while ((int) pos > high);
    }
  for (unsigned i = 0; i < T; i++) {
    unsigned x = next[t.sym[i]]++, hb = 0;
    while ((x >> (hb + 1)) != 0) hb++;
    t.nb[i] = log - hb;
    t.base[i] = (x << t.nb[i]) - T;
  }
  return t;
}

// The three tables of a block: counts per kind (LL, OF, ML) and their logs.
struct seq_tables {
  std::vector<int> counts[3];
  unsigned log[3];
};

// A compressed block of raw literals and sequences coded with the tables of
// `tabs`, described in the block.  The states are chosen from the last
// sequence back: each state's cell must hold the sequence's code and lead
// to the next sequence's state.
static bytes seq_block_fse(const bytes &lits, const std::vector<seq> &seqs,
                           const seq_tables &tabs) {
  bytes b;
  raw_literals_header(b, lits.size());
  b.insert(b.end(), lits.begin(), lits.end());
  sequences_count(b, seqs.size());
  b.push_back(0xA8);  // FSE tables for all three kinds
  fse_table t[3];
  for (int k = 0; k < 3; k++) {
    bytes d = write_counts(tabs.counts[k], tabs.log[k]);
    b.insert(b.end(), d.begin(), d.end());
    t[k] = fse_of(tabs.counts[k], tabs.log[k]);
  }
  const size_t n = seqs.size();
  std::vector<unsigned> state[3];
  for (int k = 0; k < 3; k++) state[k].assign(n, 0);
  for (size_t i = n; i-- > 0;) {
    const unsigned code[3] = {ll_code(seqs[i].ll), of_code(seqs[i].ofv), ml_code(seqs[i].ml)};
    for (int k = 0; k < 3; k++) {
      bool found = false;
      for (unsigned c = 0; c < t[k].sym.size() && !found; c++) {
        if (t[k].sym[c] != code[k]) continue;
        if (i + 1 < n) {
          unsigned want = state[k][i + 1];
          if (want < t[k].base[c] || want >= t[k].base[c] + (1u << t[k].nb[c])) continue;
        }
        state[k][i] = c;
        found = true;
      }
      CHECK_MSG(found, "test bug: code %u of kind %d is not in its table", code[k], k);
      if (!found) return b;
    }
  }
  back_bits w;
  w.put(state[0][0], t[0].log);
  w.put(state[1][0], t[1].log);
  w.put(state[2][0], t[2].log);
  for (size_t i = 0; i < n; i++) {
    const seq &q = seqs[i];
    const unsigned lc = ll_code(q.ll), mc = ml_code(q.ml), oc = of_code(q.ofv);
    w.put(q.ofv - ((uint64_t) 1 << oc), oc);
    w.put(q.ml - ML_BASE[mc], ML_BITS[mc]);
    w.put(q.ll - LL_BASE[lc], LL_BITS[lc]);
    if (i + 1 < n) {
      const int order[3] = {0, 2, 1};  // LL, ML, OF
      for (int k : order) {
        unsigned c = state[k][i];
        w.put(state[k][i + 1] - t[k].base[c], t[k].nb[c]);
      }
    }
  }
  bytes bits = w.finish();
  b.insert(b.end(), bits.begin(), bits.end());
  return b;
}

// Tables that give the codes `used` (per kind) one cell each, so that every
// state update reads log bits, and the rest of the cells to one filler.
static seq_tables sparse_tables(const std::vector<unsigned> used[3]) {
  static const unsigned nsym[3] = {36, 32, 53}, logs[3] = {9, 8, 9};
  seq_tables t;
  for (int k = 0; k < 3; k++) {
    t.log[k] = logs[k];
    t.counts[k].assign(nsym[k], 0);
    unsigned filler = 0;
    while (std::find(used[k].begin(), used[k].end(), filler) != used[k].end()) filler++;
    for (unsigned c : used[k]) t.counts[k][c] = 1;
    t.counts[k][filler] = (int) (1u << logs[k]) - (int) used[k].size();
    while (t.counts[k].back() == 0) t.counts[k].pop_back();
  }
  return t;
}

// The output of sequences as the format defines it, with repeat offsets
// carried in rep (start {1, 4, 8}); empty on any fault.
static bool execute(const bytes &lits, const std::vector<seq> &seqs, uint64_t rep[3],
                    bytes &out, uint64_t frame_start, uint64_t window) {
  uint64_t used = 0;
  for (const seq &q : seqs) {
    uint64_t offset;
    if (q.ofv > 3) {
      offset = q.ofv - 3;
      rep[2] = rep[1], rep[1] = rep[0], rep[0] = offset;
    } else {
      unsigned idx = (unsigned) q.ofv - (q.ll != 0 ? 1 : 0);
      if (idx == 0) {
        offset = rep[0];
      } else if (idx == 1) {
        offset = rep[1], rep[1] = rep[0], rep[0] = offset;
      } else if (idx == 2) {
        offset = rep[2], rep[2] = rep[1], rep[1] = rep[0], rep[0] = offset;
      } else {
        offset = rep[0] - 1, rep[2] = rep[1], rep[1] = rep[0], rep[0] = offset;
      }
      if (offset == 0) return false;
    }
    if (q.ll > lits.size() - used) return false;
    out.insert(out.end(), lits.begin() + (long) used, lits.begin() + (long) (used + q.ll));
    used += q.ll;
    uint64_t reach = out.size() - frame_start;
    if (offset > reach || offset > window) return false;
    for (uint64_t i = 0; i < q.ml; i++) out.push_back(out[out.size() - offset]);
  }
  out.insert(out.end(), lits.begin() + (long) used, lits.end());
  return true;
}

static bytes letters(size_t n, uint32_t seed) {
  bytes b(n);
  std::mt19937 rng(seed);
  for (auto &c : b) c = (uint8_t) ('a' + rng() % 26);
  return b;
}

const char *const FAR = "zstd: a match offset is beyond the window or before the start of the output";
const char *const BAD_SEQ = "zstd: corrupt sequences section";

// One frame of one block; the expected output from execute().
static void check_block(const bytes &lits, const std::vector<seq> &seqs, const char *what) {
  uint64_t rep[3] = {1, 4, 8};
  bytes want;
  bool ok = execute(lits, seqs, rep, want, 0, ~(uint64_t) 0);
  bytes frame = frame_header(BIG);
  add_block(frame, seq_block(lits, seqs), 2, true);
  bytes got;
  std::string m = decode(frame, want.size(), &got);
  if (!ok || m != "ok" || got != want) {
    std::printf("%s: %s\n", what, m.c_str());
    CHECK(ok && m == "ok" && got == want);
  }
}

// Matches and literals that end at each of the last 70 bytes of the
// output, for overlapping and distant matches: the output is exactly the
// frame's size.
static void test_output_end() {
  for (uint64_t offset : {1, 2, 3, 5, 8, 13, 15, 16, 17, 24, 31, 32, 33, 40, 100}) {
    for (uint64_t ml : {3, 4, 7, 16, 17, 31, 32, 33, 34}) {
      for (uint64_t ll : {0, 1, 5, 15}) {
        for (unsigned tail = 0; tail < 70; tail += 3) {
          // Sequences of fixed ll and ml, then `tail` more literals.
          const uint64_t n = 60;
          bytes lits = letters(200 + n * ll + tail, (uint32_t) (offset * 7 + ml));
          std::vector<seq> seqs;
          // The first sequence's literals give the match something to copy.
          for (uint64_t i = 0; i < n; i++) seqs.push_back({ll, ml, offset + 3});
          bytes head(lits.begin(), lits.begin() + 200);
          // 200 literals first, as a block of raw literals and no sequence.
          uint64_t rep[3] = {1, 4, 8};
          bytes rest(lits.begin() + 200, lits.end());
          bytes want = head;
          if (!execute(rest, seqs, rep, want, 0, ~(uint64_t) 0)) {
            CHECK(false);
            return;
          }
          bytes frame = frame_header(BIG);
          add_block(frame, seq_block(head, {}), 2, false);
          add_block(frame, seq_block(rest, seqs), 2, true);
          bytes got;
          std::string m = decode(frame, want.size(), &got);
          if (m != "ok" || got != want) {
            std::printf("output end: offset %llu ml %llu ll %llu tail %u: %s\n",
                        (unsigned long long) offset, (unsigned long long) ml,
                        (unsigned long long) ll, tail, m.c_str());
            CHECK(false);
            return;
          }
        }
      }
    }
  }
}

// Overlapping matches: offsets 1 to 32, lengths 3 to 34 and 131 to 258,
// after `offset` bytes of a raw block.
static void test_overlap() {
  for (uint64_t offset = 1; offset <= 32; offset++)
    for (uint64_t ml : {3, 5, 8, 9, 15, 16, 17, 24, 32, 33, 34, 131}) {
      const bytes head = letters(offset, 99), lits = letters(2 * 40 + 5, (uint32_t) offset);
      std::vector<seq> seqs;
      for (uint64_t i = 0; i < 40; i++) seqs.push_back({2, ml < 131 ? ml : 131 + i * 37 % 128, offset + 3});
      uint64_t rep[3] = {1, 4, 8};
      bytes want = head;
      CHECK(execute(lits, seqs, rep, want, 0, ~(uint64_t) 0));
      bytes frame = frame_header(BIG);
      add_block(frame, head, 0, false);
      add_block(frame, seq_block(lits, seqs), 2, true);
      bytes got;
      std::string m = decode(frame, want.size(), &got);
      if (m != "ok" || got != want) {
        std::printf("overlap: offset %llu ml %llu: %s\n", (unsigned long long) offset,
                    (unsigned long long) ml, m.c_str());
        CHECK(false);
      }
    }
}

// Literals used up to the last one of their section, with and without last
// literals, and blocks of literals only.
static void test_literals_end() {
  for (uint64_t ll : {1, 3, 7, 15}) {
    for (uint64_t n : {2, 5, 40, 41, 200}) {
      bytes lits = letters(ll * n, (uint32_t) (ll + n));
      std::vector<seq> seqs;
      for (uint64_t i = 0; i < n; i++) seqs.push_back({ll, 4, 1 + 3});  // offset 1
      check_block(lits, seqs, "literals used up");
      // One literal short: the last sequence runs out.
      bytes shorter(lits.begin(), lits.end() - 1);
      bytes frame = frame_header(BIG);
      add_block(frame, seq_block(shorter, seqs), 2, true);
      CHECK(decode(frame, ll * n + 4 * n, nullptr) == BAD_SEQ);
    }
  }
  for (size_t n : {0, 1, 31, 32, 4095, 4096, 70000}) {
    bytes lits = letters(n, 5);
    bytes frame = frame_header(BIG);
    add_block(frame, seq_block(lits, {}), 2, true);
    bytes got;
    CHECK(decode(frame, n, &got) == "ok" && got == lits);
  }
}

// The first fault of a block decides the message, wherever it lies in the
// block.  Offsets 1030 and 2044 share a code; 2044 is always beyond the
// output written.
static void test_first_fault() {
  const bytes head = letters(1100, 4);
  for (int at : {3, 40, 100}) {
    // Literals run out at sequence `at`, and a later offset is too far.
    std::vector<seq> seqs;
    for (int i = 0; i < 120; i++) seqs.push_back({2, 5, (i == at + 5 ? 2044u : 1030u) + 3});
    bytes frame = frame_header(BIG);
    add_block(frame, head, 0, false);
    add_block(frame, seq_block(letters(2 * (size_t) at + 1, 3), seqs), 2, true);
    CHECK(decode(frame, 1100 + 120 * 7 + 10, nullptr) == BAD_SEQ);
    // The other way round: the offset comes first.
    seqs.clear();
    for (int i = 0; i < 120; i++) seqs.push_back({2, 5, (i == at ? 2044u : 1030u) + 3});
    frame = frame_header(BIG);
    add_block(frame, head, 0, false);
    add_block(frame, seq_block(letters(2 * (size_t) at + 30, 3), seqs), 2, true);
    CHECK(decode(frame, 1100 + 120 * 7 + 10, nullptr) == FAR);
    // Literals run out at sequence `at`; with one byte less of output, the
    // sequence before it passes the stated size first.
    seqs.clear();
    for (int i = 0; i < 120; i++) seqs.push_back({2, 5, 1030 + 3});
    frame = frame_header(BIG);
    add_block(frame, head, 0, false);
    add_block(frame, seq_block(letters(2 * (size_t) at + 1, 3), seqs), 2, true);
    CHECK(decode(frame, 1100 + 7 * (uint64_t) at + 1, nullptr) == BAD_SEQ);
    CHECK(decode(frame, 1100 + 7 * (uint64_t) at - 1, nullptr) ==
          "zstd: the data does not decompress to the stated size");
  }
  // A block that passes its maximum (a 1 KiB window) in its 147th sequence.
  std::vector<seq> seqs;
  for (int i = 0; i < 200; i++) seqs.push_back({2, 5, 4 + 3});
  bytes frame = frame_header(0x00);
  add_block(frame, letters(8, 4), 0, false);
  add_block(frame, seq_block(letters(400, 3), seqs), 2, true);
  CHECK(decode(frame, 8 + 1400, nullptr) == "zstd: a block is larger than its maximum size");
  // A repeat offset of 0 in the middle of a block: offset 8, then rep0 - 1
  // (literal length 0, offset value 3) again and again: 7, 6, ... 1, 0.
  const bytes h16 = letters(16, 6);
  frame = frame_header(BIG);
  add_block(frame, h16, 0, false);
  add_block(frame, seq_block(bytes(), {{0, 8, 8 + 3}}), 2, false);
  seqs.clear();
  for (int i = 0; i < 40; i++) seqs.push_back({0, 131 + (uint64_t) i, 3});
  add_block(frame, seq_block(bytes(), seqs), 2, true);
  CHECK(decode(frame, 16 + 8 + 40 * 160, nullptr) == FAR);
  // Only seven of them: every offset from 7 down to 1 is fine.
  seqs.resize(7);
  frame = frame_header(BIG);
  add_block(frame, h16, 0, false);
  add_block(frame, seq_block(bytes(), {{0, 8, 8 + 3}}), 2, false);
  add_block(frame, seq_block(bytes(), seqs), 2, true);
  uint64_t rep[3] = {1, 4, 8};
  bytes want = h16;
  CHECK(execute(bytes(), {{0, 8, 8 + 3}}, rep, want, 0, ~(uint64_t) 0));
  CHECK(execute(bytes(), seqs, rep, want, 0, ~(uint64_t) 0));
  bytes got;
  CHECK(decode(frame, want.size(), &got) == "ok" && got == want);
}

// Sequences whose extra bits take 31 bits (literal length 8192 + 13 bits,
// match length 131 + 7 bits, offset code 11) and whose states take 9 + 9 + 8
// bits: one 8-byte load cannot hold a sequence, the fast loop reads it with
// two.  Also with state bits alone (small codes) and codes that change.
static void test_second_load() {
  std::mt19937 rng(8);
  std::vector<seq> seqs;
  uint64_t total = 0;
  while (seqs.size() < 14) {
    seq q = {8192 + rng() % 8192, 131 + rng() % 128, 2048 + rng() % 2048};
    if (total + q.ll + q.ml > 131072 - 16384) break;
    total += q.ll + q.ml;
    seqs.push_back(q);
  }
  uint64_t lits_n = 0;
  for (auto &q : seqs) lits_n += q.ll;
  const std::vector<unsigned> used[3] = {{32}, {11}, {43}};
  const bytes lits = letters(lits_n + 7, 11);
  uint64_t rep[3] = {1, 4, 8};
  bytes want;
  CHECK(execute(lits, seqs, rep, want, 0, ~(uint64_t) 0));
  bytes frame = frame_header(BIG);
  add_block(frame, seq_block_fse(lits, seqs, sparse_tables(used)), 2, true);
  bytes got;
  std::string m = decode(frame, want.size(), &got);
  CHECK(m == "ok" && got == want);

  // Many short sequences of mixed codes with full state bits.
  const std::vector<unsigned> mixed[3] = {{0, 1, 3, 17, 20}, {2, 5, 9, 10}, {0, 4, 30, 32, 43}};
  seqs.clear();
  const uint64_t lls[5] = {0, 1, 3, 18, 25}, mls[5] = {3, 7, 33, 36, 140};
  const uint64_t ofvs[4] = {5, 40, 700, 1500};
  uint64_t lit_total = 0;
  for (int i = 0; i < 2000; i++) {  // about 106 KiB of output
    seq q = {lls[rng() % 5], mls[rng() % 5], ofvs[rng() % 4]};
    lit_total += q.ll;
    seqs.push_back(q);
  }
  const bytes head = letters(1600, 17), lits2 = letters(lit_total + 3, 18);
  rep[0] = 1, rep[1] = 4, rep[2] = 8;
  want = head;
  CHECK(execute(lits2, seqs, rep, want, 0, ~(uint64_t) 0));
  frame = frame_header(BIG);
  add_block(frame, head, 0, false);
  add_block(frame, seq_block_fse(lits2, seqs, sparse_tables(mixed)), 2, true);
  m = decode(frame, want.size(), &got);
  if (m != "ok" || got != want) std::printf("mixed codes: %s\n", m.c_str());
  CHECK(m == "ok" && got == want);
}

// A repeat offset of 0 followed by sequences that would be fine: the zero is
// the fault, wherever it lies in a long block of mixed codes.
static void test_zero_then_fine() {
  const std::vector<unsigned> used[3] = {{0, 2}, {1, 2, 10}, {4}};
  for (int at : {1, 50, 400}) {
    // Offsets of 1030, then at `at` - 1 an offset of 1 and at `at` the
    // repeat offset rep0 - 1 = 0 (literal length 0, offset value 3), then
    // offsets of 1030 again.
    std::vector<seq> seqs;
    for (int i = 0; i < 500; i++) {
      if (i == at - 1) seqs.push_back({2, 7, 1 + 3});         // offset 1
      else if (i == at) seqs.push_back({0, 7, 3});            // rep0 - 1 = 0
      else seqs.push_back({2, 7, 1030 + 3});                  // offset 1030
    }
    bytes head = letters(1100, 19), lits = letters(2 * 500, 20);
    bytes frame = frame_header(BIG);
    add_block(frame, head, 0, false);
    add_block(frame, seq_block_fse(lits, seqs, sparse_tables(used)), 2, true);
    CHECK(decode(frame, 1100 + 500 * 9, nullptr) == FAR);
  }
}

// The window and the frame: a 1 KiB window (descriptor 0) and offsets 1021
// to 1024 and one past it; a second frame's match 50 bytes into the first
// frame's output.
static void test_window_and_frame() {
  const uint64_t W = 1024;
  const bytes head = letters(3000, 12), lits = letters(40 * 3 + 7, 13);
  for (uint64_t far : {W - 1, W, W + 1}) {
    std::vector<seq> seqs;
    for (int i = 0; i < 40; i++) seqs.push_back({3, 20, (i == 30 ? far : 1021 + (uint64_t) i % 4) + 3});
    bytes frame = frame_header(0x00);
    for (int k = 0; k < 3; k++) add_block(frame, bytes(head.begin() + 1000 * k, head.begin() + 1000 * (k + 1)), 0, false);
    add_block(frame, seq_block(lits, seqs), 2, true);
    uint64_t rep[3] = {1, 4, 8};
    bytes want = head;
    bool ok = execute(lits, seqs, rep, want, 0, W);
    bytes got;
    std::string m = decode(frame, 3000 + 40 * 23 + 7, &got);
    if (far <= W) {
      CHECK(ok && m == "ok" && got == want);
    } else {
      CHECK(!ok && m == FAR);
    }
  }
  bytes one = frame_header(BIG);
  add_block(one, letters(500, 14), 0, true);
  bytes two = frame_header(0x10);
  add_block(two, letters(1100, 15), 0, false);
  std::vector<seq> seqs;
  for (int i = 0; i < 100; i++) seqs.push_back({1, 10, (i == 70 ? 1100 + 11 * 70 + 1 + 50 : 1030u) + 3});
  add_block(two, seq_block(letters(1000, 16), seqs), 2, true);
  bytes both = one;
  both.insert(both.end(), two.begin(), two.end());
  CHECK(decode(both, 500 + 1100 + 1100 + 900, nullptr) == FAR);
  // The same with the far match 50 bytes later: it stays in the frame.
  seqs[70].ofv -= 50;
  two = frame_header(0x10);
  add_block(two, letters(1100, 15), 0, false);
  add_block(two, seq_block(letters(1000, 16), seqs), 2, true);
  both = one;
  both.insert(both.end(), two.begin(), two.end());
  CHECK(decode(both, 500 + 1100 + 1100 + 900, nullptr) == "ok");
}

// ---- Huffman literals ------------------------------------------------------

// A Huffman table from direct weights (symbols 0 to weights.size(), the
// last weight deduced), and the codes the decoder gives its symbols.
struct huf_codes {
  unsigned L;
  std::vector<uint32_t> code, len;
};

static huf_codes codes_of(const std::vector<unsigned> &given) {
  std::vector<unsigned> w = given;
  uint32_t sum = 0;
  for (unsigned x : w)
    if (x) sum += 1u << (x - 1);
  unsigned L = 0;
  while ((1u << L) <= sum) L++;
  uint32_t rest = (1u << L) - sum;
  unsigned last = 0;
  while ((1u << last) < rest) last++;
  w.push_back(last + 1);
  huf_codes h;
  h.L = L;
  h.code.assign(w.size(), 0);
  h.len.assign(w.size(), 0);
  uint32_t fill = 0;
  for (unsigned x = 1; x <= L; x++)
    for (size_t s = 0; s < w.size(); s++)
      if (w[s] == x) {
        h.code[s] = fill >> (x - 1);
        h.len[s] = L + 1 - x;
        fill += 1u << (x - 1);
      }
  return h;
}

// A block of Huffman literals only: four streams (or one), each followed by
// `spare[k]` bits that no code uses.
static bytes huf_block(const std::vector<unsigned> &weights, const bytes &lits, bool four,
                       const unsigned spare[4]) {
  huf_codes h = codes_of(weights);
  bytes tree = {(uint8_t) (127 + weights.size())};
  for (size_t i = 0; i < weights.size(); i += 2)
    tree.push_back((uint8_t) (weights[i] << 4 | (i + 1 < weights.size() ? weights[i + 1] : 0)));
  size_t R = lits.size(), seg = four ? (R + 3) / 4 : R;
  std::vector<bytes> streams;
  for (int k = 0; k < (four ? 4 : 1); k++) {
    size_t from = k * seg, to = k < 3 && four ? from + seg : R;
    back_bits w;
    for (size_t i = from; i < to; i++) w.put(h.code[lits[i]], h.len[lits[i]]);
    if (spare[k]) w.put(0x55, spare[k]);
    streams.push_back(w.finish());
  }
  bytes payload = tree;
  if (four)
    for (int k = 0; k < 3; k++) put_le(payload, streams[k].size(), 2);
  for (auto &s : streams) payload.insert(payload.end(), s.begin(), s.end());
  bytes b;
  uint64_t hdr = 2 | (uint64_t) (four ? 3 : 0) << 2 | (uint64_t) R << 4;
  if (four) {
    hdr |= (uint64_t) payload.size() << 22;
    put_le(b, hdr, 5);
  } else {
    hdr |= (uint64_t) payload.size() << 14;
    put_le(b, hdr, 3);
  }
  b.insert(b.end(), payload.begin(), payload.end());
  b.push_back(0);  // no sequences
  return b;
}

static void test_huffman_streams() {
  // Symbols 0 to 4, code lengths 4, 4, 3, 2 and 1.
  const std::vector<unsigned> weights = {1, 1, 2, 3};
  for (size_t R : {4, 7, 100, 101, 102, 103, 1000, 5003}) {
    bytes lits(R);
    std::mt19937 rng((uint32_t) R);
    for (auto &c : lits) c = (uint8_t) (rng() % 5);
    for (int k = 0; k < 4; k++)
      for (unsigned spare = 0; spare < 8; spare++) {
        unsigned sp[4] = {0, 0, 0, 0};
        sp[k] = spare;
        bytes frame = frame_header(BIG);
        add_block(frame, huf_block(weights, lits, true, sp), 2, true);
        bytes got;
        std::string m = decode(frame, R, &got);
        if (spare == 0) {
          CHECK(m == "ok" && got == lits);
        } else {
          if (m != "zstd: corrupt Huffman-coded literals")
            std::printf("huffman R %zu stream %d spare %u: %s\n", R, k, spare, m.c_str());
          CHECK(m == "zstd: corrupt Huffman-coded literals");
        }
        if (k == 0 && R <= 1000) {  // one stream
          bytes one = frame_header(BIG);
          add_block(one, huf_block(weights, lits, false, sp), 2, true);
          std::string m1 = decode(one, R, &got);
          CHECK(spare == 0 ? m1 == "ok" && got == lits
                           : m1 == "zstd: corrupt Huffman-coded literals");
        }
      }
  }
}

// ---- libzstd frames ----------------------------------------------------------

static bytes compress(const bytes &raw, int level, int wlog, bool checksum) {
  ZSTD_CCtx *cc = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cc, ZSTD_c_compressionLevel, level);
  if (wlog) ZSTD_CCtx_setParameter(cc, ZSTD_c_windowLog, wlog);
  ZSTD_CCtx_setParameter(cc, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  bytes z(ZSTD_compressBound(raw.size()));
  size_t n = ZSTD_compress2(cc, z.data(), z.size(), raw.data(), raw.size());
  ZSTD_freeCCtx(cc);
  CHECK_MSG(!ZSTD_isError(n), "libzstd: %s", ZSTD_getErrorName(n));
  if (ZSTD_isError(n)) return bytes();
  z.resize(n);
  return z;
}

// Data of every size up to 300 and some larger ones: short periods, text,
// numbers and noise, at several levels and windows, each decoded into a
// buffer of exactly its size.
static void test_libzstd() {
  std::mt19937 rng(21);
  int cases = 0;
  for (int kind = 0; kind < 4; kind++)
    for (size_t n = 0; n < 2000; n += n < 300 ? 1 : 97) {
      bytes raw(n);
      for (size_t i = 0; i < n; i++) {
        if (kind == 0) raw[i] = (uint8_t) ("abcab"[i % (1 + (n % 5))]);
        else if (kind == 1) raw[i] = (uint8_t) ("the quick brown fox "[rng() % 20]);
        else if (kind == 2) raw[i] = (uint8_t) (i / 8 % 7 * 3);
        else raw[i] = i > 64 && rng() % 4 ? raw[i - 1 - rng() % 64] : (uint8_t) rng();
      }
      int level = (int) (n % 23) - 3;
      if (level == 0) level = 3;
      bytes z = compress(raw, level, n % 3 == 0 ? 10 : 0, n % 2 == 0);
      bytes got;
      std::string m = decode(z, n, &got);
      if (m != "ok" || got != raw) {
        std::printf("libzstd kind %d n %zu level %d: %s\n", kind, n, level, m.c_str());
        CHECK(false);
      }
      cases++;
    }
  // Periodic data of periods 1 to 40 and long pages, several blocks each.
  for (int period = 1; period <= 40; period++) {
    bytes raw(300000 + (size_t) period);
    for (size_t i = 0; i < raw.size(); i++) raw[i] = (uint8_t) ((i % (size_t) period) * 37 + (i / 9000));
    for (int level : {1, 9}) {
      bytes z = compress(raw, level, period % 2 ? 17 : 0, true);
      bytes got;
      CHECK(decode(z, raw.size(), &got) == "ok" && got == raw);
      cases++;
    }
  }
  std::printf("libzstd frames: %d decoded\n", cases);
}

int main() {
  test_output_end();
  test_overlap();
  test_literals_end();
  test_first_fault();
  test_second_load();
  test_zero_then_fine();
  test_window_and_frame();
  test_huffman_streams();
  test_libzstd();
  return check_summary("zstd fast paths");
}
