// DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and
// BYTE_STREAM_SPLIT.  R-free.
//
// A DELTA_BINARY_PACKED stream is a header, then blocks until the header's
// count of values is reached:
//   header: block size, miniblocks per block, value count (ULEB128), first
//           value (zigzag ULEB128);
//   block:  min delta (zigzag ULEB128), one bit width byte per miniblock,
//           then the miniblocks, each (values per miniblock) * width / 8
//           bytes.
// The first value is in the header; the blocks hold the count - 1 deltas.
// In the last block the miniblocks past the last delta have a width byte
// (any value) and no body, while the last miniblock with a delta is whole,
// padded to its full size.  Every number is taken modulo 2^64 (a varint's
// tenth byte counts with its lowest bit only) and arithmetic wraps.
//
// Limits, beyond what the layout itself requires:
// - a block holds at most 2^20 values (writers use 128 to a few thousand:
//   the block is buffered to find its min delta);
// - a stream holds at most 2^31 - 1 values (the count of a page).
// Within them the work is bounded by the input and `want`: a block costs
// its header bytes plus the values wanted from it, and the miniblocks past
// `want` are stepped over whole.  No bytes at all, when no value is wanted,
// is an empty stream (of any of the encodings here that start with one).
#include "pq_encodings_core.h"
#include "okf_varint_core.h"

#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint64_t DBP_MAX_BLOCK = 1u << 20;
constexpr uint64_t DBP_MAX_COUNT = 2147483647u;

// ---- varints and the header ------------------------------------------------

// An unsigned LEB128 number of at most 10 bytes at in[*pos], before n.
// `what` names the field for the message when the data ends inside it.
uint64_t dbp_varint(const uint8_t *in, std::size_t n, std::size_t *pos, const char *what) {
  uint64_t v = 0;
  const std::size_t at = *pos;
  int k = okf_varint_read(in + at, at < n ? n - at : 0, 10, &v);
  if (k == OKF_VARINT_SHORT) okf_throw("DELTA_BINARY_PACKED %s runs past the end of the page", what);
  if (k == OKF_VARINT_LONG) okf_throw("DELTA_BINARY_PACKED varint is longer than 10 bytes");
  *pos = at + (std::size_t) k;
  return v;
}

struct dbp_header {
  uint64_t block;     // values per block
  uint64_t minis;     // miniblocks per block
  uint64_t per_mini;  // values per miniblock
  uint64_t total;     // values in the stream
  uint64_t first;     // the first value
  std::size_t pos;    // bytes the header takes
};

// Reads and checks the header at in[0, n).
dbp_header dbp_read_header(const uint8_t *in, std::size_t n) {
  dbp_header h;
  std::size_t pos = 0;
  h.block = dbp_varint(in, n, &pos, "header");
  h.minis = dbp_varint(in, n, &pos, "header");
  h.total = dbp_varint(in, n, &pos, "header");
  h.first = (uint64_t) okf_unzigzag(dbp_varint(in, n, &pos, "header"));
  h.pos = pos;
  if (h.block == 0) okf_throw("DELTA_BINARY_PACKED block size is 0");
  if (h.block % 128 != 0)
    okf_throw("DELTA_BINARY_PACKED block size %llu is not a multiple of 128",
              (unsigned long long) h.block);
  if (h.block > DBP_MAX_BLOCK)
    okf_throw("DELTA_BINARY_PACKED block size %llu is more than %llu",
              (unsigned long long) h.block, (unsigned long long) DBP_MAX_BLOCK);
  if (h.minis == 0) okf_throw("DELTA_BINARY_PACKED block has 0 miniblocks");
  if (h.block % h.minis != 0 || (h.block / h.minis) % 32 != 0)
    okf_throw("DELTA_BINARY_PACKED block of %llu values does not split into %llu "
              "miniblocks of a multiple of 32 values",
              (unsigned long long) h.block, (unsigned long long) h.minis);
  h.per_mini = h.block / h.minis;
  if (h.total > DBP_MAX_COUNT)
    okf_throw("DELTA_BINARY_PACKED value count %llu is more than 2^31 - 1",
              (unsigned long long) h.total);
  return h;
}

void dbp_check_want(const dbp_header &h, int64_t want) {
  if (want < 0) okf_throw("DELTA_BINARY_PACKED asked for %lld values", (long long) want);
  if ((uint64_t) want > h.total)
    okf_throw("DELTA_BINARY_PACKED holds %llu values, fewer than the %lld needed",
              (unsigned long long) h.total, (long long) want);
}

