// The file writer (see pq_file_writer_core.h), in stages: the footer's
// start, each row group (its chunks through the column writer, each chunk's
// metadata encoded at once), the footer's end, and the file around it all.
#include "pq_file_writer_core.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "okf_arena_core.h"
#include "okf_core.h"
#include "okf_platform.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"

namespace {

const uint8_t MAGIC[4] = {'P', 'A', 'R', '1'};

// ---- what each kind of column is written as ------------------------------------

struct kind_row {
  const char *name;
  int32_t writer;     // OKF_PQW_*
  int32_t type;       // OKF_PQ_*
  int32_t converted;  // OKF_CT_*, -1 for none
  int32_t logical;    // OKF_LT_*
  bool utc;           // TIME and TIMESTAMP
};

// A TIME is a time of day, not adjusted to UTC: it has no converted type
// (TIME_MICROS would say adjusted to UTC).  Both time types are in
// microseconds.
const kind_row KINDS[] = {
    {"BOOLEAN", OKF_PQW_BOOLEAN, OKF_PQ_BOOLEAN, -1, OKF_LT_NONE, false},
    {"INT32", OKF_PQW_INT32, OKF_PQ_INT32, -1, OKF_LT_NONE, false},
    {"DATE", OKF_PQW_INT32, OKF_PQ_INT32, OKF_CT_DATE, OKF_LT_DATE, false},
    {"DAYS", OKF_PQW_DAYS, OKF_PQ_INT32, OKF_CT_DATE, OKF_LT_DATE, false},
    {"DOUBLE", OKF_PQW_DOUBLE, OKF_PQ_DOUBLE, -1, OKF_LT_NONE, false},
    {"TIMESTAMP", OKF_PQW_MICROS, OKF_PQ_INT64, OKF_CT_TIMESTAMP_MICROS, OKF_LT_TIMESTAMP, true},
    {"TIME", OKF_PQW_MICROS, OKF_PQ_INT64, -1, OKF_LT_TIME, false},
    // A duration in microseconds: Parquet has no type for it, other readers
    // see the count.
    {"DURATION", OKF_PQW_MICROS, OKF_PQ_INT64, -1, OKF_LT_NONE, false},
    {"INT64", OKF_PQW_INT64, OKF_PQ_INT64, -1, OKF_LT_NONE, false},
    {"STRING", OKF_PQW_BYTES, OKF_PQ_BYTE_ARRAY, OKF_CT_UTF8, OKF_LT_STRING, false},
    {"BINARY", OKF_PQW_BYTES, OKF_PQ_BYTE_ARRAY, -1, OKF_LT_NONE, false},
    {"FACTOR", OKF_PQW_CODES, OKF_PQ_BYTE_ARRAY, OKF_CT_UTF8, OKF_LT_STRING, false},
};

[[noreturn]] void stopped() { okf_throw_kind(OKF_ERR_IO, "parquet: the write was stopped"); }

void put(const okf_pqw_sink *sink, const uint8_t *p, std::size_t n) {
  const char *err = sink->write(sink->ctx, p, n);
  if (err != nullptr) okf_throw_kind(OKF_ERR_IO, "parquet: %s", err);
}

// ---- the footer's parts ------------------------------------------------------------

// Elements of the schema below the root.
inline uint32_t below_root(const okf_pqf_file *f) {
  return f->schema != nullptr ? f->n_schema : f->n_columns;
}

// A column's leaf element, REQUIRED or OPTIONAL as its rows say.
okf_pq_element_w leaf_of(const okf_pqf_column *col) {
  okf_pq_element_w e = col->leaf;
  e.is_root = false;
  e.is_group = false;
  e.repetition = col->rows.optional ? OKF_PQ_OPTIONAL : OKF_PQ_REQUIRED;
  return e;
}

// The schema (the root, then the caller's groups and a leaf per column, or
// one leaf per column) in arena memory.
okf_pq_element_w *schema_of(const okf_pqf_file *f, okf_arena *arena) {
  const uint32_t n = below_root(f);
  okf_pq_element_w *s = okf_arena_array<okf_pq_element_w>(arena, (std::size_t) n + 1);
  static const uint8_t root[] = {'s', 'c', 'h', 'e', 'm', 'a'};
  s[0].is_root = true;
  s[0].num_children = (int32_t) (f->schema != nullptr ? f->n_top : f->n_columns);
  s[0].name = okf_pq_span{root, sizeof root};
  uint32_t leaf = 0;
  for (uint32_t i = 0; i < n; i++) {
    const bool group = f->schema != nullptr && f->schema[i].is_group;
    s[i + 1] = group ? f->schema[i] : leaf_of(&f->columns[leaf++]);
    s[i + 1].is_root = false;
  }
  return s;
}

okf_pq_file_meta_w file_meta_of(const okf_pqf_file *f, const okf_pq_element_w *schema,
                                uint32_t n_row_groups) {
  okf_pq_file_meta_w m{};
  m.version = 1;
  m.schema = schema;
  m.n_schema = below_root(f) + 1;
  m.num_rows = (int64_t) f->n_rows;
  m.n_row_groups = n_row_groups;
  m.kv = f->kv;
  m.n_kv = f->n_kv;
  m.created_by = f->created_by;
  // Every column's statistics follow the order its type defines.
  m.n_column_orders = f->n_columns;
  return m;
}

// A chunk's metadata: written at `offset`, of `entries` level entries (a
// flat column's rows).
okf_pq_chunk_meta_w chunk_meta_of(const okf_pqf_column *col, const okf_pqw_options *opt,
                                  const okf_pqw_chunk *ch, uint64_t offset, std::size_t entries,
                                  int32_t *encodings) {
  okf_pq_chunk_meta_w c{};
  const bool dict = ch->dict_len > 0;  // a dictionary page (perhaps of no entries)
  uint32_t k = 0;
  encodings[k++] = OKF_ENC_PLAIN;
  if (col->rows.optional || col->nested) encodings[k++] = OKF_ENC_RLE;
  if (dict) encodings[k++] = OKF_ENC_RLE_DICTIONARY;
  c.file_offset = (int64_t) offset;
  c.type = col->leaf.type;
  c.encodings = encodings;
  c.n_encodings = k;
  c.path = col->nested ? col->path : &col->leaf.name;
  c.n_path = col->nested ? col->depth : 1;
  c.codec = opt->codec;
  c.num_values = (int64_t) entries;
  c.total_uncompressed_size = (int64_t) ch->uncompressed;
  c.total_compressed_size = (int64_t) ch->len;
  c.data_page_offset = (int64_t) (offset + ch->dict_len);
  c.has_dictionary_page_offset = dict;
  c.dictionary_page_offset = (int64_t) offset;
  c.has_statistics = opt->statistics;
  c.null_count = ch->null_count;
  c.has_minmax = ch->has_minmax;
  c.min_value = okf_pq_span{ch->min, ch->min_len};
  c.max_value = okf_pq_span{ch->max, ch->max_len};
  return c;
}

// ---- the row groups -------------------------------------------------------------------

// Rows [from, from + n) of a column, as the column writer takes them.
okf_pqw_input slice(const okf_pqw_input &all, std::size_t from, std::size_t n) {
  okf_pqw_input in = all;
  if (in.i32 != nullptr) in.i32 += from;
  if (in.f64 != nullptr) in.f64 += from;
  if (in.i64 != nullptr) in.i64 += from;
  if (in.refs != nullptr) in.refs += from;
  in.n = n;
  in.first_row = all.first_row + (double) from;
  return in;
}

// Where the file stands: bytes written so far, the footer being encoded,
// the row group's number (from 1) and each nested column's cursor (where
// its next row group's rows start).
struct file_state {
  const okf_pqf_file *f;
  const okf_pqw_sink *sink;
  const okf_pqf_progress *progress;
  uint64_t offset;
  okf_tw_buf *footer;
  uint32_t group;
  okf_pq_shred_cursor *cursor;
};

// A nested column's rows [from, from + n) as the column writer takes them:
// their levels (in the arena) and the slots they hold.
okf_pqw_input nested_slice(file_state *s, uint32_t j, std::size_t from, std::size_t n,
                           okf_arena *arena) {
  const okf_pqf_column *col = &s->f->columns[j];
  okf_pq_shred_cursor *c = &s->cursor[j];
  std::size_t entries, slots;
  okf_pq_shred_count(&col->shred, c, n, &entries, &slots);
  if (entries > (std::size_t) INT32_MAX || slots > (std::size_t) INT32_MAX)
    okf_throw_kind(OKF_ERR_ARGUMENT,
                   "parquet: column '%s' holds 2^31 values or more in row group %u, more than a "
                   "column chunk takes; write it with a smaller row_group_size",
                   col->rows.name, s->group);
  uint8_t *rep = col->max_rep > 0 ? static_cast<uint8_t *>(okf_arena_bytes(arena, entries)) : nullptr;
  uint8_t *def = static_cast<uint8_t *>(okf_arena_bytes(arena, entries));
  const std::size_t first = c->at[col->shred.n_lists];
  okf_pq_shred_fill(&col->shred, c, n, rep, def);
  okf_pqw_input in = slice(col->rows, first, slots);
  in.first_row = col->rows.first_row + (double) from;
  in.rep = rep;
  in.def = def;
  in.n_levels = entries;
  in.max_def = col->max_def;
  in.max_rep = col->max_rep;
  return in;
}

// One chunk: written to the sink, its metadata to the footer.  The chunk's
// scratch (its statistics too) lives until the metadata is encoded.
void write_chunk(file_state *s, uint32_t j, std::size_t from, std::size_t n,
                 uint64_t *uncompressed) {
  const okf_pqf_column *col = &s->f->columns[j];
  okf_heap_arena heap;
  const okf_pqw_input in =
      col->nested ? nested_slice(s, j, from, n, &heap.arena) : slice(col->rows, from, n);
  okf_pqw_chunk ch;
  okf_pqw_write_chunk(&in, &s->f->options, s->sink, &ch, &heap.arena);
  int32_t encodings[3];
  const std::size_t entries = col->nested ? in.n_levels : n;
  const okf_pq_chunk_meta_w meta =
      chunk_meta_of(col, &s->f->options, &ch, s->offset, entries, encodings);
  okf_pq_put_column_chunk(s->footer, &meta);
  s->offset += ch.len;
  *uncompressed += ch.uncompressed;
}

void write_row_group(file_state *s, std::size_t from, std::size_t n) {
  const okf_pqf_file *f = s->f;
  const uint64_t first = s->offset;
  uint64_t uncompressed = 0;
  s->group++;
  okf_pq_put_row_group_start(s->footer, f->n_columns);
  for (uint32_t j = 0; j < f->n_columns; j++) {
    write_chunk(s, j, from, n, &uncompressed);
    const okf_pqf_progress *p = s->progress;
    if (p != nullptr && p->chunk_done != nullptr && !p->chunk_done(p->ctx, (double) n)) stopped();
  }
  const okf_pq_row_group_w rg{(int64_t) uncompressed, (int64_t) n, (int64_t) first,
                              (int64_t) (s->offset - first)};
  okf_pq_put_row_group_end(s->footer, &rg);
}

[[noreturn]] void bad_schema() {
  okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: the schema does not hold the columns");
}

// The caller's schema: a tree of groups whose leaves are the columns; the
// groups hold every nested column, and no flat one.
void check_schema(const okf_pqf_file *f) {
  if (f->schema == nullptr) {
    for (uint32_t j = 0; j < f->n_columns; j++)
      if (f->columns[j].nested) bad_schema();
    return;
  }
  if (f->n_schema > (uint32_t) INT32_MAX - 1) bad_schema();
  // Children still to come at each open group, the root's at the bottom.
  uint32_t open[256];
  uint32_t depth = 0, leaf = 0;
  open[0] = f->n_top;
  for (uint32_t i = 0; i < f->n_schema; i++) {
    while (depth > 0 && open[depth] == 0) depth--;
    if (open[depth] == 0) bad_schema();
    open[depth]--;
    const okf_pq_element_w &e = f->schema[i];
    if (!e.is_group) {
      if (leaf == f->n_columns || f->columns[leaf].nested != (depth > 0)) bad_schema();
      leaf++;
    } else if (e.num_children < 1 || depth == 255) {
      bad_schema();
    } else {
      open[++depth] = (uint32_t) e.num_children;
    }
  }
  while (depth > 0 && open[depth] == 0) depth--;
  if (open[0] != 0 || depth != 0 || leaf != f->n_columns) bad_schema();
}

void check_nested(const okf_pqf_column *col, std::size_t rows) {
  if (col->path == nullptr || col->depth < 1 || col->depth > 255 || col->max_def < 1 ||
      col->max_def > 255 || col->max_rep < 0 || col->max_rep != (int32_t) col->shred.n_lists ||
      col->shred.slot_def != col->max_def - (col->rows.optional ? 1 : 0))
    okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: column '%s' has wrong levels",
                   col->rows.name);
  okf_pq_shred_check(&col->shred, rows, col->rows.n, col->rows.name);
}

