// The schema tree of a decoded footer: its leaves, their levels, and how
// each reads into R (see pq_schema_core.h).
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
//
// A name from the file goes into a message as at most 200 bytes of valid
// UTF-8: text that is valid UTF-8 without control bytes is copied whole
// characters at a time, anything else byte by byte with '?' for each byte
// that is not printable ASCII; what does not fit ends in "...".

constexpr std::size_t MSG_NAME_MAX = 200;

struct msg_name {
  char s[MSG_NAME_MAX + 4];  // the text, "..." and the NUL
  std::size_t len;
  bool full;
};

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
  leaf->path = okf_arena_array<okf_pq_bytes>(arena, depth);
  std::memcpy(leaf->path, path, depth * sizeof *path);
  leaf->depth = depth;
  leaf->max_def = def;
  leaf->max_rep = rep;
  leaf->rtype = OKF_RT_UNSUPPORTED;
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
      new_leaf(leaves, &k, at, path, depth, def, rep, arena);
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

// Every row group has one chunk per leaf, each naming its leaf's path and
// type.  An encrypted chunk's metadata is not readable here: it is left to
// the caller, who refuses the column.
void check_chunks(const okf_pq_file_meta *m, const okf_pq_leaf *leaves, uint32_t n_leaves) {
  msg_name a, b;
  for (uint32_t g = 0; g < m->n_row_groups; g++) {
    const okf_pq_row_group *rg = &m->row_groups[g];
    if (rg->n_columns != n_leaves)
      footer_damaged("a row group has %lu column chunks for %lu columns",
                     (unsigned long) rg->n_columns, (unsigned long) n_leaves);
    for (uint32_t j = 0; j < n_leaves; j++) {
      const okf_pq_column_chunk *c = &rg->columns[j];
      if (c->encrypted) continue;
      if (!c->has_meta) footer_damaged("a column chunk has no metadata");
      const okf_pq_leaf *leaf = &leaves[j];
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
  }
}

// ---- annotations ------------------------------------------------------------------

// An element's annotation, from its logical type or else its converted type.
constexpr int32_t ANN_OTHER = -1;     // a converted type without a logical counterpart
constexpr int32_t ANN_INTERVAL = -2;  // converted INTERVAL

struct annotation {
  int32_t kind;  // OKF_LT_* (OKF_LT_NONE: none), ANN_OTHER, ANN_INTERVAL
  bool converted;
  bool has_scale;
  int32_t scale;
  int32_t unit;
  int32_t bits;
  bool is_signed;
};

annotation from_converted(const okf_pq_schema_element *e) {
  annotation a = {ANN_OTHER, true, false, 0, 0, 0, false};
  int32_t c = e->converted;
  switch (c) {
  case OKF_CT_UTF8: a.kind = OKF_LT_STRING; break;
  case OKF_CT_MAP: a.kind = OKF_LT_MAP; break;
  case OKF_CT_LIST: a.kind = OKF_LT_LIST; break;
  case OKF_CT_ENUM: a.kind = OKF_LT_ENUM; break;
  case OKF_CT_DATE: a.kind = OKF_LT_DATE; break;
  case OKF_CT_JSON: a.kind = OKF_LT_JSON; break;
  case OKF_CT_BSON: a.kind = OKF_LT_BSON; break;
  case OKF_CT_INTERVAL: a.kind = ANN_INTERVAL; break;
  case OKF_CT_DECIMAL:
    a.kind = OKF_LT_DECIMAL;
    a.has_scale = e->has_scale;
    a.scale = e->scale;
    break;
  case OKF_CT_TIME_MILLIS:
  case OKF_CT_TIME_MICROS:
    a.kind = OKF_LT_TIME;
    a.unit = c == OKF_CT_TIME_MILLIS ? OKF_UNIT_MILLIS : OKF_UNIT_MICROS;
    break;
  case OKF_CT_TIMESTAMP_MILLIS:
  case OKF_CT_TIMESTAMP_MICROS:
    a.kind = OKF_LT_TIMESTAMP;
    a.unit = c == OKF_CT_TIMESTAMP_MILLIS ? OKF_UNIT_MILLIS : OKF_UNIT_MICROS;
    break;
  default:
    if (c >= OKF_CT_UINT_8 && c <= OKF_CT_INT_64) {
      static const int32_t bits[] = {8, 16, 32, 64};
      a.kind = OKF_LT_INTEGER;
      a.is_signed = c >= OKF_CT_INT_8;
      a.bits = bits[(c - OKF_CT_UINT_8) % 4];
    }
  }
  return a;
}

annotation annotation_of(const okf_pq_schema_element *e) {
  if (e->has_logical) {
    const okf_pq_logical &l = e->logical;
    annotation a = {l.kind, false, l.kind == OKF_LT_DECIMAL, l.scale, l.unit, l.bit_width,
                    l.is_signed};
    if (l.kind == OKF_LT_NONE) a.kind = ANN_OTHER;
    return a;
  }
  if (e->has_converted) return from_converted(e);
  return annotation{OKF_LT_NONE, false, false, 0, 0, 0, false};
}

// ---- decodings ----------------------------------------------------------------------

// Formats a NUL-terminated text into the arena.
const char *arena_text(okf_arena *arena, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

const char *arena_text(okf_arena *arena, const char *fmt, ...) {
  char buf[OKF_MSG_MAX - 64];
  std::va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  std::size_t len = n < 0 ? 0 : (std::size_t) n < sizeof buf ? (std::size_t) n : sizeof buf - 1;
  char *out = static_cast<char *>(okf_arena_bytes(arena, len + 1));
  std::memcpy(out, buf, len);
  out[len] = '\0';
  return out;
}

void set_read(okf_pq_leaf *leaf, int32_t rtype, int32_t conv) {
  leaf->rtype = rtype;
  leaf->col.conv = conv;
}

void set_seconds(okf_pq_leaf *leaf, int32_t unit) {
  set_read(leaf, OKF_RT_POSIXCT, OKF_CONV_SECONDS);
  leaf->col.digits = unit == OKF_UNIT_MILLIS ? 3 : unit == OKF_UNIT_MICROS ? 6 : 9;
}

// INT32 and INT64 leaves; false when the annotation does not fit.
bool integer_decoding(okf_pq_leaf *leaf, const annotation &a, bool is64) {
  switch (a.kind) {
  case OKF_LT_NONE:
    if (is64) set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE);
    else set_read(leaf, OKF_RT_INTEGER, OKF_CONV_INT);
    return true;
  case OKF_LT_DATE:
    if (is64) return false;
    set_read(leaf, OKF_RT_DATE, OKF_CONV_DATE);
    return true;
  case OKF_LT_INTEGER:
    leaf->col.is_unsigned = !a.is_signed;
    if (is64) {
      if (a.bits != 64) return false;
      set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE);
    } else if (a.bits == 8 || a.bits == 16 || (a.bits == 32 && a.is_signed)) {
      set_read(leaf, OKF_RT_INTEGER, OKF_CONV_INT);
    } else if (a.bits == 32) {
      set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE);
    } else {
      return false;
    }
    return true;
  case OKF_LT_TIME:
    if (is64 ? (a.unit != OKF_UNIT_MICROS && a.unit != OKF_UNIT_NANOS) : a.unit != OKF_UNIT_MILLIS)
      return false;
    set_seconds(leaf, a.unit);
    leaf->rtype = OKF_RT_HMS;
    return true;
  case OKF_LT_TIMESTAMP:
    if (!is64 || a.unit < OKF_UNIT_MILLIS || a.unit > OKF_UNIT_NANOS) return false;
    set_seconds(leaf, a.unit);
    return true;
  default:
    return false;
  }
}

