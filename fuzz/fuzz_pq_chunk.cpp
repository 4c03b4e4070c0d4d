// libFuzzer target: the column-chunk reader on arbitrary chunks.
//
// Input: an 8-byte header that picks the column and chunk, then the chunk's
// bytes (read in place from libFuzzer's exactly sized copy, so any read past
// them is caught).
//   byte 0: physical type and conversion (an entry of `picks`, always valid);
//   byte 1: max_def (0 to 2 when below 16, or with the top bit set an odd
//           level up to 255); from 16 to 127 a nested leaf: max_rep the
//           top nibble (1 to 7), max_def max_rep + the low 4 bits, and two
//           more header bytes, 8-9: its level entries (little-endian);
//   byte 2: codec; bytes 3-4: rows (little-endian, at most 65535), records
//           of a nested leaf;
//   byte 5: the column's parameter (type length, scale, digits, sign);
//   byte 6: bytes at the end readable past the chunk's stated size;
//   byte 7: row group number.
// The arena is limited; running out of it is a clean failure.  What the
// reader returns is checked: every view lies in readable memory (its bytes
// are summed), strings are UTF-8 without NUL, dictionary codes index the
// dictionary and match the row's view, 64-bit integers as text are views of
// 8 bytes, and no unsigned 64-bit integer read as bits is 2^63 or more.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_assemble_core.h"
#include "pq_codec_core.h"
#include "pq_column_reader_core.h"
#include "pq_rows_core.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct pick {
  int32_t physical, conv, type_length;  // type_length 0: from byte 5
};

const pick picks[] = {
    {OKF_PQ_BOOLEAN, OKF_CONV_LOGICAL, 0},
    {OKF_PQ_INT32, OKF_CONV_INT, 0},
    {OKF_PQ_INT32, OKF_CONV_INT_DOUBLE, 0},
    {OKF_PQ_INT64, OKF_CONV_INT_DOUBLE, 0},
    {OKF_PQ_FLOAT, OKF_CONV_FLOAT, 0},
    {OKF_PQ_DOUBLE, OKF_CONV_FLOAT, 0},
    {OKF_PQ_INT32, OKF_CONV_DATE, 0},
    {OKF_PQ_INT32, OKF_CONV_DECIMAL, 0},
    {OKF_PQ_INT64, OKF_CONV_DECIMAL, 0},
    {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_DECIMAL, 0},
    {OKF_PQ_BYTE_ARRAY, OKF_CONV_DECIMAL, 0},
    {OKF_PQ_INT32, OKF_CONV_SECONDS, 0},
    {OKF_PQ_INT64, OKF_CONV_SECONDS, 0},
    {OKF_PQ_INT96, OKF_CONV_SECONDS, 0},
    {OKF_PQ_BYTE_ARRAY, OKF_CONV_STRING, 0},
    {OKF_PQ_BYTE_ARRAY, OKF_CONV_BINARY, 0},
    {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_BINARY, 0},
    {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_STRING, 0},
    {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_UUID, 16},
    {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_FLOAT16, 2},
    {OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CONV_INTERVAL, 12},
    {OKF_PQ_INT32, OKF_CONV_NULL, 0},
    {OKF_PQ_BYTE_ARRAY, OKF_CONV_NULL, 0},
    {OKF_PQ_INT64, OKF_CONV_INT64_BITS, 0},
    {OKF_PQ_INT64, OKF_CONV_INT64_TEXT, 0},
};

