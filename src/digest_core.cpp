// SHA-256 with two engines: a portable one and one on the x86 SHA
// extensions, chosen once per process from cpuid.  Both compress whole
// blocks straight from the caller's memory.
#include "digest_core.h"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Selects whether the cpuid probe and the SHA-extensions engine are compiled; other builds route
// that engine to the portable one.
#define OKF_SHA_X86 1
#include <cpuid.h>
#include <immintrin.h>
#else
#define OKF_SHA_X86 0
#endif

namespace {

// The 64 round constants, one per round; the SHA-extensions engine adds them to the message four
// at a time from okf_k[4 * j].
const std::uint32_t okf_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
    0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
    0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
    0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
    0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
    0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Callers pass n from 2 to 25; n = 0 would shift by 32, which C++ leaves undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// Big-endian: bytes 01 02 03 04 give 0x01020304.
inline std::uint32_t load_be32(const unsigned char *p) {
  return (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 |
         (std::uint32_t) p[2] << 8 | (std::uint32_t) p[3];
}

bool detect_shani() {
#if OKF_SHA_X86
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  // Leaf 1 ECX bits 9 and 19 are SSSE3 and SSE4.1; leaf 7, subleaf 0, EBX bit 29 is SHA.
  bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  bool sha = (b >> 29) & 1;
  return ssse3 && sse41 && sha;
#else
  return false;
#endif
}

// Every block of one update goes through here.
inline void compress(std::uint32_t state[8], const unsigned char *p,
                     std::uint64_t nblocks) {
  // The check is cached, so choosing the engine costs no cpuid per call.
  if (okf_sha256_have_shani())
    okf_sha256_blocks_shani(state, p, nblocks);
  else
    okf_sha256_blocks_portable(state, p, nblocks);
}

}  // namespace

bool okf_sha256_have_shani() {
  // Decided once; cpuid is slow under a hypervisor.
  static const bool have = detect_shani();
  return have;
}

void okf_sha256_blocks_portable(std::uint32_t state[8], const unsigned char *p,
                                std::uint64_t nblocks) {
  // Each block expands its 16 message words to 64 schedule words, runs 64 rounds, then adds the
  // result into state.
  for (; nblocks > 0; nblocks--, p += 64) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; t++) w[t] = load_be32(p + 4 * t);
    for (int t = 16; t < 64; t++) {
      std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int t = 0; t < 64; t++) {
      std::uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      std::uint32_t ch = (e & f) ^ (~e & g);
      std::uint32_t t1 = h + S1 + ch + okf_k[t] + w[t];
      std::uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      std::uint32_t t2 = S0 + maj;
      h = g; g = f; f = e; e = d + t1;
      d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
  }
}

#if OKF_SHA_X86
// The state is kept as the two lanes the SHA instructions use, ABEF and
// CDGH.  Message words are 4 to a vector: group j (j >= 4) is
//   msg2(msg1(M[j-4], M[j-3]) + (M[j-2] words 1-3, M[j-1] word 0), M[j-1]).
__attribute__((target("sha,sse4.1,ssse3")))
void okf_sha256_blocks_shani(std::uint32_t state[8], const unsigned char *p,
                             std::uint64_t nblocks) {
  // Reverses the bytes inside each 32-bit lane so the loaded words become the big-endian message
  // words.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128((const __m128i *) &state[0]);
  __m128i hgfe = _mm_loadu_si128((const __m128i *) &state[4]);
  // state holds A..H in order; these shuffles regroup it into the ABEF and CDGH lanes the rounds
  // instruction takes.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i s0 = _mm_alignr_epi8(cdab, efgh, 8);      // ABEF
  __m128i s1 = _mm_blend_epi16(efgh, cdab, 0xF0);   // CDGH
  for (; nblocks > 0; nblocks--, p += 64) {
    // Kept for the feed-forward addition after the 64 rounds.
    __m128i save0 = s0, save1 = s1;
    __m128i m[4];
    for (int j = 0; j < 4; j++)
      m[j] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *) (p + 16 * j)), bswap);
