// Runs one SQL query in an in-memory duckdb and prints the result as text:
// a line of column types, then one line per row, fields separated by tabs,
// NULL shown as \N.  Usage: node duckdb-query.js <module dir> <sql>
const path = require('path');
const duckdb = require(path.join(process.argv[2], 'node_modules', '@duckdb', 'node-api'));
(async () => {
  const instance = await duckdb.DuckDBInstance.create(':memory:');
  const con = await instance.connect();
  const res = await con.runAndReadAll(process.argv[3]);
  const lines = [res.columnTypes().map(String).join('\t')];
  for (const row of res.getRows()) {
    lines.push(row.map(v => (v === null ? '\\N' : String(v))).join('\t'));
  }
  process.stdout.write(lines.join('\n') + '\n');
})().catch(e => { process.stderr.write(String(e && e.message || e) + '\n'); process.exit(1); });
