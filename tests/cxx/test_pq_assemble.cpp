// The assembly of nested columns (pq_assemble_core) from their levels:
// - the levels of paths (definition and repetition levels of each node, the
//   definition levels of the repeated ones, the cap at 255);
// - a table of chunks written by hand (lists with empty, null and NA
//   elements, lists of lists, structs of lists, lists of structs, maps,
//   legacy repeated leaves, flat columns), each read back through a
//   rendering of its shape as R will build it ("[1,NA]; []; NULL"), whole
//   and cut into two pieces at every entry;
// - every message, with the page that has the bad entry;
// - random records of random paths, shredded into levels here the way a
//   writer does, cut into random pieces, assembled and rendered back;
// - random level streams, good and bad, against the reference assembler of
//   pq_assemble_ref.h (same shape or the same message).
#include "check.h"
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_assemble_core.h"
#include "pq_assemble_ref.h"
#include "pq_format_core.h"
#include "test_rng.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <string>
#include <vector>

typedef std::vector<int32_t> path;

// "o r o": OPTIONAL, REPEATED, OPTIONAL ('q' is REQUIRED), the leaf last.
static path path_of(const char *s) {
  path p;
  for (; *s; s++) {
    if (*s == 'q') p.push_back(OKF_PQ_REQUIRED);
    if (*s == 'o') p.push_back(OKF_PQ_OPTIONAL);
    if (*s == 'r') p.push_back(OKF_PQ_REPEATED);
  }
  return p;
}

// "0,3 1,2 | 1,3 ! 0,1": entries rep,def; '|' starts a piece that may
// continue the record, '!' one that may not.  The first piece may continue
// unless the text starts with '!' ("| | 1,3": an empty first piece).
static std::vector<asm_piece> pieces_of(const char *s) {
  std::vector<asm_piece> ps(1);
  ps[0].may_continue = true;
  std::istringstream in(s);
  std::string tok;
  bool first = true;
  while (in >> tok) {
    if (tok == "|" || tok == "!") {
      if (!first) ps.push_back(asm_piece{});
      ps.back().may_continue = tok == "|";
      first = false;
      continue;
    }
    first = false;
    int r = 0, d = 0;
    std::sscanf(tok.c_str(), "%d,%d", &r, &d);
    ps.back().rep.push_back((uint8_t) r);
    ps.back().def.push_back((uint8_t) d);
  }
  return ps;
}

// What f throws: its message and kind, or "" and -1.
struct thrown_error {
  std::string text;
  int kind = -1;
};

template <class F>
static thrown_error thrown(F f) {
  thrown_error t;
  try {
    f();
  } catch (const okf_error &e) {
    t.text = e.text;
    t.kind = e.kind;
  }
  return t;
}

static int64_t records_in(const std::vector<asm_piece> &ps) {
  int64_t n = 0;
  for (const asm_piece &p : ps)
    for (uint8_t r : p.rep) n += r == 0;
  return n;
}

// ---- the shape as R will build it -----------------------------------------
//
// A record or element renders its nodes from k on: a REQUIRED node is
// transparent; an absent OPTIONAL node is NULL (a group) or NA (the leaf); a
// present OPTIONAL group is {...} unless a repeated node follows it (a LIST
// or MAP group, transparent); a REPEATED node is [] when empty, else its
// elements in brackets; the leaf's value is its number in value order.
struct render_ctx {
  const path &p;
  std::vector<uint8_t> nd;  // each node's definition level
  int max_def;
  const asm_shape &s;
  int64_t value = 0;
  bool bad = false;  // a slot's children disagree with its definition level
  std::string out;
};

