// Assembly of a nested column from its levels.  R-free.  See
// pq_assemble_core.h.
#include "pq_assemble_core.h"
#include "pq_format_core.h"

namespace {

// A misuse is a mistake in how these functions are called, not bad data in the file, so it raises
// an argument error with an internal prefix instead of the plain error used for the file's data.
[[noreturn]] void misuse(const char *what) {
  okf_throw_kind(OKF_ERR_ARGUMENT, "parquet: internal: %s", what);
}

// ---- refusals of an entry (out of line: off the way of a good one) --------

[[noreturn]] void refuse_level(const okf_pq_assembly *a, const okf_pq_where &at, unsigned r,
                               unsigned d) {
  // This is only reached once r or d is above its maximum, so when r is not, d is.
  if (r > (unsigned) a->max_rep)
    okf_throw("parquet: %s has a repetition level of %d, above its maximum of %d",
              okf_pq_place(at).text, (int) r, (int) a->max_rep);
  okf_throw("parquet: %s has a definition level of %d, above its maximum of %d",
            okf_pq_place(at).text, (int) d, (int) a->max_def);
}

// The definition level of the r-th repeated node (r >= 1): the least d
// that reaches level r.
int defrep_of(const okf_pq_assembly *a, unsigned r) {
  // Example: with defrep[1] = 2 and defrep[2] = 4, reach holds 0, 0, 1, 1, 2 for d = 0 to 4, so r
  // = 2 gives 4. Callers pass r <= max_rep, and reach[max_def] is max_rep, so the loop stops
  // inside the table.
  int d = 0;
  while (a->reach[d] < r) d++;
  return d;
}

// An entry of repetition level r > 0 that may not continue the record here
// (r > last: last is the deepest level the entry before it reached, whose d
// was prev_def, or 0 where a record must start: at the chunk's first entry,
// first_of_chunk, or a piece's that may not continue, first_of_piece), or
// whose own d does not reach level r.
[[noreturn]] void refuse_entry(const okf_pq_assembly *a, const okf_pq_where &at, unsigned r,
                               unsigned d, int32_t last, int32_t prev_def, bool first_of_chunk,
                               bool first_of_piece) {
  // The first entry of a chunk may also be the first of a piece that may not continue, so the
  // chunk's case is tested first.
  if ((int32_t) r > last) {
    if (first_of_chunk)
      okf_throw(
          "parquet: %s begins the column chunk inside a record (repetition level %d, "
          "not 0)",
          okf_pq_place(at).text, (int) r);
    if (first_of_piece)
      okf_throw(
          "parquet: %s begins inside a record (repetition level %d, not 0), which its "
          "page type does not allow",
          okf_pq_place(at).text, (int) r);
    okf_throw(
        "parquet: %s has an entry of repetition level %d after one of definition level "
        "%d, which leaves that list empty or null",
        okf_pq_place(at).text, (int) r, (int) prev_def);
  }
  okf_throw(
      "parquet: %s has an entry of repetition level %d with a definition level of %d, "
      "below the %d of an element at that level",
      okf_pq_place(at).text, (int) r, (int) d, defrep_of(a, r));
}

// ---- the entries -------------------------------------------------------------

// The slots an entry of d starts at levels r to top (r <= top): each a child
// of the current slot one level up, its first child the next level's next.
inline void start_slots(okf_pq_level_slots *lv, unsigned r, unsigned top, unsigned max_rep,
                        uint8_t d) {
  // Levels below r keep their current slot, which this entry continues. Example with max_rep 1 and
  // defrep[1] 2: (r=0, d=2) adds a record with first 0 and one element; (r=1, d=2) adds only an
  // element; (r=0, d=1) adds a record with first 2 and no element.
  for (unsigned L = r; L < top; L++) {
    const int64_t j = lv[L].n;
    lv[L].def[j] = d;
    lv[L].first[j] = lv[L + 1].n;
    lv[L].n = j + 1;
  }
  okf_pq_level_slots &s = lv[top];
  const int64_t j = s.n;
  s.def[j] = d;
  // The deepest level has no first array. A slot above it still records where its children would
  // start, even when it gets none, so the next closing index bounds an empty range.
  if (top < max_rep) s.first[j] = lv[top + 1].n;
  s.n = j + 1;
}

void check_feed(const okf_pq_assembly *a, const uint8_t *rep, const uint8_t *def, int64_t n) {
  if (a->finished) misuse("a column's levels fed after its chunk ended");
  // Written as a subtraction so that a huge n cannot overflow. Each entry adds at most one slot
  // per level, so keeping entries within cap keeps every level within its arrays.
  if (n < 0 || n > a->cap - a->entries)
    misuse("a column's levels fed past the room its assembly was given");
  if (n > 0 && (rep == nullptr || def == nullptr)) misuse("a column's levels fed without levels");
}

void check_levels(const okf_pq_path_levels &lv) {
  // Each repeated field also adds a definition level, so max_rep cannot exceed max_def.
  if (lv.max_def < 0 || lv.max_def > OKF_PQ_LEVEL_MAX || lv.max_rep < 0 ||
      lv.max_rep > lv.max_def)
    misuse("an assembly of levels out of range");
  int prev = 0;
  // Strictly rising definition levels are what the reach table in okf_pq_assembly_start and
  // defrep_of depend on.
  for (int k = 1; k <= lv.max_rep; k++) {
    if (lv.defrep[k] <= prev || lv.defrep[k] > lv.max_def)
      misuse("an assembly whose repeated fields' definition levels do not rise");
    prev = lv.defrep[k];
  }
}

}  // namespace