// FIXED_LEN_BYTE_ARRAY leaves of a valid length; false when the annotation
// does not fit; the wanted length otherwise in *need (0: any).
bool flba_decoding(okf_pq_leaf *leaf, const annotation &a, int32_t *need) {
  *need = 0;
  switch (a.kind) {
  case OKF_LT_NONE:
    set_read(leaf, OKF_RT_RAW_LIST, OKF_CONV_BINARY);
    return true;
  case OKF_LT_UUID:
    *need = 16;
    set_read(leaf, OKF_RT_CHARACTER, OKF_CONV_UUID);
    return true;
  case OKF_LT_FLOAT16:
    *need = 2;
    set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_FLOAT16);
    return true;
  case ANN_INTERVAL:
    *need = 12;
    set_read(leaf, OKF_RT_INTERVAL, OKF_CONV_INTERVAL);
    return true;
  default:
    return false;
  }
}

// Decides the decoding from the physical type and the annotation; false for
// a combination this reader does not read.  Damage is reported through
// *damage (a detail text in the arena).
bool decide(const okf_pq_schema_element *e, const char *name, okf_pq_leaf *leaf,
            okf_arena *arena, const char **damage) {
  const annotation a = annotation_of(e);
  const int32_t t = e->type;
  msg_name nm;
  if (t == OKF_PQ_FIXED_LEN_BYTE_ARRAY && (!e->has_type_length || e->type_length < 1)) {
    msg_text(&nm, name);
    *damage = arena_text(arena, "column '%s' has no valid length for its fixed-size values", nm.s);
    return false;
  }
  if (a.kind == OKF_LT_UNKNOWN) {
    set_read(leaf, OKF_RT_LOGICAL, OKF_CONV_NULL);
    return true;
  }
  if (a.kind == OKF_LT_DECIMAL) {
    if (t != OKF_PQ_INT32 && t != OKF_PQ_INT64 && t != OKF_PQ_FIXED_LEN_BYTE_ARRAY &&
        t != OKF_PQ_BYTE_ARRAY)
      return false;
    int32_t scale = a.has_scale ? a.scale : 0;
    if (scale < 0 || scale > 1000) {
      msg_text(&nm, name);
      *damage = arena_text(arena, "column '%s' has a decimal scale of %ld", nm.s, (long) scale);
      return false;
    }
    leaf->col.scale = scale;
    set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_DECIMAL);
    return true;
  }
  switch (t) {
  case OKF_PQ_BOOLEAN:
    if (a.kind != OKF_LT_NONE) return false;
    set_read(leaf, OKF_RT_LOGICAL, OKF_CONV_LOGICAL);
    return true;
  case OKF_PQ_INT32:
  case OKF_PQ_INT64:
    return integer_decoding(leaf, a, t == OKF_PQ_INT64);
  case OKF_PQ_INT96:
    if (a.kind != OKF_LT_NONE) return false;
    set_seconds(leaf, OKF_UNIT_NANOS);
    return true;
  case OKF_PQ_FLOAT:
  case OKF_PQ_DOUBLE:
    if (a.kind != OKF_LT_NONE) return false;
    set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_FLOAT);
    return true;
  case OKF_PQ_BYTE_ARRAY:
    if (a.kind == OKF_LT_STRING || a.kind == OKF_LT_ENUM || a.kind == OKF_LT_JSON)
      set_read(leaf, OKF_RT_CHARACTER, OKF_CONV_STRING);
    else
      set_read(leaf, OKF_RT_RAW_LIST, OKF_CONV_BINARY);
    return true;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY: {
    int32_t need;
    if (!flba_decoding(leaf, a, &need)) return false;
    if (need != 0 && e->type_length != need) {
      msg_text(&nm, name);
      *damage = arena_text(arena,
                           "column '%s' has values of %ld bytes, too many or too few for its type",
                           nm.s, (long) e->type_length);
      return false;
    }
    return true;
  }
  default:
    return false;
  }
}

}  // namespace

