// The levels of nested leaves (pq_shred_core) and the files they go into:
// - levels worked out by hand for a list, a list of lists, a struct's field
//   and a list with structs between its lists;
// - random lists 0 to 4 deep (null, empty and full lists, structs between
//   them), shredded whole and a few rows at a time from the cursor (the
//   same levels), then assembled by pq_assemble_core back into the lists'
//   lengths;
// - the check of the lists against the rows and the leaf's slots, with its
//   messages;
// - whole files written to memory (okf_pqf_write) with a schema of groups:
//   a list, a struct's field and a list of lists, in pages of a few values
//   and row groups of a few rows; each page read back by its header, its
//   levels decoded (pq_levels_core): every page starts a row, the levels of
//   all the row groups are those of the whole column, the values are the
//   present slots, and the chunks' metadata counts the entries.
#include "check.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_assemble_core.h"
#include "pq_file_writer_core.h"
#include "pq_format_core.h"
#include "pq_levels_core.h"
#include "pq_shred_core.h"
#include "pq_thrift_core.h"
#include "test_rng.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes;

// A leaf's path as the tests build it: its lists' lengths and levels.
struct shape {
  std::vector<std::vector<int32_t>> len;  // per list, per slot
  std::vector<int32_t> def;               // per list
  int32_t slot_def = 0;
  std::size_t rows = 0, slots = 0;
  std::vector<okf_pq_shred_list> lists;

  okf_pq_shred_path path() {
    lists.clear();
    for (std::size_t j = 0; j < len.size(); j++)
      lists.push_back(okf_pq_shred_list{len[j].data(), len[j].size(), def[j]});
    return okf_pq_shred_path{lists.data(), (uint32_t) lists.size(), slot_def};
  }
};

struct levels {
  std::vector<uint8_t> rep, def;
};

// Every row's levels at once, or `step` rows at a time from the cursor.
static levels shred(shape &s, std::size_t step) {
  const okf_pq_shred_path p = s.path();
  std::vector<std::size_t> at(s.len.size() + 1, 0);
  okf_pq_shred_cursor c{at.data()};
  levels out;
  for (std::size_t r = 0; r < s.rows; r += step) {
    const std::size_t n = s.rows - r < step ? s.rows - r : step;
    std::size_t entries, slots;
    okf_pq_shred_count(&p, &c, n, &entries, &slots);
    std::vector<uint8_t> rep(entries + 1, 0xEE), def(entries + 1, 0xEE);
    const std::size_t slot0 = at[s.len.size()];
    okf_pq_shred_fill(&p, &c, n, rep.data(), def.data());
    CHECK(at[s.len.size()] - slot0 == slots);
    CHECK(rep[entries] == 0xEE && def[entries] == 0xEE);
    if (s.len.empty()) CHECK(rep[0] == 0xEE);  // no list: rep is not written
    if (!s.len.empty()) out.rep.insert(out.rep.end(), rep.begin(), rep.begin() + (long) entries);
    else out.rep.insert(out.rep.end(), entries, 0);
    out.def.insert(out.def.end(), def.begin(), def.begin() + (long) entries);
  }
  return out;
}

static std::string text(const std::vector<uint8_t> &v) {
  std::string s;
  for (uint8_t x : v) s += (char) ('0' + x);
  return s;
}

static void test_by_hand() {
  // A list of 4 rows: [a, b, c], NULL, [], [NA, d] (the writer raises the
  // present slots' level; here every slot is at slot_def 2).
  shape l;
  l.rows = 4;
  l.len = {{3, -1, 0, 2}};
  l.def = {1};
  l.slot_def = 2;
  levels got = shred(l, 4);
  CHECK(text(got.rep) == "0110001" && text(got.def) == "2220122");
  // Lists of lists: [[1, 2], NULL], [], NULL, [[]].
  shape ll;
  ll.rows = 4;
  ll.len = {{2, 0, -1, 1}, {2, -1, 0}};
  ll.def = {1, 3};
  ll.slot_def = 4;
  got = shred(ll, 1);
  CHECK(text(got.rep) == "021000" && text(got.def) == "442103");
  // A struct's field: every row one slot.
  shape st;
  st.rows = 3;
  st.slot_def = 1;
  got = shred(st, 2);
  CHECK(text(got.rep) == "000" && text(got.def) == "111");
  // A list of structs of lists (a struct level between the lists):
  // [{[x]}, {NULL}], NULL.
  shape sl;
  sl.rows = 2;
  sl.len = {{2, -1}, {1, -1}};
  sl.def = {1, 4};
  sl.slot_def = 5;
  got = shred(sl, 2);
  CHECK(text(got.rep) == "010" && text(got.def) == "530");
}

