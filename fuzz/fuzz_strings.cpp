// libFuzzer target: PLAIN BYTE_ARRAY values and the UTF-8 test on untrusted
// bytes.  Each value's verdict is checked against a byte-range grammar of
// well-formed UTF-8 written here, and the walk must stay inside the buffer.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pq_rows_core.h"

namespace {

bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// RFC 3629's grammar, with NUL refused first.
int ref_utf8(const unsigned char *p, uint64_t n) {
  for (uint64_t i = 0; i < n; i++)
    if (p[i] == 0) return OKF_UTF8_NUL;
  uint64_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    uint64_t r = n - i;
    auto t = [&](uint64_t k, unsigned lo, unsigned hi) { return r > k && in(p[i + k], lo, hi); };
    if (b < 0x80) { i += 1; continue; }
    if (in(b, 0xC2, 0xDF) && t(1, 0x80, 0xBF)) { i += 2; continue; }
    if (b == 0xE0 && t(1, 0xA0, 0xBF) && t(2, 0x80, 0xBF)) { i += 3; continue; }
    if ((in(b, 0xE1, 0xEC) || in(b, 0xEE, 0xEF)) && t(1, 0x80, 0xBF) && t(2, 0x80, 0xBF)) { i += 3; continue; }
    if (b == 0xED && t(1, 0x80, 0x9F) && t(2, 0x80, 0xBF)) { i += 3; continue; }
    if (b == 0xF0 && t(1, 0x90, 0xBF) && t(2, 0x80, 0xBF) && t(3, 0x80, 0xBF)) { i += 4; continue; }
    if (in(b, 0xF1, 0xF3) && t(1, 0x80, 0xBF) && t(2, 0x80, 0xBF) && t(3, 0x80, 0xBF)) { i += 4; continue; }
    if (b == 0xF4 && t(1, 0x80, 0x8F) && t(2, 0x80, 0xBF) && t(3, 0x80, 0xBF)) { i += 4; continue; }
    return OKF_UTF8_BAD;
  }
  return OKF_UTF8_OK;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  // The bytes in a buffer of their exact size, so any read past it is caught.
  std::vector<unsigned char> buf(data, data + size);
  const unsigned char *p = buf.data();
  int64_t len = (int64_t) size;

  // The whole input and each suffix of it as one value.
  for (int64_t s = 0; s < len && s < 16; s++)
    check(okf_utf8_check(p + s, (uint64_t) (len - s)) == ref_utf8(p + s, (uint64_t) (len - s)),
          "utf8 verdict");

  // The input as a run of values.
  int64_t off = 0;
  while (off < len) {
    int64_t before = off;
    uint32_t L = 0;
    int st = okf_byte_array_next(p, len, &off, &L);
    if (st != OKF_BYTES_OK) {
      check(off == before, "offset kept on failure");
      if (st == OKF_BYTES_SHORT_LENGTH) check(len - off < 4, "short length");
      if (st == OKF_BYTES_SHORT_VALUE) check((int64_t) L > len - off - 4, "short value");
      if (st == OKF_BYTES_NUL || st == OKF_BYTES_NOT_UTF8)
        check(ref_utf8(p + off + 4, L) == (st == OKF_BYTES_NUL ? OKF_UTF8_NUL : OKF_UTF8_BAD),
              "value verdict");
      break;
    }
    check(off == before + 4 + (int64_t) L && off <= len, "offset advanced");
    check(ref_utf8(p + before + 4, L) == OKF_UTF8_OK, "accepted value");
  }
  return 0;
}
