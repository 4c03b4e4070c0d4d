// SHA-256 (FIPS 180-4) of byte buffers, fed in one piece or many.  R-free.
#ifndef OKF_DIGEST_CORE_H
#define OKF_DIGEST_CORE_H

#include <cstddef>
#include <cstdint>

// The running state of one SHA-256 computation; lives in the caller's frame.
// Between calls `buffered` equals `total` modulo 64 and buf[0, buffered)
// holds the last `buffered` bytes fed in.
struct okf_sha256_ctx {
  std::uint32_t state[8];
  std::uint64_t total;
  unsigned char buf[64];
  std::uint64_t buffered;
};

void okf_sha256_init(okf_sha256_ctx *ctx);
// The compression function on one 64-byte block.
void okf_sha256_block(okf_sha256_ctx *ctx, const unsigned char *block);
void okf_sha256_update(okf_sha256_ctx *ctx, const void *data, std::uint64_t n);
// Pads, writes the 32-byte digest; the context is not used again.
void okf_sha256_final(okf_sha256_ctx *ctx, unsigned char out[32]);
// init, one update, final.
void okf_sha256(const void *data, std::uint64_t n, unsigned char out[32]);
// 64 lower-case hexadecimal digits and a terminating zero.
void okf_digest_hex(const unsigned char digest[32], char out[65]);

// The two engines behind okf_sha256_block: each compresses `nblocks`
// consecutive 64-byte blocks into state.  The SHA-extensions engine may be
// called only when okf_sha256_have_shani() is true.
void okf_sha256_blocks_portable(std::uint32_t state[8], const unsigned char *p,
                                std::uint64_t nblocks);
void okf_sha256_blocks_shani(std::uint32_t state[8], const unsigned char *p,
                             std::uint64_t nblocks);
// True when this CPU has the SHA extensions (and SSSE3 and SSE4.1).
bool okf_sha256_have_shani();

#endif
