// Column-chunk decoding speed: every chunk of every readable column of the
// files given, read with okf_pq_read_chunk into plain arrays (what the R
// routine then hands to R), best of 7 runs, in ns per row.  Run by hand on
// the files bench/duckdb_read.mjs writes (10^6 rows: INT32, DOUBLE, a
// string from a dictionary of 1000 values, a microsecond TIMESTAMP, 10%
// NULLs each; duckdb's own single-threaded read time of the same files is
// what that script prints), or on any other file:
//   g++ -std=c++17 -O2 -Isrc bench/pq_chunk_bench.cpp src/*_core.cpp -lz \
//     -o /tmp/pq_chunk_bench && /tmp/pq_chunk_bench /tmp/bench/bench_snappy.parquet
// For a file written without compression the figures are the decoding
// alone; "page walk" is the same read with the values' work left out (a
// NULL conversion: headers, CRCs, decompression and levels only).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_data.h"
#include "okf_arena_core.h"
#include "pq_column_reader_core.h"
#include "pq_rtypes_core.h"
#include "pq_schema_core.h"
#include "pq_thrift_core.h"

namespace {

struct column_out {
  std::vector<int32_t> i32, codes;
  std::vector<double> f64, iv[3];
  std::vector<okf_pq_ref> refs;
};

// Reads every chunk of leaf j; returns false (and prints why) on failure.
bool read_column(const std::vector<uint8_t> &file, std::size_t data_end,
                 const okf_pq_file_meta &m, const okf_pq_leaf &leaf, uint32_t j,
                 const char *name, int32_t conv, column_out &o) {
  okf_pq_column col = leaf.col;
  col.name = name;
  col.conv = conv;
  okf_heap_arena arena;
  for (uint32_t g = 0; g < m.n_row_groups; g++) {
    const okf_pq_row_group &rg = m.row_groups[g];
    const okf_pq_column_meta &cm = rg.columns[j].meta;
    int64_t start = cm.data_page_offset;
    if (cm.has_dictionary_page_offset && cm.dictionary_page_offset > 0 &&
        cm.dictionary_page_offset < start)
      start = cm.dictionary_page_offset;
    okf_pq_chunk ch{};
    ch.bytes = file.data() + start;
    ch.len = (std::size_t) cm.total_compressed_size;
    ch.avail = data_end - (std::size_t) start;
    ch.codec = cm.codec;
    ch.rows = rg.num_rows;
    ch.row_group = (int32_t) g + 1;
    std::size_t n = (std::size_t) rg.num_rows;
    o.i32.resize(n);
    o.codes.resize(n);
    o.f64.resize(n);
    o.refs.resize(n);
    for (auto &v : o.iv) v.resize(n);
    okf_pq_out out{};
    out.i32 = o.i32.data();
    out.f64 = o.f64.data();
    out.refs = o.refs.data();
    out.codes = o.codes.data();
    for (int k = 0; k < 3; k++) out.iv[k] = o.iv[k].data();
    try {
      okf_pq_read_chunk(&col, &ch, &out, &arena.arena);
    } catch (const okf_error &e) {
      std::printf("%s\n", e.text);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::printf("usage: pq_chunk_bench FILE.parquet...\n");
    return 1;
  }
  for (int a = 1; a < argc; a++) {
    std::ifstream in(argv[a], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12) {
      std::printf("%s: not a Parquet file\n", argv[a]);
      continue;
    }
    uint32_t flen = okf_load_le32(file.data() + file.size() - 8);
    std::size_t data_end = file.size() - 8 - flen;
    okf_heap_arena meta_arena;
    okf_pq_file_meta m{};
    okf_pq_leaf *leaves = nullptr;
    uint32_t n_leaves = 0;
    try {
      okf_pq_read_file_meta(file.data() + data_end, flen, &meta_arena.arena, &m);
      okf_pq_schema_leaves(&m, &meta_arena.arena, &leaves, &n_leaves);
      for (uint32_t j = 0; j < n_leaves; j++)
        okf_pq_leaf_decoding(&m.schema[leaves[j].element], "", &leaves[j], &meta_arena.arena);
    } catch (const okf_error &e) {
      std::printf("%s: %s\n", argv[a], e.text);
      continue;
    }
    std::printf("%s: %lld rows in %u row groups\n", argv[a], (long long) m.num_rows,
                m.n_row_groups);
    std::printf("  %-12s %-10s %-8s %10s %12s\n", "column", "type", "codec", "ns/row",
                "page walk");
    for (uint32_t j = 0; j < n_leaves; j++) {
      const okf_pq_leaf &leaf = leaves[j];
      std::string name;
      for (uint32_t d = 0; d < leaf.depth; d++)
        name += (d ? "." : "") + std::string((const char *) leaf.path[d].p, leaf.path[d].n);
      if (leaf.rtype == OKF_RT_UNSUPPORTED) {
        std::printf("  %-12s %s\n", name.c_str(), leaf.reason);
        continue;
      }
      column_out o;
      bool ok = true;
      double full = bench_best(7, [&] {
        ok = ok && read_column(file, data_end, m, leaf, j, name.c_str(), leaf.col.conv, o);
      });
      double walk = bench_best(7, [&] {
        ok = ok && read_column(file, data_end, m, leaf, j, name.c_str(), OKF_CONV_NULL, o);
      });
      if (!ok) continue;
      const okf_pq_column_meta &cm = m.row_groups[0].columns[j].meta;
      const char *codec = okf_pq_codec_name(cm.codec);
      std::printf("  %-12s %-10s %-8s %10.2f %12.2f\n", name.c_str(),
                  okf_pq_type_name(leaf.col.physical), codec != nullptr ? codec : "?",
                  full * 1e9 / (double) m.num_rows, walk * 1e9 / (double) m.num_rows);
    }
  }
  return 0;
}