// ---- unpacking -------------------------------------------------------------
//
// Values of W bits, least significant bit first, in groups of 8 (a group is
// W bytes).  T is the arithmetic: uint64_t, or uint32_t for INT32 (only the
// low 32 bits of a value matter then).

// Value K of the group at p, from one 8-byte load at its first byte (and,
// for widths above 56 at an odd offset, the ninth byte).  Reads at most
// p[W + 7].
template <int W, class T, int K>
inline T dbp_one(const uint8_t *p) {
  constexpr int bit = K * W;
  constexpr int byte = bit / 8;
  constexpr int shift = bit % 8;
  uint64_t v = okf_load_le64(p + byte) >> shift;
  if constexpr (sizeof(T) == 8 && shift + W > 64) v |= (uint64_t) p[byte + 8] << (64 - shift);
  if constexpr (W < 64) v &= (1ull << W) - 1;
  return (T) v;
}

template <int W, class T, std::size_t... K>
inline void dbp_unpack8(const uint8_t *p, T *d, std::index_sequence<K...>) {
  ((d[K] = dbp_one<W, T, (int) K>(p)), ...);
}

// Unpacks the group at p into d.  The group's W bytes lie before end; the
// word loads may read 8 more, so near end the group is copied out first.
template <int W, class T>
inline void dbp_group(const uint8_t *p, const uint8_t *end, T *d) {
  if (end - p >= W + 8) {
    dbp_unpack8<W, T>(p, d, std::make_index_sequence<8>());
  } else {
    uint8_t buf[W + 8] = {0};
    std::memcpy(buf, p, W);
    dbp_unpack8<W, T>(buf, d, std::make_index_sequence<8>());
  }
}

template <class O, class T>
inline O dbp_out(T v) {
  return static_cast<O>(static_cast<typename std::make_signed<T>::type>(v));
}

// The next `take` values of a miniblock of width W at p (its groups lie
// before end): each is the previous plus min delta plus its packed delta.
// Returns the last value.
template <int W, class T, class O>
T dbp_run(const uint8_t *p, const uint8_t *end, T md, T last, O *out, uint64_t take) {
  T d[8];
  uint64_t full = take / 8;
  for (uint64_t g = 0; g < full; g++, p += W, out += 8) {
    dbp_group<W, T>(p, end, d);
    for (int k = 0; k < 8; k++) {
      last += md + d[k];
      out[k] = dbp_out<O>(last);
    }
  }
  int rest = (int) (take % 8);
  if (rest > 0) {
    dbp_group<W, T>(p, end, d);
    for (int k = 0; k < rest; k++) {
      last += md + d[k];
      out[k] = dbp_out<O>(last);
    }
  }
  return last;
}

template <class T, class O>
T dbp_run_zero(T md, T last, O *out, uint64_t take) {
  for (uint64_t k = 0; k < take; k++) {
    last += md;
    out[k] = dbp_out<O>(last);
  }
  return last;
}

template <class T, class O>
T dbp_run_any(int width, const uint8_t *p, const uint8_t *end, T md, T last, O *out,
              uint64_t take) {
  switch (width) {
#define OKF_DBP_RUN(w) \
  case w: return dbp_run<w, T, O>(p, end, md, last, out, take);
    OKF_DBP_RUN(1) OKF_DBP_RUN(2) OKF_DBP_RUN(3) OKF_DBP_RUN(4) OKF_DBP_RUN(5)
    OKF_DBP_RUN(6) OKF_DBP_RUN(7) OKF_DBP_RUN(8) OKF_DBP_RUN(9) OKF_DBP_RUN(10)
    OKF_DBP_RUN(11) OKF_DBP_RUN(12) OKF_DBP_RUN(13) OKF_DBP_RUN(14) OKF_DBP_RUN(15)
    OKF_DBP_RUN(16) OKF_DBP_RUN(17) OKF_DBP_RUN(18) OKF_DBP_RUN(19) OKF_DBP_RUN(20)
    OKF_DBP_RUN(21) OKF_DBP_RUN(22) OKF_DBP_RUN(23) OKF_DBP_RUN(24) OKF_DBP_RUN(25)
    OKF_DBP_RUN(26) OKF_DBP_RUN(27) OKF_DBP_RUN(28) OKF_DBP_RUN(29) OKF_DBP_RUN(30)
    OKF_DBP_RUN(31) OKF_DBP_RUN(32) OKF_DBP_RUN(33) OKF_DBP_RUN(34) OKF_DBP_RUN(35)
    OKF_DBP_RUN(36) OKF_DBP_RUN(37) OKF_DBP_RUN(38) OKF_DBP_RUN(39) OKF_DBP_RUN(40)
    OKF_DBP_RUN(41) OKF_DBP_RUN(42) OKF_DBP_RUN(43) OKF_DBP_RUN(44) OKF_DBP_RUN(45)
    OKF_DBP_RUN(46) OKF_DBP_RUN(47) OKF_DBP_RUN(48) OKF_DBP_RUN(49) OKF_DBP_RUN(50)
    OKF_DBP_RUN(51) OKF_DBP_RUN(52) OKF_DBP_RUN(53) OKF_DBP_RUN(54) OKF_DBP_RUN(55)
    OKF_DBP_RUN(56) OKF_DBP_RUN(57) OKF_DBP_RUN(58) OKF_DBP_RUN(59) OKF_DBP_RUN(60)
    OKF_DBP_RUN(61) OKF_DBP_RUN(62) OKF_DBP_RUN(63) OKF_DBP_RUN(64)
#undef OKF_DBP_RUN
  default:  // width 0: every delta is the min delta
    return dbp_run_zero<T, O>(md, last, out, take);
  }
}

