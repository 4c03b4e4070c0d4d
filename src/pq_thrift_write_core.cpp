// The writer's Thrift compact protocol (see pq_thrift_write_core.h): one
// set of primitives on a position in memory that has room enough, under
// the page header and the footer's structs.  Each footer call works out
// the most bytes it can write, makes room for them once, then writes.
#include "pq_thrift_write_core.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "okf_varint_core.h"
#include "pq_format_core.h"
#include "pq_thrift_ids.h"

using namespace okf_thrift;

namespace {

// A struct being written: the next byte and the struct's last field id.
struct tout {
  uint8_t *p;
  int last;
};

// The most bytes of a field's header with a number (a long header is 1 +
// 3 bytes for the ids here, the number at most a 10-byte varint).
constexpr std::size_t FIELD_MAX = 16;
// The most bytes of a list's header, and of a struct's ends.
constexpr std::size_t LIST_MAX = 1 + OKF_VARINT_MAX;

inline void put_varint(tout *o, uint64_t v) { o->p += okf_put_varint(o->p, v); }

inline void field(tout *o, int id, int type) {
  const int step = id - o->last;
  if (step >= 1 && step <= 15) {
    *o->p++ = (uint8_t) (step << 4 | type);
  } else {
    *o->p++ = (uint8_t) type;
    put_varint(o, okf_zigzag(id));
  }
  o->last = id;
}

inline void put_i32(tout *o, int id, int32_t v) {
  field(o, id, TC_I32);
  put_varint(o, okf_zigzag(v));
}

inline void put_i64(tout *o, int id, int64_t v) {
  field(o, id, TC_I64);
  put_varint(o, okf_zigzag(v));
}

inline void put_bool(tout *o, int id, bool v) { field(o, id, v ? TC_TRUE : TC_FALSE); }

// A binary value without its field header (an element of a list).
inline void put_bytes(tout *o, okf_pq_span s) {
  put_varint(o, s.n);
  if (s.n) std::memcpy(o->p, s.p, s.n);
  o->p += s.n;
}

inline void put_binary(tout *o, int id, okf_pq_span s) {
  field(o, id, TC_BINARY);
  put_bytes(o, s);
}

void put_list_header(tout *o, uint64_t size, int etype) {
  if (size < 15) {
    *o->p++ = (uint8_t) (size << 4 | (uint64_t) etype);
  } else {
    *o->p++ = (uint8_t) (0xF0 | etype);
    put_varint(o, size);
  }
}

// The field header of a struct; the struct's own fields follow in the
// returned record, which end() closes.
tout open_struct(tout *o, int id) {
  field(o, id, TC_STRUCT);
  return tout{o->p, 0};
}

void end(tout *o) { *o->p++ = TC_STOP; }

// Closes the struct `in` opened inside o.
void close_struct(tout *o, tout *in) {
  end(in);
  o->p = in->p;
}

void put_empty_struct(tout *o, int id) {
  tout s = open_struct(o, id);
  close_struct(o, &s);
}

// ---- room in the buffer ----------------------------------------------------------

// The buffer's free part as a struct being written.
tout start(okf_tw_buf *b, std::size_t need, int last) {
  return tout{okf_tw_room(b, need), last};
}

void done(okf_tw_buf *b, const tout &o) { b->n = (std::size_t) (o.p - b->p); }

// ---- the structs -------------------------------------------------------------------

// A time type's unit: the TimeUnit union's member of that id, empty.
void put_time(tout *o, int member, const okf_pq_element_w *e) {
  tout t = open_struct(o, member);
  put_bool(&t, TM_UTC, e->utc);
  tout u = open_struct(&t, TM_UNIT);
  put_empty_struct(&u, e->unit);
  close_struct(&t, &u);
  close_struct(o, &t);
}

void put_logical(tout *o, const okf_pq_element_w *e) {
  tout l = open_struct(o, SE_LOGICAL);
  if (e->logical == OKF_LT_TIME || e->logical == OKF_LT_TIMESTAMP) {
    put_time(&l, e->logical, e);
  } else {
    put_empty_struct(&l, e->logical);
  }
  close_struct(o, &l);
}

// Fields: at most 6 with numbers, the name, the logical type's 6 headers.
std::size_t element_bound(const okf_pq_element_w *e) { return 12 * FIELD_MAX + e->name.n; }

void put_element(tout *o, const okf_pq_element_w *e) {
  tout s{o->p, 0};
  if (e->is_root) {
    put_binary(&s, SE_NAME, e->name);
    put_i32(&s, SE_NUM_CHILDREN, e->num_children);
  } else if (e->is_group) {
    put_i32(&s, SE_REPETITION, e->repetition);
    put_binary(&s, SE_NAME, e->name);
    put_i32(&s, SE_NUM_CHILDREN, e->num_children);
    if (e->converted >= 0) put_i32(&s, SE_CONVERTED, e->converted);
    if (e->logical != OKF_LT_NONE) put_logical(&s, e);
  } else {
    put_i32(&s, SE_TYPE, e->type);
    put_i32(&s, SE_REPETITION, e->repetition);
    put_binary(&s, SE_NAME, e->name);
    if (e->converted >= 0) put_i32(&s, SE_CONVERTED, e->converted);
    if (e->logical != OKF_LT_NONE) put_logical(&s, e);
  }
  end(&s);
  o->p = s.p;
}

void put_statistics(tout *m, const okf_pq_chunk_meta_w *c) {
  tout s = open_struct(m, CM_STATISTICS);
  put_i64(&s, ST_NULL_COUNT, c->null_count);
  if (c->has_minmax) {
    put_binary(&s, ST_MAX_VALUE, c->max_value);
    put_binary(&s, ST_MIN_VALUE, c->min_value);
  }
  close_struct(m, &s);
}

void put_column_meta(tout *o, const okf_pq_chunk_meta_w *c) {
  tout m = open_struct(o, CC_META);
  put_i32(&m, CM_TYPE, c->type);
  field(&m, CM_ENCODINGS, TC_LIST);
  put_list_header(&m, c->n_encodings, TC_I32);
  for (uint32_t i = 0; i < c->n_encodings; i++) put_varint(&m, okf_zigzag(c->encodings[i]));
  field(&m, CM_PATH, TC_LIST);
  put_list_header(&m, c->n_path, TC_BINARY);
  for (uint32_t i = 0; i < c->n_path; i++) put_bytes(&m, c->path[i]);
  put_i32(&m, CM_CODEC, c->codec);
  put_i64(&m, CM_NUM_VALUES, c->num_values);
  put_i64(&m, CM_UNCOMPRESSED, c->total_uncompressed_size);
  put_i64(&m, CM_COMPRESSED, c->total_compressed_size);
  put_i64(&m, CM_DATA_PAGE_OFFSET, c->data_page_offset);
  if (c->has_dictionary_page_offset) put_i64(&m, CM_DICT_PAGE_OFFSET, c->dictionary_page_offset);
  if (c->has_statistics) put_statistics(&m, c);
  close_struct(o, &m);
}

}  // namespace