void check_file(const okf_pqf_file *f) {
  if (f->n_columns > (uint32_t) INT32_MAX - 1)
    okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: too many columns");
  check_schema(f);
  for (uint32_t j = 0; j < f->n_columns; j++)
    if (f->columns[j].nested) check_nested(&f->columns[j], f->n_rows);
  if (f->row_group_rows < 1 || f->row_group_rows > (std::size_t) INT32_MAX)
    okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: bad row group size");
  if (f->n_rows / f->row_group_rows >= (std::size_t) INT32_MAX)
    okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: too many row groups");
  if (!okf_pq_codec_can_write(f->options.codec))
    okf_throw_kind(OKF_ERR_UNSUPPORTED, "parquet: internal: a codec the writer does not have");
}

// The footer's length and the closing magic.
void write_footer(const okf_pqw_sink *sink, const okf_tw_buf &footer) {
  if (footer.n > UINT32_MAX)
    okf_throw_kind(OKF_ERR_ARGUMENT,
                   "parquet: the footer takes %.0f bytes, more than its 4-byte length can say",
                   (double) footer.n);
  put(sink, footer.p, footer.n);
  uint8_t tail[8];
  okf_store_le32(tail, (uint32_t) footer.n);
  std::memcpy(tail + 4, MAGIC, 4);
  put(sink, tail, 8);
}

