// The column-chunk reader, on chunks built here by a small page writer
// (Thrift compact page headers by hand, levels and indices as RLE or
// bit-packed runs, values in every encoding the reader takes, Snappy and
// gzip pages), and on real files (tests/testthat/parquet, a copy of the
// parquet-testing samples) against the rows in their expected/*.csv:
// - every conversion (64-bit integers as bits and as text too), v1 and v2
//   pages, dictionaries with fallback to PLAIN,
//   levels of max_def 0, 1 and 2 (RLE, bit-packed, BIT_PACKED), CRC-32s,
//   the writer quirk of a dictionary header outside the chunk's size;
// - a table of damaged chunks and the message each must give;
// - random chunks (types, encodings, page versions, codecs, nulls) read back
//   to the rows they were written from;
// - exact decimals: okf_decimal_scaled_* against strtod on the exact text
//   written by a separate routine, for random values, ties and extremes.
#include "check.h"
#include "gzip_core.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_column_reader_core.h"
#include "pq_format_core.h"
#include "pq_thrift_core.h"
#include "pq_values_core.h"
#include "snappy_core.h"

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

// Builds Parquet column chunks byte by byte and checks what okf_pq_read_chunk makes of them. A
// small Thrift compact writer, hybrid RLE/bit-packed run writer and value encoders feed page(),
// which lays out one page's header and body; chunk_of joins pages, and read_chunk runs the reader
// into sentinel-filled output arrays, turning a thrown okf_error into result::error for the
// expect_* helpers. The damage_* functions only fill the shared static table `cases`, which
// test_messages then reads, so they must run first. Random round trips, exact decimal conversion
// and sample files with expected rows follow; main runs everything in a fixed order and returns
// check_summary's result.
typedef std::vector<uint8_t> bytes;


#include "test_rng.h"

// Reinterprets the double's storage through memcpy, so NaN payloads and the sign of zero survive.
// same_bits builds on it: == would call every NaN unequal (NA included) and treat -0.0 as equal to
// 0.0.
static uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
static bool same_bits(double a, double b) { return bits_of(a) == bits_of(b); }

// A NaN with a payload, handed to the reader as out.na_real and expected in every absent double
// row; since it is a NaN, tests must compare it with same_bits, never with ==.
static const double NA_REAL = [] {
  uint64_t b = 0x7FF00000000007A2ull;  // R's NA_real_
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}();

// ---- writing: little-endian values, varints, Thrift compact --------------

static void put_le(bytes &b, uint64_t v, int n) {
  // Appends the low n bytes of v, least significant first; bytes above n are dropped, so put_le(b,
  // 0x1234, 1) appends only 0x34.
  for (int i = 0; i < n; i++) b.push_back((uint8_t) (v >> (8 * i)));
}
// Vector form of same_bits: false on different lengths, otherwise true only if every element
// matches bit for bit.
static bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}
// Unsigned LEB128: seven bits per byte, the high bit set on every byte but the last. For example
// 300 becomes 0xAC 0x02 (low seven bits 0x2C with the continuation bit, then 300 >> 7 = 2).
static void put_varint(bytes &b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back((uint8_t) (v | 0x80));
    v >>= 7;
  }
  b.push_back((uint8_t) v);
}
// ZigZag maps signed values to unsigned ones so small magnitudes stay short as varints: 0 -> 0, -1
// -> 1, 1 -> 2, -2 -> 3. The arithmetic shift by 63 yields all ones for negatives and zero
// otherwise.
static uint64_t zigzag(int64_t v) { return ((uint64_t) v << 1) ^ (uint64_t) (v >> 63); }
static void append(bytes &a, const bytes &b) { a.insert(a.end(), b.begin(), b.end()); }

// Writes just the Thrift compact protocol pieces a page header needs: field headers with id
// deltas, zigzag i32 fields, booleans and nested structs. `last` is the previous field id at the
// current nesting level, and `stack` keeps the outer levels' ids. Callers must balance begin/end
// and write the outermost struct's stop byte themselves.
struct thrift_writer {
  bytes b;
  int last = 0;
  std::vector<int> stack;
  void field(int id, int type) {
    // A delta from 1 to 15 goes in the high nibble of the header byte. Anything else, including a
    // lower or equal id, takes a bare type byte followed by the zigzag id. For example, with last
    // 0, field 5 of type 5 writes the single byte 0x55.
    int d = id - last;
    if (d > 0 && d <= 15) {
      b.push_back((uint8_t) (d << 4 | type));
    } else {
      b.push_back((uint8_t) type);
      put_varint(b, zigzag(id));
    }
    last = id;
  }
  void i32(int id, int64_t v) {
    // Type 5 is the compact protocol's i32; the value is zigzagged, so negative or overridden
    // sizes can be written too.
    field(id, 5);
    put_varint(b, zigzag(v));
  }
  // Compact booleans carry their value in the type nibble (1 true, 2 false) and have no payload
  // bytes.
  void boolean(int id, bool v) { field(id, v ? 1 : 2); }
  void begin(int id) {
    // Type 12 is a struct. The current id is saved and the count restarts at 0 because field ids
    // inside a struct are deltas from that struct's own previous field.
    field(id, 12);
    stack.push_back(last);
    last = 0;
  }
  void end() {
    // The stop byte closes the struct, and the outer level's last id comes back so the next outer
    // field's delta is measured from the struct's own id.
    b.push_back(0);
    last = stack.back();
    stack.pop_back();
  }
};

// ---- writing: runs ---------------------------------------------------------

// Hybrid runs of values of `width` bits.  mode 0: RLE runs only; 1:
// bit-packed only; 2: whole groups of eight equal values as RLE runs, the
// rest bit-packed.
static void bitpack(bytes &b, const uint32_t *v, size_t n, int width) {
  // Packs n values of `width` bits each, least significant bit first, into whole groups of eight,
  // padding missing values with zeros. A group of eight values takes exactly `width` bytes: n = 3
  // at width 2 gives one group of 2 bytes.
  size_t groups = (n + 7) / 8;
  size_t start = b.size();
  b.resize(start + groups * (size_t) width, 0);
  // Bit k of value i lands at bit i*width+k of the run, counted from bit 0 of its first byte.
  for (size_t i = 0; i < groups * 8; i++) {
    uint64_t x = i < n ? v[i] : 0;
    for (int k = 0; k < width; k++)
      if ((x >> k) & 1) {
        size_t bit = i * (size_t) width + (size_t) k;
        b[start + bit / 8] |= (uint8_t) (1u << (bit % 8));
      }
  }
}
// An RLE run header is count << 1 (low bit 0 marks RLE), followed by the value in ceil(width/8)
// little-endian bytes. For example, five copies at width 3 give header 0x0A and one value byte;
// width 0 writes no value byte at all.
static void rle_run(bytes &b, uint32_t v, size_t count, int width) {
  put_varint(b, (uint64_t) count << 1);
  put_le(b, v, (width + 7) / 8);
}
// Emits hybrid runs with no length prefix; callers add a length or a bit-width byte as their
// format needs. The run shape depends on mode, but any mode gives back the same values, which is
// what the reader tests rely on.
static bytes hybrid(const std::vector<uint32_t> &v, int width, int mode) {
  bytes b;
  size_t n = v.size(), i = 0;
  if (mode == 0) {
    // One RLE run per maximal stretch of equal values, even stretches of one.
    while (i < n) {
      size_t j = i;
      while (j < n && v[j] == v[i]) j++;
      rle_run(b, v[i], j - i, width);
      i = j;
    }
  } else if (mode == 1) {
    // A single literal run covering all values, padded to a whole group; an empty input writes
    // nothing at all.
    if (n > 0) {
      put_varint(b, ((uint64_t) ((n + 7) / 8) << 1) | 1);
      bitpack(b, v.data(), n, width);
    }
  } else {
    while (i < n) {
      // A group of eight equal values starts an RLE run.
      size_t j = i;
      while (j < n && v[j] == v[i]) j++;
      // A stretch of eight or more equal values goes out as an RLE run. So does a stretch that
      // reaches the end, so trailing values never need a padded literal when they are all equal.
      if (j - i >= 8 || j == n) {
        rle_run(b, v[i], j - i, width);
        i = j;
        continue;
      }
      // Literals until the next run of eight equal values (whole groups).
      size_t e = i;
      // Grows the literal stretch one equal-value stretch at a time and stops at the first stretch
      // of 16 or more. Rounding the literals up to whole groups can swallow at most 7 values of
      // that stretch, leaving at least 9, so it still qualifies for an RLE run. If no such stretch
      // exists, e reaches n.
      while (e < n) {
        size_t r = e;
        while (r < n && v[r] == v[e]) r++;
        if (r - e >= 16) break;
        e = r;
      }
      size_t cnt = e - i;
      size_t groups = (cnt + 7) / 8;
      // If a whole number of groups would pass the end, the remaining n - i values go into a final
      // literal run padded with zeros; the reader must stop at the page's value count. Otherwise
      // exactly groups*8 values are packed, possibly including the head of the next run.
      if (i + groups * 8 > n) {
        // The last literals: padded.
        put_varint(b, ((uint64_t) groups << 1) | 1);
        bitpack(b, v.data() + i, n - i, width);
        i = n;
      } else {
        put_varint(b, ((uint64_t) groups << 1) | 1);
        bitpack(b, v.data() + i, groups * 8, width);
        i += groups * 8;
      }
    }
  }
  return b;
}
// Smallest bit count that holds max: 0 -> 0, 1 -> 1, 2 or 3 -> 2, 4 -> 3, capped at 32. Used for
// level widths and dictionary index widths.
static int width_of(uint32_t max) {
  int w = 0;
  while (w < 32 && (uint64_t) max >= ((uint64_t) 1 << w)) w++;
  return w;
}

// ---- writing: value encodings ------------------------------------------------

// DELTA_BINARY_PACKED: blocks of 128 deltas in 4 miniblocks of 32.
static bytes delta_binary(const std::vector<int64_t> &v) {
  // Header: block size 128, 4 miniblocks, total value count, then the first value zigzagged (0
  // when empty, and then no blocks follow). Each block then holds its minimum delta, four width
  // bytes and the packed miniblocks.
  bytes b;
  const size_t block = 128, minis = 4, per = 32;
  put_varint(b, block);
  put_varint(b, minis);
  put_varint(b, v.size());
  put_varint(b, zigzag(v.empty() ? 0 : v[0]));
  std::vector<uint64_t> d;
  // Deltas are taken in uint64 so wrapping differences, such as from INT64_MAX to INT64_MIN, stay
  // defined; a reader that adds with wraparound gets the original values back.
  for (size_t i = 1; i < v.size(); i++) d.push_back((uint64_t) v[i] - (uint64_t) v[i - 1]);
  for (size_t s = 0; s < d.size(); s += block) {
    size_t e = std::min(d.size(), s + block);
    // The block minimum is compared as signed, so every delta minus it is a non-negative
    // difference below 2^64, and the widths below never see a negative value.
    int64_t mn = (int64_t) d[s];
    for (size_t i = s; i < e; i++) mn = std::min(mn, (int64_t) d[i]);
    put_varint(b, zigzag(mn));
    int widths[4] = {0, 0, 0, 0};
    for (size_t m = 0; m < minis; m++)
      for (size_t i = s + m * per; i < e && i < s + (m + 1) * per; i++) {
        // Width is the bit length of the largest delta minus the minimum in the miniblock, from 0
        // to 64. Example: values {5, 6, 8} give deltas {1, 2}, minimum 1, offsets {0, 1}, so
        // miniblock 0 has width 1 and the others width 0.
        uint64_t x = d[i] - (uint64_t) mn;
        int w = 0;
        while (w < 64 && (x >> w) != 0) w++;
        widths[m] = std::max(widths[m], w);
      }
    // All four width bytes are written even when later miniblocks hold no deltas; those stay at
    // width 0.
    for (size_t m = 0; m < minis; m++) b.push_back((uint8_t) widths[m]);
    for (size_t m = 0; m < minis; m++) {
      size_t ms = s + m * per;
      if (ms >= e) break;  // unneeded miniblocks have no bytes
      int w = widths[m];
      size_t start = b.size();
      // 32 values at w bits take 4*w bytes. In the last used miniblock, slots past the data are
      // padded with zero offsets.
      b.resize(start + (size_t) (per * (size_t) w / 8), 0);
      for (size_t i = 0; i < per; i++) {
        uint64_t x = ms + i < e ? d[ms + i] - (uint64_t) mn : 0;
        for (int k = 0; k < w; k++)
          if ((x >> k) & 1) {
            size_t bit = i * (size_t) w + (size_t) k;
            b[start + bit / 8] |= (uint8_t) (1u << (bit % 8));
          }
      }
    }
  }
  return b;
}
// DELTA_LENGTH_BYTE_ARRAY: all lengths as one DELTA_BINARY_PACKED stream, then every value's bytes
// back to back with no separators.
static bytes delta_length(const std::vector<std::string> &v) {
  std::vector<int64_t> lens;
  for (auto &s : v) lens.push_back((int64_t) s.size());
  bytes b = delta_binary(lens);
  for (auto &s : v) b.insert(b.end(), s.begin(), s.end());
  return b;
}
// DELTA_BYTE_ARRAY: each value's prefix shared with the previous value, then the remaining
// suffixes as DELTA_LENGTH_BYTE_ARRAY. For example "prefix/1" then "prefix/4" give prefixes {0, 7}
// and suffixes {"prefix/1", "4"}.
static bytes delta_strings(const std::vector<std::string> &v) {
  std::vector<int64_t> pre;
  std::vector<std::string> suf;
  for (size_t i = 0; i < v.size(); i++) {
    size_t p = 0;
    if (i > 0)
      while (p < v[i].size() && p < v[i - 1].size() && v[i][p] == v[i - 1][p]) p++;
    pre.push_back((int64_t) p);
    suf.push_back(v[i].substr(p));
  }
  bytes b = delta_binary(pre);
  append(b, delta_length(suf));
  return b;
}
// BYTE_STREAM_SPLIT: byte j of value i moves to stream j at position i, with k values per stream.
// Two 4-byte values come out as both byte 0s, then both byte 1s, and so on; the input size is
// expected to be a multiple of width.
static bytes stream_split(const bytes &plain, size_t width) {
  size_t k = plain.size() / width;
  bytes b(plain.size());
  for (size_t i = 0; i < k; i++)
    for (size_t j = 0; j < width; j++) b[j * k + i] = plain[i * width + j];
  return b;
}

