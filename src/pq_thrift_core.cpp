// Thrift compact protocol: the Parquet footer and page headers decoded into
// the plain records of pq_thrift_core.h.
//
// The compact protocol, as far as this decoder needs it:
// - a struct is a sequence of fields ended by a 0 byte.  A field header is
//   one byte: the high nibble is the field id's increase over the previous
//   field of the struct (1 to 15), or 0, in which case the id follows as a
//   zigzag varint; the low nibble is the value's type.
// - integers (i16, i32, i64) are zigzag varints: at most 10 bytes of 7 bits,
//   low bits first, the high bit set on every byte but the last; a byte is
//   one raw byte; a double is 8 bytes little-endian.
// - a boolean field carries its value in the type nibble (1 true, 2 false);
//   a boolean inside a list or map is one byte.
// - binary and strings: a varint length, then the bytes.
// - a list or set: one byte with the size in the high nibble (15: the size
//   follows as a varint) and the element type in the low one, then the
//   elements without headers.
// - a map: a varint size, then (when the size is not 0) one byte of key and
//   value types, then the keys and values alternately.
//
// Memory.  Arrays come from the caller's arena at their lists' declared
// sizes, through records(), which keeps a budget of 48 bytes per input byte:
// a list of n records is refused unless n * sizeof(record), rounded up to 16
// as the arena rounds it, fits in what is left of the budget.  So the pieces
// handed out total at most 48 * n bytes.  The arena gives a piece of 16384
// bytes or more a block of exactly its size, and smaller pieces come from
// 65536-byte blocks; it takes a new block only when the piece at hand does
// not fit in the current one, so a block given up holds more than
// 65536 - 16384 = 49152 bytes of pieces: every block this call grabs but the
// last is at least 3/4 full.  The arena therefore receives at most
// 4/3 * 48 * n + 65536 = OKF_THRIFT_ARENA_FACTOR * n + 65536 bytes.  The
// budget never binds on a real footer: its largest records (a column chunk,
// 248 bytes, a schema element, 96) take at least 21 and 3 bytes of input, so
// a footer that decodes needs well under 48 bytes per input byte; only lists
// of empty records (a chunk that is a bare file offset, say) reach it.
//
// Every loop consumes at least one input byte per turn (each value takes at
// least one byte, list and map sizes are capped by the bytes left), and
// recursion is bounded by OKF_THRIFT_MAX_DEPTH, so time is linear in n.
#include "pq_thrift_core.h"
#include "pq_thrift_ids.h"
#include "okf_varint_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using namespace okf_thrift;

// The fewest input bytes a record of each list can take: a field header and
// a one-byte value per required field, and the struct's end.
constexpr std::size_t MIN_SCHEMA_ELEMENT = 3;  // name
constexpr std::size_t MIN_ROW_GROUP = 7;       // columns, total_byte_size, num_rows
constexpr std::size_t MIN_COLUMN_CHUNK = 3;    // file_offset
constexpr std::size_t MIN_KEY_VALUE = 3;       // key
constexpr std::size_t MIN_ENCODING_STATS = 7;  // page_type, encoding, count

// Names of the structs, for messages.
const char *const W_FILE = "the file metadata";
const char *const W_ELEMENT = "a schema element";
const char *const W_LOGICAL = "a logical type";
const char *const W_DECIMAL = "a decimal type";
const char *const W_TIME = "a time type";
const char *const W_UNIT = "a time unit";
const char *const W_INT = "an integer type";
const char *const W_ORDER = "a column order";
const char *const W_ROW_GROUP = "a row group";
const char *const W_CHUNK = "a column chunk";
const char *const W_META = "column metadata";
const char *const W_STATS = "statistics";
const char *const W_KV = "a key-value pair";
const char *const W_ENC_STATS = "a page encoding count";
const char *const W_PAGE = "the page header";
const char *const W_DATA = "a data page header";
const char *const W_DICT = "a dictionary page header";
const char *const W_V2 = "a data page v2 header";

// Bytes of the budget per input byte: 3/4 of OKF_THRIFT_ARENA_FACTOR (see
// the top of the file).
constexpr std::size_t BUDGET_PER_BYTE = OKF_THRIFT_ARENA_FACTOR / 4 * 3;

// ---- the input -------------------------------------------------------------

struct okf_tin {
  const uint8_t *p;    // next byte
  const uint8_t *end;  // first byte past the input
  const char *what;    // "footer" or "page header"
  int depth;           // structs, lists and maps open
  okf_arena *arena;    // null for page headers
  std::size_t budget;  // bytes of records allowed
  std::size_t spent;   // bytes of records handed out
  bool defer_chunks;   // column chunks kept as their bytes, not decoded
};