// ---- the file on disk ---------------------------------------------------------------------

// Bytes go to the descriptor a buffer at a time.  Owns the buffer.
struct file_out {
  int fd;
  const char *name;
  uint8_t *buf = nullptr;
  std::size_t n = 0;
  char text[OKF_MSG_MAX];
  ~file_out() { std::free(buf); }
};

constexpr std::size_t OUT_BUFFER = (std::size_t) 1 << 20;

const char *fail_write(file_out *o, int err) {
  std::snprintf(o->text, sizeof o->text, "cannot write to '%s' (%s)", o->name, okf_error_text(err));
  return o->text;
}

const char *flush(file_out *o) {
  const int err = o->n ? okf_write_all(o->fd, o->buf, o->n) : 0;
  o->n = 0;
  return err ? fail_write(o, err) : nullptr;
}

const char *buffered_write(void *ctx, const uint8_t *p, std::size_t n) {
  file_out *o = static_cast<file_out *>(ctx);
  if (OUT_BUFFER - o->n >= n) {
    if (n) std::memcpy(o->buf + o->n, p, n);
    o->n += n;
    return nullptr;
  }
  const char *err = flush(o);
  if (err != nullptr) return err;
  if (n < OUT_BUFFER) return buffered_write(ctx, p, n);
  const int e = okf_write_all(o->fd, p, n);
  return e ? fail_write(o, e) : nullptr;
}

