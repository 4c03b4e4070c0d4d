// The file layer, on POSIX and on Windows: status of files, directories
// and missing names; positioned reads in pieces and past 4 GiB on a sparse
// file; files created (never under a name that exists) and written; renames
// that replace a file and never a folder; permissions copied; the identity
// of a file, and a file replaced by a rename between its status and its
// open; descriptors not inherited by a child process; the lock on byte 0
// between descriptors and between processes, released by unlock and by
// close; non-ASCII names.  Where the layers differ (FIFOs, removing an open
// file, error numbers, permissions) each has its own checks.  The program
// runs copies of itself as the child processes.
#include "check.h"
#include "okf_platform.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
#include <windows.h>
#include <winioctl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif


// ---- what each system does its own way ----------------------------------

#ifdef _WIN32

static std::wstring wide(const std::string &s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w((size_t) (n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
  w.resize(w.size() - 1);
  return w;
}

static std::string narrow(const std::wstring &w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s((size_t) (n > 0 ? n : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

static std::string make_temp_dir() {
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return "";
  std::string dir = narrow(base) + "okf-platform-" + std::to_string(GetCurrentProcessId());
  return _wmkdir(wide(dir).c_str()) == 0 ? dir : "";
}

static void remove_dir(const std::string &d) { _wrmdir(wide(d).c_str()); }

static bool make_dir(const std::string &d) { return _wmkdir(wide(d).c_str()) == 0; }

static bool rename_over(const std::string &from, const std::string &to) {
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

static HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

static bool inheritable(int fd) {
  DWORD flags = 0;
  return GetHandleInformation(handle_of(fd), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// What names an open file to a child: the handle's value.
static std::string token_of(int fd) {
  return std::to_string((unsigned long long) (uintptr_t) handle_of(fd));
}

// A copy of fd that a child does inherit (the control of the check).
static std::string inheritable_copy(int fd) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle_of(fd), GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return "0";
  return std::to_string((unsigned long long) (uintptr_t) copy);
}

static void close_copy(const std::string &token) {
  CloseHandle(reinterpret_cast<HANDLE>((uintptr_t) std::strtoull(token.c_str(), nullptr, 10)));
}

// In the child: whether the token names an open file of this identity.
static bool child_sees(const char *token, unsigned long long device, unsigned long long node) {
  HANDLE h = reinterpret_cast<HANDLE>((uintptr_t) std::strtoull(token, nullptr, 10));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  unsigned long long index = (unsigned long long) info.nFileIndexHigh << 32 | info.nFileIndexLow;
  return info.dwVolumeSerialNumber == device && index == node;
}

// Runs this program with the arguments; its exit code, or -1.
static int run_self(const std::vector<std::string> &args, bool inherit) {
  wchar_t self[32768];
  DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return -1;
  std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
  for (const std::string &a : args) cmd += L" " + wide(a);  // no spaces in arguments
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(self, &cmd[0], nullptr, nullptr, inherit ? TRUE : FALSE, 0, nullptr, nullptr,
                      &si, &pi))
    return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1000;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int) code;
}

static void make_sparse(int fd) {
  DWORD ret = 0;  // a system that cannot leaves the file dense
  (void) DeviceIoControl(handle_of(fd), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ret, nullptr);
}

static bool seek_to(int fd, double off) { return _lseeki64(fd, (__int64) off, SEEK_SET) >= 0; }

#else  // POSIX

static std::string make_temp_dir() {
  char dir[] = "/tmp/okf-platform-XXXXXX";
  return mkdtemp(dir) ? std::string(dir) : std::string();
}

static void remove_dir(const std::string &d) { rmdir(d.c_str()); }

static bool make_dir(const std::string &d) { return mkdir(d.c_str(), 0700) == 0; }

static bool rename_over(const std::string &from, const std::string &to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

static bool inheritable(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0; }

static std::string token_of(int fd) { return std::to_string(fd); }

static std::string inheritable_copy(int fd) { return std::to_string(dup(fd)); }

static void close_copy(const std::string &token) { close(std::atoi(token.c_str())); }

static bool child_sees(const char *token, unsigned long long device, unsigned long long node) {
  struct stat sb;
  if (fstat(std::atoi(token), &sb) != 0) return false;
  return (unsigned long long) sb.st_dev == device && (unsigned long long) sb.st_ino == node;
}

// Runs this program with the arguments; its exit code, or -1.  A child
// inherits only the descriptors that are not close-on-exec, as after exec.
static int run_self(const std::vector<std::string> &args, bool) {
  std::vector<char *> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(&self[0]);
  std::vector<std::string> copy = args;
  for (std::string &a : copy) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void make_sparse(int) {}  // holes are sparse by themselves

static bool seek_to(int fd, double off) { return lseek(fd, (off_t) off, SEEK_SET) >= 0; }

#endif

// ---- shared helpers -------------------------------------------------------

// A name as ASCII for a child's command line: its bytes in hexadecimal.
static std::string hex(const std::string &s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

static std::string unhex(const char *h) {
  std::string out;
  for (; h[0] && h[1]; h += 2) {
    auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    out += (char) (v(h[0]) * 16 + v(h[1]));
  }
  return out;
}

// Creates a file of these bytes through the layer.
static bool write_file(const std::string &name, const std::vector<unsigned char> &bytes) {
  int fd = okf_open_lock(name.c_str());
  if (fd < 0) return false;
  bool ok = okf_write_all(fd, bytes.data(), bytes.size()) == 0;
  okf_close(fd);
  return ok;
}

static bool same_file(const okf_file_status &a, const okf_file_status &b) {
  return a.device == b.device && a.node == b.node;
}

// The child's exit codes for "lock".
enum { CHILD_LOCKED = 0, CHILD_BUSY = 1, CHILD_FAILED = 2 };

static int child_main(int argc, char **argv) {
  if (argc == 3 && std::strcmp(argv[1], "lock") == 0) {
    int fd = okf_open_lock(unhex(argv[2]).c_str());
    if (fd < 0) return CHILD_FAILED;
    unsigned long code = 0;
    okf_lock_result r = okf_lock_byte0(fd, &code);
    okf_close(fd);
    return r == OKF_LOCKED ? CHILD_LOCKED : r == OKF_LOCK_BUSY ? CHILD_BUSY : CHILD_FAILED;
  }
  if (argc == 5 && std::strcmp(argv[1], "sees") == 0)
    return child_sees(argv[2], std::strtoull(argv[3], nullptr, 10),
                      std::strtoull(argv[4], nullptr, 10)) ? 0 : 1;
  return 100;
}

// ---- the checks -----------------------------------------------------------

static void check_status_and_reads(const std::string &dir, const std::string &file,
                                   const std::vector<unsigned char> &bytes) {
  okf_file_status st;
  CHECK(okf_stat_name(file.c_str(), &st) == 0 && st.regular && st.size == 200000);
  CHECK(okf_stat_name(dir.c_str(), &st) == 0 && !st.regular);
  CHECK(okf_stat_name((dir + "/missing").c_str(), &st) == ENOENT);
  CHECK(std::strcmp(okf_error_text(ENOENT), "No such file or directory") == 0);

  int fd = okf_open_read(file.c_str());
  CHECK(fd >= 0);
  if (fd < 0) return;
  CHECK(!inheritable(fd));
  CHECK(okf_stat_fd(fd, &st) == 0 && st.regular && st.size == 200000);
  std::vector<unsigned char> got(300000);
  CHECK(okf_read_at(fd, got.data(), 100, 5) == 100);
  CHECK(std::memcmp(got.data(), bytes.data() + 5, 100) == 0);
  CHECK(okf_read_at(fd, got.data(), 300000, 0) == 200000);  // stops at the end
  CHECK(std::memcmp(got.data(), bytes.data(), 200000) == 0);
  CHECK(okf_read_at(fd, got.data(), 10, 200000) == 0);
  CHECK(okf_read_at(fd, got.data(), 0, 0) == 0);
  CHECK(okf_read_at(fd, got.data(), -1, 0) == 0);
  CHECK(okf_read_at(fd, got.data(), 1, -1) == -1);
  okf_close(fd);
#ifndef _WIN32
  CHECK(okf_read_at(fd, got.data(), 1, 0) == -1 && errno == EBADF);
#endif

  // Creating: a new name only, written from its start.
  std::string made = dir + "/created";
  fd = okf_open_create(made.c_str());
  CHECK(fd >= 0 && !inheritable(fd));
  CHECK(okf_write_all(fd, bytes.data(), 10) == 0 && okf_write_all(fd, bytes.data(), 0) == 0);
  CHECK(okf_write_all(fd, bytes.data() + 10, 90) == 0);
  okf_close(fd);
  CHECK(okf_open_create(made.c_str()) == -1 && errno == EEXIST);
  CHECK(okf_open_create(file.c_str()) == -1 && errno == EEXIST);
  CHECK(okf_open_create(dir.c_str()) == -1 && errno == EEXIST);
  CHECK(okf_open_create((dir + "/missing/x").c_str()) == -1 && errno == ENOENT);
  fd = okf_open_read(made.c_str());
  CHECK(okf_stat_fd(fd, &st) == 0 && st.regular && st.size == 100);
  CHECK(okf_read_at(fd, got.data(), 200, 0) == 100 && std::memcmp(got.data(), bytes.data(), 100) == 0);
  okf_close(fd);
  CHECK(okf_remove(made.c_str()) == 0);
}

// Renames: to a new name, over a file (which goes), never over a folder;
// from a name that is missing.
static void check_renames(const std::string &dir) {
  const std::string a = dir + "/a", b = dir + "/b", sub = dir + "/sub";
  const std::vector<unsigned char> one(10, 1), two(20, 2);
  CHECK(write_file(a, one));
  okf_file_status st, first;
  CHECK(okf_stat_name(a.c_str(), &first) == 0);
  CHECK(okf_rename(a.c_str(), b.c_str()) == 0);
  CHECK(okf_stat_name(a.c_str(), &st) == ENOENT);
  CHECK(okf_stat_name(b.c_str(), &st) == 0 && st.size == 10 && same_file(st, first));
  CHECK(write_file(a, two));
  CHECK(okf_rename(a.c_str(), b.c_str()) == 0);  // b is replaced
  CHECK(okf_stat_name(b.c_str(), &st) == 0 && st.size == 20);
  CHECK(okf_stat_name(a.c_str(), &st) == ENOENT);
  CHECK(okf_rename(a.c_str(), b.c_str()) == ENOENT);
  CHECK(okf_rename(b.c_str(), (dir + "/missing/x").c_str()) == ENOENT);
  CHECK(make_dir(sub));
  const int err = okf_rename(b.c_str(), sub.c_str());
#ifdef _WIN32
  CHECK(err == EACCES);
#else
  CHECK(err == EISDIR);
#endif
  CHECK(okf_stat_name(b.c_str(), &st) == 0 && st.size == 20);
  CHECK(okf_stat_name(sub.c_str(), &st) == 0 && !st.regular);
  remove_dir(sub);
  CHECK(okf_remove(b.c_str()) == 0);
}

// A file's permission bits given to an open one (POSIX: read, write and
// execute bits only; Windows: nothing), and nothing from a name that is
// missing or not a regular file.
static void check_copy_mode(const std::string &dir) {
  const std::string from = dir + "/mode-from", to = dir + "/mode-to";
  CHECK(write_file(from, std::vector<unsigned char>(3, 7)));
  int fd = okf_open_create(to.c_str());
  CHECK(fd >= 0);
  if (fd < 0) return;
  CHECK(okf_copy_mode((dir + "/mode-missing").c_str(), fd) == 0);
  CHECK(okf_copy_mode((from + "/below").c_str(), fd) == 0);
  CHECK(okf_copy_mode(dir.c_str(), fd) == 0);
#ifndef _WIN32
  auto mode_of = [](int f) {
    struct stat sb;
    return fstat(f, &sb) == 0 ? (int) (sb.st_mode & 07777) : -1;
  };
  const int before = mode_of(fd);
  CHECK(okf_copy_mode(dir.c_str(), fd) == 0 && mode_of(fd) == before);
  for (int m : {0640, 0444, 0755, 0600}) {
    CHECK(chmod(from.c_str(), (mode_t) m) == 0);
    CHECK(okf_copy_mode(from.c_str(), fd) == 0 && mode_of(fd) == m);
  }
  CHECK(chmod(from.c_str(), 04750) == 0);
  CHECK(okf_copy_mode(from.c_str(), fd) == 0 && mode_of(fd) == 0750);
  // The descriptor still writes, whatever the bits now say.
  CHECK(chmod(from.c_str(), 0444) == 0 && okf_copy_mode(from.c_str(), fd) == 0);
  CHECK(okf_write_all(fd, "ab", 2) == 0);
#else
  CHECK(okf_copy_mode(from.c_str(), fd) == 0);
#endif
  okf_close(fd);
  CHECK(okf_remove(to.c_str()) == 0);
  CHECK(okf_remove(from.c_str()) == 0);
}

// Reads at and across the 4 GiB mark, and 5 GiB in, of a sparse file.
static void check_large_offsets(const std::string &dir) {
  std::string big = dir + "/sparse";
  const double g4 = 4294967296.0, end = 5 * 1073741824.0 + 16;
  const unsigned char mark[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const unsigned char tail[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
  int fd = okf_open_lock(big.c_str());
  CHECK(fd >= 0);
  if (fd < 0) return;
  make_sparse(fd);
  CHECK(seek_to(fd, g4 - 4) && okf_write_all(fd, mark, 8) == 0);
  CHECK(seek_to(fd, end - 16) && okf_write_all(fd, tail, 16) == 0);
  okf_close(fd);

  okf_file_status st;
  CHECK(okf_stat_name(big.c_str(), &st) == 0 && st.regular && st.size == end);
  fd = okf_open_read(big.c_str());
  CHECK(fd >= 0 && okf_stat_fd(fd, &st) == 0 && st.size == end);
  unsigned char got[64];
  CHECK(okf_read_at(fd, got, 8, g4 - 4) == 8 && std::memcmp(got, mark, 8) == 0);
  CHECK(okf_read_at(fd, got, 3, g4 + 1) == 3 && std::memcmp(got, mark + 5, 3) == 0);
  CHECK(okf_read_at(fd, got, 16, end - 16) == 16 && std::memcmp(got, tail, 16) == 0);
  CHECK(okf_read_at(fd, got, 64, end - 6) == 6 && std::memcmp(got, tail + 10, 6) == 0);
  CHECK(okf_read_at(fd, got, 4, end) == 0);
  std::memset(got, 0xff, 4);
  CHECK(okf_read_at(fd, got, 4, 3 * 1073741824.0) == 4 && got[0] == 0 && got[3] == 0);
  okf_close(fd);
  CHECK(okf_remove(big.c_str()) == 0);
}

// The lock on byte 0 between descriptors of this process.
static void check_lock_here(const std::string &dir, const std::string &lock) {
  int a = okf_open_lock(lock.c_str()), b = okf_open_lock(lock.c_str());
  CHECK(a >= 0 && b >= 0);
  CHECK(!inheritable(a));
  okf_file_status st;
  CHECK(okf_stat_name(lock.c_str(), &st) == 0 && st.regular && st.size == 0);  // created empty
#ifndef _WIN32
  struct stat sb;
  CHECK(stat(lock.c_str(), &sb) == 0 && (sb.st_mode & 0777 & ~0600) == 0);
#else
  struct _stat64 sb;
  CHECK(_wstat64(wide(lock).c_str(), &sb) == 0 && (sb.st_mode & _S_IWRITE) != 0);
#endif
  unsigned long code = 0;
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCKED);
  CHECK(okf_lock_byte0(b, &code) == OKF_LOCK_BUSY);
  okf_unlock_byte0(a);
  CHECK(okf_lock_byte0(b, &code) == OKF_LOCKED);
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCK_BUSY);
  okf_close(b);  // closing releases it
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCKED);
  okf_close(a);
#ifndef _WIN32
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCK_FAILED && code == EBADF);
  CHECK(okf_open_lock(dir.c_str()) == -1 && errno == EISDIR);
#else
  CHECK(okf_open_lock(dir.c_str()) == -1 && errno == EACCES);
  CHECK(okf_open_read(dir.c_str()) == -1 && errno == EACCES);
#endif
}

// The lock between processes: busy for a child while held here, free for
// it after an unlock and after a close without unlock.
static void check_lock_between_processes(const std::string &lock) {
  const std::vector<std::string> probe = {"lock", hex(lock)};
  unsigned long code = 0;
  CHECK(run_self(probe, false) == CHILD_LOCKED);  // the child's exit let go
  int a = okf_open_lock(lock.c_str());
  CHECK(a >= 0 && okf_lock_byte0(a, &code) == OKF_LOCKED);
  CHECK(run_self(probe, false) == CHILD_BUSY);
  okf_unlock_byte0(a);
  CHECK(run_self(probe, false) == CHILD_LOCKED);
  CHECK(okf_lock_byte0(a, &code) == OKF_LOCKED);
  CHECK(run_self(probe, false) == CHILD_BUSY);
  okf_close(a);  // no unlock: the close releases it
  CHECK(run_self(probe, false) == CHILD_LOCKED);
}

// A child started to inherit what it can sees none of the layer's
// descriptors; it does see a copy made inheritable.
static void check_not_inherited(const std::string &file, const std::string &lock) {
  const std::string made = file + "-new";
  int fds[3] = {okf_open_read(file.c_str()), okf_open_lock(lock.c_str()),
                okf_open_create(made.c_str())};
  for (int fd : fds) {
    CHECK(fd >= 0);
    if (fd < 0) continue;
    okf_file_status st;
    CHECK(okf_stat_fd(fd, &st) == 0);
    std::string dev = std::to_string(st.device), node = std::to_string(st.node);
    CHECK(!inheritable(fd));
    CHECK(run_self({"sees", token_of(fd), dev, node}, true) == 1);
    std::string copy = inheritable_copy(fd);
    CHECK(run_self({"sees", copy, dev, node}, true) == 0);
    close_copy(copy);
    okf_close(fd);
  }
  CHECK(okf_remove(made.c_str()) == 0);
}

// A name and a descriptor of one file agree; another file differs; a
// file replaced by a rename between the status and the open shows another
// identity (and here another size) through its descriptor.
static void check_identity(const std::string &dir, const std::string &file,
                           const std::string &lock) {
  okf_file_status by_name, by_fd, st;
  int a = okf_open_lock(lock.c_str());
  CHECK(a >= 0);
  CHECK(okf_stat_name(lock.c_str(), &by_name) == 0 && okf_stat_fd(a, &by_fd) == 0);
  CHECK(same_file(by_name, by_fd));
  CHECK(okf_stat_name(file.c_str(), &st) == 0 && !same_file(st, by_name));
  okf_close(a);

  std::string victim = dir + "/victim", other = dir + "/other";
  CHECK(write_file(victim, std::vector<unsigned char>(1000, 1)));
  for (size_t size : {1000, 999}) {  // the same size, then another
    okf_file_status seen, now;
    CHECK(okf_stat_name(victim.c_str(), &seen) == 0 && seen.size == 1000);
    CHECK(write_file(other, std::vector<unsigned char>(size, 2)));
    CHECK(rename_over(other, victim));
    int fd = okf_open_read(victim.c_str());
    CHECK(fd >= 0 && okf_stat_fd(fd, &now) == 0 && now.regular);
    CHECK(!same_file(seen, now));
    CHECK((now.size != seen.size) == (size != 1000));
    okf_close(fd);
  }
  CHECK(okf_remove(victim.c_str()) == 0);
}

#ifndef _WIN32
// POSIX: the open of a FIFO does not wait; a lock file's name removed by
// its holder, while another descriptor waits for the lock, is gone.
static void check_posix_only(const std::string &dir, const std::string &lock) {
  std::string fifo = dir + "/fifo";
  okf_file_status st, by_name, by_fd;
  CHECK(mkfifo(fifo.c_str(), 0600) == 0);
  int fd = okf_open_read(fifo.c_str());
  CHECK(fd >= 0);
  CHECK(okf_stat_fd(fd, &st) == 0 && !st.regular);
  if (fd >= 0) okf_close(fd);
  unlink(fifo.c_str());

  unsigned long c0 = 0;
  int a = okf_open_lock(lock.c_str());
  CHECK(a >= 0 && okf_stat_name(lock.c_str(), &by_name) == 0);
  struct stat sb;
  CHECK(stat(lock.c_str(), &sb) == 0 && by_name.device == (unsigned long long) sb.st_dev &&
        by_name.node == (unsigned long long) sb.st_ino);
  CHECK(okf_lock_byte0(a, &c0) == OKF_LOCKED);
  int b = okf_open_lock(lock.c_str());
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
  CHECK(same_file(st, by_name) && !same_file(st, by_fd));
  okf_close(b);
  okf_close(c);
  CHECK(okf_remove(lock.c_str()) == 0);
  CHECK(okf_remove(lock.c_str()) == ENOENT);
  // Here a holder removes its lock file while locked: nothing after close.
  int d = okf_open_lock(lock.c_str());
  okf_close(d);
  okf_remove_unused_lock(lock.c_str());
  CHECK(okf_stat_name(lock.c_str(), &st) == 0);
  CHECK(okf_remove(lock.c_str()) == 0);
  CHECK(okf_remove(dir.c_str()) == EISDIR);
  CHECK(okf_remove((dir + "/data/x").c_str()) == ENOTDIR);
}
#else
// Windows: an open file can be neither removed nor replaced by a rename;
// once closed it can.  A directory is not removed.
static void check_windows_only(const std::string &dir, const std::string &lock) {
  okf_file_status before, after;
  int a = okf_open_lock(lock.c_str());
  CHECK(a >= 0 && okf_stat_name(lock.c_str(), &before) == 0);
  CHECK(okf_remove(lock.c_str()) == EACCES);
  CHECK(okf_stat_name(lock.c_str(), &after) == 0 && same_file(before, after));
  std::string other = dir + "/other";
  CHECK(write_file(other, std::vector<unsigned char>(3, 3)));
  CHECK(!rename_over(other, lock));
  CHECK(okf_stat_name(lock.c_str(), &after) == 0 && same_file(before, after));
  okf_close(a);
  CHECK(okf_remove(other.c_str()) == 0);
  CHECK(okf_remove(lock.c_str()) == 0);
  CHECK(okf_stat_name(lock.c_str(), &after) == ENOENT);
  CHECK(okf_remove(lock.c_str()) == ENOENT);
  // A closed lock file goes once nobody has it open; one in use stays.
  int u = okf_open_lock(lock.c_str());
  int v = okf_open_lock(lock.c_str());
  okf_close(u);
  okf_remove_unused_lock(lock.c_str());
  CHECK(okf_stat_name(lock.c_str(), &after) == 0);
  okf_close(v);
  okf_remove_unused_lock(lock.c_str());
  CHECK(okf_stat_name(lock.c_str(), &after) == ENOENT);
  CHECK(okf_remove(dir.c_str()) == EACCES);
  CHECK(okf_remove((dir + "/data/x").c_str()) == ENOENT);
}
#endif

// Names of several scripts, in UTF-8: every call reaches the same file.
static void check_names(const std::string &dir) {
  const char *leaf = u8"donn\u00e9es-\u03a9\u03bc\u03ad\u03b3\u03b1-\u65e5\u672c-\U0001F600.bin";
  std::string name = dir + "/" + leaf;
  const std::vector<unsigned char> five = {'a', 'b', 'c', 'd', 'e'};
  CHECK(write_file(name, five));
  okf_file_status st, st2;
  CHECK(okf_stat_name(name.c_str(), &st) == 0 && st.regular && st.size == 5);
  int fd = okf_open_read(name.c_str());
  unsigned char got[8];
  CHECK(fd >= 0 && okf_read_at(fd, got, 8, 0) == 5 && std::memcmp(got, five.data(), 5) == 0);
  CHECK(okf_stat_fd(fd, &st2) == 0 && same_file(st, st2));
  okf_close(fd);
  std::string other = dir + "/" + u8"\u65b0-\u00e9.tmp";
  fd = okf_open_create(other.c_str());
  CHECK(fd >= 0 && okf_write_all(fd, "abcdef", 6) == 0);
  unsigned long code = 0;
  CHECK(okf_lock_byte0(fd, &code) == OKF_LOCKED);
  CHECK(run_self({"lock", hex(other)}, false) == CHILD_BUSY);
  okf_close(fd);
  CHECK(okf_rename(other.c_str(), name.c_str()) == 0);
  CHECK(okf_stat_name(other.c_str(), &st) == ENOENT);
  CHECK(okf_stat_name(name.c_str(), &st) == 0 && st.size == 6);
#ifdef _WIN32
  // The name on the disk is the UTF-16 form of the UTF-8 bytes.
  std::wstring wname = wide(dir) + L"\\donn\u00e9es-\u03a9\u03bc\u03ad\u03b3\u03b1-\u65e5\u672c-\U0001F600.bin";
  CHECK(GetFileAttributesW(wname.c_str()) != INVALID_FILE_ATTRIBUTES);
  // Bytes that are not UTF-8 are read in the ANSI code page.
  std::string latin = dir + "/caf\xe9";
  CHECK(write_file(latin, five));
  wchar_t e[2] = {0, 0};
  MultiByteToWideChar(CP_ACP, 0, "\xe9", 1, e, 1);
  CHECK(GetFileAttributesW((wide(dir) + L"\\caf" + e).c_str()) != INVALID_FILE_ATTRIBUTES);
  CHECK(okf_remove(latin.c_str()) == 0);
#endif
  CHECK(okf_remove(name.c_str()) == 0);
  CHECK(okf_stat_name(name.c_str(), &st) == ENOENT);
}

int main(int argc, char **argv) {
  if (argc > 1) return child_main(argc, argv);
  std::string dir = make_temp_dir();
  if (dir.empty()) {
    std::printf("FAIL cannot make a temporary directory\n");
    return 1;
  }
  std::string file = dir + "/data", lock = dir + "/lock";
  std::vector<unsigned char> bytes(200000);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char) (i * 7 + 3);
  CHECK(write_file(file, bytes));

  check_status_and_reads(dir, file, bytes);
  check_large_offsets(dir);
  check_lock_here(dir, lock);
  check_lock_between_processes(lock);
  check_not_inherited(file, lock);
  check_identity(dir, file, lock);
#ifndef _WIN32
  check_posix_only(dir, lock);
#else
  check_windows_only(dir, lock);
#endif
  check_names(dir);
  check_renames(dir);
  check_copy_mode(dir);

  okf_remove(file.c_str());
  okf_remove(lock.c_str());
  remove_dir(dir);
  return check_summary("platform");
}
