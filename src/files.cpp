// File routines: verified file handles, the whole-file read and the lock
// file around an R function.  The system calls live in okf_platform.h.
#include "okf.h"
#include "digest_core.h"
#include "okf_platform.h"
#include "files.h"

#include <cerrno>
#include <cstdlib>

// ---- shared pieces ---------------------------------------------------------

namespace {

const double okf_block = 65536.0;

// The state of one open file, on the process heap, owned by one external
// pointer.  fd is -1 before the open and after the close.  A file held in
// memory (a raw vector, kept alive as the pointer's protected value) has
// mem set instead of a descriptor.
struct okf_vfile {
  int fd;
  double size;
  unsigned char (*digests)[32];  // one per 65536-byte block, or null
  const unsigned char *mem;
};

bool okf_vfile_open(const okf_vfile *v) { return v != NULL && (v->fd >= 0 || v->mem != NULL); }

// Our external pointers carry this tag; any other pointer is not a handle.
SEXP okf_vfile_tag() { return Rf_install("oskelfile_verified_file"); }

// The record behind a handle of ours, or null.
okf_vfile *okf_vfile_of(SEXP handle, SEXP tag) {
  if (TYPEOF(handle) != EXTPTRSXP || R_ExternalPtrTag(handle) != tag) return NULL;
  return static_cast<okf_vfile *>(R_ExternalPtrAddr(handle));
}

void okf_vfile_release(okf_vfile *v) {
  if (v->fd >= 0) okf_close(v->fd);
  v->fd = -1;
  v->mem = NULL;
  std::free(v->digests);
  v->digests = NULL;
}

void okf_vfile_finalize(SEXP pointer) {
  okf_vfile *v = static_cast<okf_vfile *>(R_ExternalPtrAddr(pointer));
  if (v == NULL) return;
  okf_vfile_release(v);
  std::free(v);
  R_ClearExternalPtr(pointer);
}

// Outcomes of the file work below, turned into messages by the routines.
enum okf_io { OKF_IO_OK, OKF_IO_ERROR, OKF_IO_CHANGED };

// Reads the whole file once: the whole-file digest into `whole`, and each
// block's digest when v->digests is present.  *err is set on OKF_IO_ERROR.
okf_io okf_vfile_digest_pass(okf_vfile *v, unsigned char *scratch,
                             unsigned char whole[32], int *err) {
  okf_sha256_ctx ctx;
  okf_sha256_init(&ctx);
  for (double b = 0; b * okf_block < v->size; b++) {
    double want = std::fmin(v->size - b * okf_block, okf_block);
    double got = okf_read_at(v->fd, scratch, want, b * okf_block);
    if (got < 0) {
      *err = errno;
      return OKF_IO_ERROR;
    }
    if (got != want) return OKF_IO_CHANGED;
    okf_sha256_update(&ctx, scratch, (std::uint64_t) want);
    if (v->digests != NULL) okf_sha256(scratch, (std::uint64_t) want, v->digests[(std::size_t) b]);
  }
  okf_sha256_final(&ctx, whole);
  return OKF_IO_OK;
}

// Reads all of block b into dest and compares it with its digest from open.
okf_io okf_vfile_check_block(const okf_vfile *v, double b, unsigned char *dest, int *err) {
  double want = std::fmin(v->size - b * okf_block, okf_block);
  double got = okf_read_at(v->fd, dest, want, b * okf_block);
  if (got < 0) {
    *err = errno;
    return OKF_IO_ERROR;
  }
  if (got != want) return OKF_IO_CHANGED;
  unsigned char d[32];
  okf_sha256(dest, (std::uint64_t) want, d);
  if (std::memcmp(d, v->digests[(std::size_t) b], 32) != 0) return OKF_IO_CHANGED;
  return OKF_IO_OK;
}

}  // namespace

bool okf_is_path(SEXP path) {
  return okf_is_string1(path) && STRING_ELT(path, 0) != NA_STRING;
}

// The file name: native encoding, "~" expanded, copied to transient memory
// (the expansion may live in a buffer that the next expansion reuses).
const char *okf_file_name(SEXP path) {
  const char *p = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  std::size_t n = std::strlen(p);
  char *copy = R_alloc(n + 1, 1);
  std::memcpy(copy, p, n + 1);
  return copy;
}

