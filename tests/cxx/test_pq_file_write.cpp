// The footer's encoder and the file writer, checked by reading back what
// they write:
// - varints and zigzag numbers at each byte boundary, against bytes worked
//   out by hand;
// - footers of many shapes (every annotation the writer gives a leaf or a
//   group, lists of fewer and more than 15 elements, paths of one to three
//   names, numbers up to 2^63 - 1, key-value pairs with and without a
//   value, no key-value list, no columns, no row groups) encoded by
//   pq_thrift_write_core and decoded by the library's decoder
//   (pq_thrift_core), field by field;
// - whole files written to memory: the magic, the footer's length, each
//   chunk's offsets and sizes against the page headers found there, each
//   row group's totals, the schema each kind gets, and the rows read back
//   by the chunk reader;
// - files on disk: a temporary file renamed over the target; a failure (a
//   bad value in the last chunk, a target that is a directory, a temporary
//   name that exists, a stop) leaves no temporary file and the target as it
//   was, and carries its kind.
#include "check.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "okf_platform.h"
#include "okf_varint_core.h"
#include "pq_column_reader_core.h"
#include "pq_column_writer_core.h"
#include "pq_file_writer_core.h"
#include "pq_format_core.h"
#include "pq_thrift_core.h"
#include "pq_thrift_write_core.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
// Defined only on Windows, before windows.h, so that header pulls in less; the file uses it only
// for CreateDirectoryA and RemoveDirectoryA.
#define WIN32_LEAN_AND_MEAN 1
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

// Byte strings are compared with ==, which checks length and every byte, so a check fails on one
// extra or one wrong byte.
typedef std::vector<uint8_t> bytes;

#include "test_rng.h"

// A number with a random count of bits, so that varints of every length
// turn up.
static int64_t rnd_count() { return (int64_t) (rnd() >> (1 + rnd_below(63))); }

// The span points into the string's own storage and copies nothing, so it is valid only while that
// string lives and is not moved or grown; this is why link() reruns after the cases are filled.
static okf_pq_span span_of(const std::string &s) {
  return okf_pq_span{reinterpret_cast<const uint8_t *>(s.data()), s.size()};
}

// The memcmp is skipped for an empty string, so a decoded empty value whose pointer may be null
// never reaches memcmp.
static bool same(const okf_pq_bytes &b, const std::string &s) {
  return b.n == s.size() && (s.empty() || std::memcmp(b.p, s.data(), s.size()) == 0);
}

// ---- varints ----------------------------------------------------------------------

static bytes varint(uint64_t v) {
  // The buffer holds the longest varint; okf_put_varint returns the count of bytes it wrote, which
  // marks the end of the copy.
  uint8_t b[OKF_VARINT_MAX];
  return bytes(b, b + okf_put_varint(b, v));
}

static void test_varints() {
  CHECK(varint(0) == bytes({0x00}));
  CHECK(varint(1) == bytes({0x01}));
  CHECK(varint(127) == bytes({0x7f}));
  CHECK(varint(128) == bytes({0x80, 0x01}));
  // Worked example: 300 is 0b10_0101100; the low seven bits 0x2c get the continuation bit and
  // become 0xac, then 300 >> 7 = 2 gives the last byte 0x02.
  CHECK(varint(300) == bytes({0xac, 0x02}));
  CHECK(varint(16383) == bytes({0xff, 0x7f}));
  CHECK(varint(16384) == bytes({0x80, 0x80, 0x01}));
  CHECK(varint(UINT64_MAX) ==
        bytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}));
  // Each all-ones value of `bits` bits needs ceil(bits / 7) bytes: 16383 (14 bits) takes (14 + 6)
  // / 7 = 2, and UINT64_MAX takes 70 / 7 = 10. For bits = 0 the value is 0, which the formula
  // would give 0 bytes, so up to 7 bits is counted as one byte.
  for (int bits = 0; bits <= 64; bits++) {
    const uint64_t v = bits == 64 ? UINT64_MAX : ((uint64_t) 1 << bits) - 1;
    CHECK(varint(v).size() == (std::size_t) (bits <= 7 ? 1 : (bits + 6) / 7));
  }
  // Zigzag interleaves signs, 0, -1, 1, -2 -> 0, 1, 2, 3, so numbers of small magnitude keep short
  // varints; the two extremes land on the top two unsigned values.
  CHECK(okf_zigzag(0) == 0);
  CHECK(okf_zigzag(-1) == 1);
  CHECK(okf_zigzag(1) == 2);
  CHECK(okf_zigzag(-2) == 3);
  CHECK(okf_zigzag(INT64_MAX) == UINT64_MAX - 1);
  CHECK(okf_zigzag(INT64_MIN) == UINT64_MAX);
  // A 32-bit number's form is its 32-bit zigzag.
  for (int32_t v : {INT32_MIN, -65536, -1, 0, 7, INT32_MAX}) {
    // The shift is done on the unsigned copy so it cannot overflow a signed type. Example: v = -1
    // gives u << 1 = 0xFFFFFFFE, xor 0xFFFFFFFF = 1, the same as okf_zigzag(-1) above; the 32-bit
    // result widened to 64 bits must match the 64-bit function.
    const uint32_t u = (uint32_t) v;
    CHECK(okf_zigzag(v) == (uint64_t) ((u << 1) ^ (v < 0 ? 0xFFFFFFFFu : 0u)));
  }
}

// ---- footers: records in, records out ------------------------------------------------

struct leaf_case {
  // Owns the leaf's name text; e.name is pointed at it by link().
  std::string name;
  okf_pq_element_w e;
};

// Owns every string and array that the record c refers to. Copying a chunk_case (as push_back
// does) copies c's pointers, which still refer to the source until link() runs on the copy.
struct chunk_case {
  std::vector<std::string> path;
  // One span per entry of path, rebuilt by link() and handed to c.path.
  std::vector<okf_pq_span> path_spans;
  std::string min, max;
  std::vector<int32_t> encodings;
  okf_pq_chunk_meta_w c;
};

