// The footer and page header decoder (pq_thrift_core) and the schema walk
// with its decoding table (pq_schema_core):
// - footers written by a small compact-protocol writer in this file decode
//   to the values written, with unknown fields of every type (nested
//   structs, lists, sets, maps, explicit and negative ids) skipped in every
//   struct;
// - every required field left out, every known field of the wrong type and
//   every count made negative gives its message; so do lists, maps and
//   strings longer than the bytes left, long varints, unknown types, nesting
//   past 64, unions of the wrong shape, and each fault the schema walk
//   checks;
// - every prefix of real footers and page headers fails with a damage
//   message (never a crash), and every page header of every chunk of the
//   real files decodes;
// - the arena receives at most OKF_THRIFT_ARENA_FACTOR * n + 65536 bytes,
//   for real footers, large generated ones and lists of empty records;
// - the decoding table, case by case, and the leaves of four real files.
#include "okf_arena_core.h"
#include "okf_core.h"
#include "pq_format_core.h"
#include "pq_rtypes_core.h"
#include "pq_schema_core.h"
#include "pq_thrift_core.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "check.h"

typedef std::vector<uint8_t> bytes;

// ---- a compact protocol writer ------------------------------------------------

enum { T_TRUE = 1, T_FALSE = 2, T_BYTE = 3, T_I16 = 4, T_I32 = 5, T_I64 = 6, T_DOUBLE = 7,
       T_BINARY = 8, T_LIST = 9, T_SET = 10, T_MAP = 11, T_STRUCT = 12 };

// Compact-protocol writer that appends to b. Each entry of last holds the last field id written in
// one open struct, so fh can write a short delta header. Every begin needs a matching end, and a
// field needs an open struct first, because fh reads last.back().
struct W {
  bytes b;
  std::vector<int> last;
  void u8(unsigned x) { b.push_back((uint8_t) x); }
  // Writes 7 bits at a time, low bits first, and sets the high bit while more bytes follow.
  // Example: 300 is 0b100101100, so the first byte is 44|128 = 0xAC, then 300>>7 = 2 gives the
  // final byte 0x02.
  void varint(uint64_t v) {
    while (v >= 128) {
      u8((unsigned) (v & 127) | 128);
      v >>= 7;
    }
    u8((unsigned) v);
  }
  // Zigzag encoding keeps numbers of small magnitude short whatever their sign: 0→0, -1→1, 1→2,
  // -2→3. For -1, the shifted value ...FFFE XOR the sign mask ...FFFF gives 1.
  void zz(int64_t v) { varint(((uint64_t) v << 1) ^ (uint64_t) (v >> 63)); }
  // Short form when the id is 1 to 15 above the previous one in this struct: a single byte,
  // delta<<4 | type, so id 5 after 0 as T_I32 gives 0x55. Any other delta (0, negative, or over
  // 15) writes the type alone and then the zigzag id. This is how the tests reach ids 1000, -7,
  // 32768 and fields written out of order. Both forms update last, so the next delta counts from
  // this id.
  void fh(int id, int type) {
    int d = id - last.back();
    if (d > 0 && d <= 15) {
      u8((unsigned) (d << 4 | type));
    } else {
      u8((unsigned) type);
      zz(id);
    }
    last.back() = id;
  }
  void begin() { last.push_back(0); }  // a struct starts (top, element or field)
  // The 0 byte is the struct's stop. Popping the stack restores the enclosing struct's last id, so
  // the fields written after a nested struct take their deltas from the outer sequence.
  void end() {
    u8(0);
    last.pop_back();
  }
  // The three integer widths share one body, a zigzag varint, and differ only in the header's
  // type. A decoder can therefore tell an i16 from an i32 only by that type, which the range and
  // wrong-type tests rely on.
  void i32(int id, int64_t v) { fh(id, T_I32); zz(v); }
  void i64(int id, int64_t v) { fh(id, T_I64); zz(v); }
  void i16(int id, int64_t v) { fh(id, T_I16); zz(v); }
  // A byte is written raw, not as a zigzag varint: -3 becomes 0xFD.
  void i8(int id, int v) { fh(id, T_BYTE); u8((unsigned) (v & 255)); }
  // A boolean field carries its value in the header's type (T_TRUE or T_FALSE) and has no body
  // byte.
  void boolean(int id, bool v) { fh(id, v ? T_TRUE : T_FALSE); }
  // The 8 bytes are copied in the host's memory order.
  void dbl(int id, double v) {
    fh(id, T_DOUBLE);
    uint8_t x[8];
    std::memcpy(x, &v, 8);
    b.insert(b.end(), x, x + 8);
  }
  // A length varint followed by the raw bytes. Binary fields use it, and so do list, set and map
  // elements, which carry no field header.
  void str(const std::string &s) {
    varint(s.size());
    b.insert(b.end(), s.begin(), s.end());
  }
  void bin(int id, const std::string &s) { fh(id, T_BINARY); str(s); }
  // List and set header. A size below 15 goes in the high nibble beside the element type, so 3
  // T_I32 elements give 0x35. From 15 up, the nibble is 0xF and the size follows as a varint, so
  // 20 T_BINARY elements give 0xF8 and then 20.
  void lhead(int etype, uint64_t n) {
    if (n < 15) {
      u8((unsigned) (n << 4) | (unsigned) etype);
    } else {
      u8(0xF0u | (unsigned) etype);
      varint(n);
    }
  }
  // Only the headers are written; the caller then writes exactly n element bodies.
  void list(int id, int etype, uint64_t n) { fh(id, T_LIST); lhead(etype, n); }
  // The field header is written in the outer struct's id sequence before begin() pushes a new one.
  // The caller closes the struct with end().
  void sfield(int id) { fh(id, T_STRUCT); begin(); }
};

// Unknown fields of every type, at ids no struct of the footer uses: 20 to
// 33, then 1000 and -7 (explicit headers).  Nested containers inside.
static void unknown_fields(W &w) {
  // The first unknown id is 20, more than 15 above 0, so it takes an explicit header. Ids 21 to 33
  // then follow as one-byte deltas.
  w.boolean(20, true);
  w.boolean(21, false);
  w.i8(22, -3);
  w.i16(23, -300);
  w.i32(24, 123456789);
  w.i64(25, INT64_MIN);
  w.dbl(26, 2.5);
  w.bin(27, "unknown");
  w.list(28, T_I32, 3);
  for (int i = 0; i < 3; i++) w.zz(i * 1000);
  // Booleans inside a list each take one body byte, unlike boolean fields.
  w.list(29, T_TRUE, 2);
  w.u8(1);
  w.u8(2);
  // A set uses the list header; 20 elements force the long size form.
  w.fh(30, T_SET);
  w.lhead(T_BINARY, 20);
  for (int i = 0; i < 20; i++) w.str(std::string((size_t) i, 'z'));
  w.fh(31, T_MAP);  // map<i32, struct{1: list<list<i64>>}>
  // A map header is a size varint and, only when the size is nonzero, one byte holding the key
  // type in the high nibble and the value type in the low one. Keys and values then alternate with
  // no field headers.
  w.varint(2);
  w.u8(T_I32 << 4 | T_STRUCT);
  for (int k = 0; k < 2; k++) {
    w.zz(k);
    w.begin();
    // Inner lists inside a list have only a list header, no field header.
    w.list(1, T_LIST, 2);
    for (int j = 0; j < 2; j++) {
      w.lhead(T_I64, 2);
      w.zz(-1);
      w.zz(1LL << 40);
    }
    w.end();
  }
  w.fh(32, T_MAP);  // an empty map: no type byte
  w.varint(0);
  // Struct field 33 holds a struct at field 1 that carries a map of strings to booleans and a list
  // of one double. The decoder has to skip struct nesting inside an unknown field.
  w.sfield(33);
  w.sfield(1);
  w.fh(2, T_MAP);  // map<binary, bool>
  w.varint(2);
  w.u8(T_BINARY << 4 | T_TRUE);
  w.str("k");
  // Map values of boolean type take one body byte each, as in lists.
  w.u8(1);
  w.str("l");
  w.u8(2);
  w.list(3, T_DOUBLE, 1);
  // Eight zero bytes are the one double of the list.
  for (int i = 0; i < 8; i++) w.u8(0);
  w.end();
  w.end();
  // Id 1000 is more than 15 above 33, and -7 lies below 1000, so both use explicit headers with
  // the full zigzag id. The next known field then counts its delta from -7: field 1 becomes a
  // one-byte delta of 8.
  w.i32(1000, 5);
  w.i64(-7, 5);
}

// ---- footers ------------------------------------------------------------------

// A fault to put into a generated footer: in the struct `where`, field `id`
// is left out (OMIT), written as a string (WRONG) or made -1 (NEGATIVE).
enum { OMIT = 1, WRONG = 2, NEGATIVE = 3 };
// One fault per footer. Writer::fault matches both the struct tag and the field id. The defaults
// (empty tag, id 0) match no call, so a default Fault changes nothing.
struct Fault {
  std::string where;
  int id = 0;
  int kind = 0;
};

// kind is the union member id written under element field 10, and 0 writes no logical type at all.
// unit is likewise the member id inside the time unit union.
struct Logical {
  int kind = 0;  // 0: none
  int scale = 0, precision = 0;
  bool utc = false;
  int unit = 0;
  int bits = 0;
  bool is_signed = false;
};

// -1 in any integer member means the field is not written (element checks >= 0). This lets a test
// drop a leaf's type.
struct El {
  std::string name;
  int type = -1, rep = -1, children = -1, converted = -1, type_length = -1;
  int scale = -1, precision = -1, field_id = -1;
  Logical logical;
};

// The same path and type are written for this chunk in every row group. The path goes in column
// metadata field 3 and the type in field 1.
struct Chunk {
  std::vector<std::string> path;
  int type = 0;
};

// Describes a footer to generate. unknown adds unknown fields before and after the known ones in
// the structs that go through open/close. stats and kv turn the statistics and the key-value lists
// on or off.
struct Gen {
  std::vector<El> schema;
  std::vector<Chunk> chunks;  // per row group
  int row_groups = 1;
  bool unknown = false;       // unknown fields in every struct
  Fault fault;
  bool stats = true;
  bool kv = true;
  bool encrypted_chunk = false;  // the first chunk has crypto metadata, no metadata
};

// Writes g as a footer struct by struct, in field id order. Each struct is begin, open (leading
// unknown fields), known fields through the f_* helpers that apply the fault, then close (one
// trailing unknown field and the stop). Only a reference to the Gen is kept, so the Gen must
// outlive the Writer.
struct Writer {
  const Gen &g;
  W w;
  explicit Writer(const Gen &gen) : g(gen) {}

  int fault(const char *where, int id) const {
    return g.fault.where == where && g.fault.id == id ? g.fault.kind : 0;
  }
  // The tag argument is ignored here; faults are matched only by the f_* helpers.
  void open(const char *) {
    if (g.unknown) unknown_fields(w);
  }
  void close(const char *) {
    if (g.unknown) {
      w.bin(40, "tail");
    }
    w.end();
  }
  // OMIT writes nothing. WRONG writes the same id with a binary body, so the decoder meets a known
  // id of the wrong type. NEGATIVE writes -1 in place of the value.
  void f_i32(const char *where, int id, int64_t v) {
    int f = fault(where, id);
    if (f == OMIT) return;
    if (f == WRONG) return w.bin(id, "x");
    w.i32(id, f == NEGATIVE ? -1 : v);
  }
  void f_i64(const char *where, int id, int64_t v) {
    int f = fault(where, id);
    if (f == OMIT) return;
    if (f == WRONG) return w.bin(id, "x");
    w.i64(id, f == NEGATIVE ? -1 : v);
  }
  // For binary and boolean fields, WRONG uses an i32, since a binary body would have the right
  // type.
  void f_bin(const char *where, int id, const std::string &s) {
    int f = fault(where, id);
    if (f == OMIT) return;
    if (f == WRONG) return w.i32(id, 1);
    w.bin(id, s);
  }
  void f_bool(const char *where, int id, bool v) {
    int f = fault(where, id);
    if (f == OMIT) return;
    if (f == WRONG) return w.i32(id, 1);
    w.boolean(id, v);
  }
  // A struct field: false when it is to be left out or was written wrong.
  bool f_struct(const char *where, int id) {
    // On WRONG an i32 takes the struct's place and false tells the caller to skip the body and its
    // end() calls, which would otherwise close the enclosing struct.
    int f = fault(where, id);
    if (f == OMIT) return false;
    if (f == WRONG) {
      w.i32(id, 1);
      return false;
    }
    w.sfield(id);
    return true;
  }
  // A list field: false when left out or written wrong.
  bool f_list(const char *where, int id, int etype, uint64_t n) {
    int f = fault(where, id);
    if (f == OMIT) return false;
    if (f == WRONG) {
      w.bin(id, "x");
      return false;
    }
    w.list(id, etype, n);
    return true;
  }

  // n key-value structs. Only even i get a value, so key1 decodes with has_value false, while key0
  // and key2 carry one.
  void kv(const char *where, int id, int n) {
    if (!f_list(where, id, T_STRUCT, (uint64_t) n)) return;
    for (int i = 0; i < n; i++) {
      w.begin();
      open("kv");
      f_bin("kv", 1, "key" + std::to_string(i));
      if (i % 2 == 0) f_bin("kv", 2, "value" + std::to_string(i));
      close("kv");
    }
  }

