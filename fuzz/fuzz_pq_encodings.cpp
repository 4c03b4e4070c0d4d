// libFuzzer target for the value encodings DELTA_BINARY_PACKED,
// DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and BYTE_STREAM_SPLIT.
//
// Input: byte 0 picks the decoder (its value modulo 6); byte 1 the number
// of values wanted (0 to 127 as is, 128 to 255 as 37 per step above 128);
// byte 2 the value width (BYTE_STREAM_SPLIT: 1 + byte % 20; DELTA_BYTE_ARRAY:
// fixed length byte % 20, 0 being none); the stream follows, read in place
// from libFuzzer's exactly sized copy.  The byte array decoders get an arena
// of at most 64 MiB.
//
// DELTA_BINARY_PACKED is also decoded by a slow reference here, value by
// value and bit by bit: both must succeed or fail together, and agree on the
// values and the bytes taken.  DELTA_LENGTH_BYTE_ARRAY is checked against
// lengths from the reference; BYTE_STREAM_SPLIT against a plain loop.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_encodings_core.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ---- the reference DELTA_BINARY_PACKED decoder -------------------------------

bool ref_varint(const uint8_t *in, std::size_t n, std::size_t *pos, uint64_t *v) {
  *v = 0;
  for (int i = 0; i < 10; i++) {
    if (*pos >= n) return false;
    uint8_t b = in[(*pos)++];
    *v |= (uint64_t) (b & 0x7F) << (7 * i);  // of a tenth byte, bit 0 counts
    if (!(b & 0x80)) return true;
  }
  return false;  // more than 10 bytes
}

uint64_t ref_zigzag(uint64_t v) { return (v & 1) ? ~(v >> 1) : (v >> 1); }

// Bit k of the bytes at p, least significant first.
unsigned ref_bit(const uint8_t *p, uint64_t k) { return (p[k / 8] >> (k % 8)) & 1; }

// Decodes `want` values of the stream at in[0, n) into out (each the low
// `bits` bits, sign-extended); *end gets the bytes taken.  False when the
// stream is refused.
bool ref_dbp(const uint8_t *in, std::size_t n, int bits, int64_t want, int64_t *out,
             std::size_t *end) {
  if (n == 0 && want == 0) {
    *end = 0;
    return true;
  }
  std::size_t pos = 0;
  uint64_t block, minis, total, first;
  if (!ref_varint(in, n, &pos, &block) || !ref_varint(in, n, &pos, &minis) ||
      !ref_varint(in, n, &pos, &total) || !ref_varint(in, n, &pos, &first))
    return false;
  if (block == 0 || block % 128 != 0 || block > (1u << 20)) return false;
  if (minis == 0 || block % minis != 0 || (block / minis) % 32 != 0) return false;
  if (total > 2147483647u || want < 0 || (uint64_t) want > total) return false;
  const uint64_t per_mini = block / minis;
  uint64_t last = ref_zigzag(first);
  auto put = [&](int64_t i, uint64_t v) {
    out[i] = bits == 64 ? (int64_t) v : (int64_t) (int32_t) (uint32_t) v;
  };
  int64_t got = 0;
  if (want > 0) put(got++, last);
  for (uint64_t done = total > 0 ? 1 : 0; done < total;) {
    uint64_t md;
    if (!ref_varint(in, n, &pos, &md)) return false;
    md = ref_zigzag(md);
    if (n - pos < minis) return false;
    const uint8_t *widths = in + pos;
    pos += minis;
    for (uint64_t m = 0; m < minis && done < total; m++) {
      unsigned w = widths[m];
      if (w > 64) return false;
      uint64_t size = per_mini * w / 8;
      if (size > n - pos) return false;
      for (uint64_t j = 0; j < per_mini && done < total; j++, done++) {
        if (got >= want) continue;
        uint64_t d = 0;
        for (unsigned b = 0; b < w; b++) d |= (uint64_t) ref_bit(in + pos, j * w + b) << b;
        last = last + md + d;
        put(got++, last);
      }
      pos += size;
    }
  }
  *end = pos;
  return true;
}

// ---- calling the decoders ------------------------------------------------------

