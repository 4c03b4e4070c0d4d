// LZ4 blocks and the Hadoop frames around them: the decoder, and a greedy
// compressor with one hash table of 5-byte strings.
//
// What a block must be to decode here:
//   - at least one byte; an empty output only as the single token 0;
//   - every length and offset inside the block, every offset 1 or more and
//     reaching no further back than the block's own output;
//   - the last sequence literals only, ending exactly at the block's end;
//   - when the block has a match, its last match starts at least 12 bytes
//     before the block's output ends and is followed by at least 5 literals.
// Every block the LZ4 library's compressors write keeps these rules.  Its
// safe decoder refuses the same blocks with two exceptions: it takes offset
// 0 (copying bytes not yet written), and it does not test the two end rules
// on every path (it measures them from the end of the caller's buffer, and
// even with exactly the output size some blocks that break them pass).  Hadoop blocks are read with
// the frame's remainder as room, but the end rules are still measured from
// the block's own end.
#include "lz4_core.h"

#include <cstdio>
#include <cstring>

#include "okf_core.h"

namespace {

// A match is at least 4 bytes; the last match starts at least 12 bytes before
// the block's end and is followed by at least 5 literals.
constexpr std::size_t MIN_MATCH = 4;
constexpr std::size_t LAST_MATCH_ROOM = 12;
constexpr std::size_t LAST_LITERALS = 5;
// Room past a match's end that lets its copy use 16-byte stores throughout.
constexpr std::size_t WIDE_ROOM = 32;
// Input and output left at a token that let a sequence of short literals
// copy 16 bytes and find its offset without further tests.
constexpr std::ptrdiff_t FAST_IN = 32;
constexpr std::ptrdiff_t FAST_OUT = 32;

// The extension bytes of a length whose nibble was 15: each adds its value,
// and a byte of 255 means another follows.  The sum may not exceed cap (the
// output left), which also keeps it far from overflowing.
inline std::size_t read_extension(const std::uint8_t *&ip, const std::uint8_t *iend,
                                  std::size_t cap, const char *what) {
  std::size_t len = 0;
  unsigned b;
  do {
    if (ip == iend) okf_throw("lz4: block ends inside a %s length", what);
    b = *ip++;
    len += b;
    if (len > cap) okf_throw("lz4: %s length runs past the output's end", what);
  } while (b == 255);
  return len;
}

// Copies a match of len bytes from offset back (1 <= offset <= op - start,
// len <= oend - op).  The bytes past op + len that a wide copy overwrites
// are written again by later sequences before the block ends.
inline void copy_match(std::uint8_t *op, std::size_t offset, std::size_t len,
                       std::uint8_t *oend) {
  const std::uint8_t *src = op - offset;
  if ((std::size_t) (oend - op) < len + WIDE_ROOM) {
    // Near the end: exact copies only.
    if (offset >= len) {
      std::memcpy(op, src, len);
    } else {
      for (std::size_t k = 0; k < len; k++) op[k] = src[k];
    }
    return;
  }
  std::uint8_t *dst = op;
  std::uint8_t *const end = op + len;
  if (offset < 16) {
    // Widen a short pattern: a store from src to dst gets its first
    // dst - src bytes right, so moving dst on by that much doubles the gap.
    // Stores start below op + 16 and end below op + 32.
    while (dst - src < 8) {
      std::uint64_t t;
      std::memcpy(&t, src, 8);
      std::memcpy(dst, &t, 8);
      dst += dst - src;
    }
    if (dst - src < 16) {
      std::uint8_t t[16];
      std::memcpy(t, src, 16);
      std::memcpy(dst, t, 16);
      dst += dst - src;
    }
  }
  // The gap dst - src is now at least 16 and a whole number of periods, so
  // every chunk reads only finished bytes (src + 16 <= dst) of the pattern.
  while (dst < end) {
    std::memcpy(dst, src, 16);
    dst += 16;
    src += 16;
  }
}

// Decodes the block in[0, n) into dst, which has room for cap bytes, and
// returns the bytes it makes.  Offsets may reach back to dst, not before.
std::size_t decode_block(const std::uint8_t *in, std::size_t n, std::uint8_t *dst,
                         std::size_t cap) {
  std::uint8_t spare = 0;
  if (dst == nullptr) dst = &spare;  // cap is 0
  if (n == 0) okf_throw("lz4: empty block (an empty output is the single byte 0)");
  if (cap == 0 && (n != 1 || in[0] != 0))
    okf_throw("lz4: block of %zu bytes for an empty output, which is the single byte 0", n);
  const std::uint8_t *ip = in;
  const std::uint8_t *const iend = in + n;
  std::uint8_t *op = dst;
  std::uint8_t *const oend = dst + cap;
  const std::uint8_t *last_match = nullptr;  // start of the latest match
  std::size_t lit;

  for (;;) {
    const unsigned token = *ip++;
    lit = token >> 4;
    if (lit < 15 && iend - ip >= FAST_IN && oend - op >= FAST_OUT) {
      // Short literals far from both ends: a 16-byte copy, and the offset's
      // bytes and at least 16 more are there.
      std::memcpy(op, ip, 16);
      op += lit;
      ip += lit;
    } else {
      if (lit == 15) lit += read_extension(ip, iend, (std::size_t) (oend - op), "literal");
      if (lit > (std::size_t) (iend - ip)) okf_throw("lz4: literals run past the block's end");
      if (lit > (std::size_t) (oend - op)) okf_throw("lz4: literals run past the output's end");
      std::memcpy(op, ip, lit);
      op += lit;
      ip += lit;
      if (ip == iend) break;  // the last sequence
      if (iend - ip < 2) okf_throw("lz4: block ends inside a match offset");
    }

    const std::size_t offset = (std::size_t) ip[0] | ((std::size_t) ip[1] << 8);
    ip += 2;
    if (offset - 1 >= (std::size_t) (op - dst)) {  // offset 0 wraps around
      if (offset == 0) okf_throw("lz4: match offset 0");
      okf_throw("lz4: match offset %zu reaches before the output's start", offset);
    }
    std::size_t len = token & 15;
    if (len < 15 && offset >= 8 && oend - op >= 24) {
      // At most 18 bytes from at least 8 back: three 8-byte copies, each
      // reading only finished bytes.
      std::memcpy(op, op - offset, 8);
      std::memcpy(op + 8, op + 8 - offset, 8);
      std::memcpy(op + 16, op + 16 - offset, 8);
      last_match = op;
      op += len + MIN_MATCH;
    } else {
      if (len == 15) len += read_extension(ip, iend, (std::size_t) (oend - op), "match");
      len += MIN_MATCH;
      if (len > (std::size_t) (oend - op)) okf_throw("lz4: match runs past the output's end");
      copy_match(op, offset, len, oend);
      last_match = op;
      op += len;
    }
    if (ip == iend) okf_throw("lz4: block ends after a match (the last sequence must be literals)");
  }

  if (last_match != nullptr) {
    if ((std::size_t) (op - last_match) < LAST_MATCH_ROOM)
      okf_throw("lz4: last match starts %zu bytes before the block's end, fewer than 12",
                (std::size_t) (op - last_match));
    if (lit < LAST_LITERALS)
      okf_throw("lz4: block ends with %zu literals after its last match, fewer than 5", lit);
  }
  return (std::size_t) (op - dst);
}

inline std::uint32_t load_be32(const std::uint8_t *p) {
  return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) |
         ((std::uint32_t) p[2] << 8) | (std::uint32_t) p[3];
}

