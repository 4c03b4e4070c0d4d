// Limits and failure reporting shared by the R-free cores (decoders, codecs,
// digests).  Nothing here may include R headers: the cores are built on their
// own for fuzzing, C++ tests and benchmarks.
#ifndef OKF_CORE_H
#define OKF_CORE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Largest vector length this R can allocate (2^52).
constexpr double OKF_MAX_VECTOR = 4503599627370496.0;
// Largest count of values, value size and RLE value (2^31 - 1).
constexpr double OKF_MAX_COUNT = 2147483647.0;
// Largest page the codecs accept (2^32 - 1 bytes).
constexpr double OKF_MAX_CODEC_PAGE = 4294967295.0;
// Largest page the gzip compressor accepts.
constexpr double OKF_MAX_GZIP_INPUT = 4000000000.0;

// Little-endian loads from any address.
inline std::uint32_t okf_load_le32(const unsigned char *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline std::uint64_t okf_load_le64(const unsigned char *p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Little-endian stores to any address.
inline void okf_store_le32(unsigned char *p, std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(p, &v, 4);
}

inline void okf_store_le64(unsigned char *p, std::uint64_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}

// Two's complement reinterpretation of unsigned bits, without
// implementation-defined conversions.
inline std::int32_t okf_as_i32(std::uint32_t u) {
  std::int32_t v;
  std::memcpy(&v, &u, 4);
  return v;
}

inline std::int64_t okf_as_i64(std::uint64_t u) {
  std::int64_t v;
  std::memcpy(&v, &u, 8);
  return v;
}

// Room for one message, prefix included.
constexpr std::size_t OKF_MSG_MAX = 1024;

// What kind of failure a message reports; the R side raises it as a
// condition of class "oskelfile_error_<kind>" (and "oskelfile_error").
enum okf_error_kind : int {
  OKF_ERR_DAMAGED = 0,  // the bytes break the format
  OKF_ERR_UNSUPPORTED,  // a valid file using something this library does not read
  OKF_ERR_IO,           // open, read, write, lock, rename; memory the system refuses
  OKF_ERR_ARGUMENT      // an argument the routine cannot use
};

// A failure found by a core.  It carries its finished message, so the
// routine that catches it only has to raise it.  The text lives inside the
// object: throwing and catching allocates nothing of ours.
struct okf_error {
  char text[OKF_MSG_MAX];
  int kind = OKF_ERR_DAMAGED;
};

// Formats a message into an okf_error and throws it.
[[noreturn]] inline void okf_throw(const char *fmt, ...)
#if defined(__MINGW32__)
    // mingw's "printf" checks the old Windows runtime's formats; its stdio
    // names the one its vsnprintf really follows (C99's, %zu included).
    __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

[[noreturn]] inline void okf_throw(const char *fmt, ...) {
  okf_error e;
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(e.text, sizeof e.text, fmt, ap);
  va_end(ap);
  throw e;
}

// The same for a failure of another kind than damage (OKF_ERR_*).
[[noreturn]] inline void okf_throw_kind(int kind, const char *fmt, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

[[noreturn]] inline void okf_throw_kind(int kind, const char *fmt, ...) {
  okf_error e;
  e.kind = kind;
  std::va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(e.text, sizeof e.text, fmt, ap);
  va_end(ap);
  throw e;
}

#endif