// A file-level failure as a value: "message (system text)", or the message
// alone when err is 0; at most 255 characters.
static SEXP okf_file_failure(const char *message, int err) {
  char text[256];
  if (err != 0)
    std::snprintf(text, sizeof text, "%s (%s)", message, okf_error_text(err));
  else
    std::snprintf(text, sizeof text, "%s", message);
  return Rf_mkString(text);
}

// The status test of an open and a whole-file read: null when the file may
// be read (its size in *size), otherwise the failure text.
static SEXP okf_check_file(const char *name, double max_size, double *size) {
  okf_file_status st;
  int err = okf_stat_name(name, &st);
  if (err != 0) return okf_file_failure("cannot be read", err);
  if (!st.regular) return okf_file_failure("is not a regular file", 0);
  if (ISNAN(max_size) || st.size > max_size) return okf_file_failure("is larger than it may be", 0);
  *size = st.size;
  return NULL;
}

// ---- verified file handles --------------------------------------------------

OKF_ROUTINE SEXP C_okf_vopen(SEXP path, SEXP verify_arg, SEXP max_size_arg) {
  if (!okf_is_path(path)) Rf_error("`path` must be a single file path");
  int verify = Rf_asInteger(verify_arg);
  double max_size = Rf_asReal(max_size_arg);
  bool digest = verify == 1 || verify == 2;
  const char *name = okf_file_name(path);
  SEXP tag = okf_vfile_tag();

  double size = 0;
  SEXP unreadable = okf_check_file(name, max_size, &size);
  if (unreadable != NULL) return unreadable;

  // The pointer and its finaliser come first, so the record is never
  // without an owner, even if R's allocation fails later.
  SEXP xp = PROTECT(R_MakeExternalPtr(NULL, tag, R_NilValue));
  R_RegisterCFinalizerEx(xp, okf_vfile_finalize, TRUE);
  okf_vfile *v = static_cast<okf_vfile *>(std::calloc(1, sizeof(okf_vfile)));
  if (v == NULL) okf_stop(OKF_ERR_IO, "parquet: cannot allocate the state of a file read");
  v->fd = -1;
  v->size = size;
  R_SetExternalPtrAddr(xp, v);

  if (verify == 2) {
    double count = std::ceil(size / okf_block);
    if (count > 0) {
      if (count * 32 <= (double) (SIZE_MAX / 2))
        v->digests = static_cast<unsigned char (*)[32]>(std::malloc((std::size_t) count * 32));
      if (v->digests == NULL)
        okf_stop(OKF_ERR_IO, "parquet: cannot allocate the block digests of a %.0f-byte file",
                 size);
    }
  }

  SEXP res = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("handle"));
  SET_STRING_ELT(names, 1, Rf_mkChar("size"));
  SET_STRING_ELT(names, 2, Rf_mkChar("sha256"));
  Rf_setAttrib(res, R_NamesSymbol, names);
  SET_VECTOR_ELT(res, 0, xp);
  SET_VECTOR_ELT(res, 1, Rf_ScalarReal(size));
  SEXP sha = Rf_allocVector(STRSXP, 1);
  SET_VECTOR_ELT(res, 2, sha);
  SET_STRING_ELT(sha, 0, NA_STRING);
  unsigned char *scratch = digest ? (unsigned char *) R_alloc(65536, 1) : NULL;
  char hex[65];

  // From here the descriptor is open and owned by the record.
  int fd = okf_open_read(name);
  if (fd < 0) {
    int err = errno;
    UNPROTECT(3);
    return okf_file_failure("cannot be read", err);
  }
  v->fd = fd;
  const char *failure = NULL;
  int err = 0;
  okf_file_status now;
  if (okf_stat_fd(fd, &now) != 0 || !now.regular || now.size != size) {
    failure = "was replaced while it was read";
  } else if (digest) {
    unsigned char whole[32];
    okf_io r = okf_vfile_digest_pass(v, scratch, whole, &err);
    if (r == OKF_IO_ERROR)
      failure = "cannot be read";
    else if (r == OKF_IO_CHANGED || okf_stat_fd(fd, &now) != 0 || now.size != size)
      failure = "was replaced while it was read";
    else
      okf_digest_hex(whole, hex);
  }
  if (failure != NULL) {
    // Closed down: the record stays with its pointer until the finaliser.
    okf_vfile_release(v);
    UNPROTECT(3);
    return okf_file_failure(failure, err);
  }
  if (digest) SET_STRING_ELT(sha, 0, Rf_mkChar(hex));
  UNPROTECT(3);
  return res;
}

