// Zstandard decoder: frames, blocks, literals, Huffman and FSE decoding,
// sequences, and XXH64 for the content checksum.  R-free.
#include "zstd_core.h"

#include <cstring>

// On x86-64 the fast loops of sequences and Huffman streams are built twice,
// once with BMI2's shifts and bit masks, and the processor chooses.  Defining
// ZSTD_NO_BMI2 builds the portable loops only.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZSTD_NO_BMI2)
#define ZSTD_HAVE_BMI2_LOOP 1
#include <immintrin.h>
#endif

namespace {

// ---- small helpers -------------------------------------------------------

[[noreturn]] void zstd_fail(const char *what) { okf_throw("zstd: %s", what); }

const char *const TRUNCATED = "the input ends inside a frame (truncated)";
const char *const STATED_SIZE = "the data does not decompress to the stated size";
const char *const BLOCK_TOO_LARGE = "a block is larger than its maximum size";
const char *const FAR_OFFSET =
    "a match offset is beyond the window or before the start of the output";
const char *const NO_TABLE = "a repeat or treeless mode has no earlier table";
const char *const RESERVED_BIT = "a reserved bit is set";
const char *const BAD_LITERALS = "corrupt literals section";
const char *const BAD_HUF_TABLE = "corrupt Huffman table";
const char *const BAD_HUF_LITERALS = "corrupt Huffman-coded literals";
const char *const BAD_SEQUENCES = "corrupt sequences section";
const char *const BAD_FSE_TABLE = "corrupt FSE table";

inline uint64_t rotl64(uint64_t x, unsigned r) { return (x << r) | (x >> (64 - r)); }

inline unsigned highbit32(uint32_t x) { return 31 - (unsigned) __builtin_clz(x); }

// ---- sequence code tables ------------------------------------------------

const uint32_t LL_BASE[36] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12,  13,  14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
const uint8_t LL_BITS[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  1,  1,
                             1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const uint32_t ML_BASE[53] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,  14,  15,  16,  17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,  32,  33,  34,  35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
const uint8_t ML_BITS[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                             2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

const int16_t LL_DEFAULT[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
const int16_t ML_DEFAULT[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
const int16_t OF_DEFAULT[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

enum { LL = 0, OF = 1, ML = 2 };

// Offset code c stands for 2^c + (c extra bits).
const uint32_t OF_BASE[32] = {
    1u << 0,  1u << 1,  1u << 2,  1u << 3,  1u << 4,  1u << 5,  1u << 6,  1u << 7,
    1u << 8,  1u << 9,  1u << 10, 1u << 11, 1u << 12, 1u << 13, 1u << 14, 1u << 15,
    1u << 16, 1u << 17, 1u << 18, 1u << 19, 1u << 20, 1u << 21, 1u << 22, 1u << 23,
    1u << 24, 1u << 25, 1u << 26, 1u << 27, 1u << 28, 1u << 29, 1u << 30, 1u << 31};
const uint8_t OF_BITS[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

// The number a sequence symbol stands for, before its extra bits, and the
// count of extra bits, by kind.
const uint32_t *const SEQ_VALUE[3] = {LL_BASE, OF_BASE, ML_BASE};
const uint8_t *const SEQ_EXTRA[3] = {LL_BITS, OF_BITS, ML_BITS};

struct zstd_kind {
  unsigned max_symbol, max_log;
  const int16_t *predefined;
  unsigned predefined_nsym, predefined_log;
};

const zstd_kind KINDS[3] = {{35, 9, LL_DEFAULT, 36, 6},
                            {31, 8, OF_DEFAULT, 29, 5},
                            {52, 9, ML_DEFAULT, 53, 6}};

// ---- literals --------------------------------------------------------------

// One Huffman-coded stream being decoded.
struct huf_stream {
  const uint8_t *src;
  int64_t p;
  uint8_t *d, *end;
};

// Decodes up to five literals from one load while 64 bits lie below p.
inline void huf_decode5(const uint16_t *t, unsigned L, huf_stream &s) {
  uint64_t w = zstd_bits_below(s.src, s.p);
  for (int j = 0; j < 5; j++) {
    uint16_t entry = t[w >> (64 - L)];
    s.d[j] = (uint8_t) entry;
    w <<= entry >> 8;
    s.p -= entry >> 8;
  }
  s.d += 5;
}

// Decodes five literals of one stream from one 8-byte load; p >= 64, and at
// most 5 * 11 of the 57 bits that the load gives are read.
inline __attribute__((always_inline)) void huf_decode5_fast(const uint16_t *t, unsigned L,
                                                             const uint8_t *src, int64_t &p,
                                                             uint8_t *&d) {
  uint64_t e = (uint64_t) (p + 7) >> 3;
  uint64_t w = okf_load_le64(src + e - 8) << ((uint64_t) -p & 7);
  for (int j = 0; j < 5; j++) {
    unsigned entry = t[w >> (64 - L)];
    d[j] = (uint8_t) entry;
    w <<= entry >> 8;
    p -= entry >> 8;
  }
  d += 5;
}

// Rounds of five literals from each of the four streams while every stream
// has at least 64 bits below its position at each load and the fourth, the
// shortest, five literals to go: the rounds that these bounds allow (a round
// reads at most 5 * L bits of a stream) run without further tests, then the
// bounds are taken again.
inline __attribute__((always_inline)) void huf_four_rounds(const uint16_t *t, unsigned L,
                                                            const uint8_t *const src[4],
                                                            int64_t p[4], uint8_t *d[4],
                                                            const uint8_t *end3) {
  int64_t p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
  uint8_t *d0 = d[0], *d1 = d[1], *d2 = d[2], *d3 = d[3];
  for (;;) {
    int64_t low = p0 < p1 ? p0 : p1;
    low = low < p2 ? low : p2;
    low = low < p3 ? low : p3;
    if (low < 64) break;
    uint64_t rounds = (uint64_t) (low - 64) / (5 * L) + 1, room = (uint64_t) (end3 - d3) / 5;
    if (room < rounds) rounds = room;
    if (rounds == 0) break;
    do {
      huf_decode5_fast(t, L, src[0], p0, d0);
      huf_decode5_fast(t, L, src[1], p1, d1);
      huf_decode5_fast(t, L, src[2], p2, d2);
      huf_decode5_fast(t, L, src[3], p3, d3);
    } while (--rounds != 0);
  }
  p[0] = p0, p[1] = p1, p[2] = p2, p[3] = p3;
  d[0] = d0, d[1] = d1, d[2] = d2, d[3] = d3;
}

#ifdef ZSTD_HAVE_BMI2_LOOP
__attribute__((target("bmi2"))) void huf_four_rounds_bmi2(const uint16_t *t, unsigned L,
                                                          const uint8_t *const src[4],
                                                          int64_t p[4], uint8_t *d[4],
                                                          const uint8_t *end3) {
  huf_four_rounds(t, L, src, p, d, end3);
}
#endif

void huf_four_rounds_plain(const uint16_t *t, unsigned L, const uint8_t *const src[4],
                           int64_t p[4], uint8_t *d[4], const uint8_t *end3) {
  huf_four_rounds(t, L, src, p, d, end3);
}

// The four streams of a literals section, decoded side by side while all of
// them are far from their ends, then each to its end as huf_decode_stream
// does: seg literals each for the first three, last for the fourth.
bool huf_decode_four(const zstd_state *st, const uint8_t *const srcs[4],
                     const uint64_t sizes[4], uint8_t *dst, uint64_t seg, uint64_t last) {
  int64_t p[4];
  uint8_t *d[4], *end[4];
  for (int k = 0; k < 4; k++) {
    if (sizes[k] == 0 || sizes[k] > ZSTD_BLOCK_MAX || srcs[k][sizes[k] - 1] == 0) return false;
    p[k] = zstd_stream_start(srcs[k], sizes[k]);
    d[k] = dst + k * seg;
    end[k] = d[k] + (k < 3 ? seg : last);
  }
  const uint16_t *t = st->huf;
  const unsigned L = (unsigned) st->huf_log;
#ifdef ZSTD_HAVE_BMI2_LOOP
  if (__builtin_cpu_supports("bmi2"))
    huf_four_rounds_bmi2(t, L, srcs, p, d, end[3]);
  else
#endif
    huf_four_rounds_plain(t, L, srcs, p, d, end[3]);
  for (int k = 0; k < 4; k++) {
    huf_stream s = {srcs[k], p[k], d[k], end[k]};
    while (s.end - s.d >= 5 && s.p >= 64) huf_decode5(t, L, s);
    int64_t q = s.p;
    for (uint8_t *o = s.d; o < s.end; o++) {
      uint16_t entry = t[zstd_peek_bits(s.src, q, L)];
      *o = (uint8_t) entry;
      q -= entry >> 8;
      if (q < 0) return false;
    }
    if (q != 0) return false;
  }
  return true;
}

struct zstd_literals {
  const uint8_t *data;
  uint64_t count;
  uint64_t readable;  // bytes that may be read from data, count or more
  uint64_t taken;  // bytes of the block the literals section takes
};

zstd_literals zstd_decode_literals(zstd_state *st, const zstd_frame *f,
                                   const uint8_t *src, uint64_t size) {
  if (size == 0) zstd_fail(BAD_LITERALS);
  unsigned b0 = src[0], type = b0 & 3, format = (b0 >> 2) & 3;
  zstd_literals lits;
  if (type <= 1) {
    uint64_t header, regen;
    if (format == 0 || format == 2) {
      header = 1;
      regen = b0 >> 3;
    } else if (format == 1) {
      header = 2;
      if (size < header) zstd_fail(BAD_LITERALS);
      regen = (b0 >> 4) + ((uint64_t) src[1] << 4);
    } else {
      header = 3;
      if (size < header) zstd_fail(BAD_LITERALS);
      regen = (b0 >> 4) + ((uint64_t) src[1] << 4) + ((uint64_t) src[2] << 12);
    }
    if (regen > f->block_max) zstd_fail(BAD_LITERALS);
    if (type == 0) {
      if (regen > size - header) zstd_fail(BAD_LITERALS);
      lits.data = src + header;
      lits.count = regen;
      lits.readable = size - header;
      lits.taken = header + regen;
    } else {
      if (size - header < 1) zstd_fail(BAD_LITERALS);
      std::memset(st->lit_buf, src[header], regen);
      lits.data = st->lit_buf;
      lits.count = regen;
      lits.readable = sizeof st->lit_buf;
      lits.taken = header + 1;
    }
    return lits;
  }

  uint64_t header = format <= 1 ? 3 : format == 2 ? 4 : 5;
  if (size < header) zstd_fail(BAD_LITERALS);
  uint64_t h = 0;
  for (uint64_t i = 0; i < header; i++) h |= (uint64_t) src[i] << (8 * i);
  uint64_t regen, csize;
  if (format <= 1) {
    regen = (h >> 4) & 0x3FF;
    csize = (h >> 14) & 0x3FF;
  } else if (format == 2) {
    regen = (h >> 4) & 0x3FFF;
    csize = (h >> 18) & 0x3FFF;
  } else {
    regen = (h >> 4) & 0x3FFFF;
    csize = (h >> 22) & 0x3FFFF;
  }
  if (regen > f->block_max) zstd_fail(BAD_LITERALS);
  if (csize > size - header) zstd_fail(BAD_LITERALS);
  const uint8_t *streams = src + header;
  uint64_t nbytes = csize;
  if (type == 2) {
    st->huf_valid = 0;
    uint64_t used = huf_read_table(st, streams, csize);
    st->huf_valid = 1;
    streams += used;
    nbytes -= used;
  } else if (!st->huf_valid) {
    zstd_fail(NO_TABLE);
  }

  uint8_t *dst = st->lit_buf;
  if (format == 0) {
    if (!huf_decode_stream(st, streams, nbytes, dst, regen)) zstd_fail(BAD_HUF_LITERALS);
  } else {
    if (nbytes < 6) zstd_fail(BAD_HUF_LITERALS);
    uint64_t s1 = streams[0] | (uint64_t) streams[1] << 8;
    uint64_t s2 = streams[2] | (uint64_t) streams[3] << 8;
    uint64_t s3 = streams[4] | (uint64_t) streams[5] << 8;
    if (s1 + s2 + s3 > nbytes - 6) zstd_fail(BAD_HUF_LITERALS);
    uint64_t s4 = nbytes - 6 - s1 - s2 - s3;
    // The first three streams make seg literals each, the fourth the rest:
    // 1, 2 or 5 literals are too few for the first three; with 3 the fourth
    // makes none, with 4 one.  libzstd wants at least 6 literals in four
    // streams; RFC 8878 sets no such floor, and 3 or 4 are taken here on
    // purpose.
    uint64_t seg = (regen + 3) / 4;
    if (regen < 3 * seg) zstd_fail(BAD_HUF_LITERALS);
    const uint8_t *p = streams + 6;
    const uint8_t *srcs[4] = {p, p + s1, p + s1 + s2, p + s1 + s2 + s3};
    const uint64_t sizes[4] = {s1, s2, s3, s4};
    if (!huf_decode_four(st, srcs, sizes, dst, seg, regen - 3 * seg))
      zstd_fail(BAD_HUF_LITERALS);
  }
  lits.data = dst;
  lits.count = regen;
  lits.readable = sizeof st->lit_buf;
  lits.taken = header + csize;
  return lits;
}

// ---- sequences -------------------------------------------------------------

// Copies n bytes in 16-byte chunks: up to 15 bytes past the end of both
// src and dst are read and written.
inline void zstd_copy16(uint8_t *dst, const uint8_t *src, uint64_t n) {
  uint64_t i = 0;
  do {
    std::memcpy(dst + i, src + i, 16);
    i += 16;
  } while (i < n);
}

// Copies a match of ml bytes from offset bytes back (offset >= 1), repeating
// the last offset bytes, in 8-byte chunks; writes up to 8 bytes past dst + ml
// and at least 8 bytes.  From offset 8 on, a chunk's source lies wholly
// before it; a shorter period is first written out to 8 bytes one byte at a
// time, and each later chunk comes from a whole number of periods back.
inline void copy_short_offset(uint8_t *dst, uint64_t offset, uint64_t ml) {
  const uint8_t *src = dst - offset;
  if (offset >= 8) {
    for (uint64_t i = 0; i < ml; i += 8) std::memcpy(dst + i, src + i, 8);
    return;
  }
  // offset * ceil(8 / offset): the whole periods of at least 8 bytes.
  static const uint8_t BACK[8] = {0, 8, 8, 9, 8, 10, 12, 14};
  for (unsigned i = 0; i < 8; i++) dst[i] = src[i];
  const uint64_t back = BACK[offset];
  for (uint64_t i = 8; i < ml; i += 8) std::memcpy(dst + i, dst + i - back, 8);
}

// Copies a match of length ml from offset bytes back; an overlapping match
// repeats its last offset bytes.  room is the number of bytes from dst to the
// end of the output: chunked copies may spill into bytes that later output
// overwrites, never past the end.
inline void zstd_copy_match(uint8_t *dst, uint64_t offset, uint64_t ml, uint64_t room) {
  const uint8_t *src = dst - offset;
  if (offset >= 16 && ml + 16 <= room) {
    zstd_copy16(dst, src, ml);
  } else if (offset >= ml) {
    std::memcpy(dst, src, ml);
  } else if (ml + 8 <= room) {
    copy_short_offset(dst, offset, ml);  // offset < ml, and below 16 unless room is short
  } else {
    for (uint64_t i = 0; i < ml; i++) dst[i] = src[i];
  }
}

// The three sequence tables lie one after the other in zstd_state::seq, and
// a cell's next state is an index into the whole array.
constexpr unsigned SEQ_TABLE_CELLS = 512;

// Builds the 2^log cells of a sequence table of a kind from the counts of
// its symbols 0 to nsym - 1, as fse_build_table does; false on any fault.
bool seq_build_table(zstd_seq_cell *table, const int16_t *counts, unsigned nsym, unsigned log,
                     int kind);

struct zstd_predefined {
  zstd_seq_cell cells[3][64];
};

zstd_predefined build_predefined() {
  zstd_predefined t;
  for (int kind = 0; kind < 3; kind++) {
    const zstd_kind &kd = KINDS[kind];
    if (!seq_build_table(t.cells[kind], kd.predefined, kd.predefined_nsym, kd.predefined_log,
                         kind))
      zstd_fail(BAD_FSE_TABLE);
  }
  return t;
}

// The predefined table of a kind (2^predefined_log cells), built on first
// use and shared by all calls.
const zstd_seq_cell *predefined_table(int kind) {
  static const zstd_predefined tables = build_predefined();
  return tables.cells[kind];
}

// Reads the table descriptions of the three kinds from src[*pos, k), after
// the modes byte, into st->seq, fse_log and fse_valid.
void seq_read_tables(zstd_state *st, unsigned modes, const uint8_t *src, uint64_t k,
                     uint64_t *pos) {
  const unsigned mode_of[3] = {(modes >> 6) & 3, (modes >> 4) & 3, (modes >> 2) & 3};
  for (int kind = 0; kind < 3; kind++) {
    const zstd_kind &kd = KINDS[kind];
    zstd_seq_cell *table = st->seq + kind * SEQ_TABLE_CELLS;
    switch (mode_of[kind]) {
      case 0:
        std::memcpy(table, predefined_table(kind),
                    sizeof(zstd_seq_cell) << kd.predefined_log);
        st->fse_log[kind] = (int32_t) kd.predefined_log;
        break;
      case 1: {
        if (*pos >= k) zstd_fail(BAD_SEQUENCES);
        unsigned sym = src[(*pos)++];
        if (sym > kd.max_symbol) zstd_fail(BAD_SEQUENCES);
        table[0].value = SEQ_VALUE[kind][sym];
        table[0].next = (uint16_t) (kind * SEQ_TABLE_CELLS);
        table[0].extra = SEQ_EXTRA[kind][sym];
        table[0].nbits = 0;
        st->fse_log[kind] = 0;
        break;
      }
      case 2: {
        if (*pos >= k) zstd_fail(BAD_FSE_TABLE);
        int16_t counts[64];
        unsigned log;
        uint64_t taken;
        if (!fse_read_counts(src + *pos, k - *pos, kd.max_symbol, kd.max_log, counts, &log,
                             &taken) ||
            !seq_build_table(table, counts, kd.max_symbol + 1, log, kind))
          zstd_fail(BAD_FSE_TABLE);
        st->fse_log[kind] = (int32_t) log;
        *pos += taken;
        break;
      }
      default:
        if (!st->fse_valid[kind]) zstd_fail(NO_TABLE);
        break;
    }
    st->fse_valid[kind] = 1;
  }
}

// Reads the sequences section header of src[0, k) and, when it announces
// sequences, the tables; returns where the bit-stream starts.
uint64_t seq_read_header(zstd_state *st, const uint8_t *src, uint64_t k, uint64_t *nseq) {
  if (k == 0) zstd_fail(BAD_SEQUENCES);
  unsigned b0 = src[0];
  uint64_t pos;
  if (b0 == 0) {
    if (k != 1) zstd_fail(BAD_SEQUENCES);
    *nseq = 0;
    return 1;
  } else if (b0 < 128) {
    *nseq = b0;
    pos = 1;
  } else if (b0 == 255) {
    if (k <= 2) zstd_fail(BAD_SEQUENCES);
    *nseq = src[1] + ((uint64_t) src[2] << 8) + 0x7F00;
    pos = 3;
  } else {
    if (k == 1) zstd_fail(BAD_SEQUENCES);
    *nseq = ((uint64_t) (b0 - 128) << 8) + src[1];
    pos = 2;
    if (*nseq == 0) {
      if (k != 2) zstd_fail(BAD_SEQUENCES);
      return 2;
    }
  }
  if (pos >= k) zstd_fail(BAD_SEQUENCES);
  unsigned modes = src[pos++];
  if (modes & 3) zstd_fail(RESERVED_BIT);
  seq_read_tables(st, modes, src, k, &pos);
  return pos;
}

// One decoded sequence.
struct zstd_seq {
  uint64_t ll, ml, offset;
};

// The sequences decoder: the tables, the three states (indexes into them),
// the bit-stream and its position p (bits not yet read), the repeat offsets.
struct seq_dec {
  const zstd_seq_cell *cells;
  const uint8_t *src;
  int64_t p;
  unsigned ls, os, ms;
  uint64_t rep0, rep1, rep2;
};

// The n bits that lie k bits below the top of c (bits 63 - k down to
// 64 - k - n) as a number; k + n <= 64.
inline uint64_t bits_at(uint64_t c, unsigned k, unsigned n) {
  return ((c << k) >> 1) >> (63 - n);
}

// Decodes one sequence with every check, for the sequences that the fast
// loop leaves: its offset, match length and literal length fields, then,
// unless it is the last sequence, the next states in the order LL, ML, OF;
// then the offset through the repeat offsets.  The bits come from
// zstd_bits_below, bits below the stream reading as 0: one load when the
// fields take at most 31 bits (31 + 26 of its at least 57 bits), else a
// second after the offset and match length.  A read below the stream, and
// then an offset of 0, fail.
zstd_seq seq_next(seq_dec &d, bool last) {
  const zstd_seq_cell lc = d.cells[d.ls], oc = d.cells[d.os], mc = d.cells[d.ms];
  int64_t p = d.p;
  uint64_t c = zstd_bits_below(d.src, p);
  zstd_seq q;
  uint64_t ofv = oc.value + bits_at(c, 0, oc.extra);
  q.ml = mc.value + bits_at(c, oc.extra, mc.extra);
  unsigned k = oc.extra + mc.extra;
  if (oc.extra + mc.extra + lc.extra > 31) {
    p -= k;
    c = zstd_bits_below(d.src, p);
    k = 0;
  }
  q.ll = lc.value + bits_at(c, k, lc.extra);
  k += lc.extra;
  if (!last) {
    d.ls = lc.next + (unsigned) bits_at(c, k, lc.nbits);
    d.ms = mc.next + (unsigned) bits_at(c, k + lc.nbits, mc.nbits);
    d.os = oc.next + (unsigned) bits_at(c, k + lc.nbits + mc.nbits, oc.nbits);
    k += lc.nbits + mc.nbits + oc.nbits;
  }
  p -= k;
  d.p = p;
  if (p < 0) zstd_fail(BAD_SEQUENCES);

  if (oc.extra > 1) {  // offset code 2 or more: a new offset
    q.offset = ofv - 3;
    d.rep2 = d.rep1;
    d.rep1 = d.rep0;
    d.rep0 = q.offset;
    return q;
  }
  unsigned idx = (unsigned) ofv - (q.ll != 0 ? 1 : 0);
  if (idx == 0) {
    q.offset = d.rep0;
    return q;
  }
  if (idx == 1) {
    q.offset = d.rep1;
    d.rep1 = d.rep0;
  } else if (idx == 2) {
    q.offset = d.rep2;
    d.rep2 = d.rep1;
    d.rep1 = d.rep0;
  } else {
    q.offset = d.rep0 - 1;
    d.rep2 = d.rep1;
    d.rep1 = d.rep0;
  }
  d.rep0 = q.offset;
  if (q.offset == 0) zstd_fail(FAR_OFFSET);
  return q;
}

// What the execution of a block's sequences reads.
struct seq_ctx {
  uint8_t *out;
  uint64_t stated, limit, frame_start, window;
  const uint8_t *lit;
  uint64_t lit_count, lit_readable;
};

// Where the execution stands: output written and literals used.
struct seq_pos {
  uint64_t out_pos, used;
};

// Executes one sequence with every check, in order: the literals, the match
// distance, the match length.  Copies stay inside the output.
seq_pos seq_exec_checked(const seq_ctx &x, seq_pos at, const zstd_seq &q) {
  uint64_t out_pos = at.out_pos, used = at.used, ll = q.ll, ml = q.ml;
  if (q.offset == 0) zstd_fail(FAR_OFFSET);  // a repeat offset of 0, found ahead
  // limit <= stated: one test passes the common case.
  if (ll > x.lit_count - used || ll > x.limit - out_pos) {
    if (ll > x.lit_count - used) zstd_fail(BAD_SEQUENCES);
    if (ll > x.stated - out_pos) zstd_fail(STATED_SIZE);
    zstd_fail(BLOCK_TOO_LARGE);
  }
  if (used + ll + 16 <= x.lit_readable && ll + 16 <= x.stated - out_pos)
    zstd_copy16(x.out + out_pos, x.lit + used, ll);
  else
    std::memcpy(x.out + out_pos, x.lit + used, ll);
  used += ll;
  out_pos += ll;

  uint64_t reach = out_pos - x.frame_start;
  if (q.offset > reach || q.offset > x.window) zstd_fail(FAR_OFFSET);
  if (ml > x.limit - out_pos) {
    if (ml > x.stated - out_pos) zstd_fail(STATED_SIZE);
    zstd_fail(BLOCK_TOO_LARGE);
  }
  zstd_copy_match(x.out + out_pos, q.offset, ml, x.stated - out_pos);
  return {out_pos + ml, used};
}

// Low-bit masks: MASK64[n] has the n low bits set, n <= 31.
const uint64_t MASK64[32] = {
    0,         1,         3,         7,          15,         31,         63,
    127,       255,       511,       1023,       2047,       4095,       8191,
    16383,     32767,     65535,     131071,     262143,     524287,     1048575,
    2097151,   4194303,   8388607,   16777215,   33554431,   67108863,   134217727,
    268435455, 536870911, 1073741823, 2147483647};

// Hides how v was computed from the compiler, which would otherwise rebuild
// a later result from the values v was made of, hold those longer and run
// the loop out of registers.
inline __attribute__((always_inline)) void opaque(uint64_t &v) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(v));
#endif
}

// The n low bits of v, n <= 31: with a table, or with BMI2 as one
// instruction that the compiler makes of the computed mask.
#ifdef ZSTD_HAVE_BMI2_LOOP
__attribute__((target("bmi2"))) inline uint64_t low_bits_bmi2(uint64_t v, uint64_t n) {
  return _bzhi_u64(v, (unsigned) n);
}
#endif

template <bool BMI2>
inline __attribute__((always_inline)) uint64_t low_bits(uint64_t v, uint64_t n) {
#ifdef ZSTD_HAVE_BMI2_LOOP
  if constexpr (BMI2) return low_bits_bmi2(v, n);
#endif
  return v & MASK64[n];
}

// The fast loop over the sequences of a block but the last: it decodes each
// sequence and executes it at once, while at least 104 bits of the stream
// lie below the position.  Returns the sequences done and updates d and at.
//
// Bits: those not yet read are the stream's bits below byte `in` and the pos
// low bits of the 8-byte load at in, 56 <= pos <= 63.  A field of n bits is
// the n low bits of c >> (pos - n).  A sequence's fields and states come
// from one load when its fields take at most 30 bits (30 + 26 <= 56), else
// from a second after the offset and match length (16 + 26 <= 56).  After a
// sequence, in moves down to bring pos back to 56 to 63.
//
// Execution is fast when the sequence's output ends 32 bytes or more before
// the end of the block and of the output, and its match starts at `low` or
// later (see the runs below); its literals and match are then copied in
// 16-byte chunks that may spill up to 31 bytes past their ends, over bytes
// that later output overwrites.  Any other sequence leaves the loop for
// seq_exec_checked, which raises the fault it finds.  The literals lie in
// lit_buf, and within a block their position never passes the block's
// output, so their chunks stay inside it without a test of their own.
// Whether the sequences asked for more literals than there are is tested
// when the loop stops, before anything else is raised: the first sequence
// that did is then the block's first fault, as every sequence before it
// passed all of its tests, and a sequence's own earlier faults (an offset
// of 0) send it to seq_exec_checked.
template <bool BMI2>
inline __attribute__((always_inline)) uint64_t seq_fast_loop(seq_dec &d, const seq_ctx &x,
                                                              seq_pos &at, uint64_t nseq) {
  if (nseq < 2 || d.p < 8 * 6 + 56) return 0;
  const zstd_seq_cell *const cells = d.cells;
  const uint8_t *const src = d.src;
  // The bits not yet read are those of src below byte `in` and the pos low
  // bits of the load at in: p = 8 * (in - src) + pos, 56 <= pos <= 63.
  const uint8_t *in = src + (d.p >> 3) - 7;
  uint64_t pos = 56 + ((uint64_t) d.p & 7);
  uint64_t ls = d.ls, os = d.os, ms = d.ms;

  // A sequence starts with in >= in_min: its second load, at most 6 bytes
  // lower, stays inside the stream, and p stays >= 8 * 6 + 56 - 89 >= 0.
  // A sequence lowers in by at most 12 bytes (89 bits), so the loop can run
  // (in - in_min) / 12 + 1 sequences without looking at in.  in may end up
  // to 7 bytes below the stream, still inside the input: the headers of the
  // frame, the block and its sections lie before the stream.
  const uint8_t *const in_min = src + 6;

  // The output may be written up to out_last + 32: the end of the block or
  // of the output, whichever comes first.
  const uint64_t out_end = x.limit + 32 < x.stated ? x.limit + 32 : x.stated;
  const uint64_t out_last = out_end >= 32 ? out_end - 32 : 0;
  const uint64_t frame_start = x.frame_start, window = x.window;
  // A run covers at most run_bytes of output (see below).
  const uint64_t run_bytes = window / 8 > 64 ? window / 8 : 64;
  uint8_t *o = x.out + at.out_pos;
  const uint8_t *l = x.lit + at.used;
  uint64_t left = nseq - 1;  // the last sequence is not for this loop

  while (left != 0 && in >= in_min) {
    uint64_t run = (uint64_t) (in - in_min) / 12 + 1;
    if (run > left) run = left;
    left -= run;
    // This run writes at most up to run_last (+ 32).  A match whose source
    // starts at low or later lies in the frame and, as no position of the
    // run passes run_last, within the window of it.  A block's output is at
    // most the window, so low <= o_pos and o + ll - o_low does not wrap.  A
    // match that reaches farther back than low, although it may lie within
    // the window, goes through the checked path: runs of an eighth of the
    // window keep those few.
    const uint64_t o_pos = (uint64_t) (o - x.out);
    const uint64_t run_last = o_pos + run_bytes < out_last ? o_pos + run_bytes : out_last;
    const uint64_t low =
        run_last > window && run_last - window > frame_start ? run_last - window : frame_start;
    const uintptr_t o_last = (uintptr_t) x.out + run_last;
    const uintptr_t o_low = (uintptr_t) x.out + low;
    zstd_seq slow = {0, 0, 0};  // a sequence for seq_exec_checked (ml >= 3)
    do {
      const zstd_seq_cell *lc = cells + ls, *oc = cells + os, *mc = cells + ms;
      const uint64_t oe = oc->extra, me = mc->extra, le = lc->extra;
      uint64_t c = okf_load_le64(in);
      pos -= oe;
      const uint64_t ofv = oc->value + low_bits<BMI2>(c >> pos, oe);
      pos -= me;
      const uint64_t ml = mc->value + low_bits<BMI2>(c >> pos, me);
      if (oe + me + le > 30) {
        const uint64_t back = (63 - pos) >> 3;
        in -= back;
        pos += 8 * back;
        c = okf_load_le64(in);
      }
      pos -= le;
      const uint64_t ll = lc->value + low_bits<BMI2>(c >> pos, le);
      const uint64_t ln = lc->nbits, mn = mc->nbits, on = oc->nbits;
      pos -= ln;
      ls = lc->next + low_bits<BMI2>(c >> pos, ln);
      pos -= mn;
      ms = mc->next + low_bits<BMI2>(c >> pos, mn);
      pos -= on;
      os = oc->next + low_bits<BMI2>(c >> pos, on);
      opaque(pos);
      const uint64_t back = (63 - pos) >> 3;
      in -= back;
      pos += 8 * back;

      // The repeat offsets stay in d: kept in registers they would push
      // values that each sequence needs out of them.
      uint64_t offset;
      if (oe > 1) {  // offset code 2 or more: a new offset
        offset = ofv - 3;
        d.rep2 = d.rep1;
        d.rep1 = d.rep0;
        d.rep0 = offset;
      } else {
        unsigned idx = (unsigned) ofv - (ll != 0 ? 1 : 0);
        if (idx == 0) {
          offset = d.rep0;
        } else {
          if (idx == 1) {
            offset = d.rep1;
          } else {
            offset = idx == 2 ? d.rep2 : d.rep0 - 1;
            d.rep2 = d.rep1;
          }
          d.rep1 = d.rep0;
          d.rep0 = offset;
        }
      }

      // offset - 1 < o + ll - o_low: the source starts at o_low or later, and
      // an offset of 0 fails too.
      if ((uintptr_t) o + ll + ml > o_last || offset - 1 >= (uintptr_t) o + ll - o_low) {
        // Out of the loop, so that the call does not hold the loop's registers.
        slow = {ll, ml, offset};
        break;
      }
      std::memcpy(o, l, 16);
      if (ll > 16) zstd_copy16(o + 16, l + 16, ll - 16);
      o += ll;
      l += ll;
      const uint8_t *m = o - offset;
      if (offset >= 16) {
        std::memcpy(o, m, 16);
        if (ml > 16) zstd_copy16(o + 16, m + 16, ml - 16);
      } else {
        copy_short_offset(o, offset, ml);
      }
      o += ml;
    } while (--run != 0);
    left += run;  // the sequences of this run not done, the slow one included
    if ((uint64_t) (l - x.lit) > x.lit_count) zstd_fail(BAD_SEQUENCES);
    if (slow.ml == 0) continue;
    seq_pos now = seq_exec_checked(x, {(uint64_t) (o - x.out), (uint64_t) (l - x.lit)}, slow);
    o = x.out + now.out_pos;
    l = x.lit + now.used;
    left--;
  }
  d.p = 8 * (in - src) + (int64_t) pos;
  d.ls = (unsigned) ls;
  d.os = (unsigned) os;
  d.ms = (unsigned) ms;
  at = {(uint64_t) (o - x.out), (uint64_t) (l - x.lit)};
  return nseq - 1 - left;
}

#ifdef ZSTD_HAVE_BMI2_LOOP
__attribute__((target("bmi2"))) uint64_t seq_fast_bmi2(seq_dec &d, const seq_ctx &x,
                                                        seq_pos &at, uint64_t nseq) {
  return seq_fast_loop<true>(d, x, at, nseq);
}
#endif

uint64_t seq_fast_plain(seq_dec &d, const seq_ctx &x, seq_pos &at, uint64_t nseq) {
  return seq_fast_loop<false>(d, x, at, nseq);
}

// seq_fast_loop compiled for the processor: with BMI2's shifts and masks
// where the processor has them.
uint64_t seq_fast(seq_dec &d, const seq_ctx &x, seq_pos &at, uint64_t nseq) {
#ifdef ZSTD_HAVE_BMI2_LOOP
  if (__builtin_cpu_supports("bmi2")) return seq_fast_bmi2(d, x, at, nseq);
#endif
  return seq_fast_plain(d, x, at, nseq);
}

// Decodes and executes the nseq sequences of the bit-stream bits[0, s);
// returns the literals used.  seq_fast takes the sequences while it can; the
// last sequences and the stream's end are read with every check.
uint64_t seq_run(zstd_state *st, zstd_frame *f, const zstd_literals &lits, const uint8_t *bits,
                 uint64_t s, uint64_t nseq) {
  if (s == 0 || s > ZSTD_BLOCK_MAX) zstd_fail(BAD_SEQUENCES);
  if (bits[s - 1] == 0) zstd_fail(BAD_SEQUENCES);
  seq_dec d;
  d.cells = st->seq;
  d.src = bits;
  d.p = zstd_stream_start(bits, s);
  const unsigned ll_log = (unsigned) st->fse_log[LL], of_log = (unsigned) st->fse_log[OF],
                 ml_log = (unsigned) st->fse_log[ML];
  d.ls = LL * SEQ_TABLE_CELLS + (unsigned) zstd_peek_bits(bits, d.p, ll_log);
  d.p -= ll_log;
  d.os = OF * SEQ_TABLE_CELLS + (unsigned) zstd_peek_bits(bits, d.p, of_log);
  d.p -= of_log;
  d.ms = ML * SEQ_TABLE_CELLS + (unsigned) zstd_peek_bits(bits, d.p, ml_log);
  d.p -= ml_log;
  d.rep0 = st->rep[0];
  d.rep1 = st->rep[1];
  d.rep2 = st->rep[2];

  // The fast loop reads literals from lit_buf only: raw literals, which lie
  // in the input, are copied there first.  Within a block, used + ll never
  // passes the block's output, at most 131072, so its 16-byte literal copies
  // stay inside lit_buf without a test of their own.
  const uint8_t *lit = lits.data;
  uint64_t readable = lits.readable;
  if (lit != st->lit_buf && nseq >= 2) {
    std::memcpy(st->lit_buf, lit, lits.count);
    lit = st->lit_buf;
    readable = sizeof st->lit_buf;
  }
  const seq_ctx x = {f->out, f->stated, f->block_limit, f->frame_start,
                     f->window, lit, lits.count, readable};
  seq_pos at = {f->out_pos, 0};
  uint64_t i = seq_fast(d, x, at, nseq);
  for (; i < nseq; i++) {
    zstd_seq q = seq_next(d, i + 1 == nseq);
    at = seq_exec_checked(x, at, q);
  }
  if (d.p != 0) zstd_fail(BAD_SEQUENCES);
  st->rep[0] = d.rep0;
  st->rep[1] = d.rep1;
  st->rep[2] = d.rep2;
  f->out_pos = at.out_pos;
  return at.used;
}

void zstd_decode_sequences(zstd_state *st, zstd_frame *f, const zstd_literals &lits,
                           const uint8_t *src, uint64_t k) {
  uint64_t nseq;
  uint64_t pos = seq_read_header(st, src, k, &nseq);
  uint64_t used = nseq > 0 ? seq_run(st, f, lits, src + pos, k - pos, nseq) : 0;

  uint64_t rest = lits.count - used;
  if (rest > f->stated - f->out_pos) zstd_fail(STATED_SIZE);
  if (rest > f->block_limit - f->out_pos) zstd_fail(BLOCK_TOO_LARGE);
  if (rest) std::memcpy(f->out + f->out_pos, lits.data + used, rest);
  f->out_pos += rest;
}

void zstd_decode_compressed_block(zstd_state *st, zstd_frame *f, const uint8_t *src,
                                  uint64_t size) {
  zstd_literals lits = zstd_decode_literals(st, f, src, size);
  zstd_decode_sequences(st, f, lits, src + lits.taken, size - lits.taken);
}

// ---- frames ----------------------------------------------------------------

// Decodes the Zstandard frame at in[p, n) (its magic number already seen);
// returns the position after it.
uint64_t zstd_decode_frame(zstd_state *st, zstd_frame *f, const uint8_t *in, uint64_t n,
                           uint64_t p) {
  uint64_t q = p + 4;
  if (q >= n) zstd_fail(TRUNCATED);
  unsigned fhd = in[q++];
  if (fhd & 0x08) zstd_fail(RESERVED_BIT);
  unsigned fcs_flag = fhd >> 6, single = (fhd >> 5) & 1, checksum = (fhd >> 2) & 1,
           dict_flag = fhd & 3;
  uint64_t window = 0;
  if (!single) {
    if (q >= n) zstd_fail(TRUNCATED);
    unsigned wd = in[q++];
    uint64_t b = (uint64_t) 1 << (10 + (wd >> 3));
    window = b + (b / 8) * (wd & 7);
  }
  static const unsigned DICT_BYTES[4] = {0, 1, 2, 4};
  unsigned db = DICT_BYTES[dict_flag];
  if (n - q < db) zstd_fail(TRUNCATED);
  uint64_t dict = 0;
  for (unsigned i = 0; i < db; i++) dict |= (uint64_t) in[q + i] << (8 * i);
  q += db;
  if (dict != 0) zstd_fail("the frame needs a dictionary, which is not supported");
  static const unsigned FCS_BYTES[4] = {0, 2, 4, 8};
  unsigned fb = FCS_BYTES[fcs_flag];
  if (fcs_flag == 0 && single) fb = 1;
  bool has_fcs = fb > 0;
  uint64_t fcs = 0;
  if (n - q < fb) zstd_fail(TRUNCATED);
  for (unsigned i = 0; i < fb; i++) fcs |= (uint64_t) in[q + i] << (8 * i);
  if (fb == 2) fcs += 256;
  q += fb;
  if (single) window = fcs;

  uint64_t allowed = f->stated < 8388608 ? 8388608 : f->stated;
  if (allowed > 536870912) allowed = 536870912;
  if (window > allowed) zstd_fail("the frame's window is larger than allowed");
  if (has_fcs && fcs > f->stated - f->out_pos)
    zstd_fail("the frame's content size does not match its data");

  for (int k = 0; k < 3; k++) st->fse_valid[k] = 0;
  st->huf_valid = 0;
  st->rep[0] = 1;
  st->rep[1] = 4;
  st->rep[2] = 8;
  f->window = window;
  f->block_max = window < ZSTD_BLOCK_MAX ? window : ZSTD_BLOCK_MAX;
  f->frame_start = f->out_pos;

  for (;;) {
    if (n - q < 3) zstd_fail(TRUNCATED);
    uint32_t bh = (uint32_t) in[q] | (uint32_t) in[q + 1] << 8 | (uint32_t) in[q + 2] << 16;
    q += 3;
    unsigned last = bh & 1, type = (bh >> 1) & 3;
    uint64_t bsize = bh >> 3;
    if (type == 3) zstd_fail("reserved block type");
    if (bsize > f->block_max) zstd_fail(BLOCK_TOO_LARGE);
    if (type == 0) {
      if (n - q < bsize) zstd_fail(TRUNCATED);
      if (bsize > f->stated - f->out_pos) zstd_fail(STATED_SIZE);
      if (bsize) std::memcpy(f->out + f->out_pos, in + q, bsize);
      f->out_pos += bsize;
      q += bsize;
    } else if (type == 1) {
      if (q >= n) zstd_fail(TRUNCATED);
      if (bsize > f->stated - f->out_pos) zstd_fail(STATED_SIZE);
      if (bsize) std::memset(f->out + f->out_pos, in[q], bsize);
      f->out_pos += bsize;
      q += 1;
    } else {
      if (n - q < bsize) zstd_fail(TRUNCATED);
      uint64_t room = f->stated - f->out_pos;
      f->block_limit = f->out_pos + (f->block_max < room ? f->block_max : room);
      zstd_decode_compressed_block(st, f, in + q, bsize);
      q += bsize;
    }
    if (last) break;
  }

  if (has_fcs && f->out_pos - f->frame_start != fcs)
    zstd_fail("the frame's content size does not match its data");
  if (checksum) {
    if (n - q < 4) zstd_fail(TRUNCATED);
    uint64_t h = zstd_xxh64(f->out + f->frame_start, f->out_pos - f->frame_start, 0);
    if ((uint32_t) h != okf_load_le32(in + q)) zstd_fail("content checksum mismatch");
    q += 4;
  }
  return q;
}

// Reads n bits at forward bit position pos of src[0, size); bytes at or
// past size read as 0.  n <= 16.
inline unsigned fse_forward_bits(const uint8_t *src, uint64_t size, uint64_t pos, unsigned n) {
  uint64_t byte = pos >> 3;
  uint32_t w = 0;
  if (byte < size && size - byte >= 4) {
    w = okf_load_le32(src + byte);
  } else {
    for (unsigned i = 0; i < 4; i++)
      if (byte + i < size) w |= (uint32_t) src[byte + i] << (8 * i);
  }
  return (w >> (pos & 7)) & ((1u << n) - 1);
}

}  // namespace

// ---- XXH64 -----------------------------------------------------------------

uint64_t zstd_xxh64(const uint8_t *data, uint64_t len, uint64_t seed) {
  const uint64_t P1 = 0x9E3779B185EBCA87ULL, P2 = 0xC2B2AE3D27D4EB4FULL,
                 P3 = 0x165667B19E3779F9ULL, P4 = 0x85EBCA77C2B2AE63ULL,
                 P5 = 0x27D4EB2F165667C5ULL;
  auto round = [&](uint64_t acc, uint64_t input) {
    acc += input * P2;
    acc = rotl64(acc, 31);
    return acc * P1;
  };
  auto merge = [&](uint64_t acc, uint64_t v) {
    acc ^= round(0, v);
    return acc * P1 + P4;
  };
  const uint8_t *p = data, *end = data + len;
  uint64_t h;
  if (len >= 32) {
    uint64_t v1 = seed + P1 + P2, v2 = seed + P2, v3 = seed, v4 = seed - P1;
    const uint8_t *limit = end - 32;
    do {
      v1 = round(v1, okf_load_le64(p));
      v2 = round(v2, okf_load_le64(p + 8));
      v3 = round(v3, okf_load_le64(p + 16));
      v4 = round(v4, okf_load_le64(p + 24));
      p += 32;
    } while (p <= limit);
    h = rotl64(v1, 1) + rotl64(v2, 7) + rotl64(v3, 12) + rotl64(v4, 18);
    h = merge(h, v1);
    h = merge(h, v2);
    h = merge(h, v3);
    h = merge(h, v4);
  } else {
    h = seed + P5;
  }
  h += len;
  while (end - p >= 8) {
    h ^= round(0, okf_load_le64(p));
    h = rotl64(h, 27) * P1 + P4;
    p += 8;
  }
  if (end - p >= 4) {
    h ^= (uint64_t) okf_load_le32(p) * P1;
    h = rotl64(h, 23) * P2 + P3;
    p += 4;
  }
  while (p < end) {
    h ^= (uint64_t) (*p) * P5;
    h = rotl64(h, 11) * P1;
    p++;
  }
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

// ---- FSE -------------------------------------------------------------------

bool fse_read_counts(const uint8_t *src, uint64_t n, unsigned max_symbol, unsigned max_log,
                     int16_t *counts, unsigned *log, uint64_t *used) {
  if (n == 0) return false;
  unsigned L = (src[0] & 15) + 5;
  if (L > max_log) return false;
  int32_t T = 1 << L, remaining = T + 1, threshold = T;
  unsigned nb = L + 1, s = 0;
  uint64_t bitpos = 4;
  for (;;) {
    int32_t max = 2 * threshold - 1 - remaining;
    int32_t v = (int32_t) fse_forward_bits(src, n, bitpos, nb);
    int32_t value;
    if ((v & (threshold - 1)) < max) {
      value = v & (threshold - 1);
      bitpos += nb - 1;
    } else {
      value = v & (2 * threshold - 1);
      if (value >= threshold) value -= max;
      bitpos += nb;
    }
    int32_t count = value - 1;
    if (count >= 0 && count >= remaining) return false;
    remaining -= count < 0 ? 1 : count;
    counts[s] = (int16_t) count;
    while (remaining < threshold) {
      threshold >>= 1;
      nb--;
    }
    if (remaining == 1) break;
    if (s + 1 > max_symbol) return false;
    if (count == 0) {
      for (;;) {
        unsigned r = fse_forward_bits(src, n, bitpos, 2);
        bitpos += 2;
        for (unsigned j = 0; j < r; j++) {
          s++;
          if (s > max_symbol) return false;
          counts[s] = 0;
        }
        if (r != 3) break;
      }
      if (s + 1 > max_symbol) return false;
    }
    s++;
  }
  if (bitpos > 8 * n) return false;
  for (unsigned j = s + 1; j <= max_symbol; j++) counts[j] = 0;
  *log = L;
  *used = (bitpos + 7) / 8;
  return true;
}

namespace {

// Spreads the symbols with counts[0, nsym) over the 2^log cells of a table,
// writing cell i's symbol to symbol[i * stride], and sets next[s] to symbol
// s's first next-state counter.  False on any fault.
bool fse_spread(uint8_t *symbol, size_t stride, uint32_t *next, const int16_t *counts,
                unsigned nsym, unsigned log) {
  if (nsym > 64 || log > 15) return false;
  int32_t T = 1 << log, high = T - 1;
  for (unsigned s = 0; s < nsym; s++) {
    int c = counts[s];
    if (c < -1) return false;
    if (c == -1) {
      if (high < 0) return false;
      symbol[(size_t) high * stride] = (uint8_t) s;
      high--;
      next[s] = 1;
    } else {
      next[s] = (uint32_t) c;
    }
  }
  uint32_t step = (uint32_t) (T / 2 + T / 8 + 3), mask = (uint32_t) T - 1, position = 0;
  for (unsigned s = 0; s < nsym; s++) {
    int c = counts[s];
    if (c <= 0) continue;
    if (high < 0) return false;
    for (int j = 0; j < c; j++) {
      symbol[(size_t) position * stride] = (uint8_t) s;
      do position = (position + step) & mask;
      while (position > (uint32_t) high);
    }
  }
  return position == 0;
}

// fse_spread for a sequence table (5 <= log <= 9) whose counts are well formed:
// none below -1, and those of -1 taken as 1 add up to 2^log with at least
// one positive, as fse_read_counts and the predefined distributions give;
// false, having written nothing, for any other counts, which fse_spread
// then takes.  The positive counts are dealt
// out in symbol order to the positions 0, step, 2 * step, ... (mod 2^log)
// below the cells of the -1 symbols; step is odd, so these positions run
// through every cell once in 2^log steps: the walk writes the next symbol of
// the deal at each position, moves on in the deal only below those top
// cells, which it writes after.
bool seq_spread(uint8_t *symbol, uint32_t *next, const int16_t *counts, unsigned nsym,
                unsigned log) {
  const uint32_t T = (uint32_t) 1 << log;
  uint32_t low = 0, dealt = 0;  // cells of the -1 symbols, cells dealt
  bool formed = nsym <= 64 && log >= 5 && log <= 9;
  for (unsigned s = 0; s < nsym && formed; s++) {
    int c = counts[s];
    if (c < -1) formed = false;
    low += c == -1;
    dealt += c > 0 ? (uint32_t) c : 0;
  }
  if (!formed || dealt == 0 || dealt + low != T) return false;
  uint8_t deal[SEQ_TABLE_CELLS + 1];
  uint32_t k = 0, top = T - 1;
  for (unsigned s = 0; s < nsym; s++) {
    int c = counts[s];
    next[s] = c == -1 ? 1 : (uint32_t) c;
    if (c > 0) {
      std::memset(deal + k, (int) s, (size_t) c);
      k += (uint32_t) c;
    }
  }
  deal[dealt] = 0;
  // Four positions a round (T >= 32), each from the round's first: the
  // walk does not wait on one position to find the next.
  const uint32_t step = T / 2 + T / 8 + 3, mask = T - 1, high = T - 1 - low;
  if (low == 0) {
    for (uint32_t j = 0, position = 0; j < T; j += 4) {
      symbol[position] = deal[j];
      symbol[(position + step) & mask] = deal[j + 1];
      symbol[(position + 2 * step) & mask] = deal[j + 2];
      symbol[(position + 3 * step) & mask] = deal[j + 3];
      position = (position + 4 * step) & mask;
    }
  } else {
    // deal[dealt] is read at the top cells' positions after the last
    // symbol has been dealt; those cells are written below.
    uint32_t position = 0;
    k = 0;
    for (uint32_t j = 0; j < T; j += 4) {
      const uint32_t p1 = (position + step) & mask, p2 = (position + 2 * step) & mask,
                     p3 = (position + 3 * step) & mask;
      symbol[position] = deal[k];
      k += position <= high;
      symbol[p1] = deal[k];
      k += p1 <= high;
      symbol[p2] = deal[k];
      k += p2 <= high;
      symbol[p3] = deal[k];
      k += p3 <= high;
      position = (position + 4 * step) & mask;
    }
  }
  for (unsigned s = 0; s < nsym; s++)
    if (counts[s] == -1) symbol[top--] = (uint8_t) s;
  return true;
}

}  // namespace

bool fse_build_table(fse_cell *table, const int16_t *counts, unsigned nsym, unsigned log) {
  uint32_t next[64];
  if (!fse_spread(&table[0].symbol, sizeof(fse_cell), next, counts, nsym, log)) return false;
  const uint32_t T = (uint32_t) 1 << log;
  for (uint32_t i = 0; i < T; i++) {
    uint32_t x = next[table[i].symbol]++;
    if (x == 0 || x >= 2 * T) return false;
    unsigned nbits = log - highbit32(x);
    table[i].nbits = (uint8_t) nbits;
    table[i].base = (uint16_t) ((x << nbits) - T);
  }
  return true;
}

namespace {

// A cell's share from its next-state counter x, for the tables of 2^log
// cells, 5 <= log <= 9, and x in [1, 2^(log + 1)): next = (x << nbits) -
// 2^log with nbits = log - highbit(x), value and extra 0.  Those of a log
// start at counter_at(log) in one array, built on first use.
constexpr unsigned SEQ_MIN_LOG = 5, SEQ_MAX_LOG = 9;

unsigned counter_at(unsigned log) { return (2u << log) - (2u << SEQ_MIN_LOG); }

struct seq_counter_table {
  zstd_seq_cell cells[(2u << (SEQ_MAX_LOG + 1)) - (2u << SEQ_MIN_LOG)];
};

seq_counter_table build_counter_cells() {
  seq_counter_table t;
  for (unsigned log = SEQ_MIN_LOG; log <= SEQ_MAX_LOG; log++) {
    const uint32_t T = (uint32_t) 1 << log;
    zstd_seq_cell *c = t.cells + counter_at(log);
    c[0] = {0, 0, 0, 0};  // no counter is 0
    for (uint32_t x = 1; x < 2 * T; x++) {
      unsigned nbits = log - highbit32(x);
      c[x] = {0, (uint16_t) ((x << nbits) - T), 0, (uint8_t) nbits};
    }
  }
  return t;
}

const zstd_seq_cell *seq_counter_cells(unsigned log) {
  static const seq_counter_table t = build_counter_cells();
  return t.cells + counter_at(log);
}

// The cell whose fields are those of a and of b added: each field is 0 in
// one of them but next, whose sum stays below 3 * 512.  No field carries
// into another, so the 8-byte sum is the same whatever the byte order.
inline zstd_seq_cell seq_cell_add(const zstd_seq_cell &a, const zstd_seq_cell &b) {
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  x += y;
  zstd_seq_cell c;
  std::memcpy(&c, &x, 8);
  return c;
}

bool seq_build_table(zstd_seq_cell *table, const int16_t *counts, unsigned nsym, unsigned log,
                     int kind) {
  static_assert(sizeof(zstd_seq_cell) == 8, "a sequence cell is 8 bytes");
  uint8_t symbol[SEQ_TABLE_CELLS];
  uint32_t next[64];
  if (log < SEQ_MIN_LOG || log > SEQ_MAX_LOG || nsym > 64) return false;
  const uint32_t T = (uint32_t) 1 << log;
  const zstd_seq_cell *share = seq_counter_cells(log);
  // A symbol's part of its cells; the next state counts from its table's
  // first cell.
  zstd_seq_cell own[64];
  for (unsigned s = 0; s < nsym; s++)
    own[s] = {SEQ_VALUE[kind][s], (uint16_t) (kind * SEQ_TABLE_CELLS), SEQ_EXTRA[kind][s], 0};
  if (seq_spread(symbol, next, counts, nsym, log)) {
    // Well formed: a symbol of count c > 0 has c cells whose counters run
    // from c to 2c - 1, one of count -1 has one cell with counter 1, so
    // every counter lies in [1, 2T).
    // Cells in fours: the counters are all read before any is written back,
    // so that a symbol in consecutive cells does not make each cell wait on
    // the last one's store; a counter read again in the same four is put
    // right by the comparisons.
    for (uint32_t i = 0; i < T; i += 4) {
      const unsigned s0 = symbol[i], s1 = symbol[i + 1], s2 = symbol[i + 2], s3 = symbol[i + 3];
      const uint32_t x0 = next[s0];
      const uint32_t x1 = next[s1] + (s1 == s0);
      const uint32_t x2 = next[s2] + (s2 == s0) + (s2 == s1);
      const uint32_t x3 = next[s3] + (s3 == s0) + (s3 == s1) + (s3 == s2);
      next[s0] = x0 + 1;
      next[s1] = x1 + 1;
      next[s2] = x2 + 1;
      next[s3] = x3 + 1;
      table[i] = seq_cell_add(own[s0], share[x0]);
      table[i + 1] = seq_cell_add(own[s1], share[x1]);
      table[i + 2] = seq_cell_add(own[s2], share[x2]);
      table[i + 3] = seq_cell_add(own[s3], share[x3]);
    }
    return true;
  }
  if (!fse_spread(symbol, 1, next, counts, nsym, log)) return false;
  for (uint32_t i = 0; i < T; i++) {
    unsigned s = symbol[i];
    uint32_t x = next[s]++;
    if (x == 0 || x >= 2 * T) return false;
    table[i] = seq_cell_add(own[s], share[x]);
  }
  return true;
}

}  // namespace

// ---- Huffman ---------------------------------------------------------------

uint64_t huf_read_table(zstd_state *st, const uint8_t *src, uint64_t c) {
  if (c == 0) zstd_fail(BAD_HUF_TABLE);
  unsigned h = src[0];
  uint8_t weight[256];
  unsigned W;  // weights given; the last symbol's weight is deduced
  uint64_t taken;
  if (h >= 128) {
    W = h - 127;
    uint64_t bytes = (W + 1) / 2;
    if (c - 1 < bytes) zstd_fail(BAD_HUF_TABLE);
    for (unsigned i = 0; i < W; i++) {
      unsigned b = src[1 + i / 2];
      weight[i] = (uint8_t) (i % 2 == 0 ? b >> 4 : b & 15);
    }
    taken = bytes + 1;
  } else {
    if (h == 0) zstd_fail(BAD_HUF_TABLE);
    if (h > c - 1) zstd_fail(BAD_HUF_TABLE);
    const uint8_t *d = src + 1;
    int16_t counts[13];
    unsigned F;
    uint64_t used;
    fse_cell table[64];
    if (!fse_read_counts(d, h, 12, 6, counts, &F, &used) ||
        !fse_build_table(table, counts, 13, F))
      zstd_fail(BAD_HUF_TABLE);
    if (used >= h) zstd_fail(BAD_HUF_TABLE);
    const uint8_t *bits = d + used;
    uint64_t s = h - used;
    if (bits[s - 1] == 0) zstd_fail(BAD_HUF_TABLE);
    int64_t p = zstd_stream_start(bits, s);
    unsigned s1 = (unsigned) zstd_peek_bits(bits, p, F);
    p -= F;
    unsigned s2 = (unsigned) zstd_peek_bits(bits, p, F);
    p -= F;
    if (p < 0) zstd_fail(BAD_HUF_TABLE);
    // Two interleaved states; the stream ends when a state update overreads,
    // and the other state then gives one last weight without an update.
    // While 64 bits lie below p, one load serves four updates of at most 6
    // bits, none of which can overread, as two rounds of the loop below
    // with i <= 250 would.
    unsigned i = 0;
    while (p >= 64 && i <= 250) {
      const uint64_t w = zstd_bits_below(bits, p);
      unsigned k = 0;
      for (unsigned j = 0; j < 4; j += 2) {
        weight[i + j] = table[s1].symbol;
        unsigned nb = table[s1].nbits;
        s1 = table[s1].base + (unsigned) bits_at(w, k, nb);
        k += nb;
        weight[i + j + 1] = table[s2].symbol;
        nb = table[s2].nbits;
        s2 = table[s2].base + (unsigned) bits_at(w, k, nb);
        k += nb;
      }
      p -= k;
      i += 4;
    }
    for (;;) {
      weight[i] = table[s1].symbol;
      unsigned nb = table[s1].nbits;
      s1 = table[s1].base + (unsigned) zstd_peek_bits(bits, p, nb);
      p -= nb;
      if (p < 0) {
        if (i == 254) zstd_fail(BAD_HUF_TABLE);
        weight[i + 1] = table[s2].symbol;
        W = i + 2;
        break;
      }
      if (i == 254) zstd_fail(BAD_HUF_TABLE);
      weight[i + 1] = table[s2].symbol;
      nb = table[s2].nbits;
      s2 = table[s2].base + (unsigned) zstd_peek_bits(bits, p, nb);
      p -= nb;
      if (p < 0) {
        weight[i + 2] = table[s1].symbol;
        W = i + 3;
        break;
      }
      i += 2;
    }
    taken = (uint64_t) h + 1;
  }

  // The weights' sum, and their tallies by weight (kept four ways: runs of
  // equal weights would make one tally wait on its own stores).
  uint32_t sum = 0, tally[4][12] = {{0}};
  for (unsigned i = 0; i < W; i++) {
    if (weight[i] > 11) zstd_fail(BAD_HUF_TABLE);
    sum += ((uint32_t) 1 << weight[i]) >> 1;
    tally[i & 3][weight[i]]++;
  }
  if (sum == 0) zstd_fail(BAD_HUF_TABLE);
  unsigned L = highbit32(sum) + 1;
  if (L > 11) zstd_fail(BAD_HUF_TABLE);
  uint32_t rest = ((uint32_t) 1 << L) - sum;
  if (rest & (rest - 1)) zstd_fail(BAD_HUF_TABLE);
  weight[W] = (uint8_t) (highbit32(rest) + 1);

  // Codes are given out from the longest (weight 1) up, symbols in ascending
  // order within a weight; a code of weight w fills 2^(w - 1) entries.  Every
  // weight is at most L, so the codes of weight w start where those of the
  // lower weights end, and they must fill the 2^L entries exactly.
  tally[W & 3][weight[W]]++;
  uint32_t count[12], start[12];
  for (unsigned w = 0; w < 12; w++) count[w] = tally[0][w] + tally[1][w] + tally[2][w] + tally[3][w];
  uint32_t size = (uint32_t) 1 << L, fill = 0;
  for (unsigned w = 1; w <= L; w++) {
    start[w] = fill;
    fill += count[w] << (w - 1);
  }
  if (fill != size) zstd_fail(BAD_HUF_TABLE);
  for (unsigned sym = 0; sym <= W; sym++) {
    unsigned w = weight[sym];
    if (w == 0) continue;
    uint16_t entry = (uint16_t) (((L + 1 - w) << 8) | sym);
    uint16_t *at = st->huf + start[w];
    uint32_t span = (uint32_t) 1 << (w - 1);
    start[w] += span;
    if (span < 4) {
      for (uint32_t j = 0; j < span; j++) at[j] = entry;
    } else {
      uint64_t four = entry * 0x0001000100010001ULL;
      for (uint32_t j = 0; j < span; j += 4) std::memcpy(at + j, &four, 8);
    }
  }
  st->huf_log = (int32_t) L;
  return taken;
}

bool huf_decode_stream(const zstd_state *st, const uint8_t *src, uint64_t size, uint8_t *dst,
                       uint64_t n) {
  if (size == 0 || size > ZSTD_BLOCK_MAX) return false;
  if (src[size - 1] == 0) return false;
  int64_t p = zstd_stream_start(src, size);
  const uint16_t *t = st->huf;
  const unsigned L = (unsigned) st->huf_log;
  uint8_t *d = dst, *end = dst + n;
  // While 64 bits lie below p, one load serves five codes of at most 11 bits.
  huf_stream s = {src, p, d, end};
  while (end - s.d >= 5 && s.p >= 64) huf_decode5(t, L, s);
  d = s.d;
  p = s.p;
  while (d < end) {
    uint16_t entry = t[zstd_peek_bits(src, p, L)];
    *d++ = (uint8_t) entry;
    p -= entry >> 8;
    if (p < 0) return false;
  }
  return p == 0;
}

// ---- frame loop --------------------------------------------------------------

void zstd_decompress(zstd_state *st, const uint8_t *in, uint64_t n, uint8_t *out,
                     uint64_t stated) {
  zstd_frame f;
  f.out = out;
  f.stated = stated;
  f.out_pos = 0;
  f.frame_start = 0;
  f.window = 0;
  f.block_max = 0;
  f.block_limit = 0;
  if (n == 0) zstd_fail("the input holds no frame");
  uint64_t p = 0;
  while (p < n) {
    uint64_t r = n - p;
    if (r <= 3) {
      if (p == 0) zstd_fail(TRUNCATED);
      static const uint8_t ZMAGIC[3] = {0x28, 0xB5, 0x2F};
      static const uint8_t SMAGIC[3] = {0x50, 0x2A, 0x4D};
      bool zmatch = true, smatch = true;
      for (uint64_t i = 0; i < r; i++) {
        if (in[p + i] != ZMAGIC[i]) zmatch = false;
        if (i == 0 ? (in[p] & 0xF0) != 0x50 : in[p + i] != SMAGIC[i]) smatch = false;
      }
      if (zmatch || smatch) zstd_fail(TRUNCATED);
      zstd_fail("bytes after the last frame are not a frame");
    }
    uint32_t m = okf_load_le32(in + p);
    if ((m & 0xFFFFFFF0u) == 0x184D2A50u) {
      if (r <= 7) zstd_fail(TRUNCATED);
      uint64_t s = okf_load_le32(in + p + 4);
      if (r - 8 < s) zstd_fail(TRUNCATED);
      p += 8 + s;
      continue;
    }
    if (m != 0xFD2FB528u) zstd_fail("not a Zstandard frame (bad magic number)");
    p = zstd_decode_frame(st, &f, in, n, p);
  }
  if (f.out_pos != f.stated) zstd_fail(STATED_SIZE);
}
