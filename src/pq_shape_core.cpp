// The shape R gives a file's columns (see pq_shape_core.h).
#include "pq_shape_core.h"

#include <cstdio>
#include <cstring>

#include "pq_format_core.h"

namespace {

struct builder {
  const okf_pq_file_meta *m;
  const uint32_t *end;  // end[i]: the element after element i's subtree
  okf_pq_shapes *out;
  uint32_t n_children;  // entries of out->children handed out
  uint32_t next_leaf;
  okf_arena *arena;
};

const okf_pq_schema_element &el(const builder &b, uint32_t e) { return b.m->schema[e]; }

bool is_group(const okf_pq_schema_element &e) { return e.has_num_children && e.num_children > 0; }

int32_t repetition(const okf_pq_schema_element &e) {
  return e.has_repetition ? e.repetition : (int32_t) OKF_PQ_REQUIRED;
}

bool is_list(const okf_pq_schema_element &e) {
  return (e.has_logical && e.logical.kind == OKF_LT_LIST) ||
         (e.has_converted && e.converted == OKF_CT_LIST);
}

bool is_map(const okf_pq_schema_element &e) {
  return (e.has_logical && e.logical.kind == OKF_LT_MAP) ||
         (e.has_converted && (e.converted == OKF_CT_MAP || e.converted == OKF_CT_MAP_KEY_VALUE));
}

bool same_name(const okf_pq_bytes &a, const char *s, std::size_t n) {
  return a.n == n && (n == 0 || std::memcmp(a.p, s, n) == 0);
}

// Whether name is the list's name with "_tuple" appended.
bool is_tuple_name(const okf_pq_bytes &name, const okf_pq_bytes &list) {
  return name.n == list.n + 6 && (list.n == 0 || std::memcmp(name.p, list.p, list.n) == 0) &&
         std::memcmp(name.p + list.n, "_tuple", 6) == 0;
}

uint32_t add(builder &b, int32_t kind, uint32_t e, int32_t def, int32_t rep) {
  okf_pq_shape &s = b.out->nodes[b.out->n];
  s = okf_pq_shape{};
  s.kind = kind;
  s.element = e;
  s.name = el(b, e).name;
  s.def = def;
  s.rep = rep;
  s.entry_def = s.entry_rep = 0;
  s.leaf = -1;
  s.reason = nullptr;
  return b.out->n++;
}

// Room for `count` children of shape `s`.
void reserve(builder &b, uint32_t s, uint32_t count) {
  b.out->nodes[s].first = b.n_children;
  b.out->nodes[s].count = count;
  b.n_children += count;
}

void set_child(builder &b, uint32_t s, uint32_t k, uint32_t child) {
  b.out->children[b.out->nodes[s].first + k] = child;
}

void set_reason(builder &b, uint32_t s, const char *text) {
  const std::size_t n = std::strlen(text) + 1;
  char *kept = static_cast<char *>(okf_arena_bytes(b.arena, n));
  std::memcpy(kept, text, n);
  b.out->nodes[s].reason = kept;
}

// "<what> with <n> fields", for reasons.
struct fields_text {
  char s[80];
  fields_text(const char *what, long n) { std::snprintf(s, sizeof s, "%s with %ld fields", what, n); }
};

uint32_t shape_of(builder &b, uint32_t e, int32_t pdef, int32_t prep, bool as_required);

// The fields of group e as a struct's children.
uint32_t struct_of(builder &b, uint32_t e, int32_t def, int32_t rep) {
  const uint32_t s = add(b, OKF_SHAPE_STRUCT, e, def, rep);
  const uint32_t n = (uint32_t) el(b, e).num_children;
  reserve(b, s, n);
  uint32_t c = e + 1;
  for (uint32_t k = 0; k < n; k++, c = b.end[c]) set_child(b, s, k, shape_of(b, c, def, rep, false));
  return s;
}

// A group that is not the list or map its annotation says: read as a
// struct (so its leaves keep their numbers), with the reason R refuses it.
uint32_t refused(builder &b, uint32_t e, int32_t def, int32_t rep, const char *why) {
  const uint32_t s = struct_of(b, e, def, rep);
  set_reason(b, s, why);
  return s;
}

// A LIST group e whose own levels are def and rep.
uint32_t list_of(builder &b, uint32_t e, int32_t def, int32_t rep) {
  const okf_pq_schema_element &g = el(b, e);
  if (g.num_children != 1) return refused(b, e, def, rep, fields_text("a LIST group", g.num_children).s);
  const uint32_t r = e + 1;  // the repeated field
  const okf_pq_schema_element &rf = el(b, r);
  if (repetition(rf) != OKF_PQ_REPEATED)
    return refused(b, e, def, rep, "a LIST group whose field is not repeated");
  const uint32_t s = add(b, OKF_SHAPE_LIST, e, def, rep);
  const int32_t edef = def + 1, erep = rep + 1;
  b.out->nodes[s].entry_def = edef;
  b.out->nodes[s].entry_rep = erep;
  reserve(b, s, 1);
  uint32_t elem;
  bool whole = !is_group(rf) || rf.num_children > 1;
  if (!whole) {
    const okf_pq_schema_element &only = el(b, r + 1);
    whole = repetition(only) == OKF_PQ_REPEATED || same_name(rf.name, "array", 5) ||
            is_tuple_name(rf.name, g.name);
  }
  // The repeated field is the element, required; or its one field is, as
  // that field says.
  if (whole) elem = shape_of(b, r, edef, erep, true);
  else elem = shape_of(b, r + 1, edef, erep, false);
  set_child(b, s, 0, elem);
  return s;
}

// A MAP group e whose own levels are def and rep.
uint32_t map_of(builder &b, uint32_t e, int32_t def, int32_t rep) {
  const okf_pq_schema_element &g = el(b, e);
  if (g.num_children != 1) return refused(b, e, def, rep, fields_text("a MAP group", g.num_children).s);
  const uint32_t kv = e + 1;
  const okf_pq_schema_element &kvf = el(b, kv);
  if (repetition(kvf) != OKF_PQ_REPEATED || !is_group(kvf))
    return refused(b, e, def, rep, "a MAP group whose field is not a repeated group");
  if (kvf.num_children > 2)
    return refused(b, e, def, rep, fields_text("a map's key-value group", kvf.num_children).s);
  const uint32_t s = add(b, OKF_SHAPE_MAP, e, def, rep);
  const int32_t edef = def + 1, erep = rep + 1;
  b.out->nodes[s].entry_def = edef;
  b.out->nodes[s].entry_rep = erep;
  const uint32_t n = (uint32_t) kvf.num_children;
  reserve(b, s, n);
  uint32_t c = kv + 1;
  for (uint32_t k = 0; k < n; k++, c = b.end[c]) set_child(b, s, k, shape_of(b, c, edef, erep, false));
  return s;
}

// The shape of element e below a parent whose levels are pdef and prep;
// as_required: e is an element taken as required (its repetition already
// counted in pdef and prep).
uint32_t shape_of(builder &b, uint32_t e, int32_t pdef, int32_t prep, bool as_required) {
  const okf_pq_schema_element &x = el(b, e);
  const int32_t r = as_required ? (int32_t) OKF_PQ_REQUIRED : repetition(x);
  if (r == OKF_PQ_REPEATED) {
    // A repeated field no LIST or MAP holds: a list of itself.
    const uint32_t s = add(b, OKF_SHAPE_LIST, e, pdef, prep);
    b.out->nodes[s].entry_def = pdef + 1;
    b.out->nodes[s].entry_rep = prep + 1;
    reserve(b, s, 1);
    set_child(b, s, 0, shape_of(b, e, pdef + 1, prep + 1, true));
    return s;
  }
  const int32_t def = pdef + (r == OKF_PQ_OPTIONAL);
  if (!is_group(x)) {
    const uint32_t s = add(b, OKF_SHAPE_LEAF, e, def, prep);
    b.out->nodes[s].leaf = (int32_t) b.next_leaf++;
    return s;
  }
  if (is_list(x)) return list_of(b, e, def, prep);
  if (is_map(x)) return map_of(b, e, def, prep);
  return struct_of(b, e, def, prep);
}

// end[i] for every element of the subtree at e; returns end[e].
uint32_t subtree_ends(const okf_pq_file_meta *m, uint32_t e, uint32_t *end) {
  const okf_pq_schema_element &x = m->schema[e];
  uint32_t c = e + 1;
  if (is_group(x))
    for (int32_t k = 0; k < x.num_children; k++) c = subtree_ends(m, c, end);
  end[e] = c;
  return c;
}

}  // namespace

void okf_pq_shape_tree(const okf_pq_file_meta *m, uint32_t n_leaves, okf_arena *arena,
                       okf_pq_shapes *out) {
  const uint32_t n = m->n_schema;
  uint32_t *end = static_cast<uint32_t *>(okf_arena_bytes(arena, (std::size_t) n * sizeof(uint32_t)));
  subtree_ends(m, 0, end);
  // Every element gives at most two shapes (a bare repeated field: a list
  // and its element), and each shape is one child.
  out->nodes = okf_arena_array<okf_pq_shape>(arena, 2 * (std::size_t) n);
  out->children = static_cast<uint32_t *>(okf_arena_bytes(arena, 2 * (std::size_t) n * sizeof(uint32_t)));
  out->n = 0;
  builder b{m, end, out, 0, 0, arena};
  struct_of(b, 0, 0, 0);
  if (b.next_leaf != n_leaves)
    okf_throw("parquet: internal: the schema's shapes hold %lu leaves, not %lu",
              (unsigned long) b.next_leaf, (unsigned long) n_leaves);
}