// The chunks are in leaf order; rg holds the totals written when the row group is closed.
struct group_case {
  okf_pq_row_group_w rg;
  std::vector<chunk_case> chunks;
};

// keys, values and has_value are parallel by index. orders decides whether one column order per
// leaf is written. root_name defaults to "schema", which the hand-worked footer relies on.
struct footer_case {
  std::string root_name = "schema", created_by;
  std::vector<leaf_case> leaves;
  std::vector<group_case> groups;
  std::vector<std::string> keys, values;
  std::vector<bool> has_value;
  int64_t num_rows = 0;
  bool orders = true;
};

// The length is uniform in 0..most. Three characters in four are lowercase letters, the rest any
// byte, zero and non-UTF-8 bytes included, so the encoder must carry strings as counted bytes.
static std::string rnd_text(std::size_t most) {
  std::string s;
  const std::size_t n = rnd_below(most + 1);
  for (std::size_t i = 0; i < n; i++)
    s += (char) (rnd_below(4) ? 'a' + rnd_below(26) : rnd_below(256));
  return s;
}

// A leaf, or (one in four) a group: a list, a map, or a struct or repeated
// group without annotation.  The footer's encoder does not look at the
// tree, so the children need not follow.
static okf_pq_element_w rnd_leaf() {
  // Zero-initialising leaves a group with no type, length, scale or precision, which check_leaf
  // expects to decode as absent. Groups take repetition 0..2, leaves 0..1.
  okf_pq_element_w e{};
  if (rnd_below(4) == 0) {
    e.is_group = true;
    e.num_children = 1 + (int32_t) rnd_below(20);
    e.repetition = (int32_t) rnd_below(3);
    const int32_t kind = (int32_t) rnd_below(3);
    // -1 stands for no converted type; check_leaf treats any converted >= 0 as present.
    e.converted = kind == 0 ? OKF_CT_LIST : kind == 1 ? OKF_CT_MAP : -1;
    e.logical = kind == 0 ? OKF_LT_LIST : kind == 1 ? OKF_LT_MAP : OKF_LT_NONE;
    return e;
  }
  e.type = (int32_t) rnd_below(8);
  e.repetition = (int32_t) rnd_below(2);
  // Two leaves in three get no converted type; the rest get one of 0..21.
  e.converted = rnd_below(3) ? -1 : (int32_t) rnd_below(22);
  static const int32_t logical[] = {OKF_LT_NONE, OKF_LT_STRING, OKF_LT_DATE, OKF_LT_TIME,
                                    OKF_LT_TIMESTAMP};
  e.logical = logical[rnd_below(5)];
  // utc and unit are set on every leaf, but check_leaf compares them only for TIME and TIMESTAMP.
  e.utc = rnd_below(2);
  e.unit = 1 + (int32_t) rnd_below(3);
  return e;
}

// A chunk of the leaf named `name`, at the end of a path of 1 to 3 names.
static chunk_case rnd_chunk(const std::string &name) {
  chunk_case k;
  // Draws 0 to 2 prefix names, then appends the leaf's name, giving paths of 1 to 3 names.
  for (std::size_t d = rnd_below(3); d > 0; d--) k.path.push_back(rnd_text(8));
  k.path.push_back(name);
  // Up to 19 encodings, so the encodings list crosses the one-byte list header size too.
  const std::size_t n_enc = rnd_below(20);
  for (std::size_t i = 0; i < n_enc; i++) k.encodings.push_back((int32_t) rnd_below(10));
  // Half the mins reach 300 bytes, so the length needs a two-byte varint.
  k.min = rnd_text(rnd_below(2) ? 20 : 300);
  k.max = rnd_text(20);
  okf_pq_chunk_meta_w &c = k.c;
  c = okf_pq_chunk_meta_w{};
  c.file_offset = rnd_count();
  c.type = (int32_t) rnd_below(8);
  c.codec = (int32_t) rnd_below(8);
  c.num_values = rnd_count();
  c.total_uncompressed_size = rnd_count();
  c.total_compressed_size = rnd_count();
  c.data_page_offset = rnd_count();
  c.has_dictionary_page_offset = rnd_below(2);
  c.dictionary_page_offset = rnd_count();
  // Statistics are present two times in three. has_minmax is drawn on its own and matters only
  // when statistics are present, since check_chunk stops before comparing it otherwise.
  c.has_statistics = rnd_below(3) != 0;
  c.null_count = rnd_count();
  c.has_minmax = rnd_below(2);
  return k;
}

// Points the records at the case's strings (after every push_back).
static void link(footer_case &f) {
  // Strings inside vectors may move when a vector grows or a case is copied, so every span and
  // array pointer is set again here from the storage the case now holds.
  for (leaf_case &l : f.leaves) l.e.name = span_of(l.name);
  for (group_case &g : f.groups)
    for (chunk_case &k : g.chunks) {
      k.path_spans.clear();
      for (const std::string &s : k.path) k.path_spans.push_back(span_of(s));
      k.c.path = k.path_spans.data();
      k.c.n_path = (uint32_t) k.path_spans.size();
      k.c.min_value = span_of(k.min);
      k.c.max_value = span_of(k.max);
      k.c.encodings = k.encodings.data();
      k.c.n_encodings = (uint32_t) k.encodings.size();
    }
}

