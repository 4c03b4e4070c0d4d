// Zstandard decoder: frames, blocks, literals, Huffman and FSE decoding,
// sequences, and XXH64 for the content checksum.  R-free.
#include "zstd_core.h"

#include <cstring>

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

// The four streams of a literals section, decoded side by side while all of
// them are far from their ends, then each to its end as huf_decode_stream
// does: seg literals each for the first three, last for the fourth.
bool huf_decode_four(const zstd_state *st, const uint8_t *const srcs[4],
                     const uint64_t sizes[4], uint8_t *dst, uint64_t seg, uint64_t last) {
  huf_stream s[4];
  for (int k = 0; k < 4; k++) {
    if (sizes[k] == 0 || sizes[k] > ZSTD_BLOCK_MAX || srcs[k][sizes[k] - 1] == 0) return false;
    s[k].src = srcs[k];
    s[k].p = zstd_stream_start(srcs[k], sizes[k]);
    s[k].d = dst + k * seg;
    s[k].end = s[k].d + (k < 3 ? seg : last);
  }
  const uint16_t *t = st->huf;
  const unsigned L = (unsigned) st->huf_log;
  while (s[3].end - s[3].d >= 5 && s[0].end - s[0].d >= 5 && s[0].p >= 64 && s[1].p >= 64 &&
         s[2].p >= 64 && s[3].p >= 64) {
    huf_decode5(t, L, s[0]);
    huf_decode5(t, L, s[1]);
    huf_decode5(t, L, s[2]);
    huf_decode5(t, L, s[3]);
  }
  for (int k = 0; k < 4; k++) {
    int64_t p = s[k].p;
    while (s[k].end - s[k].d >= 5 && p >= 64) {
      huf_decode5(t, L, s[k]);
      p = s[k].p;
    }
    for (uint8_t *d = s[k].d; d < s[k].end; d++) {
      uint16_t entry = t[zstd_peek_bits(s[k].src, p, L)];
      *d = (uint8_t) entry;
      p -= entry >> 8;
      if (p < 0) return false;
    }
    if (p != 0) return false;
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
  } else if (offset >= 8 && ml + 8 <= room) {
    for (uint64_t i = 0; i < ml; i += 8) std::memcpy(dst + i, src + i, 8);
  } else if (ml + 8 <= room) {
    // A short period: the first 8 bytes one by one, then 8-byte chunks from
    // a whole number of periods back, at least 8 bytes.
    for (unsigned i = 0; i < 8; i++) dst[i] = src[i];
    uint64_t back = offset * ((8 + offset - 1) / offset);
    for (uint64_t i = 8; i < ml; i += 8) std::memcpy(dst + i, dst + i - back, 8);
  } else {
    for (uint64_t i = 0; i < ml; i++) dst[i] = src[i];
  }
}

// A table cell as one word: base in bits 0-15, symbol in 16-23, nbits in 24-31.
inline uint32_t cell_word(const fse_cell *c) {
  return (uint32_t) c->base | (uint32_t) c->symbol << 16 | (uint32_t) c->nbits << 24;
}

