// Page decompression: one entry for every codec the reader knows, on the
// library's own cores (Snappy, gzip, Zstandard, LZ4) and the system's
// Brotli decoder when the package was built with it.  R-free.
#ifndef PQ_CODEC_CORE_H
#define PQ_CODEC_CORE_H

#include <cstddef>
#include <cstdint>

#include "okf_arena_core.h"

// True when this build can decompress pages of the codec (OKF_CODEC_*).
// UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4, LZ4_RAW always; BROTLI when built
// with libbrotlidec; LZO never.
bool okf_pq_codec_available(int32_t codec);

// Largest uncompressed size a page of n compressed bytes can have in the
// codec's format (a bound from the format, used to refuse page headers that
// state more before anything is allocated).
double okf_pq_codec_max_size(int32_t codec, double n);

// Decompresses the page in[0, n) into exactly size bytes at out (out may be
// null when size is 0).  Scratch (the Zstandard decoder's state) comes from
// the arena.  Throws okf_error with the codec's own message ("snappy: ...",
// "gzip: ...", "zstd: ...", "lz4: ...", "brotli: ...") when the page is
// damaged or does not make exactly size bytes.  The codec must be available.
void okf_pq_decompress(int32_t codec, const uint8_t *in, std::size_t n, uint8_t *out,
                       std::size_t size, okf_arena *arena);

#endif
