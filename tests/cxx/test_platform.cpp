// The POSIX file layer: positioned reads in pieces, status, the open of a
// FIFO that must not wait, and the lock on byte 0 between descriptors.
#include "okf_platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

static int failures = 0;
#define CHECK(cond) do { if (!(cond)) { std::printf("FAIL %s:%d %s\n", __FILE__, __LINE__, #cond); failures++; } } while (0)

int main() {
  char dir[] = "/tmp/okf-platform-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string file = std::string(dir) + "/data", fifo = std::string(dir) + "/fifo",
              lock = std::string(dir) + "/lock";

  std::vector<unsigned char> bytes(200000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char) (i * 7 + 3);
  FILE *f = std::fopen(file.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);

  okf_file_status st;
  CHECK(okf_stat_name(file.c_str(), &st) == 0 && st.regular && st.size == 200000);
  CHECK(okf_stat_name(dir, &st) == 0 && !st.regular);
  CHECK(okf_stat_name((std::string(dir) + "/missing").c_str(), &st) == ENOENT);
  CHECK(std::strcmp(okf_error_text(ENOENT), "No such file or directory") == 0);

  int fd = okf_open_read(file.c_str());
  CHECK(fd >= 0);
  CHECK((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
  CHECK(okf_stat_fd(fd, &st) == 0 && st.regular && st.size == 200000);
  std::vector<unsigned char> got(300000);
  CHECK(okf_read_at(fd, got.data(), 100, 5) == 100);
  CHECK(std::memcmp(got.data(), bytes.data() + 5, 100) == 0);
  CHECK(okf_read_at(fd, got.data(), 300000, 0) == 200000);  // stops at the end
  CHECK(std::memcmp(got.data(), bytes.data(), 200000) == 0);
  CHECK(okf_read_at(fd, got.data(), 10, 200000) == 0);
  CHECK(okf_read_at(fd, got.data(), 0, 0) == 0);
  CHECK(okf_read_at(fd, got.data(), -1, 0) == 0);
  okf_close(fd);
  CHECK(okf_read_at(fd, got.data(), 1, 0) == -1 && errno == EBADF);

  // A FIFO opens at once (no writer needed) and shows as no regular file.
  CHECK(mkfifo(fifo.c_str(), 0600) == 0);
  fd = okf_open_read(fifo.c_str());
  CHECK(fd >= 0);
  CHECK(okf_stat_fd(fd, &st) == 0 && !st.regular);
  if (fd >= 0) okf_close(fd);

  // The lock: created empty, owner read and write; a second descriptor of
  // this process is refused until the first releases it.
  int a = okf_open_lock(lock.c_str()), b = okf_open_lock(lock.c_str());
  CHECK(a >= 0 && b >= 0);
  CHECK((fcntl(a, F_GETFD) & FD_CLOEXEC) != 0);
  struct stat sb;
  CHECK(stat(lock.c_str(), &sb) == 0 && sb.st_size == 0 && (sb.st_mode & 0777 & ~0600) == 0);
  unsigned long code = 0;
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCKED);
  CHECK(okf_lock_byte0(b, &code) == OKF_LOCK_BUSY);
  okf_unlock_byte0(a);
  CHECK(okf_lock_byte0(b, &code) == OKF_LOCKED);
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCK_BUSY);
  okf_close(b);  // closing releases it
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCKED);
  okf_close(a);
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCK_FAILED && code == EBADF);
  CHECK(okf_open_lock(dir) == -1 && errno == EISDIR);

  // Identity: the name and a descriptor of the same file agree; a file made
  // under the same name while the old one is still open is another file.
  okf_file_status by_name, by_fd;
  a = okf_open_lock(lock.c_str());
  CHECK(a >= 0);
  CHECK(okf_stat_name(lock.c_str(), &by_name) == 0 && okf_stat_fd(a, &by_fd) == 0);
  CHECK(by_name.device == by_fd.device && by_name.node == by_fd.node);
  CHECK(stat(lock.c_str(), &sb) == 0 && by_name.device == (unsigned long long) sb.st_dev &&
        by_name.node == (unsigned long long) sb.st_ino);
  CHECK(okf_stat_name(file.c_str(), &st) == 0 && st.node != by_name.node);

  // The lock file replaced between the open and the lock: b opens the file
  // that a holds; a removes the name while holding the lock, then lets go;
  // b's lock then succeeds, but the name is gone, and once a new holder c
  // has created it again it names another file.
  unsigned long c0 = 0;
  CHECK(okf_lock_byte0(a, &c0) == OKF_LOCKED);
  b = okf_open_lock(lock.c_str());
  CHECK(b >= 0 && okf_stat_fd(b, &by_fd) == 0 && by_fd.node == by_name.node);
  CHECK(okf_remove(lock.c_str()) == 0);
  CHECK(okf_stat_name(lock.c_str(), &st) == ENOENT);
  okf_unlock_byte0(a);
  okf_close(a);
  CHECK(okf_lock_byte0(b, &c0) == OKF_LOCKED);
  CHECK(okf_stat_name(lock.c_str(), &st) == ENOENT);
  int c = okf_open_lock(lock.c_str());
  CHECK(c >= 0 && okf_lock_byte0(c, &c0) == OKF_LOCKED);  // a new file: its own lock
  CHECK(okf_stat_name(lock.c_str(), &st) == 0 && okf_stat_fd(c, &by_name) == 0);
  CHECK(st.device == by_name.device && st.node == by_name.node);
  CHECK(!(st.device == by_fd.device && st.node == by_fd.node));
  okf_close(b);
  okf_close(c);

  // Removal: a missing name, a directory, a name under no directory.
  CHECK(okf_remove(lock.c_str()) == 0);
  CHECK(okf_remove(lock.c_str()) == ENOENT);
  CHECK(okf_remove(dir) == EISDIR);
  CHECK(okf_remove((file + "/x").c_str()) == ENOTDIR);

  unlink(file.c_str()); unlink(fifo.c_str()); unlink(lock.c_str()); rmdir(dir);
  if (failures == 0) std::printf("platform: ok\n");
  return failures == 0 ? 0 : 1;
}
