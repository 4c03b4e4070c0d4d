// An open Parquet file's footer and the plan of its chunks (see
// pq_file_reader_core.h).
#include "pq_file_reader_core.h"
#include "pq_rtypes_core.h"

#include <cstdio>
#include <cstring>

// Gives n bytes in the file's arena and keeps them as footer_bytes, so they live as long as
// f->mem; the caller fills them before okf_pq_file_load decodes them.
uint8_t *okf_pq_file_footer_room(okf_pq_file *f, std::size_t n) {
  f->footer_bytes = static_cast<uint8_t *>(okf_arena_bytes(&f->mem.arena, n));
  return f->footer_bytes;
}

void okf_pq_file_load(okf_pq_file *f, std::size_t n, double size) {
  okf_pq_footer_decode(f->footer_bytes, n, &f->mem.arena, &f->footer);
  if (f->footer.m.encrypted)
    okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: the file is encrypted, which is not supported");
  f->size = size;
  // The file ends with the footer, its 4-byte length and the 4-byte magic, so the chunks' data
  // stops 8 + n bytes before the end: a 1000-byte file with a 200-byte footer has data_end 792.
  f->data_end = size - 8 - (double) n;
  // Set only after decoding and the encryption test succeed, so a throw leaves the file not
  // loaded.
  f->loaded = true;
}

const okf_pq_shapes &okf_pq_file_shapes(okf_pq_file *f) {
  // The tree is built once and cached behind `shaped`; there is no locking, so only one thread may
  // call this at a time.
  if (!f->shaped) {
    okf_pq_shape_tree(&f->footer.m, f->footer.n_leaves, &f->mem.arena, &f->shapes);
    f->shaped = true;
  }
  return f->shapes;
}

namespace {

bool same_name(const okf_pq_bytes &b, const char *p, std::size_t n) {
  // Lengths are compared first, so memcmp never reads past either name; two empty names match
  // without calling it.
  return b.n == n && (n == 0 || std::memcmp(b.p, p, n) == 0);
}

// The node below `parent` that name[0, len) names, or -1 (see
// okf_pq_file_find_node); `whole` is the full name, for the message.
int64_t find_below(const okf_pq_shapes &sh, uint32_t parent, const char *name, std::size_t len,
                   const char *whole, std::size_t whole_len) {
  const okf_pq_shape &pn = sh.nodes[parent];
  // Exact matches are tried before any dotted split, so a field whose own name holds dots wins
  // over a path through a struct.
  for (uint32_t c = 0; c < pn.count; c++) {
    uint32_t k = sh.children[pn.first + c];
    if (same_name(sh.nodes[k].name, name, len)) return k;
  }
  // A field whose name and a dot begin the path.
  for (uint32_t c = 0; c < pn.count; c++) {
    uint32_t k = sh.children[pn.first + c];
    const okf_pq_shape &kn = sh.nodes[k];
    std::size_t m = kn.name.n;
    // Skips a child unless its name and a dot begin the path with something after the dot. For
    // child "s" and path "s.a": m = 1, len = 3, name[1] is '.', and "a" remains. The m + 1 >= len
    // test comes first, so name[m] is never read past len.
    if (m + 1 >= len || name[m] != '.' || (m > 0 && std::memcmp(kn.name.p, name, m) != 0))
      continue;
    if (kn.kind == OKF_SHAPE_LIST || kn.kind == OKF_SHAPE_MAP)
      okf_throw_kind(OKF_ERR_ARGUMENT,
                     "parquet: column '%.*s' lies inside the list or map '%.*s': read '%.*s' whole",
                     (int) whole_len, whole, (int) (name - whole + m), whole,
                     (int) (name - whole + m), whole);
    // Only structs are searched further; a leaf whose name prefixes the path is passed over.
    if (kn.kind != OKF_SHAPE_STRUCT) continue;
    // Searches the rest of the path below this struct; on a miss, the loop goes on to other
    // children.
    int64_t r = find_below(sh, k, name + m + 1, len - m - 1, whole, whole_len);
    if (r >= 0) return r;
  }
  return -1;
}

}  // namespace

