// Page decompression: one entry for every codec, on the library's own cores
// and, when the package was configured with it, the system's Brotli decoder.
// Page compression: our Snappy and LZ4 compressors, zlib, and the system's
// Zstandard compressor when the package was configured with it.
#include "pq_codec_core.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

#include "gzip_core.h"
#include "lz4_core.h"
#include "okf_core.h"
#include "pq_format_core.h"
#include "snappy_core.h"
#include "zstd_core.h"

#ifdef OKF_HAVE_BROTLI
#include <brotli/decode.h>
#endif
#ifdef OKF_HAVE_ZSTD
#include <zstd.h>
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

// ---- compression ------------------------------------------------------------

namespace {

constexpr int ZSTD_LEVEL_DEFAULT = 3;
constexpr int GZIP_LEVEL_MIN = 1;
constexpr int GZIP_LEVEL_MAX = 9;
constexpr int GZIP_LEVEL_DEFAULT = 6;
// A Hadoop frame's header: the decompressed and the compressed length, each
// 4 bytes big-endian.
constexpr std::size_t HADOOP_HEADER = 8;
constexpr std::uint64_t MAX_U32 = 0xFFFFFFFFu;

// The largest Zstandard frame of n bytes, as the format's single-pass
// compressors bound it: n, a byte per 256, and up to 64 bytes for small
// inputs' headers.
inline std::size_t zstd_room(std::size_t n) {
  const std::size_t small = (std::size_t) 128 << 10;
  return n + (n >> 8) + (n < small ? (small - n) >> 11 : 0);
}

inline void put_be32(std::uint8_t *p, std::uint32_t v) {
  p[0] = (std::uint8_t) (v >> 24);
  p[1] = (std::uint8_t) (v >> 16);
  p[2] = (std::uint8_t) (v >> 8);
  p[3] = (std::uint8_t) v;
}

// Parquet's LZ4 codec: one Hadoop frame holding one block.  An empty page is
// the single block 0 without a frame, which readers of either framing take.
std::size_t compress_lz4_hadoop(const uint8_t *in, std::size_t n, uint8_t *out,
                                std::uint32_t *table) {
  if (n == 0) return okf_lz4_compress_block(in, n, out, table);
  if ((std::uint64_t) n > MAX_U32) okf_throw("lz4: %zu bytes are more than one frame takes", n);
  const std::size_t m = okf_lz4_compress_block(in, n, out + HADOOP_HEADER, table);
  put_be32(out, (std::uint32_t) n);
  put_be32(out + 4, (std::uint32_t) m);
  return HADOOP_HEADER + m;
}

const char *codec_prefix(int32_t codec) {
  switch (codec) {
    case OKF_CODEC_SNAPPY: return "snappy";
    case OKF_CODEC_GZIP: return "gzip";
    case OKF_CODEC_ZSTD: return "zstd";
    case OKF_CODEC_LZ4:
    case OKF_CODEC_LZ4_RAW: return "lz4";
    default: return "parquet";
  }
}

}  // namespace

bool okf_zstd_compress_available() {
#ifdef OKF_HAVE_ZSTD
  return true;
#else
  return false;
#endif
}

#ifdef OKF_HAVE_ZSTD
namespace {
constexpr int ZSTD_LEVEL_MIN = 1;
constexpr int ZSTD_LEVEL_MAX = 22;
// Frames of larger inputs get a window of 2^23 bytes (8 MiB); the compressor
// already gives smaller inputs a window no larger than they need.
constexpr int ZSTD_WINDOW_LOG = 23;
constexpr std::size_t ZSTD_WINDOW = (std::size_t) 1 << ZSTD_WINDOW_LOG;
}  // namespace

// The compressor's context is the library's own (malloc), freed before
// anything is thrown.
std::size_t okf_zstd_compress(int level, const uint8_t *in, std::size_t n, uint8_t *out,
                              std::size_t room) {
  if (level < ZSTD_LEVEL_MIN || level > ZSTD_LEVEL_MAX)
    okf_throw("zstd: compression level %d is not between 1 and 22", level);
  ZSTD_CCtx *c = ZSTD_createCCtx();
  if (c == nullptr) okf_throw_kind(OKF_ERR_IO, "zstd: no memory for the compressor");
  std::size_t r = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  if (!ZSTD_isError(r)) r = ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);
  if (!ZSTD_isError(r) && n > ZSTD_WINDOW)
    r = ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, ZSTD_WINDOW_LOG);
  if (!ZSTD_isError(r)) r = ZSTD_compress2(c, out, room, in, n);
  ZSTD_freeCCtx(c);
  if (ZSTD_isError(r)) okf_throw("zstd: %s", ZSTD_getErrorName(r));
  return r;
}
#else
std::size_t okf_zstd_compress(int, const uint8_t *, std::size_t, uint8_t *, std::size_t) {
  okf_throw("zstd: this build has no Zstandard compressor (install libzstd-dev and reinstall)");
}
#endif

