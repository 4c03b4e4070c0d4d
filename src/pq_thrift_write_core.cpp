// Page headers in the Thrift compact protocol: a field header is one byte,
// the id's increase over the previous field of the struct (1 to 15) in the
// high nibble and the type in the low one; i32 values are zigzag varints; a
// struct ends with a 0 byte.
#include "pq_thrift_write_core.h"

#include "pq_format_core.h"
#include "pq_thrift_ids.h"

using namespace okf_thrift;

namespace {

// A struct being written: its bytes so far and its last field id.
struct tout {
  uint8_t *p;
  int last;
};

void put_varint(tout *o, uint64_t v) {
  while (v >= 0x80) {
    *o->p++ = (uint8_t) (v | 0x80);
    v >>= 7;
  }
  *o->p++ = (uint8_t) v;
}

// Every id here is at most 15 above the previous one.
void field(tout *o, int id, int type) {
  *o->p++ = (uint8_t) ((id - o->last) << 4 | type);
  o->last = id;
}

void put_i32(tout *o, int id, int32_t v) {
  field(o, id, TC_I32);
  const uint32_t u = (uint32_t) v;
  put_varint(o, (u << 1) ^ (v < 0 ? 0xFFFFFFFFu : 0u));
}

void end(tout *o) { *o->p++ = TC_STOP; }

}  // namespace

std::size_t okf_pq_write_page_header(const okf_pq_page_header_w *h, uint8_t *out) {
  tout o = {out, 0};
  put_i32(&o, PH_TYPE, h->type);
  put_i32(&o, PH_UNCOMPRESSED, h->uncompressed);
  put_i32(&o, PH_COMPRESSED, h->compressed);
  put_i32(&o, PH_CRC, (int32_t) h->crc);
  const bool dict = h->type == OKF_PAGE_DICTIONARY;
  field(&o, dict ? PH_DICTIONARY : PH_DATA, TC_STRUCT);
  tout s = {o.p, 0};
  if (dict) {
    put_i32(&s, DI_NUM_VALUES, h->num_values);
    put_i32(&s, DI_ENCODING, h->encoding);
  } else {
    put_i32(&s, DP_NUM_VALUES, h->num_values);
    put_i32(&s, DP_ENCODING, h->encoding);
    put_i32(&s, DP_DEF_ENCODING, OKF_ENC_RLE);
    put_i32(&s, DP_REP_ENCODING, OKF_ENC_RLE);
  }
  end(&s);
  o.p = s.p;
  end(&o);
  return (std::size_t) (o.p - out);
}
