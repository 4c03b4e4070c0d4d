// The Windows file calls behind okf_platform.h: the C runtime's descriptors
// (_wopen, _wstat64, _fstat64, _lseeki64, _read, _write, _close, _wunlink)
// on names converted from UTF-8 to UTF-16, the identity of a file from
// GetFileInformationByHandle, renames by MoveFileExW, and the lock on byte
// 0 through LockFileEx on the handle behind a descriptor.  On other systems this file is empty.
#ifdef _WIN32

#include "okf_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

// A read or write asks the runtime for at most this many bytes at a time.
const unsigned okf_io_piece = 1073741824u;  // 2^30

// The errno value for a Windows error number of the calls made here
// directly (the runtime's own calls set errno themselves).
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// The UTF-16 form of a name, on the process heap (the caller frees it with
// std::free).  Names are UTF-8; bytes that are not UTF-8 are read in the
// process's ANSI code page instead.  Null with errno set when no form can
// be made.
wchar_t *wide_name(const char *name) {
  UINT page = CP_UTF8;
  DWORD flags = MB_ERR_INVALID_CHARS;
  int n = MultiByteToWideChar(page, flags, name, -1, nullptr, 0);
  if (n <= 0) {
    page = CP_ACP;
    flags = 0;
    n = MultiByteToWideChar(page, flags, name, -1, nullptr, 0);
  }
  if (n <= 0) {
    errno = ENOENT;
    return nullptr;
  }
  wchar_t *w = static_cast<wchar_t *>(std::malloc((size_t) n * sizeof(wchar_t)));
  if (w == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  if (MultiByteToWideChar(page, flags, name, -1, w, n) != n) {
    std::free(w);
    errno = ENOENT;
    return nullptr;
  }
  return w;
}

void fill(const struct _stat64 &sb, okf_file_status *st) {
  st->regular = (sb.st_mode & _S_IFMT) == _S_IFREG;
  st->size = (double) sb.st_size;
  st->device = 0;
  st->node = 0;
}

// The volume serial number and the 64-bit file index of an open handle
// into st.  0, or the errno value.
int identity(HANDLE h, okf_file_status *st) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return errno_of(GetLastError());
  st->device = info.dwVolumeSerialNumber;
  st->node = (unsigned long long) info.nFileIndexHigh << 32 | info.nFileIndexLow;
  return 0;
}

// The identity of the file a name reaches, through a handle that asks for
// no access (so that no sharing mode can refuse it) and is closed at once.
int identity_by_name(const wchar_t *w, okf_file_status *st) {
  HANDLE h = CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return errno_of(GetLastError());
  int err = identity(h, st);
  CloseHandle(h);
  return err;
}

// _wopen of a UTF-8 name: the descriptor, or -1 with errno set.
int open_name(const char *name, int flags, int mode) {
  wchar_t *w = wide_name(name);
  if (w == nullptr) return -1;
  int fd = _wopen(w, flags, mode);
  int err = errno;
  std::free(w);
  errno = err;
  return fd;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

// A file that is not regular (a directory, a device) gets the identity
// when the system gives one, else 0 and 0; a regular file must have it.
int okf_stat_name(const char *name, okf_file_status *st) {
  wchar_t *w = wide_name(name);
  if (w == nullptr) return errno;
  struct _stat64 sb;
  int err = _wstat64(w, &sb) == 0 ? 0 : errno;
  if (err == 0) {
    fill(sb, st);
    int id = identity_by_name(w, st);
    if (id != 0 && st->regular) err = id;
  }
  std::free(w);
  return err;
}

int okf_stat_fd(int fd, okf_file_status *st) {
  struct _stat64 sb;
  if (_fstat64(fd, &sb) != 0) return errno;
  fill(sb, st);
  int id = identity(handle_of(fd), st);
  if (id != 0 && st->regular) return id;
  return 0;
}

int okf_open_read(const char *name) {
  return open_name(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT, 0);
}

int okf_open_lock(const char *name) {
  return open_name(name, _O_RDWR | _O_CREAT | _O_NOINHERIT | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int okf_open_create(const char *name) {
  return open_name(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

int okf_rename(const char *from, const char *to) {
  wchar_t *a = wide_name(from);
  if (a == nullptr) return errno;
  wchar_t *b = wide_name(to);
  if (b == nullptr) {
    int err = errno;
    std::free(a);
    return err;
  }
  int err = MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING) ? 0 : errno_of(GetLastError());
  std::free(a);
  std::free(b);
  return err;
}

int okf_copy_mode(const char *, int) { return 0; }

int okf_write_all(int fd, const void *src, unsigned long long n) {
  const unsigned char *p = static_cast<const unsigned char *>(src);
  while (n > 0) {
    unsigned ask = n > okf_io_piece ? okf_io_piece : (unsigned) n;
    int w = _write(fd, p, ask);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;  // nothing taken: the disk is full
    p += w;
    n -= (unsigned long long) w;
  }
  return 0;
}

double okf_read_at(int fd, void *dest, double want, double offset) {
  // Offsets past 2^63 (or NaN) cannot be positioned to.
  if (!(offset >= 0 && offset < 9223372036854775808.0)) {
    errno = EINVAL;
    return -1;
  }
  if (_lseeki64(fd, (__int64) offset, SEEK_SET) < 0) return -1;
  unsigned char *p = static_cast<unsigned char *>(dest);
  double got = 0;
  while (want > got) {
    double left = want - got;
    unsigned ask = left > (double) okf_io_piece ? okf_io_piece : (unsigned) left;
    int r = _read(fd, p + (size_t) got, ask);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += (double) r;
  }
  return got;
}

void okf_close(int fd) { _close(fd); }

int okf_remove(const char *name) {
  wchar_t *w = wide_name(name);
  if (w == nullptr) return errno;
  int err = _wunlink(w) == 0 ? 0 : errno;
  std::free(w);
  return err;
}

void okf_remove_unused_lock(const char *name) { (void) okf_remove(name); }

const char *okf_error_text(int err) { return std::strerror(err); }

// Byte 0, length 1: the low length word 1, the high word 0; the zeroed
// OVERLAPPED record gives the offset 0.
okf_lock_result okf_lock_byte0(int fd, unsigned long *code) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  if (LockFileEx(handle_of(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
    return OKF_LOCKED;
  DWORD err = GetLastError();
  *code = err;
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return OKF_LOCK_BUSY;
  return OKF_LOCK_FAILED;
}

void okf_unlock_byte0(int fd) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  (void) UnlockFileEx(handle_of(fd), 0, 1, 0, &ov);
}

#endif  // _WIN32
