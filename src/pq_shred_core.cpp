// Levels of a nested leaf from its lists' lengths (see pq_shred_core.h).
#include "pq_shred_core.h"

#include "okf_core.h"

namespace {

[[noreturn]] void bad_path(const char *column, const char *what) {
  okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: the lists of column '%s' %s",
                 column != nullptr ? column : "?", what);
}

// The walk of okf_pq_shred_fill: the path, the cursor and the next entry.
struct shred_out {
  const okf_pq_shred_path *p;
  std::size_t *at;
  uint8_t *rep, *def;
  std::size_t o;
};

// The entries of `count` slots of list j (j == n_lists: of the leaf) from
// at[j]: the first slot's first entry takes repetition level `first`, each
// later slot's first entry `next`.
void fill(shred_out *s, uint32_t j, std::size_t count, uint8_t first, uint8_t next) {
  if (count == 0) return;
  const okf_pq_shred_path *p = s->p;
  if (j == p->n_lists) {
    const uint8_t d = (uint8_t) p->slot_def;
    if (s->rep != nullptr) {
      s->rep[s->o] = first;
      for (std::size_t i = 1; i < count; i++) s->rep[s->o + i] = next;
    }
    for (std::size_t i = 0; i < count; i++) s->def[s->o + i] = d;
    s->o += count;
    s->at[j] += count;
    return;
  }
  const okf_pq_shred_list &l = p->lists[j];
  const uint8_t inner = (uint8_t) (j + 1);
  for (std::size_t i = 0; i < count; i++) {
    const uint8_t r = i == 0 ? first : next;
    const int32_t len = l.len[s->at[j]++];
    if (len > 0) {
      fill(s, j + 1, (std::size_t) len, r, inner);
      continue;
    }
    if (s->rep != nullptr) s->rep[s->o] = r;
    s->def[s->o++] = (uint8_t) (len == 0 ? l.def : l.def - 1);
  }
}

}  // namespace

void okf_pq_shred_check(const okf_pq_shred_path *p, std::size_t rows, std::size_t slots,
                        const char *column) {
  if (p->n_lists > OKF_PQ_SHRED_LISTS || p->slot_def < 0 || p->slot_def > 255)
    bad_path(column, "are too deep");
  std::size_t want = rows;
  int32_t above = 0;  // the definition level that must lie below the next list's null
  for (uint32_t j = 0; j < p->n_lists; j++) {
    const okf_pq_shred_list &l = p->lists[j];
    if (l.n != want) bad_path(column, "do not match their slots");
    if (l.def - 1 < above || l.def >= p->slot_def) bad_path(column, "have wrong levels");
    std::size_t inner = 0;
    for (std::size_t i = 0; i < l.n; i++) {
      if (l.len[i] < -1) bad_path(column, "have a negative length");
      if (l.len[i] > 0) inner += (std::size_t) l.len[i];
    }
    want = inner;
    above = l.def + 1;
  }
  if (slots != want) bad_path(column, "do not match the leaf's values");
}

void okf_pq_shred_count(const okf_pq_shred_path *p, const okf_pq_shred_cursor *c,
                        std::size_t rows, std::size_t *entries, std::size_t *slots) {
  // Slots [from, from + count) of each list in turn: a null or empty list is
  // one entry there, the others' elements are the next list's slots.
  std::size_t count = rows, n = 0;
  for (uint32_t j = 0; j < p->n_lists; j++) {
    const int32_t *len = p->lists[j].len + c->at[j];
    std::size_t inner = 0;
    for (std::size_t i = 0; i < count; i++) {
      if (len[i] > 0) inner += (std::size_t) len[i];
      else n++;
    }
    count = inner;
  }
  *slots = count;
  *entries = n + count;
}

void okf_pq_shred_fill(const okf_pq_shred_path *p, okf_pq_shred_cursor *c, std::size_t rows,
                       uint8_t *rep, uint8_t *def) {
  shred_out s{p, c->at, p->n_lists > 0 ? rep : nullptr, def, 0};
  fill(&s, 0, rows, 0, 0);
}