// Each row group gets one chunk per leaf, in leaf order, each path ending in that leaf's name.
static footer_case rnd_footer(std::size_t n_leaves, std::size_t n_groups, std::size_t n_kv) {
  footer_case f;
  for (std::size_t j = 0; j < n_leaves; j++) {
    leaf_case l;
    l.name = "col" + std::to_string(j) + rnd_text(5);
    l.e = rnd_leaf();
    f.leaves.push_back(l);
  }
  for (std::size_t g = 0; g < n_groups; g++) {
    group_case gc;
    gc.rg = okf_pq_row_group_w{rnd_count(), rnd_count(), rnd_count(), rnd_count()};
    for (std::size_t j = 0; j < n_leaves; j++) gc.chunks.push_back(rnd_chunk(f.leaves[j].name));
    f.groups.push_back(gc);
  }
  for (std::size_t i = 0; i < n_kv; i++) {
    f.keys.push_back(rnd_text(30));
    // Every fifth value (i % 5 == 4) may reach 5000 bytes, so value lengths need more than one
    // varint byte.
    f.values.push_back(rnd_text(i % 5 == 4 ? 5000 : 30));
    f.has_value.push_back(rnd_below(4) != 0);
  }
  f.created_by = "oskelfile version " + std::to_string(rnd_below(100));
  f.num_rows = rnd_count();
  // Column orders are written in three footers of four.
  f.orders = rnd_below(4) != 0;
  link(f);
  return f;
}

static bytes encode(const footer_case &f) {
  // The schema is the root followed by the leaves as a flat list; the root's num_children is the
  // leaf count.
  std::vector<okf_pq_element_w> schema(1 + f.leaves.size());
  schema[0] = okf_pq_element_w{};
  schema[0].is_root = true;
  schema[0].name = span_of(f.root_name);
  schema[0].num_children = (int32_t) f.leaves.size();
  for (std::size_t j = 0; j < f.leaves.size(); j++) schema[j + 1] = f.leaves[j].e;
  std::vector<okf_pq_key_value_w> kv;
  for (std::size_t i = 0; i < f.keys.size(); i++)
    kv.push_back(okf_pq_key_value_w{span_of(f.keys[i]), f.has_value[i] ? true : false,
                                    span_of(f.values[i])});
  okf_pq_file_meta_w m{};
  m.version = 1;
  m.schema = schema.data();
  m.n_schema = (uint32_t) schema.size();
  m.num_rows = f.num_rows;
  m.n_row_groups = (uint32_t) f.groups.size();
  m.kv = kv.data();
  m.n_kv = (uint32_t) kv.size();
  m.created_by = span_of(f.created_by);
  m.n_column_orders = f.orders ? (uint32_t) f.leaves.size() : 0;
  // The footer is streamed: the file start takes m, then each row group is opened with its chunk
  // count, given its chunks, and closed with its totals, then the file is closed. m.n_row_groups
  // is set to the number of groups put in between.
  okf_tw_buf b;
  okf_pq_put_file_meta_start(&b, &m);
  for (const group_case &g : f.groups) {
    okf_pq_put_row_group_start(&b, (uint32_t) g.chunks.size());
    for (const chunk_case &k : g.chunks) okf_pq_put_column_chunk(&b, &k.c);
    okf_pq_put_row_group_end(&b, &g.rg);
  }
  okf_pq_put_file_meta_end(&b, &m);
  // The encoded bytes are copied out of the buffer before it goes out of scope.
  return bytes(b.p, b.p + b.n);
}

static void check_leaf(const okf_pq_schema_element &d, const leaf_case &l) {
  const okf_pq_element_w &e = l.e;
  CHECK(same(d.name, l.name));
  if (e.is_group) {
    // A group must decode with no type, type length, scale or precision, but with repetition and
    // num_children.
    CHECK(!d.has_type && !d.has_type_length && !d.has_scale && !d.has_precision);
    CHECK(d.has_repetition && d.repetition == e.repetition);
    CHECK(d.has_num_children && d.num_children == e.num_children);
    CHECK(d.has_converted == (e.converted >= 0));
    if (e.converted >= 0) CHECK(d.converted == e.converted);
    CHECK(d.has_logical == (e.logical != OKF_LT_NONE));
    if (e.logical != OKF_LT_NONE) CHECK(d.logical.kind == e.logical);
    return;
  }
  CHECK(d.has_type && d.type == e.type);
  CHECK(d.has_repetition && d.repetition == e.repetition);
  // A leaf is the reverse: a type and a repetition, but no num_children.
  CHECK(!d.has_num_children && !d.has_type_length && !d.has_scale && !d.has_precision);
  CHECK(d.has_converted == (e.converted >= 0));
  if (e.converted >= 0) CHECK(d.converted == e.converted);
  CHECK(d.has_logical == (e.logical != OKF_LT_NONE));
  if (e.logical == OKF_LT_NONE) return;
  CHECK(d.logical.kind == e.logical);
  // The utc flag and the unit are compared only for these two logical kinds.
  if (e.logical == OKF_LT_TIME || e.logical == OKF_LT_TIMESTAMP) {
    CHECK(d.logical.is_adjusted_to_utc == e.utc);
    CHECK(d.logical.unit == e.unit);
  }
}