static void render(render_ctx &c, int L, int64_t j, std::size_t k) {
  const int d = c.s.def[L][j];
  const std::size_t D = c.p.size();
  for (; k < D; k++) {
    const int32_t t = c.p[k];
    if (t == OKF_PQ_REQUIRED) continue;
    if (t == OKF_PQ_OPTIONAL) {
      if (d < c.nd[k]) {
        c.out += k + 1 == D ? "NA" : "NULL";
        return;
      }
      if (k + 1 < D && c.p[k + 1] != OKF_PQ_REPEATED) {
        c.out += "{";
        render(c, L, j, k + 1);
        c.out += "}";
        return;
      }
      continue;
    }
    const int64_t b = c.s.first[L][j], e = c.s.first[L][j + 1];
    if (d < c.nd[k]) {
      c.out += "[]";
      if (b != e) c.bad = true;
      return;
    }
    if (b == e) c.bad = true;
    c.out += "[";
    for (int64_t x = b; x < e; x++) {
      if (x > b) c.out += ",";
      render(c, L + 1, x, k + 1);
    }
    c.out += "]";
    return;
  }
  if (d != c.max_def) c.bad = true;
  c.out += std::to_string(++c.value);
}

// Records joined by "; ", or the failure's message.
static std::string rendering(const path &p, const asm_shape &s) {
  if (!s.error.empty()) return s.error;
  render_ctx c{p, std::vector<uint8_t>(p.size()), 0, s, 0, false, ""};
  okf_pq_path_levels lv;
  okf_pq_path_levels_of("a.b", p.data(), p.size(), c.nd.data(), nullptr, &lv);
  c.max_def = lv.max_def;
  for (std::size_t j = 0; j < s.def[0].size(); j++) {
    if (j > 0) c.out += "; ";
    render(c, 0, (int64_t) j, 0);
  }
  if (c.bad) return "(children disagree with definition levels) " + c.out;
  if (c.value != s.values) return "(values miscounted) " + c.out;
  return c.out;
}

// The core's shape of the chunk, compared with the reference's; rendered.
static std::string assembled(const path &p, const std::vector<asm_piece> &ps, int64_t rows) {
  asm_shape core = asm_core(p, ps, rows), ref = asm_reference(p, ps, rows);
  CHECK_MSG(core == ref, "core \"%s\" and reference \"%s\" differ", rendering(p, core).c_str(),
            rendering(p, ref).c_str());
  return rendering(p, core);
}

// ---- the levels of paths ----------------------------------------------------

static void test_path_levels() {
  struct row {
    const char *path;
    const char *node_def, *node_rep;  // digits, one per node
    int max_def, max_rep;
    std::vector<int> defrep;  // k = 1..max_rep
  };
  const row rows[] = {
      {"q", "0", "0", 0, 0, {}},
      {"o", "1", "0", 1, 0, {}},
      {"r", "1", "1", 1, 1, {1}},
      {"o r o", "123", "011", 3, 1, {2}},
      {"q r q", "011", "011", 1, 1, {1}},
      {"o r o r o", "12345", "01122", 5, 2, {2, 4}},
      {"o o r o", "1234", "0011", 4, 1, {3}},
      {"r q r q q", "11222", "11222", 2, 2, {1, 2}},
      {"q q o q", "0011", "0000", 1, 0, {}},
  };
  for (const row &r : rows) {
    path p = path_of(r.path);
    std::vector<uint8_t> nd(p.size(), 99), nr(p.size(), 99);
    okf_pq_path_levels lv;
    okf_pq_path_levels_of("a.b", p.data(), p.size(), nd.data(), nr.data(), &lv);
    std::string dd, rr;
    for (std::size_t i = 0; i < p.size(); i++) {
      dd += (char) ('0' + nd[i]);
      rr += (char) ('0' + nr[i]);
    }
    CHECK_MSG(dd == r.node_def && rr == r.node_rep, "%s: %s %s", r.path, dd.c_str(), rr.c_str());
    CHECK_MSG(lv.max_def == r.max_def && lv.max_rep == r.max_rep, "%s", r.path);
    bool same = true;
    for (int k = 1; k <= 255; k++)
      same &= lv.defrep[k] == (k <= (int) r.defrep.size() ? r.defrep[(std::size_t) k - 1] : 0);
    CHECK_MSG(same && lv.defrep[0] == 0, "%s: defrep", r.path);
  }
  // No arrays wanted; an empty path.
  okf_pq_path_levels lv;
  path p = path_of("o r");
  okf_pq_path_levels_of(nullptr, p.data(), p.size(), nullptr, nullptr, &lv);
  CHECK(lv.max_def == 2 && lv.max_rep == 1 && lv.defrep[1] == 2);
  okf_pq_path_levels_of("a", nullptr, 0, nullptr, nullptr, &lv);
  CHECK(lv.max_def == 0 && lv.max_rep == 0);

  // 255 levels are read; a 256th optional or repeated node is not.  Required
  // nodes may come after the 255th.
  for (int32_t t : {OKF_PQ_OPTIONAL, OKF_PQ_REPEATED}) {
    path deep(255, t);
    deep.push_back(OKF_PQ_REQUIRED);
    std::vector<uint8_t> nd(deep.size());
    okf_pq_path_levels_of("a.b", deep.data(), deep.size(), nd.data(), nullptr, &lv);
    CHECK(lv.max_def == 255 && nd[255] == 255);
    CHECK(lv.max_rep == (t == OKF_PQ_REPEATED ? 255 : 0));
    if (t == OKF_PQ_REPEATED) CHECK(lv.defrep[1] == 1 && lv.defrep[255] == 255);
    deep.push_back(t);
    thrown_error e =
        thrown([&] { okf_pq_path_levels_of("a.b", deep.data(), deep.size(), nullptr, nullptr, &lv); });
    CHECK_MSG(e.text == "parquet: column 'a.b' has more than 255 optional or repeated fields on "
                        "its path, which is not supported",
              "%s", e.text.c_str());
    CHECK(e.kind == OKF_ERR_UNSUPPORTED);
  }
  const int32_t bad[] = {OKF_PQ_OPTIONAL, 3};
  thrown_error e = thrown([&] { okf_pq_path_levels_of("a.b", bad, 2, nullptr, nullptr, &lv); });
  CHECK_MSG(e.text == "parquet: internal: a path with a field of no repetition the format has",
            "%s", e.text.c_str());
  CHECK(e.kind == OKF_ERR_ARGUMENT);
}

