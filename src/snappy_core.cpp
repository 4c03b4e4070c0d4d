// Snappy raw format: our compressor (fixed output, two-byte-offset copies
// only), a faster one that skips ahead over incompressible input, and a
// decoder for all four element kinds.
#include "snappy_core.h"

#include <atomic>
#include <cstring>

#include "okf_core.h"
#include "okf_varint_core.h"

namespace {

constexpr std::size_t FRAGMENT = 65536;
constexpr int HASH_BITS = 14;

// One match as two-byte-offset copies: pieces of 64 while 68 or more remain,
// then 60 when 65..67 remain, so that no piece is shorter than 4.
inline std::uint8_t *emit_copy(std::uint8_t *op, std::size_t offset, std::size_t d) {
  const std::uint8_t lo = (std::uint8_t) (offset & 0xFF);
  const std::uint8_t hi = (std::uint8_t) (offset >> 8);
  while (d >= 68) {
    op[0] = 0xFE; op[1] = lo; op[2] = hi;
    op += 3;
    d -= 64;
  }
  if (d > 64) {
    op[0] = 0xEE; op[1] = lo; op[2] = hi;
    op += 3;
    d -= 60;
  }
  op[0] = (std::uint8_t) (((d - 1) << 2) | 2); op[1] = lo; op[2] = hi;
  return op + 3;
}

// Length of the common run of a[0..) and b[0..), at most limit bytes.
// Eight bytes at a time, then byte by byte.
inline std::size_t common_run(const std::uint8_t *a, const std::uint8_t *b,
                              std::size_t limit) {
  std::size_t k = 0;
  while (k + 8 <= limit) {
    std::uint64_t x = okf_load_le64(a + k) ^ okf_load_le64(b + k);
    if (x != 0) return k + ((std::size_t) __builtin_ctzll(x) >> 3);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) k++;
  return k;
}

// The fast compressor's copies: long matches as emit_copy cuts them, and a
// last piece of 4 to 11 bytes less than 2048 back as the 2-byte form (3 bits
// of offset in the tag, match length - 4 in three more).
inline std::uint8_t *emit_copy_fast(std::uint8_t *op, std::size_t offset, std::size_t d) {
  const std::uint8_t lo = (std::uint8_t) (offset & 0xFF);
  const std::uint8_t hi = (std::uint8_t) (offset >> 8);
  while (d >= 68) {
    op[0] = 0xFE; op[1] = lo; op[2] = hi;
    op += 3;
    d -= 64;
  }
  if (d > 64) {
    op[0] = 0xEE; op[1] = lo; op[2] = hi;
    op += 3;
    d -= 60;
  }
  if (d < 12 && offset < 2048) {
    op[0] = (std::uint8_t) (((offset >> 8) << 5) | ((d - 4) << 2) | 1); op[1] = lo;
    return op + 2;
  }
  op[0] = (std::uint8_t) (((d - 1) << 2) | 2); op[1] = lo; op[2] = hi;
  return op + 3;
}

// The stream's length preamble: a varint.
inline std::uint8_t *put_preamble(std::uint8_t *op, std::size_t n) {
  return op + okf_put_varint(op, n);
}

// One fragment f[0, L) (4 <= L <= FRAGMENT) for the fast compressor: the
// step between looked-up positions is skip / 32, and skip grows by one per
// miss; positions fit 16 bits.
std::uint8_t *fast_fragment(const std::uint8_t *f, std::size_t L, std::uint8_t *op,
                            std::uint16_t *table) {
  const std::size_t last = L - 4;  // last position a 4-byte string starts at
  std::size_t next_emit = 0, i = 0;
  for (;;) {
    std::size_t c, skip = 32;
    for (;;) {
      if (i > last) {
        if (next_emit < L) op = okf_snappy_emit_literal(op, f + next_emit, L - next_emit);
        return op;
      }
      const std::uint32_t word = okf_load_le32(f + i);
      const std::uint32_t h = (word * 0x1E35A7BDu) >> (32 - HASH_BITS);
      c = table[h];  // an earlier position, or 0 from the start
      table[h] = (std::uint16_t) i;
      if (c < i && okf_load_le32(f + c) == word) break;
      i += skip++ >> 5;
    }
    // c + 4 + k < i + 4 + k, so the run stops at the fragment's end.
    const std::size_t d = 4 + common_run(f + i + 4, f + c + 4, L - (i + 4));
    if (next_emit < i) op = okf_snappy_emit_literal(op, f + next_emit, i - next_emit);
    op = emit_copy_fast(op, i - c, d);
    i += d;
    next_emit = i;
    if (i <= last) {
      const std::uint32_t h = (okf_load_le32(f + i - 1) * 0x1E35A7BDu) >> (32 - HASH_BITS);
      table[h] = (std::uint16_t) (i - 1);
    }
  }
}

// The fast compressor's table, all zero between fragments: a fragment
// starts from a zeroed table.  Clearing 32 KiB costs more than a page of a
// few hundred bytes takes to compress, so the table is kept from call to
// call, and a short fragment clears only the entries its positions hash to
// (every entry it wrote is one of them).  One call at a time has it; a
// call made while another thread holds it zeroes a table of its own.
std::uint16_t kept_table[1 << HASH_BITS];
std::atomic_flag kept_busy = ATOMIC_FLAG_INIT;

void clear_fast_table(const std::uint8_t *f, std::size_t L, std::uint16_t *table) {
  if (L >= 2048) {
    std::memset(table, 0, sizeof kept_table);
    return;
  }
  for (std::size_t i = 0; i + 4 <= L; i++)
    table[(okf_load_le32(f + i) * 0x1E35A7BDu) >> (32 - HASH_BITS)] = 0;
}

}  // namespace

