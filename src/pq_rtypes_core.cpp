// How each leaf of a schema reads into R (see pq_rtypes_core.h).
#include "pq_rtypes_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// ---- annotations ------------------------------------------------------------------

// An element's annotation, from its logical type or else its converted type.
constexpr int32_t ANN_OTHER = -1;     // a converted type without a logical counterpart
constexpr int32_t ANN_INTERVAL = -2;  // converted INTERVAL

// The annotation flattened into one shape, whether it came from a logical or a converted type, so
// the choices below test kind first; from a converted type, any field its kind does not use stays
// 0 or false.
struct annotation {
  int32_t kind;  // OKF_LT_* (OKF_LT_NONE: none), ANN_OTHER, ANN_INTERVAL
  bool converted;
  // A logical DECIMAL always has a scale; a converted DECIMAL has one only when the element does,
  // and decide then takes 0.
  bool has_scale;
  int32_t scale;
  // OKF_UNIT_* for TIME and TIMESTAMP only.
  int32_t unit;
  // Bit width of an INTEGER annotation: 8, 16, 32 or 64 from a converted type, as written for a
  // logical one.
  int32_t bits;
  bool is_signed;
};

annotation from_converted(const okf_pq_schema_element *e) {
  // Starts as ANN_OTHER, so a converted type no case below matches stays one that most physical
  // types refuse; a BYTE_ARRAY still reads it as raw bytes.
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
    // Relies on the Parquet numbering of converted integers: UINT_8 to UINT_64, then INT_8 to
    // INT_64, consecutive. For example, INT_16 is UINT_8 + 5; 5 % 4 = 1 gives 16 bits, and it is
    // at or past INT_8, so it is signed.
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
  // A logical type wins over a converted type when both are present.
  if (e->has_logical) {
    const okf_pq_logical &l = e->logical;
    // Parameters are copied as written whatever the kind; only the scale flag depends on the kind.
    annotation a = {l.kind, false, l.kind == OKF_LT_DECIMAL, l.scale, l.unit, l.bit_width,
                    l.is_signed};
    // OKF_LT_NONE from a logical type means a kind this library does not know; as ANN_OTHER it is
    // refused rather than taken for no annotation, which would read the values plainly.
    if (l.kind == OKF_LT_NONE) a.kind = ANN_OTHER;
    return a;
  }
  if (e->has_converted) return from_converted(e);
  // No annotation at all: each physical type's plain reading.
  return annotation{OKF_LT_NONE, false, false, 0, 0, 0, false};
}

// ---- decodings ----------------------------------------------------------------------