// PLAIN INT32: four little-endian bytes each, negatives as their two's complement bits.
static bytes plain_i32(const std::vector<int32_t> &v) {
  bytes b;
  for (int32_t x : v) put_le(b, (uint32_t) x, 4);
  return b;
}
static bytes plain_i64(const std::vector<int64_t> &v) {
  bytes b;
  for (int64_t x : v) put_le(b, (uint64_t) x, 8);
  return b;
}
// PLAIN DOUBLE: the raw IEEE bits, so NaN payloads and -0.0 reach the page unchanged.
static bytes plain_f64(const std::vector<double> &v) {
  bytes b;
  for (double x : v) put_le(b, bits_of(x), 8);
  return b;
}
// PLAIN FLOAT: the float's four bytes, copied out through memcpy.
static bytes plain_f32(const std::vector<float> &v) {
  bytes b;
  for (float x : v) {
    uint32_t u;
    std::memcpy(&u, &x, 4);
    put_le(b, u, 4);
  }
  return b;
}
// PLAIN BYTE_ARRAY: a 4-byte little-endian length before each value's bytes.
static bytes plain_ba(const std::vector<std::string> &v) {
  bytes b;
  for (auto &s : v) {
    put_le(b, s.size(), 4);
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}
// PLAIN FIXED_LEN_BYTE_ARRAY: values concatenated with no lengths, so callers must pass values of
// exactly the column's type_length.
static bytes plain_flba(const std::vector<std::string> &v) {
  bytes b;
  for (auto &s : v) b.insert(b.end(), s.begin(), s.end());
  return b;
}
// PLAIN BOOLEAN: one bit per value, least significant bit first, in ceil(n/8) bytes; 9 values take
// 2 bytes.
static bytes plain_bool(const std::vector<int> &v) {
  bytes b((v.size() + 7) / 8, 0);
  for (size_t i = 0; i < v.size(); i++)
    if (v[i]) b[i / 8] |= (uint8_t) (1u << (i % 8));
  return b;
}
// RLE booleans: width-1 hybrid runs preceded by their byte length in 4 little-endian bytes.
static bytes rle_bool(const std::vector<int> &v, int mode) {
  std::vector<uint32_t> u(v.begin(), v.end());
  bytes runs = hybrid(u, 1, mode);
  bytes b;
  put_le(b, runs.size(), 4);
  append(b, runs);
  return b;
}
// Dictionary indices: the bit width, then the runs.
static bytes indices(const std::vector<uint32_t> &idx, int width, int mode) {
  // One byte of bit width, then the hybrid runs with no length prefix. At width 0, RLE runs carry
  // no value bytes, so every index reads as 0.
  bytes b;
  b.push_back((uint8_t) width);
  append(b, hybrid(idx, width, mode));
  return b;
}

// ---- writing: pages ----------------------------------------------------------

// A Zstandard frame of one raw block (content below 256 bytes).
static bytes zstd_raw(const bytes &in) {
  // 0xFD2FB528 is the Zstandard frame magic number. The descriptor byte declares a single segment
  // with a one-byte content size, which is why the content must stay below 256 bytes.
  bytes b;
  put_le(b, 0xFD2FB528u, 4);
  b.push_back(0x20);  // single segment, a 1-byte content size
  b.push_back((uint8_t) in.size());
  // Three-byte block header: bit 0 marks the last block, bits 1-2 are 0 for a raw block, and the
  // size sits in the bits above.
  put_le(b, ((uint32_t) in.size() << 3) | 1, 3);  // last block, raw
  append(b, in);
  return b;
}

// Compresses a page body with the chunk's codec. Snappy and gzip go through the project's cores,
// with buffers sized by their room functions and then cut to the length actually written. Any
// other codec value, including uncompressed, LZO or an unknown number, returns the input
// unchanged, so those chunks hold plain bytes.
static bytes compress(int codec, const bytes &in) {
  if (codec == OKF_CODEC_ZSTD) return zstd_raw(in);
  if (codec == OKF_CODEC_SNAPPY) {
    bytes out(okf_snappy_room(in.size()));
    out.resize(okf_snappy_compress(in.data(), in.size(), out.data()));
    return out;
  }
  if (codec == OKF_CODEC_GZIP) {
    bytes out(okf_gzip_room(in.size()));
    out.resize(okf_gzip_deflate(in.data(), in.size(), 9, out.data(), out.size()));
    return out;
  }
  return in;
}

// How definition levels are written: LEV_NONE writes none at all, 0 to 2 are the hybrid modes with
// hybrid()'s numbering, and LEV_BITPACKED_V1 is the old BIT_PACKED form, most significant bit
// first and without a length prefix.
enum { LEV_NONE = -1, LEV_RLE = 0, LEV_PACKED = 1, LEV_MIXED = 2, LEV_BITPACKED_V1 = 3 };

// A page to write.  Fields at -1 (or "unset") take the value that makes the
// page right; tests set them to make it wrong.
struct page_plan {
  // Page type as written into header field 1; damage tests also store unknown numbers here.
  int type = OKF_PAGE_DATA;
  int encoding = OKF_ENC_PLAIN;
  // num_values goes into the subheader. For v2 it also becomes num_rows unless num_rows overrides
  // it.
  int32_t num_values = 0;
  // When empty for a v1 data page of an optional column, page() still writes empty level runs with
  // their length prefix, unless level_mode is LEV_NONE.
  std::vector<uint32_t> levels;  // definition levels; empty: none written
  int level_mode = LEV_MIXED;
  int max_def = 0;
  bytes values;                  // encoded values, uncompressed
  bool crc = false;
  // bad_crc writes the CRC-32 with its low bit flipped; it only has an effect when crc is also
  // set.
  bool bad_crc = false;
  // Overrides for the uncompressed and compressed sizes in the header; -1 writes the true sizes of
  // body and stored.
  int64_t usize = -1, csize = -1;
  int64_t num_nulls = -1, num_rows = -1;
  // v2 byte lengths of definition levels (dl) and repetition levels (rl) in the subheader; -1
  // writes the true lengths.
  int64_t dl = -1, rl = -1;
  // v2 only: false leaves the values section uncompressed and writes the is_compressed field as
  // false.
  bool is_compressed = true;
  // Forces the v2 is_compressed field to be written even when true; otherwise a true flag is left
  // to the reader's default.
  bool write_is_compressed = false;
  // Overrides the v1 definition-level encoding field while leaving the bytes as written, so a
  // header can disagree with its levels.
  int def_encoding = -1;
  bool no_subheader = false;
  bytes rep;                     // v2 repetition level bytes
};

// Serializes one page: builds the level bytes, lays out the body per page version, compresses it,
// then writes a Thrift page header whose sizes, CRC and counts come from the body unless a plan
// field overrides them. The result is header bytes followed directly by the stored bytes.
static bytes page(const page_plan &p, int codec) {
  bytes levels;
  // Level width from max_def: 1 -> 1 bit, 7 -> 3 bits, 255 -> 8 bits. A required column has width
  // 0.
  int lw = width_of((uint32_t) p.max_def);
  // Levels are built when the plan lists any, or for a v1 data page of an optional column that has
  // not opted out, in which case an empty list gives empty runs.
  if (!p.levels.empty() || (p.type == OKF_PAGE_DATA && p.max_def > 0 && p.level_mode != LEV_NONE)) {
    if (p.level_mode == LEV_BITPACKED_V1) {
      // BIT_PACKED: each level's bits go out from its most significant bit down, filling each byte
      // from its high bit. With lw 3, a first level of 5 sets bits 7 and 5 of the first byte.
      levels.assign((p.levels.size() * (size_t) lw + 7) / 8, 0);
      size_t bit = 0;
      for (uint32_t v : p.levels)
        for (int k = lw - 1; k >= 0; k--, bit++)
          if ((v >> k) & 1) levels[bit / 8] |= (uint8_t) (0x80u >> (bit % 8));
    } else if (p.level_mode != LEV_NONE) {
      levels = hybrid(p.levels, lw, p.level_mode);
    }
  }
  // body is the uncompressed payload whose size becomes the header's uncompressed size; stored is
  // what follows the header, sets the compressed size and is what the CRC covers.
  bytes body, stored;
  int64_t nulls = 0;
  // Levels below max_def are nulls. This count is the default v2 num_nulls, so overriding
  // num_nulls makes the header disagree with the levels.
  for (uint32_t v : p.levels) nulls += v != (uint32_t) p.max_def;
  if (p.type == OKF_PAGE_DATA_V2) {
    // v2 keeps repetition and definition levels uncompressed ahead of the values, and only the
    // values section is compressed, and only when is_compressed. The uncompressed size still
    // counts all three sections uncompressed.
    bytes vals = p.is_compressed ? compress(codec, p.values) : p.values;
    append(stored, p.rep);
    append(stored, levels);
    append(stored, vals);
    body = p.rep;
    append(body, levels);
    append(body, p.values);
  } else {
    // v1 prefixes hybrid levels with their 4-byte length (BIT_PACKED has none), places the values
    // after them, and compresses the whole body as one unit.
    if (p.type == OKF_PAGE_DATA && p.max_def > 0 && p.level_mode != LEV_NONE) {
      if (p.level_mode != LEV_BITPACKED_V1) put_le(body, levels.size(), 4);
      append(body, levels);
    }
    append(body, p.values);
    stored = compress(codec, body);
  }
  thrift_writer t;
  // PageHeader fields as written here: 1 type, 2 uncompressed size, 3 compressed size, 4 CRC, then
  // a subheader struct (5 v1 data, 6 index, 7 dictionary, 8 v2 data).
  t.i32(1, p.type);
  t.i32(2, p.usize >= 0 ? p.usize : (int64_t) body.size());
  t.i32(3, p.csize >= 0 ? p.csize : (int64_t) stored.size());
  if (p.crc) {
    // zlib's CRC-32 over the stored bytes, after compression, as they follow the header.
    uint32_t c = (uint32_t) crc32(0L, stored.data(), (uInt) stored.size());
    if (p.bad_crc) c ^= 1;
    t.i32(4, (int32_t) c);
  }
  if (!p.no_subheader) {
    if (p.type == OKF_PAGE_DATA) {
      t.begin(5);
      t.i32(1, p.num_values);
      t.i32(2, p.encoding);
      // Definition-level encoding: the override if set, else BIT_PACKED for LEV_BITPACKED_V1, else
      // RLE. The repetition-level field after it is always RLE.
      t.i32(3, p.def_encoding >= 0 ? p.def_encoding
                                   : p.level_mode == LEV_BITPACKED_V1 ? OKF_ENC_BIT_PACKED
                                                                      : OKF_ENC_RLE);
      t.i32(4, OKF_ENC_RLE);
      t.end();
    } else if (p.type == OKF_PAGE_DICTIONARY) {
      t.begin(7);
      t.i32(1, p.num_values);
      t.i32(2, p.encoding);
      t.end();
    } else if (p.type == OKF_PAGE_DATA_V2) {
      t.begin(8);
      t.i32(1, p.num_values);
      t.i32(2, p.num_nulls >= 0 ? p.num_nulls : nulls);
      t.i32(3, p.num_rows >= 0 ? p.num_rows : p.num_values);
      t.i32(4, p.encoding);
      t.i32(5, p.dl >= 0 ? p.dl : (int64_t) levels.size());
      t.i32(6, p.rl >= 0 ? p.rl : (int64_t) p.rep.size());
      // With is_compressed true and no forcing, field 7 is left out, so the reader must default it
      // to compressed.
      if (p.write_is_compressed || !p.is_compressed) t.boolean(7, p.is_compressed);
      t.end();
    } else if (p.type == OKF_PAGE_INDEX) {
      t.begin(6);
      t.end();
    }
  }
  // Stop byte of the outer PageHeader struct; thrift_writer::end only closes the nested subheader.
  t.b.push_back(0);
  append(t.b, stored);
  return t.b;
}

// ---- reading -------------------------------------------------------------------

struct result {
  // ok is set only when the reader returns without throwing; error then holds the okf_error text.
  // Every output vector is pre-filled with 777 so rows the reader never wrote show up as
  // mismatches.
  bool ok = false;
  std::string error;
  std::vector<int32_t> i32;
  std::vector<double> f64;
  std::vector<okf_pq_ref> refs;
  std::vector<int32_t> codes;
  std::vector<double> iv[3];
  // dict and n_dict are copied from the reader's output. They point into arena memory, so they are
  // valid only while that arena lives.
  okf_pq_ref *dict = nullptr;
  int64_t n_dict = 0;
  // The arena's byte total after the read, used to bound how much the reader allocates per chunk.
  size_t arena_total = 0;
  // The row's bytes (refs), or "NA".
  std::string text(size_t i) const {
    // A null view is an absent row; otherwise the view's n bytes are copied into a string.
    if (refs[i].p == nullptr) return "NA";
    return std::string((const char *) refs[i].p, (size_t) refs[i].n);
  }
};

// Fluent wrapper around okf_pq_column. The default name "x" is what every expected error message
// quotes. Defaults are physical type, conversion and max_def as given, type_length 0 and digits 6;
// setters return *this for chaining.
struct column {
  okf_pq_column c{};
  column(int physical, int conv, int max_def = 0) {
    c.name = "x";
    c.physical = physical;
    c.conv = conv;
    c.max_def = max_def;
    c.type_length = 0;
    c.digits = 6;
  }
  column &len(int32_t n) { c.type_length = n; return *this; }
  column &scale(int32_t s) { c.scale = s; return *this; }
  column &digits(int32_t d) { c.digits = d; return *this; }
  column &unsign() { c.is_unsigned = true; return *this; }
  column &name(const char *s) { c.name = s; return *this; }
};

// Reads a chunk.  With `keep`, the caller's arena and chunk bytes hold the
// views; without, a copy of the chunk and an arena live until the next call.
static result read_chunk(const column &col, const bytes &given, int64_t rows, int codec = 0,
                         int64_t len = -1, int row_group = 1, okf_heap_arena *keep = nullptr,
                         size_t avail = (size_t) -1) {
  // Without keep, the previous call's arena and chunk copy are replaced here, so views in a result
  // from such a call are valid only until the next keep-less call. Tests that compare views or
  // dictionaries afterwards pass their own arena and hold the chunk bytes themselves.
  static okf_heap_arena *spare = nullptr;
  static bytes copy;
  if (keep == nullptr) copy = given;
  const bytes &chunk = keep == nullptr ? copy : given;
  result r;
  // Sentinels: 777 in every numeric slot and a null view of length 777, so any row the reader
  // skips fails the comparisons.
  r.i32.assign((size_t) rows, 777);
  r.f64.assign((size_t) rows, 777.0);
  r.refs.assign((size_t) rows, okf_pq_ref{nullptr, 777});
  r.codes.assign((size_t) rows, 777);
  for (auto &v : r.iv) v.assign((size_t) rows, 777);
  okf_pq_out out{};
  out.i32 = r.i32.data();
  out.f64 = r.f64.data();
  out.na_real = NA_REAL;
  out.refs = r.refs.data();
  out.codes = r.codes.data();
  for (int j = 0; j < 3; j++) out.iv[j] = r.iv[j].data();
  okf_pq_chunk ch{};
  ch.bytes = chunk.data();
  // len is the chunk's stated size and avail the bytes actually readable from ch.bytes. Passing
  // len below the buffer size lets tests reproduce the dictionary-header allowance and overruns
  // past len.
  ch.len = len >= 0 ? (size_t) len : chunk.size();
  ch.avail = avail != (size_t) -1 ? avail : chunk.size();
  ch.codec = codec;
  ch.rows = rows;
  ch.row_group = row_group;
  okf_heap_arena *a = keep;
  if (a == nullptr) {
    delete spare;
    spare = new okf_heap_arena();
    a = spare;
  }
  // The reader reports damage by throwing okf_error. The message is kept in r.error, while the
  // dictionary pointers and arena total are recorded whether or not it threw.
  try {
    okf_pq_read_chunk(&col.c, &ch, &out, &a->arena);
    r.ok = true;
  } catch (const okf_error &e) {
    r.error = e.text;
  }
  r.dict = out.dict;
  r.n_dict = out.n_dict;
  r.arena_total = a->total;
  return r;
}

// Concatenates the pages, all compressed with one codec as a single chunk requires.
static bytes chunk_of(const std::vector<page_plan> &pages, int codec = 0) {
  bytes b;
  for (auto &p : pages) append(b, page(p, codec));
  return b;
}

// Definition levels of a row mask, with level `lo` for absent rows.
static std::vector<uint32_t> levels_of(const std::vector<int> &present, int max_def, int lo = 0) {
  // A present row gets max_def and an absent one gets lo. For example mask {1, 0} with max_def 2
  // gives levels {2, 0}.
  std::vector<uint32_t> l;
  for (int p : present) l.push_back(p ? (uint32_t) max_def : (uint32_t) lo);
  return l;
}

// True when s begins with prefix; compare() limits its range to s's length, so a shorter s simply
// fails.
static bool starts(const std::string &s, const char *prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// ---- references, computed without the library ------------------------------

// The decimal digits of a big-endian two's complement integer, with its sign:
// by repeated multiplication of a decimal digit array by 256.
static std::string be_digits(const uint8_t *be, size_t size) {
  // A set top bit marks a negative number. Inverting and adding one from the last byte gives the
  // magnitude: {0xFF} becomes 1 with a minus sign.
  bool neg = size > 0 && (be[0] & 0x80);
  std::vector<uint8_t> mag(be, be + size);
  if (neg) {  // two's complement negation
    for (auto &x : mag) x = (uint8_t) ~x;
    for (size_t i = size; i-- > 0;)
      if (++mag[i] != 0) break;
  }
  // Decimal digits, least significant first. Each byte does dec = dec * 256 + byte, carrying into
  // new digits: {0x01, 0x00} gives 1, then 256.
  std::vector<int> dec(1, 0);  // least significant first
  for (uint8_t byte : mag) {
    int carry = byte;
    for (auto &d : dec) {
      int x = d * 256 + carry;
      d = x % 10;
      carry = x / 10;
    }
    while (carry) {
      dec.push_back(carry % 10);
      carry /= 10;
    }
  }
  while (dec.size() > 1 && dec.back() == 0) dec.pop_back();
  // Leading zeros were stripped above, and a magnitude of zero never gets a minus sign.
  std::string s = neg && !(dec.size() == 1 && dec[0] == 0) ? "-" : "";
  for (size_t i = dec.size(); i-- > 0;) s += (char) ('0' + dec[i]);
  return s;
}

// digits (with sign) times 10^-scale, as text with a decimal point, read by
// strtod.
static double decimal_ref(const std::string &digits, int scale) {
  // Inserts the decimal point by string surgery and lets strtod do the rounding, so the reference
  // avoids any binary scaling. "12345" at scale 2 becomes "123.45"; "-1" at scale 2 is padded to
  // "001" and becomes "-0.01"; at scale 0 the text ends in a bare point, which strtod accepts.
  std::string sign, d = digits;
  if (!d.empty() && d[0] == '-') {
    sign = "-";
    d = d.substr(1);
  }
  if ((int) d.size() <= scale) d = std::string((size_t) (scale - (int) d.size() + 1), '0') + d;
  std::string text = sign + d.substr(0, d.size() - (size_t) scale) + "." + d.substr(d.size() - (size_t) scale);
  return std::strtod(text.c_str(), nullptr);
}

// ---- one-page chunks -----------------------------------------------------------

// A chunk of one data page holding `values` for the present rows (all rows
// when `present` is empty).
static result one_page(const column &col, const bytes &values, int32_t rows,
                       const std::vector<int> &present = {}, int version = 1,
                       int encoding = OKF_ENC_PLAIN, int codec = 0) {
  // One data page of the given version, with definition levels from `present` for optional
  // columns. The page is written with the same codec the chunk is read with, and `rows` serves as
  // both the page's value count and the chunk's row count.
  page_plan p;
  p.type = version == 2 ? OKF_PAGE_DATA_V2 : OKF_PAGE_DATA;
  p.encoding = encoding;
  p.num_values = rows;
  p.max_def = col.c.max_def;
  if (col.c.max_def > 0) {
    std::vector<int> m = present.empty() ? std::vector<int>((size_t) rows, 1) : present;
    p.levels = levels_of(m, col.c.max_def);
  }
  p.values = values;
  return read_chunk(col, page(p, codec), rows, codec);
}

// Each '1' marks a present row and any other character an absent one.
static std::vector<int> mask(const char *s) {
  std::vector<int> m;
  for (; *s; s++) m.push_back(*s == '1');
  return m;
}

// Spreads present values over a mask, NA elsewhere.
template <class T>
static std::vector<T> spread(const std::vector<T> &v, const std::vector<int> &m, T na) {
  // Takes the next value for each present row and na for each absent one; v needs exactly as many
  // entries as the mask has ones.
  std::vector<T> out;
  size_t k = 0;
  for (int p : m) out.push_back(p ? v[k++] : na);
  return out;
}

// Reports a failed read with its message and skips the value comparison, so one error does not
// cascade into a mismatch report.
static void expect_i32(const result &r, const std::vector<int32_t> &want, const char *what) {
  CHECK_MSG(r.ok, "%s: %s", what, r.error.c_str());
  if (!r.ok) return;
  bool same = r.i32.size() == want.size();
  for (size_t i = 0; same && i < want.size(); i++) same = r.i32[i] == want[i];
  CHECK_MSG(same, "%s", what);
}
// Compares bit for bit, so an NA where another NaN is expected, or -0.0 where 0.0 is expected,
// counts as a mismatch. The first differing row is printed.
static void expect_f64(const result &r, const std::vector<double> &want, const char *what) {
  CHECK_MSG(r.ok, "%s: %s", what, r.error.c_str());
  if (!r.ok) return;
  bool same = r.f64.size() == want.size();
  size_t at = 0;
  for (size_t i = 0; same && i < want.size(); i++)
    if (!same_bits(r.f64[i], want[i])) {
      same = false;
      at = i;
    }
  CHECK_MSG(same, "%s: row %zu is %.17g, not %.17g", what, at, r.f64[at], want[at]);
}
// Compares each row's text, with "NA" for a null view, against the expected strings.
static void expect_text(const result &r, const std::vector<std::string> &want, const char *what) {
  CHECK_MSG(r.ok, "%s: %s", what, r.error.c_str());
  if (!r.ok) return;
  bool same = r.refs.size() == want.size();
  for (size_t i = 0; same && i < want.size(); i++) same = r.text(i) == want[i];
  CHECK_MSG(same, "%s", what);
}
// The read must fail with exactly this message; a successful read is reported as "(no error)".
static void expect_error(const result &r, const std::string &want, const char *what) {
  CHECK_MSG(!r.ok && r.error == want, "%s: got \"%s\"", what, r.ok ? "(no error)" : r.error.c_str());
}

static void test_conversions_numbers() {
  // Present rows 0, 1, 3, 6, 7 and 8 take the six values in order; rows 2, 4, 5 and 9 are absent.
  const std::vector<int> m = mask("1101001110");  // 6 present of 10
  // LOGICAL
  {
    std::vector<int> v = {1, 0, 1, 1, 0, 1};
    column c(OKF_PQ_BOOLEAN, OKF_CONV_LOGICAL);
    // A required boolean column: no levels, six rows straight from the bits.
    expect_i32(one_page(c, plain_bool(v), 6), {1, 0, 1, 1, 0, 1}, "logical plain");
    column c1(OKF_PQ_BOOLEAN, OKF_CONV_LOGICAL, 1);
    // INT32_MIN is the NA of every int32 output, for logical and integer conversions alike.
    expect_i32(one_page(c1, plain_bool(v), 10, m),
               spread<int32_t>({1, 0, 1, 1, 0, 1}, m, INT32_MIN), "logical plain nulls");
    // RLE booleans in each hybrid mode, on v1 and v2 pages, must all give the same rows.
    for (int mode = 0; mode < 3; mode++) {
      expect_i32(one_page(c1, rle_bool(v, mode), 10, m, 1, OKF_ENC_RLE),
                 spread<int32_t>({1, 0, 1, 1, 0, 1}, m, INT32_MIN), "logical rle v1");
      expect_i32(one_page(c1, rle_bool(v, mode), 10, m, 2, OKF_ENC_RLE),
                 spread<int32_t>({1, 0, 1, 1, 0, 1}, m, INT32_MIN), "logical rle v2");
    }
  }
  // INT
  {
    std::vector<int32_t> v = {0, -1, INT32_MAX, INT32_MIN + 1, 42, 7};
    column c(OKF_PQ_INT32, OKF_CONV_INT, 1);
    expect_i32(one_page(c, plain_i32(v), 10, m), spread(v, m, INT32_MIN), "int");
    expect_i32(one_page(c, plain_i32(v), 10, m, 2), spread(v, m, INT32_MIN), "int v2");
    column u(OKF_PQ_INT32, OKF_CONV_INT);
    u.unsign();
    // Unsigned 8- and 16-bit values fit in int32, so they come back as stored.
    expect_i32(one_page(u, plain_i32({255, 65535}), 2), {255, 65535}, "uint 8/16 as stored");
  }
  // INT_DOUBLE
  {
    column u32(OKF_PQ_INT32, OKF_CONV_INT_DOUBLE);
    u32.unsign();
    // Unsigned INT32 to double reads the stored bits unsigned: -1 is 4294967295 and INT32_MIN is
    // 2147483648.
    expect_f64(one_page(u32, plain_i32({-1, 0, INT32_MIN}), 3), {4294967295.0, 0.0, 2147483648.0},
               "uint32");
    column i64(OKF_PQ_INT64, OKF_CONV_INT_DOUBLE, 1);
    // INT64 to double rounds to nearest: INT64_MAX becomes 2^63, and 2^53 + 1 lies halfway between
    // 2^53 and 2^53 + 2, so it goes to the even 2^53.
    std::vector<int64_t> v = {INT64_MIN, INT64_MAX, (int64_t(1) << 53) + 1, -5, 0, 1};
    expect_f64(one_page(i64, plain_i64(v), 10, m),
               spread<double>({-9223372036854775808.0, 9223372036854775808.0, 9007199254740992.0,
                               -5.0, 0.0, 1.0},
                              m, NA_REAL),
               "int64");
    column u64(OKF_PQ_INT64, OKF_CONV_INT_DOUBLE);
    u64.unsign();
    // Unsigned INT64: -1 is 2^64 - 1, which rounds to 2^64; 2^53 + 3 lies halfway between 2^53 + 2
    // and 2^53 + 4 and goes to the even 2^53 + 4.
    expect_f64(one_page(u64, plain_i64({-1, (int64_t(1) << 53) + 3}), 2),
               {18446744073709551616.0, 9007199254740996.0}, "uint64");
  }
  // FLOAT
  {
    column f(OKF_PQ_FLOAT, OKF_CONV_FLOAT, 1);
    // Float widens to double exactly, so -0.0, infinity and the subnormal 1e-40f keep their
    // values; the expected rows come from the same casts.
    std::vector<float> v = {1.1f, -0.0f, std::numeric_limits<float>::infinity(), 3.5f, 1e-40f, -2.0f};
    std::vector<double> w;
    for (float x : v) w.push_back((double) x);
    expect_f64(one_page(f, plain_f32(v), 10, m), spread(w, m, NA_REAL), "float");
    column d(OKF_PQ_DOUBLE, OKF_CONV_FLOAT);
    double payload;
    // A NaN with its own payload, and NA_REAL itself, must pass through a DOUBLE column bit for
    // bit.
    uint64_t pb = 0x7FF8000000012345ull;
    std::memcpy(&payload, &pb, 8);
    std::vector<double> dv = {payload, -0.0, 1e308, NA_REAL};
    expect_f64(one_page(d, plain_f64(dv), 4), dv, "double bit for bit");
  }
  // DATE
  {
    column c(OKF_PQ_INT32, OKF_CONV_DATE, 1);
    // Days as doubles, including both int32 extremes.
    expect_f64(one_page(c, plain_i32({-1, 0, 19000, INT32_MIN, INT32_MAX, 3}), 10, m),
               spread<double>({-1, 0, 19000, -2147483648.0, 2147483647.0, 3}, m, NA_REAL), "date");
  }
  // DECIMAL
  {
    column c(OKF_PQ_INT32, OKF_CONV_DECIMAL, 1);
    c.scale(2);
    std::vector<int32_t> v = {12345, -1, 0, INT32_MAX, INT32_MIN, 10};
    std::vector<double> w;
    // Expected decimals come from the integer's text with the point inserted, read by strtod;
    // scale 30 checks small results that a naive division might round differently.
    for (int32_t x : v) w.push_back(decimal_ref(std::to_string(x), 2));
    expect_f64(one_page(c, plain_i32(v), 10, m), spread(w, m, NA_REAL), "decimal int32");
    column c30(OKF_PQ_INT32, OKF_CONV_DECIMAL);
    c30.scale(30);
    w.clear();
    for (int32_t x : v) w.push_back(decimal_ref(std::to_string(x), 30));
    expect_f64(one_page(c30, plain_i32(v), 6), w, "decimal int32 scale 30");
    column c64(OKF_PQ_INT64, OKF_CONV_DECIMAL);
    c64.scale(5);
    std::vector<int64_t> v64 = {INT64_MIN, INT64_MAX, 123456789012345678, -(int64_t(1) << 53) - 1, 7, 0};
    w.clear();
    for (int64_t x : v64) w.push_back(decimal_ref(std::to_string(x), 5));
    expect_f64(one_page(c64, plain_i64(v64), 6), w, "decimal int64");
    // Random big-endian FIXED_LEN_BYTE_ARRAY decimals of 1 to 40 bytes, with scale size % 7 + 1
    // (size 8 gives scale 2); be_digits gives the reference text.
    for (int size : {1, 3, 5, 8, 9, 16, 20, 40}) {
      column cf(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_DECIMAL);
      cf.len(size).scale(size % 7 + 1);
      std::vector<std::string> vals;
      w.clear();
      for (int k = 0; k < 6; k++) {
        std::string s((size_t) size, '\0');
        for (auto &ch : s) ch = (char) rnd();
        vals.push_back(s);
        w.push_back(decimal_ref(be_digits((const uint8_t *) s.data(), (size_t) size), size % 7 + 1));
      }
      expect_f64(one_page(cf, plain_flba(vals), 6), w, "decimal flba");
    }
    column cb(OKF_PQ_BYTE_ARRAY, OKF_CONV_DECIMAL, 1);
    cb.scale(3);
    // BYTE_ARRAY decimals of varying lengths in one column, including lengths beyond 16 bytes.
    std::vector<std::string> vals = {std::string("\x01", 1), std::string("\xff", 1),
                                     std::string("\x00\x00\x30\x39", 4),
                                     std::string(17, '\x7f'), std::string("\x80\x00", 2),
                                     std::string(9, '\xfe')};
    w.clear();
    for (auto &s : vals) w.push_back(decimal_ref(be_digits((const uint8_t *) s.data(), s.size()), 3));
    expect_f64(one_page(cb, plain_ba(vals), 10, m), spread(w, m, NA_REAL), "decimal byte array");
  }
  // SECONDS
  {
    column ms(OKF_PQ_INT32, OKF_CONV_SECONDS);
    ms.digits(3);
    // TIME in milliseconds with digits 3: a value is divided by 1000.
    expect_f64(one_page(ms, plain_i32({1500, -1, 86399999}), 3), {1.5, -0.001, 86399.999},
               "time millis");
    for (int d : {3, 6, 9}) {
      column c(OKF_PQ_INT64, OKF_CONV_SECONDS, 1);
      c.digits(d);
      // digits selects the unit: 3 milliseconds, 6 microseconds, 9 nanoseconds. The expected rows
      // divide by the same power of ten.
      double per = d == 3 ? 1e3 : d == 6 ? 1e6 : 1e9;
      std::vector<int64_t> v = {0, -1, 1700000000123, 5, (int64_t) 1 << 52, -77};
      std::vector<double> w;
      for (int64_t x : v) w.push_back((double) x / per);
      expect_f64(one_page(c, plain_i64(v), 10, m), spread(w, m, NA_REAL), "timestamp int64");
    }
    column c96(OKF_PQ_INT96, OKF_CONV_SECONDS);
    bytes b;
    put_le(b, 1500000000ull, 8);  // 1.5 s into the day
    put_le(b, 2440589, 4);        // 1970-01-02
    put_le(b, 0, 8);
    put_le(b, 2440587, 4);        // 1969-12-31
    // INT96 is nanoseconds of the day followed by a Julian day. The expectations show day 2440589
    // giving 86400 plus 1.5 s, so day 2440588 is the epoch day and 2440587 is one day before it.
    expect_f64(one_page(c96, b, 2), {86401.5, -86400.0}, "int96");
  }
}

static void test_conversions_bytes() {
  const std::vector<int> m = mask("1101001110");  // 6 present of 10
  // STRING, BINARY, UUID
  {
    std::vector<std::string> v = {"abc", "", "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5\xe6\x9c\xac", "z", "0123456789abcdefghij"};
    column c(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 1);
    std::vector<std::string> w = spread<std::string>(v, m, "NA");
    // Strings keep their views: NA for absent rows, and the empty string present as "".
    expect_text(one_page(c, plain_ba(v), 10, m), w, "string");
    // The same rows through a v2 Snappy page and a v1 gzip page.
    expect_text(one_page(c, plain_ba(v), 10, m, 2, OKF_ENC_PLAIN, OKF_CODEC_SNAPPY), w, "string snappy v2");
    expect_text(one_page(c, plain_ba(v), 10, m, 1, OKF_ENC_PLAIN, OKF_CODEC_GZIP), w, "string gzip v1");
    result r = one_page(c, plain_ba(v), 10, m);
    bool codes = true;
    // A column without a dictionary page must set every code to -1 and leave the dictionary null
    // and empty.
    for (int32_t x : r.codes) codes = codes && x == -1;
    CHECK(codes && r.dict == nullptr && r.n_dict == 0);
    column bin(OKF_PQ_BYTE_ARRAY, OKF_CONV_BINARY);
    // BINARY is not checked for UTF-8: NUL, 0xFF and a broken sequence come back as they are.
    std::vector<std::string> bv = {std::string("\0\xff\x80", 3), std::string(), std::string("\xc3(", 2)};
    expect_text(one_page(bin, plain_ba(bv), 3), bv, "binary");
    column fb(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_BINARY, 1);
    fb.len(3);
    // Fixed-length BINARY values may hold NUL bytes and keep their full three bytes.
    std::vector<std::string> fv = {"abc", std::string("\0\0\0", 3), "xyz", "123", "456", "789"};
    expect_text(one_page(fb, plain_flba(fv), 10, m), spread<std::string>(fv, m, "NA"), "flba binary");
    column uu(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_UUID);
    uu.len(16);
    std::vector<std::string> uv = {std::string(16, '\x11'), std::string(16, '\0')};
    expect_text(one_page(uu, plain_flba(uv), 2), uv, "uuid");
  }
  // FLOAT16
  {
    column c(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_FLOAT16, 1);
    c.len(2);
    std::vector<std::string> v = {std::string("\x00\x3c", 2), std::string("\x00\x7e", 2),
                                  std::string("\x00\xfc", 2), std::string("\x01\x00", 2),
                                  std::string("\x00\x80", 2), std::string("\xff\x7b", 2)};
    // The six values land on rows 0, 1, 3, 6, 7 and 8 per the mask; the other rows must be exactly
    // NA_REAL.
    result r = one_page(c, plain_flba(v), 10, m);
    CHECK(r.ok);
    if (r.ok) {
      CHECK(r.f64[0] == 1.0);
      // A NaN stored in the page must stay a NaN but must differ from NA, so the two stay apart.
      CHECK(std::isnan(r.f64[1]) && !same_bits(r.f64[1], NA_REAL));
      CHECK(same_bits(r.f64[2], NA_REAL));
      CHECK(r.f64[3] == -std::numeric_limits<double>::infinity());
      CHECK(same_bits(r.f64[4], NA_REAL) && same_bits(r.f64[5], NA_REAL));
      CHECK(r.f64[6] == std::ldexp(1.0, -24));
      CHECK(same_bits(r.f64[7], -0.0));
      CHECK(r.f64[8] == 65504.0);
      CHECK(same_bits(r.f64[9], NA_REAL));
    }
  }
  // INTERVAL
  {
    column c(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_INTERVAL, 1);
    c.len(12);
    bytes b;
    for (int k = 0; k < 6; k++) {
      put_le(b, (uint32_t) (k + 1), 4);
      put_le(b, (uint32_t) (-k), 4);
      put_le(b, (uint32_t) (1000 * k), 4);
    }
    result r = one_page(c, b, 10, m);
    CHECK(r.ok);
    if (r.ok) {
      // Unsigned 32-bit fields: -k is 2^32 - k.
      std::vector<double> months, days, millis;
      for (int k = 0; k < 6; k++) {
        months.push_back(k + 1);
        days.push_back(k == 0 ? 0.0 : 4294967296.0 - k);
        millis.push_back(1000 * k);
      }
      // Each of the three interval fields has its own output array, with NA in absent rows.
      CHECK(same_bits(r.iv[0], spread(months, m, NA_REAL)));
      CHECK(same_bits(r.iv[1], spread(days, m, NA_REAL)));
      CHECK(same_bits(r.iv[2], spread(millis, m, NA_REAL)));
    }
  }
  // NULL: every row NA, the pages still read.
  {
    column c(OKF_PQ_INT32, OKF_CONV_NULL, 1);
    std::vector<int> none((size_t) 5, 0);
    // Under the NULL conversion every row is absent, so the page has empty values and every row is
    // INT32_MIN.
    expect_i32(one_page(c, bytes(), 5, none), std::vector<int32_t>(5, INT32_MIN), "null type");
    expect_i32(one_page(c, bytes(), 5, none, 2), std::vector<int32_t>(5, INT32_MIN), "null type v2");
    result r = one_page(c, bytes(), 5, none);
    // Three zero bytes must still be refused under the NULL conversion, so the pages are parsed
    // and not skipped.
    r = read_chunk(c, bytes(3, 0), 5);
    CHECK(!r.ok);
  }
}

// ---- dictionaries ------------------------------------------------------------

static page_plan dict_page(int32_t n, const bytes &values, int enc = OKF_ENC_PLAIN_DICTIONARY) {
  // A dictionary page written with no levels. Its encoding defaults to PLAIN_DICTIONARY, and the
  // damage tests change it to an encoding that cannot hold a dictionary.
  page_plan p;
  p.type = OKF_PAGE_DICTIONARY;
  p.encoding = enc;
  p.num_values = n;
  p.values = values;
  return p;
}
static page_plan data_page(int version, int enc, int32_t n, const bytes &values,
                           const std::vector<uint32_t> &levels = {}, int max_def = 0) {
  // A data page plan; levels and max_def are left at none and 0 unless the caller gives them.
  page_plan p;
  p.type = version == 2 ? OKF_PAGE_DATA_V2 : OKF_PAGE_DATA;
  p.encoding = enc;
  p.num_values = n;
  p.values = values;
  p.levels = levels;
  p.max_def = max_def;
  return p;
}

static void test_dictionaries() {
  // The dictionary includes a two-byte UTF-8 value and an empty string, so empty views must not be
  // taken for absent rows.
  std::vector<std::string> dict = {"apple", "pear", "\xc3\xa9", ""};
  column c(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 1);
  // Nine of the eleven rows are present, one for each index in idx.
  std::vector<int> m = mask("11011111011");
  std::vector<uint32_t> idx = {0, 1, 1, 3, 2, 2, 2, 0, 1};
  for (int codec : {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP})
    for (int version = 1; version <= 2; version++)
      for (int mode = 0; mode < 3; mode++) {
        // A dictionary page, a dictionary data page, then a fallback to PLAIN.
        std::vector<page_plan> pages = {
            dict_page(4, plain_ba(dict)),
            data_page(version, version == 2 ? OKF_ENC_RLE_DICTIONARY : OKF_ENC_PLAIN_DICTIONARY,
                      11, indices(idx, 2, mode), levels_of(m, 1), 1),
            data_page(version, OKF_ENC_PLAIN, 3, plain_ba({"q", "r"}), levels_of(mask("101"), 1), 1)};
        okf_heap_arena keep;
        bytes chunk = chunk_of(pages, codec);
        // An own arena, so r.dict and the row views can still be read after the call returns.
        result r = read_chunk(c, chunk, 14, codec, -1, 1, &keep);
        std::vector<std::string> want;
        size_t k = 0;
        // The last page's mask 101 adds "q", NA and "r" after the dictionary rows.
        for (int p : m) want.push_back(p ? dict[idx[k++]] : "NA");
        want.push_back("q");
        want.push_back("NA");
        want.push_back("r");
        expect_text(r, want, "dictionary strings");
        if (!r.ok) continue;
        CHECK(r.n_dict == 4 && r.dict != nullptr);
        if (r.dict != nullptr)
          for (int j = 0; j < 4; j++)
            CHECK(std::string((const char *) r.dict[j].p, (size_t) r.dict[j].n) == dict[(size_t) j]);
        std::vector<int32_t> codes;
        k = 0;
        for (int p : m) codes.push_back(p ? (int32_t) idx[k++] : -1);
        // Codes give the dictionary index of each present row, and -1 for absent rows and for rows
        // decoded from the PLAIN fallback page.
        codes.insert(codes.end(), {-1, -1, -1});
        CHECK(r.codes == codes);
        // The rows share the dictionary's views.
        CHECK(r.refs[0].p == r.dict[0].p);
      }
  // Numeric dictionaries: every form.
  {
    column ci(OKF_PQ_INT32, OKF_CONV_INT, 1);
    std::vector<int> mm = mask("1011");
    // Mask 1011 leaves row 1 absent, so the three indices fill rows 0, 2 and 3.
    result r = read_chunk(ci, chunk_of({dict_page(3, plain_i32({10, 20, 30})),
                                         data_page(1, OKF_ENC_RLE_DICTIONARY, 4,
                                                   indices({2, 0, 1}, 2, 1), levels_of(mm, 1), 1)}),
                          4);
    expect_i32(r, {30, INT32_MIN, 10, 20}, "int dictionary");
    column cd(OKF_PQ_DOUBLE, OKF_CONV_FLOAT);
    r = read_chunk(cd, chunk_of({dict_page(2, plain_f64({1.5, -2.5})),
                                 data_page(2, OKF_ENC_RLE_DICTIONARY, 3, indices({1, 1, 0}, 1, 0))}),
                   3);
    expect_f64(r, {-2.5, -2.5, 1.5}, "double dictionary");
    column c96(OKF_PQ_INT96, OKF_CONV_SECONDS);
    bytes b;
    put_le(b, 0, 8);
    // One INT96 dictionary entry at Julian day 2440588 with zero nanoseconds, read through width-0
    // indices whose RLE run carries no value bytes.
    put_le(b, 2440588, 4);
    r = read_chunk(c96, chunk_of({dict_page(1, b), data_page(1, OKF_ENC_PLAIN_DICTIONARY, 2,
                                                             indices({0, 0}, 0, 0))}),
                   2);
    expect_f64(r, {0.0, 0.0}, "int96 dictionary, width 0");
    column civ(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_INTERVAL);
    civ.len(12);
    bytes ivb;
    for (int k = 0; k < 2; k++)
      for (int j = 0; j < 3; j++) put_le(ivb, (uint32_t) (10 * k + j), 4);
    // Interval entries {0, 1, 2} and {10, 11, 12}; the checks compare the month and millisecond
    // fields picked by indices 1, 0, 1.
    r = read_chunk(civ, chunk_of({dict_page(2, ivb), data_page(1, OKF_ENC_RLE_DICTIONARY, 3,
                                                               indices({1, 0, 1}, 1, 1))}),
                   3);
    CHECK(r.ok && r.iv[0] == std::vector<double>({10, 0, 10}) &&
          r.iv[2] == std::vector<double>({12, 2, 12}));
    column cb(OKF_PQ_BOOLEAN, OKF_CONV_LOGICAL);
    // A boolean dictionary of {true, false}: index 1 is false.
    r = read_chunk(cb, chunk_of({dict_page(2, plain_bool({1, 0})),
                                 data_page(1, OKF_ENC_RLE_DICTIONARY, 3, indices({1, 0, 1}, 1, 0))}),
                   3);
    expect_i32(r, {0, 1, 0}, "boolean dictionary");
    column cdec(OKF_PQ_BYTE_ARRAY, OKF_CONV_DECIMAL);
    cdec.scale(1);
    r = read_chunk(cdec, chunk_of({dict_page(2, plain_ba({std::string("\x01", 1), std::string("\xff\x00", 2)})),
                                   data_page(1, OKF_ENC_RLE_DICTIONARY, 2, indices({1, 0}, 1, 0))}),
                   2);
    expect_f64(r, {-25.6, 0.1}, "byte array decimal dictionary");
    // Many indices of every width, all modes.
    for (int width = 1; width <= 20; width++) {
      // A dictionary of 2^width entries up to width 11. From width 12 on it has 3000 entries,
      // which need 12 bits, so wider indices carry leading zero bits.
      int32_t nd = width >= 12 ? 3000 : (1 << width);
      std::vector<int32_t> dv;
      for (int32_t k = 0; k < nd; k++) dv.push_back(k * 3 - 7);
      std::vector<uint32_t> ix;
      std::vector<int32_t> want;
      for (int k = 0; k < 1000; k++) {
        // 20 of every 50 indices are the same entry, so modes 0 and 2 produce long RLE runs; the
        // rest are random indices below nd.
        uint32_t x = k % 50 < 20 ? 5u % (uint32_t) nd : (uint32_t) rnd_below((uint64_t) nd);
        ix.push_back(x);
        want.push_back(dv[x]);
      }
      for (int mode = 0; mode < 3; mode++) {
        r = read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT),
                       chunk_of({dict_page(nd, plain_i32(dv)),
                                 data_page(1, OKF_ENC_RLE_DICTIONARY, 1000, indices(ix, width, mode))}),
                       1000);
        expect_i32(r, want, "indices of every width");
      }
    }
  }
  // A page of absent rows may leave out the bit width.
  {
    column ci(OKF_PQ_INT32, OKF_CONV_INT, 1);
    // Pages whose rows are all absent may have an empty values section with no width byte, on v1
    // and v2; a later page with a real index must still read.
    result r = read_chunk(ci, chunk_of({dict_page(1, plain_i32({5})),
                                         data_page(1, OKF_ENC_RLE_DICTIONARY, 3, bytes(),
                                                   levels_of(mask("000"), 1), 1),
                                         data_page(2, OKF_ENC_RLE_DICTIONARY, 2, bytes(),
                                                   levels_of(mask("00"), 1), 1),
                                         data_page(1, OKF_ENC_RLE_DICTIONARY, 1, indices({0}, 1, 0),
                                                   levels_of(mask("1"), 1), 1)}),
                          6);
    expect_i32(r, {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 5}, "absent rows, no width");
  }
  // An index page between the pages is passed over.
  {
    // An index page holds only an empty struct, and the reader must step over it and continue the
    // walk.
    page_plan ix;
    ix.type = OKF_PAGE_INDEX;
    result r = read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT),
                          chunk_of({dict_page(2, plain_i32({5, 6})), ix,
                                    data_page(1, OKF_ENC_RLE_DICTIONARY, 2, indices({1, 0}, 1, 0))}),
                          2);
    expect_i32(r, {6, 5}, "index page passed over");
  }
}