// ---- chunks written by hand -----------------------------------------------------

// A chunk's path, its levels (see pieces_of) and what it must give.
struct level_case {
  const char *path;
  const char *levels;
  const char *want;
};

const level_case shape_cases[] = {
    // A list of optional integers (LIST, its repeated group, the element):
    // [1, NA, 2], [], NULL, [3].
    {"o r o", "0,3 1,2 1,3 0,1 0,0 0,3", "[1,NA,2]; []; NULL; [3]"},
    // Only empty and null lists: no leaf slot at all.
    {"o r o", "0,1 0,0 0,1", "[]; NULL; []"},
    // Only null elements.
    {"o r o", "0,2 1,2 0,2", "[NA,NA]; [NA]"},
    // A chunk of no entries.
    {"o r o", "", ""},
    // A required list of required integers; a legacy repeated leaf.
    {"q r q", "0,1 1,1 0,0 0,1", "[1,2]; []; [3]"},
    {"r", "0,1 1,1 1,1 0,0", "[1,2,3]; []"},
    // A list of lists: [[1,2],[NA]], [[],NULL], NULL, [], [[3]].
    {"o r o r o", "0,5 2,5 1,4 0,3 1,2 0,0 0,1 0,5", "[[1,2],[NA]]; [[],NULL]; NULL; []; [[3]]"},
    // Records that start deep and come back up: [[1],[2,3]], [[4]].
    {"q r q r q", "0,2 1,2 2,2 0,2", "[[1],[2,3]]; [[4]]"},
    // A struct holding a list: {b: [1, NA]}, {b: NULL}, NULL, {b: []}.
    {"o o r o", "0,4 1,3 0,1 0,0 0,2", "{[1,NA]}; {NULL}; NULL; {[]}"},
    // A list of structs with a required field: [{1}, NULL, {2}], [].
    {"o r o q", "0,3 1,2 1,3 0,1", "[{1},NULL,{2}]; []"},
    // ... with an optional field: [{1}, {NA}, NULL].
    {"o r o o", "0,4 1,3 1,2", "[{1},{NA},NULL]"},
    // A map's keys and its optional values: {a: 1, b: NA}, {}, NULL.
    {"o r q", "0,2 1,2 0,1 0,0", "[1,2]; []; NULL"},
    {"o r o", "0,3 1,2 0,1 0,0", "[1,NA]; []; NULL"},
    // A map whose values are lists: {a: [1, 2], b: NULL, c: []}.
    {"o r o r o", "0,5 2,5 1,2 1,3", "[[1,2],NULL,[]]"},
    // Flat columns: no repeated node (this core is not needed for them,
    // but reads them).
    {"o", "0,1 0,0 0,1", "1; NA; 2"},
    {"o o", "0,2 0,1 0,0", "{1}; {NA}; NULL"},
    {"q", "0,0 0,0", "1; 2"},
};

