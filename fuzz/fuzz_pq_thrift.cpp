// libFuzzer target: the input as a Parquet footer (FileMetaData, then the
// schema walk and every leaf's decoding) and as a page header.  The footer's
// arena may grab exactly the bound the decoder promises,
// OKF_THRIFT_ARENA_FACTOR * n + 65536 bytes: a decoding that would need more
// fails with std::bad_alloc, which aborts here.  Every message must be valid
// UTF-8 (names from the input are quoted in them), and the decoded records
// must hang together.  The footer is decoded a second time with its column
// chunks deferred, and each chunk then on its own: both must agree.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_format_core.h"
#include "pq_rows_core.h"
#include "pq_rtypes_core.h"
#include "pq_schema_core.h"
#include "pq_shape_core.h"
#include "pq_thrift_core.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

static void check_message(const okf_error &e) {
  std::size_t n = std::strlen(e.text);
  if (okf_utf8_check(reinterpret_cast<const unsigned char *>(e.text), n) != OKF_UTF8_OK)
    std::abort();
  if (std::strncmp(e.text, "parquet: ", 9) != 0) std::abort();
}

static void check_leaf(const okf_pq_leaf &leaf) {
  bool unsupported = leaf.rtype == OKF_RT_UNSUPPORTED;
  if (unsupported != (leaf.reason != nullptr)) std::abort();
  if (unsupported != (leaf.col.conv == OKF_CONV_NONE)) std::abort();
  if (leaf.damage != nullptr && std::strcmp(leaf.reason, "unsupported (damaged)") != 0) std::abort();
  if (leaf.max_def < 0 || leaf.max_def > 255 || leaf.max_rep < 0 || leaf.max_rep > leaf.max_def)
    std::abort();
  if (leaf.col.conv == OKF_CONV_DECIMAL && (leaf.col.scale < 0 || leaf.col.scale > 1000))
    std::abort();
  if (leaf.col.physical == OKF_PQ_FIXED_LEN_BYTE_ARRAY && !unsupported && leaf.col.type_length < 1)
    std::abort();
}

// The shape tree hangs together: children inside it, every leaf once with
// the walk's levels, entries one level below their list or map.
static void check_shapes(const okf_pq_file_meta &m, const okf_pq_leaf *leaves, uint32_t n,
                         okf_arena *arena) {
  okf_pq_shapes t;
  okf_pq_shape_tree(&m, n, arena, &t);
  if (t.n == 0 || t.n > 2 * m.n_schema || t.nodes[0].kind != OKF_SHAPE_STRUCT) std::abort();
  uint32_t seen = 0;
  for (uint32_t s = 0; s < t.n; s++) {
    const okf_pq_shape &x = t.nodes[s];
    if (x.element >= m.n_schema) std::abort();
    for (uint32_t k = 0; k < x.count; k++) {
      const uint32_t c = t.children[x.first + k];
      if (c <= s || c >= t.n) std::abort();
      const okf_pq_shape &y = t.nodes[c];
      const bool entries = x.kind == OKF_SHAPE_LIST || x.kind == OKF_SHAPE_MAP;
      if (entries ? (y.rep != x.entry_rep || y.def < x.entry_def) : (y.rep != x.rep || y.def < x.def))
        std::abort();
    }
    if (x.kind == OKF_SHAPE_LEAF) {
      if (x.leaf < 0 || (uint32_t) x.leaf >= n) std::abort();
      const okf_pq_leaf &l = leaves[x.leaf];
      if (l.max_def != x.def || l.max_rep != x.rep || l.element != x.element) std::abort();
      seen++;
    }
  }
  if (seen != n) std::abort();
}

