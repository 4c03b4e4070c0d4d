// Decoding throughput of DELTA_BINARY_PACKED (INT32 and INT64, several
// kinds of data and block shapes), DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY
// and BYTE_STREAM_SPLIT, in bytes of output per second.  Run by hand:
//   g++ -std=c++17 -O2 -Isrc bench/pq_encodings_bench.cpp
//     src/pq_encodings_core.cpp -o /tmp/pq_encodings_bench && /tmp/pq_encodings_bench
// Each figure is the best of 7 timings of at least 0.1 s; "width" is the
// mean bit width of the miniblocks.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "okf_arena_core.h"
#include "pq_encodings_core.h"

typedef std::vector<uint8_t> bytes;

// ULEB128 writes 7 bits per byte, low group first, with the high bit set on every byte except the
// last: 300 becomes 0xAC 0x02.
static void put_uleb(bytes &b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back((uint8_t) (v | 0x80));
    v >>= 7;
  }
  b.push_back((uint8_t) v);
}

// Zigzag maps signed to unsigned so small magnitudes stay short: 0 to 0, -1 to 1, 1 to 2. Here v
// >> 63 is the sign, and 0 - 1 is all ones.
static void put_zigzag(bytes &b, uint64_t v) { put_uleb(b, (v << 1) ^ (0 - (v >> 63))); }

// Encodes v (INT32 when bits is 32) in blocks of `block` values and
// `minis` miniblocks; *mean_width gets the mean width of the miniblocks.
static bytes encode(const std::vector<uint64_t> &v, int bits, uint64_t block, uint64_t minis,
                    double *mean_width) {
  // For INT32, deltas are taken mod 2^32 and then sign-extended, so a wrapping 32-bit step stays a
  // small signed delta instead of a huge 64-bit one.
  const uint64_t mask = bits == 64 ? ~0ull : 0xFFFFFFFFull;
  auto widen = [&](uint64_t d) { return bits == 64 ? d : (uint64_t) (int64_t) (int32_t) d; };
  // per is the number of values per miniblock: 128/4 gives 32 and 2048/8 gives 256.
  const uint64_t per = block / minis;
  bytes b;
  // The header holds the block size, the miniblock count, the total value count and the zigzagged
  // first value; an empty v writes 0 as the first value.
  put_uleb(b, block);
  put_uleb(b, minis);
  put_uleb(b, v.size());
  put_zigzag(b, widen(v.empty() ? 0 : v[0] & mask));
  double widths = 0, count_minis = 0;
  // Index 0 lives in the header, so the blocks carry deltas for values 1 onward, up to block
  // values each.
  for (std::size_t start = 1; start < v.size(); start += block) {
    std::size_t count = std::min<std::size_t>(block, v.size() - start);
    std::vector<uint64_t> d(count);
    uint64_t min = 0;
    for (std::size_t j = 0; j < count; j++) {
      d[j] = widen((v[start + j] - v[start + j - 1]) & mask);
      // The minimum is compared as signed, so a negative delta becomes the base and every d[j] -
      // min is non-negative.
      if (j == 0 || (int64_t) d[j] < (int64_t) min) min = d[j];
    }
    put_zigzag(b, min);
    // One width byte per miniblock is reserved ahead of the packed data. Miniblocks past the last
    // value are never visited, so they keep width 0 and get no bytes.
    std::size_t wpos = b.size();
    b.resize(b.size() + minis, 0);
    for (std::size_t m = 0; m * per < count; m++) {
      uint64_t top = 0;
      for (std::size_t j = m * per; j < count && j < (m + 1) * per; j++)
        top |= (d[j] - min) & mask;
      int w = 0;
      while (w < 64 && (top >> w) != 0) w++;
      b[wpos + m] = (uint8_t) w;
      widths += w;
      count_minis++;
      std::size_t at = b.size();
      // Room is grown with 8 spare bytes and cut back after packing; in both shapes per is a
      // multiple of 8, so per * w / 8 is a whole number of bytes.
      b.resize(at + per * (std::size_t) w / 8 + 8, 0);
      uint64_t bit = 0;
      for (std::size_t j = m * per; j < (m + 1) * per; j++, bit += (uint64_t) w) {
        // Slots past count are packed as zeros, so the last miniblock still takes its full per * w
        // bits.
        uint64_t x = j < count ? (d[j] - min) & mask : 0;
        for (int k = 0; k < w; k++)
          if ((x >> k) & 1) b[at + (bit + (uint64_t) k) / 8] |= (uint8_t) (1u << ((bit + (uint64_t) k) % 8));
      }
      b.resize(at + per * (std::size_t) w / 8);
    }
  }
  *mean_width = count_minis > 0 ? widths / count_minis : 0;
  return b;
}

