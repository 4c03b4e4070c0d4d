// gzip through zlib: page codec and whole-file passes.  Every stream is
// zeroed before its initialisation (zlib's own memory functions) and ended
// before any failure is thrown.
#include "gzip_core.h"

#include <zlib.h>

#include <climits>
#include <cstring>

#include "okf_core.h"

namespace {

// Input and output are offered to the whole-file inflater in pieces of at
// most 1 GiB.
constexpr std::size_t CHUNK = (std::size_t) 1 << 30;
// Output scratch of the counting pass.
constexpr std::size_t COUNT_ROOM = 16384;
// Counting-pass calls between two interrupt polls.
constexpr std::uint64_t POLL_EVERY = 256;

bool all_zero(const std::uint8_t *p, std::size_t n) {
  for (std::size_t k = 0; k < n; k++)
    if (p[k] != 0) return false;
  return true;
}

inline std::size_t smaller(std::size_t x, std::size_t y) { return x < y ? x : y; }

}  // namespace

std::size_t okf_gzip_room(std::size_t n) {
  // Without a stream zlib bounds the output for a 6-byte zlib wrapper; a
  // gzip wrapper takes 18, hence 12 more, then our 32 bytes of slack.
  const std::uint64_t b = (std::uint64_t) deflateBound(Z_NULL, (uLong) n) + 12 + 32;
  return b > UINT_MAX ? (std::size_t) UINT_MAX : (std::size_t) b;
}

std::size_t okf_gzip_deflate(const std::uint8_t *page, std::size_t n, int level,
                             std::uint8_t *out, std::size_t room) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  // deflateInit2 fails for want of memory (the callers give levels 0 to 9).
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    okf_throw_kind(OKF_ERR_IO, "gzip: deflateInit2 failed");
  if ((double) n > OKF_MAX_GZIP_INPUT) {
    deflateEnd(&z);
    okf_throw("gzip: a page of %.0f bytes is more than this codec takes", (double) n);
  }
  // deflateBound + 32 never runs short; zlib's room field holds at most
  // 2^32 - 1, which is still more than deflate writes for 4e9 bytes.
  std::uint64_t cap = (std::uint64_t) deflateBound(&z, (uLong) n) + 32;
  if (cap > UINT_MAX) cap = UINT_MAX;
  if (cap > room) {
    deflateEnd(&z);
    okf_throw("gzip: deflate failed (%d)", Z_BUF_ERROR);
  }
  z.next_in = (Bytef *) page;
  z.avail_in = (uInt) n;
  z.next_out = out;
  z.avail_out = (uInt) cap;
  const int rc = deflate(&z, Z_FINISH);
  const std::size_t m = (std::size_t) z.total_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) okf_throw("gzip: deflate failed (%d)", rc);
  return m;
}

void okf_gzip_inflate_page(const std::uint8_t *page, std::size_t n,
                           std::uint8_t *out, std::size_t s) {
  const bool magic = n >= 2 && page[0] == 0x1F && page[1] == 0x8B;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 15 + 32) != Z_OK) okf_throw("gzip: inflateInit2 failed");
  std::uint8_t spare = 0;
  z.next_in = (Bytef *) page;
  z.avail_in = (uInt) n;
  z.next_out = s > 0 ? out : &spare;
  z.avail_out = (uInt) s;
  int rc = inflate(&z, Z_FINISH);
  // Further gzip members (and only gzip members) follow a gzip page.
  while (rc == Z_STREAM_END && magic && z.avail_in > 0) {
    if (inflateReset2(&z, 15 + 16) != Z_OK) break;
    rc = inflate(&z, Z_FINISH);
  }
  const std::size_t produced = s - z.avail_out;
  const std::size_t left = z.avail_in;
  inflateEnd(&z);
  if (rc == Z_STREAM_END && left == 0 && produced == s) return;
  if (produced == s && left > 0)
    okf_throw("gzip: page holds data after its stated %.0f bytes", (double) s);
  okf_throw("gzip: page did not decompress to its stated %.0f bytes", (double) s);
}

const char *okf_gunzip_reason(const char *zlib_msg) {
  return zlib_msg != NULL ? zlib_msg : "not valid gzip data";
}

int okf_gunzip_pass(const std::uint8_t *in, std::size_t a, std::uint8_t *buf,
                    std::size_t b, double *produced, const char **reason,
                    double *trail, okf_gunzip_poll poll, void *ctx) {
  const bool counting = buf == NULL;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 15 + 16) != Z_OK) okf_throw("gzip: inflateInit2 failed");
  std::uint8_t scratch[COUNT_ROOM];
  std::uint64_t out = 0;   // bytes produced
  std::size_t given = 0;   // input bytes handed to zlib
  std::uint64_t k = 1;     // number of the next inflate call, for polling
  bool first = true;

  for (;;) {
    const bool due = counting ? k % POLL_EVERY == 0 : !first;
    first = false;
    if (due && poll != NULL && !poll(ctx)) {
      inflateEnd(&z);
      okf_throw("gzip: interrupted");
    }
    if (z.avail_in == 0 && given < a) {
      const std::size_t len = smaller(a - given, CHUNK);
      z.next_in = (Bytef *) (in + given);
      z.avail_in = (uInt) len;
      given += len;
    }
    std::size_t room;
    if (counting) {
      z.next_out = scratch;
      room = COUNT_ROOM;
    } else {
      z.next_out = buf + out;
      room = smaller(CHUNK, b - (std::size_t) out);
    }
    z.avail_out = (uInt) room;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out += room - z.avail_out;
    *produced = (double) out;

    if (rc == Z_OK) {
      k++;
      continue;
    }
    if (rc == Z_STREAM_END) {
      const std::size_t pos = given - z.avail_in;  // just after the member
      const std::size_t rest = a - pos;
      if (rest == 0 || all_zero(in + pos, rest)) {
        inflateEnd(&z);
        return 0;
      }
      if (rest < 2 || in[pos] != 0x1F || in[pos + 1] != 0x8B) {
        *trail = (double) pos;
        inflateEnd(&z);
        return 2;
      }
      if (inflateReset(&z) != Z_OK) {
        inflateEnd(&z);
        okf_throw("gzip: inflateReset failed");
      }
      const std::size_t len = smaller(rest, CHUNK);
      z.next_in = (Bytef *) (in + pos);
      z.avail_in = (uInt) len;
      given = pos + len;
      k++;
      continue;
    }
    if (rc == Z_MEM_ERROR) {
      inflateEnd(&z);
      okf_throw("gzip: not enough memory to inflate");
    }
    if (rc == Z_BUF_ERROR) {
      inflateEnd(&z);
      if (!counting && out >= b)
        okf_throw("gzip: the data inflated to more than it did when counted");
      *reason = "the data ends inside a gzip member";
      return 1;
    }
    // Z_DATA_ERROR, Z_STREAM_ERROR, Z_NEED_DICT (and nothing else that
    // inflate returns): zlib rejects the data.
    *reason = okf_gunzip_reason(z.msg);
    inflateEnd(&z);
    return 1;
  }
}

void okf_gunzip_fill(const std::uint8_t *in, std::size_t a, std::uint8_t *buf,
                     std::size_t count, okf_gunzip_poll poll, void *ctx) {
  double produced = 0, trail = 0;
  const char *reason = NULL;
  const int outcome = okf_gunzip_pass(in, a, count > 0 ? buf : NULL, count, &produced,
                                      &reason, &trail, poll, ctx);
  if (outcome != 0 || produced != (double) count)
    okf_throw("gzip: the data inflated differently a second time");
}