// Reads exactly `length` bytes at `offset` (both checked by the caller to
// lie inside the file's size at open) into out, through the handle's
// guards.  Returns OKF_IO_OK, or the failure with *err set for an error.
static okf_io okf_vfile_read_range(const okf_vfile *v, double offset, double length,
                                   unsigned char *out, int *err) {
  if (length == 0) return OKF_IO_OK;
  if (v->mem != NULL) {
    std::memcpy(out, v->mem + (std::size_t) offset, (std::size_t) length);
    return OKF_IO_OK;
  }
  if (v->digests == NULL) {
    double got = okf_read_at(v->fd, out, length, offset);
    if (got < 0) {
      *err = errno;
      return OKF_IO_ERROR;
    }
    return got != length ? OKF_IO_CHANGED : OKF_IO_OK;
  }
  // Blocks wholly inside the range are read and checked in place; the
  // partial first and last ones pass through the scratch block.
  unsigned char *scratch = (unsigned char *) R_alloc(65536, 1);
  double end = offset + length;
  okf_io r = OKF_IO_OK;
  for (double b = std::floor(offset / okf_block); r == OKF_IO_OK && b * okf_block < end; b++) {
    double bstart = b * okf_block;
    double lo = std::fmax(offset, bstart);
    double bend = std::fmin(bstart + okf_block, v->size);
    double hi = std::fmin(end, bend);
    if (lo == bstart && hi == bend) {
      r = okf_vfile_check_block(v, b, out + (std::size_t) (lo - offset), err);
    } else {
      r = okf_vfile_check_block(v, b, scratch, err);
      if (r == OKF_IO_OK)
        std::memcpy(out + (std::size_t) (lo - offset), scratch + (std::size_t) (lo - bstart),
                    (std::size_t) (hi - lo));
    }
  }
  return r;
}

// The message of a failed range read.
static void okf_vfile_read_message(okf_io r, int err, char (&msg)[OKF_MSG_MAX]) {
  if (r == OKF_IO_ERROR)
    std::snprintf(msg, OKF_MSG_MAX, "parquet: the file cannot be read (%s)", okf_error_text(err));
  else
    std::snprintf(msg, OKF_MSG_MAX, "parquet: the file was changed while it was read");
}

OKF_ROUTINE SEXP C_okf_vread(SEXP handle, SEXP offset_arg, SEXP length_arg) {
  okf_vfile *v = okf_vfile_of(handle, okf_vfile_tag());
  if (!okf_vfile_open(v)) Rf_error("parquet: the file is no longer open");
  double offset = Rf_asReal(offset_arg), length = Rf_asReal(length_arg);
  if (!(R_finite(offset) && R_finite(length) && offset >= 0 && length >= 0 &&
        std::floor(offset) == offset && std::floor(length) == length))
    Rf_error("parquet: a range of the file must be whole numbers of bytes");
  double avail = v->size - offset;
  if (length > avail) {
    if (avail <= 0) return Rf_allocVector(RAWSXP, 0);
    length = avail;
  }
  if (length > OKF_MAX_VECTOR)
    Rf_error("parquet: a range of %.0f bytes is more than this R can allocate", length);
  SEXP res = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) length));
  int err = 0;
  okf_io r = okf_vfile_read_range(v, offset, length, RAW(res), &err);
  if (r != OKF_IO_OK) {
    char msg[OKF_MSG_MAX];
    okf_vfile_read_message(r, err, msg);
    okf_raise(msg);
  }
  UNPROTECT(1);
  return res;
}

bool okf_vfile_read(SEXP handle, double offset, double length, unsigned char *out,
                    char (&msg)[OKF_MSG_MAX]) {
  okf_vfile *v = okf_vfile_of(handle, okf_vfile_tag());
  if (!okf_vfile_open(v)) {
    std::snprintf(msg, OKF_MSG_MAX, "parquet: the file is no longer open");
    return false;
  }
  if (!(offset >= 0 && length >= 0 && length <= v->size - offset)) {
    okf_vfile_read_message(OKF_IO_CHANGED, 0, msg);
    return false;
  }
  int err = 0;
  okf_io r = okf_vfile_read_range(v, offset, length, out, &err);
  if (r == OKF_IO_OK) return true;
  okf_vfile_read_message(r, err, msg);
  return false;
}