static void check_chunk(const okf_pq_column_chunk &d, const chunk_case &k) {
  const okf_pq_chunk_meta_w &c = k.c;
  // The writer's chunks are checked to carry no file path, no encryption, no index page offset, no
  // key-values and no encoding stats.
  CHECK(!d.has_file_path && !d.encrypted && d.has_meta);
  CHECK(d.file_offset == c.file_offset);
  const okf_pq_column_meta &m = d.meta;
  CHECK(m.type == c.type && m.codec == c.codec);
  CHECK(m.n_encodings == c.n_encodings);
  // Each loop is bounded by both counts, so a count mismatch is reported once by the check above
  // without reading past either array.
  for (uint32_t i = 0; i < m.n_encodings && i < c.n_encodings; i++)
    CHECK(m.encodings[i] == c.encodings[i]);
  CHECK(m.n_path == k.path.size());
  for (uint32_t i = 0; i < m.n_path && i < k.path.size(); i++) CHECK(same(m.path[i], k.path[i]));
  CHECK(m.num_values == c.num_values);
  CHECK(m.total_uncompressed_size == c.total_uncompressed_size);
  CHECK(m.total_compressed_size == c.total_compressed_size);
  CHECK(m.data_page_offset == c.data_page_offset);
  CHECK(!m.has_index_page_offset && m.n_kv == 0 && m.n_encoding_stats == 0);
  CHECK(m.has_dictionary_page_offset == c.has_dictionary_page_offset);
  if (c.has_dictionary_page_offset) CHECK(m.dictionary_page_offset == c.dictionary_page_offset);
  CHECK(m.has_statistics == c.has_statistics);
  if (!c.has_statistics) return;
  const okf_pq_statistics &s = m.statistics;
  CHECK(s.has_null_count && s.null_count == c.null_count);
  // Statistics must carry the null count and, when has_minmax is set, only min_value and
  // max_value; the min, max and distinct-count fields must be absent.
  CHECK(!s.has_max && !s.has_min && !s.has_distinct_count);
  CHECK(!s.has_is_max_exact && !s.has_is_min_exact);
  CHECK(s.has_min_value == c.has_minmax && s.has_max_value == c.has_minmax);
  if (c.has_minmax) CHECK(same(s.min_value, k.min) && same(s.max_value, k.max));
}

static void check_footer(const footer_case &f, const bytes &enc) {
  // The decoder places its arrays in the arena, so d is valid only while heap lives.
  okf_heap_arena heap;
  okf_pq_file_meta d;
  try {
    // A decoding failure throws okf_error; it is recorded as a failed check, its text printed, and
    // the comparison skipped.
    okf_pq_read_file_meta(enc.data(), enc.size(), &heap.arena, &d);
  } catch (const okf_error &e) {
    CHECK(false);
    std::printf("  %s\n", e.text);
    return;
  }
  CHECK(d.version == 1 && !d.encrypted);
  CHECK(d.num_rows == f.num_rows);
  CHECK(d.n_schema == f.leaves.size() + 1);
  // Schema entries are indexed only once their count is known to match.
  if (d.n_schema == f.leaves.size() + 1) {
    const okf_pq_schema_element &r = d.schema[0];
    CHECK(same(r.name, f.root_name) && !r.has_type && !r.has_repetition);
    CHECK(r.has_num_children && r.num_children == (int32_t) f.leaves.size());
    for (std::size_t j = 0; j < f.leaves.size(); j++) check_leaf(d.schema[j + 1], f.leaves[j]);
  }
  CHECK(d.n_row_groups == f.groups.size());
  for (std::size_t g = 0; g < d.n_row_groups && g < f.groups.size(); g++) {
    const okf_pq_row_group &r = d.row_groups[g];
    const group_case &w = f.groups[g];
    CHECK(r.total_byte_size == w.rg.total_byte_size && r.num_rows == w.rg.num_rows);
    CHECK(r.has_file_offset && r.file_offset == w.rg.file_offset);
    CHECK(r.has_total_compressed_size && r.total_compressed_size == w.rg.total_compressed_size);
    CHECK(!r.has_ordinal);
    CHECK(r.n_columns == w.chunks.size());
    for (std::size_t j = 0; j < r.n_columns && j < w.chunks.size(); j++)
      check_chunk(r.columns[j], w.chunks[j]);
  }
  CHECK(d.n_kv == f.keys.size());
  for (std::size_t i = 0; i < d.n_kv && i < f.keys.size(); i++) {
    CHECK(same(d.kv[i].key, f.keys[i]));
    CHECK(d.kv[i].has_value == f.has_value[i]);
    if (f.has_value[i]) CHECK(same(d.kv[i].value, f.values[i]));
  }
  CHECK(d.has_created_by && same(d.created_by, f.created_by));
  // With no orders, or orders but no leaves (a count of zero), the decoder must report no column
  // orders; otherwise each decoded order must be 1.
  if (!f.orders || f.leaves.empty()) {
    CHECK(d.column_orders == nullptr);
  } else {
    CHECK(d.n_column_orders == f.leaves.size());
    for (uint32_t j = 0; j < d.n_column_orders; j++) CHECK(d.column_orders[j] == 1);
  }
}

static void test_footers() {
  // Shapes at the list headers' edge (14, 15 elements) and beyond.
  const std::size_t shapes[][3] = {{0, 0, 0},  {1, 1, 0},  {3, 2, 1},   {14, 1, 14}, {15, 1, 15},
                                   {16, 3, 2}, {1, 15, 0}, {2, 40, 3},  {200, 2, 1}, {5, 0, 20}};
  // Each shape is {leaves, row groups, key-values}. In the compact protocol a list of up to 14
  // elements keeps its size in the header byte, while 15 or more need a varint after it. Each
  // shape is run five times with fresh random contents.
  for (const auto &s : shapes)
    for (int rep = 0; rep < 5; rep++) {
      const footer_case f = rnd_footer(s[0], s[1], s[2]);
      check_footer(f, encode(f));
    }
  // The largest numbers and a footer of the bytes worked out by hand.
  footer_case f = rnd_footer(1, 1, 0);
  // INT64_MAX zigzags to UINT64_MAX - 1, the longest ten-byte varint; a null count of 0 is the
  // shortest.
  f.num_rows = INT64_MAX;
  f.groups[0].chunks[0].c.file_offset = INT64_MAX;
  f.groups[0].chunks[0].c.null_count = 0;
  check_footer(f, encode(f));
  // h has no leaves, row groups or key-values and orders is off, so the output must be exactly the
  // bytes below: no key-value list or column orders appear, while the empty row-group list is
  // still written.
  footer_case h;
  h.created_by = "w";
  h.orders = false;
  const bytes want = {0x15, 0x02,                                     // version 1
                      0x19, 0x1c,                                     // schema: 1 struct
                      0x48, 0x06, 's', 'c', 'h', 'e', 'm', 'a',       //   name
                      0x15, 0x00, 0x00,                               //   num_children 0
                      0x16, 0x00,                                     // num_rows 0
                      0x19, 0x0c,                                     // row groups: none
                      0x28, 0x01, 'w',                                // created_by (field 6)
                      0x00};
  CHECK(encode(h) == want);
}