static void test_shapes() {
  for (const level_case &c : shape_cases) {
    path p = path_of(c.path);
    std::vector<asm_piece> whole = pieces_of(c.levels);
    const int64_t rows = records_in(whole);
    std::string got = assembled(p, whole, rows);
    CHECK_MSG(got == c.want, "%s | %s: \"%s\"", c.path, c.levels, got.c_str());
    // Cut into two pieces at every entry, the second continuing the first
    // (a record that spans two pages); and the second as a piece that must
    // start a record where one starts.
    const asm_piece &w = whole[0];
    for (std::size_t cut = 0; cut <= w.rep.size(); cut++) {
      std::vector<asm_piece> two(2);
      two[0].may_continue = true;
      two[0].rep.assign(w.rep.begin(), w.rep.begin() + (std::ptrdiff_t) cut);
      two[0].def.assign(w.def.begin(), w.def.begin() + (std::ptrdiff_t) cut);
      two[1].rep.assign(w.rep.begin() + (std::ptrdiff_t) cut, w.rep.end());
      two[1].def.assign(w.def.begin() + (std::ptrdiff_t) cut, w.def.end());
      for (bool may : {true, false}) {
        two[1].may_continue = may;
        const bool boundary = cut == w.rep.size() || w.rep[cut] == 0;
        if (!may && !boundary) continue;
        got = assembled(p, two, rows);
        CHECK_MSG(got == c.want, "%s | %s cut at %d: \"%s\"", c.path, c.levels, (int) cut,
                  got.c_str());
      }
    }
  }
}

// The arrays themselves for one chunk: [1, NA, 2], [], NULL, [3].
static void test_arrays() {
  path p = path_of("o r o");
  asm_shape s = asm_core(p, pieces_of("0,3 1,2 1,3 0,1 0,0 0,3"), 4);
  CHECK(s.error.empty());
  CHECK(s.def.size() == 2 && s.first.size() == 1);
  if (s.def.size() != 2 || s.first.size() != 1) return;
  CHECK((s.def[0] == std::vector<int>{3, 1, 0, 3}));
  CHECK((s.first[0] == std::vector<int64_t>{0, 3, 3, 3, 4}));
  CHECK((s.def[1] == std::vector<int>{3, 2, 3, 3}));
  CHECK(s.values == 3);
  CHECK((s.piece_values == std::vector<int64_t>{3} && s.piece_records == std::vector<int64_t>{4}));

  // Two pieces, the second continuing the first's last record.
  s = asm_core(path_of("o r o r o"), pieces_of("0,5 2,5 | 1,4 0,3 | 1,2 0,5"), 3);
  CHECK(s.error.empty());
  if (s.def.size() != 3 || s.first.size() != 2) return;
  CHECK((s.def[0] == std::vector<int>{5, 3, 5}));
  CHECK((s.first[0] == std::vector<int64_t>{0, 2, 4, 5}));
  CHECK((s.def[1] == std::vector<int>{5, 4, 3, 2, 5}));
  CHECK((s.first[1] == std::vector<int64_t>{0, 2, 3, 3, 3, 4}));
  CHECK((s.def[2] == std::vector<int>{5, 5, 4, 5}));
  CHECK(s.values == 3);
  CHECK((s.piece_values == std::vector<int64_t>{2, 0, 1}));
  CHECK((s.piece_records == std::vector<int64_t>{1, 1, 1}));
}

