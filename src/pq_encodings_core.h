// Value encodings beyond PLAIN and the dictionary: DELTA_BINARY_PACKED,
// DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT.  R-free.
//
// Each decoder reads the encoded values of one page, in[0, n), and delivers
// the first `want` of them.  Input is untrusted: every read is bounded by n,
// and the work is bounded by n + want (a header that states a huge count
// with nothing behind it fails fast, it is not walked value by value).
// Failures throw okf_error with a message that names the fault and no
// context ("DELTA_BINARY_PACKED miniblock bit width 65 is more than 64"),
// without a prefix: the chunk reader adds "parquet: ", column, row group
// and page.
#ifndef PQ_ENCODINGS_CORE_H
#define PQ_ENCODINGS_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"
#include "okf_core.h"

// A byte string: n bytes at p (p may be null when n is 0).
struct okf_pq_ref {
  const uint8_t *p;
  int32_t n;
};

// DELTA_BINARY_PACKED of INT32 (bits 32) or INT64 (bits 64) values: the
// header (block size, a multiple of 128; miniblocks per block, block size /
// miniblocks a multiple of 32; total count; first value, zigzag), then
// blocks (min delta, zigzag; one bit width per miniblock, 0 to 64; the
// miniblocks, bit-packed).  Arithmetic wraps in 64 bits; INT32 values are
// the low 32 bits.  The stream must hold at least `want` values; its first
// `want` are stored in out (want entries).  Returns the bytes the whole
// stream takes (every block its total count needs), so that what follows it
// can be found.
std::size_t okf_delta_binary_decode(const uint8_t *in, std::size_t n, int bits,
                                    int64_t *out, int64_t want);
// The same for INT32 straight into 32-bit values.
std::size_t okf_delta_binary_decode32(const uint8_t *in, std::size_t n, int32_t *out,
                                      int64_t want);

// DELTA_LENGTH_BYTE_ARRAY: a DELTA_BINARY_PACKED stream of `want` or more
// lengths, then the values' bytes back to back.  out[i] views value i inside
// in.  Lengths must not be negative and the values must lie inside in.
// Scratch for the lengths comes from the arena.  Returns the bytes taken.
std::size_t okf_delta_length_decode(const uint8_t *in, std::size_t n, int64_t want,
                                    okf_pq_ref *out, okf_arena *arena);

// DELTA_BYTE_ARRAY: a DELTA_BINARY_PACKED stream of prefix lengths, then the
// suffixes as DELTA_LENGTH_BYTE_ARRAY; value i is the first prefix[i] bytes
// of value i - 1 followed by suffix i (prefix[0] must be 0; a prefix may not
// be longer than the value before).  The values are built in arena memory
// and out[i] views them.  The values together may take at most
// OKF_DELTA_BYTES_RATIO * n + 65536 bytes and at most 2^31 - 1 (refused
// before anything is built).  `fixed` > 0 (FIXED_LEN_BYTE_ARRAY) requires
// every value to be exactly that long.  Returns the bytes taken.
constexpr double OKF_DELTA_BYTES_RATIO = 4096.0;
std::size_t okf_delta_byte_array_decode(const uint8_t *in, std::size_t n, int64_t want,
                                        int32_t fixed, okf_pq_ref *out, okf_arena *arena);

// BYTE_STREAM_SPLIT of values of `width` bytes (4 or 8 for FLOAT, DOUBLE,
// INT32, INT64; the type length for FIXED_LEN_BYTE_ARRAY): n must be a
// multiple of width; the K = n / width values are stored as width streams of
// K bytes, byte k of value i at in[k * K + i].  K must be at least want; the
// first want values are written to out back to back, width bytes each, in
// their little-endian order (as PLAIN would have them).
void okf_byte_stream_split_decode(const uint8_t *in, std::size_t n, int width, int64_t want,
                                  uint8_t *out);

#endif
