// Page decompression through the dispatch, on pages made by the real
// libraries (oracles only; the package links none of them but zlib and,
// when configured with them, libbrotlidec and libzstd): every codec, wrong
// stated sizes, damaged pages, the largest sizes the dispatch allows.  Page
// compression through the dispatch: every codec it writes, read back by our
// decoders and by the real libraries.  The -D flags on the link line build
// the cores as configure does when it finds libbrotlidec and libzstd;
// without them, the test checks that Brotli pages are refused and that
// Zstandard pages cannot be written instead.
// link: -lsnappy -lzstd -llz4 -lbrotlienc -lbrotlidec -DOKF_HAVE_BROTLI -DOKF_HAVE_ZSTD
#include "check.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"

#include <brotli/encode.h>
#include <lz4.h>
#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

typedef std::vector<std::uint8_t> bytes;

static const int32_t ALL[] = {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP,
                              OKF_CODEC_BROTLI, OKF_CODEC_LZ4, OKF_CODEC_ZSTD,
                              OKF_CODEC_LZ4_RAW};

// Decompresses into exactly size bytes from the heap; the message on failure.
static bool run(int32_t codec, const bytes &page, std::size_t size, bytes &out,
                std::string *msg = nullptr) {
  okf_heap_arena heap;
  out.assign(size, 0xAA);
  out.shrink_to_fit();
  try {
    okf_pq_decompress(codec, page.empty() ? nullptr : page.data(), page.size(),
                      out.empty() ? nullptr : out.data(), size, &heap.arena);
  } catch (const okf_error &e) {
    if (msg) *msg = e.text;
    return false;
  }
  return true;
}

static bool fails_with(int32_t codec, const bytes &page, std::size_t size, const char *prefix) {
  bytes out;
  std::string msg;
  if (run(codec, page, size, out, &msg)) {
    std::printf("  %s: %zu-byte page to %zu bytes was taken\n", okf_pq_codec_name(codec),
                page.size(), size);
    return false;
  }
  if (msg.compare(0, std::strlen(prefix), prefix) != 0) {
    std::printf("  %s: \"%s\" does not start \"%s\"\n", okf_pq_codec_name(codec), msg.c_str(), prefix);
    return false;
  }
  return true;
}

// ---- pages made by the real compressors ------------------------------------------
static const char nothing[1] = {0};
static const char *src(const bytes &x) { return x.empty() ? nothing : (const char *) x.data(); }

static bytes make_snappy(const bytes &x) {
  std::size_t len = snappy_max_compressed_length(x.size());
  bytes c(len);
  if (snappy_compress(src(x), x.size(), (char *) c.data(), &len) != SNAPPY_OK) return bytes();
  c.resize(len);
  return c;
}

static bytes make_zlib(const bytes &x) {
  uLongf len = compressBound((uLong) x.size());
  bytes c(len);
  if (compress2(c.data(), &len, (const Bytef *) src(x), (uLong) x.size(), 9) != Z_OK) return bytes();
  c.resize(len);
  return c;
}

static bytes make_gzip(const bytes &x) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return bytes();
  bytes c(deflateBound(&z, (uLong) x.size()) + 32);
  z.next_in = (Bytef *) src(x);
  z.avail_in = (uInt) x.size();
  z.next_out = c.data();
  z.avail_out = (uInt) c.size();
  const int rc = deflate(&z, Z_FINISH);
  c.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? c : bytes();
}

static bytes make_zstd(const bytes &x, int level) {
  bytes c(ZSTD_compressBound(x.size()));
  const std::size_t m = ZSTD_compress(c.data(), c.size(), src(x), x.size(), level);
  if (ZSTD_isError(m)) return bytes();
  c.resize(m);
  return c;
}

static bytes make_lz4(const bytes &x) {
  bytes c(LZ4_compressBound((int) x.size()));
  const int m = LZ4_compress_default(src(x), (char *) c.data(), (int) x.size(), (int) c.size());
  c.resize(m > 0 ? m : 0);
  return c;
}

