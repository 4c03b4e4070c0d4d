// The RLE/bit-packed hybrid encoding of the writer (definition levels and
// dictionary indices), without the 4-byte length some pages put before it.
// R-free.
//
// A sequence is runs.  An RLE run is a varint header (count << 1), then the
// value in ceil(width / 8) little-endian bytes.  A bit-packed run is a varint
// header (groups << 1 | 1), then groups * 8 values of `width` bits each,
// least significant bit first; the last group of a sequence is padded with
// zeros.  The encoder makes an RLE run of every repeat of 8 or more values
// that starts where a run may start, and packs everything else.
#ifndef PQ_HYBRID_ENCODE_CORE_H
#define PQ_HYBRID_ENCODE_CORE_H

#include <cstddef>
#include <cstdint>

// Bytes okf_hybrid_encode may write for n values of `width` bits (1 to 32):
// every 8 values cost at most width bytes packed, and every run at most a
// 5-byte header and 4 bytes of value, with at most n / 8 + 2 runs.
std::size_t okf_hybrid_bound(std::size_t n, int width);

// Encodes n values (each below 2^width; width 1 to 32) into out, which holds
// at least okf_hybrid_bound(n, width) bytes; returns the bytes written
// (0 when n is 0).  The uint8_t form takes values of at most 8 bits.
std::size_t okf_hybrid_encode(const uint32_t *v, std::size_t n, int width, uint8_t *out);
std::size_t okf_hybrid_encode8(const uint8_t *v, std::size_t n, int width, uint8_t *out);

// Bits needed for values 0 .. n - 1 (at least 1, for a dictionary of n
// entries).
int okf_hybrid_width(uint64_t n);

#endif