double okf_vfile_size(SEXP handle) {
  okf_vfile *v = okf_vfile_of(handle, okf_vfile_tag());
  return okf_vfile_open(v) ? v->size : -1;
}

OKF_ROUTINE SEXP C_okf_vclose(SEXP handle) {
  okf_vfile *v = okf_vfile_of(handle, okf_vfile_tag());
  if (v != NULL) okf_vfile_release(v);
  return R_NilValue;
}

SEXP okf_vopen_bytes(SEXP bytes, int verify) {
  SEXP xp = PROTECT(R_MakeExternalPtr(NULL, okf_vfile_tag(), bytes));
  R_RegisterCFinalizerEx(xp, okf_vfile_finalize, TRUE);
  okf_vfile *v = static_cast<okf_vfile *>(std::calloc(1, sizeof(okf_vfile)));
  if (v == NULL) okf_stop(OKF_ERR_IO, "parquet: cannot allocate the state of a file read");
  v->fd = -1;
  v->size = (double) XLENGTH(bytes);
  v->mem = RAW(bytes);
  R_SetExternalPtrAddr(xp, v);
  static const char *const names[] = {"handle", "size", "sha256"};
  SEXP res = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
  for (int i = 0; i < 3; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(res, R_NamesSymbol, nm);
  SET_VECTOR_ELT(res, 0, xp);
  SET_VECTOR_ELT(res, 1, Rf_ScalarReal(v->size));
  SEXP sha = SET_VECTOR_ELT(res, 2, Rf_ScalarString(NA_STRING));
  if (verify == 1 || verify == 2) {
    unsigned char d[32];
    char hex[65];
    okf_sha256(v->mem, (std::uint64_t) XLENGTH(bytes), d);
    okf_digest_hex(d, hex);
    SET_STRING_ELT(sha, 0, Rf_mkChar(hex));
  }
  UNPROTECT(3);
  return res;
}

// ---- whole-file read -------------------------------------------------------

OKF_ROUTINE SEXP C_okf_readfile(SEXP path, SEXP max_size_arg) {
  if (!okf_is_path(path)) Rf_error("`path` must be a single file path");
  double max_size = Rf_asReal(max_size_arg);
  const char *name = okf_file_name(path);

  double size = 0;
  SEXP failure = okf_check_file(name, max_size, &size);
  if (failure != NULL) return failure;
  if (size > OKF_MAX_VECTOR) return okf_file_failure("is too large to read", 0);

  SEXP res = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) size));
  int fd = okf_open_read(name);
  if (fd < 0) {
    int err = errno;
    UNPROTECT(1);
    return okf_file_failure("cannot be read", err);
  }
  okf_file_status now;
  if (okf_stat_fd(fd, &now) != 0 || !now.regular || now.size != size) {
    okf_close(fd);
    UNPROTECT(1);
    return okf_file_failure("was replaced while it was read", 0);
  }
  double got = okf_read_at(fd, RAW(res), size, 0);
  int err = errno;
  okf_close(fd);
  UNPROTECT(1);
  if (got < 0) return okf_file_failure("cannot be read", err);
  if (got != size) return okf_file_failure("was replaced while it was read", 0);
  return res;
}

// ---- lock file around an R function ----------------------------------------