static void put_be32(bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back((std::uint8_t) (v >> s));
}

// Hadoop frames of at most frame bytes, each one block.
static bytes make_hadoop(const bytes &x, std::size_t frame) {
  bytes h;
  for (std::size_t at = 0; at < x.size(); at += frame) {
    const std::size_t m = x.size() - at < frame ? x.size() - at : frame;
    bytes c = make_lz4(bytes(x.begin() + at, x.begin() + at + m));
    put_be32(h, (std::uint32_t) m);
    put_be32(h, (std::uint32_t) c.size());
    h.insert(h.end(), c.begin(), c.end());
  }
  return h;
}

static bytes make_brotli(const bytes &x, int quality) {
  std::size_t len = BrotliEncoderMaxCompressedSize(x.size()) + 16;
  bytes c(len);
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, x.size(),
                             (const std::uint8_t *) src(x), &len, c.data()))
    return bytes();
  c.resize(len);
  return c;
}

static bytes make(int32_t codec, const bytes &x) {
  switch (codec) {
    case OKF_CODEC_UNCOMPRESSED: return x;
    case OKF_CODEC_SNAPPY: return make_snappy(x);
    case OKF_CODEC_GZIP: return make_gzip(x);
    case OKF_CODEC_BROTLI: return make_brotli(x, 9);
    case OKF_CODEC_LZ4: return make_hadoop(x, 65536);
    case OKF_CODEC_ZSTD: return make_zstd(x, 3);
    case OKF_CODEC_LZ4_RAW: return make_lz4(x);
  }
  return bytes();
}

static bytes make_text(std::size_t n, std::mt19937 &rng) {
  static const char *words[] = {"alpha ", "beta ", "gamma ", "row\n", "12.5 ", "Parquet "};
  std::string s;
  while (s.size() < n) s += words[rng() % 6];
  return bytes(s.begin(), s.begin() + n);
}

static const char *prefix_of(int32_t codec) {
  switch (codec) {
    case OKF_CODEC_SNAPPY: return "snappy: ";
    case OKF_CODEC_GZIP: return "gzip: ";
    case OKF_CODEC_BROTLI: return "brotli: ";
    case OKF_CODEC_ZSTD: return "zstd: ";
    case OKF_CODEC_LZ4:
    case OKF_CODEC_LZ4_RAW: return "lz4: ";
  }
  return "page holds ";
}

// ---- tests ----------------------------------------------------------------
static bool have_brotli = false;

// The codecs this build decodes.
static bool usable(int32_t codec) { return codec != OKF_CODEC_BROTLI || have_brotli; }

static void availability() {
  have_brotli = okf_pq_codec_available(OKF_CODEC_BROTLI);
#ifdef OKF_HAVE_BROTLI
  CHECK(have_brotli);
#else
  CHECK(!have_brotli);
  CHECK(fails_with(OKF_CODEC_BROTLI, make_brotli(bytes{1, 2, 3}, 5), 3,
                   "brotli: this build cannot read Brotli pages (install libbrotli-dev"));
#endif
  for (int32_t c : ALL) CHECK(okf_pq_codec_available(c) == usable(c));
  CHECK(!okf_pq_codec_available(OKF_CODEC_LZO));
  CHECK(!okf_pq_codec_available(8));
  CHECK(!okf_pq_codec_available(-1));
  CHECK(fails_with(OKF_CODEC_LZO, bytes{1, 2, 3}, 3, "parquet: this build cannot read LZO pages"));
  CHECK(fails_with(99, bytes{1, 2, 3}, 3, "parquet: unknown codec 99"));
}