void okf_pq_path_levels_of(const char *column, const int32_t *repetition, std::size_t depth,
                           uint8_t *node_def, uint8_t *node_rep, okf_pq_path_levels *out) {
  *out = okf_pq_path_levels{};
  int32_t def = 0, rep = 0;
  for (std::size_t i = 0; i < depth; i++) {
    const int32_t t = repetition[i];
    if (t != OKF_PQ_REQUIRED && t != OKF_PQ_OPTIONAL && t != OKF_PQ_REPEATED)
      misuse("a path with a field of no repetition the format has");
    // Example: optional, repeated, required gives node_def 1, 2, 2, node_rep 0, 1, 1, max_def 2,
    // max_rep 1 and defrep[1] = 2.
    if (t == OKF_PQ_REQUIRED) {
      // no level of its own
    } else if (def == OKF_PQ_LEVEL_MAX) {
      okf_throw_kind(OKF_ERR_UNSUPPORTED,
                     "parquet: column '%s' has more than 255 optional or repeated fields on its "
                     "path, which is not supported",
                     column != nullptr ? column : "?");
    } else {
      def++;
      // defrep[k] is the definition level at which the k-th repeated field on the path is present.
      // Index 0 stays 0.
      if (t == OKF_PQ_REPEATED) out->defrep[++rep] = (uint8_t) def;
    }
    if (node_def != nullptr) node_def[i] = (uint8_t) def;
    if (node_rep != nullptr) node_rep[i] = (uint8_t) rep;
  }
  out->max_def = def;
  out->max_rep = rep;
}

okf_pq_level_slots *okf_pq_slots_from_arena(const okf_pq_path_levels &lv, int64_t cap,
                                            okf_arena *arena) {
  check_levels(lv);
  if (cap < 0 || (double) cap >= OKF_MAX_VECTOR) misuse("an assembly of bad room");
  const std::size_t m = (std::size_t) cap;
  // There is one slot table per repetition level, and level 0 holds the records. def takes cap
  // bytes. first takes one more entry, for the closing index that okf_pq_assembly_finish writes.
  okf_pq_level_slots *level = okf_arena_array<okf_pq_level_slots>(arena, (std::size_t) lv.max_rep + 1);
  for (int32_t L = 0; L <= lv.max_rep; L++) {
    level[L].def = static_cast<uint8_t *>(okf_arena_bytes(arena, m));
    if (L < lv.max_rep) level[L].first = okf_arena_array<int64_t>(arena, m + 1);
  }
  return level;
}