static void footer(const uint8_t *data, std::size_t size) {
  okf_heap_arena h;
  h.limit = OKF_THRIFT_ARENA_FACTOR * size + 65536;
  okf_pq_file_meta m;
  try {
    okf_pq_read_file_meta(data, size, &h.arena, &m);
  } catch (const okf_error &e) {
    check_message(e);
    return;
  } catch (const std::bad_alloc &) {
    std::abort();
  }
  if (m.encrypted) return;  // refused by the caller, not walked
  if (m.n_schema == 0) std::abort();
  okf_heap_arena w;  // the walk's own memory
  try {
    okf_pq_leaf *leaves;
    uint32_t n;
    okf_pq_schema_leaves(&m, &w.arena, &leaves, &n);
    check_shapes(m, leaves, n, &w.arena);
    for (uint32_t k = 0; k < n; k++) {
      okf_pq_leaf &leaf = leaves[k];
      if (leaf.element == 0 || leaf.element >= m.n_schema || leaf.depth == 0) std::abort();
      std::string name;
      for (uint32_t i = 0; i < leaf.depth; i++) {
        if (i > 0) name += '.';
        name.append(reinterpret_cast<const char *>(leaf.path[i].p), leaf.path[i].n);
      }
      okf_pq_leaf_decoding(&m.schema[leaf.element], name.c_str(), &leaf, &w.arena);
      check_leaf(leaf);
      char buf[64];
      okf_pq_annotation_text(&m.schema[leaf.element], buf);
    }
  } catch (const okf_error &e) {
    check_message(e);
  }
}

static bool same_chunk(const okf_pq_column_chunk &a, const okf_pq_column_chunk &b) {
  const okf_pq_column_meta &x = a.meta, &y = b.meta;
  return a.has_file_path == b.has_file_path && a.has_meta == b.has_meta &&
         a.encrypted == b.encrypted && a.file_offset == b.file_offset && x.type == y.type &&
         x.codec == y.codec && x.n_path == y.n_path && x.n_encodings == y.n_encodings &&
         x.num_values == y.num_values && x.data_page_offset == y.data_page_offset &&
         x.total_compressed_size == y.total_compressed_size && x.n_kv == y.n_kv &&
         x.has_statistics == y.has_statistics && x.statistics.max_value.n == y.statistics.max_value.n;
}

// The footer with its chunks deferred agrees with the full decoding: it
// succeeds whenever that does, with chunks that decode to the same records.
// With every chunk decoded, the arena stays within the full decoding's
// bound.
static void deferred(const uint8_t *data, std::size_t size) {
  okf_heap_arena hf;
  okf_pq_file_meta full;
  bool full_ok = true;
  try {
    okf_pq_read_file_meta(data, size, &hf.arena, &full);
  } catch (const okf_error &) {
    full_ok = false;
  }
  okf_heap_arena h;
  h.limit = OKF_THRIFT_ARENA_FACTOR * size + 65536;
  okf_pq_file_meta m;
  std::size_t budget;
  try {
    okf_pq_read_file_meta_deferred(data, size, &h.arena, &m, &budget);
  } catch (const okf_error &e) {
    check_message(e);
    if (full_ok) std::abort();
    return;
  } catch (const std::bad_alloc &) {
    std::abort();
  }
  if (m.encrypted) return;
  bool chunk_failed = false;
  for (uint32_t g = 0; g < m.n_row_groups; g++) {
    const okf_pq_row_group &rg = m.row_groups[g];
    if (rg.columns != nullptr || (rg.n_columns > 0 && rg.column_bytes == nullptr)) std::abort();
    if (full_ok && rg.n_columns != full.row_groups[g].n_columns) std::abort();
    for (uint32_t k = 0; k < rg.n_columns; k++) {
      const okf_pq_bytes &b = rg.column_bytes[k];
      if (b.p < data || b.p + b.n > data + size) std::abort();
      try {
        const okf_pq_column_chunk *c = okf_pq_read_column_chunk(&b, &h.arena, &budget);
        if (full_ok && !same_chunk(*c, full.row_groups[g].columns[k])) std::abort();
      } catch (const okf_error &e) {
        check_message(e);
        if (full_ok) std::abort();
        chunk_failed = true;
      } catch (const std::bad_alloc &) {
        std::abort();
      }
    }
  }
  // The other way round does not hold: damage in chunks that a later
  // repeat of a field replaces is found by the full decoding only.
  (void) chunk_failed;
}

static void page_header(const uint8_t *data, std::size_t size) {
  okf_pq_page_header ph;
  try {
    okf_pq_read_page_header(data, size, &ph);
  } catch (const okf_error &e) {
    check_message(e);
    return;
  }
  if (ph.header_size == 0 || ph.header_size > size) std::abort();
  if (ph.compressed_page_size < 0 || ph.uncompressed_page_size < 0) std::abort();
  if (ph.has_data + ph.has_dictionary + ph.has_data_v2 > 1) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  footer(data, size);
  deferred(data, size);
  page_header(data, size);
  return 0;
}