static void every_codec() {
  std::mt19937 rng(3);
  const std::size_t sizes[] = {0, 1, 17, 1000, 65536, 200003};
  int decoded = 0;
  for (int32_t codec : ALL) {
    if (!usable(codec)) continue;
    for (std::size_t n : sizes) {
      for (int kind = 0; kind < 2; kind++) {
        bytes x = make_text(n, rng);
        if (kind == 1)
          for (auto &b : x) b = (std::uint8_t) rng();
        bytes page = make(codec, x), out;
        std::string msg;
        const bool ok = run(codec, page, n, out, &msg);
        if (!ok) std::printf("  %s %zu: %s\n", okf_pq_codec_name(codec), n, msg.c_str());
        CHECK(ok && out == x);
        decoded += ok;
        // The stated size must be the page's: one more or one fewer fails
        // with the codec's message.
        CHECK(fails_with(codec, page, n + 1, prefix_of(codec)));
        if (n > 0) CHECK(fails_with(codec, page, n - 1, prefix_of(codec)));
        // The page is within the bound the dispatch gives for its codec.
        CHECK((double) n <= okf_pq_codec_max_size(codec, (double) page.size()));
      }
    }
  }
  std::printf("every codec: %d pages decoded\n", decoded);

  // Other forms of the same codecs: a zlib stream under GZIP, several gzip
  // members, Zstandard at other levels, one Hadoop frame per page, a plain
  // block under LZ4, Brotli at its extremes.
  bytes x = make_text(300000, rng), out;
  CHECK(run(OKF_CODEC_GZIP, make_zlib(x), x.size(), out) && out == x);
  bytes two = make_gzip(bytes(x.begin(), x.begin() + 1000));
  bytes rest = make_gzip(bytes(x.begin() + 1000, x.end()));
  two.insert(two.end(), rest.begin(), rest.end());
  CHECK(run(OKF_CODEC_GZIP, two, x.size(), out) && out == x);
  for (int level : {-5, 1, 19})
    CHECK(run(OKF_CODEC_ZSTD, make_zstd(x, level), x.size(), out) && out == x);
  CHECK(run(OKF_CODEC_LZ4, make_hadoop(x, x.size()), x.size(), out) && out == x);
  CHECK(run(OKF_CODEC_LZ4, make_lz4(x), x.size(), out) && out == x);
  for (int q : {0, 5, 11})
    if (have_brotli) CHECK(run(OKF_CODEC_BROTLI, make_brotli(x, q), x.size(), out) && out == x);
}

static void messages() {
  std::mt19937 rng(4);
  bytes x = make_text(5000, rng), out;
  // UNCOMPRESSED: the page is the data.
  CHECK(fails_with(OKF_CODEC_UNCOMPRESSED, x, 4999, "page holds 5000 bytes, not the 4999 its header states"));
  CHECK(run(OKF_CODEC_UNCOMPRESSED, bytes(), 0, out));
  // SNAPPY: the stream's own length must be the page's.
  bytes s = make_snappy(x);
  CHECK(fails_with(OKF_CODEC_SNAPPY, s, 4000, "snappy: stream states 5000 bytes, not the page's 4000"));
  CHECK(fails_with(OKF_CODEC_SNAPPY, bytes(), 0, "snappy: bad length header"));
  CHECK(fails_with(OKF_CODEC_SNAPPY, bytes{0x80, 0x80, 0x04}, 65536,
                   "snappy: expected 65536 bytes, more than 0 compressed bytes can hold"));
  // GZIP, ZSTD, LZ4: their cores' own messages.
  CHECK(fails_with(OKF_CODEC_GZIP, bytes{1, 2, 3}, 3, "gzip: page did not decompress"));
  CHECK(fails_with(OKF_CODEC_ZSTD, bytes{1, 2, 3}, 3, "zstd: "));
  CHECK(fails_with(OKF_CODEC_LZ4_RAW, bytes(), 0, "lz4: empty block"));
  CHECK(fails_with(OKF_CODEC_LZ4, bytes{0, 0, 0, 9}, 9, "lz4: neither Hadoop frames"));
  CHECK(run(OKF_CODEC_LZ4, bytes(), 0, out));  // no frames
  // BROTLI: each outcome of the stream decoder.
  if (!have_brotli) return;
  bytes b = make_brotli(x, 9);
  CHECK(fails_with(OKF_CODEC_BROTLI, b, 4999, "brotli: page makes more than the 4999 bytes it states"));
  CHECK(fails_with(OKF_CODEC_BROTLI, b, 5001, "brotli: page makes 5000 bytes, not the 5001 it states"));
  bytes cut(b.begin(), b.end() - 3);
  CHECK(fails_with(OKF_CODEC_BROTLI, cut, 5000, "brotli: page ends inside its stream"));
  bytes more = b;
  more.push_back(0);
  CHECK(fails_with(OKF_CODEC_BROTLI, more, 5000, "brotli: page holds 1 bytes after its stream"));
  CHECK(fails_with(OKF_CODEC_BROTLI, bytes(), 0, "brotli: page ends inside its stream"));
  CHECK(fails_with(OKF_CODEC_BROTLI, bytes{0xFF, 0xFF, 0xFF, 0xFF}, 10, "brotli: damaged stream ("));
  CHECK(run(OKF_CODEC_BROTLI, make_brotli(bytes(), 5), 0, out));
}

