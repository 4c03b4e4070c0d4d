// A Parquet file's footer, found and decoded (see pq_footer_core.h).
#include "pq_footer_core.h"

#include <climits>
#include <cstring>

#include "pq_rows_core.h"
#include "pq_values_core.h"

namespace {

// The leaves' dotted names together may take this many bytes, plus 64 per
// footer byte.  A footer with row groups spells every leaf's path in each
// chunk, so its names take fewer bytes than the footer; only a schema of
// deep groups with many leaves and no row group could need more.
constexpr uint64_t NAMES_FREE = 16777216;
constexpr uint64_t NAMES_PER_BYTE = 64;

const uint8_t MAGIC[4] = {'P', 'A', 'R', '1'};
const uint8_t MAGIC_ENCRYPTED[4] = {'P', 'A', 'R', 'E'};

[[noreturn]] void footer_text_fault(const char *what, const char *fault) {
  okf_throw("parquet: the footer is damaged (%s %s)", what, fault);
}

// A text that goes to R: valid UTF-8, no NUL, a length R's strings hold.
void check_text(const okf_pq_bytes &b, const char *what) {
  if (b.n > (uint32_t) INT_MAX) footer_text_fault(what, "is longer than 2^31 - 1 bytes");
  // Most texts are short and ASCII without NUL (bytes 1 to 127): passed
  // without the full check.
  uint32_t i = 0;
  while (i < b.n && (unsigned) (b.p[i] - 1) < 0x7F) i++;
  if (i == b.n) return;
  int s = okf_utf8_check(b.p, b.n);
  if (s == OKF_UTF8_NUL) footer_text_fault(what, "holds a NUL byte");
  if (s != OKF_UTF8_OK) footer_text_fault(what, "is not valid UTF-8");
}

void check_key_values(const okf_pq_key_value *kv, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    check_text(kv[i].key, "a metadata key");
    if (kv[i].has_value) check_text(kv[i].value, "a metadata value");
  }
}

// The texts of a chunk that reach R: its file path and key-value metadata.
void check_chunk_texts(const okf_pq_column_chunk *c) {
  if (c->has_file_path) check_text(c->file_path, "a column chunk's file path");
  if (c->has_meta) check_key_values(c->meta.kv, c->meta.n_kv);
}

void make_names(okf_pq_footer *f, std::size_t footer_len, okf_arena *arena) {
  // Lengths first, then every name in one piece of the arena.
  const uint64_t cap = NAMES_FREE + NAMES_PER_BYTE * (uint64_t) footer_len;
  uint64_t total = 0;
  f->name_len = static_cast<uint32_t *>(okf_arena_bytes(arena, f->n_leaves * sizeof(uint32_t)));
  for (uint32_t k = 0; k < f->n_leaves; k++) {
    const okf_pq_leaf *leaf = &f->leaves[k];
    uint64_t len = leaf->depth - 1;
    for (uint32_t i = 0; i < leaf->depth; i++) len += leaf->path[i].n;
    total += len + 1;
    if (total > cap || len > (uint64_t) INT_MAX)
      okf_throw("parquet: the footer is damaged (its column names are longer in total than "
                "its size allows)");
    f->name_len[k] = (uint32_t) len;
  }
  f->names = static_cast<const char **>(okf_arena_bytes(arena, f->n_leaves * sizeof(const char *)));
  char *s = static_cast<char *>(okf_arena_bytes(arena, (std::size_t) total));
  for (uint32_t k = 0; k < f->n_leaves; k++) {
    const okf_pq_leaf *leaf = &f->leaves[k];
    f->names[k] = s;
    for (uint32_t i = 0; i < leaf->depth; i++) {
      if (i > 0) *s++ = '.';
      if (leaf->path[i].n > 0) std::memcpy(s, leaf->path[i].p, leaf->path[i].n);
      s += leaf->path[i].n;
    }
    *s++ = '\0';
  }
}

}  // namespace

uint32_t okf_pq_footer_length(const uint8_t *head4, const uint8_t *tail8, double size) {
  if (std::memcmp(tail8 + 4, MAGIC_ENCRYPTED, 4) == 0)
    okf_throw_kind(OKF_ERR_UNSUPPORTED,
                   "parquet: the file has an encrypted footer, which is not supported");
  if (std::memcmp(tail8 + 4, MAGIC, 4) != 0)
    okf_throw("parquet: the file does not end with the Parquet magic bytes");
  if (std::memcmp(head4, MAGIC, 4) != 0)
    okf_throw("parquet: the file does not start with the Parquet magic bytes");
  uint32_t len = okf_load_le32(tail8);
  if ((double) len > size - 12)
    okf_throw("parquet: the footer is damaged (its length %.0f is past the start of the file)",
              (double) len);
  return len;
}

void okf_pq_footer_decode(const uint8_t *in, std::size_t n, okf_arena *arena, okf_pq_footer *out) {
  std::memset(out, 0, sizeof *out);
  okf_pq_read_file_meta_deferred(in, n, arena, &out->m, &out->chunk_budget);
  if (out->m.encrypted) {
    // Refused by the caller: only the file's own fields are kept.
    okf_pq_file_meta kept = okf_pq_file_meta();
    kept.encrypted = true;
    kept.version = out->m.version;
    kept.num_rows = out->m.num_rows;
    kept.has_created_by = out->m.has_created_by;
    kept.created_by = out->m.created_by;
    out->m = kept;
    if (out->m.has_created_by) check_text(out->m.created_by, "the writer name");
    return;
  }
  const okf_pq_file_meta *m = &out->m;
  // Names first: the walk's messages quote them.
  for (uint32_t i = 0; i < m->n_schema; i++) check_text(m->schema[i].name, "a column name");
  okf_pq_schema_leaves(m, arena, &out->leaves, &out->n_leaves);
  make_names(out, n, arena);
  for (uint32_t k = 0; k < out->n_leaves; k++)
    okf_pq_leaf_decoding(&m->schema[out->leaves[k].element], out->names[k], &out->leaves[k], arena);
  if (m->has_created_by) check_text(m->created_by, "the writer name");
  check_key_values(m->kv, m->n_kv);
  out->chunks = okf_arena_array<const okf_pq_column_chunk **>(arena, m->n_row_groups);
}

const okf_pq_column_chunk *okf_pq_footer_chunk(okf_pq_footer *f, uint32_t g, uint32_t k,
                                               okf_arena *arena) {
  const okf_pq_column_chunk **&group = f->chunks[g];
  if (group != nullptr && group[k] != nullptr) return group[k];
  if (group == nullptr) group = okf_arena_array<const okf_pq_column_chunk *>(arena, f->n_leaves);
  const okf_pq_column_chunk *c =
      okf_pq_read_column_chunk(&f->m.row_groups[g].column_bytes[k], arena, &f->chunk_budget);
  okf_pq_check_chunk(&f->m, &f->leaves[k], c);
  check_chunk_texts(c);
  group[k] = c;
  return c;
}

int64_t okf_pq_footer_rows(const okf_pq_footer *f) {
  double n = (double) f->m.num_rows;
  double held = 0;
  for (uint32_t g = 0; g < f->m.n_row_groups; g++) held += (double) f->m.row_groups[g].num_rows;
  if (n == 0 && held > 0) n = held;
  if (n > 2147483647.0)
    okf_throw_kind(OKF_ERR_UNSUPPORTED,
                   "parquet: the file has %.0f rows, more than a data frame can hold", n);
  if (held != n)
    okf_throw("parquet: the footer is damaged (its row groups hold %.0f rows, not %.0f)", held, n);
  return (int64_t) n;
}