// ---- the stream ------------------------------------------------------------

// Decodes the stream at in[0, n) (its header h already read) and stores
// its first `want` values in out.  Returns the bytes the stream takes.
template <class T, class O>
std::size_t dbp_decode(const uint8_t *in, std::size_t n, const dbp_header &h, O *out,
                       int64_t want) {
  const uint8_t *end = in + n;
  std::size_t pos = h.pos;
  T last = (T) h.first;
  uint64_t got = 0;
  const uint64_t need = (uint64_t) want;
  if (need > 0) out[got++] = dbp_out<O>(last);
  uint64_t left = h.total > 0 ? h.total - 1 : 0;  // deltas still to come
  while (left > 0) {
    T md = (T) (uint64_t) okf_unzigzag(dbp_varint(in, n, &pos, "min delta"));
    if (n - pos < h.minis)
      okf_throw("DELTA_BINARY_PACKED miniblock bit widths run past the end of the page");
    const uint8_t *widths = in + pos;
    pos += (std::size_t) h.minis;
    uint64_t in_block = left < h.block ? left : h.block;
    left -= in_block;
    for (uint64_t m = 0; in_block > 0; m++) {
      int width = widths[m];
      if (width > 64)
        okf_throw("DELTA_BINARY_PACKED miniblock bit width %d is more than 64", width);
      uint64_t bytes = h.per_mini / 8 * (uint64_t) width;
      if (bytes > n - pos)
        okf_throw("DELTA_BINARY_PACKED miniblock runs past the end of the page");
      uint64_t count = in_block < h.per_mini ? in_block : h.per_mini;
      in_block -= count;
      if (got < need) {
        uint64_t take = need - got < count ? need - got : count;
        last = dbp_run_any<T, O>(width, in + pos, end, md, last, out + got, take);
        got += take;
      }
      pos += (std::size_t) bytes;
    }
  }
  return pos;
}

// ---- byte arrays -----------------------------------------------------------

// The first `want` lengths of the DELTA_BINARY_PACKED stream at in[0, n),
// in arena memory; *taken gets the bytes the stream takes.
int32_t *delta_lengths(const uint8_t *in, std::size_t n, int64_t want, okf_arena *arena,
                       std::size_t *taken) {
  dbp_header h = dbp_read_header(in, n);
  dbp_check_want(h, want);
  int32_t *len = static_cast<int32_t *>(okf_arena_bytes(arena, (std::size_t) want * 4));
  *taken = dbp_decode<uint32_t, int32_t>(in, n, h, len, want);
  return len;
}

}  // namespace

std::size_t okf_delta_binary_decode(const uint8_t *in, std::size_t n, int bits,
                                    int64_t *out, int64_t want) {
  if (bits != 32 && bits != 64)
    okf_throw("DELTA_BINARY_PACKED values of %d bits are not read", bits);
  if (n == 0 && want == 0) return 0;
  dbp_header h = dbp_read_header(in, n);
  dbp_check_want(h, want);
  if (bits == 32) return dbp_decode<uint32_t, int64_t>(in, n, h, out, want);
  return dbp_decode<uint64_t, int64_t>(in, n, h, out, want);
}

std::size_t okf_delta_binary_decode32(const uint8_t *in, std::size_t n, int32_t *out,
                                      int64_t want) {
  if (n == 0 && want == 0) return 0;
  dbp_header h = dbp_read_header(in, n);
  dbp_check_want(h, want);
  return dbp_decode<uint32_t, int32_t>(in, n, h, out, want);
}