// Damaged pages: every codec either fails with its own message or fills
// exactly the stated size (the buffers are exact, so ASan sees any stray).
static void damage() {
  std::mt19937 rng(8);
  bytes x = make_text(20000, rng), out;
  int cases = 0;
  for (int32_t codec : ALL) {
    if (!usable(codec)) continue;
    bytes page = make(codec, x);
    for (int t = 0; t < 600; t++) {
      bytes d = page;
      const int flips = 1 + rng() % 3;
      for (int f = 0; f < flips && !d.empty(); f++) d[rng() % d.size()] ^= (std::uint8_t) (1 + rng() % 255);
      if (t % 5 == 0 && !d.empty()) d.resize(rng() % d.size());
      const std::size_t size = t % 3 == 0 ? rng() % 30000 : x.size();
      std::string msg;
      if (!run(codec, d, size, out, &msg))
        CHECK(msg.compare(0, std::strlen(prefix_of(codec)), prefix_of(codec)) == 0);
      else
        CHECK(out.size() == size);
      cases++;
    }
  }
  std::printf("damaged pages: %d cases\n", cases);
}

// The bounds: the exact ratios the formats allow, and real extremes within them.
static void bounds() {
  CHECK(okf_pq_codec_max_size(OKF_CODEC_UNCOMPRESSED, 100) == 100);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_SNAPPY, 3) == 64 + 64);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_SNAPPY, 1e12) == OKF_MAX_CODEC_PAGE);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_GZIP, 10) == 10320 + 1024);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_GZIP, 1e10) == OKF_MAX_CODEC_PAGE);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_ZSTD, 10) == 327680);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_LZ4, 10) == 2550 + 64);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_LZ4_RAW, 10) == 2550 + 64);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_BROTLI, 14) == 5 * 16777216.0);
  CHECK(okf_pq_codec_max_size(OKF_CODEC_LZO, 10) == 0);
  CHECK(okf_pq_codec_max_size(42, 10) == 0);

  // Runs of zeros, the best case of every compressor.
  const bytes zeros(16u << 20, 0);
  int within = 0;
  for (int32_t codec : ALL) {
    if (!usable(codec)) continue;
    bytes page = codec == OKF_CODEC_BROTLI ? make_brotli(zeros, 11)
               : codec == OKF_CODEC_ZSTD ? make_zstd(zeros, 19)
               : codec == OKF_CODEC_GZIP ? make_zlib(zeros)
               : make(codec, zeros);
    const double bound = okf_pq_codec_max_size(codec, (double) page.size());
    CHECK((double) zeros.size() <= bound);
    within += (double) zeros.size() <= bound;
    bytes out;
    CHECK(run(codec, page, zeros.size(), out) && out == zeros);
    std::printf("  %-12s 16 MiB of zeros in %8zu bytes (%.0f per byte), bound %.0f\n",
                okf_pq_codec_name(codec), page.size(), (double) zeros.size() / page.size(), bound);
  }
  // An LZ4 block at the format's own ratio: one literal, then a match of
  // offset 1 whose length takes extension bytes of 255 to the end.
  bytes block = {0x1F, 'z', 1, 0};
  const std::size_t ext = 4000;
  for (std::size_t k = 0; k < ext; k++) block.push_back(255);
  block.push_back(0);
  block.push_back(0x50);
  for (int k = 0; k < 5; k++) block.push_back('e');
  const std::size_t size = 1 + 4 + 15 + 255 * ext + 5;
  bytes out;
  CHECK(run(OKF_CODEC_LZ4_RAW, block, size, out) && out[size - 6] == 'z');
  CHECK((double) size <= okf_pq_codec_max_size(OKF_CODEC_LZ4_RAW, (double) block.size()));
  std::printf("bounds: %d codecs hold 16 MiB of zeros within their bound\n", within);
}