[[noreturn]] void damaged(const okf_tin *in, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

[[noreturn]] void damaged(const okf_tin *in, const char *fmt, ...) {
  char detail[OKF_MSG_MAX - 64];
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(detail, sizeof detail, fmt, ap);
  va_end(ap);
  okf_throw("parquet: the %s is damaged (%s)", in->what, detail);
}

[[noreturn]] void wrong_type(const okf_tin *in, int id, const char *where) {
  damaged(in, "field %d of %s has the wrong type", id, where);
}

inline std::size_t left(const okf_tin *in) { return (std::size_t) (in->end - in->p); }

inline uint8_t byte(okf_tin *in) {
  if (in->p == in->end) damaged(in, "it ends inside a value");
  return *in->p++;
}

// An unsigned varint of at most 10 bytes (64 bits): a tenth byte above 1
// makes it too long.  Out of line: most numbers take one byte (uvarint).
uint64_t uvarint_long(okf_tin *in) {
  uint64_t v;
  int k = okf_varint_read(in->p, left(in), 10, &v);
  if (k == OKF_VARINT_SHORT) damaged(in, "it ends inside a value");
  if (k == OKF_VARINT_LONG || (k == 10 && in->p[9] > 1)) damaged(in, "a number is too long");
  in->p += k;
  return v;
}

inline uint64_t uvarint(okf_tin *in) {
  if (in->p < in->end && *in->p < 128) return *in->p++;
  return uvarint_long(in);
}

inline void enter(okf_tin *in) {
  if (++in->depth > OKF_THRIFT_MAX_DEPTH)
    damaged(in, "nesting is deeper than %d", OKF_THRIFT_MAX_DEPTH);
}

inline void leave(okf_tin *in) { in->depth--; }

// Reads a field header; false at the struct's end.  *last holds the id of
// the struct's previous field.
inline bool field(okf_tin *in, int *last, int *type, int *id) {
  uint8_t h = byte(in);
  *type = h & 15;
  if (*type == TC_STOP) return false;
  if (*type > TC_STRUCT) damaged(in, "unknown value type %d", *type);
  int delta = h >> 4;
  if (delta != 0) {
    *id = *last + delta;
    if (*id > INT16_MAX) damaged(in, "a field id is out of range");
  } else {
    int64_t v = okf_unzigzag(uvarint(in));
    if (v < INT16_MIN || v > INT16_MAX) damaged(in, "a field id is out of range");
    *id = (int) v;
  }
  *last = *id;
  return true;
}

// A list or set header: the element type into *etype, the size returned.
// Each element takes at least one byte.
uint32_t list_header(okf_tin *in, int *etype) {
  uint8_t h = byte(in);
  uint64_t n = h >> 4;
  *etype = h & 15;
  if (n == 15) n = uvarint(in);
  if (*etype == TC_STOP || *etype > TC_STRUCT)
    damaged(in, "a list has an unknown element type %d", *etype);
  if (n > left(in) || n > UINT32_MAX) damaged(in, "a list runs past the end");
  return (uint32_t) n;
}

inline okf_pq_bytes binary(okf_tin *in) {
  uint64_t n = uvarint(in);
  if (n > left(in) || n > UINT32_MAX) damaged(in, "a string runs past the end");
  okf_pq_bytes b = {in->p, (uint32_t) n};
  in->p += n;
  return b;
}

// ---- skipping values this decoder does not keep ----------------------------
//
// Two walks.  The careful one (skip, skip_struct_checked) tests each byte
// as it goes and names the damage it finds.  The fast one (fast_struct)
// keeps its place in a register and handles only what well-formed footers
// and page headers hold; on anything else it gives up, and the careful walk
// starts again from the struct's beginning, to find the same end or to
// name the damage.  So both accept exactly the same input.  Deferred column
// chunks and page headers' inner structs are skipped this way: on a wide
// file, that walk is most of the cost of opening it.

void skip(okf_tin *in, int type, bool element);

// Skips a varint without decoding it.  The same checks as uvarint().
inline void skip_varint(okf_tin *in) {
  const uint8_t *p = in->p;
  if (left(in) < OKF_VARINT_MAX) {
    uvarint_long(in);
    return;
  }
  for (int k = 0; k < 9; k++) {
    if (p[k] < 0x80) {
      in->p = p + k + 1;
      return;
    }
  }
  if (p[9] > 1) damaged(in, "a number is too long");
  in->p = p + 10;
}

void skip_struct_checked(okf_tin *in) {
  enter(in);
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) skip(in, type, false);
  leave(in);
}

void skip_map(okf_tin *in) {
  uint64_t n = uvarint(in);
  if (n == 0) return;
  uint8_t kv = byte(in);
  int kt = kv >> 4, vt = kv & 15;
  if (kt == TC_STOP || kt > TC_STRUCT || vt == TC_STOP || vt > TC_STRUCT)
    damaged(in, "a map has an unknown element type");
  if (n > left(in) / 2) damaged(in, "a map runs past the end");
  enter(in);
  for (uint64_t i = 0; i < n; i++) {
    skip(in, kt, true);
    skip(in, vt, true);
  }
  leave(in);
}

// Skips a value of the given type; `element`: inside a list or map (where a
// boolean takes a byte).
void skip(okf_tin *in, int type, bool element) {
  switch (type) {
  case TC_TRUE:
  case TC_FALSE:
    if (element) byte(in);
    return;
  case TC_BYTE:
    byte(in);
    return;
  case TC_I16:
  case TC_I32:
  case TC_I64:
    skip_varint(in);
    return;
  case TC_DOUBLE:
    if (left(in) < 8) damaged(in, "it ends inside a value");
    in->p += 8;
    return;
  case TC_BINARY:
    binary(in);
    return;
  case TC_LIST:
  case TC_SET: {
    int et;
    uint32_t n = list_header(in, &et);
    enter(in);
    for (uint32_t i = 0; i < n; i++) skip(in, et, true);
    leave(in);
    return;
  }
  case TC_MAP:
    skip_map(in);
    return;
  case TC_STRUCT:
    skip_struct_checked(in);
    return;
  default:
    damaged(in, "unknown value type %d", type);
  }
}

// The fast walk.  Each step needs FAST_ROOM bytes left (a field header, a
// list header and a 10-byte varint), so no byte it reads is past the end.
constexpr std::ptrdiff_t FAST_ROOM = 16;

// A varint of 1 to 9 bytes at p (FAST_ROOM bytes readable): the byte after
// it, or null for a longer one.  *v gets its value.
inline const uint8_t *fast_varint(const uint8_t *p, uint64_t *v) {
  uint64_t x = 0;
  for (int k = 0; k < 9; k++) {
    const unsigned b = p[k];
    x |= (uint64_t) (b & 0x7F) << (7 * k);
    if (b < 0x80) {
      *v = x;
      return p + k + 1;
    }
  }
  return nullptr;
}

inline const uint8_t *fast_skip_varint(const uint8_t *p) {
  for (int k = 0; k < 9; k++)
    if (p[k] < 0x80) return p + k + 1;
  return nullptr;
}

// A string or binary at p: the byte after it, or null.
inline const uint8_t *fast_binary(const uint8_t *p, const uint8_t *end) {
  uint64_t n;
  p = fast_varint(p, &n);
  if (p == nullptr || n > (uint64_t) (end - p) || n > UINT32_MAX) return nullptr;
  return p + n;
}

