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

// The schema (the root, then one leaf per column, REQUIRED or OPTIONAL as
// the column's rows say) in arena memory.
okf_pq_element_w *schema_of(const okf_pqf_file *f, okf_arena *arena) {
  okf_pq_element_w *s = okf_arena_array<okf_pq_element_w>(arena, (std::size_t) f->n_columns + 1);
  static const uint8_t root[] = {'s', 'c', 'h', 'e', 'm', 'a'};
  s[0].is_root = true;
  s[0].num_children = (int32_t) f->n_columns;
  s[0].name = okf_pq_span{root, sizeof root};
  for (uint32_t j = 0; j < f->n_columns; j++) {
    s[j + 1] = f->columns[j].leaf;
    s[j + 1].is_root = false;
    s[j + 1].repetition = f->columns[j].rows.optional ? OKF_PQ_OPTIONAL : OKF_PQ_REQUIRED;
  }
  return s;
}

okf_pq_file_meta_w file_meta_of(const okf_pqf_file *f, const okf_pq_element_w *schema,
                                uint32_t n_row_groups) {
  okf_pq_file_meta_w m{};
  m.version = 1;
  m.schema = schema;
  m.n_schema = f->n_columns + 1;
  m.num_rows = (int64_t) f->n_rows;
  m.n_row_groups = n_row_groups;
  m.kv = f->kv;
  m.n_kv = f->n_kv;
  m.created_by = f->created_by;
  // Every column's statistics follow the order its type defines.
  m.n_column_orders = f->n_columns;
  return m;
}

// A chunk's metadata: written at `offset`, of `rows` rows.
okf_pq_chunk_meta_w chunk_meta_of(const okf_pqf_column *col, const okf_pqw_options *opt,
                                  const okf_pqw_chunk *ch, uint64_t offset, std::size_t rows,
                                  int32_t *encodings) {
  okf_pq_chunk_meta_w c{};
  const bool dict = ch->dict_len > 0;  // a dictionary page (perhaps of no entries)
  uint32_t k = 0;
  encodings[k++] = OKF_ENC_PLAIN;
  if (col->rows.optional) encodings[k++] = OKF_ENC_RLE;
  if (dict) encodings[k++] = OKF_ENC_RLE_DICTIONARY;
  c.file_offset = (int64_t) offset;
  c.type = col->leaf.type;
  c.encodings = encodings;
  c.n_encodings = k;
  c.path = col->leaf.name;
  c.codec = opt->codec;
  c.num_values = (int64_t) rows;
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

// Where the file stands: bytes written so far, and the footer being encoded.
struct file_state {
  const okf_pqf_file *f;
  const okf_pqw_sink *sink;
  const okf_pqf_progress *progress;
  uint64_t offset;
  okf_tw_buf *footer;
};

// One chunk: written to the sink, its metadata to the footer.  The chunk's
// scratch (its statistics too) lives until the metadata is encoded.
void write_chunk(file_state *s, const okf_pqf_column *col, std::size_t from, std::size_t n,
                 uint64_t *uncompressed) {
  const okf_pqw_input in = slice(col->rows, from, n);
  okf_heap_arena heap;
  okf_pqw_chunk ch;
  okf_pqw_write_chunk(&in, &s->f->options, s->sink, &ch, &heap.arena);
  int32_t encodings[3];
  const okf_pq_chunk_meta_w meta = chunk_meta_of(col, &s->f->options, &ch, s->offset, n, encodings);
  okf_pq_put_column_chunk(s->footer, &meta);
  s->offset += ch.len;
  *uncompressed += ch.uncompressed;
}

void write_row_group(file_state *s, std::size_t from, std::size_t n) {
  const okf_pqf_file *f = s->f;
  const uint64_t first = s->offset;
  uint64_t uncompressed = 0;
  okf_pq_put_row_group_start(s->footer, f->n_columns);
  for (uint32_t j = 0; j < f->n_columns; j++) {
    write_chunk(s, &f->columns[j], from, n, &uncompressed);
    const okf_pqf_progress *p = s->progress;
    if (p != nullptr && p->chunk_done != nullptr && !p->chunk_done(p->ctx, (double) n)) stopped();
  }
  const okf_pq_row_group_w rg{(int64_t) uncompressed, (int64_t) n, (int64_t) first,
                              (int64_t) (s->offset - first)};
  okf_pq_put_row_group_end(s->footer, &rg);
}

void check_file(const okf_pqf_file *f) {
  if (f->n_columns > (uint32_t) INT32_MAX - 1)
    okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: too many columns");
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
  file_state s{f, sink, progress, 4, &footer};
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
