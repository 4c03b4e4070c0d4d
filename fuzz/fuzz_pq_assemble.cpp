// libFuzzer target: the assembly of a nested column (pq_assemble_core) on
// any levels, cut into any pieces, against the reference assembler of
// tests/cxx/pq_assemble_ref.h: both give the same shape (every level's
// slots, offsets, values and each piece's counts) or the same message.  The
// core writes into arrays of exactly the room the entries need, so a write
// past them is caught.
//
// Input:
//   byte 0: the path's length, 1 + b % 24;
//   then 2 bits a node (0 REQUIRED, 1 OPTIONAL, 2 REPEATED, 3 OPTIONAL),
//     four to a byte;
//   a byte of mode: bit 0 the rows are the records the levels start (else
//     b >> 2); bit 1 entries as a writer makes them (each repeats at most
//     at the level the one before reached, its definition level reaches its
//     repetition level), else levels as they come;
//   then two bytes an entry (a, b): a of 0xFF starts a new piece, which may
//     continue the record when b is odd; else a is the repetition level and
//     b the definition level (as they come: a % (max_rep + 2) and
//     b % (max_def + 2), or a, b themselves from 0xF0 on).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../tests/cxx/pq_assemble_ref.h"

namespace {

struct input {
  std::vector<int32_t> path;
  std::vector<asm_piece> pieces;
  int64_t rows = 0;
};

int level_of(uint8_t v, int max) { return v >= 0xF0 ? v : v % (max + 2); }

// Entry (a, b) as a writer could make it, after one that reached `reach`.
void writer_entry(const asm_ref::path_levels &pl, int reach, bool first, uint8_t a, uint8_t b,
                  int *r, int *d) {
  *r = first ? 0 : a % (reach + 1);
  const int least = pl.defrep[(std::size_t) *r];
  *d = least + b % (pl.max_def - least + 1);
}

bool read_input(const uint8_t *data, size_t size, input *in) {
  if (size < 1) return false;
  const std::size_t depth = 1 + data[0] % 24, head = 1 + (depth + 3) / 4 + 1;
  if (size < head) return false;
  for (std::size_t k = 0; k < depth; k++) {
    const int t = (data[1 + k / 4] >> (2 * (k % 4))) & 3;
    in->path.push_back(t == 3 ? OKF_PQ_OPTIONAL : t);
  }
  const asm_ref::path_levels pl = asm_ref::levels_of(in->path);
  const uint8_t mode = data[head - 1];
  in->pieces.push_back(asm_piece{{}, {}, true});
  int reach = 0, records = 0;
  bool first = true;
  for (std::size_t i = head; i + 1 < size; i += 2) {
    const uint8_t a = data[i], b = data[i + 1];
    if (a == 0xFF) {
      in->pieces.push_back(asm_piece{{}, {}, (b & 1) != 0});
      continue;
    }
    int r, d;
    if (mode & 2) {
      writer_entry(pl, reach, first, a, b, &r, &d);
    } else {
      r = level_of(a, pl.max_rep);
      d = level_of(b, pl.max_def);
    }
    in->pieces.back().rep.push_back((uint8_t) r);
    in->pieces.back().def.push_back((uint8_t) d);
    reach = 0;
    while (reach < pl.max_rep && d >= pl.defrep[(std::size_t) reach + 1]) reach++;
    records += r == 0;
    first = false;
  }
  in->rows = (mode & 1) ? records : mode >> 2;
  return true;
}

void show(const char *who, const asm_shape &s) {
  std::fprintf(stderr, "%s: error \"%s\", values %lld, levels %zu\n", who, s.error.c_str(),
               (long long) s.values, s.def.size());
  for (std::size_t L = 0; L < s.def.size(); L++) {
    std::fprintf(stderr, "  level %zu:", L);
    for (std::size_t j = 0; j < s.def[L].size(); j++)
      std::fprintf(stderr, " %d@%lld", s.def[L][j],
                   L < s.first.size() ? (long long) s.first[L][j] : -1LL);
    std::fprintf(stderr, "\n");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input in;
  if (!read_input(data, size, &in)) return 0;
  const asm_shape core = asm_core(in.path, in.pieces, in.rows);
  const asm_shape ref = asm_reference(in.path, in.pieces, in.rows);
  if (!(core == ref)) {
    show("core", core);
    show("reference", ref);
    std::abort();
  }
  return 0;
}