void zstd_decode_sequences(zstd_state *st, zstd_frame *f, const zstd_literals &lits,
                           const uint8_t *src, uint64_t k) {
  if (k == 0) zstd_fail(BAD_SEQUENCES);
  unsigned b0 = src[0];
  uint64_t nseq, pos;
  if (b0 == 0) {
    if (k != 1) zstd_fail(BAD_SEQUENCES);
    nseq = 0;
    pos = 1;
  } else if (b0 < 128) {
    nseq = b0;
    pos = 1;
  } else if (b0 == 255) {
    if (k <= 2) zstd_fail(BAD_SEQUENCES);
    nseq = src[1] + ((uint64_t) src[2] << 8) + 0x7F00;
    pos = 3;
  } else {
    if (k == 1) zstd_fail(BAD_SEQUENCES);
    nseq = ((uint64_t) (b0 - 128) << 8) + src[1];
    pos = 2;
    if (nseq == 0 && k != 2) zstd_fail(BAD_SEQUENCES);
  }

  uint64_t used = 0;
  if (nseq > 0) {
    if (pos >= k) zstd_fail(BAD_SEQUENCES);
    unsigned modes = src[pos++];
    if (modes & 3) zstd_fail(RESERVED_BIT);
    const unsigned mode_of[3] = {(modes >> 6) & 3, (modes >> 4) & 3, (modes >> 2) & 3};
    for (int kind = 0; kind < 3; kind++) {
      const zstd_kind &kd = KINDS[kind];
      fse_cell *table = st->fse[kind];
      switch (mode_of[kind]) {
        case 0:
          if (!fse_build_table(table, kd.predefined, kd.predefined_nsym, kd.predefined_log))
            zstd_fail(BAD_FSE_TABLE);
          st->fse_log[kind] = (int32_t) kd.predefined_log;
          break;
        case 1: {
          if (pos >= k) zstd_fail(BAD_SEQUENCES);
          unsigned sym = src[pos++];
          if (sym > kd.max_symbol) zstd_fail(BAD_SEQUENCES);
          table[0].base = 0;
          table[0].symbol = (uint8_t) sym;
          table[0].nbits = 0;
          st->fse_log[kind] = 0;
          break;
        }
        case 2: {
          if (pos >= k) zstd_fail(BAD_FSE_TABLE);
          int16_t counts[64];
          unsigned log;
          uint64_t taken;
          if (!fse_read_counts(src + pos, k - pos, kd.max_symbol, kd.max_log, counts, &log,
                               &taken) ||
              !fse_build_table(table, counts, kd.max_symbol + 1, log))
            zstd_fail(BAD_FSE_TABLE);
          st->fse_log[kind] = (int32_t) log;
          pos += taken;
          break;
        }
        default:
          if (!st->fse_valid[kind]) zstd_fail(NO_TABLE);
          break;
      }
      st->fse_valid[kind] = 1;
    }

    uint64_t s = k - pos;
    if (s == 0 || s > ZSTD_BLOCK_MAX) zstd_fail(BAD_SEQUENCES);
    const uint8_t *bits = src + pos;
    if (bits[s - 1] == 0) zstd_fail(BAD_SEQUENCES);
    int64_t p = zstd_stream_start(bits, s);

    const fse_cell *ll_t = st->fse[LL], *of_t = st->fse[OF], *ml_t = st->fse[ML];
    unsigned ll_log = (unsigned) st->fse_log[LL], of_log = (unsigned) st->fse_log[OF],
             ml_log = (unsigned) st->fse_log[ML];
    unsigned ll_s = (unsigned) zstd_peek_bits(bits, p, ll_log);
    p -= ll_log;
    unsigned of_s = (unsigned) zstd_peek_bits(bits, p, of_log);
    p -= of_log;
    unsigned ml_s = (unsigned) zstd_peek_bits(bits, p, ml_log);
    p -= ml_log;

    uint8_t *out = f->out;
    const uint64_t stated = f->stated, limit = f->block_limit, frame_start = f->frame_start,
                   window = f->window;
    uint64_t out_pos = f->out_pos;
    uint64_t rep0 = st->rep[0], rep1 = st->rep[1], rep2 = st->rep[2];

    // A sequence reads its three extra-bits fields (at most 31 + 16 + 16 bits)
    // and then the states (at most 9 + 9 + 8 bits) from loads of 57 bits: one
    // load when the fields take at most 31 bits, else a second after the
    // offset and match length.
    uint64_t c;
    auto take = [&](unsigned n) {
      uint64_t v = (c >> 1) >> (63 - n);
      c <<= n;
      p -= n;
      return v;
    };
    for (uint64_t i = 1; i <= nseq; i++) {
      // Each cell read as one 32-bit word: base, symbol, nbits from low to high.
      const uint32_t llw = cell_word(ll_t + ll_s), ofw = cell_word(of_t + of_s),
                     mlw = cell_word(ml_t + ml_s);
      const unsigned ofc = (ofw >> 16) & 0xFF, mlc = (mlw >> 16) & 0xFF, llc = (llw >> 16) & 0xFF;
      c = zstd_bits_below(bits, p);
      uint64_t ofv = ((uint64_t) 1 << ofc) + take(ofc);
      uint64_t ml = ML_BASE[mlc] + take(ML_BITS[mlc]);
      if (ofc + ML_BITS[mlc] + LL_BITS[llc] > 31) c = zstd_bits_below(bits, p);
      uint64_t ll = LL_BASE[llc] + take(LL_BITS[llc]);
      if (i != nseq) {
        ll_s = (llw & 0xFFFF) + (unsigned) take(llw >> 24);
        ml_s = (mlw & 0xFFFF) + (unsigned) take(mlw >> 24);
        of_s = (ofw & 0xFFFF) + (unsigned) take(ofw >> 24);
      }
      if (p < 0) zstd_fail(BAD_SEQUENCES);

      uint64_t offset;
      if (ofv > 3) {
        offset = ofv - 3;
        rep2 = rep1;
        rep1 = rep0;
        rep0 = offset;
      } else {
        unsigned idx = (unsigned) ofv - (ll != 0 ? 1 : 0);
        if (idx == 0) {
          offset = rep0;
        } else if (idx == 1) {
          offset = rep1;
          rep1 = rep0;
          rep0 = offset;
        } else if (idx == 2) {
          offset = rep2;
          rep2 = rep1;
          rep1 = rep0;
          rep0 = offset;
        } else {
          offset = rep0 - 1;
          rep2 = rep1;
          rep1 = rep0;
          rep0 = offset;
        }
        if (offset == 0) zstd_fail(FAR_OFFSET);
      }

      // limit <= stated: one test passes the common case.
      if (ll > lits.count - used || ll > limit - out_pos) {
        if (ll > lits.count - used) zstd_fail(BAD_SEQUENCES);
        if (ll > stated - out_pos) zstd_fail(STATED_SIZE);
        zstd_fail(BLOCK_TOO_LARGE);
      }
      if (used + ll + 16 <= lits.readable && ll + 16 <= stated - out_pos)
        zstd_copy16(out + out_pos, lits.data + used, ll);
      else
        std::memcpy(out + out_pos, lits.data + used, ll);
      used += ll;
      out_pos += ll;

      uint64_t reach = out_pos - frame_start;
      if (offset > reach || offset > window) zstd_fail(FAR_OFFSET);
      if (ml > limit - out_pos) {
        if (ml > stated - out_pos) zstd_fail(STATED_SIZE);
        zstd_fail(BLOCK_TOO_LARGE);
      }
      zstd_copy_match(out + out_pos, offset, ml, stated - out_pos);
      out_pos += ml;
    }
    if (p != 0) zstd_fail(BAD_SEQUENCES);
    st->rep[0] = rep0;
    st->rep[1] = rep1;
    st->rep[2] = rep2;
    f->out_pos = out_pos;
  }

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
  for (unsigned i = 0; i < 4; i++)
    if (byte + i < size) w |= (uint32_t) src[byte + i] << (8 * i);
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

bool fse_build_table(fse_cell *table, const int16_t *counts, unsigned nsym, unsigned log) {
  if (nsym > 64 || log > 15) return false;
  int32_t T = 1 << log, high = T - 1;
  uint32_t next[64];
  for (unsigned s = 0; s < nsym; s++) {
    int c = counts[s];
    if (c < -1) return false;
    if (c == -1) {
      if (high < 0) return false;
      table[high].symbol = (uint8_t) s;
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
      table[position].symbol = (uint8_t) s;
      do position = (position + step) & mask;
      while (position > (uint32_t) high);
    }
  }
  if (position != 0) return false;
  for (int32_t i = 0; i < T; i++) {
    uint32_t x = next[table[i].symbol]++;
    if (x == 0 || x >= (uint32_t) 2 * T) return false;
    unsigned nbits = log - highbit32(x);
    table[i].nbits = (uint8_t) nbits;
    table[i].base = (uint16_t) ((x << nbits) - (uint32_t) T);
  }
  return true;
}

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
    unsigned i = 0;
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

  uint32_t sum = 0;
  for (unsigned i = 0; i < W; i++) {
    if (weight[i] > 11) zstd_fail(BAD_HUF_TABLE);
    if (weight[i]) sum += (uint32_t) 1 << (weight[i] - 1);
  }
  if (sum == 0) zstd_fail(BAD_HUF_TABLE);
  unsigned L = highbit32(sum) + 1;
  if (L > 11) zstd_fail(BAD_HUF_TABLE);
  uint32_t rest = ((uint32_t) 1 << L) - sum;
  if (rest & (rest - 1)) zstd_fail(BAD_HUF_TABLE);
  weight[W] = (uint8_t) (highbit32(rest) + 1);

  // Codes are given out from the longest (weight 1) up, symbols in ascending
  // order within a weight; a code of weight w fills 2^(w - 1) entries.
  uint32_t size = (uint32_t) 1 << L, fill = 0;
  for (unsigned w = 1; w <= L; w++) {
    uint16_t len = (uint16_t) ((L + 1 - w) << 8);
    uint32_t span = (uint32_t) 1 << (w - 1);
    for (unsigned sym = 0; sym <= W; sym++) {
      if (weight[sym] != w) continue;
      if (size - fill < span) zstd_fail(BAD_HUF_TABLE);
      for (uint32_t j = 0; j < span; j++) st->huf[fill + j] = (uint16_t) (len | sym);
      fill += span;
    }
  }
  if (fill != size) zstd_fail(BAD_HUF_TABLE);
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
