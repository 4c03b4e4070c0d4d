// The duckdb side of bench/read_nested.R (run by it; see there how to run).
//
//   node bench/read_nested.mjs <module dir> <dir> <runs>
//
// <module dir> holds node_modules/@duckdb/node-api.  Writes into <dir>, each
// of 10^6 rows, Snappy:
//   list_int64.parquet   LIST<INT64> of 0 to 10 elements
//   list_string.parquet  LIST<STRING> of 0 to 10 elements (1000 distinct)
//   struct4.parquet      STRUCT(a INT, b DOUBLE, c VARCHAR, d BOOLEAN), 10%
//                        of the structs null
//   map.parquet          MAP<STRING, DOUBLE> of 0 to 5 entries
// and beside each the same values flat (<name>_flat.parquet: a list's
// elements, a map's keys and values, a struct's fields as columns) and the
// entries per row (<name>_lens.parquet, one INT column n), for the R side's
// floors.  Then, with one thread, times for each file the load into a table
// (CREATE TABLE t AS SELECT * FROM read_parquet(...); medians of <runs> runs
// after one warm-up).  Prints one JSON object: versions, files, per-file
// facts for read_nested.R to check its reads against (rows, entries, a sum)
// and the timings in seconds.
import { createRequire } from "module";
import path from "path";
import { timer } from "./bench_common.mjs";

const require = createRequire(import.meta.url);
const [moddir, dir, runsArg] = process.argv.slice(2);
const runs = Number(runsArg ?? 5);
const { DuckDBInstance } = require(path.join(moddir, "node_modules", "@duckdb", "node-api"));

const instance = await DuckDBInstance.create(":memory:");
const con = await instance.connect();
const rows = async (sql) => (await con.runAndReadAll(sql)).getRowObjectsJson();
await con.run("SET threads = 1");

const n = 1000000;
const over = (cols) => `SELECT ${cols} FROM range(${n}) r(i)`;
const shapes = {
  list_int64: {
    sql: over("list_transform(range((hash(i, 1) % 11)::BIGINT), x -> (hash(i, x) % 1000000000)::BIGINT) AS v"),
    flat: "SELECT unnest(v) AS v",
    lens: "len(v)",
    // entries, and the sum of every element
    facts: "sum(len(v))::VARCHAR AS entries, sum(list_sum(v))::VARCHAR AS sum",
  },
  list_string: {
    sql: over("list_transform(range((hash(i, 2) % 11)::BIGINT), x -> 's' || (hash(i, x) % 1000)::VARCHAR) AS v"),
    flat: "SELECT unnest(v) AS v",
    lens: "len(v)",
    facts: "sum(len(v))::VARCHAR AS entries, sum(list_sum(list_transform(v, s -> length(s))))::VARCHAR AS sum",
  },
  struct4: {
    sql: over(`CASE WHEN hash(i, 3) % 10 = 0 THEN NULL ELSE {'a': (hash(i, 4) % 1000000)::INT,
      'b': (hash(i, 5) % 1000000)::DOUBLE / 8, 'c': 'c' || (hash(i, 6) % 1000)::VARCHAR,
      'd': hash(i, 7) % 2 = 0} END AS v`),
    flat: "SELECT v.a AS a, v.b AS b, v.c AS c, v.d AS d",
    lens: null,
    facts: "count(v)::VARCHAR AS entries, sum(v.a)::VARCHAR AS sum",
  },
  map: {
    sql: over(`map(list_transform(range((hash(i, 8) % 6)::BIGINT), x -> 'k' || (hash(i, x) % 100)::VARCHAR || '-' || x::VARCHAR),
      list_transform(range((hash(i, 8) % 6)::BIGINT), x -> (hash(i, x, 9) % 1000000)::DOUBLE / 4)) AS v`),
    flat: "SELECT unnest(map_keys(v)) AS key, unnest(map_values(v)) AS value",
    lens: "cardinality(v)",
    facts: "sum(cardinality(v))::VARCHAR AS entries, sum(list_sum(map_values(v)))::VARCHAR AS sum",
  },
};

const files = {};
const facts = {};
for (const [name, s] of Object.entries(shapes)) {
  const f = `${dir}/${name}.parquet`;
  files[name] = f;
  await con.run(`COPY (${s.sql}) TO '${f}' (FORMAT parquet, COMPRESSION snappy)`);
  await con.run(`COPY (${s.flat} FROM read_parquet('${f}')) TO '${dir}/${name}_flat.parquet'
    (FORMAT parquet, COMPRESSION snappy)`);
  if (s.lens) {
    await con.run(`COPY (SELECT ${s.lens}::INTEGER AS n FROM read_parquet('${f}')) TO '${dir}/${name}_lens.parquet'
      (FORMAT parquet, COMPRESSION snappy)`);
  }
  const [fm] = await rows(`SELECT num_rows, num_row_groups, file_size_bytes FROM parquet_file_metadata('${f}')`);
  const [fx] = await rows(`SELECT ${s.facts} FROM read_parquet('${f}')`);
  facts[name] = {
    rows: Number(fm.num_rows), row_groups: Number(fm.num_row_groups),
    file_size: Number(fm.file_size_bytes), entries: fx.entries, sum: fx.sum,
  };
}

const time = timer(con, runs);

const timing = {};
for (const [name, f] of Object.entries(files)) {
  timing[name] = await time(`CREATE OR REPLACE TABLE t AS SELECT * FROM read_parquet('${f}')`);
}
await con.run("DROP TABLE t");

const [ver] = await rows("SELECT version() AS v, (SELECT current_setting('threads')) AS threads");
console.log(JSON.stringify({ duckdb_version: ver.v, threads: Number(ver.threads), runs, files, facts, timing }));