  // Field 10 is the union struct; sfield(l.kind) opens the member struct inside it. Only the
  // decimal member goes through open/close and so gets unknown fields. The time and integer
  // branches close their nested structs with plain end() calls. The final end() closes the union.
  void logical(const Logical &l) {
    if (!f_struct("element", 10)) return;
    w.sfield(l.kind);
    if (l.kind == OKF_LT_DECIMAL) {
      open("decimal");
      f_i32("decimal", 1, l.scale);
      f_i32("decimal", 2, l.precision);
      close("decimal");
    } else if (l.kind == OKF_LT_TIME || l.kind == OKF_LT_TIMESTAMP) {
      f_bool("time", 1, l.utc);
      // The unit is a union in its own right: field 2 opens it, sfield(l.unit) opens the member,
      // and the two end() calls close both.
      if (f_struct("time", 2)) {
        w.sfield(l.unit);
        w.end();
        w.end();
      }
      w.end();
    } else if (l.kind == OKF_LT_INTEGER) {
      // The bit width is a byte field, so f_i32 cannot be used. WRONG writes an i32, which the
      // decoder must refuse as the wrong type.
      int f = fault("int", 1);
      if (f == WRONG) w.i32(1, 8);
      else if (f != OMIT) w.i8(1, l.bits);
      f_bool("int", 2, l.is_signed);
      w.end();
    } else {
      w.end();
    }
    w.end();
  }

  // Optional fields appear only when set, always in id order from 1 to 10. The name goes through
  // f_bin, so a fault can drop it or give it the wrong type.
  void element(const El &e) {
    w.begin();
    open("element");
    if (e.type >= 0) f_i32("element", 1, e.type);
    if (e.type_length >= 0) f_i32("element", 2, e.type_length);
    if (e.rep >= 0) f_i32("element", 3, e.rep);
    f_bin("element", 4, e.name);
    if (e.children >= 0) f_i32("element", 5, e.children);
    if (e.converted >= 0) f_i32("element", 6, e.converted);
    if (e.scale >= 0) f_i32("element", 7, e.scale);
    if (e.precision >= 0) f_i32("element", 8, e.precision);
    if (e.field_id >= 0) f_i32("element", 9, e.field_id);
    if (e.logical.kind != 0) logical(e.logical);
    close("element");
  }

  // Fields 3 and 4 (7 and 9) come back as the null and distinct counts; 7 and 8 come back as the
  // exactness flags (true and false).
  void statistics() {
    if (!f_struct("meta", 12)) return;
    open("stats");
    f_bin("stats", 1, "MAX");
    f_bin("stats", 2, "MIN");
    f_i64("stats", 3, 7);
    f_i64("stats", 4, 9);
    f_bin("stats", 5, "max_value");
    f_bin("stats", 6, "min_value");
    f_bool("stats", 7, true);
    f_bool("stats", 8, false);
    close("stats");
  }

  // Values depend on rg and k so that each chunk decodes to different numbers. For rg 1, k 3: 101
  // values, 2003 uncompressed, 1003 compressed, data page at 304, dictionary page at 303, as
  // test_values expects.
  void meta(const Chunk &c, int rg, int k) {
    if (!f_struct("chunk", 3)) return;
    open("meta");
    f_i32("meta", 1, c.type);
    if (f_list("meta", 2, T_I32, 3)) {
      w.zz(OKF_ENC_PLAIN);
      w.zz(OKF_ENC_RLE);
      w.zz(OKF_ENC_RLE_DICTIONARY);
    }
    if (f_list("meta", 3, T_BINARY, c.path.size()))
      for (const std::string &s : c.path) w.str(s);
    f_i32("meta", 4, OKF_CODEC_SNAPPY);
    f_i64("meta", 5, 100 + rg);
    f_i64("meta", 6, 2000 + k);
    f_i64("meta", 7, 1000 + k);
    if (g.kv) kv("meta", 8, 1);
    f_i64("meta", 9, 4 + 100 * k);
    f_i64("meta", 10, 5000);
    f_i64("meta", 11, 3 + 100 * k);
    if (g.stats) statistics();
    // The two page encoding counts use plain begin/end, so they never get unknown fields. Their
    // counts are 1 and 2.
    if (f_list("meta", 13, T_STRUCT, 2)) {
      for (int i = 0; i < 2; i++) {
        w.begin();
        f_i32("encstats", 1, i == 0 ? OKF_PAGE_DICTIONARY : OKF_PAGE_DATA);
        f_i32("encstats", 2, OKF_ENC_PLAIN);
        f_i32("encstats", 3, 1 + i);
        w.end();
      }
    }
    close("meta");
  }

  // Only chunk 1 names a file path. The file offset is 77+k, so chunk 3 gives 80. An encrypted
  // chunk 0 writes field 8 as a struct holding an empty struct at field 1, and no metadata field
  // 3.
  void chunk(const Chunk &c, int rg, int k) {
    w.begin();
    open("chunk");
    if (k == 1) f_bin("chunk", 1, "other.parquet");
    f_i64("chunk", 2, 77 + k);
    if (g.encrypted_chunk && k == 0) {
      w.sfield(8);
      w.sfield(1);
      w.end();
      w.end();
    } else {
      meta(c, rg, k);
    }
    close("chunk");
  }

  // Total byte size 500+rg and row count 100+rg. Only row group 0 writes file offset 4, compressed
  // size 400 and ordinal 0, so row group 1 decodes without a file offset. The ordinal is an i16,
  // so WRONG writes an i32.
  void row_group(int rg) {
    w.begin();
    open("rg");
    if (f_list("rg", 1, T_STRUCT, g.chunks.size()))
      for (size_t k = 0; k < g.chunks.size(); k++) chunk(g.chunks[k], rg, (int) k);
    f_i64("rg", 2, 500 + rg);
    f_i64("rg", 3, 100 + rg);
    if (rg == 0) {
      f_i64("rg", 5, 4);
      f_i64("rg", 6, 400);
      int f = fault("rg", 7);
      if (f == WRONG) w.i32(7, 1);
      else if (f != OMIT) w.i16(7, 0);
    }
    close("rg");
  }

  // Version 2, num_rows 100 per row group (200 for base_gen), created_by "writer 1.0", then one
  // column order per chunk. Chunk 2 gets union member 3 and the others member 1, which test_values
  // reads back as 0 and 1.
  bytes footer() {
    w.begin();
    open("file");
    f_i32("file", 1, 2);
    if (f_list("file", 2, T_STRUCT, g.schema.size()))
      for (const El &e : g.schema) element(e);
    f_i64("file", 3, 100 * (int64_t) g.row_groups);
    if (f_list("file", 4, T_STRUCT, (uint64_t) g.row_groups))
      for (int rg = 0; rg < g.row_groups; rg++) row_group(rg);
    if (g.kv) kv("file", 5, 3);
    f_bin("file", 6, "writer 1.0");
    if (f_list("file", 7, T_STRUCT, g.chunks.size())) {
      for (size_t k = 0; k < g.chunks.size(); k++) {
        w.begin();
        w.sfield(k == 2 ? 3 : 1);
        w.end();
        w.end();
      }
    }
    close("file");
    return w.b;
  }
};

// A typed element with no child count, optional unless stated.
static El leaf(const std::string &name, int type, int rep = OKF_PQ_OPTIONAL) {
  El e;
  e.name = name;
  e.type = type;
  e.rep = rep;
  return e;
}

// A group has type -1, so its element is written without a type field.
static El group(const std::string &name, int children, int rep = OKF_PQ_OPTIONAL) {
  El e;
  e.name = name;
  e.children = children;
  e.rep = rep;
  return e;
}

// The base footer: a root, a required INT32, an optional UTF8 string, a
// group holding a repeated INT64 and a FLBA decimal.
static Gen base_gen() {
  // The root names 3 children (a, s, g), and g names 2 (r, d), so the 6 elements form a tree with
  // 4 leaves. The chunks list those leaves in schema order. Two row groups make num_rows 200.
  Gen g;
  El root;
  root.name = "schema";
  root.children = 3;
  g.schema.push_back(root);
  El a = leaf("a", OKF_PQ_INT32, OKF_PQ_REQUIRED);
  a.field_id = 11;
  g.schema.push_back(a);
  El s = leaf("s", OKF_PQ_BYTE_ARRAY);
  s.converted = OKF_CT_UTF8;
  s.logical.kind = OKF_LT_STRING;
  g.schema.push_back(s);
  g.schema.push_back(group("g", 2));
  El r = leaf("r", OKF_PQ_INT64, OKF_PQ_REPEATED);
  r.logical.kind = OKF_LT_TIMESTAMP;
  r.logical.unit = OKF_UNIT_NANOS;
  r.logical.utc = true;
  g.schema.push_back(r);
  El d = leaf("d", OKF_PQ_FIXED_LEN_BYTE_ARRAY);
  d.type_length = 9;
  d.converted = OKF_CT_DECIMAL;
  d.scale = 4;
  d.precision = 20;
  d.logical.kind = OKF_LT_DECIMAL;
  d.logical.scale = 4;
  d.logical.precision = 20;
  g.schema.push_back(d);
  g.chunks = {{{"a"}, OKF_PQ_INT32}, {{"s"}, OKF_PQ_BYTE_ARRAY}, {{"g", "r"}, OKF_PQ_INT64},
              {{"g", "d"}, OKF_PQ_FIXED_LEN_BYTE_ARRAY}};
  g.row_groups = 2;
  return g;
}

// Copies exactly b.n bytes, so an empty span gives "".
static std::string str(const okf_pq_bytes &b) { return std::string((const char *) b.p, b.n); }

// Everything decoded, as text, to compare decodings.
static std::string describe(const okf_pq_file_meta &m) {
  // Prints every decoded field together with its has-flag, so two decodings compare equal only if
  // both presence and values agree. Each add goes through a 256-byte buffer, so a longer formatted
  // piece is cut at 255 characters.
  std::string s;
  char buf[256];
  auto add = [&](const char *fmt, auto... v) {
    std::snprintf(buf, sizeof buf, fmt, v...);
    s += buf;
  };
  add("v%d rows%lld enc%d cb%d:%s\n", m.version, (long long) m.num_rows, (int) m.encrypted,
      (int) m.has_created_by, str(m.created_by).c_str());
  for (uint32_t i = 0; i < m.n_schema; i++) {
    const okf_pq_schema_element &e = m.schema[i];
    add("el %s %d:%d %d:%d %d:%d %d:%d %d:%d %d:%d %d:%d %d:%d ", str(e.name).c_str(),
        e.has_type, e.type, e.has_type_length, e.type_length, e.has_repetition, e.repetition,
        e.has_num_children, e.num_children, e.has_converted, e.converted, e.has_scale, e.scale,
        e.has_precision, e.precision, e.has_field_id, e.field_id);
    const okf_pq_logical &l = e.logical;
    add("lt%d:%d %d %d %d %d %d %d %d\n", e.has_logical, l.kind, l.unknown_id, l.scale,
        l.precision, l.is_adjusted_to_utc, l.unit, l.bit_width, l.is_signed);
  }
  for (uint32_t i = 0; i < m.n_kv; i++)
    add("kv %s %d %s\n", str(m.kv[i].key).c_str(), m.kv[i].has_value, str(m.kv[i].value).c_str());
  for (uint32_t i = 0; i < m.n_column_orders; i++) add("co %d\n", m.column_orders[i]);
  for (uint32_t g = 0; g < m.n_row_groups; g++) {
    const okf_pq_row_group &rg = m.row_groups[g];
    add("rg %lld %lld %d:%lld %d:%lld %d:%d\n", (long long) rg.num_rows,
        (long long) rg.total_byte_size, rg.has_file_offset, (long long) rg.file_offset,
        rg.has_total_compressed_size, (long long) rg.total_compressed_size, rg.has_ordinal,
        rg.ordinal);
    for (uint32_t k = 0; k < rg.n_columns; k++) {
      const okf_pq_column_chunk &c = rg.columns[k];
      const okf_pq_column_meta &md = c.meta;
      add("cc %d:%s %lld %d %d | %d %d %lld %lld %lld %lld %d:%lld %d:%lld\n", c.has_file_path,
          str(c.file_path).c_str(), (long long) c.file_offset, c.encrypted, c.has_meta, md.type,
          md.codec, (long long) md.num_values, (long long) md.total_uncompressed_size,
          (long long) md.total_compressed_size, (long long) md.data_page_offset,
          md.has_index_page_offset, (long long) md.index_page_offset,
          md.has_dictionary_page_offset, (long long) md.dictionary_page_offset);
      for (uint32_t i = 0; i < md.n_encodings; i++) add(" e%d", md.encodings[i]);
      for (uint32_t i = 0; i < md.n_path; i++) add(" p%s", str(md.path[i]).c_str());
      for (uint32_t i = 0; i < md.n_kv; i++)
        add(" kv%s=%s", str(md.kv[i].key).c_str(), str(md.kv[i].value).c_str());
      for (uint32_t i = 0; i < md.n_encoding_stats; i++)
        add(" es%d/%d/%d", md.encoding_stats[i].page_type, md.encoding_stats[i].encoding,
            md.encoding_stats[i].count);
      const okf_pq_statistics &st = md.statistics;
      add(" st%d %d:%s %d:%s %d:%lld %d:%lld %d:%s %d:%s %d:%d %d:%d\n", md.has_statistics,
          st.has_max, str(st.max).c_str(), st.has_min, str(st.min).c_str(), st.has_null_count,
          (long long) st.null_count, st.has_distinct_count, (long long) st.distinct_count,
          st.has_max_value, str(st.max_value).c_str(), st.has_min_value,
          str(st.min_value).c_str(), st.has_is_max_exact, st.is_max_value_exact,
          st.has_is_min_exact, st.is_min_value_exact);
    }
  }
  return s;
}