#pragma GCC unroll 16
    // Sixteen groups of four rounds; m is a ring of four vectors indexed by j & 3, so group j
    // overwrites the slot of group j - 4.
    for (int j = 0; j < 16; j++) {
      if (j >= 4) {
        __m128i prev = m[(j - 1) & 3], prev2 = m[(j - 2) & 3];
        __m128i x = _mm_sha256msg1_epu32(m[j & 3], m[(j - 3) & 3]);
        x = _mm_add_epi32(x, _mm_alignr_epi8(prev, prev2, 4));
        m[j & 3] = _mm_sha256msg2_epu32(x, prev);
      }
      __m128i wk = _mm_add_epi32(m[j & 3], _mm_loadu_si128((const __m128i *) &okf_k[4 * j]));
      // Each rnds2 does two rounds from the low two words of wk; shuffle 0x0E brings words 2 and 3
      // down for the next two.
      s1 = _mm_sha256rnds2_epu32(s1, s0, wk);
      s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(wk, 0x0E));
    }
    s0 = _mm_add_epi32(s0, save0);
    s1 = _mm_add_epi32(s1, save1);
  }
  // Undoes the lane regrouping so state is back in A..H order.
  __m128i feba = _mm_shuffle_epi32(s0, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(s1, 0xB1);
  _mm_storeu_si128((__m128i *) &state[0], _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128((__m128i *) &state[4], _mm_alignr_epi8(dchg, feba, 8));
}
#else
void okf_sha256_blocks_shani(std::uint32_t state[8], const unsigned char *p,
                             std::uint64_t nblocks) {
  okf_sha256_blocks_portable(state, p, nblocks);
}
#endif

void okf_sha256_init(okf_sha256_ctx *ctx) {
  static const std::uint32_t h0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                      0xa54ff53a, 0x510e527f, 0x9b05688c,
                                      0x1f83d9ab, 0x5be0cd19};
  // The standard initial hash values.
  std::memcpy(ctx->state, h0, sizeof h0);
  ctx->total = 0;
  ctx->buffered = 0;
}

void okf_sha256_block(okf_sha256_ctx *ctx, const unsigned char *block) {
  compress(ctx->state, block, 1);
}

void okf_sha256_update(okf_sha256_ctx *ctx, const void *data, std::uint64_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  ctx->total += n;
  // A partial block left by an earlier call is topped up first.
  if (ctx->buffered != 0) {
    std::uint64_t take = 64 - ctx->buffered;
    if (take > n) take = n;
    std::memcpy(ctx->buf + ctx->buffered, p, take);
    ctx->buffered += take;
    // Example: 10 bytes buffered plus n = 20 leaves 30 buffered and nothing compressed.
    if (ctx->buffered < 64) return;
    compress(ctx->state, ctx->buf, 1);
    ctx->buffered = 0;
    p += take;
    n -= take;
  }
  if (n >= 64) {
    compress(ctx->state, p, n / 64);
    // Example: n = 150 compresses 2 blocks, advances p by 128 and leaves 22 bytes for buf.
    p += n - n % 64;
    n %= 64;
  }
  if (n > 0) std::memcpy(ctx->buf, p, n);
  // buffered was 0 here, so the tail lands at buf[0].
  ctx->buffered = n;
}

void okf_sha256_final(okf_sha256_ctx *ctx, unsigned char out[32]) {
  std::uint64_t bits = ctx->total * 8;
  unsigned char pad[128] = {0x80};
  // Room for the 0x80 byte, zeros and the 8-byte length so that the stream ends on a block edge:
  // buffered 55 gives 9, buffered 56 gives 72.
  std::uint64_t padlen = ctx->buffered < 56 ? 64 - ctx->buffered : 128 - ctx->buffered;
  // The bit length, big-endian, fills the last eight pad bytes; for totals of 2^61 bytes or more
  // it wraps modulo 2^64.
  for (int i = 0; i < 8; i++) pad[padlen - 1 - i] = (unsigned char) (bits >> (8 * i));
  // After this update buffered is 0 and every byte has been compressed.
  okf_sha256_update(ctx, pad, padlen);
  for (int i = 0; i < 8; i++) {
    out[4 * i] = (unsigned char) (ctx->state[i] >> 24);
    out[4 * i + 1] = (unsigned char) (ctx->state[i] >> 16);
    out[4 * i + 2] = (unsigned char) (ctx->state[i] >> 8);
    out[4 * i + 3] = (unsigned char) ctx->state[i];
  }
}

void okf_sha256(const void *data, std::uint64_t n, unsigned char out[32]) {
  okf_sha256_ctx ctx;
  okf_sha256_init(&ctx);
  okf_sha256_update(&ctx, data, n);
  okf_sha256_final(&ctx, out);
}

// Each byte becomes two digits, high nibble first: 0xA5 gives "a5".
void okf_digest_hex(const unsigned char digest[32], char out[65]) {
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 32; i++) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  out[64] = '\0';
}