// Skips the fields of a struct from p up to and with its end; depth counts
// as enter() does, the struct's own level included.  Returns the byte after
// the struct, or null where it gives up: near the end of the input, nesting
// near the cap, a field id that is not a small increase, a 10-byte varint,
// maps, doubles, bytes, lists of other elements, and damage of any kind.
const uint8_t *fast_struct(const uint8_t *p, const uint8_t *end, int depth) {
  if (depth + 1 >= OKF_THRIFT_MAX_DEPTH) return nullptr;
  uint64_t last = 0;  // at most 15 a byte: no wrap
  for (;;) {
    if (end - p < FAST_ROOM) return nullptr;
    const unsigned h = *p++;
    const unsigned type = h & 15, delta = h >> 4;
    if (type == TC_STOP) return last <= INT16_MAX ? p : nullptr;
    if (delta == 0) return nullptr;
    last += delta;  // ids only grow: tested at the end
    if (type >= TC_I16 && type <= TC_I64) {
      p = fast_skip_varint(p);
    } else if (type == TC_BINARY) {
      p = fast_binary(p, end);
    } else if (type == TC_STRUCT) {
      p = fast_struct(p, end, depth + 1);
    } else if (type == TC_LIST) {
      const unsigned lh = *p++;
      const unsigned et = lh & 15;
      // Only lists of these, even empty ones: the careful walk judges the
      // element type of any other list.
      if (!((et >= TC_I16 && et <= TC_I64) || et == TC_BINARY || et == TC_STRUCT)) return nullptr;
      uint64_t n = lh >> 4;
      if (n == 15 && (p = fast_varint(p, &n)) == nullptr) return nullptr;
      if (n > (uint64_t) (end - p) || n > UINT32_MAX) return nullptr;
      for (uint64_t i = 0; i < n && p != nullptr; i++) {
        if (end - p < FAST_ROOM) return nullptr;
        if (et >= TC_I16 && et <= TC_I64)
          p = fast_skip_varint(p);
        else if (et == TC_BINARY)
          p = fast_binary(p, end);
        else
          p = fast_struct(p, end, depth + 2);
      }
    } else if (type != TC_TRUE && type != TC_FALSE) {
      return nullptr;
    }
    if (p == nullptr) return nullptr;
  }
}

// Skips a struct whose field header is read: the fast walk, else the careful.
void skip_struct(okf_tin *in) {
  const uint8_t *after = fast_struct(in->p, in->end, in->depth);
  if (after != nullptr) {
    in->p = after;
    return;
  }
  skip_struct_checked(in);
}

// ---- typed values of known fields -------------------------------------------

inline int64_t get_i64(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_I64) wrong_type(in, id, where);
  return okf_unzigzag(uvarint(in));
}

inline int32_t get_i32(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_I32) wrong_type(in, id, where);
  int64_t v = okf_unzigzag(uvarint(in));
  if (v < INT32_MIN || v > INT32_MAX) damaged(in, "field %d of %s is out of range", id, where);
  return (int32_t) v;
}

inline int32_t get_i16(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_I16) wrong_type(in, id, where);
  int64_t v = okf_unzigzag(uvarint(in));
  if (v < INT16_MIN || v > INT16_MAX) damaged(in, "field %d of %s is out of range", id, where);
  return (int32_t) v;
}

inline int32_t get_i8(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_BYTE) wrong_type(in, id, where);
  return (int32_t) (int8_t) byte(in);
}

inline bool get_bool(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_TRUE && type != TC_FALSE) wrong_type(in, id, where);
  return type == TC_TRUE;
}

inline okf_pq_bytes get_binary(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_BINARY) wrong_type(in, id, where);
  return binary(in);
}

inline void want_struct(okf_tin *in, int type, int id, const char *where) {
  if (type != TC_STRUCT) wrong_type(in, id, where);
}

// A count, size or offset: not negative.
inline int64_t not_negative(okf_tin *in, int64_t v, const char *label) {
  if (v < 0) damaged(in, "%s is %lld", label, (long long) v);
  return v;
}

// Opens a list field whose elements have type `want`: returns its size and
// leaves the list open (the caller reads the elements, then leave()s).
uint32_t open_list(okf_tin *in, int type, int id, const char *where, int want,
                   std::size_t min_bytes) {
  if (type != TC_LIST) wrong_type(in, id, where);
  int et;
  uint32_t n = list_header(in, &et);
  if (n > 0 && et != want) wrong_type(in, id, where);
  if (n > left(in) / min_bytes) damaged(in, "a list runs past the end");
  enter(in);
  return n;
}

// n records from the arena, zero-filled; null for none.  Refused beyond the
// budget (see the top of the file).
template <class T>
T *records(okf_tin *in, uint32_t n) {
  if (n == 0) return nullptr;
  std::size_t room = in->budget - in->spent;
  if (n > room / sizeof(T)) damaged(in, "it holds more records than its size allows");
  std::size_t bytes = ((std::size_t) n * sizeof(T) + 15) & ~(std::size_t) 15;
  if (bytes > room) damaged(in, "it holds more records than its size allows");
  in->spent += bytes;
  return okf_arena_array<T>(in->arena, n);
}

// ---- FileMetaData and its parts ---------------------------------------------

void read_key_value(okf_tin *in, okf_pq_key_value *kv) {
  enter(in);
  bool has_key = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case KV_KEY:
      kv->key = get_binary(in, type, id, W_KV);
      has_key = true;
      break;
    case KV_VALUE:
      kv->value = get_binary(in, type, id, W_KV);
      kv->has_value = true;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_key) damaged(in, "a metadata key is missing");
}

okf_pq_key_value *read_key_values(okf_tin *in, int type, int id, const char *where,
                                  uint32_t *count) {
  uint32_t n = open_list(in, type, id, where, TC_STRUCT, MIN_KEY_VALUE);
  okf_pq_key_value *kv = records<okf_pq_key_value>(in, n);
  for (uint32_t i = 0; i < n; i++) read_key_value(in, &kv[i]);
  leave(in);
  *count = n;
  return kv;
}

void read_decimal(okf_tin *in, okf_pq_logical *lt) {
  enter(in);
  bool has_scale = false, has_precision = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id == DEC_SCALE) {
      lt->scale = get_i32(in, type, id, W_DECIMAL);
      has_scale = true;
    } else if (id == DEC_PRECISION) {
      lt->precision = get_i32(in, type, id, W_DECIMAL);
      has_precision = true;
    } else {
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_scale) damaged(in, "a decimal scale is missing");
  if (!has_precision) damaged(in, "a decimal precision is missing");
}