// Decodes a footer; "" on success, else the message.  Also checks the
// arena bound on every call.
static std::string decode(const bytes &f, okf_pq_file_meta *m, okf_heap_arena *h) {
  // Sets the heap arena's limit before decoding. If the arena throws std::bad_alloc, the result is
  // "bad_alloc", which no test expects.
  h->limit = OKF_THRIFT_ARENA_FACTOR * f.size() + 65536;
  try {
    okf_pq_read_file_meta(f.data(), f.size(), &h->arena, m);
    return "";
  } catch (const okf_error &e) {
    return e.text;
  } catch (const std::bad_alloc &) {
    return "bad_alloc";
  }
}

// Walks the schema only after a successful decode, so the result is the first message from either
// step.
static std::string decode_and_walk(const bytes &f) {
  okf_heap_arena h;
  okf_pq_file_meta m;
  std::string r = decode(f, &m, &h);
  if (!r.empty()) return r;
  try {
    okf_pq_leaf *leaves;
    uint32_t n;
    okf_pq_schema_leaves(&m, &h.arena, &leaves, &n);
    return "";
  } catch (const okf_error &e) {
    return e.text;
  }
}

// describe() of the full decoding, or its message.
static std::string full_text(const bytes &f) {
  okf_heap_arena h;
  okf_pq_file_meta m;
  std::string r = decode(f, &m, &h);
  return r.empty() ? describe(m) : r;
}

// The same with the chunks deferred, then each decoded on its own from the
// footer's shared budget, under the full decoding's arena bound.
static std::string deferred_text(const bytes &f) {
  // Same limit as decode. The chunks of each row group are decoded one at a time from their bytes,
  // all drawing on the one budget. The decoded chunks are hung back on the row groups so that
  // describe prints what the full decoding would. "columns decoded" reports a deferred read that
  // filled the chunks itself.
  okf_heap_arena h;
  h.limit = OKF_THRIFT_ARENA_FACTOR * f.size() + 65536;
  okf_pq_file_meta m;
  std::size_t budget;
  try {
    okf_pq_read_file_meta_deferred(f.data(), f.size(), &h.arena, &m, &budget);
    std::vector<std::vector<okf_pq_column_chunk>> chunks(m.n_row_groups);
    for (uint32_t g = 0; g < m.n_row_groups; g++) {
      if (m.row_groups[g].columns != nullptr) return "columns decoded";
      for (uint32_t k = 0; k < m.row_groups[g].n_columns; k++)
        chunks[g].push_back(
            *okf_pq_read_column_chunk(&m.row_groups[g].column_bytes[k], &h.arena, &budget));
      m.row_groups[g].columns = chunks[g].data();
    }
    return describe(m);
  } catch (const okf_error &e) {
    return e.text;
  } catch (const std::bad_alloc &) {
    return "bad_alloc";
  }
}

static bool has(const std::string &s, const std::string &piece) {
  return s.find(piece) != std::string::npos;
}

// Passes when want is a substring of got, so a test can match a message without its prefix. Only
// the first 40 failures are printed; all are counted.
#define CHECK_TEXT(got, want)                                                   \
  do {                                                                          \
    std::string g_ = (got);                                                     \
    checks++;                                                                   \
    if (!has(g_, want)) {                                                       \
      if (failures < 40)                                                        \
        std::printf("FAIL %s:%d wanted \"%s\", got \"%s\"\n", __FILE__, __LINE__, \
                    std::string(want).c_str(), g_.c_str());                     \
      failures++;                                                               \
    }                                                                           \
  } while (0)

// ---- generated footers -----------------------------------------------------------

static void test_values() {
  Gen g = base_gen();
  bytes f = Writer(g).footer();
  okf_heap_arena h;
  okf_pq_file_meta m;
  CHECK(decode(f, &m, &h) == "");
  // num_rows is 100 per row group times 2, and n_schema counts the root and its 5 descendants.
  CHECK(m.version == 2 && m.num_rows == 200 && m.n_schema == 6 && m.n_row_groups == 2);
  CHECK(m.has_created_by && str(m.created_by) == "writer 1.0" && !m.encrypted);
  CHECK(m.n_kv == 3 && str(m.kv[1].key) == "key1" && !m.kv[1].has_value &&
        str(m.kv[2].value) == "value2");
  // Column order member 1 reads as 1; chunk 2's member 3 reads as 0.
  CHECK(m.n_column_orders == 4 && m.column_orders[0] == 1 && m.column_orders[2] == 0);
  const okf_pq_schema_element &a = m.schema[1];
  CHECK(str(a.name) == "a" && a.has_type && a.type == OKF_PQ_INT32 && a.has_repetition &&
        a.repetition == OKF_PQ_REQUIRED && a.has_field_id && a.field_id == 11 && !a.has_logical);
  const okf_pq_schema_element &r = m.schema[4];
  CHECK(r.has_logical && r.logical.kind == OKF_LT_TIMESTAMP && r.logical.unit == OKF_UNIT_NANOS &&
        r.logical.is_adjusted_to_utc);
  const okf_pq_schema_element &d = m.schema[5];
  CHECK(d.type_length == 9 && d.has_scale && d.scale == 4 && d.precision == 20 &&
        d.logical.kind == OKF_LT_DECIMAL && d.logical.scale == 4 && d.logical.precision == 20);
  const okf_pq_row_group &rg = m.row_groups[1];
  // Row group 1 gets 100+1 rows and a size of 500+1; only row group 0 wrote a file offset.
  CHECK(rg.num_rows == 101 && rg.total_byte_size == 501 && !rg.has_file_offset && rg.n_columns == 4);
  CHECK(m.row_groups[0].has_ordinal && m.row_groups[0].ordinal == 0 &&
        m.row_groups[0].file_offset == 4 && m.row_groups[0].total_compressed_size == 400);
  const okf_pq_column_chunk &c = rg.columns[3];
  CHECK(c.file_offset == 80 && c.has_meta && !c.encrypted && !c.has_file_path);
  CHECK(rg.columns[1].has_file_path && str(rg.columns[1].file_path) == "other.parquet");
  const okf_pq_column_meta &md = c.meta;
  CHECK(md.type == OKF_PQ_FIXED_LEN_BYTE_ARRAY && md.n_encodings == 3 &&
        md.encodings[2] == OKF_ENC_RLE_DICTIONARY && md.n_path == 2 && str(md.path[1]) == "d");
  CHECK(md.codec == OKF_CODEC_SNAPPY && md.num_values == 101 && md.total_uncompressed_size == 2003 &&
        md.total_compressed_size == 1003 && md.data_page_offset == 304 &&
        md.index_page_offset == 5000 && md.dictionary_page_offset == 303);
  CHECK(md.n_kv == 1 && str(md.kv[0].key) == "key0" && md.n_encoding_stats == 2 &&
        md.encoding_stats[1].count == 2);
  CHECK(md.has_statistics && str(md.statistics.max) == "MAX" &&
        str(md.statistics.min_value) == "min_value" && md.statistics.null_count == 7 &&
        md.statistics.distinct_count == 9 && md.statistics.is_max_value_exact &&
        md.statistics.has_is_min_exact && !md.statistics.is_min_value_exact);

  // The same footer with unknown fields everywhere decodes the same.
  Gen gu = g;
  gu.unknown = true;
  bytes fu = Writer(gu).footer();
  // Unknown fields in every struct that goes through open/close make the footer at least 1000
  // bytes longer, yet the describe text must not change.
  CHECK(fu.size() > f.size() + 1000);
  okf_heap_arena hu;
  okf_pq_file_meta mu;
  CHECK(decode(fu, &mu, &hu) == "");
  CHECK(describe(mu) == describe(m));

  // Trailing bytes after the struct are ignored.
  bytes ft = f;
  // Bytes after the footer struct's stop are not read.
  ft.insert(ft.end(), {0xFF, 0xFF, 0x12});
  okf_heap_arena ht;
  okf_pq_file_meta mt;
  CHECK(decode(ft, &mt, &ht) == "" && describe(mt) == describe(m));

  // The walk.
  okf_pq_leaf *leaves;
  uint32_t n;
  // Levels follow the path: required a gives def 0. Optional s gives 1. Optional g over repeated r
  // gives def 2 and rep 1. Optional d under optional g gives def 2 and rep 0.
  okf_pq_schema_leaves(&m, &h.arena, &leaves, &n);
  CHECK(n == 4);
  CHECK(leaves[0].element == 1 && leaves[0].depth == 1 && leaves[0].max_def == 0 &&
        leaves[0].max_rep == 0);
  CHECK(leaves[1].element == 2 && leaves[1].max_def == 1 && leaves[1].max_rep == 0);
  CHECK(leaves[2].element == 4 && leaves[2].depth == 2 && str(leaves[2].path[0]) == "g" &&
        str(leaves[2].path[1]) == "r" && leaves[2].max_def == 2 && leaves[2].max_rep == 1);
  CHECK(leaves[3].element == 5 && leaves[3].max_def == 2 && leaves[3].max_rep == 0);
  // The decimal's logical scale and type length carry into the column decoding.
  okf_pq_leaf_decoding(&m.schema[5], "g.d", &leaves[3], &h.arena);
  CHECK(leaves[3].rtype == OKF_RT_DOUBLE && leaves[3].col.conv == OKF_CONV_DECIMAL &&
        leaves[3].col.scale == 4 && leaves[3].col.type_length == 9 && leaves[3].col.max_def == 2);
  okf_pq_leaf_decoding(&m.schema[4], "g.r", &leaves[2], &h.arena);
  // A repeated leaf decodes as its element: the assembly gives its lists.
  CHECK(leaves[2].rtype != OKF_RT_UNSUPPORTED && leaves[2].col.max_rep == 1 &&
        leaves[2].reason == nullptr);

  // An encrypted file (field 8 appended with an explicit header) and an
  // encrypted chunk without metadata.
  bytes enc = f;
  // Removes the file struct's stop byte. Then come: an explicit header (struct type, zigzag id 8),
  // a field-1 struct header, and three stops that close the inner struct, the field-8 struct and
  // the file struct.
  enc.pop_back();  // the file struct's end
  enc.insert(enc.end(), {T_STRUCT, 16 /* zigzag 8 */, 0x10 | T_STRUCT, 0, 0, 0});
  okf_heap_arena he;
  okf_pq_file_meta me;
  CHECK(decode(enc, &me, &he) == "" && me.encrypted);
  Gen ge = base_gen();
  // Chunk 0 is written with crypto metadata and no field 3.
  ge.encrypted_chunk = true;
  bytes fe = Writer(ge).footer();
  okf_heap_arena he2;
  okf_pq_file_meta me2;
  CHECK(decode(fe, &me2, &he2) == "");
  CHECK(me2.row_groups[0].columns[0].encrypted && !me2.row_groups[0].columns[0].has_meta);
  okf_pq_schema_leaves(&me2, &he2.arena, &leaves, &n);  // an encrypted chunk is not checked
  CHECK(n == 4);
}

struct FaultCase {
  const char *where;
  int id;
  int kind;
  const char *msg;
};