// ---- whole files in memory ----------------------------------------------------------------

// The rows of a file of every kind, with nulls.
struct frame {
  // A deque holds the texts because push_back on a deque keeps earlier elements in place, so the
  // refs into them stay valid; a vector could move them.
  std::size_t n;
  std::vector<int32_t> lgl, i32, codes, idays;
  std::vector<double> dbl, secs, days;
  std::vector<int64_t> i64;
  std::vector<okf_pq_ref> str, raw, levels;
  std::deque<std::string> text;
  std::vector<std::string> names;
  std::vector<okf_pqf_column> cols;
};

// The order matters: make_frame builds one column per name in this order, so the checks index c[2]
// as DATE, c[5] as TIMESTAMP, and so on.
static const char *const KIND_NAMES[] = {"BOOLEAN", "INT32", "DATE",   "DAYS",
                                         "DOUBLE",  "TIMESTAMP", "TIME", "INT64",
                                         "STRING",  "BINARY", "FACTOR"};

// Copies s into the frame and returns a ref to the copy's bytes, with the length as int32.
static okf_pq_ref keep(frame &fr, const std::string &s) {
  fr.text.push_back(s);
  return okf_pq_ref{reinterpret_cast<const uint8_t *>(fr.text.back().data()), (int32_t) s.size()};
}

// Row i is missing when i % 7 == 3. Missing values are INT32_MIN or INT64_MIN for integers, NaN
// for doubles, and a null ref for strings.
static void make_frame(frame &fr, std::size_t n) {
  fr.n = n;
  // Four factor levels, the last holding a two-byte UTF-8 character; codes run 1..4 into them.
  for (const char *l : {"lo", "mid", "hi", "caf\xc3\xa9"}) fr.levels.push_back(keep(fr, l));
  for (std::size_t i = 0; i < n; i++) {
    const bool na = i % 7 == 3;
    fr.lgl.push_back(na ? INT32_MIN : (int32_t) (i % 3 == 0));
    fr.i32.push_back(na ? INT32_MIN : (int32_t) (i * 7919) - 40000);
    fr.idays.push_back(na ? INT32_MIN : (int32_t) i - 300);
    fr.codes.push_back(na ? INT32_MIN : 1 + (int32_t) (i % 4));
    fr.dbl.push_back(na ? std::nan("") : (double) i / 7);
    fr.secs.push_back(na ? std::nan("") : 1.6e9 + (double) i * 61.25);
    fr.days.push_back(na ? std::nan("") : (double) i * 1.5 - 100);
    fr.i64.push_back(na ? INT64_MIN : (int64_t) i * 1000000007LL - 5);
    fr.str.push_back(na ? okf_pq_ref{nullptr, 0} : keep(fr, "s" + std::to_string(i % 13)));
    fr.raw.push_back(na ? okf_pq_ref{nullptr, 0} : keep(fr, std::string(i % 5, (char) i)));
  }
  // R's missing double is a NaN with 1954 in its low word.
  const uint64_t na_bits = 0x7FF00000000007A2ull;
  // Only the DOUBLE column's NaNs get this pattern; the other double columns keep std::nan. memcpy
  // writes the bits without type-punning through a pointer.
  for (std::size_t i = 0; i < n; i++)
    if (std::isnan(fr.dbl[i])) std::memcpy(&fr.dbl[i], &na_bits, 8);
  for (const char *k : KIND_NAMES) {
    okf_pqf_column c{};
    // okf_pqf_set_kind fills the leaf and rows.kind from the name.
    CHECK(okf_pqf_set_kind(&c, k));
    okf_pqw_input &in = c.rows;
    in.n = n;
    // With first_row = 1, the writer's messages number rows from 1, so index 49 is reported as row
    // 50 in test_files_on_disk.
    in.first_row = 1;
    in.optional = true;
    const std::string kind = k;
    if (kind == "BOOLEAN") in.i32 = fr.lgl.data();
    if (kind == "INT32") in.i32 = fr.i32.data();
    if (kind == "DATE") in.i32 = fr.idays.data();
    if (kind == "DAYS") in.f64 = fr.days.data();
    if (kind == "DOUBLE") in.f64 = fr.dbl.data();
    // TIMESTAMP and TIME share the seconds column.
    if (kind == "TIMESTAMP" || kind == "TIME") in.f64 = fr.secs.data();
    if (kind == "INT64") in.i64 = fr.i64.data();
    if (kind == "STRING") in.refs = fr.str.data();
    if (kind == "BINARY") in.refs = fr.raw.data();
    if (kind == "FACTOR") {
      in.i32 = fr.codes.data();
      in.dict = fr.levels.data();
      in.n_dict = (int64_t) fr.levels.size();
    }
    // UTF-8 is checked only for the two text kinds.
    in.check_utf8 = kind == "STRING" || kind == "FACTOR";
    fr.names.push_back("c_" + kind);
    fr.cols.push_back(c);
  }
  // Names are linked only after every push_back, since growing fr.names may move the strings'
  // bytes.
  for (std::size_t j = 0; j < fr.cols.size(); j++) {
    fr.cols[j].leaf.name = span_of(fr.names[j]);
    fr.cols[j].rows.name = fr.names[j].c_str();
  }
  // An unknown kind is refused and leaves the column's kind as it was, BOOLEAN for column 0.
  CHECK(!okf_pqf_set_kind(&fr.cols[0], "COMPLEX"));
  CHECK(fr.cols[0].rows.kind == OKF_PQW_BOOLEAN);
}

