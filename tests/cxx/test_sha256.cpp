// Both SHA-256 engines against OpenSSL's SHA-256, in one piece and in pieces.
// link: -lcrypto
#include "check.h"
#include "digest_core.h"

#include <openssl/sha.h>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// Digest through okf_sha256_update in pieces whose sizes cycle through `sizes`.
static void pieces(const unsigned char *p, size_t n, const std::vector<size_t> &sizes,
                   unsigned char out[32]) {
  okf_sha256_ctx ctx;
  okf_sha256_init(&ctx);
  size_t i = 0, k = 0;
  while (i < n) {
    size_t take = sizes[k++ % sizes.size()];
    if (take > n - i) take = n - i;
    okf_sha256_update(&ctx, p + i, take);
    i += take;
    CHECK_MSG(ctx.buffered == ctx.total % 64, "buffered invariant");
  }
  okf_sha256_final(&ctx, out);
}

int main() {
  std::mt19937_64 rng(20261213);
  std::vector<unsigned char> big(3 * 1024 * 1024 + 17);
  for (auto &b : big) b = (unsigned char) rng();

  // FIPS 180-4 examples.
  unsigned char d[32], ref[32];
  char hex[65];
  okf_sha256("abc", 3, d);
  okf_digest_hex(d, hex);
  CHECK(std::strcmp(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") == 0);
  okf_sha256("", 0, d);
  okf_digest_hex(d, hex);
  CHECK(std::strcmp(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855") == 0);

  // The engines agree block for block, from any alignment.
  bool shani = okf_sha256_have_shani();
  std::printf("SHA extensions: %s\n", shani ? "yes" : "no (portable engine only)");
  for (size_t nb = 0; nb <= 40; nb++) {
    for (size_t off = 0; off < 4; off++) {
      std::uint32_t s1[8], s2[8];
      for (int i = 0; i < 8; i++) s1[i] = s2[i] = (std::uint32_t) rng();
      okf_sha256_blocks_portable(s1, big.data() + off, nb);
      okf_sha256_blocks_shani(s2, big.data() + off, nb);
      CHECK(std::memcmp(s1, s2, sizeof s1) == 0);
    }
  }

  // Every length 0..300 and a few large ones, against OpenSSL; and in pieces.
  std::vector<size_t> lens;
  for (size_t n = 0; n <= 300; n++) lens.push_back(n);
  for (size_t n : {size_t{4095}, size_t{4096}, size_t{65535}, size_t{65536}, size_t{65537},
                   size_t{1000003}, big.size()})
    lens.push_back(n);
  const std::vector<std::vector<size_t>> cuts = {{1}, {63}, {64}, {1000}, {1, 63, 64, 65, 7}, {127, 3}};
  for (size_t n : lens) {
    const unsigned char *p = big.data() + (n % 5);
    if (n + 5 > big.size()) p = big.data();
    SHA256(p, n, ref);
    okf_sha256(p, n, d);
    CHECK(std::memcmp(d, ref, 32) == 0);
    for (auto &c : cuts) {
      if (n > 70000 && c[0] == 1) continue;  // keep the run short
      pieces(p, n, c, d);
      CHECK(std::memcmp(d, ref, 32) == 0);
    }
  }

  return check_summary("sha256");
}