int64_t okf_pq_file_find_node(okf_pq_file *f, const char *name, std::size_t len) {
  const okf_pq_shapes &sh = okf_pq_file_shapes(f);
  // The search starts at node 0, the root.
  return find_below(sh, 0, name, len, name, len);
}

void okf_pq_file_check_readable(const okf_pq_file *f, uint32_t k) {
  const okf_pq_leaf *leaf = &f->footer.leaves[k];
  // Returns unless the leaf's type was marked unsupported.
  if (leaf->rtype != OKF_RT_UNSUPPORTED) return;
  const char *name = f->footer.names[k];
  // A damage note on the leaf is reported ahead of the unsupported-type message.
  if (leaf->damage != nullptr) okf_throw("parquet: the footer is damaged (%s)", leaf->damage);
  const okf_pq_schema_element *e = &f->footer.m.schema[leaf->element];
  char b[24], ab[64];
  const char *type = okf_pq_name_or_code(okf_pq_type_name(e->type), e->type, b);
  const char *a = okf_pq_annotation_text(e, ab);
  // The annotation text is added in parentheses only when okf_pq_annotation_text returns one.
  okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: column '%s' has type %s%s%s%s, which is not supported",
                 name, type, a != nullptr ? " (" : "", a != nullptr ? a : "", a != nullptr ? ")" : "");
}

const okf_pq_column_chunk *okf_pq_file_chunk(okf_pq_file *f, uint32_t g, uint32_t k) {
  return okf_pq_footer_chunk(&f->footer, g, k, &f->mem.arena);
}

void okf_pq_file_place(okf_pq_file *f, uint32_t k, uint32_t g, okf_pq_chunk_place *out) {
  const okf_pq_row_group *rg = &f->footer.m.row_groups[g];
  const okf_pq_column_chunk *c = okf_pq_file_chunk(f, g, k);
  const char *name = f->footer.names[k];
  if (!c->has_meta) okf_throw("parquet: the footer is damaged (a column chunk has no metadata)");
  if (c->encrypted)
    okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: column '%s' is encrypted, which is not supported",
                   name);
  if (c->has_file_path)
    okf_throw_kind(OKF_ERR_UNSUPPORTED,
                   "parquet: column '%s' is stored in another file ('%.*s'), which is not supported",
                   name, (int) c->file_path.n, (const char *) c->file_path.p);
  const okf_pq_column_meta *md = &c->meta;
  // A nested leaf's values are its level entries: at least one per row.
  const bool nested = f->footer.leaves[k].max_rep > 0;
  if (nested ? md->num_values < rg->num_rows : md->num_values != rg->num_rows)
    okf_throw("parquet: column '%s' has %.0f values in a row group of %.0f rows", name,
              (double) md->num_values, (double) rg->num_rows);
  double start = (double) md->data_page_offset;
  // Some writers store 0 for "no dictionary page"; a dictionary comes first.
  if (md->has_dictionary_page_offset && md->dictionary_page_offset > 0 &&
      (double) md->dictionary_page_offset < start)
    start = (double) md->dictionary_page_offset;
  const double len = (double) md->total_compressed_size;
  // The chunk may not start inside the leading 4-byte magic, and it must end by data_end.
  if (start < 4 || len > f->data_end - start)
    okf_throw("parquet: column '%s' has a chunk (%.0f bytes at %.0f) outside the data of the file",
              name, len, start);
  out->start = start;
  out->len = len;
  const double room = f->data_end - start;
  // Reads up to OKF_PQ_HEADER_SLACK past the stated end, but never beyond data_end. With data_end
  // 10000, start 9900 and len 50, room is 100, so avail is 100 rather than 306.
  out->avail = len + OKF_PQ_HEADER_SLACK < room ? len + OKF_PQ_HEADER_SLACK : room;
  out->codec = md->codec;
  out->entries = (double) md->num_values;
}

// ---- the page index ------------------------------------------------------------