void okf_pq_assembly_start(okf_pq_assembly *a, const okf_pq_path_levels &lv,
                           okf_pq_level_slots *level, int64_t cap) {
  check_levels(lv);
  if (cap < 0 || (double) cap >= OKF_MAX_VECTOR) misuse("an assembly of bad room");
  if (level == nullptr) misuse("an assembly without arrays");
  for (int32_t L = 0; L <= lv.max_rep; L++) {
    if ((cap > 0 && level[L].def == nullptr) || (L < lv.max_rep && level[L].first == nullptr))
      misuse("an assembly without arrays");
    level[L].n = 0;
  }
  a->max_def = lv.max_def;
  a->max_rep = lv.max_rep;
  int32_t k = 0;
  // reach[d] counts the repeated fields whose defrep is at most d. That is the deepest level an
  // entry of that definition level opens. It is filled for every value a byte level can take.
  for (int d = 0; d < 256; d++) {
    while (k < lv.max_rep && d >= lv.defrep[k + 1]) k++;
    a->reach[d] = (uint8_t) k;
  }
  a->level = level;
  a->cap = cap;
  a->entries = 0;
  a->values = 0;
  a->last = 0;  // the first entry must start a record
  a->last_def = 0;
  a->finished = false;
}

okf_pq_piece_counts okf_pq_assembly_feed(okf_pq_assembly *a, const okf_pq_where &at,
                                         const uint8_t *rep, const uint8_t *def, int64_t n,
                                         bool may_continue) {
  check_feed(a, rep, def, n);
  okf_pq_level_slots *lv = a->level;
  const int64_t records0 = lv[0].n;
  const unsigned max_def = (unsigned) a->max_def, max_rep = (unsigned) a->max_rep;
  // A piece that may not continue the last record starts with last = 0, so its first entry must
  // have repetition level 0.
  int32_t last = may_continue ? a->last : 0;
  int64_t values = 0;
  for (int64_t i = 0; i < n; i++) {
    const unsigned r = rep[i], d = def[i];
    if (r > max_rep || d > max_def) refuse_level(a, at, r, d);
    const int32_t top = a->reach[d];
    // r > last means the entry continues a list that the previous entry left null or empty, or
    // continues where no record is open. r > top means its own d is too low for an element at
    // level r.
    if ((int32_t) r > last || (int32_t) r > top)
      refuse_entry(a, at, r, d, last, i > 0 ? def[i - 1] : a->last_def, a->entries + i == 0,
                   i == 0 && !may_continue);
    start_slots(lv, r, (unsigned) top, max_rep, (uint8_t) d);
    // Only entries at the full definition level carry a value. The others are nulls or empty lists
    // at some level.
    values += d == max_def;
    last = top;
  }
  // An empty piece keeps last and last_def, so the next piece is checked against the entry before
  // it.
  if (n > 0) {
    a->last = last;
    a->last_def = def[n - 1];
  }
  a->entries += n;
  a->values += values;
  // The records counted are the level-0 slots this piece started.
  return okf_pq_piece_counts{values, lv[0].n - records0};
}

void okf_pq_assembly_check_page(const okf_pq_where &at, const okf_pq_piece_counts &got,
                                int64_t values, int64_t rows) {
  // A negative stated count means the page states none, and that comparison is skipped.
  if (values >= 0 && values != got.values)
    okf_throw("parquet: %s states %.0f values, but its definition levels give %.0f",
              okf_pq_place(at).text, (double) values, (double) got.values);
  if (rows >= 0 && rows != got.records)
    okf_throw("parquet: %s states %.0f rows, but its repetition levels start %.0f",
              okf_pq_place(at).text, (double) rows, (double) got.records);
}

void okf_pq_assembly_finish(okf_pq_assembly *a, const okf_pq_where &at, int64_t rows) {
  if (a->finished) misuse("a column's chunk ended twice");
  okf_pq_level_slots *lv = a->level;
  // This closing index makes first[j+1] - first[j] the child count of every slot, the last one
  // included.
  for (int32_t L = 0; L < a->max_rep; L++) lv[L].first[lv[L].n] = lv[L + 1].n;
  // finished is set before the row check, so a chunk that fails that check still counts as ended.
  a->finished = true;
  if (lv[0].n != rows)
    okf_throw("parquet: column '%s' in row group %d holds %.0f rows by its repetition levels, "
              "not the row group's %.0f",
              at.column != nullptr ? at.column : "?", (int) at.row_group, (double) lv[0].n,
              (double) rows);
}