// A record nested 255 lists deep, and one 255 levels of empty lists.
static void test_deep() {
  path p(255, OKF_PQ_REPEATED);
  asm_piece pc{{0, 0, 254, 255, 1}, {255, 254, 255, 255, 255}, true};
  asm_shape s = asm_core(p, {pc}, 2);
  CHECK_MSG(s.error.empty(), "%s", s.error.c_str());
  CHECK(asm_reference(p, {pc}, 2) == s);
  if (!s.error.empty()) return;
  CHECK(s.def.size() == 256 && s.first.size() == 255);
  CHECK(s.def[255].size() == 4 && s.values == 4);
  // The second record's first entry (254) stops at level 254; the next,
  // repeating at level 255, needs the 255th list to hold an element: it
  // does not.
  pc = asm_piece{{0, 255}, {254, 255}, true};
  s = asm_core(p, {pc}, 1);
  CHECK_MSG(s.error == "parquet: page 1 of column 'a.b' in row group 2 has an entry of repetition "
                       "level 255 after one of definition level 254, which leaves that list empty "
                       "or null",
            "%s", s.error.c_str());
}

// ---- messages --------------------------------------------------------------------

// want: "page N|what", the message less the text every message shares.
const level_case error_cases[] = {
    {"o r o", "0,3 2,3", "page 1|has a repetition level of 2, above its maximum of 1"},
    {"o r o", "0,3 | 1,3 255,0", "page 2|has a repetition level of 255, above its maximum of 1"},
    {"o r o", "0,4", "page 1|has a definition level of 4, above its maximum of 3"},
    {"o", "0,1 0,2", "page 1|has a definition level of 2, above its maximum of 1"},
    {"q", "0,1", "page 1|has a definition level of 1, above its maximum of 0"},
    {"o", "1,1", "page 1|has a repetition level of 1, above its maximum of 0"},
    // Both above: the repetition level is named.
    {"o r o", "0,3 5,7", "page 1|has a repetition level of 5, above its maximum of 1"},
    {"o r o", "1,3", "page 1|begins the column chunk inside a record (repetition level 1, not 0)"},
    // The chunk's first entry in a later piece (the first holds none).
    {"o r o", "| | 1,3 0,1",
     "page 2|begins the column chunk inside a record (repetition level 1, not 0)"},
    {"o r o", "! 1,2",
     "page 1|begins the column chunk inside a record (repetition level 1, not 0)"},
    {"o r o", "0,3 ! 1,3",
     "page 2|begins inside a record (repetition level 1, not 0), which its page type does not "
     "allow"},
    // An empty piece that may not continue does not change what may follow.
    {"o r o", "0,3 ! | 1,3 ! 1,3",
     "page 4|begins inside a record (repetition level 1, not 0), which its page type does not "
     "allow"},
    // A new element of a list whose entry before it left it empty, or null.
    {"o r o", "0,3 0,1 1,3",
     "page 1|has an entry of repetition level 1 after one of definition level 1, which leaves "
     "that list empty or null"},
    {"o r o", "0,0 | 1,2",
     "page 2|has an entry of repetition level 1 after one of definition level 0, which leaves "
     "that list empty or null"},
    // ... an inner list's element after an empty inner list, or a null outer one.
    {"o r o r o", "0,5 1,3 2,5",
     "page 1|has an entry of repetition level 2 after one of definition level 3, which leaves "
     "that list empty or null"},
    {"o r o r o", "0,0 2,5",
     "page 1|has an entry of repetition level 2 after one of definition level 0, which leaves "
     "that list empty or null"},
    // A new element whose own definition level has no element.
    {"o r o", "0,3 1,1",
     "page 1|has an entry of repetition level 1 with a definition level of 1, below the 2 of an "
     "element at that level"},
    {"o r o r o", "0,5 2,3",
     "page 1|has an entry of repetition level 2 with a definition level of 3, below the 4 of an "
     "element at that level"},
    // Both: the list's state before it is named first.
    {"o r o", "0,1 1,1",
     "page 1|has an entry of repetition level 1 after one of definition level 1, which leaves "
     "that list empty or null"},
};

static std::string page_message(const char *brief) {
  const char *bar = std::strchr(brief, '|');
  return std::string("parquet: ") + std::string(brief, bar) +
         " of column 'a.b' in row group 2 " + (bar + 1);
}