std::uint8_t *okf_snappy_emit_literal(std::uint8_t *out, const std::uint8_t *src,
                                      std::size_t len) {
  const std::size_t a = len - 1;
  if (a < 60) {
    *out++ = (std::uint8_t) (a << 2);
  } else if (a < 256) {
    *out++ = 0xF0;
    *out++ = (std::uint8_t) a;
  } else if (a < 65536) {
    *out++ = 0xF4;
    *out++ = (std::uint8_t) (a & 0xFF);
    *out++ = (std::uint8_t) (a >> 8);
  } else {
    *out++ = 0xF8;
    *out++ = (std::uint8_t) (a & 0xFF);
    *out++ = (std::uint8_t) ((a >> 8) & 0xFF);
    *out++ = (std::uint8_t) ((a >> 16) & 0xFF);
  }
  std::memcpy(out, src, len);
  return out + len;
}

std::size_t okf_snappy_compress(const std::uint8_t *in, std::size_t n,
                                std::uint8_t *out) {
  std::uint8_t *op = put_preamble(out, n);
  if (n == 0) return (std::size_t) (op - out);

  std::int32_t table[1 << HASH_BITS];
  for (std::size_t start = 0; start < n; start += FRAGMENT) {
    const std::size_t L = n - start < FRAGMENT ? n - start : FRAGMENT;
    const std::uint8_t *f = in + start;
    std::memset(table, 0xFF, sizeof table);
    if (L < 4) {
      op = okf_snappy_emit_literal(op, f, L);
      continue;
    }
    std::size_t next_emit = 0, i = 0;
    while (i + 4 <= L) {
      const std::uint32_t word = okf_load_le32(f + i);
      const std::uint32_t h = (word * 0x1E35A7BDu) >> (32 - HASH_BITS);
      const std::int32_t c = table[h];
      table[h] = (std::int32_t) i;
      if (c >= 0 && okf_load_le32(f + c) == word) {
        // c + 4 + k < i + 4 + k, so the run stops at the fragment's end.
        const std::size_t d = 4 + common_run(f + i + 4, f + c + 4, L - (i + 4));
        if (next_emit < i) op = okf_snappy_emit_literal(op, f + next_emit, i - next_emit);
        op = emit_copy(op, i - (std::size_t) c, d);
        i += d;
        next_emit = i;
      } else {
        i++;
      }
    }
    if (next_emit < L) op = okf_snappy_emit_literal(op, f + next_emit, L - next_emit);
  }
  return (std::size_t) (op - out);
}

std::size_t okf_snappy_compress_fast(const std::uint8_t *in, std::size_t n,
                                     std::uint8_t *out) {
  std::uint8_t *op = put_preamble(out, n);
  std::uint16_t own[sizeof kept_table / sizeof kept_table[0]];
  const bool kept = !kept_busy.test_and_set(std::memory_order_acquire);
  std::uint16_t *table = kept ? kept_table : own;
  if (!kept) std::memset(own, 0, sizeof own);
  for (std::size_t start = 0; start < n; start += FRAGMENT) {
    const std::size_t L = n - start < FRAGMENT ? n - start : FRAGMENT;
    if (L < 4) {
      op = okf_snappy_emit_literal(op, in + start, L);
      continue;
    }
    op = fast_fragment(in + start, L, op, table);
    clear_fast_table(in + start, L, table);
  }
  if (kept) kept_busy.clear(std::memory_order_release);
  return (std::size_t) (op - out);
}