// Rows go into row groups of rg rows each. The created_by text is static so its span outlives the
// call.
static okf_pqf_file file_of(const frame &fr, std::size_t rg, int32_t codec) {
  okf_pqf_file f{};
  f.columns = fr.cols.data();
  f.n_columns = (uint32_t) fr.cols.size();
  f.n_rows = fr.n;
  f.row_group_rows = rg;
  f.options = okf_pqw_options{codec, 0, true, true, 64};
  static const std::string by = "oskelfile version test";
  f.created_by = span_of(by);
  return f;
}

struct collect {
  bytes data;
};

// Appends each block the writer hands over and returns null, so every write succeeds.
static const char *collect_write(void *ctx, const uint8_t *p, std::size_t n) {
  collect *c = static_cast<collect *>(ctx);
  c->data.insert(c->data.end(), p, p + n);
  return nullptr;
}

// The pages of a chunk, walked by their headers: the sum of their sizes and
// whether the first is a dictionary page.
static uint64_t walk_pages(const bytes &file, uint64_t at, uint64_t len, int *dict_pages) {
  // Steps header by header from at: each header is read within the bytes left in the chunk, then
  // skipped along with its compressed page. The loop stops at or past at + len, so the result
  // equals len only if the pages tile the chunk exactly.
  uint64_t pos = at;
  *dict_pages = 0;
  while (pos < at + len) {
    okf_pq_page_header h;
    okf_pq_read_page_header(file.data() + pos, (std::size_t) (at + len - pos), &h);
    if (h.type == OKF_PAGE_DICTIONARY) ++*dict_pages;
    pos += h.header_size + (uint64_t) h.compressed_page_size;
  }
  return pos - at;
}

// Reads an INT32 chunk back: every row against the frame's.
static void check_int_rows(const frame &fr, const bytes &file, const okf_pq_column_meta &m,
                           std::size_t from, std::size_t n) {
  // Describes an optional INT32 column (one definition level) to the reader and reads the chunk
  // from its data page offset, with the chunk's codec and row count.
  okf_pq_column col{};
  col.name = "c_INT32";
  col.physical = OKF_PQ_INT32;
  col.max_def = 1;
  col.conv = OKF_CONV_INT;
  okf_pq_chunk ch{};
  ch.bytes = file.data() + m.data_page_offset;
  ch.len = ch.avail = (std::size_t) m.total_compressed_size;
  ch.codec = m.codec;
  ch.rows = (int64_t) n;
  ch.row_group = 1;
  std::vector<int32_t> got(n + 1);
  okf_pq_out out{};
  out.i32 = got.data();
  okf_heap_arena heap;
  okf_pq_read_chunk(&col, &ch, &out, &heap.arena);
  for (std::size_t i = 0; i < n; i++) CHECK(got[i] == fr.i32[from + i]);
}

static void check_file(const frame &fr, const bytes &file, std::size_t rg) {
  const std::size_t size = file.size();
  // A file has at least the two 4-byte magics and the 4-byte little-endian footer length, hence
  // more than 12 bytes.
  CHECK(size > 12 && std::memcmp(file.data(), "PAR1", 4) == 0);
  CHECK(std::memcmp(file.data() + size - 4, "PAR1", 4) == 0);
  const uint32_t flen = okf_load_le32(file.data() + size - 8);
  CHECK(flen + 12 <= size);
  okf_heap_arena heap;
  okf_pq_file_meta d;
  okf_pq_read_file_meta(file.data() + size - 8 - flen, flen, &heap.arena, &d);
  CHECK(d.num_rows == (int64_t) fr.n);
  // Row groups are ceil(n / rg): for 130 rows in groups of 7, (130 + 6) / 7 = 19, the last holding
  // 130 - 126 = 4 rows; with rg = 1000 there is one group of 130.
  CHECK(d.n_row_groups == (fr.n + rg - 1) / rg);
  // Chunks are expected back to back, column by column and group by group, from just after the
  // leading magic.
  uint64_t offset = 4;
  for (uint32_t g = 0; g < d.n_row_groups; g++) {
    const okf_pq_row_group &r = d.row_groups[g];
    const std::size_t from = g * rg, n = fr.n - from < rg ? fr.n - from : rg;
    CHECK(r.num_rows == (int64_t) n && r.file_offset == (int64_t) offset);
    CHECK(r.n_columns == fr.cols.size());
    int64_t unc = 0;
    for (uint32_t j = 0; j < r.n_columns; j++) {
      const okf_pq_column_chunk &c = r.columns[j];
      const okf_pq_column_meta &m = c.meta;
      CHECK(c.file_offset == (int64_t) offset && m.num_values == (int64_t) n);
      int dict_pages = 0;
      CHECK(walk_pages(file, offset, (uint64_t) m.total_compressed_size, &dict_pages) ==
            (uint64_t) m.total_compressed_size);
      // A chunk has a dictionary page offset exactly when its walk found one dictionary page; that
      // page must sit at the chunk's start with the data after it, otherwise the data starts the
      // chunk.
      CHECK(m.has_dictionary_page_offset == (dict_pages == 1));
      if (m.has_dictionary_page_offset) {
        CHECK(m.dictionary_page_offset == (int64_t) offset);
        CHECK(m.data_page_offset > (int64_t) offset);
      } else {
        CHECK(m.data_page_offset == (int64_t) offset);
      }
      // PLAIN and RLE come first, with one more encoding listed when there is a dictionary.
      CHECK(m.n_encodings == 2u + (dict_pages == 1) && m.encodings[0] == OKF_ENC_PLAIN &&
            m.encodings[1] == OKF_ENC_RLE);
      CHECK(m.n_path == 1 && same(m.path[0], fr.names[j]));
      CHECK(m.has_statistics && m.statistics.has_null_count);
      // Only the INT32 chunk's rows are read back and compared.
      if (fr.names[j] == "c_INT32") check_int_rows(fr, file, m, from, n);
      unc += m.total_uncompressed_size;
      offset += (uint64_t) m.total_compressed_size;
    }
    // A group's total byte size is the sum of its chunks' uncompressed sizes; its compressed size
    // is the span its chunks take in the file.
    CHECK(r.total_byte_size == unc && r.total_compressed_size == (int64_t) offset - r.file_offset);
  }
  // After the last chunk come only the footer, its length and the magic; with no rows, offset
  // stays at 4.
  CHECK(offset + flen + 8 == size);
  // The kinds' leaves.
  CHECK(d.n_schema == fr.cols.size() + 1 && d.n_column_orders == fr.cols.size());
  for (std::size_t j = 0; j < fr.cols.size() && j + 1 < d.n_schema; j++) {
    const okf_pq_schema_element &e = d.schema[j + 1];
    const okf_pq_element_w &w = fr.cols[j].leaf;
    CHECK(same(e.name, fr.names[j]) && e.repetition == OKF_PQ_OPTIONAL && e.type == w.type);
    CHECK(e.has_converted == (w.converted >= 0) && e.has_logical == (w.logical != OKF_LT_NONE));
    if (e.has_logical) CHECK(e.logical.kind == w.logical);
  }
}