// TimeUnit: one member, MILLIS, MICROS or NANOS; another member gives 0.
int32_t read_time_unit(okf_tin *in) {
  enter(in);
  int members = 0, unit = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    members++;
    if (id == OKF_UNIT_MILLIS || id == OKF_UNIT_MICROS || id == OKF_UNIT_NANOS) {
      want_struct(in, type, id, W_UNIT);
      unit = id;
    }
    skip(in, type, false);
  }
  leave(in);
  if (members != 1) damaged(in, "a time unit is not one of millis, micros, nanos");
  return unit;
}

void read_time(okf_tin *in, okf_pq_logical *lt) {
  enter(in);
  bool has_unit = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id == TM_UTC) {
      lt->is_adjusted_to_utc = get_bool(in, type, id, W_TIME);
    } else if (id == TM_UNIT) {
      want_struct(in, type, id, W_TIME);
      lt->unit = read_time_unit(in);
      has_unit = true;
    } else {
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_unit) damaged(in, "a time unit is missing");
}

void read_int_type(okf_tin *in, okf_pq_logical *lt) {
  enter(in);
  bool has_width = false, has_signed = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id == INT_BIT_WIDTH) {
      lt->bit_width = get_i8(in, type, id, W_INT);
      has_width = true;
    } else if (id == INT_SIGNED) {
      lt->is_signed = get_bool(in, type, id, W_INT);
      has_signed = true;
    } else {
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_width) damaged(in, "an integer width is missing");
  if (!has_signed) damaged(in, "an integer sign flag is missing");
}

// True for the LogicalType members this decoder knows (each a struct).
bool known_logical(int id) {
  return id != OKF_LT_NONE && okf_pq_logical_name(id) != nullptr;
}

// LogicalType: a union, exactly one member.
void read_logical(okf_tin *in, okf_pq_logical *lt) {
  enter(in);
  int members = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    members++;
    if (!known_logical(id)) {
      lt->kind = OKF_LT_NONE;
      lt->unknown_id = id;
      skip(in, type, false);
      continue;
    }
    want_struct(in, type, id, W_LOGICAL);
    lt->kind = id;
    if (id == OKF_LT_DECIMAL)
      read_decimal(in, lt);
    else if (id == OKF_LT_TIME || id == OKF_LT_TIMESTAMP)
      read_time(in, lt);
    else if (id == OKF_LT_INTEGER)
      read_int_type(in, lt);
    else
      skip_struct(in);
  }
  leave(in);
  if (members != 1) damaged(in, "a logical type does not hold exactly one kind");
}

void read_schema_element(okf_tin *in, okf_pq_schema_element *e) {
  enter(in);
  bool has_name = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case SE_TYPE:
      e->type = get_i32(in, type, id, W_ELEMENT);
      e->has_type = true;
      break;
    case SE_TYPE_LENGTH:
      e->type_length = get_i32(in, type, id, W_ELEMENT);
      e->has_type_length = true;
      break;
    case SE_REPETITION:
      e->repetition = get_i32(in, type, id, W_ELEMENT);
      e->has_repetition = true;
      break;
    case SE_NAME:
      e->name = get_binary(in, type, id, W_ELEMENT);
      has_name = true;
      break;
    case SE_NUM_CHILDREN:
      e->num_children = (int32_t) not_negative(in, get_i32(in, type, id, W_ELEMENT), "a child count");
      e->has_num_children = true;
      break;
    case SE_CONVERTED:
      e->converted = get_i32(in, type, id, W_ELEMENT);
      e->has_converted = true;
      break;
    case SE_SCALE:
      e->scale = get_i32(in, type, id, W_ELEMENT);
      e->has_scale = true;
      break;
    case SE_PRECISION:
      e->precision = get_i32(in, type, id, W_ELEMENT);
      e->has_precision = true;
      break;
    case SE_FIELD_ID:
      e->field_id = get_i32(in, type, id, W_ELEMENT);
      e->has_field_id = true;
      break;
    case SE_LOGICAL:
      want_struct(in, type, id, W_ELEMENT);
      e->logical = okf_pq_logical{};
      read_logical(in, &e->logical);
      e->has_logical = true;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_name) damaged(in, "a column name is missing");
}

void read_statistics(okf_tin *in, okf_pq_statistics *s) {
  enter(in);
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case ST_MAX:
      s->max = get_binary(in, type, id, W_STATS);
      s->has_max = true;
      break;
    case ST_MIN:
      s->min = get_binary(in, type, id, W_STATS);
      s->has_min = true;
      break;
    case ST_NULL_COUNT:
      // Statistics are advisory: a negative count is taken as absent.
      s->null_count = get_i64(in, type, id, W_STATS);
      s->has_null_count = s->null_count >= 0;
      if (!s->has_null_count) s->null_count = 0;
      break;
    case ST_DISTINCT_COUNT:
      s->distinct_count = get_i64(in, type, id, W_STATS);
      s->has_distinct_count = s->distinct_count >= 0;
      if (!s->has_distinct_count) s->distinct_count = 0;
      break;
    case ST_MAX_VALUE:
      s->max_value = get_binary(in, type, id, W_STATS);
      s->has_max_value = true;
      break;
    case ST_MIN_VALUE:
      s->min_value = get_binary(in, type, id, W_STATS);
      s->has_min_value = true;
      break;
    case ST_IS_MAX_EXACT:
      s->is_max_value_exact = get_bool(in, type, id, W_STATS);
      s->has_is_max_exact = true;
      break;
    case ST_IS_MIN_EXACT:
      s->is_min_value_exact = get_bool(in, type, id, W_STATS);
      s->has_is_min_exact = true;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
}

void read_encoding_stats(okf_tin *in, okf_pq_page_encoding_stats *s) {
  enter(in);
  unsigned seen = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id == PES_PAGE_TYPE) {
      s->page_type = get_i32(in, type, id, W_ENC_STATS);
      seen |= 1;
    } else if (id == PES_ENCODING) {
      s->encoding = get_i32(in, type, id, W_ENC_STATS);
      seen |= 2;
    } else if (id == PES_COUNT) {
      s->count = get_i32(in, type, id, W_ENC_STATS);
      seen |= 4;
    } else {
      skip(in, type, false);
    }
  }
  leave(in);
  if (seen != 7) damaged(in, "a page encoding count lacks a required field");
}