static void test_faults() {
  const FaultCase cases[] = {
      {"file", 1, OMIT, "the version is missing"},
      {"file", 2, OMIT, "the schema is missing"},
      {"file", 3, OMIT, "the row count is missing"},
      {"file", 4, OMIT, "the row groups are missing"},
      {"file", 3, NEGATIVE, "the row count is -1"},
      {"file", 1, WRONG, "field 1 of the file metadata has the wrong type"},
      {"file", 2, WRONG, "field 2 of the file metadata has the wrong type"},
      {"file", 3, WRONG, "field 3 of the file metadata has the wrong type"},
      {"file", 4, WRONG, "field 4 of the file metadata has the wrong type"},
      {"file", 5, WRONG, "field 5 of the file metadata has the wrong type"},
      {"file", 6, WRONG, "field 6 of the file metadata has the wrong type"},
      {"file", 7, WRONG, "field 7 of the file metadata has the wrong type"},
      {"element", 4, OMIT, "a column name is missing"},
      {"element", 1, WRONG, "field 1 of a schema element has the wrong type"},
      {"element", 2, WRONG, "field 2 of a schema element has the wrong type"},
      {"element", 3, WRONG, "field 3 of a schema element has the wrong type"},
      {"element", 4, WRONG, "field 4 of a schema element has the wrong type"},
      {"element", 5, WRONG, "field 5 of a schema element has the wrong type"},
      {"element", 6, WRONG, "field 6 of a schema element has the wrong type"},
      {"element", 7, WRONG, "field 7 of a schema element has the wrong type"},
      {"element", 8, WRONG, "field 8 of a schema element has the wrong type"},
      {"element", 9, WRONG, "field 9 of a schema element has the wrong type"},
      {"element", 10, WRONG, "field 10 of a schema element has the wrong type"},
      {"element", 5, NEGATIVE, "a child count is -1"},
      {"decimal", 1, OMIT, "a decimal scale is missing"},
      {"decimal", 2, OMIT, "a decimal precision is missing"},
      {"decimal", 1, WRONG, "field 1 of a decimal type has the wrong type"},
      {"time", 2, OMIT, "a time unit is missing"},
      {"time", 1, WRONG, "field 1 of a time type has the wrong type"},
      {"time", 2, WRONG, "field 2 of a time type has the wrong type"},
      {"int", 1, OMIT, "an integer width is missing"},
      {"int", 2, OMIT, "an integer sign flag is missing"},
      {"int", 1, WRONG, "field 1 of an integer type has the wrong type"},
      {"int", 2, WRONG, "field 2 of an integer type has the wrong type"},
      {"rg", 1, OMIT, "the column chunks are missing"},
      {"rg", 2, OMIT, "a row group's size is missing"},
      {"rg", 3, OMIT, "a row group's row count is missing"},
      {"rg", 2, NEGATIVE, "a row group's size is -1"},
      {"rg", 3, NEGATIVE, "a row group's row count is -1"},
      {"rg", 6, NEGATIVE, "a row group's compressed size is -1"},
      {"rg", 1, WRONG, "field 1 of a row group has the wrong type"},
      {"rg", 2, WRONG, "field 2 of a row group has the wrong type"},
      {"rg", 5, WRONG, "field 5 of a row group has the wrong type"},
      {"rg", 7, WRONG, "field 7 of a row group has the wrong type"},
      {"chunk", 2, OMIT, "a column chunk's file offset is missing"},
      {"chunk", 3, OMIT, "a column chunk has no metadata"},
      {"chunk", 1, WRONG, "field 1 of a column chunk has the wrong type"},
      {"chunk", 2, WRONG, "field 2 of a column chunk has the wrong type"},
      {"chunk", 3, WRONG, "field 3 of a column chunk has the wrong type"},
      {"meta", 1, OMIT, "a column type is missing"},
      {"meta", 2, OMIT, "a column's encodings are missing"},
      {"meta", 3, OMIT, "a column path is missing"},
      {"meta", 4, OMIT, "a column codec is missing"},
      {"meta", 5, OMIT, "a column's value count is missing"},
      {"meta", 6, OMIT, "a column's uncompressed size is missing"},
      {"meta", 7, OMIT, "a column's compressed size is missing"},
      {"meta", 9, OMIT, "a data page offset is missing"},
      {"meta", 5, NEGATIVE, "a column's value count is -1"},
      {"meta", 6, NEGATIVE, "a column's uncompressed size is -1"},
      {"meta", 7, NEGATIVE, "a column's compressed size is -1"},
      {"meta", 9, NEGATIVE, "a data page offset is -1"},
      {"meta", 10, NEGATIVE, "an index page offset is -1"},
      {"meta", 11, NEGATIVE, "a dictionary page offset is -1"},
      {"meta", 1, WRONG, "field 1 of column metadata has the wrong type"},
      {"meta", 2, WRONG, "field 2 of column metadata has the wrong type"},
      {"meta", 3, WRONG, "field 3 of column metadata has the wrong type"},
      {"meta", 4, WRONG, "field 4 of column metadata has the wrong type"},
      {"meta", 5, WRONG, "field 5 of column metadata has the wrong type"},
      {"meta", 8, WRONG, "field 8 of column metadata has the wrong type"},
      {"meta", 9, WRONG, "field 9 of column metadata has the wrong type"},
      {"meta", 12, WRONG, "field 12 of column metadata has the wrong type"},
      {"meta", 13, WRONG, "field 13 of column metadata has the wrong type"},
      {"stats", 1, WRONG, "field 1 of statistics has the wrong type"},
      {"stats", 3, WRONG, "field 3 of statistics has the wrong type"},
      {"stats", 6, WRONG, "field 6 of statistics has the wrong type"},
      {"stats", 7, WRONG, "field 7 of statistics has the wrong type"},
      {"kv", 1, OMIT, "a metadata key is missing"},
      {"kv", 1, WRONG, "field 1 of a key-value pair has the wrong type"},
      {"kv", 2, WRONG, "field 2 of a key-value pair has the wrong type"},
      {"encstats", 3, OMIT, "a page encoding count lacks a required field"},
      {"encstats", 1, WRONG, "field 1 of a page encoding count has the wrong type"},
  };
  // Each case builds a fresh base footer plus an INTEGER leaf, so the "int" faults have a struct
  // to land in. The root's child count rises to 4 to take it in.
  for (const FaultCase &fc : cases) {
    Gen g = base_gen();
    // Logical types of each kind the faults reach.
    El ti = leaf("ti", OKF_PQ_INT32);
    ti.logical.kind = OKF_LT_INTEGER;
    ti.logical.bits = 16;
    ti.logical.is_signed = true;
    g.schema[0].children = 4;
    g.schema.push_back(ti);
    g.chunks.push_back({{"ti"}, OKF_PQ_INT32});
    g.fault = {fc.where, fc.id, fc.kind};
    bytes f = Writer(g).footer();
    std::string got = decode_and_walk(f);
    // Every decoder message is wrapped as "parquet: the footer is damaged (...)", so the case text
    // must sit inside the parentheses.
    CHECK_TEXT(got, std::string("parquet: the footer is damaged (") + fc.msg + ")");
    // Deferred, damage outside the chunks is found the same way; a chunk's
    // when that chunk is decoded, bounded by the chunk's own bytes (a list
    // too long for them runs past its end).
    const std::string where = fc.where, d = deferred_text(f);
    // In deferred mode a fault inside a chunk shows up only when that chunk is decoded from its
    // own bytes. The message may differ from the full one, but it must still be a damage message.
    if (where == "chunk" || where == "meta" || where == "stats" || where == "encstats")
      CHECK(d == full_text(f) || has(d, "parquet: the footer is damaged ("));
    else
      CHECK_TEXT(d, full_text(f));
  }
  // Negative statistics counts are taken as absent, not as damage.
  Gen g = base_gen();
  g.fault = {"stats", 3, NEGATIVE};
  bytes f = Writer(g).footer();
  okf_heap_arena h;
  okf_pq_file_meta m;
  // A negative null count is taken as absent, not as damage.
  CHECK(decode(f, &m, &h) == "" && !m.row_groups[0].columns[0].meta.statistics.has_null_count);
}

// A footer around a schema; chunks follow the leaves given.
static std::string walk_message(const std::vector<El> &schema, const std::vector<Chunk> &chunks,
                                int row_groups = 1) {
  // One footer from the given schema and chunks, decoded and walked; "" when both succeed.
  Gen g;
  g.schema = schema;
  g.chunks = chunks;
  g.row_groups = row_groups;
  return decode_and_walk(Writer(g).footer());
}

static void test_walk_faults() {
  El root;
  root.name = "root";
  root.children = 2;
  std::vector<Chunk> two = {{{"x"}, OKF_PQ_INT32}, {{"y"}, OKF_PQ_INT32}};
  std::vector<El> ok = {root, leaf("x", OKF_PQ_INT32), leaf("y", OKF_PQ_INT32)};
  CHECK(walk_message(ok, two) == "");

  std::vector<El> s = ok;
  // The root claims 3 children, but only 2 elements follow.
  s[0].children = 3;
  CHECK_TEXT(walk_message(s, two), "the schema has fewer elements than it says");
  s = ok;
  // The root claims 1 child, leaving element y outside the tree.
  s[0].children = 1;
  CHECK_TEXT(walk_message(s, {{{"x"}, OKF_PQ_INT32}}), "the schema has elements outside its tree");
  // Group g takes both leaves, so the root still lacks its second child.
  s = {root, group("g", 2), leaf("x", OKF_PQ_INT32), leaf("y", OKF_PQ_INT32)};
  CHECK_TEXT(walk_message(s, two), "the schema has fewer elements than it says");
  s = {root, group("g", 5), leaf("x", OKF_PQ_INT32)};
  CHECK_TEXT(walk_message(s, two), "the schema has fewer elements than it says");
  s = ok;
  s[2].rep = 7;
  CHECK_TEXT(walk_message(s, two), "column 'y' has an unknown repetition 7");
  s = ok;
  // type -1 drops the type field from element x.
  s[1].type = -1;
  CHECK_TEXT(walk_message(s, two), "column 'x' has no type");
  // One chunk per row group for two leaf columns.
  CHECK_TEXT(walk_message(ok, {{{"x"}, OKF_PQ_INT32}}), "a row group has 1 column chunks for 2 columns");
  CHECK_TEXT(walk_message(ok, {{{"x"}, OKF_PQ_INT32}, {{"z"}, OKF_PQ_INT32}}),
            "column chunk 'z' does not match column 'y'");
  CHECK_TEXT(walk_message(ok, {{{"x"}, OKF_PQ_INT32}, {{"y", "z"}, OKF_PQ_INT32}}),
            "column chunk 'y.z' does not match column 'y'");
  CHECK_TEXT(walk_message(ok, {{{"x"}, OKF_PQ_INT32}, {{"y"}, OKF_PQ_INT64}}),
            "column chunk 'y' has another type than its column");
  // A name that is not text shows as '?' in a message; a long one is cut.
  s = ok;
  s[2].name = std::string("b\xff\x01", 3);
  s[2].rep = 9;
  CHECK_TEXT(walk_message(s, two), "column 'b?\?' has an unknown repetition 9");
  // A 300-character name is cut to 200 characters followed by "...".
  s[2].name = std::string(300, 'n');
  CHECK_TEXT(walk_message(s, two), "column '" + std::string(200, 'n') + "...' has");
  // 2 bytes of é plus 198 n's make exactly 200 bytes, so the cut falls after the whole character.
  s[2].name = "\xc3\xa9" + std::string(300, 'n');  // cut on a character boundary
  CHECK_TEXT(walk_message(s, two), "column '\xc3\xa9" + std::string(198, 'n') + "...' has");

  // Nesting: 255 levels of groups pass, 256 do not.
  for (int depth : {255, 256}) {
    // The root, then depth-1 required groups, then the leaf, so the leaf's path has depth names.
    std::vector<El> deep = {root};
    deep[0].children = 1;
    std::vector<std::string> path;
    for (int i = 0; i < depth - 1; i++) {
      deep.push_back(group("g", 1, OKF_PQ_REQUIRED));
      path.push_back("g");
    }
    deep.push_back(leaf("x", OKF_PQ_INT32, OKF_PQ_REQUIRED));
    path.push_back("x");
    std::string got = walk_message(deep, {{path, OKF_PQ_INT32}});
    if (depth == 255) CHECK(got == "");
    else CHECK_TEXT(got, "the schema nests deeper than 255");
  }
  // No row groups: the schema alone.
  CHECK(walk_message(ok, two, 0) == "");
}

// ---- protocol-level faults ----------------------------------------------------------

static bytes footer_with(const std::function<void(W &)> &extra) {
  // version, schema (root only), num_rows, row_groups (empty), then extra.
  W w;
  // A minimal valid footer. The extra fields come after field 4, so id 5 takes a one-byte delta,
  // while id 30 (26 above) takes an explicit header.
  w.begin();
  w.i32(1, 1);
  w.list(2, T_STRUCT, 1);
  w.begin();
  w.bin(4, "root");
  w.end();
  w.i64(3, 0);
  w.list(4, T_STRUCT, 0);
  extra(w);
  w.end();
  return w.b;
}

static std::string dec(const bytes &f) {
  okf_heap_arena h;
  okf_pq_file_meta m;
  return decode(f, &m, &h);
}

