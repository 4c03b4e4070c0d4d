// Page decompression: one entry for every codec, on the library's own cores
// and, when the package was configured with it, the system's Brotli decoder.
#include "pq_codec_core.h"

#include <cmath>
#include <cstring>

#include "gzip_core.h"
#include "lz4_core.h"
#include "okf_core.h"
#include "pq_format_core.h"
#include "snappy_core.h"
#include "zstd_core.h"

#ifdef OKF_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace {

// deflate makes at most 1032 bytes per compressed byte (a 258-byte match in
// 2 bits); the rest covers stream headers and stored blocks.
constexpr double GZIP_RATIO = 1032.0;
constexpr double GZIP_SLACK = 1024.0;
// An LZ4 block makes at most 255 bytes per byte (each length extension byte
// adds at most 255; a token with its offset makes at most 19 from 3 bytes).
constexpr double LZ4_RATIO = 255.0;
constexpr double LZ4_SLACK = 64.0;
// A Brotli meta-block makes at most 2^24 bytes, and one that makes any has a
// header of at least 20 bits (ISLAST, ISLASTEMPTY or ISUNCOMPRESSED, MNIBBLES
// and at least 16 bits of MLEN): so at most 2^24 bytes per 2.5 input bytes.
// Real streams stay below 2^21 per byte (16 MiB of zeros take 14 bytes).
constexpr double BROTLI_METABLOCK = 16777216.0;
constexpr double BROTLI_HEADER_BYTES = 2.5;

void decompress_snappy(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size) {
  std::uint64_t stated = 0;
  std::size_t head = 0;
  if (!okf_snappy_preamble(in, n, &stated, &head)) okf_throw("snappy: bad length header");
  if (stated != size)
    okf_throw("snappy: stream states %llu bytes, not the page's %llu", (unsigned long long) stated,
              (unsigned long long) size);
  if (okf_snappy_too_large(stated, n - head))
    okf_throw("snappy: expected %llu bytes, more than %llu compressed bytes can hold",
              (unsigned long long) stated, (unsigned long long) (n - head));
  okf_snappy_decode(in + head, n - head, out, size);
}

void decompress_gzip(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size) {
  // zlib counts both sides in 32 bits.
  if ((double) n > OKF_MAX_CODEC_PAGE)
    okf_throw("gzip: a page of %.0f bytes is more than this codec takes", (double) n);
  if ((double) size > OKF_MAX_CODEC_PAGE)
    okf_throw("gzip: page states %.0f bytes, more than this codec makes", (double) size);
  okf_gzip_inflate_page(in, n, out, size);
}

void decompress_zstd(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size,
                     okf_arena *arena) {
  zstd_state *st = static_cast<zstd_state *>(okf_arena_bytes(arena, sizeof(zstd_state)));
  std::uint8_t spare = 0;
  zstd_decompress(st, in, n, out != nullptr ? out : &spare, size);
}

#ifdef OKF_HAVE_BROTLI
// The streaming decoder, so that the stream must end exactly at the page's
// end with exactly size bytes.  Its state is the library's own (malloc),
// released before anything is thrown.
void decompress_brotli(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size) {
  BrotliDecoderState *s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) okf_throw("brotli: no memory for the decoder");
  std::uint8_t spare = 0;
  std::size_t avail_in = n, avail_out = size;
  const std::uint8_t *next_in = n > 0 ? in : &spare;
  std::uint8_t *next_out = size > 0 ? out : &spare;
  const BrotliDecoderResult r =
      BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
  const char *why = r == BROTLI_DECODER_RESULT_ERROR
                        ? BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s))
                        : nullptr;
  BrotliDecoderDestroyInstance(s);
  const std::size_t made = size - avail_out;
  switch (r) {
    case BROTLI_DECODER_RESULT_SUCCESS:
      if (made != size)
        okf_throw("brotli: page makes %zu bytes, not the %zu it states", made, size);
      if (avail_in != 0) okf_throw("brotli: page holds %zu bytes after its stream", avail_in);
      return;
    case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
      okf_throw("brotli: page makes more than the %zu bytes it states", size);
    case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
      okf_throw("brotli: page ends inside its stream, after %zu bytes", made);
    default:
      okf_throw("brotli: damaged stream (%s)", why != nullptr ? why : "unknown error");
  }
}
#endif

}  // namespace

bool okf_pq_codec_available(int32_t codec) {
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED:
    case OKF_CODEC_SNAPPY:
    case OKF_CODEC_GZIP:
    case OKF_CODEC_ZSTD:
    case OKF_CODEC_LZ4:
    case OKF_CODEC_LZ4_RAW:
      return true;
#ifdef OKF_HAVE_BROTLI
    case OKF_CODEC_BROTLI:
      return true;
#endif
    default:
      return false;
  }
}

// Unknown codecs and LZO, which nothing here reads, give 0.
double okf_pq_codec_max_size(int32_t codec, double n) {
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED:
      return n;
    case OKF_CODEC_SNAPPY: {
      // What okf_snappy_too_large lets through with all n bytes after the
      // preamble: a 3-byte copy makes at most 64 bytes.
      const double m = std::floor(64.0 * n / 3.0) + 64.0;
      return m < OKF_MAX_CODEC_PAGE ? m : OKF_MAX_CODEC_PAGE;
    }
    case OKF_CODEC_GZIP: {
      const double m = GZIP_RATIO * n + GZIP_SLACK;
      return m < OKF_MAX_CODEC_PAGE ? m : OKF_MAX_CODEC_PAGE;
    }
    case OKF_CODEC_ZSTD:
      return ZSTD_MAX_RATIO * n;
    case OKF_CODEC_LZ4:
    case OKF_CODEC_LZ4_RAW:
      return LZ4_RATIO * n + LZ4_SLACK;
    case OKF_CODEC_BROTLI:
      return BROTLI_METABLOCK * std::floor(n / BROTLI_HEADER_BYTES);
    default:
      return 0.0;
  }
}

void okf_pq_decompress(int32_t codec, const uint8_t *in, std::size_t n, uint8_t *out,
                       std::size_t size, okf_arena *arena) {
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED:
      if (n != size) okf_throw("page holds %zu bytes, not the %zu its header states", n, size);
      if (size > 0) std::memcpy(out, in, size);
      return;
    case OKF_CODEC_SNAPPY:
      decompress_snappy(in, n, out, size);
      return;
    case OKF_CODEC_GZIP:
      decompress_gzip(in, n, out, size);
      return;
    case OKF_CODEC_ZSTD:
      decompress_zstd(in, n, out, size, arena);
      return;
    case OKF_CODEC_LZ4_RAW:
      okf_lz4_decode_block(in, n, out, size);
      return;
    case OKF_CODEC_LZ4:
      okf_lz4_decode_hadoop(in, n, out, size);
      return;
#ifdef OKF_HAVE_BROTLI
    case OKF_CODEC_BROTLI:
      decompress_brotli(in, n, out, size);
      return;
#else
    case OKF_CODEC_BROTLI:
      okf_throw("brotli: this build cannot read Brotli pages (install libbrotli-dev, then "
                "reinstall the package)");
#endif
    default: {
      const char *name = okf_pq_codec_name(codec);
      if (name != nullptr) okf_throw("parquet: this build cannot read %s pages", name);
      okf_throw("parquet: unknown codec %ld", (long) codec);
    }
  }
}
