// The duckdb side of bench/read_engine.R (run by it; see there how to run).
//
//   node bench/read_engine.mjs <module dir> <dir> <runs>
//
// <module dir> holds node_modules/@duckdb/node-api.  <dir> already holds
// tiny_pages.parquet (written by read_engine.R: duckdb has no setting for
// the page size).  Writes the other shapes into <dir>:
//   wide.parquet        2000 columns x 100 rows (INTEGER, DOUBLE, BIGINT and
//                       VARCHAR columns in turn, 10% NULLs)
//   groups.parquet      20 columns x 500 row groups of 2048 rows (duckdb
//                       writes row groups in multiples of 2048 rows)
//   big_snappy.parquet, big_zstd.parquet
//                       10^6 rows of INT32, DOUBLE, a string from a
//                       dictionary of 1000 values and a microsecond
//                       TIMESTAMP, 10% NULLs in each column (the rows of
//                       bench/duckdb_read.mjs)
// then, with one thread, times for each file the read into a temporary
// table (medians of <runs> runs after one warm-up), for the big files also
// a decode-only scan (a sum of hashes of every column), for the wide file
// parquet_schema(), parquet_metadata() and the read of one column.  Prints
// one JSON object: versions, per-file facts (rows, columns, row groups, the
// two largest column chunks, NULL counts and a sum that read_engine.R checks
// its own reads against) and the timings in seconds.
import { createRequire } from "module";
import path from "path";

const require = createRequire(import.meta.url);
const [moddir, dir, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);
const { DuckDBInstance } = require(path.join(moddir, "node_modules", "@duckdb", "node-api"));

const instance = await DuckDBInstance.create(":memory:");
const con = await instance.connect();
const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJson();
await con.run("SET threads = 1");

const nul = (k, expr) => `CASE WHEN hash(i, ${k}) % 10 = 0 THEN NULL ELSE ${expr} END`;

// 2000 columns in turn INTEGER, DOUBLE, BIGINT, VARCHAR.
const wideCols = [];
for (let k = 1; k <= 2000; k++) {
  const v = [
    `((hash(i, ${k}) % 2000001)::INTEGER - 1000000)`,
    `((hash(i, ${k}) % 2000001)::DOUBLE / 64)`,
    `((hash(i, ${k}) % 2000000000001)::BIGINT - 1000000000000)`,
    `'v' || (hash(i, ${k}) % 97)::VARCHAR`,
  ][k % 4];
  wideCols.push(`${nul(100000 + k, v)} AS c${k}`);
}
const wide = `SELECT ${wideCols.join(", ")} FROM range(100) r(i)`;

// 20 columns: 8 INTEGER, 6 DOUBLE, 4 VARCHAR (dictionaries), 2 TIMESTAMP.
const groupCols = [];
for (let k = 1; k <= 20; k++) {
  const v = k <= 8 ? `((hash(i, ${k}) % 4294967295)::BIGINT - 2147483647)::INTEGER`
    : k <= 14 ? `((hash(i, ${k}) % 1099511627776)::BIGINT - 549755813888)::DOUBLE / 1024`
    : k <= 18 ? `'name-' || lpad((hash(i, ${k}) % 500)::VARCHAR, 3, '0')`
    : `TIMESTAMP '2000-01-01' + to_microseconds((hash(i, ${k}) % 1000000000000000)::BIGINT)`;
  groupCols.push(`${nul(200 + k, v)} AS g${k}`);
}
const groups = `SELECT ${groupCols.join(", ")} FROM range(${500 * 2048}) r(i)`;

// The rows of bench/duckdb_read.mjs.
const big = `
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

const files = {
  tiny_pages: `${dir}/tiny_pages.parquet`,
  wide: `${dir}/wide.parquet`,
  groups: `${dir}/groups.parquet`,
  big_snappy: `${dir}/big_snappy.parquet`,
  big_zstd: `${dir}/big_zstd.parquet`,
};
await con.run(`COPY (${wide}) TO '${files.wide}' (FORMAT parquet)`);
await con.run(`COPY (${groups}) TO '${files.groups}' (FORMAT parquet, ROW_GROUP_SIZE 2048)`);
await con.run(`COPY (${big}) TO '${files.big_snappy}' (FORMAT parquet, COMPRESSION snappy)`);
await con.run(`COPY (${big}) TO '${files.big_zstd}' (FORMAT parquet, COMPRESSION zstd)`);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const time = async (sql) => {
  await con.run(sql); // warm the page cache and duckdb's own caches alike
  const t = [];
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint();
    await con.run(sql);
    t.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
  return { median: median(t), runs: t };
};
const src = (f) => `read_parquet('${f}')`;

const facts = {};
const timing = {};
for (const [name, f] of Object.entries(files)) {
  const cols = await rows(`SELECT name, type FROM parquet_schema('${f}') WHERE num_children IS NULL`);
  const [fm] = await rows(`SELECT num_rows, num_row_groups, file_size_bytes FROM parquet_file_metadata('${f}')`);
  const chunks = await rows(`SELECT path_in_schema AS col, row_group_id AS rg, total_compressed_size AS c,
      total_uncompressed_size AS u FROM parquet_metadata('${f}') ORDER BY u DESC LIMIT 2`);
  // NULLs per column, and the sum of the first numeric column (duckdb's
  // SUM over INTEGER is exact).
  const counts = cols.map((c) => `count("${c.name}")::VARCHAR AS "${c.name}"`).join(", ");
  const [nn] = await rows(`SELECT count(*)::VARCHAR AS "__rows", ${counts} FROM ${src(f)}`);
  const num = cols.find((c) => ["INT32", "INT64"].includes(c.type));
  const [sum] = await rows(`SELECT sum("${num.name}")::VARCHAR AS s FROM ${src(f)}`);
  facts[name] = {
    rows: Number(fm.num_rows), columns: cols.length, row_groups: Number(fm.num_row_groups),
    file_size: Number(fm.file_size_bytes), largest_chunks: chunks,
    non_null: nn, sum_column: num.name, sum: sum.s,
  };
  timing[name] = await time(`CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM ${src(f)}`);
}
await con.run("DROP TABLE t");
for (const name of ["big_snappy", "big_zstd"]) {
  timing[`${name}_decode`] = await time(`SELECT sum(hash(COLUMNS(*))) FROM ${src(files[name])}`);
}
timing.wide_one_column = await time(`CREATE OR REPLACE TEMP TABLE t AS SELECT c1000 FROM ${src(files.wide)}`);
timing.wide_schema = await time(`CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM parquet_schema('${files.wide}')`);
timing.wide_metadata = await time(`CREATE OR REPLACE TEMP TABLE t AS SELECT * FROM parquet_metadata('${files.wide}')`);

const [ver] = await rows("SELECT version() AS v, (SELECT current_setting('threads')) AS threads");
console.log(JSON.stringify({ duckdb_version: ver.v, threads: Number(ver.threads), runs, files, facts, timing }));
