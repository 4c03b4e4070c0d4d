// The shapes of schemas (pq_shape_core): every LIST and MAP form the
// format describes, its older forms, bare repeated fields, structs around
// and inside them, groups that are not the list or map they say, and the
// real nested files.  Each shape tree is compared as text:
//   leaf      name#leaf@def/rep
//   struct    name{children}@def/rep
//   list      name[element]@def/rep>entry_def/entry_rep
//   map       name<key,value>@def/rep>entry_def/entry_rep
// and a refused group ends in !reason.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_format_core.h"
#include "pq_footer_core.h"
#include "pq_schema_core.h"
#include "pq_shape_core.h"
#include "pq_thrift_core.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"

namespace {

// A schema element: name, repetition (-1: none), children (-1: a leaf of
// type INT32), annotation: "LIST", "MAP", "MAP_KEY_VALUE" (converted types)
// or "lLIST", "lMAP" (logical types).
struct El {
  const char *name;
  int rep;
  int children;
  const char *ann;
};

constexpr int REQ = OKF_PQ_REQUIRED, OPT = OKF_PQ_OPTIONAL, REP = OKF_PQ_REPEATED;

okf_pq_schema_element element(const El &x) {
  okf_pq_schema_element e{};
  e.name = okf_pq_bytes{reinterpret_cast<const uint8_t *>(x.name), (uint32_t) std::strlen(x.name)};
  if (x.rep >= 0) {
    e.has_repetition = true;
    e.repetition = x.rep;
  }
  if (x.children >= 0) {
    e.has_num_children = true;
    e.num_children = x.children;
  } else {
    e.has_type = true;
    e.type = OKF_PQ_INT32;
  }
  std::string a = x.ann ? x.ann : "";
  if (a == "LIST" || a == "MAP" || a == "MAP_KEY_VALUE") {
    e.has_converted = true;
    e.converted = a == "LIST" ? OKF_CT_LIST : a == "MAP" ? OKF_CT_MAP : OKF_CT_MAP_KEY_VALUE;
  } else if (a == "lLIST" || a == "lMAP") {
    e.has_logical = true;
    e.logical.kind = a == "lLIST" ? OKF_LT_LIST : OKF_LT_MAP;
  }
  return e;
}

std::string render(const okf_pq_shapes &t, uint32_t s) {
  const okf_pq_shape &x = t.nodes[s];
  std::string out(reinterpret_cast<const char *>(x.name.p), x.name.n);
  char lv[64];
  std::snprintf(lv, sizeof lv, "@%d/%d", x.def, x.rep);
  std::string kids;
  for (uint32_t k = 0; k < x.count; k++) {
    if (k > 0) kids += ",";
    kids += render(t, t.children[x.first + k]);
  }
  char entry[32];
  std::snprintf(entry, sizeof entry, ">%d/%d", x.entry_def, x.entry_rep);
  if (x.kind == OKF_SHAPE_LEAF) out += "#" + std::to_string(x.leaf) + lv;
  else if (x.kind == OKF_SHAPE_STRUCT) out += "{" + kids + "}" + lv;
  else if (x.kind == OKF_SHAPE_LIST) out += "[" + kids + "]" + lv + entry;
  else out += "<" + kids + ">" + lv + entry;
  if (x.reason != nullptr) out += std::string("!") + x.reason;
  return out;
}

// The shape tree of a footer's schema as text, checking each leaf's levels
// against the schema walk's.
std::string shapes_of(const okf_pq_file_meta &m) {
  okf_heap_arena h;
  okf_pq_leaf *leaves;
  uint32_t n;
  okf_pq_schema_leaves(&m, &h.arena, &leaves, &n);
  okf_pq_shapes t;
  okf_pq_shape_tree(&m, n, &h.arena, &t);
  for (uint32_t s = 0; s < t.n; s++) {
    const okf_pq_shape &x = t.nodes[s];
    if (x.kind != OKF_SHAPE_LEAF) continue;
    const okf_pq_leaf &l = leaves[x.leaf];
    CHECK_MSG(l.max_def == x.def && l.max_rep == x.rep && l.element == x.element,
              "leaf %d: walk %d/%d, shape %d/%d", x.leaf, l.max_def, l.max_rep, x.def, x.rep);
  }
  // The root's children only: its name and levels say nothing.
  std::string s;
  for (uint32_t k = 0; k < t.nodes[0].count; k++) {
    if (k > 0) s += ",";
    s += render(t, t.children[t.nodes[0].first + k]);
  }
  return s;
}

std::string shapes(const std::vector<El> &schema) {
  std::vector<okf_pq_schema_element> els;
  for (const El &x : schema) els.push_back(element(x));
  okf_pq_file_meta m{};
  m.schema = els.data();
  m.n_schema = (uint32_t) els.size();
  try {
    return shapes_of(m);
  } catch (const okf_error &e) {
    return e.text;
  }
}

struct Case {
  std::vector<El> schema;  // the root first
  const char *want;
};

void test_forms() {
  const Case cases[] = {
      // The 3-level LIST, nullable or not, elements nullable or not.
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"list", REP, 1, 0}, {"element", OPT, -1, 0}},
       "a[element#0@3/1]@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"a", REQ, 1, "lLIST"}, {"list", REP, 1, 0}, {"element", REQ, -1, 0}},
       "a[element#0@1/1]@0/0>1/1"},
      // A list of lists.
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"list", REP, 1, 0}, {"element", REQ, 1, "LIST"},
        {"list", REP, 1, 0}, {"element", REQ, -1, 0}},
       "a[element[element#0@3/2]@2/1>3/2]@1/0>2/1"},
      // Older forms: rule 1 (a repeated primitive), rule 2 (a group of
      // several fields), rule 3 (a group of one repeated field), rule 4
      // ("array" and "<name>_tuple"), rule 5 (the one field is the element).
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"element", REP, -1, 0}}, "a[element#0@2/1]@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"element", REP, 2, 0}, {"str", REQ, -1, 0},
        {"num", REQ, -1, 0}},
       "a[element{str#0@2/1,num#1@2/1}@2/1]@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"array", REP, 1, "LIST"}, {"array", REP, -1, 0}},
       "a[array[array#0@3/2]@2/1>3/2]@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"array", REP, 1, 0}, {"str", REQ, -1, 0}},
       "a[array{str#0@2/1}@2/1]@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"a_tuple", REP, 1, 0}, {"str", REQ, -1, 0}},
       "a[a_tuple{str#0@2/1}@2/1]@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"element", REP, 1, 0}, {"str", OPT, -1, 0}},
       "a[str#0@3/1]@1/0>2/1"},
      // Bare repeated fields: lists of themselves, required.
      {{{"r", -1, 2, 0}, {"id", REQ, -1, 0}, {"n", REP, -1, 0}}, "id#0@0/0,n[n#1@1/1]@0/0>1/1"},
      {{{"r", -1, 1, 0}, {"p", REP, 2, 0}, {"x", REQ, -1, 0}, {"y", OPT, -1, 0}},
       "p[p{x#0@1/1,y#1@2/1}@1/1]@0/0>1/1"},
      // Maps: MAP, MAP_KEY_VALUE, misnamed fields, no value.
      {{{"r", -1, 1, 0}, {"m", OPT, 1, "MAP"}, {"key_value", REP, 2, 0}, {"key", REQ, -1, 0},
        {"value", OPT, -1, 0}},
       "m<key#0@2/1,value#1@3/1>@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"m", OPT, 1, "MAP_KEY_VALUE"}, {"map", REP, 2, 0}, {"str", REQ, -1, 0},
        {"num", REQ, -1, 0}},
       "m<str#0@2/1,num#1@2/1>@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"m", REQ, 1, "lMAP"}, {"key_value", REP, 1, 0}, {"key", REQ, -1, 0}},
       "m<key#0@1/1>@0/0>1/1"},
      // A map of lists, a struct of a list and a map, a list of structs.
      {{{"r", -1, 1, 0}, {"m", OPT, 1, "MAP"}, {"key_value", REP, 2, 0}, {"key", REQ, -1, 0},
        {"value", OPT, 1, "LIST"}, {"list", REP, 1, 0}, {"element", OPT, -1, 0}},
       "m<key#0@2/1,value[element#1@5/2]@3/1>4/2>@1/0>2/1"},
      {{{"r", -1, 1, 0}, {"s", OPT, 2, 0}, {"l", OPT, 1, "LIST"}, {"list", REP, 1, 0},
        {"element", REQ, -1, 0}, {"k", REQ, -1, 0}},
       "s{l[element#0@3/1]@2/0>3/1,k#1@1/0}@1/0"},
      {{{"r", -1, 1, 0}, {"l", OPT, 1, "LIST"}, {"list", REP, 1, 0}, {"element", OPT, 2, 0},
        {"a", OPT, -1, 0}, {"b", REQ, -1, 0}},
       "l[element{a#0@4/1,b#1@3/1}@3/1]@1/0>2/1"},
      // Groups that are not what their annotation says keep their leaves'
      // numbers, with a reason.
      {{{"r", -1, 2, 0}, {"a", OPT, 2, "LIST"}, {"x", REP, -1, 0}, {"y", REP, -1, 0},
        {"z", REQ, -1, 0}},
       "a{x[x#0@2/1]@1/0>2/1,y[y#1@2/1]@1/0>2/1}@1/0!a LIST group with 2 fields,z#2@0/0"},
      {{{"r", -1, 1, 0}, {"a", OPT, 1, "LIST"}, {"x", OPT, -1, 0}},
       "a{x#0@2/0}@1/0!a LIST group whose field is not repeated"},
      {{{"r", -1, 1, 0}, {"m", OPT, 1, "MAP"}, {"kv", REQ, 2, 0}, {"k", REQ, -1, 0},
        {"v", REQ, -1, 0}},
       "m{kv{k#0@1/0,v#1@1/0}@1/0}@1/0!a MAP group whose field is not a repeated group"},
      {{{"r", -1, 1, 0}, {"m", OPT, 1, "MAP"}, {"kv", REP, 3, 0}, {"k", REQ, -1, 0},
        {"v", REQ, -1, 0}, {"w", REQ, -1, 0}},
       "m{kv[kv{k#0@2/1,v#1@2/1,w#2@2/1}@2/1]@1/0>2/1}@1/0!a map's key-value group with 3 fields"},
      {{{"r", -1, 0, 0}}, ""},
  };
  for (const Case &c : cases) {
    std::string got = shapes(c.schema);
    CHECK_MSG(got == c.want, "\n  got  %s\n  want %s", got.c_str(), c.want);
  }
}

