// Conventions shared by every registered routine: the R side of the library.
//
// A routine tests its arguments in a fixed order (kind of the principal
// argument, scalars read with Rf_asReal/Rf_asInteger/Rf_asLogical, each
// double tested to be finite and in range, the size of what it will read
// against the buffer), allocates its result once, then does the work in an
// R-free core through okf_run().  Rf_error may be called only where no C++
// object that owns memory, a stream or a descriptor is alive: in the
// argument tests, and after okf_run() has returned.
#ifndef OKF_H
#define OKF_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Visibility.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "okf_core.h"
#include "okf_arena_core.h"

// A registered routine: C linkage and visible from the shared object.
#define OKF_ROUTINE extern "C" attribute_visible

// ---- argument tests -------------------------------------------------------

inline bool okf_is_raw(SEXP x) { return TYPEOF(x) == RAWSXP; }
inline bool okf_is_double(SEXP x) { return TYPEOF(x) == REALSXP; }
// A character vector of length 1 (one path, one name).
inline bool okf_is_string1(SEXP x) {
  return Rf_isString(x) && XLENGTH(x) == 1;
}

// True when x is finite and lo <= x <= hi.  Written so that NaN fails.
inline bool okf_in_range(double x, double lo, double hi) {
  return R_finite(x) && x >= lo && x <= hi;
}

// True when x is a finite whole number.
inline bool okf_is_whole(double x) {
  return R_finite(x) && std::trunc(x) == x;
}

// A 1-based position, truncated toward zero, as a 0-based offset.  The
// caller has tested it with okf_in_range(pos, 1, ...).
inline double okf_offset(double pos) { return std::trunc(pos) - 1.0; }

// True when n values of at least `size` bytes each, read from 1-based
// position pos, would run past a buffer of len bytes.  Computed in doubles,
// so no product overflows.
inline bool okf_overruns(double size, double n, double len, double pos) {
  return !(size * n <= len - (std::trunc(pos) - 1.0));
}

// ---- message helpers ------------------------------------------------------

// The column's name for messages: the element of a length-1 character vector
// translated to UTF-8, "?" for anything else.
inline const char *okf_column_name(SEXP column) {
  if (okf_is_string1(column)) return Rf_translateCharUTF8(STRING_ELT(column, 0));
  return "?";
}

// ---- error boundary -------------------------------------------------------

// Runs an R-free piece of work.  Every C++ object it creates lives inside f
// and is gone when okf_run returns.  On failure the message is copied into
// msg (a plain array in the caller's frame) and false is returned; the
// caller then raises it with okf_raise().  `prefix` heads the messages for
// failures that carry no text of their own (out of memory, a stray
// exception).  f must not call into R in a way that can jump (allocation,
// Rf_error, interrupt checks outside R_ToplevelExec).
template <class F>
bool okf_run(char (&msg)[OKF_MSG_MAX], const char *prefix, F &&f) noexcept {
  try {
    f();
    return true;
  } catch (const okf_error &e) {
    std::memcpy(msg, e.text, sizeof msg);
    msg[OKF_MSG_MAX - 1] = '\0';
  } catch (const std::bad_alloc &) {
    std::snprintf(msg, OKF_MSG_MAX, "%sout of memory", prefix);
  } catch (...) {
    std::snprintf(msg, OKF_MSG_MAX, "%sinternal: unexpected failure", prefix);
  }
  return false;
}

// Raises a message made by okf_run.  Never returns.
[[noreturn]] inline void okf_raise(const char (&msg)[OKF_MSG_MAX]) {
  Rf_error("%s", msg);
}

// A failure with its kind, for the engine's routines: raised as a classed
// condition (see okf_stop).
struct okf_failure {
  char msg[OKF_MSG_MAX];
  int kind;
};

// okf_run that keeps the failure's kind (OKF_ERR_*): out of memory counts
// as OKF_ERR_IO (the system refused a resource), an unexpected exception as
// OKF_ERR_ARGUMENT (the routine was given something it cannot handle).
template <class F>
bool okf_run(okf_failure &fail, const char *prefix, F &&f) noexcept {
  try {
    f();
    return true;
  } catch (const okf_error &e) {
    std::memcpy(fail.msg, e.text, sizeof fail.msg);
    fail.msg[OKF_MSG_MAX - 1] = '\0';
    fail.kind = e.kind;
  } catch (const std::bad_alloc &) {
    std::snprintf(fail.msg, OKF_MSG_MAX, "%sout of memory", prefix);
    fail.kind = OKF_ERR_IO;
  } catch (...) {
    std::snprintf(fail.msg, OKF_MSG_MAX, "%sinternal: unexpected failure", prefix);
    fail.kind = OKF_ERR_ARGUMENT;
  }
  return false;
}

// Raises msg as an R error condition of classes "oskelfile_error_<kind>",
// "oskelfile_error", "error", "condition", without a call (conditions.cpp).
// Like Rf_error it jumps: call it with no C++ object that owns anything alive.
[[noreturn]] void okf_signal(int kind, const char *msg);

[[noreturn]] inline void okf_raise(const okf_failure &fail) { okf_signal(fail.kind, fail.msg); }

// Formats and raises a classed error (OKF_ERR_*).
[[noreturn]] void okf_stop(int kind, const char *fmt, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// ---- arena memory from R ---------------------------------------------------

// An okf_arena grab function on R's transient memory (R_alloc), for cores
// that build records inside okf_run.  R_alloc runs inside R_ToplevelExec,
// so when R has no memory the grab returns null (the core then throws
// std::bad_alloc) instead of jumping over the core's frames.  The memory
// lives until the routine returns or the caller's vmaxset.
struct okf_r_grab_request {
  std::size_t n;
  void *p;
};

inline void okf_r_grab_run(void *data) {
  okf_r_grab_request *r = static_cast<okf_r_grab_request *>(data);
  r->p = R_alloc(r->n + 15, 1);
}

inline void *okf_r_grab(void *, std::size_t n) {
  if (n > (std::size_t) R_XLEN_T_MAX - 15) return nullptr;
  okf_r_grab_request r = {n, nullptr};
  if (!R_ToplevelExec(okf_r_grab_run, &r) || r.p == nullptr) return nullptr;
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(r.p);
  return reinterpret_cast<void *>((a + 15) & ~(std::uintptr_t) 15);
}

inline void okf_r_arena_start(okf_arena *a) { okf_arena_start(a, okf_r_grab, nullptr); }

#endif