// ---- compression ------------------------------------------------------------
static bytes make_numeric(std::size_t n, std::mt19937 &rng) {
  bytes x(n);
  std::int64_t v = 1000000;
  for (std::size_t i = 0; i < n; i += 8) {
    v += (std::int64_t) (rng() % 17) - 3;
    for (std::size_t k = 0; k < 8 && i + k < n; k++) x[i + k] = (std::uint8_t) (v >> (8 * k));
  }
  return x;
}

static bytes make_random(std::size_t n, std::mt19937 &rng) {
  bytes x(n);
  for (auto &b : x) b = (std::uint8_t) rng();
  return x;
}

static bytes make_runs(std::size_t n, std::mt19937 &rng) {
  bytes x;
  x.reserve(n);
  while (x.size() < n) {
    const std::size_t period = 1 + rng() % 19, len = 1 + rng() % 300;
    std::uint8_t pat[19];
    for (auto &p : pat) p = (std::uint8_t) rng();
    for (std::size_t k = 0; k < len && x.size() < n; k++) x.push_back(pat[k % period]);
  }
  return x;
}

static bytes make_kind(int kind, std::size_t n, std::mt19937 &rng) {
  switch (kind) {
    case 0: return make_text(n, rng);
    case 1: return make_numeric(n, rng);
    case 2: return make_random(n, rng);
    case 3: return make_runs(n, rng);
  }
  return bytes(n, 0);
}

// Compresses x through the dispatch into exactly the room it asks for; the
// message on failure.
static bool pack(int32_t codec, int level, const bytes &x, bytes &page, std::string *msg = nullptr,
                 std::size_t room = (std::size_t) -1) {
  okf_heap_arena heap;
  if (room == (std::size_t) -1) room = okf_pq_compress_room(codec, x.size());
  page.assign(room, 0xAA);
  page.shrink_to_fit();
  try {
    const std::size_t m = okf_pq_compress(codec, level, x.empty() ? nullptr : x.data(), x.size(),
                                          page.data(), page.size(), &heap.arena);
    if (m > room) return false;
    page.resize(m);
  } catch (const okf_error &e) {
    if (msg) *msg = e.text;
    return false;
  }
  return true;
}