static void test_files_in_memory() {
  frame fr;
  make_frame(fr, 130);
  // Each row-group size is tried with each codec: one row per group, uneven groups, groups larger
  // than the rows, and exactly the row count.
  for (std::size_t rg : {1, 7, 64, 130, 1000})
    for (int32_t codec : {OKF_CODEC_UNCOMPRESSED, OKF_CODEC_SNAPPY, OKF_CODEC_GZIP}) {
      const okf_pqf_file f = file_of(fr, rg, codec);
      collect c;
      const okf_pqw_sink sink{collect_write, &c};
      double values = 0;
      // A lambda without captures converts to the plain function pointer the progress record
      // takes. It adds each reported amount and returns true to go on.
      const okf_pqf_progress p{[](void *ctx, double v) {
                                 *static_cast<double *>(ctx) += v;
                                 return true;
                               },
                               &values};
      try {
        okf_pqf_write(&f, &sink, &p);
        check_file(fr, c.data, rg);
      } catch (const okf_error &e) {
        CHECK(false);
        std::printf("  rg %zu codec %d: %s\n", rg, (int) codec, e.text);
      }
      // The amounts must add up to rows × columns.
      CHECK(values == (double) fr.n * (double) fr.cols.size());
    }
  // The schema the kinds get, by hand.
  const okf_pqf_column *c = fr.cols.data();
  // Indexes follow KIND_NAMES: 2 DATE, 3 DAYS, 5 TIMESTAMP, 6 TIME, 9 BINARY, 10 FACTOR.
  CHECK(c[2].leaf.converted == OKF_CT_DATE && c[2].rows.kind == OKF_PQW_INT32);
  CHECK(c[3].leaf.logical == OKF_LT_DATE && c[3].rows.kind == OKF_PQW_DAYS);
  CHECK(c[5].leaf.logical == OKF_LT_TIMESTAMP && c[5].leaf.utc &&
        c[5].leaf.converted == OKF_CT_TIMESTAMP_MICROS && c[5].leaf.unit == OKF_UNIT_MICROS);
  CHECK(c[6].leaf.logical == OKF_LT_TIME && !c[6].leaf.utc && c[6].leaf.converted == -1);
  CHECK(c[9].leaf.type == OKF_PQ_BYTE_ARRAY && c[9].leaf.logical == OKF_LT_NONE);
  CHECK(c[10].rows.kind == OKF_PQW_CODES && c[10].leaf.converted == OKF_CT_UTF8);
  // No rows: no row groups; rows and no columns: row groups of no chunks.
  frame empty;
  make_frame(empty, 0);
  collect c0;
  const okf_pqw_sink s0{collect_write, &c0};
  okf_pqf_file f0 = file_of(empty, 10, OKF_CODEC_SNAPPY);
  // No rows gives no row groups, which check_file accepts with the footer right after the magic.
  okf_pqf_write(&f0, &s0, nullptr);
  check_file(empty, c0.data, 10);
  // f0.columns still points at the frame's columns, but with a count of 0 none are read. 25 rows
  // in groups of 10 gives 3 groups, the last of 5 rows, each with no chunks.
  f0.n_columns = 0;
  f0.n_rows = 25;
  collect c1;
  const okf_pqw_sink s1{collect_write, &c1};
  okf_pqf_write(&f0, &s1, nullptr);
  okf_heap_arena heap;
  okf_pq_file_meta d;
  const uint32_t flen = okf_load_le32(c1.data.data() + c1.data.size() - 8);
  okf_pq_read_file_meta(c1.data.data() + c1.data.size() - 8 - flen, flen, &heap.arena, &d);
  CHECK(d.n_row_groups == 3 && d.row_groups[2].num_rows == 5 && d.row_groups[2].n_columns == 0);
  // Only the root remains in the schema, and no column orders are written.
  CHECK(d.column_orders == nullptr && d.n_schema == 1);
}

// ---- files on disk -------------------------------------------------------------------------

static std::string temp_dir() {
#ifdef _WIN32
  // Without TEMP the current directory is used; the random suffix keeps runs apart.
  const char *base = std::getenv("TEMP");
  std::string d = std::string(base ? base : ".") + "\\okf-file-write-" +
                  std::to_string(rnd_below(1000000));
  CreateDirectoryA(d.c_str(), nullptr);
#else
  char tmpl[] = "/tmp/okf-file-write-XXXXXX";
  // mkdtemp fills the X's of tmpl in place with the name of the directory it made; on failure /tmp
  // itself is used.
  std::string d = mkdtemp(tmpl) ? tmpl : "/tmp";
#endif
  return d;
}