bool okf_pq_codec_can_write(int32_t codec) {
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED:
    case OKF_CODEC_SNAPPY:
    case OKF_CODEC_GZIP:
    case OKF_CODEC_LZ4:
    case OKF_CODEC_LZ4_RAW:
      return true;
    case OKF_CODEC_ZSTD:
      return okf_zstd_compress_available();
    default:
      return false;
  }
}

std::size_t okf_pq_compress_room(int32_t codec, std::size_t n) {
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED:
      return n;
    case OKF_CODEC_SNAPPY:
      return okf_snappy_room(n);
    case OKF_CODEC_GZIP:
      return okf_gzip_room(n);
    case OKF_CODEC_LZ4_RAW:
      return okf_lz4_room(n);
    case OKF_CODEC_LZ4:
      return HADOOP_HEADER + okf_lz4_room(n);
    case OKF_CODEC_ZSTD:
      return okf_zstd_compress_available() ? zstd_room(n) : 0;
    default:
      return 0;
  }
}

std::size_t okf_pq_compress(int32_t codec, int level, const uint8_t *in, std::size_t n,
                            uint8_t *out, std::size_t room, okf_arena *arena) {
  if (!okf_pq_codec_can_write(codec)) {
    const char *name = okf_pq_codec_name(codec);
    // Without libzstd this throws the message that says what to install.
    if (codec == OKF_CODEC_ZSTD) okf_zstd_compress(ZSTD_LEVEL_DEFAULT, in, n, out, room);
    if (name != nullptr) okf_throw("parquet: this build cannot write %s pages", name);
    okf_throw("parquet: unknown codec %ld", (long) codec);
  }
  if ((double) n > OKF_MAX_CODEC_PAGE)
    okf_throw("%s: a page of %.0f bytes is more than this codec takes", codec_prefix(codec),
              (double) n);
  if (room < okf_pq_compress_room(codec, n))
    okf_throw("%s: %zu bytes of room for a page of %zu, fewer than the %zu needed",
              codec_prefix(codec), room, n, okf_pq_compress_room(codec, n));
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED:
      if (n > 0) std::memcpy(out, in, n);
      return n;
    case OKF_CODEC_SNAPPY:
      return okf_snappy_compress_fast(in, n, out);
    case OKF_CODEC_GZIP:
      if (level == 0) level = GZIP_LEVEL_DEFAULT;
      if (level < GZIP_LEVEL_MIN || level > GZIP_LEVEL_MAX)
        okf_throw("gzip: compression level %d is not between 1 and 9", level);
      return okf_gzip_deflate(in, n, level, out, room);
    case OKF_CODEC_ZSTD:
      return okf_zstd_compress(level == 0 ? ZSTD_LEVEL_DEFAULT : level, in, n, out, room);
    default: {
      std::uint32_t *table =
          static_cast<std::uint32_t *>(okf_arena_bytes(arena, OKF_LZ4_TABLE * sizeof(std::uint32_t)));
      if (codec == OKF_CODEC_LZ4_RAW) return okf_lz4_compress_block(in, n, out, table);
      return compress_lz4_hadoop(in, n, out, table);
    }
  }
}

namespace {

// CRC-32 eight bytes at a time, for short pages (zlib's crc32 spends more
// on setting up its wide loop than a page of a few hundred bytes takes).
// t[0] is the byte-wise table of zlib's reflected polynomial; t[k][b] is
// the CRC of byte b followed by k zero bytes.
struct crc_tables {
  uint32_t t[8][256];
};

constexpr crc_tables make_crc_tables() {
  crc_tables c{};
  for (uint32_t b = 0; b < 256; b++) {
    uint32_t x = b;
    for (int k = 0; k < 8; k++) x = (x >> 1) ^ (0xEDB88320u & (0u - (x & 1)));
    c.t[0][b] = x;
  }
  for (int k = 1; k < 8; k++)
    for (uint32_t b = 0; b < 256; b++)
      c.t[k][b] = (c.t[k - 1][b] >> 8) ^ c.t[0][c.t[k - 1][b] & 0xFF];
  return c;
}

constexpr crc_tables CRC = make_crc_tables();

uint32_t crc32_short(const uint8_t *p, std::size_t n) {
  const auto &t = CRC.t;
  uint32_t c = 0xFFFFFFFFu;
  for (; n >= 8; p += 8, n -= 8) {
    const uint32_t a = okf_load_le32(p) ^ c, b = okf_load_le32(p + 4);
    c = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
        t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
  }
  for (; n > 0; p++, n--) c = t[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return ~c;
}

}  // namespace

uint32_t okf_pq_crc32(const uint8_t *p, std::size_t n) {
  if (n < 4096) return crc32_short(p, n);
  uLong crc = crc32(0L, Z_NULL, 0);
  while (n > 0) {
    const uInt take = n > (1u << 30) ? (1u << 30) : (uInt) n;
    crc = crc32(crc, p, take);
    p += take;
    n -= take;
  }
  return (uint32_t) crc;
}