// The real library reads our page as x.
static bool oracle_reads(int32_t codec, const bytes &page, const bytes &x) {
  bytes out(x.size() + 1);
  switch (codec) {
    case OKF_CODEC_SNAPPY: {
      std::size_t len = out.size();
      if (snappy_uncompress((const char *) page.data(), page.size(), (char *) out.data(), &len) !=
          SNAPPY_OK)
        return false;
      out.resize(len);
      return out == x;
    }
    case OKF_CODEC_ZSTD: {
      if (ZSTD_getFrameContentSize(page.data(), page.size()) != x.size()) return false;
      const std::size_t m = ZSTD_decompress(out.data(), out.size(), page.data(), page.size());
      if (ZSTD_isError(m)) return false;
      out.resize(m);
      return out == x;
    }
    case OKF_CODEC_LZ4_RAW:
    case OKF_CODEC_LZ4: {
      std::size_t at = 0;
      if (codec == OKF_CODEC_LZ4 && !x.empty()) {
        // One Hadoop frame around one block.
        if (page.size() < 8) return false;
        const std::uint32_t a = ((std::uint32_t) page[0] << 24) | ((std::uint32_t) page[1] << 16) |
                                ((std::uint32_t) page[2] << 8) | page[3];
        const std::uint32_t b = ((std::uint32_t) page[4] << 24) | ((std::uint32_t) page[5] << 16) |
                                ((std::uint32_t) page[6] << 8) | page[7];
        if (a != x.size() || b != page.size() - 8) return false;
        at = 8;
      }
      const int m = LZ4_decompress_safe((const char *) page.data() + at, (char *) out.data(),
                                        (int) (page.size() - at), (int) x.size());
      if (m < 0) return false;
      out.resize(m);
      return out == x;
    }
    default:
      return true;  // UNCOMPRESSED and GZIP: read by zlib itself through the dispatch
  }
}

// Window size of a Zstandard frame (its content size for a single segment).
static std::uint64_t zstd_window(const bytes &page) {
  const unsigned fhd = page[4];
  if (fhd & 0x20) return ZSTD_getFrameContentSize(page.data(), page.size());
  const unsigned wd = page[5];
  const std::uint64_t base = (std::uint64_t) 1 << (10 + (wd >> 3));
  return base + (base / 8) * (wd & 7);
}

static const int32_t WRITABLE[] = {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP,
                                   OKF_CODEC_LZ4, OKF_CODEC_ZSTD, OKF_CODEC_LZ4_RAW};

static bool compress_fails_with(int32_t codec, int level, const bytes &x, const char *prefix,
                                std::size_t room = (std::size_t) -1) {
  bytes page;
  std::string msg;
  if (pack(codec, level, x, page, &msg, room)) {
    std::printf("  compress %ld level %d was taken\n", (long) codec, level);
    return false;
  }
  if (msg.compare(0, std::strlen(prefix), prefix) != 0) {
    std::printf("  compress: \"%s\" does not start \"%s\"\n", msg.c_str(), prefix);
    return false;
  }
  return true;
}