static void test_errors() {
  for (const level_case &c : error_cases) {
    path p = path_of(c.path);
    std::vector<asm_piece> ps = pieces_of(c.levels);
    std::string got = assembled(p, ps, records_in(ps)), want = page_message(c.want);
    CHECK_MSG(got == want, "%s | %s:\n  gave \"%s\"\n  want \"%s\"", c.path, c.levels, got.c_str(),
              want.c_str());
  }
  // Damage is damage.
  path p = path_of("o r o");
  std::vector<asm_piece> ps = pieces_of("0,3 0,9");
  okf_pq_path_levels lv;
  okf_pq_path_levels_of("a.b", p.data(), p.size(), nullptr, nullptr, &lv);
  okf_heap_arena h;
  okf_pq_assembly a;
  okf_pq_assembly_start(&a, lv, okf_pq_slots_from_arena(lv, 2, &h.arena), 2);
  thrown_error e = thrown([&] {
    okf_pq_assembly_feed(&a, asm_where(0), ps[0].rep.data(), ps[0].def.data(), 2, true);
  });
  CHECK(e.kind == OKF_ERR_DAMAGED && !e.text.empty());

  // The chunk's rows.
  std::string got = assembled(p, pieces_of("0,3 1,3 0,1"), 3);
  CHECK_MSG(got == "parquet: column 'a.b' in row group 2 holds 2 rows by its repetition levels, "
                   "not the row group's 3",
            "%s", got.c_str());
  got = assembled(p, pieces_of(""), 1);
  CHECK_MSG(got == "parquet: column 'a.b' in row group 2 holds 0 rows by its repetition levels, "
                   "not the row group's 1",
            "%s", got.c_str());
}

static void test_page_check() {
  const okf_pq_where at{"a.list.element", 2, 3};
  const okf_pq_piece_counts got{4, 2};
  std::string m = thrown([&] {
    okf_pq_assembly_check_page(at, got, 4, 2);
    okf_pq_assembly_check_page(at, got, -1, -1);
    okf_pq_assembly_check_page(at, got, 4, -1);
    okf_pq_assembly_check_page(at, got, -1, 2);
  }).text;
  CHECK_MSG(m.empty(), "%s", m.c_str());
  m = thrown([&] { okf_pq_assembly_check_page(at, got, 5, 2); }).text;
  CHECK_MSG(m == "parquet: page 3 of column 'a.list.element' in row group 2 states 5 values, but "
                 "its definition levels give 4",
            "%s", m.c_str());
  m = thrown([&] { okf_pq_assembly_check_page(at, got, -1, 3); }).text;
  CHECK_MSG(m == "parquet: page 3 of column 'a.list.element' in row group 2 states 3 rows, but its "
                 "repetition levels start 2",
            "%s", m.c_str());
}