// The size comes from the stat. An empty result also stands for a name that cannot be statted,
// opened or fully read.
static bytes read_all(const std::string &name) {
  bytes out;
  okf_file_status st;
  if (okf_stat_name(name.c_str(), &st) != 0) return out;
  const int fd = okf_open_read(name.c_str());
  if (fd < 0) return out;
  out.resize((std::size_t) st.size);
  if (okf_read_at(fd, out.data(), st.size, 0) != st.size) out.clear();
  okf_close(fd);
  return out;
}

static bool exists(const std::string &name) {
  okf_file_status st;
  return okf_stat_name(name.c_str(), &st) == 0;
}

// Writes f to temp and renames it over target: "" or the failure's text,
// with its kind.
static std::string write_file(const okf_pqf_file &f, const std::string &temp,
                              const std::string &target, const okf_pqf_progress *p, int *kind) {
  *kind = -1;
  // kind stays -1 on success and takes the error's kind on failure.
  try {
    okf_pqf_write_file(&f, temp.c_str(), target.c_str(), p);
  } catch (const okf_error &e) {
    *kind = e.kind;
    return e.text;
  }
  return "";
}

static void test_files_on_disk() {
  // The temporary name and the target are both in the same fresh directory.
  const std::string dir = temp_dir(), target = dir + "/x.parquet", temp = dir + "/.x-tmp";
  frame fr;
  make_frame(fr, 50);
  const okf_pqf_file f = file_of(fr, 7, OKF_CODEC_SNAPPY);
  int kind;
  CHECK(write_file(f, temp, target, nullptr, &kind) == "");
  const bytes first = read_all(target);
  // After a successful write only the target remains.
  CHECK(!first.empty() && !exists(temp));
  collect c;
  const okf_pqw_sink sink{collect_write, &c};
  // Writing the same input to memory must give the same bytes as the file on disk.
  okf_pqf_write(&f, &sink, nullptr);
  CHECK(c.data == first);  // the file holds what the sink gets
  check_file(fr, first, 7);

  // A bad value in the last chunk of the last row group: nothing changes.
  frame bad;
  make_frame(bad, 50);
  // 50 rows in groups of 7 make 8 groups, and index 49 is the only row of the last one, so earlier
  // groups are already written when the value fails. The message names row 50 because first_row is
  // 1.
  bad.secs[49] = 1e300;
  const okf_pqf_file fb = file_of(bad, 7, OKF_CODEC_SNAPPY);
  CHECK(write_file(fb, temp, target, nullptr, &kind) ==
        "parquet: column 'c_TIMESTAMP' holds a date-time that does not fit a TIMESTAMP in "
        "microseconds (row 50)");
  CHECK(kind == OKF_ERR_ARGUMENT && !exists(temp) && read_all(target) == first);
  // fb points at bad.cols, so this change is seen without rebuilding fb. Rows with i % 7 == 3 are
  // NaN in secs, so the first failure comes in the first group.
  bad.secs[49] = 0;
  bad.cols[5].rows.optional = false;  // a null in a required column
  CHECK(write_file(fb, temp, target, nullptr, &kind).find("holds a missing value") !=
        std::string::npos);
  CHECK(kind == OKF_ERR_ARGUMENT && !exists(temp) && read_all(target) == first);

  // A stop after the 20th chunk.
  int chunks = 0;
  // The callback counts calls and returns false on the 20th; with 11 columns per group, that falls
  // in the second group. chunks == 20 shows it is not called again after the stop.
  const okf_pqf_progress stop{[](void *ctx, double) { return ++*static_cast<int *>(ctx) < 20; },
                              &chunks};
  CHECK(write_file(f, temp, target, &stop, &kind) == "parquet: the write was stopped");
  CHECK(kind == OKF_ERR_IO && chunks == 20 && !exists(temp) && read_all(target) == first);

  // A temporary name that exists is left alone.
  const bytes mine = {1, 2, 3};
  // A file made at the temporary name beforehand must keep its three bytes, and the target must
  // stay as it was.
  const int fd = okf_open_create(temp.c_str());
  CHECK(fd >= 0 && okf_write_all(fd, mine.data(), mine.size()) == 0);
  okf_close(fd);
  CHECK(write_file(f, temp, target, nullptr, &kind).find("parquet: cannot create the temporary "
                                                         "file") == 0);
  CHECK(kind == OKF_ERR_IO && read_all(temp) == mine && read_all(target) == first);
  CHECK(okf_remove(temp.c_str()) == 0);

  // A target that is a directory cannot be replaced.
  const std::string sub = dir + "/sub";
#ifdef _WIN32
  CreateDirectoryA(sub.c_str(), nullptr);
#else
  mkdir(sub.c_str(), 0700);
#endif
  // Renaming over a directory fails; the temporary file must be gone afterwards.
  CHECK(write_file(f, temp, sub, nullptr, &kind).find("parquet: cannot replace '" + sub +
                                                      "' with the new file (") == 0);
  CHECK(kind == OKF_ERR_IO && !exists(temp));
  // A folder that does not exist: the temporary file cannot be made.
  CHECK(write_file(f, dir + "/none/t", dir + "/none/x", nullptr, &kind).find(
            "parquet: cannot create the temporary file '" + dir + "/none/t' (") == 0);
  CHECK(kind == OKF_ERR_IO);
#ifdef _WIN32
  // The subdirectory and the target are removed first, because rmdir only removes an empty
  // directory.
  RemoveDirectoryA(sub.c_str());
#else
  rmdir(sub.c_str());
#endif
  CHECK(okf_remove(target.c_str()) == 0);
#ifdef _WIN32
  RemoveDirectoryA(dir.c_str());
#else
  rmdir(dir.c_str());
#endif
}

int main() {
  test_varints();
  test_footers();
  test_files_in_memory();
  test_files_on_disk();
  // check_summary gives the process's exit code from the checks that ran.
  return check_summary("test_pq_file_write");
}