const char *okf_pq_rtype_name(int32_t rtype) {
  switch (rtype) {
  case OKF_RT_LOGICAL: return "logical";
  case OKF_RT_INTEGER: return "integer";
  case OKF_RT_DOUBLE: return "double";
  case OKF_RT_CHARACTER: return "character";
  case OKF_RT_DATE: return "Date";
  case OKF_RT_POSIXCT: return "POSIXct";
  case OKF_RT_HMS: return "hms";
  case OKF_RT_RAW_LIST: return "list of raw";
  case OKF_RT_INTERVAL: return "interval";
  default: return "unsupported";
  }
}

void okf_pq_schema_leaves(const okf_pq_file_meta *m, okf_arena *arena,
                          okf_pq_leaf **leaves, uint32_t *n_leaves) {
  *leaves = nullptr;
  *n_leaves = 0;
  if (m->n_schema == 0) footer_damaged("the schema is missing");
  // At most one leaf per element without children.
  uint32_t cap = 0;
  for (uint32_t i = 1; i < m->n_schema; i++)
    if (!m->schema[i].has_num_children || m->schema[i].num_children <= 0) cap++;
  okf_pq_leaf *out = cap > 0 ? okf_arena_array<okf_pq_leaf>(arena, cap) : nullptr;
  uint32_t k = walk(m, out, arena);
  check_chunks(m, out, k);
  *leaves = out;
  *n_leaves = k;
}