// The nested files among the test files, as other readers read them: a
// list of 64-bit integers and one of strings; lists of lists of lists; a
// map of maps; an old-style list of lists; a struct of a bare repeated
// group; a v2-page file with a list.
void test_real_files() {
  const char *const files[][2] = {
      {"list_columns.parquet", "int64_list[item#0@3/1]@1/0>2/1,utf8_list[item#1@3/1]@1/0>2/1"},
      {"nested_lists.snappy.parquet",
       "a[element[element[element#0@7/3]@5/2>6/3]@3/1>4/2]@1/0>2/1,b#1@0/0"},
      {"nested_maps.snappy.parquet",
       "a<key#0@2/1,value<key#1@4/2,value#2@4/2>@3/1>4/2>@1/0>2/1,b#3@0/0,c#4@0/0"},
      {"null_list.parquet", "emptylist[item#0@3/1]@1/0>2/1"},
      {"old_list_structure.parquet", "a[array[array#0@2/2]@1/1>2/2]@0/0>1/1"},
      {"repeated_no_annotation.parquet",
       "id#0@0/0,phoneNumbers{phone[phone{number#1@2/1,kind#2@3/1}@2/1]@1/0>2/1}@1/0"},
      {"datapage_v2.snappy.parquet", "a#0@1/0,b#1@0/0,c#2@0/0,d#3@0/0,e[element#4@2/1]@1/0>2/1"},
  };
  for (const auto &f : files) {
    std::string path = std::string("tests/testthat/parquet/") + f[0];
    FILE *in = std::fopen(path.c_str(), "rb");
    CHECK_MSG(in != nullptr, "cannot open %s", path.c_str());
    if (in == nullptr) continue;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(in);
    const uint32_t len = okf_load_le32(b.data() + b.size() - 8);
    okf_heap_arena h;
    okf_pq_file_meta m;
    okf_pq_read_file_meta(b.data() + b.size() - 8 - len, len, &h.arena, &m);
    std::string got = shapes_of(m);
    CHECK_MSG(got == f[1], "%s\n  got  %s\n  want %s", f[0], got.c_str(), f[1]);
  }
}

}  // namespace

int main() {
  test_forms();
  test_real_files();
  return check_summary("pq_shape");
}