template <class F>
static double best_rate(double out_bytes, F f) {
  double best = 0;
  for (int rep = 0; rep < 7; rep++) {
    int runs = 0;
    auto t0 = std::chrono::steady_clock::now();
    double secs;
    do {
      f();
      runs++;
      secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (secs < 0.1);
    double rate = out_bytes * runs / secs;
    if (rate > best) best = rate;
  }
  return best;
}

int main() {
  const std::size_t n = 4000000;
  std::mt19937_64 rng(7);
  struct kind {
    const char *name;
    int bits;
  };
  const kind kinds[] = {{"int32 small (0..999)", 32},    {"int32 counter", 32},
                        {"int64 timestamps (us, ~1 s apart)", 64},
                        {"int64 random walk", 64},        {"int64 random", 64},
                        {"int64 constant", 64}};
  const uint64_t shapes[][2] = {{128, 4}, {2048, 8}};
  std::printf("%-36s %10s %6s %10s\n", "DELTA_BINARY_PACKED", "block/mini", "width", "GB/s out");
  for (const kind &k : kinds) {
    std::vector<uint64_t> v(n);
    for (std::size_t i = 0; i < n; i++) {
      uint64_t r = rng();
      // The order of the name tests matters: "small" is checked before the 32-bit test, and "walk"
      // before "random", so "int64 random walk" takes the walk branch; "constant" falls through to
      // 42.
      if (std::strstr(k.name, "small")) v[i] = r % 1000;
      else if (k.bits == 32) v[i] = i * 3 + (r % 4);
      else if (std::strstr(k.name, "timestamps")) v[i] = i == 0 ? 1700000000000000ull : v[i - 1] + 1000000 + r % 1000;
      else if (std::strstr(k.name, "walk")) v[i] = i == 0 ? 0 : v[i - 1] + (r % 2000001) - 1000000;
      else if (std::strstr(k.name, "random")) v[i] = r;
      else v[i] = 42;
    }
    for (const uint64_t *s : shapes) {
      double width;
      bytes enc = encode(v, k.bits, s[0], s[1], &width);
      char shape[32];
      std::snprintf(shape, sizeof shape, "%llu/%llu", (unsigned long long) s[0],
                    (unsigned long long) s[1]);
      double rate;
      if (k.bits == 32) {
        std::vector<int32_t> out(n);
        // The output bytes counted are 4 per INT32 value and 8 per INT64 value.
        rate = best_rate(4.0 * n, [&] {
          okf_delta_binary_decode32(enc.data(), enc.size(), out.data(), (int64_t) n);
        });
      } else {
        std::vector<int64_t> out(n);
        rate = best_rate(8.0 * n, [&] {
          okf_delta_binary_decode(enc.data(), enc.size(), 64, out.data(), (int64_t) n);
        });
      }
      std::printf("%-36s %10s %6.1f %10.2f\n", k.name, shape, width, rate / 1e9);
    }
  }

  // Strings of 0 to 30 bytes: GB/s of views (16 bytes each) plus their bytes.
  {
    std::vector<uint64_t> len(n);
    bytes data;
    for (std::size_t i = 0; i < n; i++) {
      len[i] = rng() % 31;
      for (uint64_t j = 0; j < len[i]; j++) data.push_back((uint8_t) ('a' + j));
    }
    double width;
    // DELTA_LENGTH_BYTE_ARRAY is the lengths, encoded as DELTA_BINARY_PACKED, followed by all the
    // string bytes back to back.
    bytes enc = encode(len, 32, 128, 4, &width);
    enc.insert(enc.end(), data.begin(), data.end());
    std::vector<okf_pq_ref> out(n);
    double rate = best_rate(16.0 * n, [&] {
      // A new arena is built in every run, so its allocation and release are part of the time.
      okf_heap_arena h;
      okf_delta_length_decode(enc.data(), enc.size(), (int64_t) n, out.data(), &h.arena);
    });
    std::printf("%-36s %10s %6.1f %10.2f (views)\n", "DELTA_LENGTH_BYTE_ARRAY", "128/4", width,
                rate / 1e9);
    // Sorted keys sharing prefixes.
    std::vector<uint64_t> prefix(n), suffix(n);
    bytes sdata;
    double built = 0;
    for (std::size_t i = 0; i < n; i++) {
      // The first string has no prefix and 12 suffix bytes; every later string has at least 10
      // bytes, so a prefix of 6..9 never exceeds the previous value's length.
      prefix[i] = i == 0 ? 0 : 6 + rng() % 4;
      suffix[i] = i == 0 ? 12 : 4 + rng() % 8;
      built += (double) (prefix[i] + suffix[i]);
      for (uint64_t j = 0; j < suffix[i]; j++) sdata.push_back((uint8_t) ('a' + rng() % 26));
    }
    // The layout is prefix lengths, then suffix lengths, then suffix bytes; width is overwritten
    // here and is not printed.
    bytes enc2 = encode(prefix, 32, 128, 4, &width);
    bytes e3 = encode(suffix, 32, 128, 4, &width);
    enc2.insert(enc2.end(), e3.begin(), e3.end());
    enc2.insert(enc2.end(), sdata.begin(), sdata.end());
    // built is the total length of the rebuilt values, counted together with 16 bytes per view.
    rate = best_rate(built + 16.0 * n, [&] {
      okf_heap_arena h;
      okf_delta_byte_array_decode(enc2.data(), enc2.size(), (int64_t) n, 0, out.data(), &h.arena);
    });
    std::printf("%-36s %10s %6s %10.2f (values + views)\n", "DELTA_BYTE_ARRAY", "128/4", "",
                rate / 1e9);
  }

  for (int width : {4, 8, 16, 3}) {
    // Random bytes form n values of width bytes each; the rate is counted on that input size,
    // which equals the output size.
    bytes enc((std::size_t) width * n);
    for (uint8_t &c : enc) c = (uint8_t) rng();
    bytes out(enc.size());
    double rate = best_rate((double) enc.size(), [&] {
      okf_byte_stream_split_decode(enc.data(), enc.size(), width, (int64_t) n, out.data());
    });
    char name[40];
    std::snprintf(name, sizeof name, "BYTE_STREAM_SPLIT width %d", width);
    std::printf("%-36s %10s %6s %10.2f\n", name, "", "", rate / 1e9);
  }
  return 0;
}