const int32_t codecs[] = {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP,
                          OKF_CODEC_ZSTD, OKF_CODEC_LZ4, OKF_CODEC_LZ4_RAW};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size < 8) return 0;
  const bool nested = data[1] >= 16 && data[1] < 0x80;
  const std::size_t head = nested ? 10 : 8;
  if (size < head) return 0;
  const pick &pk = picks[data[0] % (sizeof picks / sizeof picks[0])];
  const uint8_t param = data[5];
  okf_pq_column col{};
  col.name = "x";
  col.physical = pk.physical;
  col.conv = pk.conv;
  col.type_length = pk.physical == OKF_PQ_FIXED_LEN_BYTE_ARRAY
                        ? (pk.type_length != 0 ? pk.type_length : 1 + param % 32)
                        : 0;
  col.max_def = (data[1] & 0x80) ? 2 * (data[1] & 0x7F) + 1 : data[1] % 3;
  col.max_rep = 0;
  if (nested) {
    col.max_rep = data[1] >> 4;
    col.max_def = col.max_rep + (data[1] & 15);
  }
  col.scale = param % 4 == 0 ? 4 * param : param % 24;
  if (col.scale > 1000) col.scale = 1000;
  col.digits = pk.physical == OKF_PQ_INT32 ? 3 : 3 * (1 + param % 3);
  col.is_unsigned = param & 1;

  okf_pq_chunk ch{};
  ch.bytes = data + head;
  ch.avail = size - head;
  ch.len = ch.avail - (data[6] < ch.avail ? data[6] : ch.avail);
  ch.codec = codecs[data[2] % (sizeof codecs / sizeof codecs[0])];
  ch.rows = (int64_t) data[3] | (int64_t) data[4] << 8;
  ch.row_group = 1 + data[7];
  const int64_t entries = nested ? (int64_t) data[8] | (int64_t) data[9] << 8 : ch.rows;
  if (entries < ch.rows) return 0;

  const std::size_t n = (std::size_t) entries;
  std::vector<int32_t> i32(n), codes(n);
  std::vector<double> iv0(n), iv1(n), iv2(n);
  std::vector<double> f64(n);
  std::vector<okf_pq_ref> refs(n);
  okf_pq_out out{};
  out.i32 = i32.data();
  out.f64 = f64.data();
  out.na_real = 0.5;
  out.refs = refs.data();
  out.codes = codes.data();
  out.iv[0] = iv0.data();
  out.iv[1] = iv1.data();
  out.iv[2] = iv2.data();

  okf_heap_arena arena;
  arena.limit = (std::size_t) 1 << 27;
  bool ok = false;
  // A nested leaf: its path's levels (as far as they go, an optional list
  // above each repeated field, as the standard LIST form has it) and its
  // slots.
  okf_pq_path_levels lv{};
  lv.max_def = col.max_def;
  lv.max_rep = col.max_rep;
  const int slack = col.max_def - col.max_rep;
  for (int k = 1; k <= col.max_rep; k++) lv.defrep[k] = (uint8_t) (k + (k < slack ? k : slack));
  okf_heap_arena slots_mem;
  okf_pq_level_slots *level = nullptr;
  okf_pq_assembly a{};
  int64_t values = (int64_t) n;
  try {
    if (nested) {
      level = okf_pq_slots_from_arena(lv, entries, &slots_mem.arena);
      okf_pq_assembly_start(&a, lv, level, entries);
      values = okf_pq_read_nested_chunk(&col, &ch, entries, &out, &a, &arena.arena);
      if (values < 0 || values > entries || values != a.values) std::abort();
    } else {
      okf_pq_read_chunk(&col, &ch, &out, &arena.arena);
    }
    ok = true;
  } catch (const okf_error &e) {
    if (std::strncmp(e.text, "parquet: ", 9) != 0) std::abort();
  } catch (const std::bad_alloc &) {
  }
  if (!ok) return 0;
  if (nested) {
    // The slots: records as stated, offsets rising within the next level,
    // and a value for each leaf slot at max_def.
    if (level[0].n != ch.rows) std::abort();
    for (int L = 0; L < col.max_rep; L++) {
      const okf_pq_level_slots &ls = level[L];
      if (ls.first[0] != 0 || ls.first[ls.n] != level[L + 1].n) std::abort();
      for (int64_t i = 0; i < ls.n; i++)
        if (ls.first[i] > ls.first[i + 1]) std::abort();
    }
    const okf_pq_level_slots &leaf = level[col.max_rep];
    int64_t present = 0;
    for (int64_t i = 0; i < leaf.n; i++) present += leaf.def[i] == col.max_def;
    if (present != values) std::abort();
  }

  // Every view is readable; strings are text; codes match the dictionary.
  unsigned sum = 0;
  const std::size_t checked = (std::size_t) values;
  for (std::size_t i = 0; i < checked; i++) {
    const okf_pq_ref &r = refs[i];
    if (col.conv != OKF_CONV_STRING && col.conv != OKF_CONV_BINARY && col.conv != OKF_CONV_UUID &&
        col.conv != OKF_CONV_INT64_TEXT)
      break;
    if (r.p == nullptr) {
      if (r.n != 0) std::abort();
      continue;
    }
    if (r.n < 0) std::abort();
    for (int32_t k = 0; k < r.n; k++) sum += r.p[k];
    if (col.conv == OKF_CONV_STRING && okf_utf8_check(r.p, (uint64_t) r.n) != OKF_UTF8_OK)
      std::abort();
    if (col.conv == OKF_CONV_UUID && r.n != 16) std::abort();
    if (col.conv == OKF_CONV_INT64_TEXT && r.n != 8) std::abort();
    if (col.conv == OKF_CONV_STRING || col.conv == OKF_CONV_BINARY) {
      int32_t c = codes[i];
      if (c < -1 || c >= out.n_dict) std::abort();
      if (c >= 0 && (out.dict[c].p != r.p || out.dict[c].n != r.n)) std::abort();
    }
  }
  for (int64_t d = 0; d < out.n_dict; d++)
    for (int32_t k = 0; k < out.dict[d].n; k++) sum += out.dict[d].p[k];
  if (col.conv == OKF_CONV_LOGICAL)
    for (std::size_t i = 0; i < checked; i++)
      if (i32[i] != 0 && i32[i] != 1 && i32[i] != INT32_MIN) std::abort();
  if (col.conv == OKF_CONV_INT64_BITS && col.is_unsigned)
    for (std::size_t i = 0; i < checked; i++) {
      uint64_t b;
      std::memcpy(&b, &f64[i], 8);
      if (b >> 63) std::abort();
    }
  if (col.conv == OKF_CONV_NULL)
    for (std::size_t i = 0; i < checked; i++)
      if (i32[i] != INT32_MIN) std::abort();
  volatile unsigned sink = sum;
  (void) sink;
  return 0;
}
