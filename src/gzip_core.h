// gzip through zlib, without R: page compression and decompression, and the
// passes of the whole-file decompressor.
#ifndef OKF_GZIP_CORE_H
#define OKF_GZIP_CORE_H

#include <cstddef>
#include <cstdint>

// Scratch bytes to take before compressing n bytes (n <= 4000000000): at
// least what the stream's own deflateBound gives plus 32, and never more than
// zlib can be offered in one call (2^32 - 1).
std::size_t okf_gzip_room(std::size_t n);

// Compresses n bytes as one gzip member at the given zlib level (0 for
// stored blocks to 9; the page routines use 9 and 0, the writer's
// compression_level 1 to 9) into out, which holds room bytes from
// okf_gzip_room(n).
// Returns the member's length.  Throws okf_error ("gzip: ...") on failure;
// the stream is ended on every path.
std::size_t okf_gzip_deflate(const std::uint8_t *page, std::size_t n, int level,
                             std::uint8_t *out, std::size_t room);

// Inflates a page of n bytes (gzip members back to back, or one zlib stream)
// into exactly s bytes at out (out may be null when s is 0).  Throws
// okf_error with the verdict when the page does not make exactly s bytes.
void okf_gzip_inflate_page(const std::uint8_t *page, std::size_t n,
                           std::uint8_t *out, std::size_t s);

// Asked between inflate calls of a whole-file pass; returns false when the
// user interrupted.
typedef bool (*okf_gunzip_poll)(void *ctx);

// One pass of the whole-file decompressor over a bytes.  With buf null it
// counts (16 KiB scratch in its frame); otherwise it fills buf, which holds b
// bytes.  Returns 0 (complete), 1 (damage: *reason set) or 2 (trailer: *trail
// set to the offset after the last complete member); *produced is the output
// count.  Throws okf_error for resource failures, an interrupt (poll false)
// and a filling pass that runs out of room.  poll may be null.
int okf_gunzip_pass(const std::uint8_t *in, std::size_t a, std::uint8_t *buf,
                    std::size_t b, double *produced, const char **reason,
                    double *trail, okf_gunzip_poll poll, void *ctx);

// The filling pass into count bytes at buf (null when count is 0).  Throws
// okf_error unless it ends complete with exactly count bytes.
void okf_gunzip_fill(const std::uint8_t *in, std::size_t a, std::uint8_t *buf,
                     std::size_t count, okf_gunzip_poll poll, void *ctx);

// The reason given for data zlib rejects: its own message, or a fixed text
// when it set none.
const char *okf_gunzip_reason(const char *zlib_msg);

#endif