// ---- levels ------------------------------------------------------------------------

static void test_levels() {
  // max_def 1, every level mode, long random masks, v1 and v2.
  for (int trial = 0; trial < 40; trial++) {
    // Each trial uses 1 to 3000 rows with a random presence density from 0 to 100 percent.
    int n = 1 + (int) rnd_below(3000);
    int density = (int) rnd_below(101);
    std::vector<int> m;
    for (int i = 0; i < n; i++) m.push_back((int) rnd_below(100) < density);
    // Every fifth trial uses alternating stretches of 300 absent and 300 present rows, so RLE runs
    // are long.
    if (trial % 5 == 0)  // long runs
      for (int i = 0; i < n; i++) m[(size_t) i] = (i / 300) % 2;
    std::vector<int32_t> v;
    for (int p : m)
      if (p) v.push_back((int32_t) rnd());
    for (int mode : {LEV_RLE, LEV_PACKED, LEV_MIXED, LEV_BITPACKED_V1})
      for (int version = 1; version <= 2; version++) {
        // BIT_PACKED levels exist only in v1 pages, so v2 skips that mode.
        if (version == 2 && mode == LEV_BITPACKED_V1) continue;
        page_plan p = data_page(version, OKF_ENC_PLAIN, n, plain_i32(v), levels_of(m, 1), 1);
        p.level_mode = mode;
        result r = read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT, 1), chunk_of({p}), n);
        expect_i32(r, spread(v, m, INT32_MIN), "levels of max_def 1");
      }
  }
  // max_def 2 and more: a value only where the level is max_def.
  for (int max_def : {2, 3, 7, 200, 255}) {
    std::vector<uint32_t> lv;
    std::vector<int> m;
    for (int i = 0; i < 500; i++) {
      // Every ninth row gets a random level below max_def, making it absent; all other rows are at
      // max_def.
      uint32_t l = i % 9 == 0 ? (uint32_t) rnd_below((uint64_t) max_def) : (uint32_t) max_def;
      lv.push_back(l);
      m.push_back(l == (uint32_t) max_def);
    }
    std::vector<double> v;
    for (int p : m)
      if (p) v.push_back((double) rnd_below(1000) / 8);
    for (int mode : {LEV_RLE, LEV_PACKED, LEV_MIXED, LEV_BITPACKED_V1})
      for (int version = 1; version <= 2; version++) {
        if (version == 2 && mode == LEV_BITPACKED_V1) continue;
        page_plan p = data_page(version, OKF_ENC_PLAIN, 500, plain_f64(v), lv, max_def);
        p.level_mode = mode;
        result r = read_chunk(column(OKF_PQ_DOUBLE, OKF_CONV_FLOAT, max_def), chunk_of({p}), 500);
        expect_f64(r, spread(v, m, NA_REAL), "levels above 1");
      }
  }
  // BIT_PACKED levels as the format's example has them: 0 to 7 in 3 bits,
  // most significant bit first, in 3 bytes; the values follow.
  {
    // The level bytes are supplied by hand in values, with level_mode LEV_NONE so page() adds none
    // and def_encoding announcing BIT_PACKED. The int32 42 follows, and only the last level equals
    // max_def 7.
    page_plan p = data_page(1, OKF_ENC_PLAIN, 8, bytes{0x05, 0x39, 0x77, 42, 0, 0, 0});
    p.max_def = 7;
    p.level_mode = LEV_NONE;
    p.def_encoding = OKF_ENC_BIT_PACKED;
    std::vector<int32_t> want(7, INT32_MIN);
    want.push_back(42);
    expect_i32(read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT, 7), chunk_of({p}), 8), want,
               "BIT_PACKED example");
  }
  // A v1 page of no rows needs no levels.
  {
    // An empty v1 page with no level bytes at all must not consume bytes of the page after it.
    page_plan p = data_page(1, OKF_ENC_PLAIN, 0, bytes());
    p.max_def = 1;
    p.level_mode = LEV_NONE;
    expect_i32(read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT, 1),
                          chunk_of({p, data_page(1, OKF_ENC_PLAIN, 1, plain_i32({3}), {1}, 1)}), 1),
               {3}, "v1 page of no rows");
  }
  // max_def 0: no levels in the page at all.
  {
    page_plan p = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    result r = read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT), chunk_of({p}), 3);
    expect_i32(r, {1, 2, 3}, "required column");
  }
  // v2: a page of an optional column without nulls may leave its levels out.
  {
    // LEV_NONE with no levels gives a definition-level byte length of 0 in the v2 header, and
    // every row is read as present.
    page_plan p = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}), {}, 1);
    p.level_mode = LEV_NONE;
    result r = read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT, 1), chunk_of({p}), 3);
    expect_i32(r, {1, 2, 3}, "v2 without levels");
    // Repetition level bytes of a flat column are passed over.
    page_plan q = data_page(2, OKF_ENC_PLAIN, 2, plain_i32({1, 2}), levels_of(mask("11"), 1), 1);
    // Repetition level bytes sit before the definition levels, and their length goes into the rl
    // field.
    q.rep = hybrid({0, 0}, 1, 0);
    r = read_chunk(column(OKF_PQ_INT32, OKF_CONV_INT, 1), chunk_of({q}), 2);
    expect_i32(r, {1, 2}, "v2 repetition bytes");
  }
}