void fuzz_dbp(const uint8_t *in, std::size_t n, int bits, int64_t want) {
  std::vector<int64_t> fast((std::size_t) want), slow((std::size_t) want);
  std::size_t fast_end = 0, slow_end = 0;
  bool fast_ok = true;
  try {
    fast_end = okf_delta_binary_decode(in, n, bits, fast.data(), want);
  } catch (const okf_error &) {
    fast_ok = false;
  }
  bool slow_ok = ref_dbp(in, n, bits, want, slow.data(), &slow_end);
  if (fast_ok != slow_ok) std::abort();
  if (!fast_ok) return;
  if (fast_end != slow_end || fast != slow) std::abort();
  if (bits == 32) {
    std::vector<int32_t> o32((std::size_t) want);
    if (okf_delta_binary_decode32(in, n, o32.data(), want) != fast_end) std::abort();
    for (std::size_t i = 0; i < o32.size(); i++)
      if ((int64_t) o32[i] != fast[i]) std::abort();
  }
}

void fuzz_dlba(const uint8_t *in, std::size_t n, int64_t want) {
  okf_heap_arena h;
  h.limit = 64u << 20;
  std::vector<okf_pq_ref> out((std::size_t) want);
  std::size_t end = 0;
  bool ok = true;
  try {
    end = okf_delta_length_decode(in, n, want, out.data(), &h.arena);
  } catch (const okf_error &) {
    ok = false;
  } catch (const std::bad_alloc &) {
    return;
  }
  // The reference: lengths, then the values back to back.
  std::vector<int64_t> len((std::size_t) want);
  std::size_t pos = 0;
  bool ref_ok = ref_dbp(in, n, 32, want, len.data(), &pos);
  for (int64_t i = 0; ref_ok && i < want; i++) {
    int64_t l = len[(std::size_t) i];
    if (l < 0 || (uint64_t) l > n - pos) {
      ref_ok = false;
    } else {
      if (ok && (out[(std::size_t) i].p != in + pos || out[(std::size_t) i].n != l)) std::abort();
      pos += (std::size_t) l;
    }
  }
  if (ok != ref_ok) std::abort();
  if (ok && end != pos) std::abort();
}

void fuzz_dba(const uint8_t *in, std::size_t n, int64_t want, int32_t fixed) {
  okf_heap_arena h;
  h.limit = 64u << 20;
  std::vector<okf_pq_ref> out((std::size_t) want);
  try {
    std::size_t end = okf_delta_byte_array_decode(in, n, want, fixed, out.data(), &h.arena);
    if (end > n) std::abort();
    uint64_t total = 0;
    for (const okf_pq_ref &r : out) {
      if (r.n < 0 || (fixed > 0 && r.n != fixed)) std::abort();
      total += (uint64_t) r.n;
      // Every byte of every value is readable (the sanitizer checks).
      volatile uint8_t sink = 0;
      for (int32_t k = 0; k < r.n; k++) sink = sink ^ r.p[k];
    }
    if ((double) total > OKF_DELTA_BYTES_RATIO * (double) n + 65536.0) std::abort();
  } catch (const okf_error &) {
  } catch (const std::bad_alloc &) {
  }
}

void fuzz_bss(const uint8_t *in, std::size_t n, int width, int64_t want) {
  std::vector<uint8_t> out((std::size_t) want * (std::size_t) width);
  bool ok = true;
  try {
    okf_byte_stream_split_decode(in, n, width, want, out.data());
  } catch (const okf_error &) {
    ok = false;
  }
  std::size_t k = n / (std::size_t) width;
  bool ref_ok = n % (std::size_t) width == 0 && (uint64_t) want <= k;
  if (ok != ref_ok) std::abort();
  if (!ok) return;
  for (std::size_t i = 0; i < (std::size_t) want; i++)
    for (std::size_t j = 0; j < (std::size_t) width; j++)
      if (out[i * (std::size_t) width + j] != in[j * k + i]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 3) return 0;
  const int which = data[0] % 6;
  const int64_t want = data[1] < 128 ? data[1] : (int64_t) (data[1] - 128) * 37;
  const int arg = data[2] % 20;
  const uint8_t *in = data + 3;
  const std::size_t n = size - 3;
  switch (which) {
  case 0: fuzz_dbp(in, n, 64, want); break;
  case 1: fuzz_dbp(in, n, 32, want); break;
  case 2: fuzz_dlba(in, n, want); break;
  case 3: fuzz_dba(in, n, want, arg); break;
  case 4: fuzz_bss(in, n, 1 + arg, want); break;
  default: fuzz_bss(in, n, (data[2] & 1) ? 8 : 4, want); break;
  }
  return 0;
}
