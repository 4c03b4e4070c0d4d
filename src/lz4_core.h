// LZ4 block format, decoding only, and the Hadoop framing Parquet's old LZ4
// codec uses.  R-free.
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

#endif