// A message without its "lz4: " prefix.
inline const char *bare(const char *text) {
  return std::strncmp(text, "lz4: ", 5) == 0 ? text + 5 : text;
}

// Reads in[0, n) as Hadoop frames into exactly size bytes at out.  A frame is
// its decompressed length (4 bytes, big-endian), then blocks, each its
// compressed length (4 bytes, big-endian) and an LZ4 block, until they make
// the frame's length; a frame of length 0 has no blocks.  Each block is a
// block of its own: its offsets reach back to its own start only.  Returns
// false with the reason in why (OKF_MSG_MAX bytes) when the input is not
// such frames.
bool decode_frames(const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                   std::size_t size, char *why) {
  std::size_t pos = 0, done = 0;
  while (pos < n) {
    if (n - pos < 4) {
      std::snprintf(why, OKF_MSG_MAX, "a frame header is cut off at byte %zu", pos);
      return false;
    }
    const std::uint32_t frame = load_be32(in + pos);
    pos += 4;
    if (frame > size - done) {
      std::snprintf(why, OKF_MSG_MAX, "a frame of %lu bytes at byte %zu passes the %zu stated",
                    (unsigned long) frame, pos - 4, size);
      return false;
    }
    const std::size_t frame_end = done + frame;
    while (done < frame_end) {
      if (n - pos < 4) {
        std::snprintf(why, OKF_MSG_MAX, "a block header is cut off at byte %zu", pos);
        return false;
      }
      const std::uint32_t len = load_be32(in + pos);
      pos += 4;
      if (len > n - pos) {
        std::snprintf(why, OKF_MSG_MAX, "a block of %lu bytes at byte %zu passes the input's end",
                      (unsigned long) len, pos - 4);
        return false;
      }
      try {
        done += decode_block(in + pos, len, out + done, frame_end - done);
      } catch (const okf_error &e) {
        std::snprintf(why, OKF_MSG_MAX, "block at byte %zu: %.300s", pos - 4, bare(e.text));
        return false;
      }
      pos += len;
    }
  }
  if (done != size) {
    std::snprintf(why, OKF_MSG_MAX, "frames make %zu bytes, not %zu", done, size);
    return false;
  }
  return true;
}

}  // namespace