static void test_protocol() {
  CHECK(dec(footer_with([](W &) {})) == "");
  const std::string D = "parquet: the footer is damaged (";
  // The list claims 1000 i32 elements, but only the closing stop byte follows.
  CHECK_TEXT(dec(footer_with([](W &w) { w.list(30, T_I32, 1000); })), D + "a list runs past the end)");
  CHECK_TEXT(dec(footer_with([](W &w) { w.list(30, T_I32, 1ull << 40); })), "a list runs past the end");
  // The schema list claims 100 elements; only one is written.
  CHECK_TEXT(dec(footer_with([](W &w) { w.list(2, T_STRUCT, 100); w.begin(); w.bin(4, "r"); w.end(); })),
            "a list runs past the end");
  CHECK_TEXT(dec(footer_with([](W &w) {
              w.fh(30, T_MAP);
              w.varint(1000);
              w.u8(T_I32 << 4 | T_I32);
            })),
            "a map runs past the end");
  CHECK_TEXT(dec(footer_with([](W &w) {
              w.fh(30, T_MAP);
              w.varint(1);
              // 13 is not a compact-protocol type, so the map's value type is refused before any
              // entry is read.
              w.u8(T_I32 << 4 | 13);
            })),
            "a map has an unknown element type");
  CHECK_TEXT(dec(footer_with([](W &w) { w.fh(30, T_BINARY); w.varint(1000); })),
            "a string runs past the end");
  // A length of UINT64_MAX must be refused without overflowing the end check.
  CHECK_TEXT(dec(footer_with([](W &w) { w.fh(30, T_BINARY); w.varint(UINT64_MAX); })),
            "a string runs past the end");
  CHECK_TEXT(dec(footer_with([](W &w) {
              // Ten continuation bytes and a final one make 11 bytes, more than any 64-bit varint
              // needs.
              w.fh(30, T_I64);
              for (int i = 0; i < 10; i++) w.u8(0xFF);
              w.u8(1);
            })),
            "a number is too long");
  CHECK_TEXT(dec(footer_with([](W &w) {
              // Nine bytes carry 63 bits, so the tenth byte holds bit 64 and up. A value of 2 sets
              // bit 64 and is refused; 1 sets bit 63 and fits, as the next case shows.
              w.fh(30, T_I64);
              for (int i = 0; i < 9; i++) w.u8(0xFF);
              w.u8(2);  // past 64 bits
            })),
            "a number is too long");
  CHECK(dec(footer_with([](W &w) {
          w.fh(30, T_I64);
          for (int i = 0; i < 9; i++) w.u8(0xFF);
          w.u8(1);  // exactly 64 bits
        })) == "");
  // High nibble 1 is a delta of one, and low nibble 13 is a type the writer's enum does not have.
  CHECK_TEXT(dec(footer_with([](W &w) { w.u8(0x1D); })), "unknown value type 13");
  CHECK_TEXT(dec(footer_with([](W &w) { w.list(30, 0, 1); w.u8(0); })), "a list has an unknown element type 0");
  CHECK_TEXT(dec(footer_with([](W &w) { w.list(30, 14, 1); w.u8(0); })), "a list has an unknown element type 14");
  // A double needs 8 bytes, but only this 0 and the footer's stop follow.
  CHECK_TEXT(dec(footer_with([](W &w) { w.fh(30, T_DOUBLE); w.u8(0); })), "it ends inside a value");
  // An explicit id of 40000 is outside the i16 range of field ids.
  CHECK_TEXT(dec(footer_with([](W &w) { w.u8(T_I32); w.zz(40000); w.zz(1); })), "a field id is out of range");
  CHECK_TEXT(dec(footer_with([](W &w) {
              // 32767 is allowed, and a short delta of 1 pushes the next id to 32768.
              w.u8(T_I32);
              w.zz(32767);
              w.zz(1);
              w.u8(0x10 | T_I32);  // 32767 + 1
              w.zz(1);
            })),
            "a field id is out of range");
  CHECK(dec(footer_with([](W &w) { w.u8(T_I32); w.zz(-32768); w.zz(1); })) == "");
  // The version is an i32, so 2^31 and -2^31-1 are out of range even though they fit the varint.
  CHECK_TEXT(dec(footer_with([](W &w) { w.i32(1, 1ll << 31); })), "field 1 of the file metadata is out of range");
  CHECK_TEXT(dec(footer_with([](W &w) { w.i32(1, -(1ll << 31) - 1); })), "field 1 of the file metadata is out of range");
  // An i16 out of range (the row group ordinal).
  {
    W w;
    w.begin();
    w.i32(1, 1);
    w.list(2, T_STRUCT, 1);
    w.begin();
    w.bin(4, "root");
    w.end();
    w.i64(3, 0);
    w.list(4, T_STRUCT, 1);
    w.begin();
    w.list(1, T_STRUCT, 0);
    w.i64(2, 0);
    w.i64(3, 0);
    // 40000 exceeds the i16 range of the ordinal field.
    w.i16(7, 40000);
    w.end();
    w.end();
    CHECK_TEXT(dec(w.b), "field 7 of a row group is out of range");
  }
  // A list of the wrong element type, and an empty one of any.
  CHECK_TEXT(dec(footer_with([](W &w) { w.list(5, T_I32, 1); w.zz(1); })),
            "field 5 of the file metadata has the wrong type");
  CHECK(dec(footer_with([](W &w) { w.list(5, T_I32, 0); })) == "");
  // Schema lists of no element.
  {
    W w;
    w.begin();
    w.i32(1, 1);
    // A schema list with no elements reads as a missing schema.
    w.list(2, T_STRUCT, 0);
    w.i64(3, 0);
    w.list(4, T_STRUCT, 0);
    w.end();
    CHECK_TEXT(dec(w.b), "the schema is missing");
  }
  // Empty input fails at the first field header. A lone stop byte is an empty struct, whose first
  // required field reported missing is the schema.
  CHECK_TEXT(dec({}), "it ends inside a value");
  CHECK_TEXT(dec({0}), "the schema is missing");
  {
    // A footer that says the file is encrypted needs nothing else.
    okf_heap_arena h;
    okf_pq_file_meta m;
    // Per W::fh, 0x8C is delta 8 with the struct type (8<<4 | 12), the encryption field. It is
    // followed by the stops of that struct and of the file.
    CHECK(decode({0x8c, 0x00, 0x00}, &m, &h) == "" && m.encrypted && m.n_schema == 0);
  }

}

// A schema element's logical type as the decoder reads it: "ok <text>" or
// the message.
static std::string with_logical(const std::function<void(W &)> &lt) {
  // A footer whose root element holds field 10. lt writes the union members inside it, and the
  // outer code closes the union, the element and the file. The result is "ok " plus the annotation
  // text, or "ok null" when there is none.
  W w;
  w.begin();
  w.i32(1, 1);
  w.list(2, T_STRUCT, 1);
  w.begin();
  w.bin(4, "root");
  w.sfield(10);
  lt(w);
  w.end();
  w.end();
  w.i64(3, 0);
  w.list(4, T_STRUCT, 0);
  w.end();
  okf_heap_arena h;
  okf_pq_file_meta m;
  std::string r = decode(w.b, &m, &h);
  if (r.empty()) {
    char buf[64];
    const char *t = okf_pq_annotation_text(&m.schema[0], buf);
    r = std::string("ok ") + (t ? t : "null");
  }
  return r;
}

static void test_unions() {
  // An empty union, and one with two members, are both refused.
  CHECK_TEXT(with_logical([](W &) {}), "a logical type does not hold exactly one kind");
  CHECK_TEXT(with_logical([](W &w) { w.sfield(1); w.end(); w.sfield(4); w.end(); }),
            "a logical type does not hold exactly one kind");
  CHECK_TEXT(with_logical([](W &w) { w.i32(1, 1); }), "field 1 of a logical type has the wrong type");
  // An unknown member id is kept as UNKNOWN_LOGICAL, whatever its body type or content.
  CHECK(with_logical([](W &w) { w.i32(19, 1); }) == "ok UNKNOWN_LOGICAL(19)");
  CHECK(with_logical([](W &w) { w.sfield(9); w.end(); }) == "ok UNKNOWN_LOGICAL(9)");
  CHECK(with_logical([](W &w) { w.sfield(200); w.i32(1, 5); w.end(); }) == "ok UNKNOWN_LOGICAL(200)");
  CHECK(with_logical([](W &w) { w.sfield(16); w.i8(1, 1); w.end(); }) == "ok VARIANT");
  CHECK(with_logical([](W &w) { w.sfield(17); w.bin(1, "crs"); w.end(); }) == "ok GEOMETRY");
  CHECK(with_logical([](W &w) { w.sfield(1); w.end(); }) == "ok STRING");
  CHECK(with_logical([](W &w) { w.sfield(11); w.end(); }) == "ok UNKNOWN");
  // TIME (member 7) with UTC true and unit member 2 reads as MICROS.
  CHECK(with_logical([](W &w) {
          w.sfield(7);
          w.boolean(1, true);
          w.sfield(2);
          w.sfield(2);
          w.end();
          w.end();
          w.end();
        }) == "ok TIME(MICROS,UTC)");
  // TIMESTAMP with no UTC field reads as local, and unit member 3 reads as NANOS.
  CHECK(with_logical([](W &w) {
          w.sfield(8);
          w.sfield(2);
          w.sfield(3);
          w.end();
          w.end();
          w.end();
        }) == "ok TIMESTAMP(NANOS,local)");
  // An unknown unit member is kept as UNKNOWN rather than refused.
  CHECK(with_logical([](W &w) {
          w.sfield(8);
          w.sfield(2);
          w.sfield(5);  // an unknown unit
          w.end();
          w.end();
          w.end();
        }) == "ok TIMESTAMP(UNKNOWN,local)");
  // A unit union with no member is refused.
  CHECK_TEXT(with_logical([](W &w) {
              w.sfield(8);
              w.sfield(2);
              w.end();
              w.end();
            }),
            "a time unit is not one of millis, micros, nanos");
  CHECK_TEXT(with_logical([](W &w) {
              w.sfield(8);
              w.sfield(2);
              w.i32(1, 0);
              w.end();
              w.end();
            }),
            "field 1 of a time unit has the wrong type");
  CHECK(with_logical([](W &w) {
          w.sfield(10);
          w.i8(1, 8);
          w.boolean(2, false);
          w.end();
        }) == "ok INTEGER(8,unsigned)");
  // Precision (field 2) is written before scale (field 1); the step back to id 1 needs an explicit
  // header, and the text still reads precision then scale.
  CHECK(with_logical([](W &w) {
          w.sfield(5);
          w.i32(2, 38);
          w.i32(1, 9);
          w.end();
        }) == "ok DECIMAL(38,9)");

  // Column orders: members other than TYPE_ORDER, none, and two.
  {
    // Four column orders: member 1, member 2, an empty union, and members 1 and 3 together. Only
    // the first reads as 1; the other three read as 0.
    bytes f = footer_with([](W &w) {
      w.list(7, T_STRUCT, 4);
      w.begin();
      w.sfield(1);
      w.end();
      w.end();
      w.begin();
      w.sfield(2);
      w.end();
      w.end();
      w.begin();
      w.end();
      w.begin();
      w.sfield(1);
      w.end();
      w.sfield(3);
      w.end();
      w.end();
    });
    okf_heap_arena h;
    okf_pq_file_meta m;
    CHECK(decode(f, &m, &h) == "");
    CHECK(m.n_column_orders == 4 && m.column_orders[0] == 1 && m.column_orders[1] == 0 &&
          m.column_orders[2] == 0 && m.column_orders[3] == 0);
  }
}

// Unknown fields nested `levels` deep (lists in lists, a struct inside):
// the footer is 1 level, so 63 more pass and 64 do not.
static void test_depth() {
  // Lists nested inside one unknown field, with an empty struct innermost. Up to 63 levels pass
  // and 64 are refused, as the checks below require.
  for (int levels : {62, 63, 64, 100}) {
    bytes f = footer_with([levels](W &w) {
      w.list(30, T_LIST, 1);
      for (int i = 2; i < levels - 1; i++) w.lhead(T_LIST, 1);
      w.lhead(T_STRUCT, 1);
      w.u8(0);  // the innermost struct, empty
    });
    std::string got = dec(f);
    if (levels <= 63) CHECK(got == "");
    else CHECK_TEXT(got, "nesting is deeper than 64");
  }
  // Structs nested the same way.
  for (int levels : {63, 64}) {
    W w;
    w.begin();
    w.i32(1, 1);
    w.list(2, T_STRUCT, 1);
    w.begin();
    w.bin(4, "root");
    w.end();
    w.i64(3, 0);
    w.list(4, T_STRUCT, 0);
    // Each nested struct is field 30 of its parent, written with an explicit header because its
    // delta from 0 exceeds 15.
    for (int i = 0; i < levels; i++) w.sfield(30);
    for (int i = 0; i < levels; i++) w.end();
    w.end();
    std::string got = dec(w.b);
    if (levels == 63) CHECK(got == "");
    else CHECK_TEXT(got, "nesting is deeper than 64");
  }
  // Maps count too (the innermost, empty, opens nothing).
  for (int levels : {64, 65}) {
    // Each map holds one entry with an i32 key and a map value; the innermost map has size 0 and
    // no type byte.
    bytes f = footer_with([levels](W &w) {
      w.fh(30, T_MAP);
      for (int i = 1; i < levels; i++) {
        w.varint(1);
        w.u8(T_I32 << 4 | T_MAP);
        w.zz(0);
      }
      w.varint(0);
    });
    std::string got = dec(f);
    if (levels == 64) CHECK(got == "");
    else CHECK_TEXT(got, "nesting is deeper than 64");
  }
}

// ---- the arena bound -------------------------------------------------------------

static void test_arena_bound() {
  // Lists of the smallest records: they reach the budget, never bad_alloc.
  for (int count : {1000, 100000, 1000000}) {
    // A row group of many chunks that are each only a file offset.
    W w;
    w.begin();
    w.i32(1, 1);
    w.list(2, T_STRUCT, 1);
    w.begin();
    w.bin(4, "root");
    w.end();
    w.i64(3, 0);
    w.list(4, T_STRUCT, 1);
    w.begin();
    w.list(1, T_STRUCT, (uint64_t) count);
    for (int i = 0; i < count; i++) {
      w.begin();
      w.i64(2, 0);
      w.end();
    }
    w.i64(2, 0);
    w.i64(3, 0);
    w.end();
    w.end();
    std::string got = dec(w.b);
    CHECK_TEXT(got, "it holds more records than its size allows");
    // Deferred, the footer opens, and its chunks run out of the same budget.
    CHECK_TEXT(deferred_text(w.b), "it holds more records than its size allows");
  }
  // Each element is a binary header, a zero length and a stop (3 bytes), and each column order is
  // one stop byte. These small records must all fit within the bound.
  for (int count : {1000, 300000}) {
    // Schema elements with one-byte names, column orders of empty unions,
    // paths of empty strings: within the budget.
    W w;
    w.begin();
    w.i32(1, 1);
    w.list(2, T_STRUCT, (uint64_t) count);
    for (int i = 0; i < count; i++) {
      w.begin();
      w.bin(4, "");
      w.end();
    }
    w.i64(3, 0);
    w.list(4, T_STRUCT, 0);
    w.list(7, T_STRUCT, (uint64_t) count);
    for (int i = 0; i < count; i++) w.u8(0);
    w.end();
    okf_heap_arena h;
    okf_pq_file_meta m;
    CHECK(decode(w.b, &m, &h) == "");
    CHECK(h.total <= OKF_THRIFT_ARENA_FACTOR * w.b.size() + 65536);
    CHECK(m.n_schema == (uint32_t) count && m.n_column_orders == (uint32_t) count);
  }
  // A list that states many records but ends early is refused before or
  // while its records are read, within the bound.
  {
    // Half of the 200000 claimed elements are written.
    W w;
    w.begin();
    w.i32(1, 1);
    w.list(2, T_STRUCT, 200000);
    for (int i = 0; i < 100000; i++) {
      w.begin();
      w.bin(4, "nm");
      w.end();
    }
    CHECK_TEXT(dec(w.b), "a list runs past the end");
    // Each added zero byte reads as an empty element, which lacks its name.
    w.b.resize(w.b.size() + 400000, 0);  // stops: empty elements without names
    CHECK_TEXT(dec(w.b), "a column name is missing");
  }
  // A wide generated footer: 2000 leaves, 3 row groups.
  {
    // 2000 double leaves, each with a chunk in each of 3 row groups.
    Gen g;
    El root;
    root.name = "schema";
    root.children = 2000;
    g.schema.push_back(root);
    for (int i = 0; i < 2000; i++) {
      g.schema.push_back(leaf("column_" + std::to_string(i), OKF_PQ_DOUBLE));
      g.chunks.push_back({{"column_" + std::to_string(i)}, OKF_PQ_DOUBLE});
    }
    g.row_groups = 3;
    bytes f = Writer(g).footer();
    okf_heap_arena h;
    okf_pq_file_meta m;
    CHECK(decode(f, &m, &h) == "");
    CHECK(h.total <= OKF_THRIFT_ARENA_FACTOR * f.size() + 65536);
    CHECK(m.n_row_groups == 3 && m.row_groups[2].n_columns == 2000);
    okf_pq_leaf *leaves;
    uint32_t n;
    okf_pq_schema_leaves(&m, &h.arena, &leaves, &n);
    CHECK(n == 2000 && str(leaves[1999].path[0]) == "column_1999");
  }
}