// Random lists `depth` deep over `rows` rows, with a struct between lists
// now and then.
static shape random_shape(std::size_t rows, std::size_t depth) {
  shape s;
  s.rows = rows;
  std::size_t slots = rows;
  int32_t def = 0;
  for (std::size_t j = 0; j < depth; j++) {
    def += 1 + (int32_t) rnd_below(2);  // the LIST group, perhaps a struct above it
    std::vector<int32_t> len(slots);
    std::size_t inner = 0;
    for (std::size_t i = 0; i < slots; i++) {
      const uint64_t r = rnd_below(10);
      len[i] = r == 0 ? -1 : r < 3 ? 0 : (int32_t) rnd_below(4) + 1;
      if (len[i] > 0) inner += (std::size_t) len[i];
    }
    s.len.push_back(len);
    s.def.push_back(def);
    def += 1;  // the repeated group
    slots = inner;
  }
  s.slot_def = def + (int32_t) rnd_below(2);
  s.slots = slots;
  return s;
}

// The assembly of the levels, turned back into each list's lengths.
static std::vector<std::vector<int32_t>> assemble(const shape &s, const levels &lv) {
  // The path: per list an OPTIONAL group (and as many OPTIONAL structs as
  // its def says lie above it), a REPEATED group; then OPTIONAL structs
  // and the leaf up to slot_def.
  std::vector<int32_t> reps;
  int32_t def = 0;
  for (std::size_t j = 0; j < s.len.size(); j++) {
    while (def < s.def[j]) {
      reps.push_back(OKF_PQ_OPTIONAL);
      def++;
    }
    reps.push_back(OKF_PQ_REPEATED);
    def++;
  }
  while (def < s.slot_def) {
    reps.push_back(OKF_PQ_OPTIONAL);
    def++;
  }
  if (reps.empty() || reps.back() == OKF_PQ_REPEATED) reps.push_back(OKF_PQ_REQUIRED);
  okf_pq_path_levels pl;
  okf_pq_path_levels_of("x", reps.data(), reps.size(), nullptr, nullptr, &pl);
  okf_heap_arena heap;
  const int64_t n = (int64_t) lv.def.size();
  okf_pq_level_slots *level = okf_pq_slots_from_arena(pl, n, &heap.arena);
  okf_pq_assembly a;
  okf_pq_assembly_start(&a, pl, level, n);
  okf_pq_assembly_feed(&a, okf_pq_where{"x", 1, 1}, lv.rep.data(), lv.def.data(), n, false);
  okf_pq_assembly_finish(&a, okf_pq_where{"x", 1, 1}, (int64_t) s.rows);
  std::vector<std::vector<int32_t>> out;
  for (std::size_t j = 0; j < s.len.size(); j++) {
    const okf_pq_level_slots &L = level[j];
    std::vector<int32_t> len;
    for (int64_t i = 0; i < L.n; i++) {
      const int64_t kids = L.first[i + 1] - L.first[i];
      len.push_back(kids > 0 ? (int32_t) kids : L.def[i] >= s.def[j] ? 0 : -1);
    }
    out.push_back(len);
  }
  return out;
}

static void test_random() {
  for (int round = 0; round < 300; round++) {
    const std::size_t rows = rnd_below(60), depth = rnd_below(5);
    shape s = random_shape(rows, depth);
    const levels whole = shred(s, rows > 0 ? rows : 1);
    const levels parts = shred(s, 1 + rnd_below(7));
    CHECK(whole.rep == parts.rep && whole.def == parts.def);
    // Every leaf slot is one entry at slot_def, every null or empty list one.
    std::size_t at_slot = 0, ends = 0;
    for (std::size_t e = 0; e < whole.def.size(); e++) at_slot += whole.def[e] == s.slot_def;
    for (const auto &len : s.len)
      for (int32_t x : len) ends += x <= 0;
    CHECK(at_slot == s.slots);
    CHECK(whole.def.size() == s.slots + ends);
    const okf_pq_shred_path p = s.path();
    okf_pq_shred_check(&p, s.rows, s.slots, "x");
    if (s.rows == 0) continue;
    CHECK_MSG(assemble(s, whole) == s.len, "round %d, %zu lists", round, s.len.size());
  }
}