// The temporary file: closed and removed on the way out, unless renamed.
struct temp_file {
  const char *name;
  int fd = -1;
  bool created = false, renamed = false;
  ~temp_file() {
    if (fd >= 0) okf_close(fd);
    if (created && !renamed) (void) okf_remove(name);
  }
};

}  // namespace

bool okf_pqf_set_kind(okf_pqf_column *col, const char *kind) {
  for (const kind_row &k : KINDS) {
    if (std::strcmp(k.name, kind) != 0) continue;
    col->rows.kind = k.writer;
    col->leaf.type = k.type;
    col->leaf.converted = k.converted;
    col->leaf.logical = k.logical;
    col->leaf.utc = k.utc;
    col->leaf.unit = OKF_UNIT_MICROS;
    return true;
  }
  return false;
}

void okf_pqf_write(const okf_pqf_file *f, const okf_pqw_sink *sink,
                   const okf_pqf_progress *progress) {
  check_file(f);
  const std::size_t rg = f->row_group_rows;
  const uint32_t n_groups = (uint32_t) (f->n_rows / rg + (f->n_rows % rg != 0));
  okf_heap_arena heap;
  const okf_pq_element_w *schema = schema_of(f, &heap.arena);
  const okf_pq_file_meta_w meta = file_meta_of(f, schema, n_groups);
  okf_tw_buf footer;
  okf_pq_put_file_meta_start(&footer, &meta);
  put(sink, MAGIC, 4);
  okf_pq_shred_cursor *cursor = okf_arena_array<okf_pq_shred_cursor>(&heap.arena, f->n_columns);
  for (uint32_t j = 0; j < f->n_columns; j++)
    if (f->columns[j].nested)
      cursor[j].at = okf_arena_array<std::size_t>(&heap.arena, f->columns[j].shred.n_lists + 1);
  file_state s{f, sink, progress, 4, &footer, 0, cursor};
  for (std::size_t from = 0; from < f->n_rows; from += rg)
    write_row_group(&s, from, f->n_rows - from < rg ? f->n_rows - from : rg);
  okf_pq_put_file_meta_end(&footer, &meta);
  write_footer(sink, footer);
}