namespace {

// A lock file held while fn runs.  When `remove` is set (the name of the
// lock file, in transient memory that lives until the routine returns or
// jumps), the name is removed before the lock is released, if it still
// names the file of `st`.
struct okf_flock_record {
  int fd;
  const char *remove;
  okf_file_status st;
};

// Tries at most this many times to hold a lock file that its name still
// names; each retry means another holder removed it in between.
const int okf_flock_attempts = 100;

SEXP okf_flock_call(void *data) {
  SEXP call = PROTECT(Rf_lang1(static_cast<SEXP>(data)));
  SEXP value = Rf_eval(call, R_GlobalEnv);
  UNPROTECT(1);
  return value;
}

bool okf_same_file(const okf_file_status &a, const okf_file_status &b) {
  return a.device == b.device && a.node == b.node;
}

// Runs when fn returns and when an error or any other jump leaves it.
void okf_flock_release(void *data) {
  okf_flock_record *rec = static_cast<okf_flock_record *>(data);
  okf_file_status now;
  if (rec->remove != NULL && okf_stat_name(rec->remove, &now) == 0 && okf_same_file(now, rec->st))
    (void) okf_remove(rec->remove);  // failure leaves the file, still unlocked below
  okf_unlock_byte0(rec->fd);
  okf_close(rec->fd);
  rec->fd = -1;
  // Where an open file cannot be removed (Windows), the name goes now,
  // unless another process has opened the file meanwhile.
  if (rec->remove != NULL) okf_remove_unused_lock(rec->remove);
}

// Opens (creating it when missing) the lock file `name` and takes its lock
// without waiting.  The locked descriptor, with the file's status in *st,
// or -1 when another holder has the lock.  Any other failure is an R error
// of class oskelfile_error_io naming the file; no descriptor is left open
// then.
int okf_flock_take(const char *name, okf_file_status *st) {
  int fd = okf_open_lock(name);
  if (fd < 0) {
    int err = errno;
    okf_stop(OKF_ERR_IO, "cannot open the lock file %s: %s", name, okf_error_text(err));
  }
  if (okf_stat_fd(fd, st) != 0 || !st->regular) {
    okf_close(fd);
    okf_stop(OKF_ERR_IO, "the lock file %s is not a regular file", name);
  }
  unsigned long code = 0;
  okf_lock_result r = okf_lock_byte0(fd, &code);
  if (r != OKF_LOCKED) {
    okf_close(fd);
    if (r == OKF_LOCK_BUSY) return -1;
    // The platform's own error number: errno on POSIX, with its text; the
    // number from GetLastError on Windows.
#ifdef _WIN32
    okf_stop(OKF_ERR_IO, "the lock file %s cannot be locked (Windows error %lu)", name, code);
#else
    okf_stop(OKF_ERR_IO, "the lock file %s cannot be locked: %s", name, okf_error_text((int) code));
#endif
  }
  return fd;
}

// Whether `name` still names the file of `st`, locked through fd.  A name
// that is gone is not; any other failure to read its status is an R error
// (the lock is released and fd closed first).
bool okf_flock_still_named(const char *name, int fd, const okf_file_status &st) {
  okf_file_status now;
  int err = okf_stat_name(name, &now);
  if (err == 0) return okf_same_file(now, st);
  if (err == ENOENT) return false;
  okf_unlock_byte0(fd);
  okf_close(fd);
  okf_stop(OKF_ERR_IO, "the lock file %s cannot be locked: %s", name, okf_error_text(err));
}

void okf_flock_args(SEXP path, SEXP fn) {
  if (!okf_is_path(path)) Rf_error("`path` must be a single file path");
  if (!Rf_isFunction(fn)) Rf_error("`fn` must be a function");
}

}  // namespace

// The lock file stays after the call.
OKF_ROUTINE SEXP C_okf_flock_with(SEXP path, SEXP fn, SEXP busy) {
  okf_flock_args(path, fn);
  const char *name = okf_file_name(path);
  okf_flock_record rec = {-1, NULL, okf_file_status()};
  rec.fd = okf_flock_take(name, &rec.st);
  if (rec.fd < 0) return busy;
  return R_ExecWithCleanup(okf_flock_call, fn, okf_flock_release, &rec);
}

// The lock file is removed, while still locked, when fn returns or leaves
// by an error or another jump.  A holder that finds the name gone or naming
// a new file after taking the lock lost a race with a holder that removed
// it: it lets go and starts over, at most okf_flock_attempts times, and is
// then busy.
OKF_ROUTINE SEXP C_okf_flock_run(SEXP path, SEXP fn, SEXP busy) {
  okf_flock_args(path, fn);
  const char *name = okf_file_name(path);
  for (int attempt = 0; attempt < okf_flock_attempts; attempt++) {
    okf_flock_record rec = {-1, name, okf_file_status()};
    rec.fd = okf_flock_take(name, &rec.st);
    if (rec.fd < 0) return busy;
    if (okf_flock_still_named(name, rec.fd, rec.st))
      return R_ExecWithCleanup(okf_flock_call, fn, okf_flock_release, &rec);
    okf_unlock_byte0(rec.fd);
    okf_close(rec.fd);
  }
  return busy;
}