// Misuse: feeding past the room, after the end, without levels; an
// assembly of bad levels or room.
static void test_misuse() {
  path p = path_of("o r o");
  okf_pq_path_levels lv;
  okf_pq_path_levels_of("a.b", p.data(), p.size(), nullptr, nullptr, &lv);
  const uint8_t rep[] = {0, 1, 0}, def[] = {3, 3, 3};
  struct want {
    int step;  // what to do
    const char *msg;
  };
  const want wants[] = {
      {0, "parquet: internal: a column's levels fed past the room its assembly was given"},
      {1, "parquet: internal: a column's levels fed after its chunk ended"},
      {2, "parquet: internal: a column's levels fed without levels"},
      {3, "parquet: internal: a column's levels fed past the room its assembly was given"},
      {4, "parquet: internal: a column's chunk ended twice"},
      {5, "parquet: internal: an assembly of bad room"},
      {6, "parquet: internal: an assembly without arrays"},
      {7, "parquet: internal: an assembly of levels out of range"},
      {8, "parquet: internal: an assembly whose repeated fields' definition levels do not rise"},
  };
  for (const want &w : wants) {
    okf_heap_arena h;
    okf_pq_level_slots *level = okf_pq_slots_from_arena(lv, 2, &h.arena);
    okf_pq_assembly a;
    okf_pq_assembly_start(&a, lv, level, 2);
    okf_pq_path_levels bad = lv;
    thrown_error e = thrown([&] {
      switch (w.step) {
      case 0: okf_pq_assembly_feed(&a, asm_where(0), rep, def, 3, true); break;
      case 1:
        okf_pq_assembly_feed(&a, asm_where(0), rep, def, 2, true);
        okf_pq_assembly_finish(&a, asm_where(1), 1);
        okf_pq_assembly_feed(&a, asm_where(1), rep, def, 0, true);
        break;
      case 2: okf_pq_assembly_feed(&a, asm_where(0), nullptr, def, 1, true); break;
      case 3: okf_pq_assembly_feed(&a, asm_where(0), rep, def, -1, true); break;
      case 4:
        okf_pq_assembly_finish(&a, asm_where(1), 0);
        okf_pq_assembly_finish(&a, asm_where(1), 0);
        break;
      case 5: okf_pq_assembly_start(&a, lv, level, -1); break;
      case 6:
        level[0].first = nullptr;
        okf_pq_assembly_start(&a, lv, level, 2);
        break;
      case 7:
        bad.max_rep = 4;
        okf_pq_assembly_start(&a, bad, level, 2);
        break;
      case 8:
        bad.defrep[1] = 0;
        okf_pq_assembly_start(&a, bad, level, 2);
        break;
      }
    });
    CHECK_MSG(e.text == w.msg && e.kind == OKF_ERR_ARGUMENT, "step %d: %s", w.step, e.text.c_str());
  }
  // Room for none: null arrays do.
  okf_pq_level_slots none[2] = {{nullptr, nullptr, 5}, {nullptr, nullptr, 5}};
  int64_t closing = -1;
  none[0].first = &closing;
  okf_pq_assembly a;
  okf_pq_assembly_start(&a, lv, none, 0);
  okf_pq_assembly_feed(&a, asm_where(0), nullptr, nullptr, 0, false);
  okf_pq_assembly_finish(&a, asm_where(1), 0);
  CHECK(none[0].n == 0 && none[1].n == 0 && closing == 0);
  // An arena with no memory.
  okf_heap_arena h;
  h.limit = 100;
  bool refused = false;
  try {
    okf_pq_slots_from_arena(lv, 1000, &h.arena);
  } catch (const std::bad_alloc &) {
    refused = true;
  }
  CHECK(refused);
}

// ---- random records, shredded here -----------------------------------------------
//
// Records of a random path made at random and written into levels the way a
// writer stripes them: an absent node or an empty list writes one entry of
// the definition level reached; a list's first element repeats at the level
// its parent came in with, the rest at the list's own.  Their rendering is
// written alongside.

struct shredder {
  const path &p;
  std::vector<int> rep_of;  // each node's repetition level
  asm_piece out;
  std::string text;
  int64_t value = 0;
};

static void emit(shredder &s, int r, int d) {
  s.out.rep.push_back((uint8_t) r);
  s.out.def.push_back((uint8_t) d);
}

static void shred(shredder &s, std::size_t k, int r, int d) {
  const std::size_t D = s.p.size();
  if (k == D) {
    emit(s, r, d);
    s.text += std::to_string(++s.value);
    return;
  }
  const int32_t t = s.p[k];
  if (t == OKF_PQ_REQUIRED) return shred(s, k + 1, r, d);
  if (t == OKF_PQ_OPTIONAL) {
    if (rnd_below(4) == 0) {
      emit(s, r, d);
      s.text += k + 1 == D ? "NA" : "NULL";
    } else if (k + 1 < D && s.p[k + 1] != OKF_PQ_REPEATED) {
      s.text += "{";
      shred(s, k + 1, r, d + 1);
      s.text += "}";
    } else {
      shred(s, k + 1, r, d + 1);
    }
    return;
  }
  const uint64_t n = rnd_below(s.rep_of[k] > 3 ? 2 : 4);
  if (n == 0) {
    emit(s, r, d);
    s.text += "[]";
    return;
  }
  s.text += "[";
  for (uint64_t e = 0; e < n; e++) {
    if (e > 0) s.text += ",";
    shred(s, k + 1, e == 0 ? r : s.rep_of[k], d + 1);
  }
  s.text += "]";
}