// ---- other encodings -------------------------------------------------------------

static void test_encodings() {
  std::vector<int> m = mask("1110111101111111011110111");  // 21 of 25
  // DELTA_BINARY_PACKED
  for (int trial = 0; trial < 30; trial++) {
    int n = (int) rnd_below(700);
    std::vector<int64_t> v64;
    std::vector<int32_t> v32;
    int64_t x = (int64_t) rnd();
    for (int i = 0; i < n; i++) {
      int kind = trial % 5;
      // trial % 5 picks the series: 0 random values, 1 slowly rising, 2 constant 7, 3 and 4
      // falling by up to a million per step.
      x = kind == 0 ? (int64_t) rnd() : kind == 1 ? x + (int64_t) rnd_below(10) : kind == 2 ? 7 : x - (int64_t) rnd_below(1000000);
      v64.push_back(x);
      // The int32 rows are the low 32 bits of the 64-bit series; w32 widens them back because
      // delta_binary takes int64.
      v32.push_back((int32_t) (uint32_t) x);
    }
    std::vector<int64_t> w32(v32.begin(), v32.end());
    for (int version = 1; version <= 2; version++) {
      expect_i32(one_page(column(OKF_PQ_INT32, OKF_CONV_INT), delta_binary(w32), n, {}, version,
                          OKF_ENC_DELTA_BINARY_PACKED),
                 v32, "delta int32");
      std::vector<double> wd, wi;
      for (int32_t y : v32) wd.push_back((double) y);
      expect_f64(one_page(column(OKF_PQ_INT32, OKF_CONV_DATE), delta_binary(w32), n, {}, version,
                          OKF_ENC_DELTA_BINARY_PACKED),
                 wd, "delta int32 date");
      for (int64_t y : v64) wi.push_back((double) y);
      // INT64 deltas are read into doubles through a Snappy page, on both versions.
      expect_f64(one_page(column(OKF_PQ_INT64, OKF_CONV_INT_DOUBLE), delta_binary(v64), n, {},
                          version, OKF_ENC_DELTA_BINARY_PACKED, OKF_CODEC_SNAPPY),
                 wi, "delta int64");
    }
  }
  {
    std::vector<int64_t> v = {5, 6, 8, 1000, -3, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    std::vector<double> w;
    for (int64_t y : v) w.push_back((double) y / 1e3);
    column c(OKF_PQ_INT64, OKF_CONV_SECONDS, 1);
    c.digits(3);
    expect_f64(one_page(c, delta_binary(v), 25, m, 1, OKF_ENC_DELTA_BINARY_PACKED),
               spread(w, m, NA_REAL), "delta timestamps with nulls");
    std::vector<int32_t> v32(v.begin(), v.end());
    std::vector<int64_t> w32(v32.begin(), v32.end());
    expect_i32(one_page(column(OKF_PQ_INT32, OKF_CONV_INT, 1), delta_binary(w32), 25, m, 2,
                        OKF_ENC_DELTA_BINARY_PACKED),
               spread(v32, m, INT32_MIN), "delta int32 with nulls");
  }
  // DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY
  {
    std::vector<std::string> v;
    // Every value starts with "prefix/", so DELTA_BYTE_ARRAY gets nonzero prefixes; rows where i %
    // 3 is nonzero also end in a two-byte UTF-8 character.
    for (int i = 0; i < 21; i++) v.push_back("prefix/" + std::to_string(i * i) + (i % 3 ? "\xc3\xa9" : ""));
    column c(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 1);
    std::vector<std::string> w = spread<std::string>(v, m, "NA");
    for (int version = 1; version <= 2; version++) {
      expect_text(one_page(c, delta_length(v), 25, m, version, OKF_ENC_DELTA_LENGTH_BYTE_ARRAY), w,
                  "delta length strings");
      expect_text(one_page(c, delta_strings(v), 25, m, version, OKF_ENC_DELTA_BYTE_ARRAY,
                           OKF_CODEC_GZIP),
                  w, "delta strings");
    }
    column cb(OKF_PQ_BYTE_ARRAY, OKF_CONV_BINARY);
    // A required BINARY column reads all 21 values with no mask.
    expect_text(one_page(cb, delta_strings(v), 21, {}, 1, OKF_ENC_DELTA_BYTE_ARRAY), v, "delta binary");
    column cd(OKF_PQ_BYTE_ARRAY, OKF_CONV_DECIMAL);
    cd.scale(2);
    std::vector<std::string> dv = {std::string("\x01\x02", 2), std::string("\x01\x03", 2), std::string("\xff", 1)};
    // Delta-length encoded BYTE_ARRAY decimals at scale 2.
    expect_f64(one_page(cd, delta_length(dv), 3, {}, 1, OKF_ENC_DELTA_LENGTH_BYTE_ARRAY),
               {2.58, 2.59, -0.01}, "delta length decimals");
    column cf(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_DECIMAL);
    cf.len(4).scale(0);
    std::vector<std::string> fv = {std::string("\x00\x00\x01\x00", 4), std::string("\x00\x00\x01\x01", 4),
                                   std::string("\xff\xff\xff\xff", 4)};
    // DELTA_BYTE_ARRAY also serves FIXED_LEN_BYTE_ARRAY decimals, each value keeping its fixed 4
    // bytes.
    expect_f64(one_page(cf, delta_strings(fv), 3, {}, 1, OKF_ENC_DELTA_BYTE_ARRAY), {256, 257, -1},
               "delta flba decimals");
    column cu(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_UUID);
    cu.len(16);
    std::vector<std::string> uv = {std::string(16, 'a'), std::string(15, 'a') + "b"};
    // UUIDs that share 15 bytes give a prefix of 15 and a one-byte suffix.
    expect_text(one_page(cu, delta_strings(uv), 2, {}, 2, OKF_ENC_DELTA_BYTE_ARRAY), uv, "delta uuid");
    column ch(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_FLOAT16);
    ch.len(2);
    expect_f64(one_page(ch, delta_strings({std::string("\x00\x3c", 2), std::string("\x00\xc0", 2)}), 2,
                        {}, 1, OKF_ENC_DELTA_BYTE_ARRAY),
               {1.0, -2.0}, "delta float16");
    column ci(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_INTERVAL);
    ci.len(12);
    // Little-endian months 1, days 2 and milliseconds 3.
    std::string iv12("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00", 12);
    result r = one_page(ci, delta_strings({iv12}), 1, {}, 1, OKF_ENC_DELTA_BYTE_ARRAY);
    CHECK(r.ok && r.iv[0][0] == 1 && r.iv[1][0] == 2 && r.iv[2][0] == 3);
  }
  // BYTE_STREAM_SPLIT
  {
    std::vector<float> fv;
    std::vector<double> dv, fw;
    std::vector<int32_t> iv;
    std::vector<int64_t> lv;
    // 21 values of each physical type, one for each present row of the 25-row mask.
    for (int i = 0; i < 21; i++) {
      fv.push_back((float) i * 1.25f - 3);
      fw.push_back((double) fv.back());
      dv.push_back(i * 0.1);
      iv.push_back(i * 1000003);
      lv.push_back((int64_t) i << 40);
    }
    for (int version = 1; version <= 2; version++) {
      expect_f64(one_page(column(OKF_PQ_FLOAT, OKF_CONV_FLOAT, 1), stream_split(plain_f32(fv), 4), 25,
                          m, version, OKF_ENC_BYTE_STREAM_SPLIT),
                 spread(fw, m, NA_REAL), "split float");
      expect_f64(one_page(column(OKF_PQ_DOUBLE, OKF_CONV_FLOAT, 1), stream_split(plain_f64(dv), 8), 25,
                          m, version, OKF_ENC_BYTE_STREAM_SPLIT, OKF_CODEC_SNAPPY),
                 spread(dv, m, NA_REAL), "split double");
      expect_i32(one_page(column(OKF_PQ_INT32, OKF_CONV_INT, 1), stream_split(plain_i32(iv), 4), 25,
                          m, version, OKF_ENC_BYTE_STREAM_SPLIT),
                 spread(iv, m, INT32_MIN), "split int32");
      std::vector<double> lw;
      for (int64_t y : lv) lw.push_back((double) y);
      expect_f64(one_page(column(OKF_PQ_INT64, OKF_CONV_INT_DOUBLE, 1), stream_split(plain_i64(lv), 8),
                          25, m, version, OKF_ENC_BYTE_STREAM_SPLIT),
                 spread(lw, m, NA_REAL), "split int64");
    }
    column cs(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_BINARY);
    cs.len(3);
    std::vector<std::string> sv = {"abc", "def", "ghi"};
    // FIXED_LEN_BYTE_ARRAY values are split into type_length streams, 3 here.
    expect_text(one_page(cs, stream_split(plain_flba(sv), 3), 3, {}, 1, OKF_ENC_BYTE_STREAM_SPLIT), sv,
                "split flba");
    column ch(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_FLOAT16);
    ch.len(2);
    expect_f64(one_page(ch, stream_split(plain_flba({std::string("\x00\x3c", 2), std::string("\x00\x40", 2)}), 2),
                        2, {}, 1, OKF_ENC_BYTE_STREAM_SPLIT),
               {1.0, 2.0}, "split float16");
  }
}

// ---- 64-bit integers as bits and as text ---------------------------------------

// The bits of each row (f64) against values spread over a mask (NA_REAL
// elsewhere: the helper's na_real).
static std::vector<double> bits_rows(const std::vector<int64_t> &v, const std::vector<int> &m) {
  // The expected f64 rows of the bit conversion: each int64's bits copied into a double, NA_REAL
  // elsewhere.
  std::vector<double> out;
  size_t k = 0;
  for (int p : m) {
    double d = NA_REAL;
    if (p) {
      uint64_t b = (uint64_t) v[k++];
      std::memcpy(&d, &b, 8);
    }
    out.push_back(d);
  }
  return out;
}

// The views of each row (refs) hold the 8 little-endian bytes of the values
// spread over the mask, null views elsewhere.
static void expect_int64_views(const result &r, const std::vector<int64_t> &v,
                               const std::vector<int> &m, const char *what) {
  // Each present row must be an 8-byte view whose little-endian value equals the expected int64;
  // each absent row must be a null view.
  CHECK_MSG(r.ok, "%s: %s", what, r.error.c_str());
  if (!r.ok) return;
  bool same = r.refs.size() == m.size();
  size_t k = 0, at = 0;
  for (size_t i = 0; same && i < m.size(); i++) {
    at = i;
    if (!m[i]) {
      same = r.refs[i].p == nullptr;
      continue;
    }
    same = r.refs[i].p != nullptr && r.refs[i].n == 8 &&
           okf_load_le64(r.refs[i].p) == (uint64_t) v[k++];
  }
  CHECK_MSG(same, "%s: row %zu", what, at);
}

static void test_int64_conversions() {
  // Both int64 extremes and 2^53 + 1, which no double holds, so an exact result shows no trip
  // through double.
  const std::vector<int64_t> v = {INT64_MIN, INT64_MAX, -1, 0, 42, (int64_t(1) << 53) + 1};
  const std::vector<int> m = mask("1101001110");  // 6 present of 10
  column bits(OKF_PQ_INT64, OKF_CONV_INT64_BITS, 1), text(OKF_PQ_INT64, OKF_CONV_INT64_TEXT, 1);
  for (int version = 1; version <= 2; version++) {
    expect_f64(one_page(bits, plain_i64(v), 10, m, version), bits_rows(v, m), "int64 bits plain");
    expect_int64_views(one_page(text, plain_i64(v), 10, m, version), v, m, "int64 text plain");
    expect_f64(one_page(bits, delta_binary(v), 10, m, version, OKF_ENC_DELTA_BINARY_PACKED),
               bits_rows(v, m), "int64 bits delta");
    expect_int64_views(one_page(text, delta_binary(v), 10, m, version, OKF_ENC_DELTA_BINARY_PACKED,
                                OKF_CODEC_SNAPPY),
                       v, m, "int64 text delta");
    expect_f64(one_page(bits, stream_split(plain_i64(v), 8), 10, m, version,
                        OKF_ENC_BYTE_STREAM_SPLIT, OKF_CODEC_GZIP),
               bits_rows(v, m), "int64 bits split");
    expect_int64_views(one_page(text, stream_split(plain_i64(v), 8), 10, m, version,
                                OKF_ENC_BYTE_STREAM_SPLIT),
                       v, m, "int64 text split");
  }
  // A dictionary, then a fallback to PLAIN, then DELTA: the views of every
  // page stay valid to the end of the chunk.
  {
    std::vector<int64_t> dict = {7, INT64_MIN, 99};
    std::vector<uint32_t> idx = {2, 0, 0, 1, 2};
    std::vector<int64_t> later = {-5, 1234567890123, INT64_MAX};
    // Eleven present rows: five from the dictionary, three from the PLAIN fallback and three from
    // DELTA.
    std::vector<int> mm = mask("11111" "111" "111");
    std::vector<int64_t> want;
    for (uint32_t i : idx) want.push_back(dict[i]);
    want.insert(want.end(), later.begin(), later.end());
    // The DELTA page encodes `later` reversed, so the last three rows come in reverse order.
    want.insert(want.end(), later.rbegin(), later.rend());
    std::vector<int64_t> rev(later.rbegin(), later.rend());
    for (int codec : {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY}) {
      std::vector<page_plan> pages = {
          dict_page(3, plain_i64(dict)),
          data_page(1, OKF_ENC_PLAIN_DICTIONARY, 5, indices(idx, 2, 2), levels_of(mask("11111"), 1), 1),
          data_page(1, OKF_ENC_PLAIN, 3, plain_i64(later), levels_of(mask("111"), 1), 1),
          data_page(2, OKF_ENC_DELTA_BINARY_PACKED, 3, delta_binary(rev), levels_of(mask("111"), 1), 1)};
      okf_heap_arena keep;
      bytes chunk = chunk_of(pages, codec);
      // The text views are checked with the chunk and an own arena kept alive; the bit conversion
      // copies values into f64, so it runs without keep.
      expect_int64_views(read_chunk(text, chunk, 11, codec, -1, 1, &keep), want, mm,
                         "int64 text dictionary and fallbacks");
      expect_f64(read_chunk(bits, chunk, 11, codec), bits_rows(want, mm),
                 "int64 bits dictionary and fallbacks");
    }
  }
  // Unsigned: below 2^63 as it is; 2^63 or more is refused as bits (also
  // in a dictionary, used or not), and read as text.
  {
    column ub(OKF_PQ_INT64, OKF_CONV_INT64_BITS), ut(OKF_PQ_INT64, OKF_CONV_INT64_TEXT);
    ub.unsign();
    ut.unsign();
    std::vector<int64_t> low = {0, INT64_MAX, 5};
    expect_f64(one_page(ub, plain_i64(low), 3), bits_rows(low, mask("111")), "uint64 bits below 2^63");
    const std::string msg = "parquet: column 'x' holds an unsigned value above 2^63 - 1, which "
                            "integer64 cannot hold (read it with int64 = \"double\" or "
                            "\"character\")";
    // The unsigned -1 is 2^64 - 1, too large for integer64 bits.
    expect_error(one_page(ub, plain_i64({1, -1}), 2), msg, "uint64 bits 2^64 - 1");
    expect_error(one_page(ub, plain_i64({INT64_MIN}), 1), msg, "uint64 bits 2^63");
    expect_error(one_page(ub, delta_binary({3, INT64_MIN, 4}), 3, {}, 2, OKF_ENC_DELTA_BINARY_PACKED),
                 msg, "uint64 bits 2^63 delta");
    std::vector<page_plan> pages = {dict_page(2, plain_i64({1, -1})),
                                    data_page(1, OKF_ENC_PLAIN_DICTIONARY, 2, indices({0, 0}, 1, 0))};
    // The indices use only entry 0, which holds 1, yet the read fails because the dictionary also
    // holds -1.
    expect_error(read_chunk(ub, chunk_of(pages), 2), msg, "uint64 bits 2^64 - 1 in a dictionary");
    // As text, unsigned values above 2^63 are kept as their eight bytes, and the check compares
    // those bytes.
    expect_int64_views(one_page(ut, plain_i64({1, -1, INT64_MIN}), 3), {1, -1, INT64_MIN},
                       mask("111"), "uint64 text");
  }
  // Only INT64 leaves take these conversions.
  {
    column c(OKF_PQ_INT32, OKF_CONV_INT64_BITS);
    // Internal errors name the conversion by its number rather than its name.
    expect_error(one_page(c, plain_i32({1}), 1),
                 "parquet: internal: column 'x' cannot be read with conversion 14", "int32 as bits");
    column t(OKF_PQ_BYTE_ARRAY, OKF_CONV_INT64_TEXT);
    expect_error(one_page(t, plain_ba({"a"}), 1),
                 "parquet: internal: column 'x' cannot be read with conversion 15", "bytes as text");
  }
}

// ---- the page walk -------------------------------------------------------------

static void test_walk() {
  column ci(OKF_PQ_INT32, OKF_CONV_INT);
  // Many pages, CRCs on every page, both versions and codecs.
  for (int codec : {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP}) {
    std::vector<page_plan> pages;
    std::vector<int32_t> want;
    // Page k holds 7k values, so page 0 is empty; versions alternate v1/v2 and every page carries
    // a CRC.
    for (int k = 0; k < 12; k++) {
      std::vector<int32_t> v;
      for (int i = 0; i < k * 7; i++) v.push_back(k * 1000 + i);
      want.insert(want.end(), v.begin(), v.end());
      page_plan p = data_page(k % 2 + 1, OKF_ENC_PLAIN, (int32_t) v.size(), plain_i32(v));
      p.crc = true;
      pages.push_back(p);
    }
    result r = read_chunk(ci, chunk_of(pages, codec), (int64_t) want.size(), codec);
    expect_i32(r, want, "pages with CRCs");
    // Bytes after the last row are ignored.
    bytes c = chunk_of(pages, codec);
    // 50 extra bytes after the last page; the reader stops once all rows are read.
    c.insert(c.end(), 50, 0xEE);
    r = read_chunk(ci, c, (int64_t) want.size(), codec);
    expect_i32(r, want, "bytes after the rows");
  }
  // v2: values stored uncompressed in a compressed chunk; an empty values
  // section of a compressed page.
  {
    page_plan p = data_page(2, OKF_ENC_PLAIN, 2, plain_i32({4, 5}));
    p.is_compressed = false;
    column co(OKF_PQ_INT32, OKF_CONV_INT, 1);
    // An all-null v2 page with an empty values section and an explicit is_compressed true,
    // followed by a v2 page stored uncompressed.
    page_plan e = data_page(2, OKF_ENC_PLAIN, 3, bytes(), levels_of(mask("000"), 1), 1);
    e.write_is_compressed = true;
    page_plan q = data_page(2, OKF_ENC_PLAIN, 2, plain_i32({4, 5}), levels_of(mask("11"), 1), 1);
    q.is_compressed = false;
    for (int codec : {OKF_CODEC_SNAPPY, OKF_CODEC_GZIP}) {
      expect_i32(read_chunk(ci, chunk_of({p}, codec), 2, codec), {4, 5}, "v2 not compressed");
      expect_i32(read_chunk(co, chunk_of({e, q}, codec), 5, codec),
                 {INT32_MIN, INT32_MIN, INT32_MIN, 4, 5}, "v2 empty compressed values");
    }
  }
  // A chunk of 0 rows reads nothing, whatever its bytes.
  {
    // With zero rows nothing is read, so an empty or garbage chunk is accepted and no dictionary
    // appears.
    result r = read_chunk(ci, bytes(), 0);
    CHECK(r.ok);
    r = read_chunk(ci, bytes(10, 0xFF), 0);
    CHECK(r.ok);
    r = read_chunk(column(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING), bytes(), 0);
    CHECK(r.ok && r.dict == nullptr);
  }
  // Pages of 0 values.
  {
    // Pages with 0 values before and after the only real value.
    result r = read_chunk(ci, chunk_of({data_page(1, OKF_ENC_PLAIN, 0, bytes()),
                                        data_page(2, OKF_ENC_PLAIN, 1, plain_i32({9})),
                                        data_page(1, OKF_ENC_PLAIN, 0, bytes())}),
                          1);
    expect_i32(r, {9}, "empty pages");
  }
  // All-null pages of every form.
  {
    std::vector<int> none = mask("0000");
    expect_f64(one_page(column(OKF_PQ_DOUBLE, OKF_CONV_FLOAT, 1), bytes(), 4, none),
               std::vector<double>(4, NA_REAL), "null doubles");
    expect_text(one_page(column(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 1), bytes(), 4, none, 2),
                std::vector<std::string>(4, "NA"), "null strings");
    result r = one_page(column(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 1), bytes(), 4, none);
    // All-null string pages still set every code to -1.
    CHECK(r.ok && r.codes == std::vector<int32_t>(4, -1));
    column civ(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_INTERVAL, 1);
    civ.len(12);
    r = one_page(civ, bytes(), 4, none);
    CHECK(r.ok && same_bits(r.iv[1], std::vector<double>(4, NA_REAL)));
  }
  // The writer quirk: the stated size leaves out the dictionary page's
  // header; pages may run past it by that much, never more, never past avail.
  {
    std::vector<page_plan> pages = {dict_page(2, plain_i32({5, 6})),
                                    data_page(1, OKF_ENC_PLAIN_DICTIONARY, 3, indices({1, 0, 1}, 1, 0))};
    bytes c = chunk_of(pages);
    // The dictionary page is uncompressed here, so its total size minus its values is exactly its
    // header.
    size_t dict_header = page(pages[0], 0).size() - pages[0].values.size();
    // The stated size excludes the dictionary header, so the last page runs past len by exactly
    // that header's size.
    int64_t len = (int64_t) (c.size() - dict_header);
    expect_i32(read_chunk(ci, c, 3, 0, len), {6, 5, 6}, "dictionary header outside the size");
    // One byte less than the allowance must fail on page 2.
    expect_error(read_chunk(ci, c, 3, 0, len - 1),
                 "parquet: page 2 of column 'x' in row group 1 runs past the end of its chunk",
                 "more than one header outside the size");
    bytes more = c;
    more.insert(more.end(), 100, 0);
    // Readable bytes past the chunk do not widen the allowance: overrunning it still fails even
    // with 100 more bytes available.
    expect_error(read_chunk(ci, more, 3, 0, len - 1),
                 "parquet: page 2 of column 'x' in row group 1 runs past the end of its chunk",
                 "more than one header outside the size, bytes after");
    expect_i32(read_chunk(ci, more, 3, 0, len), {6, 5, 6}, "quirk with bytes after");
    // Not for a chunk whose first page is a data page.
    std::vector<page_plan> plain = {data_page(1, OKF_ENC_PLAIN, 1, plain_i32({1})),
                                    data_page(1, OKF_ENC_PLAIN, 1, plain_i32({2}))};
    bytes d = chunk_of(plain);
    d.insert(d.end(), 100, 0);
    // Without a dictionary page there is no allowance, so ending one byte short fails.
    expect_error(read_chunk(ci, d, 2, 0, (int64_t) chunk_of(plain).size() - 1),
                 "parquet: page 2 of column 'x' in row group 1 runs past the end of its chunk",
                 "no quirk without a dictionary");
    // A header that ends at len, its body past it.
    expect_error(read_chunk(ci, d, 2, 0, (int64_t) chunk_of(plain).size() - 4),
                 "parquet: page 2 of column 'x' in row group 1 runs past the end of its chunk",
                 "body past len");
  }
  // Numeric pages share one page buffer; string pages keep theirs.
  {
    std::vector<page_plan> pages;
    std::vector<int32_t> want;
    // 20 pages of 5000 int32 are 20000 bytes each uncompressed, 400000 in all. The bound of 240000
    // holds only if page buffers are reused rather than kept one per page.
    for (int k = 0; k < 20; k++) {
      std::vector<int32_t> v(5000, k);
      want.insert(want.end(), v.begin(), v.end());
      pages.push_back(data_page(1, OKF_ENC_PLAIN, 5000, plain_i32(v)));
    }
    okf_heap_arena a;
    result r = read_chunk(ci, chunk_of(pages, OKF_CODEC_SNAPPY), (int64_t) want.size(),
                          OKF_CODEC_SNAPPY, -1, 1, &a);
    expect_i32(r, want, "numeric pages");
    CHECK_MSG(r.arena_total < 2 * 20000 + 200000, "arena %zu", r.arena_total);
    // The Zstandard decoder's state is taken once, not once per page.
    std::vector<page_plan> small;
    std::vector<int32_t> w;
    for (int k = 0; k < 200; k++) {
      // 200 small zstd pages of both versions; the arena bound fails if decoder state is allocated
      // for every page.
      small.push_back(data_page(k % 2 + 1, OKF_ENC_PLAIN, 10, plain_i32(std::vector<int32_t>(10, k))));
      w.insert(w.end(), 10, k);
    }
    okf_heap_arena z;
    r = read_chunk(ci, chunk_of(small, OKF_CODEC_ZSTD), 2000, OKF_CODEC_ZSTD, -1, 1, &z);
    expect_i32(r, w, "zstd pages");
    CHECK_MSG(r.arena_total < 400000, "arena %zu for 200 zstd pages", r.arena_total);
    okf_heap_arena zs;
    // String pages through zstd: each page's views must stay valid after later pages are decoded.
    r = read_chunk(column(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING), chunk_of({data_page(1, OKF_ENC_PLAIN, 2, plain_ba({"ab", "c"})),
                                                                          data_page(2, OKF_ENC_PLAIN, 1, plain_ba({"d"}))},
                                                                         OKF_CODEC_ZSTD),
                   3, OKF_CODEC_ZSTD, -1, 1, &zs);
    expect_text(r, {"ab", "c", "d"}, "zstd string pages");
  }
}

// ---- damaged chunks and their messages -----------------------------------------------

struct damage_case {
  // what names the case in failure reports; rows is the chunk's row count; codec is passed to the
  // reader. The writer writes plain bytes for codecs it does not know.
  const char *what;
  column col;
  bytes chunk;
  int64_t rows;
  int codec;
  std::string message;  // ending in "*": a prefix
};

// Shared columns: ci is a required INT32, co an optional INT32, cb a required BOOLEAN and cs a
// required STRING; all are named "x".
static const column ci(OKF_PQ_INT32, OKF_CONV_INT);
static const column co(OKF_PQ_INT32, OKF_CONV_INT, 1);
static const column cb(OKF_PQ_BOOLEAN, OKF_CONV_LOGICAL);
static const column cs(OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING);
// Position texts that the reader's messages embed, for pages 1 and 2 of row group 1.
static const std::string at1 = "page 1 of column 'x' in row group 1";
static const std::string at2 = "page 2 of column 'x' in row group 1";
// ok3 is a valid uncompressed v1 page of 3 INT32 values with 12 bytes of body, and d2 a dictionary
// page of two INT32 values; cases copy and alter them.
static const page_plan ok3 = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
static const page_plan d2 = dict_page(2, plain_i32({5, 6}));
static std::vector<damage_case> cases;

// Queues a case; nothing runs until test_messages walks the table.
static void add(const char *what, const column &c, const bytes &chunk, int64_t rows,
                const std::string &msg, int codec = 0) {
  cases.push_back(damage_case{what, c, chunk, rows, codec, msg});
}

// Damage of the page walk, headers, dictionary pages, sizes.
static void damage_walk() {
  {
    page_plan p = ok3;
    p.crc = p.bad_crc = true;
    // A flipped CRC on page 1, then on page 2 after a page whose correct CRC must pass.
    add("bad CRC", ci, chunk_of({p}), 3, "parquet: " + at1 + " fails its CRC-32 check");
    page_plan q = ok3;
    q.crc = true;
    add("bad CRC, page 2", ci, chunk_of({q, p}), 6, "parquet: " + at2 + " fails its CRC-32 check");
  }
  // A page of 3 values in a chunk of 10 rows ends after 3.
  add("ends early", ci, chunk_of({ok3}), 10, "parquet: column 'x' in row group 1 ends after 3 of its 10 values");
  add("empty chunk", ci, bytes(), 1, "parquet: column 'x' in row group 1 ends after 0 of its 1 values");
  // 3 values on a page when only 2 rows remain must fail, not overrun the outputs.
  add("too many values", ci, chunk_of({ok3}), 2,
      "parquet: " + at1 + " holds 3 values, more than the 2 left in its chunk");
  add("too many values, page 2", ci, chunk_of({ok3, ok3}), 5,
      "parquet: " + at2 + " holds 3 values, more than the 2 left in its chunk");
  {
    page_plan p = ok3;
    // The stored body is 12 bytes, but the header claims 13, one more than the chunk holds.
    p.csize = 13;
    p.usize = 13;
    add("runs past", ci, chunk_of({p}), 3, "parquet: " + at1 + " runs past the end of its chunk");
  }
  // A prefix case: the text after "damaged (" comes from the Thrift parser.
  add("header damaged", ci, bytes{0x15, 0x00, 0x15}, 3, "parquet: the header of " + at1 + " is damaged (*");
  // A valid first page followed by two 0xFF bytes, which are taken as page 2's header.
  add("header of page 2 damaged", ci, [&] { bytes b = chunk_of({ok3}); b.push_back(0xFF); b.push_back(0xFF); return b; }(),
      4, "parquet: the header of " + at2 + " is damaged (*");
  add("second dictionary", ci, chunk_of({d2, d2}), 3,
      "parquet: column 'x' in row group 1 has a second dictionary page (page 2)");
  add("dictionary after data", ci, chunk_of({ok3, d2}), 4, "parquet: " + at2 + " is a dictionary page after data pages");
  add("dictionary encoding", ci, chunk_of({dict_page(2, plain_i32({5, 6}), OKF_ENC_RLE)}), 3,
      "parquet: " + at1 + " holds a dictionary in encoding RLE, which is not supported");
  // Three INT32 entries need 12 bytes; the page has 8.
  add("dictionary too large", ci, chunk_of({dict_page(3, plain_i32({5, 6}))}), 3,
      "parquet: " + at1 + " holds a dictionary of 3 values, more than its 8 bytes can hold");
  // plain_ba({"ab"}) is 6 bytes, while three entries with 4-byte lengths need at least 12.
  add("string dictionary too large", cs, chunk_of({dict_page(3, plain_ba({"ab"}))}), 3,
      "parquet: " + at1 + " holds a dictionary of 3 values, more than its 6 bytes can hold");
  // Nine booleans need 2 bytes; the page has 1.
  add("boolean dictionary too large", cb, chunk_of({dict_page(9, plain_bool({1}))}), 3,
      "parquet: " + at1 + " holds a dictionary of 9 values, more than its 1 bytes can hold");
  // Dictionary strings are checked for UTF-8 as well; the value number counts from 1 within the
  // page.
  add("dictionary of bad strings", cs, chunk_of({dict_page(2, plain_ba({"a", "\xff"}))}), 3,
      "parquet: column 'x' holds a value that is not valid UTF-8 (row group 1, page 1, value 2); "
      "Parquet strings are UTF-8, so the file is damaged or was not written as Parquet requires");
  {
    page_plan p = ok3;
    p.usize = 13;
    // The uncompressed body is 12 bytes while the header states 13.
    add("size mismatch", ci, chunk_of({p}), 3, "parquet: " + at1 + " holds 12 bytes, not the 13 its header states");
    page_plan s = ok3;
    // The stored Snappy form of the 12-byte body is 14 bytes, as the message states; a billion
    // uncompressed bytes is refused before decompressing.
    s.usize = 1000000000;
    bytes sc = chunk_of({s}, OKF_CODEC_SNAPPY);
    add("size past the codec's ratio", ci, sc, 3,
        "parquet: " + at1 + " states 1000000000 bytes uncompressed, more than 14 bytes of SNAPPY can hold",
        OKF_CODEC_SNAPPY);
    page_plan g = ok3;
    // A stated size of 14 instead of 12 makes the decompressors themselves fail, for Snappy and
    // for gzip.
    g.usize = 14;
    add("decompression fails", ci, chunk_of({g}, OKF_CODEC_SNAPPY), 3,
        "parquet: " + at1 + " cannot be decompressed (snappy: *", OKF_CODEC_SNAPPY);
    add("gzip fails", ci, chunk_of({g}, OKF_CODEC_GZIP), 3,
        "parquet: " + at1 + " cannot be decompressed (gzip: *", OKF_CODEC_GZIP);
  }
}

// Damage of levels.
static void damage_levels() {
  {
    // Two bytes of values stand in the place of the 4-byte level length prefix, since LEV_NONE
    // adds no levels.
    page_plan p = data_page(1, OKF_ENC_PLAIN, 3, bytes{1, 0});
    p.max_def = 1;
    p.level_mode = LEV_NONE;
    add("levels short", co, chunk_of({p}), 3, "parquet: " + at1 + " is too short for its definition levels");
    // A level length of 100 with only 2 bytes after it.
    page_plan q = data_page(1, OKF_ENC_PLAIN, 3, bytes{100, 0, 0, 0, 1, 2});
    q.max_def = 1;
    q.level_mode = LEV_NONE;
    add("levels past", co, chunk_of({q}), 3,
        "parquet: the definition levels of " + at1 + " run past the end of the page");
    // 300 rows of BIT_PACKED levels when only 3 levels, one byte, were written.
    page_plan r = data_page(1, OKF_ENC_PLAIN, 300, bytes(), levels_of(std::vector<int>(3, 1), 1), 1);
    r.level_mode = LEV_BITPACKED_V1;
    add("bit-packed levels past", co, chunk_of({r}), 300,
        "parquet: the definition levels of " + at1 + " run past the end of the page");
    page_plan e = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}), levels_of(mask("111"), 1), 1);
    // The header names PLAIN for the definition levels, while the bytes are still hybrid runs.
    e.def_encoding = OKF_ENC_PLAIN;
    add("level encoding", co, chunk_of({e}), 3,
        "parquet: " + at1 + " has definition levels in encoding PLAIN, which is not supported");
    // RLE levels for 2 rows in a page of 3 rows.
    page_plan o = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2}), levels_of(mask("11"), 1), 1);
    o.level_mode = LEV_RLE;
    add("levels run out", co, chunk_of({o}), 3,
        "parquet: the definition levels of " + at1 + " are damaged (RLE data ran out after 2 of 3 values)");
    // An RLE run stores its value in a whole byte, so a level of 2 is written even though the
    // width is 1.
    page_plan a = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2}), {1, 2, 1}, 1);
    a.level_mode = LEV_RLE;
    add("level above", co, chunk_of({a}), 3,
        "parquet: " + at1 + " has a definition level of 2, above its maximum of 1");
    // At width 2 a level of 3 fits in the bits but exceeds max_def 2; both the hybrid and
    // BIT_PACKED paths must reject it.
    page_plan a2 = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2}), {1, 3, 1}, 2);
    a2.level_mode = LEV_PACKED;
    add("level above 2", column(OKF_PQ_INT32, OKF_CONV_INT, 2), chunk_of({a2}), 3,
        "parquet: " + at1 + " has a definition level of 3, above its maximum of 2");
    page_plan a3 = data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2}), {1, 3, 1}, 2);
    a3.level_mode = LEV_BITPACKED_V1;
    add("BIT_PACKED level above 2", column(OKF_PQ_INT32, OKF_CONV_INT, 2), chunk_of({a3}), 3,
        "parquet: " + at1 + " has a definition level of 3, above its maximum of 2");
    bytes h;
    // A level length of 11 followed by eleven 0xFF bytes: a varint that is still unfinished after
    // 10 bytes.
    put_le(h, 11, 4);
    h.insert(h.end(), 11, 0xFF);
    add("level run header too long", co, chunk_of({data_page(1, OKF_ENC_PLAIN, 3, h)}), 3,
        "parquet: the definition levels of " + at1 + " are damaged (RLE run header longer than 10 bytes)");
    bytes bp;
    put_le(bp, 2, 4);
    bp.push_back(0x05);  // 2 groups of width 1: 2 bytes, 1 there
    bp.push_back(0xFF);
    add("bit-packed level run past", co, chunk_of({data_page(1, OKF_ENC_PLAIN, 3, bp)}), 3,
        "parquet: the definition levels of " + at1 + " are damaged (bit-packed run of 2 groups runs past its data)");
  }
}