void okf_lz4_decode_block(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size) {
  const std::size_t made = decode_block(in, n, out, size);
  if (made != size) okf_throw("lz4: block makes %zu bytes, not %zu", made, size);
}

void okf_lz4_decode_hadoop(const uint8_t *in, std::size_t n, uint8_t *out, std::size_t size) {
  char why[OKF_MSG_MAX];
  if (decode_frames(in, n, out, size, why)) return;
  try {
    okf_lz4_decode_block(in, n, out, size);
  } catch (const okf_error &e) {
    okf_throw("lz4: neither Hadoop frames (%.400s) nor one block (%.400s)", why, bare(e.text));
  }
}

namespace {

// The compressor's hash: the top bits of the 5 bytes at p times an odd
// constant (2^64 over the golden ratio).  It reads 8 bytes, so it is taken
// only at least 8 bytes before the input's end.  Matches are found on 4
// bytes: the fifth only keeps strings that differ there from evicting each
// other.
constexpr unsigned HASH_BITS = 12;
static_assert(OKF_LZ4_TABLE == (std::size_t) 1 << HASH_BITS, "table size");
constexpr std::size_t MAX_OFFSET = 65535;
constexpr std::size_t MAX_INPUT = 0x7FFFFFFF;
// The search step grows by one byte after each 2^SKIP_SHIFT misses in a row,
// so incompressible stretches are crossed quickly.
constexpr unsigned SKIP_SHIFT = 6;

inline std::uint32_t hash5(const std::uint8_t *p) {
  return (std::uint32_t) (((okf_load_le64(p) << 24) * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS));
}

// The rest of a length whose nibble is 15: bytes of 255, then one below 255.
inline std::uint8_t *put_extension(std::uint8_t *op, std::size_t len) {
  while (len >= 255) {
    *op++ = 255;
    len -= 255;
  }
  *op++ = (std::uint8_t) len;
  return op;
}

// A token with lit literals from src and the match nibble, its literal
// extension and the literals.
inline std::uint8_t *put_literals(std::uint8_t *op, const std::uint8_t *src, std::size_t lit,
                                  unsigned match_nibble) {
  *op++ = (std::uint8_t) (((lit < 15 ? lit : 15) << 4) | match_nibble);
  if (lit >= 15) op = put_extension(op, lit - 15);
  std::memcpy(op, src, lit);
  return op + lit;
}

// One sequence: lit literals from src, then a match of len >= 4 bytes at
// offset back.
inline std::uint8_t *put_sequence(std::uint8_t *op, const std::uint8_t *src, std::size_t lit,
                                  std::size_t offset, std::size_t len) {
  const std::size_t code = len - MIN_MATCH;
  op = put_literals(op, src, lit, code < 15 ? (unsigned) code : 15u);
  op[0] = (std::uint8_t) (offset & 0xFF);
  op[1] = (std::uint8_t) (offset >> 8);
  op += 2;
  if (code >= 15) op = put_extension(op, code - 15);
  return op;
}

// Length of the common run of a[0..) and b[0..), at most limit bytes.
inline std::size_t common_run(const std::uint8_t *a, const std::uint8_t *b, std::size_t limit) {
  std::size_t k = 0;
  while (k + 8 <= limit) {
    const std::uint64_t x = okf_load_le64(a + k) ^ okf_load_le64(b + k);
    if (x != 0) return k + ((std::size_t) __builtin_ctzll(x) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) k++;
  return k;
}

// The sequences of in[0, n) for n > 12, without the last literals; returns
// the output's end and sets *anchor to the first byte not yet written.
std::uint8_t *compress_sequences(const std::uint8_t *in, std::size_t n, std::uint8_t *op,
                                 std::uint32_t *table, std::size_t *anchor_out) {
  const std::size_t mflimit = n - LAST_MATCH_ROOM;   // last start of a match
  const std::size_t match_end = n - LAST_LITERALS;   // no match passes this
  std::size_t anchor = 0, ip = 0;
  for (;;) {
    // Find a 4-byte string seen before, at most MAX_OFFSET back.
    std::size_t ref, misses = (std::size_t) 1 << SKIP_SHIFT;
    for (;;) {
      if (ip > mflimit) {
        *anchor_out = anchor;
        return op;
      }
      const std::uint32_t v = okf_load_le32(in + ip);
      const std::uint32_t h = hash5(in + ip);
      ref = table[h];  // an earlier position (or 0 from the start)
      table[h] = (std::uint32_t) ip;
      if (ref < ip && ip - ref <= MAX_OFFSET && okf_load_le32(in + ref) == v) break;
      ip += misses++ >> SKIP_SHIFT;
    }
    // Grow the match backwards over pending literals, then forwards; ip + 4
    // <= n - 8, so the forward run stops at match_end.
    while (ip > anchor && ref > 0 && in[ip - 1] == in[ref - 1]) {
      ip--;
      ref--;
    }
    const std::size_t len = MIN_MATCH + common_run(in + ip + MIN_MATCH, in + ref + MIN_MATCH,
                                                   match_end - (ip + MIN_MATCH));
    op = put_sequence(op, in + anchor, ip - anchor, ip - ref, len);
    ip += len;
    anchor = ip;
    if (ip <= mflimit) table[hash5(in + ip - 2)] = (std::uint32_t) (ip - 2);
  }
}

}  // namespace

std::size_t okf_lz4_compress_block(const uint8_t *in, std::size_t n, uint8_t *out,
                                   uint32_t *table) {
  if (n > MAX_INPUT) okf_throw("lz4: %zu bytes are more than one block takes", n);
  if (n == 0) {
    out[0] = 0;
    return 1;
  }
  std::uint8_t *op = out;
  std::size_t anchor = 0;
  if (n > LAST_MATCH_ROOM) {
    std::uint32_t own[OKF_LZ4_TABLE];
    if (table == nullptr) table = own;
    std::memset(table, 0, OKF_LZ4_TABLE * sizeof *table);
    op = compress_sequences(in, n, op, table, &anchor);
  }
  // The last sequence: literals only (a single 0 token for no input).
  op = put_literals(op, in + anchor, n - anchor, 0);
  return (std::size_t) (op - out);
}
