// The duckdb side of bench/read_parquet.R (run by it; see there how to run).
//
//   node bench/duckdb_read.mjs <dir> <runs> [<writer options>]
//
// Writes <dir>/bench_snappy.parquet and <dir>/bench_zstd.parquet (10^6 rows:
// INT32, DOUBLE, a string from a dictionary of 1000 values and a microsecond
// TIMESTAMP, 10% NULLs in each column, all from hashes of the row number),
// <dir>/bench_ref.csv (duckdb's view of the rows, read back from the Snappy
// file, in a form R can compare exactly: the double as its integer multiple
// of 2^-10, the timestamp as microseconds since the epoch), then times a
// single-threaded read of each file into a temporary table.  Prints one JSON
// object: version, per-file medians and all runs in seconds, and the file
// metadata duckdb reports.  <writer options> are extra COPY options, e.g.
// "ROW_GROUP_SIZE 100000" (default: none, i.e. duckdb's own settings).
import { DuckDBInstance } from "@duckdb/node-api";

const [dir, runsArg, extra] = process.argv.slice(2);
const runs = Number(runsArg ?? 7);
const opts = extra ? `, ${extra}` : "";

const instance = await DuckDBInstance.create(":memory:");
const con = await instance.connect();
const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJson();
await con.run("SET threads = 1");

// Each column gets its own hash; NULL where hash % 10 == 0.  The double is
// k / 1024 for a 40-bit k (exact in binary and in decimal); the strings are
// 1000 values, a seventh of them with a non-ASCII tail.
const data = `
  SELECT
    CASE WHEN hash(i, 1) % 10 = 0 THEN NULL
         ELSE ((hash(i, 2) % 4294967295)::BIGINT - 2147483647)::INTEGER END AS i32,
    CASE WHEN hash(i, 3) % 10 = 0 THEN NULL
         ELSE ((hash(i, 4) % 1099511627776)::BIGINT - 549755813888)::DOUBLE / 1024 END AS dbl,
    CASE WHEN hash(i, 5) % 10 = 0 THEN NULL
         ELSE 'customer-' || lpad((hash(i, 6) % 1000)::VARCHAR, 4, '0') ||
              CASE WHEN hash(i, 6) % 1000 % 7 = 0 THEN '-Zürich' ELSE '' END END AS str,
    CASE WHEN hash(i, 7) % 10 = 0 THEN NULL
         ELSE TIMESTAMP '2000-01-01' + to_microseconds((hash(i, 8) % 1000000000000000)::BIGINT) END AS ts
  FROM range(1000000) r(i)`;

const codecs = ["snappy", "zstd"];
const files = {};
for (const c of codecs) {
  files[c] = `${dir}/bench_${c}.parquet`;
  await con.run(`COPY (${data}) TO '${files[c]}' (FORMAT parquet, COMPRESSION ${c}${opts})`);
}

// duckdb's view of the rows, and a check that both files hold the same rows.
await con.run(`COPY (SELECT i32, (dbl * 1024)::BIGINT AS dbl_k, str, epoch_us(ts) AS ts_us
                     FROM read_parquet('${files.snappy}'))
               TO '${dir}/bench_ref.csv' (HEADER, NULLSTR 'NA')`);
const [diff] = await rows(`SELECT count(*) AS n FROM (
  (SELECT * FROM read_parquet('${files.snappy}') EXCEPT ALL SELECT * FROM read_parquet('${files.zstd}'))
  UNION ALL
  (SELECT * FROM read_parquet('${files.zstd}') EXCEPT ALL SELECT * FROM read_parquet('${files.snappy}')))`);
const [sums] = await rows(`SELECT count(i32) AS n_i32, count(dbl) AS n_dbl, count(str) AS n_str,
  count(ts) AS n_ts, sum(i32)::VARCHAR AS sum_i32, sum((dbl * 1024)::BIGINT)::VARCHAR AS sum_dbl_k,
  sum(epoch_us(ts))::VARCHAR AS sum_ts_us, count(DISTINCT str) AS distinct_str
  FROM read_parquet('${files.snappy}')`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const timing = {};
for (const c of codecs) {
  const sql = `CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM read_parquet('${files[c]}')`;
  await con.run(sql); // warm the page cache and duckdb's own caches alike
  const t = [];
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint();
    await con.run(sql);
    t.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
  const [cnt] = await rows("SELECT count(*) AS n FROM t");
  timing[c] = { median: median(t), runs: t, rows: Number(cnt.n) };
}

const meta = {};
for (const c of codecs) {
  meta[c] = await rows(`SELECT row_group_id, row_group_num_rows, path_in_schema, type,
      compression, encodings, dictionary_page_offset, data_page_offset,
      total_compressed_size, total_uncompressed_size
    FROM parquet_metadata('${files[c]}') ORDER BY row_group_id, column_id`);
}
const [ver] = await rows("SELECT version() AS v, (SELECT current_setting('threads')) AS threads");

console.log(JSON.stringify({
  duckdb_version: ver.v, threads: Number(ver.threads), writer_options: extra ?? "",
  files, timing, zstd_vs_snappy_rows_differing: Number(diff.n), sums, meta,
}));
