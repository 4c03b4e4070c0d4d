// gzip core paths that R cannot reach: the interrupt of a pass, a filling
// pass that disagrees with its count, the reason for rejected data without a
// zlib message, and the compressor's room.  Built with AddressSanitizer, whose
// leak check at exit also shows that every failing path ended its stream.
#include "check.h"
#include "gzip_core.h"
#include "okf_core.h"

#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Runs f and returns the message it threw, or "" when it did not throw.
template <class F> static std::string thrown(F &&f) {
  try {
    f();
  } catch (const okf_error &e) {
    return e.text;
  }
  return "";
}

static std::vector<std::uint8_t> member(const std::vector<std::uint8_t> &x, int level) {
  std::vector<std::uint8_t> out(okf_gzip_room(x.size()));
  out.resize(okf_gzip_deflate(x.data(), x.size(), level, out.data(), out.size()));
  return out;
}

struct poll_state {
  int calls;
  int stop_at;
};

static bool poll_counting(void *ctx) {
  poll_state *p = (poll_state *) ctx;
  p->calls++;
  return p->calls < p->stop_at;
}

int main() {
  std::vector<std::uint8_t> zeros(64u << 20, 0);
  std::vector<std::uint8_t> bomb = member(zeros, 9);
  std::vector<std::uint8_t> text(200000);
  for (std::size_t i = 0; i < text.size(); i++) text[i] = (std::uint8_t) ("abcdefgh"[i % 7] + i / 5000);
  std::vector<std::uint8_t> two = member(text, 9), m2 = member(text, 0);
  two.insert(two.end(), m2.begin(), m2.end());

  double produced = 0, trail = 0;
  const char *reason = NULL;

  // The counting pass polls before its 256th call, and every 256 after.
  poll_state p = {0, 1000000};
  CHECK(okf_gunzip_pass(bomb.data(), bomb.size(), NULL, 0, &produced, &reason, &trail,
                        poll_counting, &p) == 0);
  CHECK(produced == (double) zeros.size());
  CHECK(p.calls == (int) (zeros.size() / 16384 / 256) - 1 || p.calls == (int) (zeros.size() / 16384 / 256));
  for (int stop = 1; stop <= 3; stop++) {
    poll_state q = {0, stop};
    CHECK(thrown([&] {
      okf_gunzip_pass(bomb.data(), bomb.size(), NULL, 0, &produced, &reason, &trail, poll_counting, &q);
    }) == "gzip: interrupted");
    CHECK(q.calls == stop);
  }

  // The filling pass polls before every call but the first.
  std::vector<std::uint8_t> out(2 * text.size());
  poll_state f = {0, 1000000};
  okf_gunzip_fill(two.data(), two.size(), out.data(), out.size(), poll_counting, &f);
  CHECK(std::memcmp(out.data(), text.data(), text.size()) == 0);
  CHECK(std::memcmp(out.data() + text.size(), text.data(), text.size()) == 0);
  CHECK(f.calls >= 1);
  poll_state g = {0, 1};
  CHECK(thrown([&] { okf_gunzip_fill(two.data(), two.size(), out.data(), out.size(), poll_counting, &g); })
        == "gzip: interrupted");

  // A filling pass that meets more data, or other data, than was counted.
  CHECK(thrown([&] { okf_gunzip_fill(two.data(), two.size(), out.data(), text.size(), NULL, NULL); })
        == "gzip: the data inflated to more than it did when counted");
  CHECK(thrown([&] { okf_gunzip_fill(two.data(), two.size(), out.data(), out.size() + 1, NULL, NULL); })
        == "gzip: the data inflated differently a second time");
  std::vector<std::uint8_t> junk(two);
  junk.push_back(7);
  CHECK(thrown([&] { okf_gunzip_fill(junk.data(), junk.size(), out.data(), out.size(), NULL, NULL); })
        == "gzip: the data inflated differently a second time");
  CHECK(thrown([&] { okf_gunzip_fill(two.data(), 0, NULL, 0, NULL, NULL); })
        == "gzip: the data inflated differently a second time");

  CHECK(std::strcmp(okf_gunzip_reason(NULL), "not valid gzip data") == 0);
  CHECK(std::strcmp(okf_gunzip_reason("invalid block type"), "invalid block type") == 0);

  // Room: never less than the stream's own bound + 32, never more than zlib
  // can be offered.  At 4e9 bytes and level 9 that bound is past 2^32 - 1.
  const std::size_t sizes[] = {0, 1, 100, 16383, 65536, 1000000, 123456789, 3000000000u, 4000000000u};
  for (std::size_t n : sizes) {
    for (int level : {0, 9}) {
      z_stream z;
      std::memset(&z, 0, sizeof z);
      CHECK(deflateInit2(&z, level, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) == Z_OK);
      unsigned long long want = (unsigned long long) deflateBound(&z, (uLong) n) + 32;
      deflateEnd(&z);
      if (want > UINT_MAX) want = UINT_MAX;
      CHECK(okf_gzip_room(n) >= want);
      CHECK(okf_gzip_room(n) <= UINT_MAX);
    }
  }
  CHECK(okf_gzip_room(4000000000u) == UINT_MAX);

  std::uint8_t small[64];
  CHECK(thrown([&] { okf_gzip_deflate(text.data(), text.size(), 9, small, sizeof small); })
        == "gzip: deflate failed (-5)");
  // The size test comes before the page is read.
  CHECK(thrown([&] { okf_gzip_deflate(small, 4000000001u, 9, small, sizeof small); })
        == "gzip: a page of 4000000001 bytes is more than this codec takes");

  // Page verdicts leave nothing behind either.
  std::vector<std::uint8_t> page(text.size());
  for (int i = 0; i < 1000; i++) {
    CHECK(thrown([&] { okf_gzip_inflate_page(two.data(), two.size(), page.data(), page.size()); })
          == "gzip: page holds data after its stated 200000 bytes");
  }

  return check_summary("gzip core");
}