static std::string check_fails(shape &s, std::size_t rows, std::size_t slots) {
  const okf_pq_shred_path p = s.path();
  try {
    okf_pq_shred_check(&p, rows, slots, "x.list.element");
  } catch (const okf_error &e) {
    CHECK(e.kind == OKF_ERR_ARGUMENT);
    return e.text;
  }
  return "no error";
}

static void test_check() {
  shape s;
  s.rows = 3;
  s.len = {{2, -1, 1}, {1, 0, 4}};
  s.def = {1, 3};
  s.slot_def = 4;
  CHECK(check_fails(s, 3, 5) == "no error");
  const std::string pre = "parquet: internal: the lists of column 'x.list.element' ";
  CHECK(check_fails(s, 4, 5) == pre + "do not match their slots");
  CHECK(check_fails(s, 3, 6) == pre + "do not match the leaf's values");
  s.len[1][1] = -2;
  CHECK(check_fails(s, 3, 5) == pre + "have a negative length");
  s.len[1][1] = 0;
  s.def[1] = 2;  // its null would be the first list's element
  CHECK(check_fails(s, 3, 5) == pre + "have wrong levels");
  s.def[1] = 3;
  s.slot_def = 3;
  CHECK(check_fails(s, 3, 5) == pre + "have wrong levels");
  s.slot_def = 4;
  s.def[0] = 0;
  CHECK(check_fails(s, 3, 5) == pre + "have wrong levels");
}

// ---- whole files ------------------------------------------------------------------

struct collect {
  bytes data;
};

static const char *collect_write(void *ctx, const uint8_t *p, std::size_t n) {
  collect *c = static_cast<collect *>(ctx);
  c->data.insert(c->data.end(), p, p + n);
  return nullptr;
}

static okf_pq_span span_of(const char *s) {
  return okf_pq_span{reinterpret_cast<const uint8_t *>(s), std::strlen(s)};
}

static okf_pq_element_w group(const char *name, int32_t repetition, int32_t children,
                              int32_t annotation) {
  okf_pq_element_w e{};
  e.is_group = true;
  e.name = span_of(name);
  e.repetition = repetition;
  e.num_children = children;
  e.converted = annotation == OKF_LT_LIST ? OKF_CT_LIST : -1;
  e.logical = annotation;
  return e;
}

// A column of INT32 slots (INT32_MIN: null) below the shape's lists.
struct nested_col {
  shape s;
  std::vector<int32_t> values;
  std::vector<okf_pq_span> path;
  std::vector<std::string> names;
};

static okf_pqf_column column_of(nested_col &c, const char *label) {
  okf_pqf_column col{};
  CHECK(okf_pqf_set_kind(&col, "INT32"));
  col.rows.i32 = c.values.data();
  col.rows.n = c.values.size();
  col.rows.first_row = 1;
  col.rows.optional = true;
  col.rows.name = label;
  c.path.clear();
  for (const std::string &n : c.names) c.path.push_back(okf_pq_span{(const uint8_t *) n.data(), n.size()});
  col.leaf.name = c.path.back();
  col.nested = true;
  col.path = c.path.data();
  col.depth = (uint32_t) c.path.size();
  col.shred = c.s.path();
  col.max_rep = (int32_t) c.s.len.size();
  col.max_def = c.s.slot_def + 1;
  return col;
}

static void fill_values(nested_col &c) {
  c.values.clear();
  for (std::size_t i = 0; i < c.s.slots; i++)
    c.values.push_back(rnd_below(6) == 0 ? INT32_MIN : (int32_t) rnd_below(1000) - 500);
}