void okf_pqf_write_file(const okf_pqf_file *f, const char *temp, const char *target,
                        const okf_pqf_progress *progress) {
  temp_file t;
  t.name = temp;
  t.fd = okf_open_create(temp);
  if (t.fd < 0) {
    const int err = errno;
    okf_throw_kind(OKF_ERR_IO, "parquet: cannot create the temporary file '%s' (%s)", temp,
                   okf_error_text(err));
  }
  t.created = true;
  file_out out;
  out.fd = t.fd;
  out.name = temp;
  out.buf = static_cast<uint8_t *>(std::malloc(OUT_BUFFER));
  if (out.buf == nullptr) throw std::bad_alloc();
  const okf_pqw_sink sink{buffered_write, &out};
  okf_pqf_write(f, &sink, progress);
  const char *err = flush(&out);
  if (err != nullptr) okf_throw_kind(OKF_ERR_IO, "parquet: %s", err);
  // The replaced file's permissions, where the file system keeps them.
  (void) okf_copy_mode(target, t.fd);
  okf_close(t.fd);
  t.fd = -1;
  const int e = okf_rename(temp, target);
  if (e != 0)
    okf_throw_kind(OKF_ERR_IO, "parquet: cannot replace '%s' with the new file (%s)", target,
                   okf_error_text(e));
  t.renamed = true;
}
