// What the benchmarks' duckdb sides share: medians and the timing of a
// statement.  Imported by bench/read_nested.mjs and bench/read_dataset.mjs.

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// A function timing a statement on connection con: one warm-up run (the
// page cache and duckdb's own caches alike), then `runs` timed ones, in
// seconds: { median, runs }.
export const timer = (con, runs) => async (sql) => {
  await con.run(sql);
  const t = [];
  for (let r = 0; r < runs; r++) {
    const t0 = process.hrtime.bigint();
    await con.run(sql);
    t.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
  return { median: median(t), runs: t };
};