// The bytes taken are the lengths' stream and the first `want` values (the
// values of lengths past `want` are not looked at).
std::size_t okf_delta_length_decode(const uint8_t *in, std::size_t n, int64_t want,
                                    okf_pq_ref *out, okf_arena *arena) {
  if (n == 0 && want == 0) return 0;
  std::size_t pos;
  const int32_t *len = delta_lengths(in, n, want, arena, &pos);
  for (int64_t i = 0; i < want; i++) {
    int32_t l = len[i];
    if (l < 0) okf_throw("DELTA_LENGTH_BYTE_ARRAY length %d is negative", (int) l);
    if ((std::size_t) l > n - pos)
      okf_throw("a DELTA_LENGTH_BYTE_ARRAY value runs past the end of the page");
    out[i].p = in + pos;
    out[i].n = l;
    pos += (std::size_t) l;
  }
  return pos;
}

std::size_t okf_delta_byte_array_decode(const uint8_t *in, std::size_t n, int64_t want,
                                        int32_t fixed, okf_pq_ref *out, okf_arena *arena) {
  if (n == 0 && want == 0) return 0;
  std::size_t pos;
  const int32_t *prefix = delta_lengths(in, n, want, arena, &pos);
  pos += okf_delta_length_decode(in + pos, n - pos, want, out, arena);
  // The values' sizes, checked before anything is built.
  double room = OKF_DELTA_BYTES_RATIO * (double) n + 65536.0;
  if (room > OKF_MAX_COUNT) room = OKF_MAX_COUNT;
  const uint64_t cap = (uint64_t) room;
  uint64_t total = 0;
  int64_t before = 0;  // length of the value before
  for (int64_t i = 0; i < want; i++) {
    int32_t p = prefix[i];
    if (p < 0) okf_throw("DELTA_BYTE_ARRAY prefix length %d is negative", (int) p);
    if (i == 0 && p > 0)
      okf_throw("DELTA_BYTE_ARRAY first value has a prefix of %d bytes", (int) p);
    if (p > before)
      okf_throw("DELTA_BYTE_ARRAY prefix of %d bytes is longer than the %lld-byte value "
                "before it", (int) p, (long long) before);
    int64_t len = (int64_t) p + out[i].n;
    if (fixed > 0 && len != fixed)
      okf_throw("DELTA_BYTE_ARRAY value of %lld bytes in a column of %d-byte values",
                (long long) len, (int) fixed);
    total += (uint64_t) len;
    if (total > cap)
      okf_throw("DELTA_BYTE_ARRAY values take more than %llu bytes",
                (unsigned long long) cap);
    before = len;
  }
  // 16 bytes of room past the values: short pieces are copied 16 bytes at
  // a time, the bytes past a piece overwritten by the next.
  uint8_t *at = static_cast<uint8_t *>(okf_arena_bytes(arena, (std::size_t) total + 16));
  const uint8_t *prev = at;
  const uint8_t *in_end = in + n;
  for (int64_t i = 0; i < want; i++) {
    std::size_t p = (std::size_t) prefix[i], s = (std::size_t) out[i].n;
    // The value before ends where this one starts, and its 16 bytes lie
    // in the room (prev <= at): moved, as the two may overlap.
    if (p <= 16) std::memmove(at, prev, 16);
    else std::memcpy(at, prev, p);
    if (s <= 16 && in_end - out[i].p >= 16) std::memcpy(at + p, out[i].p, 16);
    else if (s > 0) std::memcpy(at + p, out[i].p, s);
    out[i].p = at;
    out[i].n = (int32_t) (p + s);
    prev = at;
    at += p + s;
  }
  return pos;
}

// ---- BYTE_STREAM_SPLIT -------------------------------------------------------