void read_encodings(okf_tin *in, int type, int id, okf_pq_column_meta *c) {
  uint32_t n = open_list(in, type, id, W_META, TC_I32, 1);
  int32_t *e = records<int32_t>(in, n);
  for (uint32_t i = 0; i < n; i++) {
    int64_t v = okf_unzigzag(uvarint(in));
    if (v < INT32_MIN || v > INT32_MAX) damaged(in, "field %d of %s is out of range", id, W_META);
    e[i] = (int32_t) v;
  }
  leave(in);
  c->encodings = e;
  c->n_encodings = n;
}

void read_path(okf_tin *in, int type, int id, okf_pq_column_meta *c) {
  uint32_t n = open_list(in, type, id, W_META, TC_BINARY, 1);
  okf_pq_bytes *p = records<okf_pq_bytes>(in, n);
  for (uint32_t i = 0; i < n; i++) p[i] = binary(in);
  leave(in);
  c->path = p;
  c->n_path = n;
}

void read_encoding_stats_list(okf_tin *in, int type, int id, okf_pq_column_meta *c) {
  uint32_t n = open_list(in, type, id, W_META, TC_STRUCT, MIN_ENCODING_STATS);
  okf_pq_page_encoding_stats *s = records<okf_pq_page_encoding_stats>(in, n);
  for (uint32_t i = 0; i < n; i++) read_encoding_stats(in, &s[i]);
  leave(in);
  c->encoding_stats = s;
  c->n_encoding_stats = n;
}

// ColumnMetaData's required fields, as bits of `seen`.
constexpr unsigned CM_REQUIRED[] = {CM_TYPE, CM_ENCODINGS, CM_PATH, CM_CODEC, CM_NUM_VALUES,
                                    CM_UNCOMPRESSED, CM_COMPRESSED, CM_DATA_PAGE_OFFSET};
const char *const CM_MISSING[] = {
    "a column type is missing", "a column's encodings are missing", "a column path is missing",
    "a column codec is missing", "a column's value count is missing",
    "a column's uncompressed size is missing", "a column's compressed size is missing",
    "a data page offset is missing"};

void read_column_meta(okf_tin *in, okf_pq_column_meta *c) {
  enter(in);
  unsigned seen = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id >= 1 && id <= 31) seen |= 1u << id;
    switch (id) {
    case CM_TYPE:
      c->type = get_i32(in, type, id, W_META);
      break;
    case CM_ENCODINGS:
      read_encodings(in, type, id, c);
      break;
    case CM_PATH:
      read_path(in, type, id, c);
      break;
    case CM_CODEC:
      c->codec = get_i32(in, type, id, W_META);
      break;
    case CM_NUM_VALUES:
      c->num_values = not_negative(in, get_i64(in, type, id, W_META), "a column's value count");
      break;
    case CM_UNCOMPRESSED:
      c->total_uncompressed_size =
          not_negative(in, get_i64(in, type, id, W_META), "a column's uncompressed size");
      break;
    case CM_COMPRESSED:
      c->total_compressed_size =
          not_negative(in, get_i64(in, type, id, W_META), "a column's compressed size");
      break;
    case CM_KV:
      c->kv = read_key_values(in, type, id, W_META, &c->n_kv);
      break;
    case CM_DATA_PAGE_OFFSET:
      c->data_page_offset = not_negative(in, get_i64(in, type, id, W_META), "a data page offset");
      break;
    case CM_INDEX_PAGE_OFFSET:
      c->index_page_offset =
          not_negative(in, get_i64(in, type, id, W_META), "an index page offset");
      c->has_index_page_offset = true;
      break;
    case CM_DICT_PAGE_OFFSET:
      c->dictionary_page_offset =
          not_negative(in, get_i64(in, type, id, W_META), "a dictionary page offset");
      c->has_dictionary_page_offset = true;
      break;
    case CM_STATISTICS:
      want_struct(in, type, id, W_META);
      c->statistics = okf_pq_statistics{};
      read_statistics(in, &c->statistics);
      c->has_statistics = true;
      break;
    case CM_ENCODING_STATS:
      read_encoding_stats_list(in, type, id, c);
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  for (std::size_t k = 0; k < sizeof CM_REQUIRED / sizeof CM_REQUIRED[0]; k++)
    if (!(seen & (1u << CM_REQUIRED[k]))) damaged(in, "%s", CM_MISSING[k]);
}

void read_column_chunk(okf_tin *in, okf_pq_column_chunk *c) {
  enter(in);
  bool has_offset = false;
  int oi = 0, ci = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case CC_FILE_PATH:
      c->file_path = get_binary(in, type, id, W_CHUNK);
      c->has_file_path = true;
      break;
    case CC_FILE_OFFSET:
      c->file_offset = get_i64(in, type, id, W_CHUNK);
      has_offset = true;
      break;
    case CC_META:
      want_struct(in, type, id, W_CHUNK);
      c->meta = okf_pq_column_meta{};
      read_column_meta(in, &c->meta);
      c->has_meta = true;
      break;
    case CC_CRYPTO:
      want_struct(in, type, id, W_CHUNK);
      skip_struct(in);
      c->encrypted = true;
      break;
    case CC_ENCRYPTED_META:
      get_binary(in, type, id, W_CHUNK);
      c->encrypted = true;
      break;
    case CC_OFFSET_INDEX_OFFSET:
      c->offset_index_offset = not_negative(in, get_i64(in, type, id, W_CHUNK), "an offset index's offset");
      oi |= 1;
      break;
    case CC_OFFSET_INDEX_LENGTH:
      c->offset_index_length = (int32_t) not_negative(in, get_i32(in, type, id, W_CHUNK), "an offset index's length");
      oi |= 2;
      break;
    case CC_COLUMN_INDEX_OFFSET:
      c->column_index_offset = not_negative(in, get_i64(in, type, id, W_CHUNK), "a column index's offset");
      ci |= 1;
      break;
    case CC_COLUMN_INDEX_LENGTH:
      c->column_index_length = (int32_t) not_negative(in, get_i32(in, type, id, W_CHUNK), "a column index's length");
      ci |= 2;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_offset) damaged(in, "a column chunk's file offset is missing");
  // An index without its offset or its length is not used.
  c->has_offset_index = oi == 3;
  c->has_column_index = ci == 3;
}

