// Snappy raw format, both directions, without R.
//
// A stream is the uncompressed length as a little-endian base-128 varint (at
// most 5 bytes), then literal and copy elements to the end of the input.
#ifndef OKF_SNAPPY_CORE_H
#define OKF_SNAPPY_CORE_H

#include <cstddef>
#include <cstdint>

// Room the compressor needs for n input bytes; more than the longest stream it
// can write, so it writes without testing bounds.
inline std::size_t okf_snappy_room(std::size_t n) { return n + n / 6 + 48; }

// Writes one literal element for len >= 1 bytes at src; returns the position
// just after it.
std::uint8_t *okf_snappy_emit_literal(std::uint8_t *out, const std::uint8_t *src,
                                      std::size_t len);

// Compresses n bytes (n < 2^32) into out, which holds okf_snappy_room(n)
// bytes.  Returns the length of the stream.  The 64 KiB hash table lives in
// this function's frame.
std::size_t okf_snappy_compress(const std::uint8_t *in, std::size_t n,
                                std::uint8_t *out);

// The same stream format, written faster: while no match turns up the
// search step grows (one more byte per 32 misses in a row), so incompressible
// input is crossed at a fraction of the cost, and short near matches take
// the 2-byte copy form.  Its bytes differ from okf_snappy_compress's; every
// Snappy decoder reads both.  n < 2^32; out holds okf_snappy_room(n) bytes.
// Returns the length of the stream.  Its 32 KiB hash table is kept, zeroed,
// from call to call (a call while another thread compresses uses one in its
// frame).
std::size_t okf_snappy_compress_fast(const std::uint8_t *in, std::size_t n,
                                     std::uint8_t *out);

// Reads the length preamble of a stream of n bytes.  On success sets *size to
// the stated length and *head to the preamble's length, and returns true.
bool okf_snappy_preamble(const std::uint8_t *in, std::size_t n,
                         std::uint64_t *size, std::size_t *head);

// True when a stream with rest bytes after its preamble cannot state size
// bytes: size >= 2^32 or size > floor(64 * rest / 3) + 64.
bool okf_snappy_too_large(std::uint64_t size, std::uint64_t rest);

// Decodes the elements in[0 .. n) into exactly size bytes at out.  Throws
// okf_error with a "snappy: " message when the elements are damaged or do not
// make exactly size bytes.
void okf_snappy_decode(const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                       std::size_t size);

#endif