namespace {

// Values of W bytes (4 or 8) one at a time: byte k from stream k.
template <int W>
void bss_each(const uint8_t *in, uint64_t k_all, uint64_t from, uint64_t to, uint8_t *out) {
  for (uint64_t i = from; i < to; i++) {
    uint64_t v = 0;
    for (int k = 0; k < W; k++) v |= (uint64_t) in[(uint64_t) k * k_all + i] << (8 * k);
    for (int k = 0; k < W; k++) out[i * W + (uint64_t) k] = (uint8_t) (v >> (8 * k));
  }
}

#if defined(__SSE2__)
// 16 values at a time: 16 bytes from each stream, interleaved byte by byte,
// then in pairs of bytes (and for 8-byte values in fours).
void bss4(const uint8_t *in, uint64_t k_all, uint64_t want, uint8_t *out) {
  const uint8_t *s0 = in, *s1 = in + k_all, *s2 = in + 2 * k_all, *s3 = in + 3 * k_all;
  uint64_t i = 0;
  for (; i + 16 <= want; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + i));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s2 + i));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s3 + i));
    __m128i ab0 = _mm_unpacklo_epi8(a, b), ab1 = _mm_unpackhi_epi8(a, b);
    __m128i cd0 = _mm_unpacklo_epi8(c, d), cd1 = _mm_unpackhi_epi8(c, d);
    __m128i *o = reinterpret_cast<__m128i *>(out + 4 * i);
    _mm_storeu_si128(o, _mm_unpacklo_epi16(ab0, cd0));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(ab0, cd0));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(ab1, cd1));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(ab1, cd1));
  }
  bss_each<4>(in, k_all, i, want, out);
}

void bss8(const uint8_t *in, uint64_t k_all, uint64_t want, uint8_t *out) {
  uint64_t i = 0;
  for (; i + 16 <= want; i += 16) {
    __m128i s[8];
    for (int k = 0; k < 8; k++)
      s[k] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + (uint64_t) k * k_all + i));
    // Bytes of streams 2j, 2j + 1 side by side (values 0-7, then 8-15).
    __m128i p[8];
    for (int j = 0; j < 4; j++) {
      p[j] = _mm_unpacklo_epi8(s[2 * j], s[2 * j + 1]);
      p[4 + j] = _mm_unpackhi_epi8(s[2 * j], s[2 * j + 1]);
    }
    // Four streams side by side: q[h][0..3] for values 8h + 0-3, 4-7, as
    // streams 0-3 and 4-7.
    __m128i *o = reinterpret_cast<__m128i *>(out + 8 * i);
    for (int h = 0; h < 2; h++) {
      const __m128i *ph = p + 4 * h;
      __m128i lo03 = _mm_unpacklo_epi16(ph[0], ph[1]), hi03 = _mm_unpackhi_epi16(ph[0], ph[1]);
      __m128i lo47 = _mm_unpacklo_epi16(ph[2], ph[3]), hi47 = _mm_unpackhi_epi16(ph[2], ph[3]);
      _mm_storeu_si128(o + 4 * h, _mm_unpacklo_epi32(lo03, lo47));
      _mm_storeu_si128(o + 4 * h + 1, _mm_unpackhi_epi32(lo03, lo47));
      _mm_storeu_si128(o + 4 * h + 2, _mm_unpacklo_epi32(hi03, hi47));
      _mm_storeu_si128(o + 4 * h + 3, _mm_unpackhi_epi32(hi03, hi47));
    }
  }
  bss_each<8>(in, k_all, i, want, out);
}
#else
void bss4(const uint8_t *in, uint64_t k_all, uint64_t want, uint8_t *out) {
  bss_each<4>(in, k_all, 0, want, out);
}
void bss8(const uint8_t *in, uint64_t k_all, uint64_t want, uint8_t *out) {
  bss_each<8>(in, k_all, 0, want, out);
}
#endif

}  // namespace

void okf_byte_stream_split_decode(const uint8_t *in, std::size_t n, int width, int64_t want,
                                  uint8_t *out) {
  if (width <= 0) okf_throw("BYTE_STREAM_SPLIT value width %d is not positive", width);
  if (want < 0) okf_throw("BYTE_STREAM_SPLIT asked for %lld values", (long long) want);
  if (n % (std::size_t) width != 0)
    okf_throw("BYTE_STREAM_SPLIT data of %llu bytes is not a whole number of %d-byte values",
              (unsigned long long) n, width);
  const uint64_t k_all = n / (std::size_t) width;
  if ((uint64_t) want > k_all)
    okf_throw("BYTE_STREAM_SPLIT holds %llu values, fewer than the %lld needed",
              (unsigned long long) k_all, (long long) want);
  const uint64_t w = (uint64_t) want;
  if (width == 4) return bss4(in, k_all, w, out);
  if (width == 8) return bss8(in, k_all, w, out);
  // Any other width: 64 values at a time, stream by stream.
  const uint64_t wb = (uint64_t) width;
  for (uint64_t i = 0; i < w; i += 64) {
    uint64_t m = w - i < 64 ? w - i : 64;
    for (uint64_t k = 0; k < wb; k++) {
      const uint8_t *s = in + k * k_all + i;
      uint8_t *o = out + i * wb + k;
      for (uint64_t j = 0; j < m; j++) o[j * wb] = s[j];
    }
  }
}