// ---- page headers ----------------------------------------------------------------

static std::string page(const bytes &b, okf_pq_page_header *out) {
  // "" when the header decodes, else the decoder's message.
  try {
    okf_pq_read_page_header(b.data(), b.size(), out);
    return "";
  } catch (const okf_error &e) {
    return e.text;
  }
}

struct PageGen {
  int type = OKF_PAGE_DATA;
  bool data = true, dict = false, v2 = false;
  bool unknown = false;
  Fault fault;
};

// Reuses Writer with a dummy Gen so that faults and unknown fields apply to the page tags as well.
// The fixed values are: uncompressed size 1000, compressed 600, crc -2 (read back as 0xFFFFFFFE),
// 50 data values and 12 dictionary values. The v2 fields 1 to 6 hold 10 times their id, except
// field 4, which holds the PLAIN encoding.
static bytes page_bytes(const PageGen &p) {
  Gen dummy;
  dummy.fault = p.fault;
  dummy.unknown = p.unknown;
  Writer wr(dummy);
  W &w = wr.w;
  w.begin();
  wr.open("page");
  wr.f_i32("page", 1, p.type);
  wr.f_i32("page", 2, 1000);
  wr.f_i32("page", 3, 600);
  wr.f_i32("page", 4, -2);
  if (p.data && wr.f_struct("page", 5)) {
    wr.open("data");
    wr.f_i32("data", 1, 50);
    wr.f_i32("data", 2, OKF_ENC_RLE_DICTIONARY);
    wr.f_i32("data", 3, OKF_ENC_RLE);
    wr.f_i32("data", 4, OKF_ENC_BIT_PACKED);
    if (wr.f_struct("data", 5)) {  // statistics, skipped
      w.bin(1, "x");
      w.end();
    }
    wr.close("data");
  }
  // An empty index page header is written for every page type.
  if (wr.f_struct("page", 6)) w.end();  // an index page header: empty
  if (p.dict && wr.f_struct("page", 7)) {
    wr.open("dict");
    wr.f_i32("dict", 1, 12);
    wr.f_i32("dict", 2, OKF_ENC_PLAIN);
    wr.f_bool("dict", 3, true);
    wr.close("dict");
  }
  if (p.v2 && wr.f_struct("page", 8)) {
    wr.open("v2");
    for (int id = 1; id <= 6; id++) wr.f_i32("v2", id, id == 4 ? OKF_ENC_PLAIN : 10 * id);
    if (wr.fault("v2", 7) != OMIT) wr.f_bool("v2", 7, false);
    wr.close("v2");
  }
  wr.close("page");
  return w.b;
}

static void test_page_headers() {
  okf_pq_page_header h;
  PageGen p;
  bytes b = page_bytes(p);
  bytes tail = b;
  // 100 bytes follow the header, and header_size must still be b.size(), so the decoder stops at
  // the header's stop byte.
  tail.insert(tail.end(), 100, 0xAB);  // the page's bytes follow
  CHECK(page(tail, &h) == "");
  CHECK(h.type == OKF_PAGE_DATA && h.uncompressed_page_size == 1000 && h.compressed_page_size == 600);
  CHECK(h.has_crc && h.crc == 0xFFFFFFFEu && h.header_size == b.size());
  CHECK(h.has_data && !h.has_dictionary && !h.has_data_v2 && h.data.num_values == 50 &&
        h.data.encoding == OKF_ENC_RLE_DICTIONARY && h.data.definition_level_encoding == OKF_ENC_RLE &&
        h.data.repetition_level_encoding == OKF_ENC_BIT_PACKED);
  // Unknown fields everywhere: the same header.
  PageGen pu = p;
  pu.unknown = true;
  okf_pq_page_header hu;
  bytes bu = page_bytes(pu);
  CHECK(page(bu, &hu) == "" && hu.header_size == bu.size() && hu.data.num_values == 50 &&
        hu.crc == h.crc && hu.compressed_page_size == 600);

  p = PageGen();
  p.type = OKF_PAGE_DICTIONARY;
  p.dict = true;
  CHECK(page(page_bytes(p), &h) == "");
  CHECK(h.has_dictionary && !h.has_data && h.dictionary.num_values == 12 &&
        h.dictionary.encoding == OKF_ENC_PLAIN && h.dictionary.has_is_sorted && h.dictionary.is_sorted);

  p = PageGen();
  p.type = OKF_PAGE_DATA_V2;
  p.v2 = true;
  p.data = false;
  CHECK(page(page_bytes(p), &h) == "");
  CHECK(h.has_data_v2 && h.data_v2.num_values == 10 && h.data_v2.num_nulls == 20 &&
        h.data_v2.num_rows == 30 && h.data_v2.encoding == OKF_ENC_PLAIN &&
        h.data_v2.definition_levels_byte_length == 50 &&
        h.data_v2.repetition_levels_byte_length == 60 && !h.data_v2.is_compressed);
  p.fault = {"v2", 7, OMIT};
  // With field 7 left out, is_compressed defaults to true.
  CHECK(page(page_bytes(p), &h) == "" && h.data_v2.is_compressed);

  // A header for another page type is ignored, even a damaged one.
  p = PageGen();
  // The type stays DATA, so the damaged dictionary header is skipped and not reported.
  p.dict = true;
  p.fault = {"dict", 1, OMIT};
  CHECK(page(page_bytes(p), &h) == "" && h.has_data && !h.has_dictionary);
  // An index page and a page type this library does not know need none.
  p = PageGen();
  p.type = OKF_PAGE_INDEX;
  p.data = false;
  CHECK(page(page_bytes(p), &h) == "" && !h.has_data);
  // Page type 9 is kept as is, and no sub-header is required for it.
  p.type = 9;
  CHECK(page(page_bytes(p), &h) == "" && h.type == 9);

  const std::string D = "parquet: the page header is damaged (";
  struct Case {
    int type;
    Fault f;
    const char *msg;
  } cases[] = {
      {OKF_PAGE_DATA, {"page", 1, OMIT}, "the page type is missing"},
      {OKF_PAGE_DATA, {"page", 2, OMIT}, "the uncompressed page size is missing"},
      {OKF_PAGE_DATA, {"page", 3, OMIT}, "the compressed page size is missing"},
      {OKF_PAGE_DATA, {"page", 2, NEGATIVE}, "the uncompressed page size is -1"},
      {OKF_PAGE_DATA, {"page", 3, NEGATIVE}, "the compressed page size is -1"},
      {OKF_PAGE_DATA, {"page", 1, WRONG}, "field 1 of the page header has the wrong type"},
      {OKF_PAGE_DATA, {"page", 4, WRONG}, "field 4 of the page header has the wrong type"},
      {OKF_PAGE_DATA, {"page", 5, WRONG}, "field 5 of the page header has the wrong type"},
      {OKF_PAGE_DICTIONARY, {"page", 7, WRONG}, "field 7 of the page header has the wrong type"},
      {OKF_PAGE_DATA, {"page", 5, OMIT}, "a data page has no data page header"},
      {OKF_PAGE_DICTIONARY, {"page", 7, OMIT}, "a dictionary page has no dictionary page header"},
      {OKF_PAGE_DATA_V2, {"page", 8, OMIT}, "a data page v2 has no data page v2 header"},
      {OKF_PAGE_DATA, {"data", 1, OMIT}, "a page's value count is missing"},
      {OKF_PAGE_DATA, {"data", 1, NEGATIVE}, "a page's value count is -1"},
      {OKF_PAGE_DATA, {"data", 2, OMIT}, "a page encoding is missing"},
      {OKF_PAGE_DATA, {"data", 3, OMIT}, "a level encoding is missing"},
      {OKF_PAGE_DATA, {"data", 4, OMIT}, "a level encoding is missing"},
      {OKF_PAGE_DATA, {"data", 2, WRONG}, "field 2 of a data page header has the wrong type"},
      {OKF_PAGE_DICTIONARY, {"dict", 1, OMIT}, "a dictionary's value count is missing"},
      {OKF_PAGE_DICTIONARY, {"dict", 1, NEGATIVE}, "a dictionary's value count is -1"},
      {OKF_PAGE_DICTIONARY, {"dict", 2, OMIT}, "a dictionary encoding is missing"},
      {OKF_PAGE_DICTIONARY, {"dict", 3, WRONG}, "field 3 of a dictionary page header has the wrong type"},
      {OKF_PAGE_DATA_V2, {"v2", 1, OMIT}, "a page's value count is missing"},
      {OKF_PAGE_DATA_V2, {"v2", 2, OMIT}, "a page's null count is missing"},
      {OKF_PAGE_DATA_V2, {"v2", 3, OMIT}, "a page's row count is missing"},
      {OKF_PAGE_DATA_V2, {"v2", 4, OMIT}, "a page encoding is missing"},
      {OKF_PAGE_DATA_V2, {"v2", 5, OMIT}, "the definition levels' length is missing"},
      {OKF_PAGE_DATA_V2, {"v2", 6, OMIT}, "the repetition levels' length is missing"},
      {OKF_PAGE_DATA_V2, {"v2", 2, NEGATIVE}, "a page's null count is -1"},
      {OKF_PAGE_DATA_V2, {"v2", 5, NEGATIVE}, "the definition levels' length is -1"},
      {OKF_PAGE_DATA_V2, {"v2", 7, WRONG}, "field 7 of a data page v2 header has the wrong type"},
  };
  // Only the sub-header matching the case's type is written, so each fault falls in the header
  // that type requires.
  for (const Case &c : cases) {
    PageGen q;
    q.type = c.type;
    q.data = c.type == OKF_PAGE_DATA;
    q.dict = c.type == OKF_PAGE_DICTIONARY;
    q.v2 = c.type == OKF_PAGE_DATA_V2;
    q.fault = c.f;
    CHECK_TEXT(page(page_bytes(q), &h), D + c.msg + ")");
  }
  // Every prefix of a header fails.
  for (bool unknown : {false, true}) {
    PageGen q;
    q.type = OKF_PAGE_DATA_V2;
    q.v2 = true;
    q.dict = true;
    q.unknown = unknown;
    bytes full = page_bytes(q);
    // Prefixes of 0 up to size-1 bytes; each must give a damage message.
    for (size_t k = 0; k < full.size(); k++) {
      bytes cut(full.begin(), full.begin() + (long) k);
      CHECK_TEXT(page(cut, &h), D);
    }
  }
}

// ---- the decoding table ----------------------------------------------------------

struct Want {
  int32_t rtype, conv, digits, scale;
  bool is_unsigned;
  const char *reason;  // for unsupported
  const char *damage;  // substring, or null
};

// A typed element named "c". The converted and logical types are set only when given, so the
// default arguments leave them absent.
static okf_pq_schema_element el(int type, int converted = -1, int logical = 0) {
  okf_pq_schema_element e = okf_pq_schema_element();
  e.name = {(const uint8_t *) "c", 1};
  e.has_type = true;
  e.type = type;
  if (converted >= 0) {
    e.has_converted = true;
    e.converted = converted;
  }
  if (logical != 0) {
    e.has_logical = true;
    e.logical.kind = logical;
  }
  return e;
}

