// The schema tree of a decoded footer: its leaves and their levels (see
// pq_schema_core.h).
#include "pq_schema_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "pq_rows_core.h"

namespace {

// Levels and depth are at most this (the reader keeps levels in a byte).
constexpr int32_t MAX_LEVEL = 255;
// The leaves' paths together may hold this many names, plus 16 per schema
// element: a deep group with many leaves under it repeats its names in every
// leaf's path, and a file that needs more than this is not a real one.
constexpr uint64_t PATH_NAMES_FREE = uint64_t(1) << 20;
constexpr uint64_t PATH_NAMES_PER_ELEMENT = 16;

[[noreturn]] void footer_damaged(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

[[noreturn]] void footer_damaged(const char *fmt, ...) {
  char detail[OKF_MSG_MAX - 64];
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(detail, sizeof detail, fmt, ap);
  va_end(ap);
  okf_throw("parquet: the footer is damaged (%s)", detail);
}

// ---- names in messages ---------------------------------------------------------

using msg_name = okf_pq_msg_name;
constexpr std::size_t MSG_NAME_MAX = OKF_PQ_MSG_NAME_MAX;

void msg_start(msg_name *m) {
  m->s[0] = '\0';
  m->len = 0;
  m->full = false;
}

bool has_control(const uint8_t *p, std::size_t n) {
  for (std::size_t i = 0; i < n; i++)
    if (p[i] < 0x20 || p[i] == 0x7f) return true;
  return false;
}

// Bytes of the UTF-8 character that starts with byte b (b valid).
std::size_t utf8_width(uint8_t b) {
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

void msg_append(msg_name *m, const uint8_t *p, std::size_t n) {
  if (m->full) return;
  bool clean = okf_utf8_check(p, n) == OKF_UTF8_OK && !has_control(p, n);
  std::size_t i = 0;
  while (i < n) {
    std::size_t w = clean ? utf8_width(p[i]) : 1;
    if (m->len + w > MSG_NAME_MAX) {
      std::memcpy(m->s + m->len, "...", 4);
      m->len += 3;
      m->full = true;
      return;
    }
    if (clean) {
      std::memcpy(m->s + m->len, p + i, w);
    } else {
      m->s[m->len] = (p[i] >= 0x20 && p[i] < 0x7f) ? (char) p[i] : '?';
    }
    m->len += w;
    i += w;
  }
  m->s[m->len] = '\0';
}

void msg_bytes(msg_name *m, const okf_pq_bytes &b) {
  msg_start(m);
  msg_append(m, b.p, b.n);
}

void msg_path(msg_name *m, const okf_pq_bytes *path, uint32_t n) {
  msg_start(m);
  for (uint32_t i = 0; i < n; i++) {
    if (i > 0) msg_append(m, reinterpret_cast<const uint8_t *>("."), 1);
    msg_append(m, path[i].p, path[i].n);
  }
}

void msg_text(msg_name *m, const char *s) {
  msg_start(m);
  if (s == nullptr) s = "?";
  msg_append(m, reinterpret_cast<const uint8_t *>(s), std::strlen(s));
}

// ---- the walk -------------------------------------------------------------------

// A group whose children are being walked.
struct walk_group {
  int64_t left;   // children still to come
  int32_t def, rep;
  uint32_t depth;  // names from below the root to the group
};

okf_pq_leaf *new_leaf(okf_pq_leaf *leaves, uint32_t *k, uint32_t element, const okf_pq_bytes *path,
                      uint32_t depth, int32_t def, int32_t rep, okf_arena *arena) {
  okf_pq_leaf *leaf = &leaves[(*k)++];
  leaf->element = element;
  if (depth == 1) {
    // A top-level leaf's path is its own name, in the schema's records.
    leaf->path = path;
  } else {
    okf_pq_bytes *copy = static_cast<okf_pq_bytes *>(okf_arena_bytes(arena, depth * sizeof *path));
    std::memcpy(copy, path, depth * sizeof *path);
    leaf->path = copy;
  }
  leaf->depth = depth;
  leaf->max_def = def;
  leaf->max_rep = rep;
  leaf->rtype = 0;  // unsupported until okf_pq_leaf_decoding decides
  leaf->col = okf_pq_column{};
  leaf->reason = leaf->damage = nullptr;
  return leaf;
}

// Walks the tree below the root; returns the leaves found (at most cap).
uint32_t walk(const okf_pq_file_meta *m, okf_pq_leaf *leaves, okf_arena *arena) {
  const okf_pq_schema_element *s = m->schema;
  const uint32_t n = m->n_schema;
  const char *fewer = "the schema has fewer elements than it says";
  okf_pq_bytes path[MAX_LEVEL];
  walk_group stack[MAX_LEVEL + 1];
  int top = 0;
  stack[0].left = s[0].has_num_children ? s[0].num_children : 0;
  stack[0].def = stack[0].rep = 0;
  stack[0].depth = 0;
  if (stack[0].left > (int64_t) n - 1) footer_damaged("%s", fewer);
  const uint64_t path_cap = PATH_NAMES_FREE + PATH_NAMES_PER_ELEMENT * n;
  uint64_t path_names = 0;
  uint32_t i = 1, k = 0;
  msg_name name;
  while (top >= 0) {
    walk_group &g = stack[top];
    if (g.left == 0) {
      top--;
      continue;
    }
    g.left--;
    if (i >= n) footer_damaged("%s", fewer);
    const okf_pq_schema_element *e = &s[i];
    uint32_t at = i++;
    int32_t r = e->has_repetition ? e->repetition : (int32_t) OKF_PQ_REQUIRED;
    if (r < OKF_PQ_REQUIRED || r > OKF_PQ_REPEATED) {
      msg_bytes(&name, e->name);
      footer_damaged("column '%s' has an unknown repetition %ld", name.s, (long) r);
    }
    uint32_t depth = g.depth + 1;
    if (depth > (uint32_t) MAX_LEVEL) footer_damaged("the schema nests deeper than %d", MAX_LEVEL);
    path[depth - 1] = e->name;
    int32_t def = g.def + (r != OKF_PQ_REQUIRED), rep = g.rep + (r == OKF_PQ_REPEATED);
    if (e->has_num_children && e->num_children > 0) {
      if (e->num_children > (int64_t) (n - i)) footer_damaged("%s", fewer);
      top++;  // top == depth <= MAX_LEVEL
      stack[top].left = e->num_children;
      stack[top].def = def;
      stack[top].rep = rep;
      stack[top].depth = depth;
    } else {
      if (!e->has_type) {
        msg_bytes(&name, e->name);
        footer_damaged("column '%s' has no type", name.s);
      }
      path_names += depth;
      if (path_names > path_cap)
        footer_damaged("the schema's column paths are longer than its size allows");
      new_leaf(leaves, &k, at, depth == 1 ? &e->name : path, depth, def, rep, arena);
    }
  }
  if (i != n) footer_damaged("the schema has elements outside its tree");
  return k;
}

bool same_path(const okf_pq_bytes *a, uint32_t na, const okf_pq_bytes *b, uint32_t nb) {
  if (na != nb) return false;
  for (uint32_t i = 0; i < na; i++)
    if (a[i].n != b[i].n || (a[i].n > 0 && std::memcmp(a[i].p, b[i].p, a[i].n) != 0))
      return false;
  return true;
}

// Every row group has one chunk per leaf; each decoded chunk names its
// leaf's path and type (deferred chunks are checked as they are decoded).
void check_chunks(const okf_pq_file_meta *m, const okf_pq_leaf *leaves, uint32_t n_leaves) {
  for (uint32_t g = 0; g < m->n_row_groups; g++) {
    const okf_pq_row_group *rg = &m->row_groups[g];
    if (rg->n_columns != n_leaves)
      footer_damaged("a row group has %lu column chunks for %lu columns",
                     (unsigned long) rg->n_columns, (unsigned long) n_leaves);
    if (rg->columns == nullptr) continue;
    for (uint32_t j = 0; j < n_leaves; j++) okf_pq_check_chunk(m, &leaves[j], &rg->columns[j]);
  }
}

}  // namespace

void okf_pq_schema_leaves(const okf_pq_file_meta *m, okf_arena *arena,
                          okf_pq_leaf **leaves, uint32_t *n_leaves) {
  *leaves = nullptr;
  *n_leaves = 0;
  if (m->n_schema == 0) footer_damaged("the schema is missing");
  // At most one leaf per element without children.
  uint32_t cap = 0;
  for (uint32_t i = 1; i < m->n_schema; i++)
    if (!m->schema[i].has_num_children || m->schema[i].num_children <= 0) cap++;
  // Not zero-filled: new_leaf and okf_pq_leaf_decoding set every field.
  okf_pq_leaf *out =
      cap > 0 ? static_cast<okf_pq_leaf *>(okf_arena_bytes(arena, cap * sizeof(okf_pq_leaf)))
              : nullptr;
  uint32_t k = walk(m, out, arena);
  check_chunks(m, out, k);
  *leaves = out;
  *n_leaves = k;
}

void okf_pq_check_chunk(const okf_pq_file_meta *m, const okf_pq_leaf *leaf,
                        const okf_pq_column_chunk *c) {
  if (c->encrypted) return;
  if (!c->has_meta) footer_damaged("a column chunk has no metadata");
  msg_name a, b;
  if (!same_path(c->meta.path, c->meta.n_path, leaf->path, leaf->depth)) {
    msg_path(&a, c->meta.path, c->meta.n_path);
    msg_path(&b, leaf->path, leaf->depth);
    footer_damaged("column chunk '%s' does not match column '%s'", a.s, b.s);
  }
  if (c->meta.type != m->schema[leaf->element].type) {
    msg_path(&a, c->meta.path, c->meta.n_path);
    footer_damaged("column chunk '%s' has another type than its column", a.s);
  }
}

void okf_pq_msg_text(okf_pq_msg_name *m, const char *s) { msg_text(m, s); }
