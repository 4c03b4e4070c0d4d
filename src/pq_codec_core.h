// Page decompression: one entry for every codec the reader knows, on the
// library's own cores (Snappy, gzip, Zstandard, LZ4) and the system's
// Brotli decoder when the package was built with it.  Page compression for
// the writer: our own Snappy and LZ4 compressors, zlib's deflate and the
// system's Zstandard compressor when the package was built with it.  R-free.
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

// The CRC-32 of n bytes (zlib's: the polynomial of the pages' crc field).
uint32_t okf_pq_crc32(const uint8_t *p, std::size_t n);

// ---- compression ------------------------------------------------------------

// True when this build has the system's Zstandard compressor (libzstd).
bool okf_zstd_compress_available();

// Compresses n bytes as one Zstandard frame at level (1 to 22) into out,
// which holds room bytes (at least okf_pq_compress_room(OKF_CODEC_ZSTD, n)).
// The frame states its content size and has no checksum; its window is at
// most 8 MiB (2^23), which every decoder takes (ours takes at most the larger
// of 8 MiB and the stated size).  Returns the frame's length.  Throws
// okf_error ("zstd: ...") for a level outside 1 to 22, too little room, or
// a build without libzstd.
std::size_t okf_zstd_compress(int level, const uint8_t *in, std::size_t n, uint8_t *out,
                              std::size_t room);

// True when this build can compress pages with the codec: UNCOMPRESSED,
// SNAPPY, GZIP, LZ4 (one Hadoop frame around one block), LZ4_RAW always;
// ZSTD when built with libzstd; BROTLI and LZO never.
bool okf_pq_codec_can_write(int32_t codec);

// Bytes of out that okf_pq_compress needs for n input bytes (n at most
// OKF_MAX_CODEC_PAGE); 0 for a codec it cannot write.
std::size_t okf_pq_compress_room(int32_t codec, std::size_t n);

// Compresses the page in[0, n) with the codec into out, which holds room
// bytes (at least okf_pq_compress_room(codec, n)); returns the compressed
// length.  level is the codec's own: GZIP 1 to 9, ZSTD 1 to 22, 0 for their
// defaults (6 and 3); the others take none and ignore it.  Snappy pages come
// from okf_snappy_compress_fast.  arena is for scratch (the LZ4 hash table).
// Throws okf_error with the codec's own message ("snappy: ...", "gzip: ...",
// "zstd: ...", "lz4: ...", or "parquet: ..." for a codec it cannot write)
// on a bad level, too little room or too large a page.
std::size_t okf_pq_compress(int32_t codec, int level, const uint8_t *in, std::size_t n,
                            uint8_t *out, std::size_t room, okf_arena *arena);

#endif
