// LZ4 block format, both directions, and the Hadoop framing Parquet's old
// LZ4 codec uses.  R-free.
//
// A block is a sequence of sequences: a token (literal length in the high
// nibble, match length - 4 in the low one, 15 meaning more length bytes of
// 255 follow), the literals, a 2-byte little-endian offset (1 to 65535) and
// the match.  The last sequence has literals only.
#ifndef OKF_LZ4_CORE_H
#define OKF_LZ4_CORE_H

#include <cstddef>
#include <cstdint>

// Decodes the block in[0, n) into exactly size bytes at out (out may be
// null when size is 0).  Throws okf_error with an "lz4: " message when the
// block is damaged, would write past size, reaches before the output's start
// or makes fewer than size bytes.
void okf_lz4_decode_block(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size);

// Parquet's LZ4 (codec 5): Hadoop frames, each a 4-byte big-endian
// decompressed length, a 4-byte big-endian compressed length and an LZ4
// block, until the input ends, together making exactly size bytes.  Input
// that does not parse as such frames is tried as one plain LZ4 block, as
// other readers do.  Throws okf_error ("lz4: ...") when neither works.
void okf_lz4_decode_hadoop(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size);

// Room the compressor needs for n input bytes: the longest block of n bytes
// (all literals: a token, a length byte per 255 literals, the literals) with
// a margin.  Matches only ever shorten a block.
inline std::size_t okf_lz4_room(std::size_t n) { return n + n / 255 + 16; }

// Entries of the compressor's hash table (positions of 5-byte strings).
constexpr std::size_t OKF_LZ4_TABLE = 4096;

// Compresses n bytes (n <= 2^31 - 1) as one LZ4 block into out, which holds
// okf_lz4_room(n) bytes; returns the block's length.  The block keeps the
// end rules above (the last 5 bytes are literals; the last match starts at
// least 12 bytes before the end), so every LZ4 decoder reads it.  table
// holds OKF_LZ4_TABLE entries of scratch (or is null: then it lives in this
// function's frame).  Throws okf_error ("lz4: ...") only for a larger n.
std::size_t okf_lz4_compress_block(const uint8_t *in, std::size_t n, uint8_t *out,
                                   uint32_t *table);

#endif