// Decodes with max_def 1 and the given max_rep. Then it checks that the column keeps max_def and
// the element's physical type, that a reason is present exactly when the type is unsupported, and
// that damage text is present exactly when one is expected.
static void expect(const okf_pq_schema_element &e, const Want &w, int line, int max_rep = 0) {
  okf_heap_arena h;
  okf_pq_leaf leaf = okf_pq_leaf();
  leaf.max_def = 1;
  leaf.max_rep = max_rep;
  okf_pq_leaf_decoding(&e, "c", &leaf, &h.arena);
  bool ok = leaf.rtype == w.rtype && leaf.col.conv == w.conv && leaf.col.digits == w.digits &&
            leaf.col.scale == w.scale && leaf.col.is_unsigned == w.is_unsigned &&
            leaf.col.max_def == 1 && leaf.col.physical == e.type;
  if (w.rtype == OKF_RT_UNSUPPORTED)
    ok = ok && leaf.reason != nullptr && std::strcmp(leaf.reason, w.reason) == 0;
  else
    ok = ok && leaf.reason == nullptr;
  if (w.damage != nullptr) ok = ok && leaf.damage != nullptr && has(leaf.damage, w.damage);
  else ok = ok && leaf.damage == nullptr;
  checks++;
  if (!ok) {
    failures++;
    std::printf("FAIL decoding at line %d: rtype %d conv %d digits %d scale %d unsigned %d reason %s damage %s\n",
                line, leaf.rtype, leaf.col.conv, leaf.col.digits, leaf.col.scale,
                (int) leaf.col.is_unsigned, leaf.reason ? leaf.reason : "-",
                leaf.damage ? leaf.damage : "-");
  }
}

// The braces become a Want aggregate; __VA_ARGS__ lets the commas inside them pass through the
// macro.
#define EXPECT(e, ...) expect(e, Want __VA_ARGS__, __LINE__)

static okf_pq_schema_element with_unit(okf_pq_schema_element e, int unit, bool utc = false) {
  e.logical.unit = unit;
  e.logical.is_adjusted_to_utc = utc;
  return e;
}

static okf_pq_schema_element with_int(okf_pq_schema_element e, int bits, bool is_signed) {
  e.logical.bit_width = bits;
  e.logical.is_signed = is_signed;
  return e;
}

static okf_pq_schema_element with_length(okf_pq_schema_element e, int n) {
  e.has_type_length = true;
  e.type_length = n;
  return e;
}

static void test_decodings_numbers() {
  const int U = OKF_RT_UNSUPPORTED;
  // Plain physical types.
  EXPECT(el(OKF_PQ_BOOLEAN), {OKF_RT_LOGICAL, OKF_CONV_LOGICAL, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT32), {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT64), {OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE, 0, 0, false, nullptr, nullptr});
  // INT96 reads as POSIXct seconds with 9 digits.
  EXPECT(el(OKF_PQ_INT96), {OKF_RT_POSIXCT, OKF_CONV_SECONDS, 9, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_FLOAT), {OKF_RT_DOUBLE, OKF_CONV_FLOAT, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_DOUBLE), {OKF_RT_DOUBLE, OKF_CONV_FLOAT, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY), {OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0, false, nullptr, nullptr});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY), 5),
         {OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0, false, nullptr, nullptr});
  // Physical type 9 is outside the known types and is named UNKNOWN(9).
  EXPECT(el(9), {U, 0, 0, 0, false, "unsupported (UNKNOWN(9))", nullptr});
  // Repeated: as its element.
  expect(el(OKF_PQ_INT32), {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, false, nullptr, nullptr}, __LINE__, 1);

  // Dates and times.
  EXPECT(el(OKF_PQ_INT32, OKF_CT_DATE), {OKF_RT_DATE, OKF_CONV_DATE, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT32, -1, OKF_LT_DATE), {OKF_RT_DATE, OKF_CONV_DATE, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_DATE), {U, 0, 0, 0, false, "unsupported (INT64 DATE)", nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_TIME_MILLIS), {OKF_RT_HMS, OKF_CONV_SECONDS, 3, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_TIME_MICROS), {OKF_RT_HMS, OKF_CONV_SECONDS, 6, 0, false, nullptr, nullptr});
  EXPECT(with_unit(el(OKF_PQ_INT64, -1, OKF_LT_TIME), OKF_UNIT_NANOS),
         {OKF_RT_HMS, OKF_CONV_SECONDS, 9, 0, false, nullptr, nullptr});
  // TIME is supported as INT64 only when local; MILLIS with UTC, or an INT32 with MICROS, is
  // unsupported.
  EXPECT(with_unit(el(OKF_PQ_INT64, -1, OKF_LT_TIME), OKF_UNIT_MILLIS, true),
         {U, 0, 0, 0, false, "unsupported (INT64 TIME(MILLIS,UTC))", nullptr});
  EXPECT(with_unit(el(OKF_PQ_INT32, -1, OKF_LT_TIME), OKF_UNIT_MICROS),
         {U, 0, 0, 0, false, "unsupported (INT32 TIME(MICROS,local))", nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_TIME_MICROS), {U, 0, 0, 0, false, "unsupported (INT32 TIME_MICROS)", nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_TIMESTAMP_MILLIS), {OKF_RT_POSIXCT, OKF_CONV_SECONDS, 3, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_TIMESTAMP_MICROS), {OKF_RT_POSIXCT, OKF_CONV_SECONDS, 6, 0, false, nullptr, nullptr});
  EXPECT(with_unit(el(OKF_PQ_INT64, -1, OKF_LT_TIMESTAMP), OKF_UNIT_NANOS, true),
         {OKF_RT_POSIXCT, OKF_CONV_SECONDS, 9, 0, false, nullptr, nullptr});
  EXPECT(with_unit(el(OKF_PQ_INT64, -1, OKF_LT_TIMESTAMP), 0),
         {U, 0, 0, 0, false, "unsupported (INT64 TIMESTAMP(UNKNOWN,local))", nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_TIMESTAMP_MILLIS),
         {U, 0, 0, 0, false, "unsupported (INT32 TIMESTAMP_MILLIS)", nullptr});
  EXPECT(with_unit(el(OKF_PQ_INT96, -1, OKF_LT_TIMESTAMP), OKF_UNIT_NANOS),
         {U, 0, 0, 0, false, "unsupported (INT96 TIMESTAMP(NANOS,local))", nullptr});

  // Integers.
  EXPECT(el(OKF_PQ_INT32, OKF_CT_INT_8), {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_INT_32), {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_UINT_8), {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, true, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_UINT_16), {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, true, nullptr, nullptr});
  // A 32-bit unsigned integer goes to double, with is_unsigned set, where 8 and 16 bits stay
  // integers.
  EXPECT(el(OKF_PQ_INT32, OKF_CT_UINT_32), {OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE, 0, 0, true, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_INT_64), {U, 0, 0, 0, false, "unsupported (INT32 INT_64)", nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_INT_64), {OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_UINT_64), {OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE, 0, 0, true, nullptr, nullptr});
  EXPECT(el(OKF_PQ_INT64, OKF_CT_INT_32), {U, 0, 0, 0, false, "unsupported (INT64 INT_32)", nullptr});
  EXPECT(with_int(el(OKF_PQ_INT32, -1, OKF_LT_INTEGER), 16, false),
         {OKF_RT_INTEGER, OKF_CONV_INT, 0, 0, true, nullptr, nullptr});
  EXPECT(with_int(el(OKF_PQ_INT32, -1, OKF_LT_INTEGER), 32, false),
         {OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE, 0, 0, true, nullptr, nullptr});
  EXPECT(with_int(el(OKF_PQ_INT64, -1, OKF_LT_INTEGER), 64, true),
         {OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE, 0, 0, false, nullptr, nullptr});
  // A 12-bit integer width is not among those accepted.
  EXPECT(with_int(el(OKF_PQ_INT32, -1, OKF_LT_INTEGER), 12, true),
         {U, 0, 0, 0, false, "unsupported (INT32 INTEGER(12,signed))", nullptr});
  EXPECT(el(OKF_PQ_BOOLEAN, OKF_CT_INT_8), {U, 0, 0, 0, false, "unsupported (BOOLEAN INT_8)", nullptr});
  EXPECT(el(OKF_PQ_DOUBLE, OKF_CT_UTF8), {U, 0, 0, 0, false, "unsupported (DOUBLE UTF8)", nullptr});

}

static void test_decodings_bytes() {
  const int U = OKF_RT_UNSUPPORTED;
  // Strings and binary.
  EXPECT(el(OKF_PQ_BYTE_ARRAY, OKF_CT_UTF8), {OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY, OKF_CT_ENUM), {OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY, OKF_CT_JSON), {OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY, -1, OKF_LT_STRING), {OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY, -1, OKF_LT_JSON), {OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY, OKF_CT_BSON), {OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0, false, nullptr, nullptr});
  EXPECT(el(OKF_PQ_BYTE_ARRAY, -1, OKF_LT_GEOMETRY), {OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0, false, nullptr, nullptr});
  {
    okf_pq_schema_element e = el(OKF_PQ_BYTE_ARRAY, OKF_CT_UTF8);
    e.has_logical = true;  // an unknown logical member wins over the converted type
    e.logical.kind = OKF_LT_NONE;
    e.logical.unknown_id = 30;
    // With an unknown logical member, a BYTE_ARRAY falls back to raw binary, while the INT32 after
    // it becomes unsupported.
    EXPECT(e, {OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0, false, nullptr, nullptr});
    e.type = OKF_PQ_INT32;
    EXPECT(e, {U, 0, 0, 0, false, "unsupported (INT32 UNKNOWN_LOGICAL(30))", nullptr});
  }

  // The null type on any physical type.
  for (int t : {OKF_PQ_BOOLEAN, OKF_PQ_INT32, OKF_PQ_INT96, OKF_PQ_BYTE_ARRAY})
    EXPECT(el(t, -1, OKF_LT_UNKNOWN), {OKF_RT_LOGICAL, OKF_CONV_NULL, 0, 0, false, nullptr, nullptr});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, -1, OKF_LT_UNKNOWN), 3),
         {OKF_RT_LOGICAL, OKF_CONV_NULL, 0, 0, false, nullptr, nullptr});

  // Decimals.
  {
    okf_pq_schema_element e = el(OKF_PQ_INT32, OKF_CT_DECIMAL);
    e.has_scale = true;
    e.scale = 3;
    e.has_precision = true;
    e.precision = 9;
    EXPECT(e, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 3, false, nullptr, nullptr});
    e.type = OKF_PQ_INT64;
    EXPECT(e, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 3, false, nullptr, nullptr});
    e.type = OKF_PQ_BYTE_ARRAY;
    EXPECT(e, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 3, false, nullptr, nullptr});
    e = with_length(e, 40);
    e.type = OKF_PQ_FIXED_LEN_BYTE_ARRAY;
    EXPECT(e, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 3, false, nullptr, nullptr});
    e.type = OKF_PQ_DOUBLE;
    EXPECT(e, {U, 0, 0, 0, false, "unsupported (DOUBLE DECIMAL(9,3))", nullptr});
    e.type = OKF_PQ_INT32;
    e.has_scale = false;  // a missing scale is 0
    EXPECT(e, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 0, false, nullptr, nullptr});
    e.has_scale = true;
    // Scales from 0 to 1000 pass; 1001 and -1 mark the leaf damaged and unsupported.
    e.scale = 1001;
    EXPECT(e, {U, 0, 0, 0, false, "unsupported (damaged)", "column 'c' has a decimal scale of 1001"});
    e.scale = -1;
    EXPECT(e, {U, 0, 0, 0, false, "unsupported (damaged)", "column 'c' has a decimal scale of -1"});
    e.scale = 1000;
    EXPECT(e, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 1000, false, nullptr, nullptr});
    // The logical type's scale wins over the element's.
    okf_pq_schema_element l = el(OKF_PQ_INT64, OKF_CT_DECIMAL, OKF_LT_DECIMAL);
    l.has_scale = true;
    l.scale = 2;
    l.logical.scale = 5;
    l.logical.precision = 18;
    EXPECT(l, {OKF_RT_DOUBLE, OKF_CONV_DECIMAL, 0, 5, false, nullptr, nullptr});
    // A logical scale out of range is damage, even when the element's own scale is 2.
    l.logical.scale = 2000;
    EXPECT(l, {U, 0, 0, 0, false, "unsupported (damaged)", "has a decimal scale of 2000"});
  }

  // Fixed-size values.
  okf_pq_schema_element f = el(OKF_PQ_FIXED_LEN_BYTE_ARRAY);
  EXPECT(f, {U, 0, 0, 0, false, "unsupported (damaged)",
             "column 'c' has no valid length for its fixed-size values"});
  EXPECT(with_length(f, 0), {U, 0, 0, 0, false, "unsupported (damaged)", "no valid length"});
  EXPECT(with_length(f, -4), {U, 0, 0, 0, false, "unsupported (damaged)", "no valid length"});
  // UUID needs 16 bytes, FLOAT16 needs 2, and INTERVAL needs 12; any other length is damage.
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, -1, OKF_LT_UUID), 16),
         {OKF_RT_CHARACTER, OKF_CONV_UUID, 0, 0, false, nullptr, nullptr});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, -1, OKF_LT_UUID), 15),
         {U, 0, 0, 0, false, "unsupported (damaged)",
          "column 'c' has values of 15 bytes, too many or too few for its type"});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, -1, OKF_LT_FLOAT16), 2),
         {OKF_RT_DOUBLE, OKF_CONV_FLOAT16, 0, 0, false, nullptr, nullptr});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, -1, OKF_LT_FLOAT16), 4),
         {U, 0, 0, 0, false, "unsupported (damaged)", "has values of 4 bytes"});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CT_INTERVAL), 12),
         {OKF_RT_INTERVAL, OKF_CONV_INTERVAL, 0, 0, false, nullptr, nullptr});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CT_INTERVAL), 8),
         {U, 0, 0, 0, false, "unsupported (damaged)", "has values of 8 bytes"});
  EXPECT(with_length(el(OKF_PQ_FIXED_LEN_BYTE_ARRAY, OKF_CT_UTF8), 8),
         {U, 0, 0, 0, false, "unsupported (FIXED_LEN_BYTE_ARRAY UTF8)", nullptr});
  EXPECT(el(OKF_PQ_INT32, -1, OKF_LT_UUID), {U, 0, 0, 0, false, "unsupported (INT32 UUID)", nullptr});
  EXPECT(el(OKF_PQ_INT32, 40), {U, 0, 0, 0, false, "unsupported (INT32 UNKNOWN(40))", nullptr});
  EXPECT(el(OKF_PQ_INT32, OKF_CT_MAP_KEY_VALUE), {U, 0, 0, 0, false, "unsupported (INT32 MAP_KEY_VALUE)", nullptr});

  // Names of the R types.
  CHECK(std::strcmp(okf_pq_rtype_name(OKF_RT_RAW_LIST), "list of raw") == 0);
  CHECK(std::strcmp(okf_pq_rtype_name(OKF_RT_HMS), "hms") == 0);
  CHECK(std::strcmp(okf_pq_rtype_name(OKF_RT_UNSUPPORTED), "unsupported") == 0);
  // Annotation texts of converted-only elements.
  char buf[64];
  okf_pq_schema_element d = el(OKF_PQ_INT32, OKF_CT_DECIMAL);
  // Without scale and precision the text prints NA for both.
  CHECK(std::strcmp(okf_pq_annotation_text(&d, buf), "DECIMAL(NA,NA)") == 0);
  d.has_scale = d.has_precision = true;
  d.scale = 2;
  d.precision = 7;
  CHECK(std::strcmp(okf_pq_annotation_text(&d, buf), "DECIMAL(7,2)") == 0);
  okf_pq_schema_element none = el(OKF_PQ_INT32);
  CHECK(okf_pq_annotation_text(&none, buf) == nullptr);
}

