// Memory for the records a core builds and its caller reads afterwards (a
// decoded footer, a chunk's decompressed pages).  The caller supplies the
// blocks; the core only carves them up, so it owns nothing: when a core
// throws, nothing of it needs releasing, and the caller frees every block at
// once (in the package: R's transient memory, released when the routine
// returns or at vmaxset).  R-free.
#ifndef OKF_ARENA_CORE_H
#define OKF_ARENA_CORE_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// grab(ctx, n) returns n bytes aligned to 16, or null when there is no
// memory; it must not throw or jump.  A block lives until the caller frees
// it, never while the core still uses it.
struct okf_arena {
  void *(*grab)(void *ctx, std::size_t n);
  void *ctx;
  unsigned char *at;   // the free part of the current block
  std::size_t left;    // bytes left in it
  std::size_t used;    // bytes handed out so far (for the caller's limits)
};

// Blocks are grabbed at least this large, so small records cost no call.
constexpr std::size_t OKF_ARENA_BLOCK = 65536;

inline void okf_arena_start(okf_arena *a, void *(*grab)(void *, std::size_t), void *ctx) {
  a->grab = grab;
  a->ctx = ctx;
  a->at = nullptr;
  a->left = 0;
  a->used = 0;
}

// n bytes aligned to 16 (n may be 0: a valid, unique pointer).  Throws
// std::bad_alloc when the caller has no memory.  Contents are undefined.
inline void *okf_arena_bytes(okf_arena *a, std::size_t n) {
  std::size_t need = (n + 15) & ~(std::size_t) 15;
  if (need < n) throw std::bad_alloc();
  if (need == 0) need = 16;
  if (need > a->left) {
    if (need >= OKF_ARENA_BLOCK / 4) {
      // A large piece gets a block of its own; the current block stays.
      void *p = a->grab(a->ctx, need);
      if (p == nullptr) throw std::bad_alloc();
      a->used += need;
      return p;
    }
    void *p = a->grab(a->ctx, OKF_ARENA_BLOCK);
    if (p == nullptr) throw std::bad_alloc();
    a->at = static_cast<unsigned char *>(p);
    a->left = OKF_ARENA_BLOCK;
  }
  void *p = a->at;
  a->at += need;
  a->left -= need;
  a->used += need;
  return p;
}

// An array of n trivially constructible records, zero-filled.
template <class T>
T *okf_arena_array(okf_arena *a, std::size_t n) {
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void *p = okf_arena_bytes(a, n * sizeof(T));
  std::memset(p, 0, n * sizeof(T));
  return static_cast<T *>(p);
}

// ---- an arena on the process heap, for C++ tests, fuzz targets and
// benchmarks, and for a routine whose core must not allocate from R (the
// chunk writer: R may handle a user's interrupt while it allocates).  A
// routine keeps it in a block that ends before anything can raise --------
struct okf_heap_arena {
  okf_arena arena;
  void **blocks = nullptr;
  std::size_t n = 0, cap = 0;
  std::size_t limit = SIZE_MAX;  // total bytes it may grab
  std::size_t total = 0;

  static void *grab(void *ctx, std::size_t n) {
    okf_heap_arena *h = static_cast<okf_heap_arena *>(ctx);
    if (n > h->limit - h->total) return nullptr;
    if (h->n == h->cap) {
      std::size_t c = h->cap ? 2 * h->cap : 16;
      void **b = static_cast<void **>(std::realloc(h->blocks, c * sizeof(void *)));
      if (b == nullptr) return nullptr;
      h->blocks = b;
      h->cap = c;
    }
#ifdef _WIN32
    // Windows' C runtime has no aligned_alloc.
    void *p = _aligned_malloc((n + 15) & ~(std::size_t) 15, 16);
#else
    void *p = std::aligned_alloc(16, (n + 15) & ~(std::size_t) 15);
#endif
    if (p == nullptr) return nullptr;
    h->blocks[h->n++] = p;
    h->total += n;
    return p;
  }
  okf_heap_arena() { okf_arena_start(&arena, &okf_heap_arena::grab, this); }
  ~okf_heap_arena() {
#ifdef _WIN32
    for (std::size_t i = 0; i < n; i++) _aligned_free(blocks[i]);
#else
    for (std::size_t i = 0; i < n; i++) std::free(blocks[i]);
#endif
    std::free(blocks);
  }
  okf_heap_arena(const okf_heap_arena &) = delete;
  okf_heap_arena &operator=(const okf_heap_arena &) = delete;
};

#endif