void okf_snappy_decode(const std::uint8_t *in, std::size_t n, std::uint8_t *out,
                       std::size_t size) {
  const std::uint8_t *ip = in;
  const std::uint8_t *const iend = in + n;
  std::uint8_t *op = out;
  std::uint8_t *const oend = out + size;

  while (ip < iend) {
    const std::uint8_t tag = *ip++;
    const unsigned kind = tag & 3;
    if (kind == 0) {
      std::size_t len = tag >> 2;
      if (len < 60) {
        len += 1;
        // Short literal with room on both sides: copy 16 bytes, keep len.
        if (len <= 16 && iend - ip >= 16 && oend - op >= 16) {
          std::memcpy(op, ip, 16);
          op += len;
          ip += len;
          continue;
        }
      } else {
        const std::size_t nb = len - 59;
        if ((std::size_t) (iend - ip) < nb) okf_throw("snappy: truncated literal header");
        std::size_t a = 0;
        for (std::size_t k = 0; k < nb; k++) a |= (std::size_t) ip[k] << (8 * k);
        ip += nb;
        len = a + 1;
      }
      if (len > (std::size_t) (iend - ip) || len > (std::size_t) (oend - op))
        okf_throw("snappy: literal runs past the end");
      std::memcpy(op, ip, len);
      op += len;
      ip += len;
      continue;
    }

    std::size_t len, offset;
    if (kind == 1) {
      if (iend - ip < 1) okf_throw("snappy: truncated copy");
      len = ((tag >> 2) & 7) + 4;
      offset = ((std::size_t) (tag >> 5) << 8) | ip[0];
      ip += 1;
    } else if (kind == 2) {
      if (iend - ip < 2) okf_throw("snappy: truncated copy");
      len = (std::size_t) (tag >> 2) + 1;
      offset = (std::size_t) ip[0] | ((std::size_t) ip[1] << 8);
      ip += 2;
    } else {
      if (iend - ip < 4) okf_throw("snappy: truncated copy");
      len = (std::size_t) (tag >> 2) + 1;
      offset = okf_load_le32(ip);
      ip += 4;
    }
    if (offset == 0 || offset > (std::size_t) (op - out) || len > (std::size_t) (oend - op))
      okf_throw("snappy: bad copy offset %llu", (unsigned long long) offset);

    const std::uint8_t *src = op - offset;
    if (oend - op >= 80) {
      // len <= 64: every store below ends before op + 80.  Chunks never
      // read bytes they or later chunks write, so the result is that of a
      // forward byte-by-byte copy.
      std::uint8_t *const end = op + len;
      if (offset >= 16) {
        for (std::size_t k = 0; k < len; k += 16) std::memcpy(op + k, src + k, 16);
      } else {
        std::uint8_t *dst = op;
        // Widen a short pattern: each 8-byte store gets its first
        // (dst - src) bytes right, which doubles the gap.
        while (dst - src < 8) {
          std::uint64_t t;
          std::memcpy(&t, src, 8);
          std::memcpy(dst, &t, 8);
          dst += dst - src;
        }
        while (dst < end) {
          std::memcpy(dst, src, 8);
          src += 8;
          dst += 8;
        }
      }
      op = end;
    } else {
      for (std::size_t k = 0; k < len; k++) op[k] = src[k];
      op += len;
    }
  }
  if (op != oend)
    okf_throw("snappy: expected %llu bytes, decoded %llu", (unsigned long long) size,
              (unsigned long long) (op - out));
}

bool okf_snappy_preamble(const std::uint8_t *in, std::size_t n,
                         std::uint64_t *size, std::size_t *head) {
  // At most 5 bytes: a fifth with its high bit set is damage.
  std::uint64_t v = 0;
  const int k = okf_varint_read(in, n, 5, &v);
  if (k <= 0) return false;
  *size = v;
  *head = (std::size_t) k;
  return true;
}

bool okf_snappy_too_large(std::uint64_t size, std::uint64_t rest) {
  return size >= ((std::uint64_t) 1 << 32) || size > 64 * rest / 3 + 64;
}