// Damage of version 2 headers.
static void damage_v2() {
  {
    page_plan p = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    // A v2 header stating 4 rows for 3 values and 0 nulls.
    p.num_rows = 4;
    add("v2 rows", ci, chunk_of({p}), 4,
        "parquet: the header of " + at1 + " is damaged (it states 4 rows, 3 values and 0 nulls)");
    page_plan n = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    n.num_nulls = 4;
    add("v2 nulls", ci, chunk_of({n}), 4,
        "parquet: the header of " + at1 + " is damaged (it states 3 rows, 3 values and 4 nulls)");
    page_plan l = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    // The definition-level byte length of 20 passes the page's end.
    l.dl = 20;
    add("v2 levels past", co, chunk_of({l}), 3, "parquet: the levels of " + at1 + " run past the end of the page");
    page_plan l2 = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    l2.rl = 13;
    add("v2 repetition levels past", ci, chunk_of({l2}), 3,
        "parquet: the levels of " + at1 + " run past the end of the page");
    page_plan r = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    // A required column whose v2 header claims 2 bytes of definition levels.
    r.dl = 2;
    add("v2 levels of a required column", ci, chunk_of({r}), 3,
        "parquet: the header of " + at1 + " is damaged (definition levels for a required column)");
    page_plan q = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2}));
    q.num_nulls = 1;
    add("v2 nulls of a required column", ci, chunk_of({q}), 3,
        "parquet: the header of " + at1 + " is damaged (nulls in a required column)");
    page_plan u = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2, 3}));
    u.is_compressed = false;
    // An uncompressed v2 values section of 12 bytes stated as 13.
    u.usize = 13;
    add("v2 stored size", ci, chunk_of({u}, OKF_CODEC_SNAPPY), 3,
        "parquet: " + at1 + " holds 12 bytes of values, not the 13 its header states", OKF_CODEC_SNAPPY);
    page_plan m = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2}), levels_of(mask("101"), 1), 1);
    // Mask 101 gives one null, while the header states 2.
    m.num_nulls = 2;
    add("v2 nulls and levels", co, chunk_of({m}), 3,
        "parquet: " + at1 + " states 2 nulls, but its definition levels give 1");
    // No level bytes but a null stated, so the reader decodes levels from an empty section and
    // runs out at once.
    page_plan z = data_page(2, OKF_ENC_PLAIN, 3, plain_i32({1, 2}), {}, 1);
    z.level_mode = LEV_NONE;
    z.num_nulls = 1;
    add("v2 nulls without levels", co, chunk_of({z}), 3,
        "parquet: the definition levels of " + at1 + " are damaged (RLE data ran out after 0 of 3 values)");
  }
}