namespace {

[[noreturn]] void index_damaged(const okf_pq_file *f, uint32_t k, uint32_t g, const char *why) {
  // Row groups are numbered from 1 in the message.
  okf_throw("parquet: the page index of column '%s' in row group %u is damaged (%s)",
            f->footer.names[k], g + 1, why);
}

// The decoder's damage ("parquet: the page index is damaged (why)") named
// by the chunk.
template <class F>
void as_index_damage(const okf_pq_file *f, uint32_t k, uint32_t g, F &&decode) {
  try {
    decode();
  } catch (const okf_error &e) {
    static const char head[] = "parquet: the page index is damaged (";
    const std::size_t h = sizeof head - 1, n = std::strlen(e.text);
    // Only damage errors that carry the decoder's page-index prefix are reworded; any other error
    // is rethrown unchanged.
    if (e.kind != OKF_ERR_DAMAGED || n < h + 1 || std::strncmp(e.text, head, h) != 0) throw;
    char why[OKF_MSG_MAX];
    // Keeps the reason between the prefix and the final ')': n - h - 1 drops that closing
    // character.
    std::snprintf(why, sizeof why, "%.*s", (int) (n - h - 1), e.text + h);
    index_damaged(f, k, g, why);
  }
}

}  // namespace

bool okf_pq_file_index_at(okf_pq_file *f, uint32_t k, uint32_t g, bool column, double *offset,
                          double *len) {
  const okf_pq_column_chunk *c = okf_pq_file_chunk(f, g, k);
  // Having no index of the asked kind is a normal result, not an error.
  if (column ? !c->has_column_index : !c->has_offset_index) return false;
  *offset = (double) (column ? c->column_index_offset : c->offset_index_offset);
  *len = (double) (column ? c->column_index_length : c->offset_index_length);
  if (*offset < 4 || *len > f->data_end - *offset)
    index_damaged(f, k, g, "it lies outside the data of the file");
  return true;
}

void okf_pq_file_offset_index(okf_pq_file *f, uint32_t k, uint32_t g, const uint8_t *in,
                              std::size_t n, okf_arena *arena, okf_pq_offset_index *out) {
  // The index is decoded first, then checked against the chunk's place, which can itself throw.
  as_index_damage(f, k, g, [&] { okf_pq_read_offset_index(in, n, arena, out); });
  okf_pq_chunk_place pl;
  okf_pq_file_place(f, k, g, &pl);
  const int64_t rows = f->footer.m.row_groups[g].num_rows;
  // An index with no pages is accepted only for a row group of no rows.
  if (rows > 0 && out->n == 0) index_damaged(f, k, g, "it has no pages");
  // end tracks where the previous page stopped, starting at the chunk's start, so the pages must
  // be in order and must not overlap.
  double end = pl.start;
  for (uint32_t i = 0; i < out->n; i++) {
    const okf_pq_page_location &p = out->pages[i];
    if (i == 0 ? p.first_row_index != 0 : p.first_row_index <= out->pages[i - 1].first_row_index)
      index_damaged(f, k, g, "its pages' first rows do not rise from 0");
    if (p.first_row_index >= rows) index_damaged(f, k, g, "a page starts past the row group's rows");
    // Each page needs a positive size and must end within avail, which includes the header slack.
    if ((double) p.offset < end || p.compressed_page_size <= 0 ||
        (double) p.offset + p.compressed_page_size > pl.start + pl.avail)
      index_damaged(f, k, g, "a page lies outside its chunk or over another");
    end = (double) p.offset + p.compressed_page_size;
  }
}

void okf_pq_file_column_index(okf_pq_file *f, uint32_t k, uint32_t g, const uint8_t *in,
                              std::size_t n, uint32_t pages, okf_arena *arena,
                              okf_pq_column_index *out) {
  as_index_damage(f, k, g, [&] { okf_pq_read_column_index(in, n, arena, out); });
  // `pages` is the offset index's count, so the offset index must be decoded before this is
  // called.
  if (out->n != pages) index_damaged(f, k, g, "its column index and offset index differ in pages");
}
