// SHA-256 of 64 MiB: our engines against OpenSSL's (EVP) in the same run.
// Run from the repository root:
//   g++ -std=c++17 -O2 -Isrc bench/bench_sha256.cpp src/digest_core.cpp -o /tmp/bench_sha256 -lcrypto && /tmp/bench_sha256
#include "digest_core.h"

#include <openssl/evp.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

// Returns the fastest of 7 wall-clock runs, so one slow run caused by scheduling or cold caches
// does not count; the 1e9 start is replaced by the first real timing.
static double seconds_of(void (*f)(const std::vector<unsigned char> &, unsigned char *),
                         const std::vector<unsigned char> &buf, unsigned char *out) {
  double best = 1e9;
  for (int rep = 0; rep < 7; rep++) {
    auto t0 = std::chrono::steady_clock::now();
    f(buf, out);
    auto t1 = std::chrono::steady_clock::now();
    double s = std::chrono::duration<double>(t1 - t0).count();
    if (s < best) best = s;
  }
  return best;
}

static void ours(const std::vector<unsigned char> &b, unsigned char *out) {
  okf_sha256(b.data(), b.size(), out);
}

// Only b.size() / 64 whole blocks go through the block function, with no padding or length block,
// so p holds the state after the data rather than a finished digest and is never compared.
static void portable(const std::vector<unsigned char> &b, unsigned char *out) {
  okf_sha256_ctx ctx;
  okf_sha256_init(&ctx);
  okf_sha256_blocks_portable(ctx.state, b.data(), b.size() / 64);
  std::memcpy(out, ctx.state, 32);
}

// A fresh EVP context is allocated and freed inside each timed call, so the library's setup cost
// is part of its figure; n receives the digest length.
static void openssl(const std::vector<unsigned char> &b, unsigned char *out) {
  EVP_MD_CTX *c = EVP_MD_CTX_new();
  unsigned int n = 0;
  EVP_DigestInit_ex(c, EVP_sha256(), nullptr);
  EVP_DigestUpdate(c, b.data(), b.size());
  EVP_DigestFinal_ex(c, out, &n);
  EVP_MD_CTX_free(c);
}

int main() {
  // 64u << 20 is 67,108,864 bytes, a whole number of 64-byte blocks, filled from a fixed seed so
  // every run hashes the same data.
  std::vector<unsigned char> buf(64u << 20);
  std::mt19937_64 rng(1);
  for (auto &x : buf) x = (unsigned char) rng();
  unsigned char a[32], b[32], p[32];
  double t_ours = seconds_of(ours, buf, a);
  double t_ssl = seconds_of(openssl, buf, b);
  double t_port = seconds_of(portable, buf, p);
  // Only okf_sha256 and OpenSSL produce full digests, so these two are the only pair checked
  // against each other.
  if (std::memcmp(a, b, 32) != 0) { std::printf("digests differ!\n"); return 1; }
  double mib = buf.size() / 1048576.0;
  std::printf("engine: %s\n", okf_sha256_have_shani() ? "SHA extensions" : "portable");
  std::printf("okf_sha256      %8.1f MiB/s\n", mib / t_ours);
  std::printf("OpenSSL EVP     %8.1f MiB/s\n", mib / t_ssl);
  std::printf("portable engine %8.1f MiB/s\n", mib / t_port);
  // Ratios are time over time, so above 1 means the first engine is faster: OpenSSL at 0.2 s
  // against ours at 0.1 s prints 2.000.
  std::printf("ratio okf/OpenSSL: %.3f (portable/OpenSSL: %.3f)\n", t_ssl / t_ours, t_ssl / t_port);
  return 0;
}