void read_row_group(okf_tin *in, okf_pq_row_group *g) {
  enter(in);
  bool has_columns = false, has_size = false, has_rows = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case RG_COLUMNS: {
      uint32_t n = open_list(in, type, id, W_ROW_GROUP, TC_STRUCT, MIN_COLUMN_CHUNK);
      g->n_columns = n;
      if (in->defer_chunks) {
        g->column_bytes = records<okf_pq_bytes>(in, n);
        for (uint32_t i = 0; i < n; i++) {
          const uint8_t *at = in->p;
          skip_struct(in);
          g->column_bytes[i] = okf_pq_bytes{at, (uint32_t) (in->p - at)};
        }
      } else {
        g->columns = records<okf_pq_column_chunk>(in, n);
        for (uint32_t i = 0; i < n; i++) read_column_chunk(in, &g->columns[i]);
      }
      leave(in);
      has_columns = true;
      break;
    }
    case RG_TOTAL_BYTE_SIZE:
      g->total_byte_size = not_negative(in, get_i64(in, type, id, W_ROW_GROUP), "a row group's size");
      has_size = true;
      break;
    case RG_NUM_ROWS:
      g->num_rows = not_negative(in, get_i64(in, type, id, W_ROW_GROUP), "a row group's row count");
      has_rows = true;
      break;
    case RG_FILE_OFFSET:
      g->file_offset = get_i64(in, type, id, W_ROW_GROUP);
      g->has_file_offset = true;
      break;
    case RG_TOTAL_COMPRESSED:
      g->total_compressed_size =
          not_negative(in, get_i64(in, type, id, W_ROW_GROUP), "a row group's compressed size");
      g->has_total_compressed_size = true;
      break;
    case RG_ORDINAL:
      g->ordinal = get_i16(in, type, id, W_ROW_GROUP);
      g->has_ordinal = true;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (!has_columns) damaged(in, "the column chunks are missing");
  if (!has_size) damaged(in, "a row group's size is missing");
  if (!has_rows) damaged(in, "a row group's row count is missing");
}

void read_schema(okf_tin *in, int type, int id, okf_pq_file_meta *m) {
  uint32_t n = open_list(in, type, id, W_FILE, TC_STRUCT, MIN_SCHEMA_ELEMENT);
  m->schema = records<okf_pq_schema_element>(in, n);
  m->n_schema = n;
  for (uint32_t i = 0; i < n; i++) read_schema_element(in, &m->schema[i]);
  leave(in);
}

void read_row_groups(okf_tin *in, int type, int id, okf_pq_file_meta *m) {
  uint32_t n = open_list(in, type, id, W_FILE, TC_STRUCT, MIN_ROW_GROUP);
  m->row_groups = records<okf_pq_row_group>(in, n);
  m->n_row_groups = n;
  for (uint32_t i = 0; i < n; i++) read_row_group(in, &m->row_groups[i]);
  leave(in);
}

// ColumnOrder: a union per leaf; TYPE_ORDER gives 1, anything else 0.
void read_column_orders(okf_tin *in, int type, int id, okf_pq_file_meta *m) {
  uint32_t n = open_list(in, type, id, W_FILE, TC_STRUCT, 1);
  int32_t *o = records<int32_t>(in, n);
  for (uint32_t i = 0; i < n; i++) {
    enter(in);
    int members = 0, order = 0;
    int last = 0, t, fid;
    while (field(in, &last, &t, &fid)) {
      members++;
      if (fid == CO_TYPE_ORDER) {
        want_struct(in, t, fid, W_ORDER);
        order = 1;
        skip_struct(in);
      } else {
        skip(in, t, false);
      }
    }
    leave(in);
    o[i] = members == 1 ? order : 0;
  }
  leave(in);
  m->column_orders = o;
  m->n_column_orders = n;
}

void read_file_meta_struct(okf_tin *in, okf_pq_file_meta *m) {
  enter(in);
  bool has_version = false, has_schema = false, has_rows = false, has_groups = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case FMD_VERSION:
      m->version = get_i32(in, type, id, W_FILE);
      has_version = true;
      break;
    case FMD_SCHEMA:
      read_schema(in, type, id, m);
      has_schema = true;
      break;
    case FMD_NUM_ROWS:
      m->num_rows = not_negative(in, get_i64(in, type, id, W_FILE), "the row count");
      has_rows = true;
      break;
    case FMD_ROW_GROUPS:
      read_row_groups(in, type, id, m);
      has_groups = true;
      break;
    case FMD_KV:
      m->kv = read_key_values(in, type, id, W_FILE, &m->n_kv);
      break;
    case FMD_CREATED_BY:
      m->created_by = get_binary(in, type, id, W_FILE);
      m->has_created_by = true;
      break;
    case FMD_COLUMN_ORDERS:
      read_column_orders(in, type, id, m);
      break;
    case FMD_ENCRYPTION:
      want_struct(in, type, id, W_FILE);
      skip_struct(in);
      m->encrypted = true;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  // An encrypted file is refused by the caller whatever else its footer holds.
  if (m->encrypted) return;
  if (!has_schema || m->n_schema == 0) damaged(in, "the schema is missing");
  if (!has_rows) damaged(in, "the row count is missing");
  if (!has_groups) damaged(in, "the row groups are missing");
  if (!has_version) damaged(in, "the version is missing");
}

// ---- PageHeader ---------------------------------------------------------------

void read_data_page_header(okf_tin *in, okf_pq_data_page_header *d) {
  enter(in);
  unsigned seen = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case DP_NUM_VALUES:
      d->num_values = (int32_t) not_negative(in, get_i32(in, type, id, W_DATA), "a page's value count");
      seen |= 1;
      break;
    case DP_ENCODING:
      d->encoding = get_i32(in, type, id, W_DATA);
      seen |= 2;
      break;
    case DP_DEF_ENCODING:
      d->definition_level_encoding = get_i32(in, type, id, W_DATA);
      seen |= 4;
      break;
    case DP_REP_ENCODING:
      d->repetition_level_encoding = get_i32(in, type, id, W_DATA);
      seen |= 8;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (!(seen & 1)) damaged(in, "a page's value count is missing");
  if (!(seen & 2)) damaged(in, "a page encoding is missing");
  if ((seen & 12) != 12) damaged(in, "a level encoding is missing");
}