// ---- the buffer --------------------------------------------------------------------

okf_tw_buf::~okf_tw_buf() { std::free(p); }

uint8_t *okf_tw_room(okf_tw_buf *b, std::size_t k) {
  if (b->cap - b->n >= k) return b->p + b->n;
  if (k > SIZE_MAX / 2 - b->n) throw std::bad_alloc();
  std::size_t cap = b->cap + b->cap / 2;
  if (cap < b->n + k) cap = b->n + k;
  if (cap < 4096) cap = 4096;
  uint8_t *p = static_cast<uint8_t *>(std::realloc(b->p, cap));
  if (p == nullptr) throw std::bad_alloc();
  b->p = p;
  b->cap = cap;
  return p + b->n;
}

// ---- page headers ---------------------------------------------------------------

std::size_t okf_pq_write_page_header(const okf_pq_page_header_w *h, uint8_t *out) {
  tout o = {out, 0};
  put_i32(&o, PH_TYPE, h->type);
  put_i32(&o, PH_UNCOMPRESSED, h->uncompressed);
  put_i32(&o, PH_COMPRESSED, h->compressed);
  put_i32(&o, PH_CRC, (int32_t) h->crc);
  const bool dict = h->type == OKF_PAGE_DICTIONARY;
  tout s = open_struct(&o, dict ? PH_DICTIONARY : PH_DATA);
  if (dict) {
    put_i32(&s, DI_NUM_VALUES, h->num_values);
    put_i32(&s, DI_ENCODING, h->encoding);
  } else {
    put_i32(&s, DP_NUM_VALUES, h->num_values);
    put_i32(&s, DP_ENCODING, h->encoding);
    put_i32(&s, DP_DEF_ENCODING, OKF_ENC_RLE);
    put_i32(&s, DP_REP_ENCODING, OKF_ENC_RLE);
  }
  close_struct(&o, &s);
  end(&o);
  return (std::size_t) (o.p - out);
}

