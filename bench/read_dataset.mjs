// The duckdb side of bench/read_dataset.R (run by it; see there how to run).
//
//   node bench/read_dataset.mjs <module dir> <dir> <runs>
//
// Writes into <dir>:
//   ds/part=<p>/f<k>.parquet  20 partitions of 10 files of 10^4 rows each
//                             (id BIGINT, v DOUBLE, s VARCHAR of 1000 values)
//   sorted.parquet            10^7 rows sorted by id, row groups of 10^5
// then, with one thread, times each query loaded into a table (CREATE
// TABLE t AS ...; medians of <runs> runs after one warm-up) and counts its
// rows.  Prints one JSON object: version, threads, per query its rows and
// timings in seconds.
import { createRequire } from "module";
import path from "path";
import { timer } from "./bench_common.mjs";
import fs from "fs";

const require = createRequire(import.meta.url);
const [moddir, dir, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);
const { DuckDBInstance } = require(path.join(moddir, "node_modules", "@duckdb", "node-api"));

const instance = await DuckDBInstance.create(":memory:");
const con = await instance.connect();
const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJson();

const cols = (from) =>
  `SELECT (${from} + i)::BIGINT AS id, (hash(${from} + i) % 1000000)::DOUBLE / 8 AS v,
   's' || (hash(${from} + i, 1) % 1000)::VARCHAR AS s FROM range(10000) r(i)`;
for (let p = 0; p < 20; p++) {
  fs.mkdirSync(`${dir}/ds/part=${p}`, { recursive: true });
  for (let k = 0; k < 10; k++) {
    await con.run(`COPY (${cols((p * 10 + k) * 10000)}) TO '${dir}/ds/part=${p}/f${k}.parquet'
      (FORMAT parquet, COMPRESSION snappy)`);
  }
}
await con.run(`COPY (SELECT i::BIGINT AS id, (hash(i) % 1000000)::DOUBLE / 8 AS v,
  's' || (hash(i, 1) % 1000)::VARCHAR AS s FROM range(10000000) r(i) ORDER BY i)
  TO '${dir}/sorted.parquet' (FORMAT parquet, COMPRESSION snappy, ROW_GROUP_SIZE 100000)`);
await con.run("SET threads = 1");

const time = timer(con, runs);

const ds = `read_parquet('${dir}/ds/**/*.parquet', hive_partitioning = true)`;
const sorted = `read_parquet('${dir}/sorted.parquet')`;
const queries = {
  dataset_all: `SELECT * FROM ${ds}`,
  dataset_one_partition: `SELECT * FROM ${ds} WHERE part = 7`,
  sorted_all: `SELECT * FROM ${sorted}`,
  sorted_one_percent: `SELECT * FROM ${sorted} WHERE id < 100000`,
};
const out = {};
for (const [name, q] of Object.entries(queries)) {
  const timing = await time(`CREATE OR REPLACE TABLE t AS ${q}`);
  const [n] = await rows(`SELECT count(*)::VARCHAR AS n FROM t`);
  out[name] = { rows: Number(n.n), timing };
}
const [ver] = await rows("SELECT version() AS v, (SELECT current_setting('threads')) AS threads");
console.log(JSON.stringify({ duckdb_version: ver.v, threads: Number(ver.threads), runs, dir, queries: out }));
