// The POSIX file calls behind okf_platform.h.  On Windows this file is
// empty (platform_win32_core.cpp is the layer there).
#ifndef _WIN32

#ifndef _GNU_SOURCE
#define _GNU_SOURCE 1  // F_OFD_SETLK
#endif
#include "okf_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void fill(const struct stat &sb, okf_file_status *st) {
  st->regular = S_ISREG(sb.st_mode);
  st->size = (double) sb.st_size;
  st->device = (unsigned long long) sb.st_dev;
  st->node = (unsigned long long) sb.st_ino;
}

}  // namespace

int okf_stat_name(const char *name, okf_file_status *st) {
  struct stat sb;
  if (stat(name, &sb) != 0) return errno;
  fill(sb, st);
  return 0;
}

int okf_stat_fd(int fd, okf_file_status *st) {
  struct stat sb;
  if (fstat(fd, &sb) != 0) return errno;
  fill(sb, st);
  return 0;
}

int okf_open_read(const char *name) {
  // O_NONBLOCK: if a FIFO has taken the file's place since its status was
  // read, the open must not wait for a writer (the status of the
  // descriptor then shows it is no regular file).  Reads of regular files
  // are unaffected.
  int fd;
  do fd = open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int okf_open_lock(const char *name) {
  int fd;
  do fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int okf_open_create(const char *name) {
  int fd;
  do fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int okf_rename(const char *from, const char *to) {
  return std::rename(from, to) == 0 ? 0 : errno;
}

int okf_copy_mode(const char *name, int fd) {
  struct stat sb;
  if (stat(name, &sb) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : errno;
  if (!S_ISREG(sb.st_mode)) return 0;
  return fchmod(fd, sb.st_mode & 0777) == 0 ? 0 : errno;
}

int okf_write_all(int fd, const void *src, unsigned long long n) {
  const unsigned char *p = static_cast<const unsigned char *>(src);
  while (n > 0) {
    size_t ask = n > 1073741824ULL ? (size_t) 1073741824 : (size_t) n;
    ssize_t w = write(fd, p, ask);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= (unsigned long long) w;
  }
  return 0;
}

double okf_read_at(int fd, void *dest, double want, double offset) {
  unsigned char *p = static_cast<unsigned char *>(dest);
  double got = 0;
  while (want > got) {
    double left = want - got;
    size_t ask = left > 1073741824.0 ? (size_t) 1073741824 : (size_t) left;
    ssize_t r = pread(fd, p + (size_t) got, ask, (off_t) (offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += (double) r;
  }
  return got;
}

void okf_close(int fd) { close(fd); }

int okf_remove(const char *name) { return unlink(name) == 0 ? 0 : errno; }

void okf_remove_unused_lock(const char *) {}

const char *okf_error_text(int err) { return std::strerror(err); }

// Sets or clears the lock on byte 0 through the open file description.
static int okf_setlk_byte0(int fd, short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

okf_lock_result okf_lock_byte0(int fd, unsigned long *code) {
  if (okf_setlk_byte0(fd, F_WRLCK) == 0) return OKF_LOCKED;
  int err = errno;
  *code = (unsigned long) err;
  if (err == EAGAIN || err == EACCES) return OKF_LOCK_BUSY;
  return OKF_LOCK_FAILED;
}

void okf_unlock_byte0(int fd) { (void) okf_setlk_byte0(fd, F_UNLCK); }

#endif  // !_WIN32
