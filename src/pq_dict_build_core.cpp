// The writer's dictionary builder (see pq_dict_build_core.h).
#include "pq_dict_build_core.h"

#include <cstring>

#include "okf_core.h"

namespace {

// A hash table of the distinct values of a BYTES chunk.  Values are first
// looked up by their view (R shares one copy of equal strings, so most
// repeats are the same view); a view not seen before is looked up by its
// bytes.  Tables double when half full.
struct slot {
  const uint8_t *p;
  int32_t n;
  uint32_t idx;   // the entry + 1 (0: empty)
};

struct dict_builder {
  slot *by_view;
  std::size_t view_mask, views;
  slot *by_bytes;   // p, n of the entry; idx its number + 1
  uint64_t *hash;   // the bytes' hash, beside by_bytes
  std::size_t bytes_mask;
  okf_pq_ref *entries;
  std::size_t n_entries, cap_entries, entry_bytes;
};

inline uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

uint64_t hash_bytes(const uint8_t *p, std::size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) h = (h ^ okf_load_le64(p + i)) * 0x100000001b3ULL + (h >> 29);
  uint64_t t = 0;
  for (std::size_t s = 0; i < n; i++, s += 8) t |= (uint64_t) p[i] << s;
  return mix(h ^ t);
}

inline std::size_t view_hash(const uint8_t *p, int32_t n) {
  return (std::size_t) mix((uint64_t) (std::uintptr_t) p ^ ((uint64_t) n << 48));
}

slot *new_table(std::size_t size, okf_arena *arena) { return okf_arena_array<slot>(arena, size); }

void grow_views(dict_builder *d, okf_arena *arena) {
  const std::size_t size = 2 * (d->view_mask + 1);
  slot *t = new_table(size, arena);
  for (std::size_t s = 0; s <= d->view_mask; s++) {
    const slot &e = d->by_view[s];
    if (e.idx == 0) continue;
    std::size_t h = view_hash(e.p, e.n) & (size - 1);
    while (t[h].idx != 0) h = (h + 1) & (size - 1);
    t[h] = e;
  }
  d->by_view = t;
  d->view_mask = size - 1;
}

void grow_bytes(dict_builder *d, okf_arena *arena) {
  const std::size_t size = 2 * (d->bytes_mask + 1);
  slot *t = new_table(size, arena);
  uint64_t *hs = okf_arena_array<uint64_t>(arena, size);
  for (std::size_t s = 0; s <= d->bytes_mask; s++) {
    if (d->by_bytes[s].idx == 0) continue;
    std::size_t h = d->hash[s] & (size - 1);
    while (t[h].idx != 0) h = (h + 1) & (size - 1);
    t[h] = d->by_bytes[s];
    hs[h] = d->hash[s];
  }
  d->by_bytes = t;
  d->hash = hs;
  d->bytes_mask = size - 1;
}

// What a build checks and where it stops.
struct limits {
  std::size_t max_entries, max_bytes;
  void (*check)(std::size_t row, void *ctx);
  void *ctx;
};

// The entry of value r (row `row`), added when new.  Returns false when the
// dictionary grows past its limits.
bool entry_of(dict_builder *d, const limits &lim, const okf_pq_ref &r, std::size_t row,
              uint32_t *idx, okf_arena *arena) {
  std::size_t h = view_hash(r.p, r.n) & d->view_mask;
  while (d->by_view[h].idx != 0) {
    const slot &e = d->by_view[h];
    if (e.p == r.p && e.n == r.n) {
      *idx = e.idx - 1;
      return true;
    }
    h = (h + 1) & d->view_mask;
  }
  const uint64_t hb = hash_bytes(r.p, (std::size_t) r.n);
  std::size_t b = hb & d->bytes_mask;
  uint32_t found = 0;
  while (d->by_bytes[b].idx != 0) {
    const slot &e = d->by_bytes[b];
    if (d->hash[b] == hb && e.n == r.n && std::memcmp(e.p, r.p, (std::size_t) r.n) == 0) {
      found = e.idx;
      break;
    }
    b = (b + 1) & d->bytes_mask;
  }
  if (found == 0) {
    if (d->n_entries >= lim.max_entries) return false;
    d->entry_bytes += 4 + (std::size_t) r.n;
    if (d->entry_bytes > lim.max_bytes) return false;
    if (lim.check != nullptr) lim.check(row, lim.ctx);
    if (d->n_entries == d->cap_entries) {
      okf_pq_ref *e = okf_arena_array<okf_pq_ref>(arena, 2 * d->cap_entries);
      std::memcpy(e, d->entries, d->n_entries * sizeof *e);
      d->entries = e;
      d->cap_entries *= 2;
    }
    d->entries[d->n_entries++] = r;
    found = (uint32_t) d->n_entries;
    d->by_bytes[b] = slot{r.p, r.n, found};
    d->hash[b] = hb;
    if (2 * d->n_entries > d->bytes_mask) grow_bytes(d, arena);
  }
  d->by_view[h] = slot{r.p, r.n, found};
  if (2 * ++d->views > d->view_mask) grow_views(d, arena);
  *idx = found - 1;
  return true;
}

}  // namespace

bool okf_pq_dict_build(const okf_pq_ref *values, std::size_t n, std::size_t max_entries,
                       std::size_t max_bytes, void (*check)(std::size_t row, void *ctx),
                       void *ctx, okf_pq_dict *out, okf_arena *arena) {
  const limits lim{max_entries, max_bytes, check, ctx};
  dict_builder d{};
  // Tables start at 1024 slots, or fewer for fewer values (at least twice
  // the values, so that they never grow): a small chunk clears little.
  std::size_t size = 16;
  while (size < 1024 && size < 2 * n + 2) size *= 2;
  d.view_mask = d.bytes_mask = size - 1;
  d.by_view = new_table(size, arena);
  d.by_bytes = new_table(size, arena);
  d.hash = okf_arena_array<uint64_t>(arena, size);
  d.cap_entries = size / 4;
  d.entries = okf_arena_array<okf_pq_ref>(arena, d.cap_entries);
  uint32_t *idx = static_cast<uint32_t *>(okf_arena_bytes(arena, n * sizeof(uint32_t)));
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; i++) {
    const okf_pq_ref &r = values[i];
    if (r.p == nullptr) continue;
    if (!entry_of(&d, lim, r, i, &idx[k++], arena)) return false;
  }
  *out = okf_pq_dict{d.entries, d.n_entries, idx};
  return true;
}