// Reads back leaf k's chunks: their pages' levels and values, checked
// against the whole column's levels and values.
static void check_leaf(const bytes &file, const okf_pq_file_meta &m, uint32_t k, nested_col &c,
                       std::size_t rg) {
  const levels whole = shred(c.s, c.s.rows);
  const int32_t max_def = c.s.slot_def + 1, max_rep = (int32_t) c.s.len.size();
  levels got;
  std::vector<int32_t> values;
  int64_t entries = 0, nulls = 0;
  for (uint32_t g = 0; g < m.n_row_groups; g++) {
    const okf_pq_column_meta &cm = m.row_groups[g].columns[k].meta;
    CHECK(cm.n_path == c.names.size());
    CHECK(cm.has_statistics && cm.statistics.has_null_count);
    entries += cm.num_values;
    nulls += cm.statistics.null_count;
    uint64_t pos = (uint64_t) cm.data_page_offset, end = pos + (uint64_t) cm.total_compressed_size;
    int64_t in_chunk = 0;
    while (pos < end) {
      okf_pq_page_header h;
      okf_pq_read_page_header(file.data() + pos, (std::size_t) (end - pos), &h);
      const uint8_t *body = file.data() + pos + h.header_size;
      pos += h.header_size + (uint64_t) h.compressed_page_size;
      CHECK(h.type == OKF_PAGE_DATA && h.has_data);
      const int64_t n = h.data.num_values;
      in_chunk += n;
      std::vector<uint8_t> rep((std::size_t) n, 0), def((std::size_t) n, 0);
      std::size_t at = 0;
      const okf_pq_where w{"x", (int32_t) g + 1, 1};
      if (max_rep > 0) {
        const uint32_t len = okf_load_le32(body);
        okf_pq_levels_hybrid_values(w, "repetition", max_rep, body + 4, len, n, rep.data());
        at = 4 + len;
      }
      const uint32_t len = okf_load_le32(body + at);
      const int64_t present =
          okf_pq_levels_hybrid_values(w, "definition", max_def, body + at + 4, len, n, def.data());
      at += 4 + len;
      CHECK(n > 0 && rep[0] == 0);
      for (int64_t v = 0; v < present; v++) values.push_back((int32_t) okf_load_le32(body + at + 4 * v));
      got.rep.insert(got.rep.end(), rep.begin(), rep.end());
      got.def.insert(got.def.end(), def.begin(), def.end());
    }
    CHECK(in_chunk == cm.num_values);
  }
  CHECK(rg == 0 || m.n_row_groups == (c.s.rows + rg - 1) / rg);
  // The writer raised the present slots' levels to the maximum.
  levels want = whole;
  std::vector<int32_t> want_values;
  std::size_t slot = 0;
  for (std::size_t e = 0; e < want.def.size(); e++) {
    if (want.def[e] != c.s.slot_def) continue;
    if (c.values[slot] != INT32_MIN) {
      want.def[e] = (uint8_t) max_def;
      want_values.push_back(c.values[slot]);
    }
    slot++;
  }
  CHECK(got.rep == want.rep);
  CHECK(got.def == want.def);
  CHECK(values == want_values);
  CHECK(entries == (int64_t) want.def.size());
  CHECK(nulls == entries - (int64_t) want_values.size());
}