static void compression() {
  const bool have_zstd = okf_zstd_compress_available();
#ifdef OKF_HAVE_ZSTD
  CHECK(have_zstd);
#else
  CHECK(!have_zstd);
  CHECK(compress_fails_with(OKF_CODEC_ZSTD, 3, bytes{1, 2, 3},
                            "zstd: this build has no Zstandard compressor (install libzstd-dev and "
                            "reinstall)",
                            64));
#endif
  for (int32_t c : WRITABLE) CHECK(okf_pq_codec_can_write(c) == (c != OKF_CODEC_ZSTD || have_zstd));
  for (int32_t c : {(int32_t) OKF_CODEC_BROTLI, (int32_t) OKF_CODEC_LZO, (int32_t) 8, (int32_t) -1}) {
    CHECK(!okf_pq_codec_can_write(c));
    CHECK(okf_pq_compress_room(c, 100) == 0);
  }
  CHECK(compress_fails_with(OKF_CODEC_BROTLI, 0, bytes{1, 2, 3}, "parquet: this build cannot write BROTLI pages", 64));
  CHECK(compress_fails_with(OKF_CODEC_LZO, 0, bytes{1, 2, 3}, "parquet: this build cannot write LZO pages", 64));
  CHECK(compress_fails_with(99, 0, bytes{1, 2, 3}, "parquet: unknown codec 99", 64));

  // Every writable codec at its levels, every kind of input, sizes around the
  // codecs' boundaries: read back by our decoders and by the libraries.
  std::mt19937 rng(11);
  const std::size_t sizes[] = {0, 1, 12, 13, 1000, 65535, 65536, 65537, (1u << 20) + 3};
  int packed = 0;
  for (int32_t codec : WRITABLE) {
    if (!okf_pq_codec_can_write(codec)) continue;
    std::vector<int> levels = {0};
    if (codec == OKF_CODEC_GZIP) levels = {0, 1, 6, 9};
    if (codec == OKF_CODEC_ZSTD) levels = {0, 1, 3, 9, 19, 22};
    for (std::size_t n : sizes) {
      for (int kind = 0; kind < 5; kind++) {
        const bytes x = make_kind(kind, n, rng);
        for (int level : levels) {
          if (level >= 19 && n > 100000 && kind != 0 && kind != 3) continue;  // slow, adds nothing
          bytes page, out;
          std::string msg;
          bool ok = pack(codec, level, x, page, &msg);
          if (!ok) std::printf("  compress %s level %d size %zu kind %d: %s\n",
                               okf_pq_codec_name(codec), level, n, kind, msg.c_str());
          ok = ok && run(codec, page, n, out, &msg) && out == x;
          if (!ok) std::printf("  read back %s level %d size %zu kind %d: %s\n",
                               okf_pq_codec_name(codec), level, n, kind, msg.c_str());
          CHECK(ok);
          const bool theirs = ok && oracle_reads(codec, page, x);
          if (ok && !theirs) std::printf("  oracle refuses %s level %d size %zu kind %d\n",
                                         okf_pq_codec_name(codec), level, n, kind);
          CHECK(theirs);
          packed += ok && theirs;
          if (ok && codec == OKF_CODEC_ZSTD) CHECK(zstd_window(page) <= 8388608);
          if (ok && kind == 4 && n > 65536 && codec != OKF_CODEC_UNCOMPRESSED) CHECK(page.size() < n / 16);
        }
      }
    }
  }
  std::printf("compression: %d pages written and read back twice\n", packed);

  // More than 8 MiB: the window stays at 8 MiB, the frame states its size,
  // and the high levels that would take a larger window still read back.
  if (have_zstd) {
    // Text, then zeros with a byte changed every 4 KiB: quick at every level.
    bytes big = make_text(300000, rng), page, out;
    big.resize(9u << 20, 0);
    for (std::size_t i = 300000; i < big.size(); i += 4096) big[i] = (std::uint8_t) rng();
    for (int level : {1, 19, 22}) {
      CHECK(pack(OKF_CODEC_ZSTD, level, big, page));
      CHECK(zstd_window(page) == 8388608);
      CHECK(run(OKF_CODEC_ZSTD, page, big.size(), out) && out == big);
      CHECK(oracle_reads(OKF_CODEC_ZSTD, page, big));
    }
  }

  // Bad levels and too little room, with each codec's message.
  const bytes x = make_text(5000, rng);
  CHECK(compress_fails_with(OKF_CODEC_GZIP, 10, x, "gzip: compression level 10 is not between 1 and 9"));
  CHECK(compress_fails_with(OKF_CODEC_GZIP, -1, x, "gzip: compression level -1"));
  if (have_zstd) {
    CHECK(compress_fails_with(OKF_CODEC_ZSTD, 23, x, "zstd: compression level 23 is not between 1 and 22"));
    CHECK(compress_fails_with(OKF_CODEC_ZSTD, -3, x, "zstd: compression level -3"));
  }
  for (int32_t codec : WRITABLE) {
    if (!okf_pq_codec_can_write(codec)) continue;
    const std::size_t room = okf_pq_compress_room(codec, x.size());
    CHECK(room >= x.size());
    const char *want = codec == OKF_CODEC_UNCOMPRESSED ? "parquet: " : prefix_of(codec);
    CHECK(compress_fails_with(codec, 0, x, want, room - 1));
  }
  // The levels that take none ignore it.
  bytes page;
  CHECK(pack(OKF_CODEC_SNAPPY, 99, x, page));
  CHECK(pack(OKF_CODEC_LZ4_RAW, -7, x, page));
}

int main() {
  compression();
  availability();
  every_codec();
  messages();
  damage();
  bounds();
  return check_summary("pq_codec");
}