void okf_pq_leaf_decoding(const okf_pq_schema_element *e, const char *name,
                          okf_pq_leaf *leaf, okf_arena *arena) {
  okf_pq_column &c = leaf->col;
  c = okf_pq_column{};
  c.physical = e->type;
  c.type_length = e->type == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? e->type_length : 0;
  c.max_def = leaf->max_def;
  c.max_rep = leaf->max_rep;
  leaf->rtype = OKF_RT_UNSUPPORTED;
  leaf->reason = nullptr;
  leaf->damage = nullptr;
  if (leaf->max_rep > 0) {
    leaf->reason = "unsupported (repeated)";
    return;
  }
  const char *damage = nullptr;
  if (decide(e, name, leaf, arena, &damage)) return;
  // Not readable: nothing of a partial decision stays.
  c = okf_pq_column{};
  c.physical = e->type;
  c.type_length = e->type == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? e->type_length : 0;
  c.max_def = leaf->max_def;
  c.max_rep = leaf->max_rep;
  leaf->rtype = OKF_RT_UNSUPPORTED;
  if (damage != nullptr) {
    leaf->damage = damage;
    leaf->reason = "unsupported (damaged)";
    return;
  }
  char tb[24], ab[64];
  const char *physical = okf_pq_name_or_code(okf_pq_type_name(e->type), e->type, tb);
  const char *text = okf_pq_annotation_text(e, ab);
  leaf->reason = text != nullptr ? arena_text(arena, "unsupported (%s %s)", physical, text)
                                 : arena_text(arena, "unsupported (%s)", physical);
}

const char *okf_pq_annotation_text(const okf_pq_schema_element *e, char (&buf)[64]) {
  char nb[24];
  if (!e->has_logical) {
    if (!e->has_converted) return nullptr;
    if (e->converted != OKF_CT_DECIMAL) {
      const char *name = okf_pq_name_or_code(okf_pq_converted_name(e->converted), e->converted, nb);
      std::snprintf(buf, sizeof buf, "%s", name);
      return buf;
    }
    char p[16] = "NA", s[16] = "NA";
    if (e->has_precision) std::snprintf(p, sizeof p, "%ld", (long) e->precision);
    if (e->has_scale) std::snprintf(s, sizeof s, "%ld", (long) e->scale);
    std::snprintf(buf, sizeof buf, "DECIMAL(%s,%s)", p, s);
    return buf;
  }
  const okf_pq_logical &l = e->logical;
  switch (l.kind) {
  case OKF_LT_NONE:
    std::snprintf(buf, sizeof buf, "UNKNOWN_LOGICAL(%ld)", (long) l.unknown_id);
    return buf;
  case OKF_LT_DECIMAL:
    std::snprintf(buf, sizeof buf, "DECIMAL(%ld,%ld)", (long) l.precision, (long) l.scale);
    return buf;
  case OKF_LT_TIME:
  case OKF_LT_TIMESTAMP: {
    const char *unit = okf_pq_time_unit_name(l.unit);
    std::snprintf(buf, sizeof buf, "%s(%s,%s)", okf_pq_logical_name(l.kind),
                  unit != nullptr ? unit : "UNKNOWN", l.is_adjusted_to_utc ? "UTC" : "local");
    return buf;
  }
  case OKF_LT_INTEGER:
    std::snprintf(buf, sizeof buf, "INTEGER(%ld,%s)", (long) l.bit_width,
                  l.is_signed ? "signed" : "unsigned");
    return buf;
  default:
    return okf_pq_logical_name(l.kind);
  }
}

int okf_pq_time_adjusted(const okf_pq_schema_element *e) {
  if (e->has_logical) {
    const okf_pq_logical &l = e->logical;
    if (l.kind == OKF_LT_TIME || l.kind == OKF_LT_TIMESTAMP) return l.is_adjusted_to_utc;
    return -1;
  }
  if (!e->has_converted) return -1;
  switch (e->converted) {
  case OKF_CT_TIME_MILLIS:
  case OKF_CT_TIME_MICROS:
  case OKF_CT_TIMESTAMP_MILLIS:
  case OKF_CT_TIMESTAMP_MICROS:
    return 1;
  default:
    return -1;
  }
}
