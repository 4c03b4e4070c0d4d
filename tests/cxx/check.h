// The C++ test programs' checks: CHECK(cond) and CHECK_MSG(cond, fmt, ...)
// count every check, print the first 40 failures with their place, and
// check_summary() prints the totals and gives the program's exit status.
#ifndef OKF_TEST_CHECK_H
#define OKF_TEST_CHECK_H

#include <cstdio>

static int failures = 0;
static int checks = 0;

#define CHECK(cond)                                                                 \
  do {                                                                              \
    checks++;                                                                       \
    if (!(cond)) {                                                                  \
      if (failures < 40) std::printf("FAIL %s:%d %s\n", __FILE__, __LINE__, #cond); \
      failures++;                                                                   \
    }                                                                               \
  } while (0)

#define CHECK_MSG(cond, ...)                                         \
  do {                                                               \
    checks++;                                                        \
    if (!(cond)) {                                                   \
      if (failures < 40) {                                           \
        std::printf("FAIL %s:%d %s: ", __FILE__, __LINE__, #cond);   \
        std::printf(__VA_ARGS__);                                    \
        std::printf("\n");                                           \
      }                                                              \
      failures++;                                                    \
    }                                                                \
  } while (0)

// Prints "<name>: N checks, N failed" and returns the exit status.
inline int check_summary(const char *name) {
  std::printf("%s: %d checks, %d failed\n", name, checks, failures);
  return failures == 0 ? 0 : 1;
}

#endif