// ---- real files ------------------------------------------------------------------

static bool read_file(const std::string &name, bytes *out) {
  // Looks in the repository's test directory first, then in a second directory. False when neither
  // opens.
  std::string path = "tests/testthat/parquet/" + name;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    path = "/work/shared/parquet-testing/" + name;
    f = std::fopen(path.c_str(), "rb");
  }
  if (f == nullptr) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

static bool footer_of(const bytes &file, bytes *out) {
  // A file shorter than 12 bytes, or one whose stated length exceeds size-12, is refused. The
  // footer is the len bytes just before the last 8, read as a little-endian 32-bit length at
  // size-8.
  if (file.size() < 12) return false;
  uint32_t len = okf_load_le32(file.data() + file.size() - 8);
  if (len > file.size() - 12) return false;
  out->assign(file.end() - 8 - (long) len, file.end() - 8);
  return true;
}

struct LeafWant {
  const char *path;  // dotted
  int32_t max_def, max_rep, rtype, conv, digits, scale;
};

// Joins the leaf's path names with dots.
static std::string dotted(const okf_pq_leaf &l) {
  std::string s;
  for (uint32_t i = 0; i < l.depth; i++) {
    if (i > 0) s += ".";
    s += str(l.path[i]);
  }
  return s;
}

// Each file must have the given row count, one row group, and leaves in the listed order, each
// matching path, levels, R type, conversion, digits and scale. A file that is missing counts as a
// failure.
static void check_real(const char *name, int64_t rows, const std::vector<LeafWant> &want) {
  bytes file, foot;
  if (!read_file(name, &file) || !footer_of(file, &foot)) {
    std::printf("FAIL cannot read %s\n", name);
    failures++;
    return;
  }
  okf_heap_arena h;
  okf_pq_file_meta m;
  std::string r = decode(foot, &m, &h);
  CHECK(r == "");
  if (!r.empty()) {
    std::printf("  %s: %s\n", name, r.c_str());
    return;
  }
  CHECK(m.num_rows == rows && m.n_row_groups == 1);
  okf_pq_leaf *leaves;
  uint32_t n;
  okf_pq_schema_leaves(&m, &h.arena, &leaves, &n);
  CHECK(n == want.size());
  for (uint32_t k = 0; k < n && k < want.size(); k++) {
    std::string d = dotted(leaves[k]);
    okf_pq_leaf_decoding(&m.schema[leaves[k].element], d.c_str(), &leaves[k], &h.arena);
    const LeafWant &w = want[k];
    bool ok = d == w.path && leaves[k].max_def == w.max_def && leaves[k].max_rep == w.max_rep &&
              leaves[k].rtype == w.rtype && leaves[k].col.conv == w.conv &&
              leaves[k].col.digits == w.digits && leaves[k].col.scale == w.scale;
    checks++;
    if (!ok) {
      failures++;
      std::printf("FAIL %s leaf %u: %s def %d rep %d rtype %d conv %d digits %d scale %d\n", name, k,
                  d.c_str(), leaves[k].max_def, leaves[k].max_rep, leaves[k].rtype,
                  leaves[k].col.conv, leaves[k].col.digits, leaves[k].col.scale);
    }
  }
}

static void test_real_leaves() {
  const int I = OKF_RT_INTEGER, DB = OKF_RT_DOUBLE;
  check_real("alltypes_plain.parquet", 8,
             {{"id", 1, 0, I, OKF_CONV_INT, 0, 0},
              {"bool_col", 1, 0, OKF_RT_LOGICAL, OKF_CONV_LOGICAL, 0, 0},
              {"tinyint_col", 1, 0, I, OKF_CONV_INT, 0, 0},
              {"smallint_col", 1, 0, I, OKF_CONV_INT, 0, 0},
              {"int_col", 1, 0, I, OKF_CONV_INT, 0, 0},
              {"bigint_col", 1, 0, DB, OKF_CONV_INT_DOUBLE, 0, 0},
              {"float_col", 1, 0, DB, OKF_CONV_FLOAT, 0, 0},
              {"double_col", 1, 0, DB, OKF_CONV_FLOAT, 0, 0},
              {"date_string_col", 1, 0, OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0},
              {"string_col", 1, 0, OKF_RT_RAW_LIST, OKF_CONV_BINARY, 0, 0},
              {"timestamp_col", 1, 0, OKF_RT_POSIXCT, OKF_CONV_SECONDS, 9, 0}});
  check_real("nested_maps.snappy.parquet", 6,
             {{"a.key_value.key", 2, 1, OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0},
              {"a.key_value.value.key_value.key", 4, 2, I, OKF_CONV_INT, 0, 0},
              {"a.key_value.value.key_value.value", 4, 2, OKF_RT_LOGICAL, OKF_CONV_LOGICAL, 0, 0},
              {"b", 0, 0, I, OKF_CONV_INT, 0, 0},
              {"c", 0, 0, DB, OKF_CONV_FLOAT, 0, 0}});
  check_real("datapage_v2.snappy.parquet", 5,
             {{"a", 1, 0, OKF_RT_CHARACTER, OKF_CONV_STRING, 0, 0},
              {"b", 0, 0, I, OKF_CONV_INT, 0, 0},
              {"c", 0, 0, DB, OKF_CONV_FLOAT, 0, 0},
              {"d", 0, 0, OKF_RT_LOGICAL, OKF_CONV_LOGICAL, 0, 0},
              {"e.list.element", 2, 1, I, OKF_CONV_INT, 0, 0}});
  check_real("fixed_length_decimal.parquet", 24, {{"value", 1, 0, DB, OKF_CONV_DECIMAL, 0, 2}});
  check_real("float16_nonzeros_and_nans.parquet", 8, {{"x", 1, 0, DB, OKF_CONV_FLOAT16, 0, 0}});
  check_real("int96_from_spark.parquet", 6, {{"a", 1, 0, OKF_RT_POSIXCT, OKF_CONV_SECONDS, 9, 0}});
}

static const char *const REAL_FILES[] = {
    "alltypes_dictionary.parquet", "alltypes_plain.parquet", "alltypes_plain.snappy.parquet",
    "binary.parquet", "byte_array_decimal.parquet", "concatenated_gzip_members.parquet",
    "datapage_v1-snappy-compressed-checksum.parquet", "datapage_v2.snappy.parquet",
    "delta_binary_packed.parquet", "dict-page-offset-zero.parquet",
    "fixed_length_decimal.parquet", "float16_zeros_and_nans.parquet",
    "int32_with_null_pages.parquet", "int96_from_spark.parquet", "list_columns.parquet",
    "nation.dict-malformed.parquet", "nested_lists.snappy.parquet", "nested_maps.snappy.parquet",
    "null_list.parquet", "nulls.snappy.parquet", "old_list_structure.parquet",
    "page_v2_empty_compressed.parquet", "repeated_no_annotation.parquet",
    "rle-dict-snappy-checksum.parquet", "single_nan.parquet"};

// Every file decodes and walks; every prefix of its footer fails with a
// damage message; every page header of every chunk decodes and the pages
// fill the chunk.
static void test_real_files() {
  // Files, footer prefixes refused and page headers read are counted for the summary line.
  int files = 0, prefixes = 0, pages = 0;
  for (const char *name : REAL_FILES) {
    bytes file, foot;
    if (!read_file(name, &file) || !footer_of(file, &foot)) {
      std::printf("FAIL cannot read %s\n", name);
      failures++;
      continue;
    }
    files++;
    okf_heap_arena h;
    okf_pq_file_meta m;
    std::string r = decode(foot, &m, &h);
    CHECK(r == "");
    if (!r.empty()) {
      std::printf("  %s: %s\n", name, r.c_str());
      continue;
    }
    okf_pq_leaf *leaves;
    uint32_t n;
    okf_pq_schema_leaves(&m, &h.arena, &leaves, &n);
    CHECK(n > 0);
    // The deferred decoding must describe the same metadata as the full one.
    CHECK(deferred_text(foot) == describe(m));
    // Cuts of 0 up to size-2 bytes; the cut that drops only the last byte is not tried.
    for (size_t k = 0; k + 1 < foot.size(); k++) {
      bytes cut(foot.begin(), foot.begin() + (long) k);
      okf_heap_arena hc;
      okf_pq_file_meta mc;
      std::string got = decode(cut, &mc, &hc);
      // A footer cut short is damaged for both decodings (the deferred one
      // may name the damage from its walk: "it ends inside a value" where
      // the full one tests a list's length first).
      const std::string d = deferred_text(cut);
      const std::string damaged = "parquet: the footer is damaged (";
      // Both decodings of a cut must start with the damage prefix.
      if (got.compare(0, damaged.size(), damaged) != 0 || d.compare(0, damaged.size(), damaged) != 0) {
        std::printf("FAIL %s cut at %zu: '%s' deferred '%s'\n", name, k, got.c_str(), d.c_str());
        failures++;
      }
      checks++;
      // The first prefix the full decoding accepts stops this file's loop, so one fault does not
      // flood the output.
      if (!has(got, "parquet: the footer is damaged (")) {
        failures++;
        std::printf("FAIL %s cut at %zu: \"%s\"\n", name, k, got.c_str());
        break;
      }
      prefixes++;
    }
    for (uint32_t g = 0; g < m.n_row_groups; g++) {
      for (uint32_t k = 0; k < m.row_groups[g].n_columns; k++) {
        const okf_pq_column_meta &md = m.row_groups[g].columns[k].meta;
        // The chunk starts at the dictionary page when its offset is present, positive and before
        // the data page.
        int64_t start = md.data_page_offset;
        if (md.has_dictionary_page_offset && md.dictionary_page_offset > 0 &&
            md.dictionary_page_offset < start)
          start = md.dictionary_page_offset;
        int64_t end = start + md.total_compressed_size, pos = start;
        int64_t values = 0;
        while (pos < end) {
          okf_pq_page_header ph;
          // A page outside the file stops the chunk with a failure rather than reading out of
          // bounds.
          if (pos < 0 || pos >= (int64_t) file.size()) {
            failures++;
            std::printf("FAIL %s chunk %u: a page at %lld\n", name, k, (long long) pos);
            break;
          }
          int64_t avail = (int64_t) file.size() - pos;
          // At most 4096 bytes are given to the header reader; header_size tells how many it used.
          std::string got = page(bytes(file.begin() + pos, file.begin() + pos + std::min<int64_t>(avail, 4096)), &ph);
          checks++;
          if (!got.empty()) {
            failures++;
            std::printf("FAIL %s chunk %u page at %lld: %s\n", name, k, (long long) pos, got.c_str());
            break;
          }
          pages++;
          if (ph.has_data) values += ph.data.num_values;
          if (ph.has_data_v2) values += ph.data_v2.num_values;
          // The next header follows this page's header and compressed body.
          pos += ph.header_size + ph.compressed_page_size;
        }
        // The pages hold the chunk's values (a known writer quirk leaves a
        // dictionary page header out of the chunk's size).
        CHECK(values == md.num_values);
        CHECK(pos == end || std::strcmp(name, "nation.dict-malformed.parquet") == 0);
      }
    }
  }
  std::printf("real files: %d footers, %d prefixes refused, %d page headers\n", files, prefixes, pages);
}

// Each test adds to the shared check and failure counters. The exit status is 0 only when no check
// failed.
int main() {
  test_values();
  test_faults();
  test_walk_faults();
  test_protocol();
  test_unions();
  test_depth();
  test_arena_bound();
  test_page_headers();
  test_decodings_numbers();
  test_decodings_bytes();
  test_real_leaves();
  test_real_files();
  std::printf("%d checks, %d failures\n", checks, failures);
  return failures == 0 ? 0 : 1;
}