static void test_files() {
  for (int round = 0; round < 40; round++) {
    const std::size_t rows = 1 + rnd_below(200);
    nested_col l, st, ll;
    l.s = random_shape(rows, 1);
    l.s.def = {1};
    l.s.slot_def = 2;
    l.names = {"l", "list", "element"};
    st.s.rows = rows;
    st.s.slots = rows;
    st.s.slot_def = 1;
    st.names = {"s", "a"};
    ll.s = random_shape(rows, 2);
    ll.s.def = {1, 3};
    ll.s.slot_def = 4;
    ll.names = {"ll", "list", "element", "list", "element"};
    for (nested_col *c : {&l, &st, &ll}) fill_values(*c);
    okf_pqf_column cols[3] = {column_of(l, "l.list.element"), column_of(st, "s.a"),
                              column_of(ll, "ll.list.element.list.element")};
    const okf_pq_element_w schema[] = {
        group("l", OKF_PQ_OPTIONAL, 1, OKF_LT_LIST), group("list", OKF_PQ_REPEATED, 1, OKF_LT_NONE),
        okf_pq_element_w{},
        group("s", OKF_PQ_OPTIONAL, 1, OKF_LT_NONE), okf_pq_element_w{},
        group("ll", OKF_PQ_OPTIONAL, 1, OKF_LT_LIST), group("list", OKF_PQ_REPEATED, 1, OKF_LT_NONE),
        group("element", OKF_PQ_OPTIONAL, 1, OKF_LT_LIST),
        group("list", OKF_PQ_REPEATED, 1, OKF_LT_NONE), okf_pq_element_w{}};
    okf_pqf_file f{};
    f.columns = cols;
    f.n_columns = 3;
    f.schema = schema;
    f.n_schema = sizeof schema / sizeof schema[0];
    f.n_top = 3;
    f.n_rows = rows;
    f.row_group_rows = 1 + rnd_below(rows + 5);
    f.options.codec = OKF_CODEC_UNCOMPRESSED;
    f.options.statistics = true;
    f.options.page_size = 1 + rnd_below(64);
    f.created_by = span_of("test");
    collect out;
    const okf_pqw_sink sink{collect_write, &out};
    okf_pqf_write(&f, &sink, nullptr);
    const bytes &file = out.data;
    const uint32_t flen = okf_load_le32(file.data() + file.size() - 8);
    okf_heap_arena heap;
    okf_pq_file_meta m;
    okf_pq_read_file_meta(file.data() + file.size() - 8 - flen, flen, &heap.arena, &m);
    CHECK(m.n_schema == 11 && m.schema[1].has_num_children && m.schema[2].repetition == 2);
    CHECK(m.schema[1].has_converted && m.schema[1].converted == OKF_CT_LIST);
    CHECK(m.schema[3].repetition == OKF_PQ_OPTIONAL && m.schema[3].has_type);
    check_leaf(file, m, 0, l, f.row_group_rows);
    check_leaf(file, m, 1, st, f.row_group_rows);
    check_leaf(file, m, 2, ll, f.row_group_rows);
  }
}

// A schema that does not hold the columns, or lists that do not fit the
// rows, are refused before anything is written.
static void test_file_misuse() {
  nested_col l;
  l.s.rows = 2;
  l.s.len = {{1, 1}};
  l.s.def = {1};
  l.s.slot_def = 2;
  l.s.slots = 2;
  l.names = {"l", "list", "element"};
  l.values = {1, 2};
  okf_pqf_column col = column_of(l, "l.list.element");
  okf_pq_element_w schema[] = {group("l", OKF_PQ_OPTIONAL, 1, OKF_LT_LIST),
                               group("list", OKF_PQ_REPEATED, 1, OKF_LT_NONE), okf_pq_element_w{}};
  okf_pqf_file f{};
  f.columns = &col;
  f.n_columns = 1;
  f.schema = schema;
  f.n_schema = 3;
  f.n_top = 1;
  f.n_rows = 2;
  f.row_group_rows = 1;
  f.options.codec = OKF_CODEC_UNCOMPRESSED;
  f.options.page_size = 10;
  f.created_by = span_of("test");
  auto fails = [&](const char *want) {
    collect out;
    const okf_pqw_sink sink{collect_write, &out};
    try {
      okf_pqf_write(&f, &sink, nullptr);
    } catch (const okf_error &e) {
      CHECK_MSG(std::strcmp(e.text, want) == 0, "%s", e.text);
      CHECK(e.kind == OKF_ERR_ARGUMENT && out.data.empty());
      return;
    }
    CHECK_MSG(false, "no error for %s", want);
  };
  {
    collect out;
    const okf_pqw_sink sink{collect_write, &out};
    okf_pqf_write(&f, &sink, nullptr);
    CHECK(!out.data.empty());
  }
  const char *bad_schema = "parquet: internal: the schema does not hold the columns";
  schema[1].num_children = 2;
  fails(bad_schema);
  schema[1].num_children = 1;
  f.n_top = 2;
  fails(bad_schema);
  f.n_top = 1;
  f.n_schema = 2;
  fails(bad_schema);
  f.n_schema = 3;
  col.nested = false;
  fails(bad_schema);
  col.nested = true;
  col.max_def = 2;
  fails("parquet: internal: column 'l.list.element' has wrong levels");
  col.max_def = 3;
  f.n_rows = 3;
  fails("parquet: internal: the lists of column 'l.list.element' do not match their slots");
  f.n_rows = 2;
  f.schema = nullptr;
  fails(bad_schema);
}

int main() {
  test_by_hand();
  test_random();
  test_check();
  test_files();
  test_file_misuse();
  return check_summary("test_pq_shred");
}