// ---- the footer -----------------------------------------------------------------

void okf_pq_put_file_meta_start(okf_tw_buf *b, const okf_pq_file_meta_w *m) {
  std::size_t need = 4 * FIELD_MAX + LIST_MAX;
  for (uint32_t i = 0; i < m->n_schema; i++) need += element_bound(&m->schema[i]);
  tout o = start(b, need, 0);
  put_i32(&o, FMD_VERSION, m->version);
  field(&o, FMD_SCHEMA, TC_LIST);
  put_list_header(&o, m->n_schema, TC_STRUCT);
  for (uint32_t i = 0; i < m->n_schema; i++) put_element(&o, &m->schema[i]);
  put_i64(&o, FMD_NUM_ROWS, m->num_rows);
  field(&o, FMD_ROW_GROUPS, TC_LIST);
  put_list_header(&o, m->n_row_groups, TC_STRUCT);
  done(b, o);
}

void okf_pq_put_row_group_start(okf_tw_buf *b, uint32_t n_columns) {
  tout o = start(b, FIELD_MAX + LIST_MAX, 0);
  field(&o, RG_COLUMNS, TC_LIST);
  put_list_header(&o, n_columns, TC_STRUCT);
  done(b, o);
}

void okf_pq_put_column_chunk(okf_tw_buf *b, const okf_pq_chunk_meta_w *c) {
  // Fields of the chunk, its metadata and statistics, with the lists'
  // headers and elements.
  std::size_t need = 20 * FIELD_MAX + 3 * LIST_MAX +
                     (std::size_t) c->n_encodings * OKF_VARINT_MAX +
                     (c->has_minmax ? c->min_value.n + c->max_value.n : 0);
  for (uint32_t i = 0; i < c->n_path; i++) need += OKF_VARINT_MAX + c->path[i].n;
  tout o = start(b, need, 0);
  put_i64(&o, CC_FILE_OFFSET, c->file_offset);
  put_column_meta(&o, c);
  end(&o);
  done(b, o);
}

void okf_pq_put_row_group_end(okf_tw_buf *b, const okf_pq_row_group_w *rg) {
  tout o = start(b, 5 * FIELD_MAX, RG_COLUMNS);
  put_i64(&o, RG_TOTAL_BYTE_SIZE, rg->total_byte_size);
  put_i64(&o, RG_NUM_ROWS, rg->num_rows);
  put_i64(&o, RG_FILE_OFFSET, rg->file_offset);
  put_i64(&o, RG_TOTAL_COMPRESSED, rg->total_compressed_size);
  end(&o);
  done(b, o);
}

void okf_pq_put_file_meta_end(okf_tw_buf *b, const okf_pq_file_meta_w *m) {
  std::size_t need =
      4 * FIELD_MAX + 2 * LIST_MAX + m->created_by.n + 3 * (std::size_t) m->n_column_orders;
  for (uint32_t i = 0; i < m->n_kv; i++)
    need += 3 * FIELD_MAX + m->kv[i].key.n + (m->kv[i].has_value ? m->kv[i].value.n : 0);
  tout o = start(b, need, FMD_ROW_GROUPS);
  if (m->n_kv > 0) {
    field(&o, FMD_KV, TC_LIST);
    put_list_header(&o, m->n_kv, TC_STRUCT);
    for (uint32_t i = 0; i < m->n_kv; i++) {
      tout s{o.p, 0};
      put_binary(&s, KV_KEY, m->kv[i].key);
      if (m->kv[i].has_value) put_binary(&s, KV_VALUE, m->kv[i].value);
      close_struct(&o, &s);
    }
  }
  put_binary(&o, FMD_CREATED_BY, m->created_by);
  if (m->n_column_orders > 0) {
    field(&o, FMD_COLUMN_ORDERS, TC_LIST);
    put_list_header(&o, m->n_column_orders, TC_STRUCT);
    for (uint32_t i = 0; i < m->n_column_orders; i++) {
      // A ColumnOrder union holding the empty TypeDefinedOrder.
      tout s{o.p, 0};
      put_empty_struct(&s, CO_TYPE_ORDER);
      close_struct(&o, &s);
    }
  }
  end(&o);
  done(b, o);
}