// Damage of encodings and values.
static void damage_values() {
  // Each encoding must be valid for the column's physical type; unknown numbers appear as
  // UNKNOWN(n).
  add("encoding for the type", cb, chunk_of({data_page(1, OKF_ENC_DELTA_BINARY_PACKED, 1, bytes(4, 0))}), 1,
      "parquet: " + at1 + " uses encoding DELTA_BINARY_PACKED, which is not supported for BOOLEAN");
  add("unknown encoding", ci, chunk_of({data_page(1, 42, 1, bytes(4, 0))}), 1,
      "parquet: " + at1 + " uses encoding UNKNOWN(42), which is not supported for INT32");
  add("RLE for integers", ci, chunk_of({data_page(1, OKF_ENC_RLE, 1, bytes(4, 0))}), 1,
      "parquet: " + at1 + " uses encoding RLE, which is not supported for INT32");
  add("BIT_PACKED values", ci, chunk_of({data_page(1, OKF_ENC_BIT_PACKED, 1, bytes(4, 0))}), 1,
      "parquet: " + at1 + " uses encoding BIT_PACKED, which is not supported for INT32");
  add("split for strings", cs, chunk_of({data_page(1, OKF_ENC_BYTE_STREAM_SPLIT, 1, bytes(4, 0))}), 1,
      "parquet: " + at1 + " uses encoding BYTE_STREAM_SPLIT, which is not supported for BYTE_ARRAY");
  // 8 bytes for 3 INT32 values.
  add("plain short", ci, chunk_of({data_page(1, OKF_ENC_PLAIN, 3, plain_i32({1, 2}))}), 3,
      "parquet: " + at1 + " is too short for its 3 values");
  add("booleans short", cb, chunk_of({data_page(1, OKF_ENC_PLAIN, 9, bytes{1})}), 9,
      "parquet: " + at1 + " is too short for its 9 values");
  // INT96 needs 12 bytes per value; the page has 11.
  add("int96 short", column(OKF_PQ_INT96, OKF_CONV_SECONDS), chunk_of({data_page(1, OKF_ENC_PLAIN, 1, bytes(11, 0))}), 1,
      "parquet: " + at1 + " is too short for its 1 values");
  add("strings short", cs, chunk_of({data_page(1, OKF_ENC_PLAIN, 3, plain_ba({"ab"}))}), 3,
      "parquet: " + at1 + " is too short for its 3 values");
  // After "abcdefgh" and "", one zero byte is all that is left of the third value's 4-byte length.
  add("string length past", cs, chunk_of({data_page(1, OKF_ENC_PLAIN, 3, [] { bytes b = plain_ba({"abcdefgh", ""}); b.push_back(0); return b; }())}), 3,
      "parquet: a BYTE_ARRAY length in " + at1 + " runs past the end of the page");
  // The last string states 7 bytes but has only 6 after the final byte is dropped.
  add("string value past", cs, chunk_of({data_page(1, OKF_ENC_PLAIN, 2, [] { bytes b = plain_ba({"a", "bcdefgh"}); b.pop_back(); return b; }())}), 2,
      "parquet: a BYTE_ARRAY value in " + at1 + " runs past the end of the page");
  add("not UTF-8", cs, chunk_of({data_page(1, OKF_ENC_PLAIN, 1, plain_ba({"ok"})),
                                 data_page(1, OKF_ENC_PLAIN, 2, plain_ba({"a", "\xc3("}))}), 3,
      "parquet: column 'x' holds a value that is not valid UTF-8 (row group 1, page 2, value 2); "
      "Parquet strings are UTF-8, so the file is damaged or was not written as Parquet requires");
  // A NUL inside a string is refused because an R string cannot hold it.
  add("NUL", cs, chunk_of({data_page(1, OKF_ENC_PLAIN, 2, plain_ba({std::string("a\0", 2), "b"}))}), 2,
      "parquet: column 'x' holds a value with a NUL byte (row group 1, page 1, value 1), which an R "
      "string cannot hold");
  // The NUL check also covers strings rebuilt from prefixes and suffixes.
  add("NUL in delta strings", cs, chunk_of({data_page(2, OKF_ENC_DELTA_BYTE_ARRAY, 2, delta_strings({"a", std::string("a\0", 2)}))}), 2,
      "parquet: column 'x' holds a value with a NUL byte (row group 1, page 1, value 2), which an R "
      "string cannot hold");
  add("UTF-8 of a fixed-size string", column(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_STRING).len(1),
      chunk_of({data_page(1, OKF_ENC_PLAIN, 1, bytes{0x80})}), 1,
      "parquet: column 'x' holds a value that is not valid UTF-8 (row group 1, page 1, value 1); "
      "Parquet strings are UTF-8, so the file is damaged or was not written as Parquet requires");
  // A decimal value of zero bytes has no sign byte to read and is refused.
  add("decimal of 0 bytes", column(OKF_PQ_BYTE_ARRAY, OKF_CONV_DECIMAL), chunk_of({data_page(1, OKF_ENC_PLAIN, 2, plain_ba({"\x01", ""}))}), 2,
      "parquet: " + at1 + " holds a DECIMAL value of 0 bytes");
}

// Damage of dictionary indices, booleans, other encodings.
static void damage_indices() {
  add("no dictionary", ci, chunk_of({data_page(1, OKF_ENC_RLE_DICTIONARY, 1, indices({0}, 1, 0))}), 1,
      "parquet: " + at1 + " uses a dictionary, but its chunk has none");
  // A present row with empty values has no width byte to read.
  add("no bit width", ci, chunk_of({d2, data_page(1, OKF_ENC_RLE_DICTIONARY, 1, bytes())}), 1,
      "parquet: " + at2 + " has no bit width for its dictionary indices");
  // A width byte of 33 exceeds 32.
  add("wide indices", ci, chunk_of({d2, data_page(1, OKF_ENC_RLE_DICTIONARY, 1, bytes{33, 2, 0})}), 1,
      "parquet: " + at2 + " has dictionary indices of 33 bits");
  add("index past", ci, chunk_of({d2, data_page(1, OKF_ENC_RLE_DICTIONARY, 3, indices({0, 2, 1}, 2, 1))}), 3,
      "parquet: " + at2 + " has a dictionary index past the 2 values of its dictionary");
  // The same index check applies inside an RLE run.
  add("index past, RLE", ci, chunk_of({d2, data_page(1, OKF_ENC_RLE_DICTIONARY, 3, indices({0, 7, 7}, 3, 0))}), 3,
      "parquet: " + at2 + " has a dictionary index past the 2 values of its dictionary");
  add("indices run out", ci, chunk_of({d2, data_page(1, OKF_ENC_RLE_DICTIONARY, 3, indices({0, 1}, 1, 0))}), 3,
      "parquet: the dictionary indices of " + at2 + " are damaged (RLE data ran out after 2 of 3 values)");
  // Width 32, then one bit-packed group of eight 32-bit values whose first has every bit set.
  add("index of 32 bits above 2^31", ci, chunk_of({d2, data_page(1, OKF_ENC_RLE_DICTIONARY, 1, bytes{32, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0})}), 1,
      "parquet: the dictionary indices of " + at2 + " are damaged (RLE value above 2^31)");
  // Width 0 gives index 0, which an empty dictionary does not have.
  add("width 0, empty dictionary", ci, chunk_of({dict_page(0, bytes()), data_page(1, OKF_ENC_RLE_DICTIONARY, 1, bytes{0})}), 1,
      "parquet: " + at2 + " has a dictionary index past the 0 values of its dictionary");
  // The stated boolean run length of 9 passes the 2 bytes present.
  add("boolean runs past", cb, chunk_of({data_page(1, OKF_ENC_RLE, 2, bytes{9, 0, 0, 0, 4, 1})}), 2,
      "parquet: the boolean runs of " + at1 + " run past the end of the page");
  // The header 4 is an RLE run of 2, and its value byte 2 is neither 0 nor 1.
  add("boolean of 2", cb, chunk_of({data_page(1, OKF_ENC_RLE, 2, bytes{2, 0, 0, 0, 4, 2})}), 2,
      "parquet: " + at1 + " holds a boolean of value 2");
  add("booleans run out", cb, chunk_of({data_page(1, OKF_ENC_RLE, 3, bytes{2, 0, 0, 0, 4, 1})}), 3,
      "parquet: the boolean runs of " + at1 + " are damaged (RLE data ran out after 2 of 3 values)");
  // Only 2 bytes, too few for the 4-byte length of the boolean runs.
  add("booleans short length", cb, chunk_of({data_page(1, OKF_ENC_RLE, 3, bytes{2, 0})}), 3,
      "parquet: " + at1 + " is too short for its 3 values");
  // Prefix cases: the text after "damaged (" comes from the delta decoders.
  add("delta damaged", ci, chunk_of({data_page(1, OKF_ENC_DELTA_BINARY_PACKED, 3, bytes{0x80, 1, 4, 3, 0})}), 3,
      "parquet: the values of " + at1 + " are damaged (*");
  add("delta int64 damaged", column(OKF_PQ_INT64, OKF_CONV_INT_DOUBLE), chunk_of({data_page(1, OKF_ENC_DELTA_BINARY_PACKED, 3, bytes{1})}), 3,
      "parquet: the values of " + at1 + " are damaged (*");
  add("delta strings damaged", cs, chunk_of({data_page(1, OKF_ENC_DELTA_LENGTH_BYTE_ARRAY, 3, bytes{1})}), 3,
      "parquet: the values of " + at1 + " are damaged (*");
  add("delta prefix damaged", cs, chunk_of({data_page(1, OKF_ENC_DELTA_BYTE_ARRAY, 3, bytes{1})}), 3,
      "parquet: the values of " + at1 + " are damaged (*");
  // 16 bytes for 3 doubles, which need 24.
  add("split short", column(OKF_PQ_DOUBLE, OKF_CONV_FLOAT), chunk_of({data_page(1, OKF_ENC_BYTE_STREAM_SPLIT, 3, bytes(16, 0))}), 3,
      "parquet: " + at1 + " is too short for its 3 values");
  // 17 bytes are not a whole number of 8-byte values, so the streams cannot be split evenly.
  add("split ragged", column(OKF_PQ_DOUBLE, OKF_CONV_FLOAT), chunk_of({data_page(1, OKF_ENC_BYTE_STREAM_SPLIT, 2, bytes(17, 0))}), 2,
      "parquet: the values of " + at1 + " are damaged (*");
}

// Damage of page types, codecs, arguments.
static void damage_other() {
  {
    page_plan t = ok3;
    // Page type 7 has no meaning to the reader.
    t.type = 7;
    add("page type", ci, chunk_of({t}), 3, "parquet: " + at1 + " has page type UNKNOWN(7), which is not supported");
    page_plan s = ok3;
    // A data page without its subheader struct.
    s.no_subheader = true;
    add("no data page header", ci, chunk_of({s}), 3, "parquet: the header of " + at1 + " is damaged (*");
  }
  // Codec errors name the column alone, with no page.
  add("LZO", ci, chunk_of({ok3}), 3, "parquet: column 'x' uses codec LZO, which is not supported", OKF_CODEC_LZO);
  add("unknown codec", ci, chunk_of({ok3}), 3, "parquet: column 'x' uses codec UNKNOWN(99), which is not supported", 99);
  {
    // INT32 cannot take the string conversion.
    column bad(OKF_PQ_INT32, OKF_CONV_STRING);
    add("conversion for the type", bad, chunk_of({ok3}), 3, "parquet: internal: column 'x' cannot be read with conversion 8");
    column uuid(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_UUID);
    // UUID needs 16-byte values.
    uuid.len(15);
    add("uuid of 15 bytes", uuid, chunk_of({ok3}), 3, "parquet: internal: column 'x' cannot be read with conversion 10");
    column rep(OKF_PQ_INT32, OKF_CONV_INT);
    // A repeated column is refused as an internal error naming its conversion.
    rep.c.max_rep = 1;
    add("repeated", rep, chunk_of({ok3}), 3, "parquet: internal: column 'x' cannot be read with conversion 2");
  }
}

// The damage builders must run first, since they fill the static cases table read below.
static void test_messages() {
  damage_walk();
  damage_levels();
  damage_v2();
  damage_values();
  damage_indices();
  damage_other();
  // Row group and name in the place.
  {
    page_plan p = ok3;
    p.crc = p.bad_crc = true;
    column named(OKF_PQ_INT32, OKF_CONV_INT);
    named.name("a.b");
    // Row group 2 and the name "a.b" must appear in the message, as passed in by read_chunk's
    // arguments.
    result r = read_chunk(named, chunk_of({ok3, p}), 6, 0, -1, 2);
    expect_error(r, "parquet: page 2 of column 'a.b' in row group 2 fails its CRC-32 check", "row group 2");
  }
  for (auto &c : cases) {
    result r = read_chunk(c.col, c.chunk, c.rows, c.codec);
    // A trailing '*' marks a prefix match, for messages whose tail comes from a decoder.
    if (!c.message.empty() && c.message.back() == '*') {
      std::string prefix = c.message.substr(0, c.message.size() - 1);
      CHECK_MSG(!r.ok && starts(r.error, prefix.c_str()), "%s: got \"%s\"", c.what,
                r.ok ? "(no error)" : r.error.c_str());
    } else {
      expect_error(r, c.message, c.what);
    }
  }
  std::printf("%zu damaged chunks\n", cases.size());
}

// ---- random chunks ---------------------------------------------------------------

struct kind {
  // A physical type, the conversion read with it, and a byte length used only by
  // FIXED_LEN_BYTE_ARRAY.
  int physical, conv, type_length;
};

// The PLAIN bytes of a random value of the kind (BYTE_ARRAY: the value itself).
static std::string random_value(const kind &k) {
  // Fixed-width kinds return their PLAIN bytes, so encode_plain just joins them. BYTE_ARRAY values
  // are lowercase letters, valid UTF-8 with no NUL.
  std::string s;
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; i++) s += (char) (uint8_t) (v >> (8 * i));
  };
  switch (k.physical) {
  // One byte of 0 or 1; encode_plain and expect_row read that first byte.
  case OKF_PQ_BOOLEAN: s += (char) (rnd() & 1); break;
  // Three quarters of values are small, below 100, so pools repeat values; the rest use the low
  // four bytes of rnd().
  case OKF_PQ_INT32: le(rnd_below(4) == 0 ? rnd() : rnd_below(100), 4); break;
  case OKF_PQ_INT64: le(rnd_below(4) == 0 ? rnd() : rnd_below(100000), 8); break;
  case OKF_PQ_FLOAT: {
    float f = (float) ((double) (int64_t) rnd_below(100000) / 64.0);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    le(u, 4);
    break;
  }
  // One double in eight takes random bits and may be a NaN, which expect_f64 compares by bits; the
  // rest are multiples of a third.
  case OKF_PQ_DOUBLE: le(rnd_below(8) == 0 ? rnd() : bits_of((double) rnd_below(1000) / 3), 8); break;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY:
    for (int i = 0; i < k.type_length; i++) s += (char) (uint8_t) rnd();
    break;
  default: {
    size_t n = rnd_below(4) == 0 ? rnd_below(40) : rnd_below(6);
    for (size_t i = 0; i < n; i++) s += (char) ('a' + rnd_below(26));
  }
  }
  return s;
}

// Booleans become one bit each from their first byte, BYTE_ARRAY gets length prefixes, and every
// other kind is joined as is.
static bytes encode_plain(const kind &k, const std::vector<std::string> &v) {
  if (k.physical == OKF_PQ_BOOLEAN) {
    std::vector<int> b;
    for (auto &s : v) b.push_back(s[0]);
    return plain_bool(b);
  }
  if (k.physical == OKF_PQ_BYTE_ARRAY) return plain_ba(v);
  return plain_flba(v);
}

// The value width for BYTE_STREAM_SPLIT. BOOLEAN and BYTE_ARRAY return 0, and encode_other never
// picks splitting for them.
static size_t plain_width(const kind &k) {
  switch (k.physical) {
  case OKF_PQ_INT32: case OKF_PQ_FLOAT: return 4;
  case OKF_PQ_INT64: case OKF_PQ_DOUBLE: return 8;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY: return (size_t) k.type_length;
  default: return 0;
  }
}

