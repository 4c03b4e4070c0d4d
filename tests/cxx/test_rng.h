// The C++ test programs' random numbers: splitmix64 from a fixed seed, so
// every run makes the same cases.  A program may define OKF_TEST_RNG_SEED
// before including this to start elsewhere.
#ifndef OKF_TEST_RNG_H
#define OKF_TEST_RNG_H

#include <cstdint>

#ifndef OKF_TEST_RNG_SEED
#define OKF_TEST_RNG_SEED 0x2545F4914F6CDD1Dull
#endif

static uint64_t rng_state = OKF_TEST_RNG_SEED;

static inline uint64_t rnd() {  // splitmix64
  uint64_t z = (rng_state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// A number below n (0 for n = 0).
static inline uint64_t rnd_below(uint64_t n) { return n == 0 ? 0 : rnd() % n; }

#endif