static path random_path(std::size_t most) {
  path p(1 + rnd_below(most));
  for (int32_t &t : p) t = (int32_t) rnd_below(3);
  return p;
}

// Cuts a piece into random pieces: each may continue a record, or, where a
// record starts, at random may not.
static std::vector<asm_piece> random_cuts(const asm_piece &w) {
  std::vector<asm_piece> ps(1);
  ps[0].may_continue = rnd_below(2) == 0;
  for (std::size_t i = 0; i < w.rep.size(); i++) {
    if (rnd_below(6) == 0) {
      ps.push_back(asm_piece{});
      ps.back().may_continue = w.rep[i] != 0 || rnd_below(2) == 0;
    }
    ps.back().rep.push_back(w.rep[i]);
    ps.back().def.push_back(w.def[i]);
  }
  return ps;
}

static void test_shredded() {
  for (int round = 0; round < 3000; round++) {
    path p = random_path(8);
    shredder s{p, std::vector<int>(p.size()), asm_piece{}, "", 0};
    int rep = 0;
    for (std::size_t k = 0; k < p.size(); k++) s.rep_of[k] = rep += p[k] == OKF_PQ_REPEATED;
    const int64_t rows = (int64_t) rnd_below(12);
    for (int64_t j = 0; j < rows; j++) {
      if (j > 0) s.text += "; ";
      shred(s, 0, 0, 0);
    }
    std::string got = assembled(p, random_cuts(s.out), rows);
    CHECK_MSG(got == s.text, "round %d:\n  gave \"%s\"\n  want \"%s\"", round, got.c_str(),
              s.text.c_str());
  }
}

// ---- random level streams, against the reference ----------------------------------

// Mostly entries that continue as a writer's would, now and then any level.
static asm_piece random_levels(const path &p, std::size_t n) {
  okf_pq_path_levels lv;
  okf_pq_path_levels_of("a.b", p.data(), p.size(), nullptr, nullptr, &lv);
  asm_piece w{{}, {}, true};
  int reach = 0;  // of the entry before
  for (std::size_t i = 0; i < n; i++) {
    int r, d;
    if (rnd_below(20) == 0) {
      r = (int) rnd_below((uint64_t) lv.max_rep + 2);
      d = (int) rnd_below((uint64_t) lv.max_def + 2);
    } else {
      r = i == 0 ? 0 : (int) rnd_below((uint64_t) reach + 1);
      const int least = lv.defrep[r];
      d = least + (int) rnd_below((uint64_t) (lv.max_def - least) + 1);
    }
    w.rep.push_back((uint8_t) r);
    w.def.push_back((uint8_t) d);
    reach = 0;
    while (reach < lv.max_rep && d >= lv.defrep[reach + 1]) reach++;
  }
  return w;
}

static void test_random_streams() {
  int failed = 0, passed = 0;
  for (int round = 0; round < 20000; round++) {
    path p = random_path(round % 10 == 0 ? 40 : 6);
    asm_piece w = random_levels(p, (std::size_t) rnd_below(40));
    std::vector<asm_piece> ps = random_cuts(w);
    if (rnd_below(8) == 0) ps[rnd_below(ps.size())].may_continue = false;
    int64_t rows = records_in(ps);
    if (rnd_below(30) == 0) rows += 1;
    asm_shape core = asm_core(p, ps, rows), ref = asm_reference(p, ps, rows);
    CHECK_MSG(core == ref, "round %d: core \"%s\", reference \"%s\"", round,
              rendering(p, core).c_str(), rendering(p, ref).c_str());
    (core.error.empty() ? passed : failed)++;
  }
  // Both kinds were made.
  CHECK_MSG(passed > 5000 && failed > 2000, "%d passed, %d failed", passed, failed);
}

int main() {
  test_path_levels();
  test_shapes();
  test_arrays();
  test_deep();
  test_errors();
  test_page_check();
  test_misuse();
  test_shredded();
  test_random_streams();
  return check_summary("test_pq_assemble");
}