// Encodes present values in one of the non-dictionary encodings the kind
// takes; returns the encoding.
static int encode_other(const kind &k, const std::vector<std::string> &v, bytes &out) {
  // PLAIN is always a choice; the other choices depend on what the physical type can take.
  std::vector<int> choices = {OKF_ENC_PLAIN};
  switch (k.physical) {
  case OKF_PQ_BOOLEAN: choices.push_back(OKF_ENC_RLE); break;
  case OKF_PQ_INT32: case OKF_PQ_INT64:
    choices.push_back(OKF_ENC_DELTA_BINARY_PACKED);
    choices.push_back(OKF_ENC_BYTE_STREAM_SPLIT);
    break;
  case OKF_PQ_FLOAT: case OKF_PQ_DOUBLE: choices.push_back(OKF_ENC_BYTE_STREAM_SPLIT); break;
  case OKF_PQ_BYTE_ARRAY:
    choices.push_back(OKF_ENC_DELTA_LENGTH_BYTE_ARRAY);
    choices.push_back(OKF_ENC_DELTA_BYTE_ARRAY);
    break;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY:
    choices.push_back(OKF_ENC_DELTA_BYTE_ARRAY);
    choices.push_back(OKF_ENC_BYTE_STREAM_SPLIT);
    break;
  }
  int enc = choices[rnd_below(choices.size())];
  switch (enc) {
  case OKF_ENC_RLE: {
    std::vector<int> b;
    for (auto &s : v) b.push_back(s[0]);
    out = rle_bool(b, (int) rnd_below(3));
    break;
  }
  case OKF_ENC_DELTA_BINARY_PACKED: {
    std::vector<int64_t> x;
    for (auto &s : v) {
      uint64_t u = 0;
      for (size_t i = 0; i < s.size(); i++) u |= (uint64_t) (uint8_t) s[i] << (8 * i);
      // A 4-byte value is sign-extended from int32, so an INT32 column's deltas round-trip; an
      // 8-byte value is taken as is.
      x.push_back(s.size() == 4 ? (int64_t) (int32_t) (uint32_t) u : (int64_t) u);
    }
    out = delta_binary(x);
    break;
  }
  case OKF_ENC_BYTE_STREAM_SPLIT: out = stream_split(encode_plain(k, v), plain_width(k)); break;
  case OKF_ENC_DELTA_LENGTH_BYTE_ARRAY: out = delta_length(v); break;
  case OKF_ENC_DELTA_BYTE_ARRAY: out = delta_strings(v); break;
  default: out = encode_plain(k, v);
  }
  return enc;
}

// What a row of the kind reads as: the expected arrays' entries.
static void expect_row(const kind &k, const std::string *v, std::vector<int32_t> &i32,
                       std::vector<double> &f64, std::vector<std::string> &text) {
  // Reads the first n bytes of *v as a little-endian number.
  auto le = [&](int n) {
    uint64_t u = 0;
    for (int i = 0; i < n; i++) u |= (uint64_t) (uint8_t) (*v)[(size_t) i] << (8 * i);
    return u;
  };
  // An absent row expects NA in every output: INT32_MIN, NA_REAL and "NA".
  if (v == nullptr) {
    i32.push_back(INT32_MIN);
    f64.push_back(NA_REAL);
    text.push_back("NA");
    return;
  }
  // Placeholder entries for the outputs the conversion does not use. Text always expects the raw
  // bytes, which only the string and binary kinds compare.
  i32.push_back(0);
  f64.push_back(0);
  text.push_back(*v);
  switch (k.conv) {
  case OKF_CONV_LOGICAL: i32.back() = (*v)[0]; break;
  case OKF_CONV_INT: i32.back() = (int32_t) (uint32_t) le(4); break;
  case OKF_CONV_INT_DOUBLE: f64.back() = (double) (int64_t) le(8); break;
  // test_random gives every column scale 2, so an INT32 decimal is its int32 at scale 2.
  case OKF_CONV_DECIMAL: f64.back() = decimal_ref(std::to_string((int32_t) (uint32_t) le(4)), 2); break;
  case OKF_CONV_FLOAT:
    if (k.physical == OKF_PQ_FLOAT) {
      uint32_t u = (uint32_t) le(4);
      float f;
      std::memcpy(&f, &u, 4);
      f64.back() = (double) f;
    } else {
      uint64_t u = le(8);
      std::memcpy(&f64.back(), &u, 8);
    }
    break;
  }
}

static void test_random(int trials) {
  const kind kinds[] = {{OKF_PQ_INT32, OKF_CONV_INT, 0},        {OKF_PQ_INT64, OKF_CONV_INT_DOUBLE, 0},
                        {OKF_PQ_DOUBLE, OKF_CONV_FLOAT, 0},     {OKF_PQ_FLOAT, OKF_CONV_FLOAT, 0},
                        {OKF_PQ_BOOLEAN, OKF_CONV_LOGICAL, 0},  {OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 0},
                        {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_BINARY, 5},
                        {OKF_PQ_INT32, OKF_CONV_DECIMAL, 0}};
  int pages_total = 0;
  for (int trial = 0; trial < trials; trial++) {
    const kind &k = kinds[rnd_below(sizeof kinds / sizeof kinds[0])];
    // max_def from 0 to 2; absent rows at max_def 2 can have level 0 or 1.
    column col(k.physical, k.conv, (int) rnd_below(3));
    col.len(k.type_length).scale(2);
    const int max_def = col.c.max_def;
    // A quarter of trials use 0 to 4 rows, to reach empty and tiny chunks.
    int rows = (int) rnd_below(4) == 0 ? (int) rnd_below(5) : (int) rnd_below(3000);
    // Null rates of 0, 30, 60 or 90 percent, and always 0 for a required column.
    int null_pct = max_def == 0 ? 0 : (int) rnd_below(4) * 30;
    // A pool of 1 to 8 or 1 to 300 values; rows pick from it, and a dictionary page holds all of
    // it, so every row value is in the dictionary.
    std::vector<std::string> pool((size_t) (1 + rnd_below(rnd_below(2) ? 8 : 300)));
    for (auto &s : pool) s = random_value(k);
    std::vector<int> id;  // pool index per row, -1 when absent
    for (int i = 0; i < rows; i++) id.push_back((int) rnd_below(100) < null_pct ? -1 : (int) rnd_below(pool.size()));
    int codec = (int) rnd_below(3) == 0 ? OKF_CODEC_UNCOMPRESSED : rnd_below(2) ? OKF_CODEC_SNAPPY : OKF_CODEC_GZIP;
    bool dict = rnd_below(2) == 0;
    std::vector<page_plan> pages;
    if (dict) {
      // The dictionary page's encoding is PLAIN or PLAIN_DICTIONARY at random, and its CRC is
      // written half the time.
      page_plan d = dict_page((int32_t) pool.size(), encode_plain(k, pool), rnd_below(2) ? OKF_ENC_PLAIN : OKF_ENC_PLAIN_DICTIONARY);
      d.crc = rnd_below(2);
      pages.push_back(d);
    }
    int at = 0;
    bool fallen = false;
    // `pages.empty()` ensures a chunk of zero rows without a dictionary still gets one empty data
    // page; the break at the loop's end stops it there.
    while (at < rows || pages.empty()) {
      int n = std::min(rows - at, 1 + (int) rnd_below(rnd_below(2) ? 50 : 900));
      std::vector<uint32_t> lv;
      std::vector<std::string> vals;
      std::vector<uint32_t> ix;
      for (int i = at; i < at + n; i++) {
        int x = id[(size_t) i];
        // Absent rows get a random level below max_def.
        lv.push_back(x < 0 ? (uint32_t) rnd_below((uint64_t) max_def) : (uint32_t) max_def);
        if (x >= 0) {
          vals.push_back(pool[(size_t) x]);
          ix.push_back((uint32_t) x);
        }
      }
      int version = (int) rnd_below(2) + 1;
      bytes values;
      int enc;
      // While the dictionary is still in use, five pages in six use indices; the first non-index
      // page sets fallen, and every later page uses other encodings.
      if (dict && !fallen && rnd_below(6) != 0) {
        // The width is either the minimal one or one more; width 0, needed for a one-entry pool,
        // is sometimes raised to 1.
        int width = width_of((uint32_t) pool.size() - 1) + (int) rnd_below(2);
        if (width == 0 && rnd_below(2)) width = 1;
        values = indices(ix, width, (int) rnd_below(3));
        // A page with no present rows sometimes drops even the width byte.
        if (ix.empty() && rnd_below(2)) values.clear();
        enc = version == 1 && rnd_below(2) ? OKF_ENC_PLAIN_DICTIONARY : OKF_ENC_RLE_DICTIONARY;
      } else {
        fallen = dict;
        enc = encode_other(k, vals, values);
      }
      page_plan p = data_page(version, enc, n, values, max_def > 0 ? lv : std::vector<uint32_t>(), max_def);
      // BIT_PACKED levels appear only on v1 pages, for max_def 1 here and max_def above 1 just
      // below; other pages pick a hybrid mode 0 to 2.
      p.level_mode = max_def == 1 && rnd_below(3) == 0 && version == 1 ? LEV_BITPACKED_V1 : (int) rnd_below(3);
      if (max_def > 1 && version == 1 && rnd_below(4) == 0) p.level_mode = LEV_BITPACKED_V1;
      // A v2 page with every row present may leave out its levels entirely.
      if (version == 2 && max_def > 0 && ix.size() == (size_t) n && rnd_below(2)) p.level_mode = LEV_NONE;
      if (version == 2) p.is_compressed = rnd_below(4) != 0;
      p.crc = rnd_below(2);
      pages.push_back(p);
      // One page in ten is followed by an index page, which the reader must step over.
      if (rnd_below(10) == 0) {
        page_plan ip;
        ip.type = OKF_PAGE_INDEX;
        pages.push_back(ip);
      }
      at += n;
      // A zero-row chunk gets one pass at most.
      if (rows == 0) break;
    }
    pages_total += (int) pages.size();
    std::vector<int32_t> wi;
    std::vector<double> wf;
    std::vector<std::string> wt;
    for (int x : id) expect_row(k, x < 0 ? nullptr : &pool[(size_t) x], wi, wf, wt);
    okf_heap_arena keep;
    bytes chunk = chunk_of(pages, codec);
    // Each trial reads as a different row group, so messages of a failing trial name it; keep
    // holds the views valid for expect_text.
    result r = read_chunk(col, chunk, rows, codec, -1, 1 + trial, &keep);
    char what[64];
    std::snprintf(what, sizeof what, "random chunk %d", trial);
    // Integer and logical conversions compare i32, string and binary compare text, and the rest
    // compare f64.
    switch (k.conv == OKF_CONV_INT || k.conv == OKF_CONV_LOGICAL ? 1 : k.conv == OKF_CONV_STRING || k.conv == OKF_CONV_BINARY ? 3 : 2) {
    case 1: expect_i32(r, wi, what); break;
    case 2: expect_f64(r, wf, what); break;
    default: expect_text(r, wt, what);
    }
  }
  std::printf("%d random chunks, %d pages\n", trials, pages_total);
}

// ---- exact decimals --------------------------------------------------------------

// The big-endian two's complement bytes of digits (with sign), in `size`
// bytes: by repeated division of the decimal digits by 256.
static std::string be_from_digits(const std::string &digits, size_t size) {
  // Each pass divides the decimal digits by 256 and stores the remainder as the next byte from the
  // end, so "256" gives bytes {0x01, 0x00}. High bytes beyond size are dropped, and callers check
  // the fit by decoding back. A minus sign becomes two's complement by inverting and adding one.
  bool neg = !digits.empty() && digits[0] == '-';
  std::string d = neg ? digits.substr(1) : digits;
  std::string out(size, '\0');
  for (size_t i = 0; i < size; i++) {
    int rem = 0;
    std::string q;
    for (char ch : d) {
      int x = rem * 10 + (ch - '0');
      if (!q.empty() || x / 256) q += (char) ('0' + x / 256);
      rem = x % 256;
    }
    out[size - 1 - i] = (char) rem;
    d = q.empty() ? "0" : q;
  }
  if (neg) {
    for (auto &c : out) c = (char) ~(uint8_t) c;
    for (size_t i = size; i-- > 0;)
      if (++*(uint8_t *) &out[i] != 0) break;
  }
  return out;
}

static void test_decimals() {
  int compared = 0;
  // INT64 values of every magnitude, scales 0 to 40 and beyond.
  for (int i = 0; i < 100000; i++) {
    int bits = (int) rnd_below(64);
    // Magnitudes spread over many bit lengths, half of them negated; every thousandth value is
    // INT64_MIN.
    int64_t v = (int64_t) (rnd() >> (63 - bits));
    if (rnd() & 1) v = -v;
    if (i % 1000 == 0) v = INT64_MIN;
    // One case in ten uses a scale up to 1000, far past any double's range, to test underflow.
    int32_t scale = i % 10 == 0 ? (int32_t) rnd_below(1001) : (int32_t) rnd_below(41);
    double got = okf_decimal_scaled_i64(v, scale);
    double want = decimal_ref(std::to_string(v), scale);
    CHECK_MSG(same_bits(got, want), "%lld e-%d: %.17g, not %.17g", (long long) v, scale, got, want);
    compared++;
  }
  // Big-endian values of 1 to 40 bytes (a few up to 300).
  for (int i = 0; i < 100000; i++) {
    size_t size = i % 500 == 0 ? 41 + rnd_below(260) : 1 + rnd_below(40);
    std::string s(size, '\0');
    for (auto &c : s) c = (char) (uint8_t) rnd();
    // Short magnitudes with sign bytes in front, now and then.
    if (i % 3 == 0) {
      size_t keep = 1 + rnd_below(size);
      // Every third value keeps only its last `keep` bytes and fills the front with sign bytes
      // matching that part's top bit, giving redundant leading 0x00 or 0xFF bytes without changing
      // the sign.
      char fill = (s[size - keep] & 0x80) ? (char) 0xFF : 0;
      for (size_t j = 0; j < size - keep; j++) s[j] = fill;
    }
    int32_t scale = i % 7 == 0 ? (int32_t) rnd_below(1001) : (int32_t) rnd_below(60);
    double got = okf_decimal_scaled_be((const uint8_t *) s.data(), size, scale);
    double want = decimal_ref(be_digits((const uint8_t *) s.data(), size), scale);
    CHECK_MSG(same_bits(got, want), "%zu bytes e-%d: %.17g, not %.17g", size, scale, got, want);
    compared++;
  }
  // Ties: (2^53 + 1) * 10^k and friends at scale k are halfway between two
  // doubles; ties go to the even one.
  for (int k = 0; k <= 60; k++) {
    // 9007199254740993 is 2^53 + 1, halfway between 2^53 and 2^53 + 2. Appending k zeros and
    // reading at scale k keeps the same value, so the reader must break the tie exactly as strtod
    // does.
    for (const char *odd : {"9007199254740993", "-9007199254740993", "9007199254740995",
                            "18014398509481986", "36028797018963975"}) {
      std::string digits = std::string(odd) + std::string((size_t) k, '0');
      double want = decimal_ref(digits, k);
      for (size_t size : {16, 24, 40}) {
        std::string be = be_from_digits(digits, size);
        // Skips sizes too small to hold the digits, found by decoding the bytes back.
        if (be_digits((const uint8_t *) be.data(), size) != digits) continue;  // too small
        double got = okf_decimal_scaled_be((const uint8_t *) be.data(), size, k);
        CHECK_MSG(same_bits(got, want), "tie %s e-%d", digits.c_str(), k);
        compared++;
      }
      // Up to k = 2 the digits fit in int64: 36028797018963975 × 100 is about 3.6e18, while k = 3
      // passes 9.2e18.
      if (k <= 2) {
        int64_t v = std::strtoll(digits.c_str(), nullptr, 10);
        CHECK(same_bits(okf_decimal_scaled_i64(v, k), want));
      }
    }
  }
  // 2^53 + 1 goes to the even 2^53, while 2^53 + 3 at scale 2 lies halfway between 2^53 + 2 and
  // 2^53 + 4 and goes to the even 2^53 + 4.
  CHECK(okf_decimal_scaled_i64(9007199254740993, 0) == 9007199254740992.0);
  CHECK(okf_decimal_scaled_i64(900719925474099300, 2) == 9007199254740992.0);
  CHECK(okf_decimal_scaled_i64(900719925474099500, 2) == 9007199254740996.0);
  // Extremes: the largest double, halfway past it, the smallest subnormal,
  // underflow to zero, huge integers at scale 1000, and 0.
  {
    // m * 2^e as 140 big-endian bytes.
    auto shifted = [](uint64_t m, int e) {
      // 140 bytes are 1120 bits, room for 2^1024 and the sign bit.
      std::string be(140, '\0');
      for (int bit = 0; bit < 64; bit++)
        if ((m >> bit) & 1) {
          int at = bit + e;
          be[139 - (size_t) (at / 8)] |= (char) (1 << (at % 8));
        }
      return be;
    };
    // max is (2^53 - 1)·2^971, the largest double. half is (2^54 - 1)·2^970, which is that value
    // plus half a unit in the last place.
    std::string max = be_digits((const uint8_t *) shifted((1ull << 53) - 1, 971).data(), 140);
    std::string half = be_digits((const uint8_t *) shifted((1ull << 54) - 1, 970).data(), 140);
    for (int k : {0, 1, 5}) {
      std::string d = max + std::string((size_t) k, '0');
      std::string be = be_from_digits(d, 140);
      CHECK(same_bits(okf_decimal_scaled_be((const uint8_t *) be.data(), 140, k), 1.7976931348623157e308));
      // Halfway to 2^1024: rounds up to infinity (the largest double is odd).
      std::string h = half + std::string((size_t) k, '0');
      std::string hb = be_from_digits(h, 140);
      double got = okf_decimal_scaled_be((const uint8_t *) hb.data(), 140, k);
      CHECK_MSG(got == std::numeric_limits<double>::infinity() && same_bits(got, decimal_ref(h, k)),
                "halfway past the largest, e-%d: %.17g", k, got);
      // Just below halfway: the largest double.
      std::string lb = be_from_digits(h, 140);
      // Subtracts one from the big-endian magnitude, borrowing through trailing zero bytes, to
      // land just below halfway.
      for (size_t i = 140; i-- > 0;)
        if ((*(uint8_t *) &lb[i])-- != 0) break;
      CHECK(okf_decimal_scaled_be((const uint8_t *) lb.data(), 140, k) == 1.7976931348623157e308);
    }
    std::string tiny = "49406564584124654";  // 4.9406564584124654e-324
    std::string be = be_from_digits(tiny, 8);
    CHECK(okf_decimal_scaled_be((const uint8_t *) be.data(), 8, 340) == 4.9406564584124654e-324);
    CHECK(okf_decimal_scaled_i64(49406564584124654, 340) == 4.9406564584124654e-324);
    // 24703282292062327e-340 is just below half the smallest subnormal and rounds to 0; one more
    // in the last digit rounds up to the subnormal.
    CHECK(okf_decimal_scaled_i64(24703282292062327, 340) == 0.0);  // below half the smallest
    CHECK(okf_decimal_scaled_i64(24703282292062328, 340) == 4.9406564584124654e-324);
    // A negative value that underflows keeps its sign as -0.0; zero gives +0.0.
    CHECK(okf_decimal_scaled_i64(-1, 1000) == -0.0 && std::signbit(okf_decimal_scaled_i64(-1, 1000)));
    CHECK(okf_decimal_scaled_i64(0, 1000) == 0.0 && !std::signbit(okf_decimal_scaled_i64(0, 1000)));
    // 545 bytes of 0x7F are about 2^4359, and dividing by 10^1000, about 2^3322, leaves about
    // 2^1037, past the double range.
    std::string big(545, '\x7f');
    CHECK(std::isinf(okf_decimal_scaled_be((const uint8_t *) big.data(), 545, 1000)));
    std::string big2(546, '\x7f');
    CHECK(okf_decimal_scaled_be((const uint8_t *) big2.data(), 546, 1000) == std::numeric_limits<double>::infinity());
    // A top byte of 0x80 makes the same length negative, so the result is -infinity.
    big2[0] = (char) 0x80;
    CHECK(okf_decimal_scaled_be((const uint8_t *) big2.data(), 546, 1000) == -std::numeric_limits<double>::infinity());
    std::string edge(600, '\0');
    edge[599] = 5;  // 5 with 599 sign bytes
    CHECK(okf_decimal_scaled_be((const uint8_t *) edge.data(), 600, 1) == 0.5);
    // Any run of 0xFF bytes is -1, whatever its length.
    std::string m1(600, '\xff');
    CHECK(okf_decimal_scaled_be((const uint8_t *) m1.data(), 600, 0) == -1.0);
    CHECK(okf_decimal_scaled_be((const uint8_t *) m1.data(), 600, 3) == -0.001);
  }
  std::printf("%d decimals compared with strtod\n", compared);
}

