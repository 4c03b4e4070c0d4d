// Zstandard decoder (RFC 8878), R-free.  The whole input is in memory and the
// output goes straight into a buffer of the caller's stated size, so a frame's
// window is a limit on how far back a match may reach, not a buffer.
// Dictionaries are not supported.  Every failure is thrown as an okf_error
// whose text starts with "zstd: ".
#ifndef ZSTD_CORE_H
#define ZSTD_CORE_H

#include <cstdint>
#include <cstring>

#include "okf_core.h"

// Largest block content and largest literals count of one block.
constexpr uint64_t ZSTD_BLOCK_MAX = 131072;
// A result may hold at most this many bytes per compressed byte.
constexpr double ZSTD_MAX_RATIO = 32768.0;
// Spare bytes after the literals buffer, so that short literal runs can be
// copied in whole 16-byte chunks.
constexpr uint64_t ZSTD_LIT_PAD = 32;

// One cell of an FSE decoding table: the state's symbol, and the next state
// is base + (nbits bits of the stream).
struct fse_cell {
  uint16_t base;
  uint8_t symbol;
  uint8_t nbits;
};

// One cell of a sequence decoding table (literal lengths, offsets or match
// lengths): the number the state stands for is value + (extra bits of the
// stream), and the next state is next + (nbits bits).  One 8-byte read gives
// a sequence field and its state update.
struct zstd_seq_cell {
  uint32_t value;
  uint16_t next;
  uint8_t extra;  // at most 31 (offsets), 16 (lengths)
  uint8_t nbits;  // at most 9
};

// Decoder state of one call.  Tables are indexed LL, OF, ML; the sequence
// tables lie one after the other, 512 cells each, and a cell's next state is
// an index into the whole array.
struct zstd_state {
  zstd_seq_cell seq[3 * 512];
  int32_t fse_log[3];
  uint32_t fse_valid[3];
  uint16_t huf[2048];  // low byte: literal, high byte: code length in bits
  int32_t huf_log;
  uint32_t huf_valid;
  uint64_t rep[3];
  uint8_t lit_buf[ZSTD_BLOCK_MAX + ZSTD_LIT_PAD];
};

// What the block decoders read and advance while a frame is decoded.
struct zstd_frame {
  uint8_t *out;
  uint64_t stated;       // size of out
  uint64_t out_pos;      // bytes written so far, over all frames
  uint64_t frame_start;  // out_pos when the current frame began
  uint64_t window;       // the current frame's window size
  uint64_t block_max;    // min(window, 131072)
  uint64_t block_limit;  // end of the output the current block may write
};

// Decodes every frame of in[0, n) into out[0, stated).  Throws on any fault,
// including output that does not fill out exactly.
void zstd_decompress(zstd_state *st, const uint8_t *in, uint64_t n,
                     uint8_t *out, uint64_t stated);

// XXH64 of data[0, len) with the given seed.
uint64_t zstd_xxh64(const uint8_t *data, uint64_t len, uint64_t seed);

// ---- entropy primitives --------------------------------------------------

// The n bits (n <= 56) just below bit position pos of a backward bit-stream,
// bit pos - 1 as the most significant.  Bits below the stream's start read
// as 0; n = 0 or pos <= 0 gives 0.  The caller lowers pos by n.
inline uint64_t zstd_peek_bits(const uint8_t *src, int64_t pos, unsigned n) {
  if (pos >= 64) {
    uint64_t e = (uint64_t) (pos + 7) >> 3;  // bytes up to the one holding bit pos - 1
    uint64_t w;
    std::memcpy(&w, src + e - 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    unsigned top = (unsigned) (pos - 1 - (int64_t) (8 * (e - 8)));  // 56..63
    return ((w << (63 - top)) >> 1) >> (63 - n);
  }
  if (pos <= 0 || n == 0) return 0;
  uint64_t e = (uint64_t) (pos + 7) >> 3, w = 0;
  for (uint64_t i = 0; i < e; i++) w |= (uint64_t) src[i] << (8 * i);
  w &= (~(uint64_t) 0) >> (64 - pos);
  return pos >= (int64_t) n ? w >> (pos - n) : w << (n - pos);
}

// The bits below position pos of a backward bit-stream, bit pos - 1 as bit
// 63: at least 57 of them are the stream's when pos >= 64, else the pos bits
// that remain followed by zeros.  Reading n bits from it is
// (c >> 1) >> (63 - n), then c <<= n and pos -= n.
inline uint64_t zstd_bits_below(const uint8_t *src, int64_t pos) {
  if (pos >= 64) {
    uint64_t e = (uint64_t) (pos + 7) >> 3, w;
    std::memcpy(&w, src + e - 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w << (63 - (unsigned) (pos - 1 - (int64_t) (8 * (e - 8))));
  }
  if (pos <= 0) return 0;
  uint64_t e = (uint64_t) (pos + 7) >> 3, w = 0;
  for (uint64_t i = 0; i < e; i++) w |= (uint64_t) src[i] << (8 * i);
  return w << (64 - pos);
}

// First bit position of a backward bit-stream of size bytes whose last byte
// is not 0: the highest set bit of the last byte marks the end of the data.
inline int64_t zstd_stream_start(const uint8_t *src, uint64_t size) {
  unsigned b = src[size - 1];
  return (int64_t) (8 * (size - 1)) + (31 - __builtin_clz(b));
}

// Reads an FSE table description from src[0, n): counts of symbols 0 to
// max_symbol, its accuracy log (at most max_log) and the bytes it takes.
// False on any fault.
bool fse_read_counts(const uint8_t *src, uint64_t n, unsigned max_symbol,
                     unsigned max_log, int16_t *counts, unsigned *log,
                     uint64_t *used);

// Fills the 2^log cells of table from the counts of symbols 0 to nsym - 1.
// False on any fault (the table may then be partly written).
bool fse_build_table(fse_cell *table, const int16_t *counts, unsigned nsym,
                     unsigned log);

// Reads a Huffman tree description from src[0, n) into st->huf and
// st->huf_log; returns the bytes it takes.  Throws on any fault.
uint64_t huf_read_table(zstd_state *st, const uint8_t *src, uint64_t n);

// Decodes n literals to dst from one Huffman-coded stream src[0, size) with
// st->huf.  False on any fault, bits left over included.
bool huf_decode_stream(const zstd_state *st, const uint8_t *src, uint64_t size,
                       uint8_t *dst, uint64_t n);

#endif