void read_dictionary_page_header(okf_tin *in, okf_pq_dictionary_page_header *d) {
  enter(in);
  unsigned seen = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case DI_NUM_VALUES:
      d->num_values =
          (int32_t) not_negative(in, get_i32(in, type, id, W_DICT), "a dictionary's value count");
      seen |= 1;
      break;
    case DI_ENCODING:
      d->encoding = get_i32(in, type, id, W_DICT);
      seen |= 2;
      break;
    case DI_IS_SORTED:
      d->is_sorted = get_bool(in, type, id, W_DICT);
      d->has_is_sorted = true;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (!(seen & 1)) damaged(in, "a dictionary's value count is missing");
  if (!(seen & 2)) damaged(in, "a dictionary encoding is missing");
}

// DataPageHeaderV2's required i32 fields, ids 1 to 6, with their labels.
const char *const V2_LABEL[] = {nullptr,
                                "a page's value count",
                                "a page's null count",
                                "a page's row count",
                                "a page encoding",
                                "the definition levels' length",
                                "the repetition levels' length"};

void read_data_page_header_v2(okf_tin *in, okf_pq_data_page_header_v2 *d) {
  enter(in);
  d->is_compressed = true;
  unsigned seen = 0;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id >= V2_NUM_VALUES && id <= V2_REP_LENGTH) {
      int32_t v = get_i32(in, type, id, W_V2);
      if (id != V2_ENCODING) not_negative(in, v, V2_LABEL[id]);
      seen |= 1u << id;
      switch (id) {
      case V2_NUM_VALUES: d->num_values = v; break;
      case V2_NUM_NULLS: d->num_nulls = v; break;
      case V2_NUM_ROWS: d->num_rows = v; break;
      case V2_ENCODING: d->encoding = v; break;
      case V2_DEF_LENGTH: d->definition_levels_byte_length = v; break;
      default: d->repetition_levels_byte_length = v; break;
      }
    } else if (id == V2_IS_COMPRESSED) {
      d->is_compressed = get_bool(in, type, id, W_V2);
    } else {
      skip(in, type, false);
    }
  }
  leave(in);
  for (int k = V2_NUM_VALUES; k <= V2_REP_LENGTH; k++)
    if (!(seen & (1u << k))) damaged(in, "%s is missing", V2_LABEL[k]);
}

// ---- the page index ------------------------------------------------------------

const char *const W_LOCATION = "a page location";
const char *const W_OFFSET_INDEX = "an offset index";
const char *const W_COLUMN_INDEX = "a column index";

void read_page_location(okf_tin *in, okf_pq_page_location *l) {
  enter(in);
  int seen = 0, last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case PL_OFFSET:
      l->offset = not_negative(in, get_i64(in, type, id, W_LOCATION), "a page's offset");
      seen |= 1;
      break;
    case PL_COMPRESSED_PAGE_SIZE:
      l->compressed_page_size = (int32_t) not_negative(in, get_i32(in, type, id, W_LOCATION), "a page's size");
      seen |= 2;
      break;
    case PL_FIRST_ROW_INDEX:
      l->first_row_index = not_negative(in, get_i64(in, type, id, W_LOCATION), "a page's first row");
      seen |= 4;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (seen != 7) damaged(in, "a page location lacks a field");
}

void read_offset_index(okf_tin *in, okf_pq_offset_index *o) {
  enter(in);
  bool has_pages = false;
  int last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    if (id != OI_PAGE_LOCATIONS) {
      skip(in, type, false);
      continue;
    }
    uint32_t n = open_list(in, type, id, W_OFFSET_INDEX, TC_STRUCT, 1);
    o->pages = records<okf_pq_page_location>(in, n);
    for (uint32_t i = 0; i < n; i++) read_page_location(in, &o->pages[i]);
    leave(in);
    o->n = n;
    has_pages = true;
  }
  leave(in);
  if (!has_pages) damaged(in, "an offset index lacks its page locations");
}

// A list of n binary values into *out; n set.
void read_binary_list(okf_tin *in, int type, int id, okf_pq_bytes **out, uint32_t *n) {
  *n = open_list(in, type, id, W_COLUMN_INDEX, TC_BINARY, 1);
  *out = records<okf_pq_bytes>(in, *n);
  for (uint32_t i = 0; i < *n; i++) (*out)[i] = binary(in);
  leave(in);
}

void read_column_index(okf_tin *in, okf_pq_column_index *c) {
  enter(in);
  uint32_t n_null = 0, n_min = 0, n_max = 0, n_counts = 0;
  int seen = 0, last = 0, type, id;
  while (field(in, &last, &type, &id)) {
    switch (id) {
    case CI_NULL_PAGES: {
      // Booleans in a list are a byte each: 1 true, 0 or 2 false.
      if (type != TC_LIST) wrong_type(in, id, W_COLUMN_INDEX);
      int et;
      n_null = list_header(in, &et);
      if (n_null > 0 && et != TC_TRUE && et != TC_FALSE) wrong_type(in, id, W_COLUMN_INDEX);
      c->null_pages = records<uint8_t>(in, n_null);
      for (uint32_t i = 0; i < n_null; i++) {
        uint8_t b = byte(in);
        if (b > 2) damaged(in, "a boolean is %d", (int) b);
        c->null_pages[i] = b == 1;
      }
      seen |= 1;
      break;
    }
    case CI_MIN_VALUES:
      read_binary_list(in, type, id, &c->min, &n_min);
      seen |= 2;
      break;
    case CI_MAX_VALUES:
      read_binary_list(in, type, id, &c->max, &n_max);
      seen |= 4;
      break;
    case CI_BOUNDARY_ORDER:
      c->boundary_order = get_i32(in, type, id, W_COLUMN_INDEX);
      seen |= 8;
      break;
    case CI_NULL_COUNTS:
      n_counts = open_list(in, type, id, W_COLUMN_INDEX, TC_I64, 1);
      c->null_counts = records<int64_t>(in, n_counts);
      // Some writers state -1 for a count they do not know.
      for (uint32_t i = 0; i < n_counts; i++) c->null_counts[i] = okf_unzigzag(uvarint(in));
      leave(in);
      if (n_counts == 0) c->null_counts = nullptr;
      break;
    default:
      skip(in, type, false);
    }
  }
  leave(in);
  if (seen != 15) damaged(in, "a column index lacks a field");
  if (n_min != n_null || n_max != n_null || (c->null_counts != nullptr && n_counts != n_null))
    damaged(in, "a column index's lists differ in length");
  c->n = n_null;
}