// Formats a NUL-terminated text into the arena.
const char *arena_text(okf_arena *arena, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Formats on the stack, then copies only the used bytes and a NUL into the arena. Text longer than
// the buffer is cut, and a formatting error gives an empty string.
const char *arena_text(okf_arena *arena, const char *fmt, ...) {
  char buf[OKF_MSG_MAX - 64];
  std::va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length it would have written; with a 100-byte buffer, n = 150 keeps 99
  // bytes.
  std::size_t len = n < 0 ? 0 : (std::size_t) n < sizeof buf ? (std::size_t) n : sizeof buf - 1;
  char *out = static_cast<char *>(okf_arena_bytes(arena, len + 1));
  std::memcpy(out, buf, len);
  out[len] = '\0';
  return out;
}

// The R type and the conversion always change together here.
void set_read(okf_pq_leaf *leaf, int32_t rtype, int32_t conv) {
  leaf->rtype = rtype;
  leaf->col.conv = conv;
}

void set_seconds(okf_pq_leaf *leaf, int32_t unit) {
  set_read(leaf, OKF_RT_POSIXCT, OKF_CONV_SECONDS);
  // Fractional digits of the unit: millis 3, micros 6, anything else (nanos, INT96) 9.
  leaf->col.digits = unit == OKF_UNIT_MILLIS ? 3 : unit == OKF_UNIT_MICROS ? 6 : 9;
}

// INT32 and INT64 leaves; false when the annotation does not fit.
bool integer_decoding(okf_pq_leaf *leaf, const annotation &a, bool is64) {
  switch (a.kind) {
  case OKF_LT_NONE:
    // A plain INT64 goes to double because an R integer holds only 32 bits.
    if (is64) set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE);
    else set_read(leaf, OKF_RT_INTEGER, OKF_CONV_INT);
    return true;
  case OKF_LT_DATE:
    if (is64) return false;
    set_read(leaf, OKF_RT_DATE, OKF_CONV_DATE);
    return true;
  case OKF_LT_INTEGER:
    // Set before the width checks; if the leaf is refused, okf_pq_leaf_decoding clears col again.
    leaf->col.is_unsigned = !a.is_signed;
    if (is64) {
      if (a.bits != 64) return false;
      set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE);
    } else if (a.bits == 8 || a.bits == 16 || (a.bits == 32 && a.is_signed)) {
      // Signed or unsigned 8 and 16 bits, and signed 32, fit an R integer. An unsigned 32-bit
      // value can reach 2^32 - 1, so the next branch reads it as double.
      set_read(leaf, OKF_RT_INTEGER, OKF_CONV_INT);
    } else if (a.bits == 32) {
      set_read(leaf, OKF_RT_DOUBLE, OKF_CONV_INT_DOUBLE);
    } else {
      // An INT32 annotated with 64 bits.
      return false;
    }
    return true;
  case OKF_LT_TIME:
    // TIME in millis must be INT32; micros and nanos must be INT64.
    if (is64 ? (a.unit != OKF_UNIT_MICROS && a.unit != OKF_UNIT_NANOS) : a.unit != OKF_UNIT_MILLIS)
      return false;
    set_seconds(leaf, a.unit);
    // set_seconds chose POSIXct; the digits stay and only the R type becomes hms.
    leaf->rtype = OKF_RT_HMS;
    return true;
  case OKF_LT_TIMESTAMP:
    // Timestamps only on INT64, with a unit numbered from OKF_UNIT_MILLIS to OKF_UNIT_NANOS.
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
  // Sets only *need; decide compares it with the element's type_length.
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
  okf_pq_msg_name nm;
  // Checked before everything else, so every FIXED_LEN_BYTE_ARRAY below, decimals included, has a
  // positive length. A missing length is damage, not merely unsupported.
  if (t == OKF_PQ_FIXED_LEN_BYTE_ARRAY && (!e->has_type_length || e->type_length < 1)) {
    okf_pq_msg_text(&nm, name);
    *damage = arena_text(arena, "column '%s' has no valid length for its fixed-size values", nm.s);
    return false;
  }
  // An UNKNOWN (null) logical type reads as R logical through OKF_CONV_NULL, whatever the physical
  // type.
  if (a.kind == OKF_LT_UNKNOWN) {
    set_read(leaf, OKF_RT_LOGICAL, OKF_CONV_NULL);
    return true;
  }
  // Decimals come before the physical switch because four physical types share the one reading as
  // double.
  if (a.kind == OKF_LT_DECIMAL) {
    if (t != OKF_PQ_INT32 && t != OKF_PQ_INT64 && t != OKF_PQ_FIXED_LEN_BYTE_ARRAY &&
        t != OKF_PQ_BYTE_ARRAY)
      return false;
    int32_t scale = a.has_scale ? a.scale : 0;
    // Precision is not checked here. A scale of -2 gives "has a decimal scale of -2" and a damaged
    // leaf.
    if (scale < 0 || scale > 1000) {
      okf_pq_msg_text(&nm, name);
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
  // INT96 reads as a nanosecond timestamp with 9 digits.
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
    // String-like annotations go to character. Any other annotation (BSON, UUID, ANN_OTHER) goes
    // to list of raw and is never refused here.
    if (a.kind == OKF_LT_STRING || a.kind == OKF_LT_ENUM || a.kind == OKF_LT_JSON)
      set_read(leaf, OKF_RT_CHARACTER, OKF_CONV_STRING);
    else
      set_read(leaf, OKF_RT_RAW_LIST, OKF_CONV_BINARY);
    return true;
  case OKF_PQ_FIXED_LEN_BYTE_ARRAY: {
    int32_t need;
    if (!flba_decoding(leaf, a, &need)) return false;
    // For example, a UUID with type_length 8 is damage, and the message names 8 bytes.
    if (need != 0 && e->type_length != need) {
      okf_pq_msg_text(&nm, name);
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
  // Codes without a name here, OKF_RT_UNSUPPORTED among them, give "unsupported".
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

void okf_pq_leaf_decoding(const okf_pq_schema_element *e, const char *name,
                          okf_pq_leaf *leaf, okf_arena *arena) {
  okf_pq_column &c = leaf->col;
  // decide sets none of these fields: the physical type, the length and the leaf's levels.
  c = okf_pq_column{};
  c.physical = e->type;
  // Only a FIXED_LEN_BYTE_ARRAY keeps its length; other types get 0 even if the element has one.
  c.type_length = e->type == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? e->type_length : 0;
  c.max_def = leaf->max_def;
  c.max_rep = leaf->max_rep;
  leaf->rtype = OKF_RT_UNSUPPORTED;
  leaf->reason = nullptr;
  leaf->damage = nullptr;
  const char *damage = nullptr;
  // On success, decide has set rtype and the conversion; reason and damage stay null.
  if (decide(e, name, leaf, arena, &damage)) return;
  // Not readable: nothing of a partial decision stays.
  c = okf_pq_column{};
  c.physical = e->type;
  c.type_length = e->type == OKF_PQ_FIXED_LEN_BYTE_ARRAY ? e->type_length : 0;
  c.max_def = leaf->max_def;
  c.max_rep = leaf->max_rep;
  leaf->rtype = OKF_RT_UNSUPPORTED;
  // Damage takes precedence over the unsupported text.
  if (damage != nullptr) {
    leaf->damage = damage;
    leaf->reason = "unsupported (damaged)";
    return;
  }
  // Scratch for the type name and the annotation text; arena_text copies the result, so these
  // buffers can go out of scope.
  char tb[24], ab[64];
  const char *physical = okf_pq_name_or_code(okf_pq_type_name(e->type), e->type, tb);
  // INT32 with converted BSON fails in integer_decoding and reads "unsupported (INT32 BSON)"; with
  // no annotation, only the physical type is shown.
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
    // A missing parameter prints as NA: precision 10 with no scale gives DECIMAL(10,NA).
    char p[16] = "NA", s[16] = "NA";
    if (e->has_precision) std::snprintf(p, sizeof p, "%ld", (long) e->precision);
    if (e->has_scale) std::snprintf(s, sizeof s, "%ld", (long) e->scale);
    std::snprintf(buf, sizeof buf, "DECIMAL(%s,%s)", p, s);
    return buf;
  }
  const okf_pq_logical &l = e->logical;
  switch (l.kind) {
  // A logical kind this library does not know; its id is shown.
  case OKF_LT_NONE:
    std::snprintf(buf, sizeof buf, "UNKNOWN_LOGICAL(%ld)", (long) l.unknown_id);
    return buf;
  case OKF_LT_DECIMAL:
    std::snprintf(buf, sizeof buf, "DECIMAL(%ld,%ld)", (long) l.precision, (long) l.scale);
    return buf;
  // For example TIMESTAMP(NANOS,local); a unit with no name prints UNKNOWN.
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
    // This text is returned directly, not written into buf.
    return okf_pq_logical_name(l.kind);
  }
}

int okf_pq_time_adjusted(const okf_pq_schema_element *e) {
  // A logical type wins, as in annotation_of: one of another kind gives -1 even when the converted
  // type is a time.
  if (e->has_logical) {
    const okf_pq_logical &l = e->logical;
    if (l.kind == OKF_LT_TIME || l.kind == OKF_LT_TIMESTAMP) return l.is_adjusted_to_utc;
    return -1;
  }
  if (!e->has_converted) return -1;
  // Converted times and timestamps count as adjusted to UTC.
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
