// The error boundary: whatever a core throws, every C++ object it created is
// gone when okf_run returns, so the routine can raise with nothing to leak.
#include "check.h"
#include "okf.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

static int live = 0;

struct tracked {
  tracked() { live++; }
  ~tracked() { live--; }
};

struct descriptor {
  int fd;
  descriptor() : fd(open("/dev/null", O_RDONLY | O_CLOEXEC)) {}
  ~descriptor() { if (fd >= 0) close(fd); }
};

static int count_fds() {
  int n = 0;
  for (int fd = 0; fd < 4096; fd++)
    if (fcntl(fd, F_GETFD) != -1) n++;
  return n;
}

int main() {
  char msg[OKF_MSG_MAX];
  int fds = count_fds();

  for (int i = 0; i < 100000; i++) {
    bool ok = okf_run(msg, "test: ", [&] {
      tracked t;
      descriptor d;
      std::vector<unsigned char> scratch(1 << 12);
      auto owned = std::make_unique<tracked>();
      if (d.fd >= 0) okf_throw("test: failed at %.0f", (double) i);
    });
    if (ok || live != 0) { CHECK(!ok); CHECK(live == 0); break; }
  }
  CHECK(std::strcmp(msg, "test: failed at 99999") == 0);
  CHECK(count_fds() == fds);

  CHECK(!okf_run(msg, "zz: ", [] { throw std::bad_alloc(); }));
  CHECK(std::strcmp(msg, "zz: out of memory") == 0);
  CHECK(!okf_run(msg, "zz: ", [] { throw 42; }));
  CHECK(std::strcmp(msg, "zz: internal: unexpected failure") == 0);

  // A message longer than the buffer is cut, never overrun.
  std::string longname(5000, 'x');
  CHECK(!okf_run(msg, "", [&] { okf_throw("%s", longname.c_str()); }));
  CHECK(std::strlen(msg) == OKF_MSG_MAX - 1);

  int value = 0;
  CHECK(okf_run(msg, "", [&] { value = 7; }));
  CHECK(value == 7);

  return check_summary("boundary");
}