// Parses the page header that skip_struct() passed over at `at`, then
// returns to where the page header's scan ended.
template <class T>
void reread(okf_tin *in, const uint8_t *at, T *out, void (*read)(okf_tin *, T *)) {
  const uint8_t *resume = in->p;
  in->p = at;
  in->depth = 1;
  read(in, out);
  in->p = resume;
}

}  // namespace

namespace {

okf_tin footer_input(const uint8_t *in, std::size_t n, okf_arena *arena, bool defer_chunks) {
  okf_tin t;
  t.p = in;
  t.end = in + n;
  t.what = "footer";
  t.depth = 0;
  t.arena = arena;
  t.budget = n > SIZE_MAX / BUDGET_PER_BYTE ? SIZE_MAX : n * BUDGET_PER_BYTE;
  t.spent = 0;
  t.defer_chunks = defer_chunks;
  return t;
}

}  // namespace

void okf_pq_read_file_meta(const uint8_t *in, std::size_t n, okf_arena *arena,
                           okf_pq_file_meta *out) {
  *out = okf_pq_file_meta{};
  okf_tin t = footer_input(in, n, arena, false);
  read_file_meta_struct(&t, out);
}

void okf_pq_read_file_meta_deferred(const uint8_t *in, std::size_t n, okf_arena *arena,
                                    okf_pq_file_meta *out, std::size_t *budget_left) {
  *out = okf_pq_file_meta{};
  okf_tin t = footer_input(in, n, arena, true);
  read_file_meta_struct(&t, out);
  *budget_left = t.budget - t.spent;
}

const okf_pq_column_chunk *okf_pq_read_column_chunk(const okf_pq_bytes *chunk, okf_arena *arena,
                                                    std::size_t *budget_left) {
  okf_tin t = footer_input(chunk->p, chunk->n, arena, false);
  t.budget = *budget_left;
  try {
    okf_pq_column_chunk *c = records<okf_pq_column_chunk>(&t, 1);
    read_column_chunk(&t, c);
    *budget_left -= t.spent;
    return c;
  } catch (...) {
    // What was handed out stays spent.
    *budget_left -= t.spent;
    throw;
  }
}

namespace {

okf_tin index_input(const uint8_t *in, std::size_t n, okf_arena *arena) {
  okf_tin t = footer_input(in, n, arena, false);
  t.what = "page index";
  return t;
}

}  // namespace

void okf_pq_read_offset_index(const uint8_t *in, std::size_t n, okf_arena *arena,
                              okf_pq_offset_index *out) {
  *out = okf_pq_offset_index{};
  okf_tin t = index_input(in, n, arena);
  read_offset_index(&t, out);
}

void okf_pq_read_column_index(const uint8_t *in, std::size_t n, okf_arena *arena,
                              okf_pq_column_index *out) {
  *out = okf_pq_column_index{};
  okf_tin t = index_input(in, n, arena);
  read_column_index(&t, out);
}

void okf_pq_read_page_header(const uint8_t *in, std::size_t n, okf_pq_page_header *out) {
  *out = okf_pq_page_header{};
  okf_tin t;
  t.p = in;
  t.end = in + n;
  t.what = "page header";
  t.depth = 0;
  t.arena = nullptr;
  t.budget = 0;
  t.spent = 0;
  t.defer_chunks = false;
  okf_tin *tin = &t;
  enter(tin);
  const uint8_t *data = nullptr, *dict = nullptr, *v2 = nullptr;
  bool has_type = false, has_uncompressed = false, has_compressed = false;
  int last = 0, type, id;
  while (field(tin, &last, &type, &id)) {
    switch (id) {
    case PH_TYPE:
      out->type = get_i32(tin, type, id, W_PAGE);
      has_type = true;
      break;
    case PH_UNCOMPRESSED:
      out->uncompressed_page_size = (int32_t) not_negative(
          tin, get_i32(tin, type, id, W_PAGE), "the uncompressed page size");
      has_uncompressed = true;
      break;
    case PH_COMPRESSED:
      out->compressed_page_size = (int32_t) not_negative(
          tin, get_i32(tin, type, id, W_PAGE), "the compressed page size");
      has_compressed = true;
      break;
    case PH_CRC:
      out->crc = (uint32_t) get_i32(tin, type, id, W_PAGE);
      out->has_crc = true;
      break;
    case PH_DATA:
    case PH_DICTIONARY:
    case PH_DATA_V2:
      // Kept for after the scan: only the one the page's type needs is read.
      want_struct(tin, type, id, W_PAGE);
      if (id == PH_DATA)
        data = tin->p;
      else if (id == PH_DICTIONARY)
        dict = tin->p;
      else
        v2 = tin->p;
      skip_struct(tin);
      break;
    default:
      skip(tin, type, false);
    }
  }
  leave(tin);
  if (!has_type) damaged(tin, "the page type is missing");
  if (!has_uncompressed) damaged(tin, "the uncompressed page size is missing");
  if (!has_compressed) damaged(tin, "the compressed page size is missing");
  std::size_t size = (std::size_t) (tin->p - in);
  if (size > UINT32_MAX) damaged(tin, "it is longer than 2^32 - 1 bytes");
  out->header_size = (uint32_t) size;

  if (out->type == OKF_PAGE_DATA) {
    if (data == nullptr) damaged(tin, "a data page has no data page header");
    reread(tin, data, &out->data, read_data_page_header);
    out->has_data = true;
  } else if (out->type == OKF_PAGE_DICTIONARY) {
    if (dict == nullptr) damaged(tin, "a dictionary page has no dictionary page header");
    reread(tin, dict, &out->dictionary, read_dictionary_page_header);
    out->has_dictionary = true;
  } else if (out->type == OKF_PAGE_DATA_V2) {
    if (v2 == nullptr) damaged(tin, "a data page v2 has no data page v2 header");
    reread(tin, v2, &out->data_v2, read_data_page_header_v2);
    out->has_data_v2 = true;
  }
}