// ---- real files --------------------------------------------------------------------

// The sample files: the package's copies (run from the repository's top),
// else the shared collection.
static const std::string testing_dir = [] {
  // Probes one known sample file to pick the directory holding the samples and their expected
  // rows.
  std::ifstream probe("tests/testthat/parquet/alltypes_plain.parquet");
  return std::string(probe ? "tests/testthat/parquet/" : "/work/shared/parquet-testing/");
}();

struct pq_file {
  // data holds the whole file. Metadata views point into data and arena, so the struct must
  // outlive any use of meta.
  bytes data;
  okf_heap_arena arena;
  okf_pq_file_meta meta{};
  size_t data_end = 0;
};

// A Parquet file ends with the footer length and a 4-byte magic; the metadata sits just before
// them. Twelve bytes is the least that holds the leading magic, the length and the trailing magic,
// and the length must fit between the leading magic and the last 8 bytes.
static bool open_pq(const std::string &name, pq_file &f) {
  std::ifstream in(testing_dir + name, std::ios::binary);
  if (!in) return false;
  f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  size_t n = f.data.size();
  if (n < 12) return false;
  uint32_t flen = okf_load_le32(f.data.data() + n - 8);
  if (flen > n - 12) return false;
  // data_end marks where the metadata starts; chunks are cut up to there.
  f.data_end = n - 8 - flen;
  try {
    okf_pq_read_file_meta(f.data.data() + f.data_end, flen, &f.arena.arena, &f.meta);
  } catch (const okf_error &e) {
    std::printf("%s: %s\n", name.c_str(), e.text);
    return false;
  }
  return true;
}

// Compares the length first so memcmp never reads past either string.
static bool same_name(const okf_pq_bytes &b, const char *name) {
  return b.n == std::strlen(name) && std::memcmp(b.p, name, b.n) == 0;
}

// The leaf whose last path name is `name`: its chunk index and schema element.
static int leaf_of(const pq_file &f, const char *name) {
  // Finds the column chunk in the first row group whose last path element matches. The same index
  // is used for every row group, so all row groups must list columns in one order.
  if (f.meta.n_row_groups == 0) return -1;
  const okf_pq_row_group &rg = f.meta.row_groups[0];
  for (uint32_t j = 0; j < rg.n_columns; j++) {
    const okf_pq_column_meta &m = rg.columns[j].meta;
    if (m.n_path > 0 && same_name(m.path[m.n_path - 1], name)) return (int) j;
  }
  return -1;
}
// Only schema elements with a type are leaves; a group with the same name is skipped.
static const okf_pq_schema_element *element_of(const pq_file &f, const char *name) {
  for (uint32_t i = 0; i < f.meta.n_schema; i++)
    if (same_name(f.meta.schema[i].name, name) && f.meta.schema[i].has_type) return &f.meta.schema[i];
  return nullptr;
}

// One row's expected text per column, from expected/NAME.csv or .ndjson
// (null cells as the absent optional).
struct expected_rows {
  // One expected cell per row, and whether that row counts as absent.
  std::vector<std::string> cells;
  std::vector<bool> null;
};

// The cells of a CSV line: fields in double quotes may hold commas, and ""
// for a quote.
static std::vector<std::string> csv_cells(const std::string &line) {
  // Starts with one empty cell, so an empty line yields one empty cell and each comma opens a new
  // one.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        i++;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

static bool load_expected(const std::string &file, const char *col, expected_rows &out) {
  // Removes the 8 characters of ".parquet" to find the expected file's base name.
  std::string base = file.substr(0, file.size() - 8);  // without ".parquet"
  std::ifstream csv(testing_dir + "expected/" + base + ".csv");
  if (csv) {
    std::string line;
    std::getline(csv, line);
    std::vector<std::string> head = csv_cells(line);
    size_t at = 0;
    while (at < head.size() && head[at] != col) at++;
    if (at == head.size()) return false;
    while (std::getline(csv, line)) {
      std::vector<std::string> cells = csv_cells(line);
      // Rows shorter than the header read as an empty cell, which counts as null.
      std::string cell = at < cells.size() ? cells[at] : "";
      out.cells.push_back(cell);
      // A struct printed with its only member null is the absent leaf.
      out.null.push_back(cell.empty() || (cell[0] == '{' && cell.find(": NULL}") != std::string::npos));
    }
    return true;
  }
  std::ifstream js(testing_dir + "expected/" + base + ".ndjson");
  if (!js) return false;
  std::string key = std::string("\"") + col + "\":", line;
  while (std::getline(js, line)) {
    size_t p = line.find(key);
    // Every line must hold the key, or the whole load fails.
    if (p == std::string::npos) return false;
    p += key.size();
    if (line.compare(p, 4, "null") == 0) {
      out.cells.push_back("");
      out.null.push_back(true);
    } else if (line[p] == '"') {
      std::string s;
      for (p++; line[p] != '"'; p++) {
        if (line[p] == '\\') {
          p++;
          if (line[p] == 'u') {
            unsigned cp = (unsigned) std::strtoul(line.substr(p + 1, 4).c_str(), nullptr, 16);
            p += 4;
            if (cp < 0x80) s += (char) cp;
            else if (cp < 0x800) { s += (char) (0xC0 | cp >> 6); s += (char) (0x80 | (cp & 63)); }
            else { s += (char) (0xE0 | cp >> 12); s += (char) (0x80 | ((cp >> 6) & 63)); s += (char) (0x80 | (cp & 63)); }
            continue;
          }
          s += line[p] == 'n' ? '\n' : line[p] == 't' ? '\t' : line[p];
        } else {
          s += line[p];
        }
      }
      out.cells.push_back(s);
      out.null.push_back(false);
    } else {
      // A bare value such as a number or boolean runs to the next comma or closing brace.
      size_t e = line.find_first_of(",}", p);
      out.cells.push_back(line.substr(p, e - p));
      out.null.push_back(false);
    }
  }
  return true;
}

// Bytes printed as themselves or \xHH.
static std::string unescape(const std::string &s) {
  // "\xHH" becomes the byte HH; any other character is copied as is.
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
      out += (char) std::strtoul(s.substr(i + 2, 2).c_str(), nullptr, 16);
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Seconds since the epoch of "YYYY-MM-DD HH:MM:SS[.ffffff]".
static double seconds_of(std::string s) {
  // Years of any length; "(BC)" after the date: year 1 BC is year 0.
  bool bc = false;
  // " (BC)" marks a year before 1 AD; year 1 BC becomes year 0 and so on, the proleptic numbering
  // the day count uses.
  size_t b = s.find(" (BC)");
  if (b != std::string::npos) {
    bc = true;
    s.erase(b, 5);
  }
  size_t dash = s.find('-');
  long y = std::atol(s.substr(0, dash).c_str());
  if (bc) y = 1 - y;
  // The year is swapped for "0000" so the fixed offsets below find month, day and time for years
  // of any length.
  s = "0000" + s.substr(dash);
  int mo = std::atoi(s.substr(5, 2).c_str()), d = std::atoi(s.substr(8, 2).c_str());
  int h = std::atoi(s.substr(11, 2).c_str()), mi = std::atoi(s.substr(14, 2).c_str()),
      se = std::atoi(s.substr(17, 2).c_str());
  // Days from civil (proleptic Gregorian).
  y -= mo <= 2;
  // Days from a civil date: a year starts in March, so February's leap day comes last. 400-year
  // eras have 146097 days, and 719468 shifts the count to 1970-01-01. Example: 1970-01-02 gives y
  // 1969, era 4, yoe 369, doy 307, doe 135081, days = 584388 + 135081 - 719468 = 1.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  double days = (double) era * 146097 + (double) doe - 719468;
  // Any fraction after the seconds is read as "0" plus the text from the decimal point on.
  double frac = s.size() > 19 ? std::strtod(("0" + s.substr(19)).c_str(), nullptr) : 0.0;
  return days * 86400 + h * 3600 + mi * 60 + se + frac;
}

// digits defaults to 6 and scale to 0; max_def -1 means take it from the element's repetition.
struct real_case {
  const char *file, *col;
  int conv;
  int scale = 0, digits = 6;
  bool is_unsigned = false;
  int max_def = -1;  // -1: from the element's repetition
  // expected_col names the column in the expected rows when it differs from the leaf, as for a
  // leaf inside a struct.
  const char *expected_col = nullptr;  // the column of the expected rows, when not col
};

// The columns read, with their conversions.
static std::vector<real_case> real_cases() {
  // Short aliases for the conversions keep the case list compact.
  const int I = OKF_CONV_INT, L = OKF_CONV_LOGICAL, D = OKF_CONV_INT_DOUBLE, F = OKF_CONV_FLOAT,
            B = OKF_CONV_BINARY, S = OKF_CONV_STRING, T = OKF_CONV_SECONDS, M = OKF_CONV_DECIMAL,
            H = OKF_CONV_FLOAT16;
  std::vector<real_case> cases;
  for (const char *f : {"alltypes_plain.parquet", "alltypes_plain.snappy.parquet", "alltypes_dictionary.parquet"}) {
    cases.push_back({f, "id", I});
    cases.push_back({f, "bool_col", L});
    cases.push_back({f, "tinyint_col", I});
    cases.push_back({f, "smallint_col", I});
    cases.push_back({f, "int_col", I});
    cases.push_back({f, "bigint_col", D});
    cases.push_back({f, "float_col", F});
    cases.push_back({f, "double_col", F});
    cases.push_back({f, "date_string_col", B});
    cases.push_back({f, "string_col", B});
    cases.push_back({f, "timestamp_col", T, 0, 9});
  }
  cases.push_back({"int96_from_spark.parquet", "a", T, 0, 9});
  for (const char *f : {"fixed_length_decimal.parquet", "byte_array_decimal.parquet",
                        "int32_decimal.parquet", "int64_decimal.parquet"})
    cases.push_back({f, "value", M, 2});
  cases.push_back({"float16_nonzeros_and_nans.parquet", "x", H});
  cases.push_back({"float16_zeros_and_nans.parquet", "x", H});
  for (const char *f : {"datapage_v1-snappy-compressed-checksum.parquet", "datapage_v1-uncompressed-checksum.parquet"}) {
    cases.push_back({f, "a", I});
    cases.push_back({f, "b", I});
  }
  cases.push_back({"int32_with_null_pages.parquet", "int32_field", I});
  for (const char *f : {"rle-dict-snappy-checksum.parquet", "plain-dict-uncompressed-checksum.parquet"}) {
    cases.push_back({f, "long_field", D});
    cases.push_back({f, "binary_field", B});
  }
  cases.push_back({"dict-page-offset-zero.parquet", "l_partkey", I});
  cases.push_back({"fixed_length_byte_array.parquet", "flba_field", B});
  cases.push_back({"binary.parquet", "foo", B});
  cases.push_back({"single_nan.parquet", "mycol", F});
  cases.push_back({"page_v2_empty_compressed.parquet", "integer_column", I});
  cases.push_back({"concatenated_gzip_members.parquet", "long_col", D, 0, 6, true});
  // A leaf inside an optional struct: max_def 2 is set by hand, and the rows come from the
  // struct's column.
  cases.push_back({"nulls.snappy.parquet", "b_c_int", I, 0, 6, false, 2, "b_struct"});
  for (const char *c : {"nation_key", "region_key"}) cases.push_back({"nation.dict-malformed.parquet", c, I});
  for (const char *c : {"name", "comment_col"}) cases.push_back({"nation.dict-malformed.parquet", c, S});
  for (const char *c : {"bitwidth0", "bitwidth1", "bitwidth17", "bitwidth33", "bitwidth63", "bitwidth64", "int_value"})
    cases.push_back({"delta_binary_packed.parquet", c, D});
  cases.push_back({"delta_length_byte_array.parquet", "FRUIT", S});
  for (const char *c : {"c_customer_id", "c_salutation", "c_first_name", "c_login", "c_email_address", "c_last_review_date"})
    cases.push_back({"delta_byte_array.parquet", c, S});
  for (const char *c : {"c_customer_sk", "c_birth_year", "c_current_addr_sk"})
    cases.push_back({"delta_encoding_optional_column.parquet", c, D});
  for (const char *c : {"c_customer_id", "c_first_name", "c_email_address"})
    cases.push_back({"delta_encoding_optional_column.parquet", c, S});
  cases.push_back({"byte_stream_split.zstd.parquet", "f32", F});
  cases.push_back({"byte_stream_split.zstd.parquet", "f64", F});
  cases.push_back({"lz4_raw_compressed.parquet", "c0", D});
  cases.push_back({"lz4_raw_compressed.parquet", "c1", S});
  cases.push_back({"lz4_raw_compressed.parquet", "v11", F});
  for (const char *c : {"a", "b", "c", "d"})
    cases.push_back({"datapage_v2.snappy.parquet", c, std::string(c) == "a" ? S : std::string(c) == "b" ? I : std::string(c) == "c" ? F : L});

  return cases;
}

static void test_real_files() {
  const int I = OKF_CONV_INT, L = OKF_CONV_LOGICAL, S = OKF_CONV_STRING, B = OKF_CONV_BINARY;
  const std::vector<real_case> cases = real_cases();
  int columns = 0, cells = 0;
  for (const real_case &rc : cases) {
    pq_file f;
    if (!open_pq(rc.file, f)) {
      CHECK_MSG(false, "cannot open %s", rc.file);
      continue;
    }
    int leaf = leaf_of(f, rc.col);
    const okf_pq_schema_element *e = element_of(f, rc.col);
    expected_rows want;
    bool have = load_expected(rc.file, rc.expected_col != nullptr ? rc.expected_col : rc.col, want);
    if (leaf < 0 || e == nullptr || !have) {
      CHECK_MSG(false, "%s: no column or expected rows for %s", rc.file, rc.col);
      continue;
    }
    // Optional elements get max_def 1 and others 0, unless the case sets it.
    column col(e->type, rc.conv, rc.max_def >= 0 ? rc.max_def : e->repetition == OKF_PQ_OPTIONAL ? 1 : 0);
    col.name(rc.col).len(e->type_length).scale(rc.scale).digits(rc.digits);
    if (rc.is_unsigned) col.unsign();
    // The rows of every row group, one after another.
    result all;
    all.ok = true;
    std::vector<okf_heap_arena *> arenas;
    for (uint32_t g = 0; g < f.meta.n_row_groups && all.ok; g++) {
      const okf_pq_row_group &rg = f.meta.row_groups[g];
      const okf_pq_column_meta &m = rg.columns[leaf].meta;
      int64_t start = m.data_page_offset;
      // The chunk starts at the dictionary page when its offset is set, positive and before the
      // data pages; an offset of 0 counts as unset.
      if (m.has_dictionary_page_offset && m.dictionary_page_offset > 0 && m.dictionary_page_offset < start)
        start = m.dictionary_page_offset;
      // The bytes run from the chunk start to the metadata, so avail exceeds len; that room is
      // what the dictionary-header allowance needs.
      bytes chunk(f.data.begin() + start, f.data.begin() + (int64_t) f.data_end);
      arenas.push_back(new okf_heap_arena());
      // Static, so every chunk's views stay valid until the comparisons below; these copies are
      // never freed.
      static std::vector<bytes> chunks;  // views stay valid
      chunks.push_back(chunk);
      // The stated size is the column's total_compressed_size, and each row group is numbered from
      // 1 in messages.
      result r = read_chunk(col, chunks.back(), rg.num_rows, m.codec, m.total_compressed_size, (int) g + 1,
                            arenas.back());
      if (!r.ok) {
        all.ok = false;
        all.error = r.error;
        break;
      }
      all.i32.insert(all.i32.end(), r.i32.begin(), r.i32.end());
      all.f64.insert(all.f64.end(), r.f64.begin(), r.f64.end());
      all.refs.insert(all.refs.end(), r.refs.begin(), r.refs.end());
    }
    CHECK_MSG(all.ok, "%s %s: %s", rc.file, rc.col, all.error.c_str());
    columns++;
    if (!all.ok) continue;
    size_t n = want.cells.size();
    // The output array to count depends on the conversion: i32 for integers and logicals, views
    // for strings and binary, f64 for the rest.
    size_t rows = rc.conv == I || rc.conv == L ? all.i32.size() : rc.conv == S || rc.conv == B ? all.refs.size() : all.f64.size();
    CHECK_MSG(rows == n, "%s %s: %zu rows, not %zu", rc.file, rc.col, rows, n);
    if (rows != n) continue;
    int bad = 0;
    for (size_t i = 0; i < n; i++) {
      const std::string &c = want.cells[i];
      // For BINARY, an empty cell with a non-null view is an empty value, not a null.
      bool null = want.null[i] && !(rc.conv == B && c.empty() && all.refs[i].p != nullptr);
      bool ok;
      switch (rc.conv) {
      case OKF_CONV_INT:
        ok = null ? all.i32[i] == INT32_MIN : all.i32[i] == (int32_t) std::strtol(c.c_str(), nullptr, 10);
        break;
      case OKF_CONV_LOGICAL:
        ok = null ? all.i32[i] == INT32_MIN : all.i32[i] == (c == "true");
        break;
      case OKF_CONV_INT_DOUBLE:
        ok = null ? same_bits(all.f64[i], NA_REAL)
                  : all.f64[i] == (rc.is_unsigned ? (double) std::strtoull(c.c_str(), nullptr, 10)
                                                  : (double) std::strtoll(c.c_str(), nullptr, 10));
        break;
      case OKF_CONV_SECONDS:
        // Within a microsecond, or a few units of the last place far from 1970.
        ok = null ? same_bits(all.f64[i], NA_REAL)
                  : std::fabs(all.f64[i] - seconds_of(c)) <= 1e-6 + 4e-16 * std::fabs(seconds_of(c));
        // A Julian day of 2^31 or more: the values core reads it unsigned
        // (a date far in the future), the printing reader signed (BC).
        if (c.find("(BC)") != std::string::npos) ok = all.f64[i] > 3e14;
        break;
      case OKF_CONV_DECIMAL:
        ok = null ? same_bits(all.f64[i], NA_REAL) : all.f64[i] == std::strtod(c.c_str(), nullptr);
        break;
      case OKF_CONV_FLOAT:
      case OKF_CONV_FLOAT16: {
        double x = all.f64[i];
        if (null) {
          ok = same_bits(x, NA_REAL);
        } else if (c == "nan" || c == "NaN") {
          ok = std::isnan(x) && !same_bits(x, NA_REAL);
        } else {
          double w = std::strtod(c.c_str(), nullptr);
          // FLOAT values come from printed text, so they match within a relative 1e-6; doubles
          // must match exactly, and zeros must also agree in sign.
          ok = e->type == OKF_PQ_FLOAT ? std::fabs(x - w) <= 1e-6 * std::fabs(w) : x == w;
          if (w == 0) ok = ok && std::signbit(x) == std::signbit(w);
        }
        break;
      }
      default: {
        std::string t = rc.conv == B ? unescape(c) : c;
        ok = null ? all.refs[i].p == nullptr : all.text(i) == t;
      }
      }
      if (!ok && bad++ < 3) std::printf("  %s %s row %zu: expected \"%s\"\n", rc.file, rc.col, i, c.c_str());
      cells++;
    }
    CHECK_MSG(bad == 0, "%s %s: %d rows differ", rc.file, rc.col, bad);
    // The arenas go only after the comparisons, since all.refs point into them.
    for (auto *a : arenas) delete a;
  }
  std::printf("%d real columns, %d cells\n", columns, cells);
}

// Runs each group in a fixed order; test_messages needs the case table the damage builders fill,
// and the exit code comes from check_summary.
int main() {
  test_conversions_numbers();
  test_conversions_bytes();
  test_dictionaries();
  test_levels();
  test_encodings();
  test_int64_conversions();
  test_walk();
  test_messages();
  test_random(3000);
  test_decimals();
  test_real_files();
  return check_summary("test_pq_chunk");
}
