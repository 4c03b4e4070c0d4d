# Benchmark of the fixed-width value decoders against R's own readers.
# Run from the repository root after installing the package into LIB:
#   R_LIBS=$LIB Rscript bench/bench_pq_values.R
# Prints the median time of each contender over several interleaved rounds,
# and the ratios: C_okf_pq_ints against readBin and against a plain copy of
# the same bytes (R duplicating the raw vector), C_okf_pq_secs against R's
# inexact as.numeric(v) / 1e6 on the same microsecond counts.
ns <- asNamespace("oskelfile")
C_okf_pq_ints <- get("C_okf_pq_ints", ns)
C_okf_pq_secs <- get("C_okf_pq_secs", ns)
C_okf_pq_i64 <- get("C_okf_pq_i64", ns)

n <- 1e7
rounds <- 11
calls <- 4  # per timing, against the clock's millisecond steps

time1 <- function(f) {
  gc(FALSE)
  t <- proc.time()[["elapsed"]]
  for (k in seq_len(calls)) r <- f()
  (proc.time()[["elapsed"]] - t) / calls
}

# Median seconds of each function, rounds interleaved so that drift in the
# machine's load touches all of them alike.
race <- function(fs) {
  t <- matrix(NA_real_, rounds, length(fs), dimnames = list(NULL, names(fs)))
  for (i in seq_len(rounds)) for (j in seq_along(fs)) t[i, j] <- time1(fs[[j]])
  apply(t, 2, median)
}

copy <- function(x) {  # x is shared with the caller: this duplicates it
  x[1L] <- x[1L]
  x
}

set.seed(1)
i32 <- writeBin(sample(-1e9:1e9, n, replace = TRUE), raw(), size = 4, endian = "little")
i64 <- .Call(C_okf_pq_i64, round(runif(n, -2^52, 2^52)), 1)
v <- round(runif(n, 946684800, 4102444800) * 1e6)  # microseconds, 2000 to 2100
us <- .Call(C_okf_pq_i64, v, 1)
stopifnot(identical(.Call(C_okf_pq_ints, us, 1, n, 8L, FALSE), v))

report <- function(title, t, base, peers) {
  cat(sprintf("%s (%.0e values)\n", title, n))
  for (nm in names(t))
    cat(sprintf("  %-28s %8.2f ms  %6.2f ns/value\n", nm, 1e3 * t[[nm]], 1e9 * t[[nm]] / n))
  for (p in peers)
    cat(sprintf("  ratio %s / %s: %.2f\n", base, p, t[[base]] / t[[p]]))
}

t <- race(list(
  C_okf_pq_ints = function() .Call(C_okf_pq_ints, i32, 1, n, 4L, FALSE),
  readBin = function() readBin(i32, "integer", n, size = 4, endian = "little"),
  copy = function() copy(i32)))
report("INT32 signed", t, "C_okf_pq_ints", c("readBin", "copy"))

t <- race(list(
  C_okf_pq_ints = function() .Call(C_okf_pq_ints, i64, 1, n, 8L, FALSE),
  readBin = function() readBin(i64, "double", n, size = 8, endian = "little"),
  copy = function() copy(i64)))
report("INT64 signed", t, "C_okf_pq_ints", c("readBin", "copy"))

t <- race(list(
  C_okf_pq_ints_u32 = function() .Call(C_okf_pq_ints, i32, 1, n, 4L, TRUE),
  C_okf_pq_ints_u64 = function() .Call(C_okf_pq_ints, i64, 1, n, 8L, TRUE),
  readBin_i32 = function() readBin(i32, "integer", n, size = 4, endian = "little")))
report("INT32 and INT64 unsigned", t, "C_okf_pq_ints_u32", "readBin_i32")

t <- race(list(
  C_okf_pq_secs = function() .Call(C_okf_pq_secs, us, 1, n, 8L, 1e6),
  `as.numeric(v) / 1e6` = function() as.numeric(v) / 1e6))
report("INT64 microsecond timestamps, 2000 to 2100", t, "C_okf_pq_secs", "as.numeric(v) / 1e6")

# Nanoseconds of this century are past 2^53: the quotient-and-fraction path.
vn <- round(runif(n, 946684800, 4102444800)) * 1e9 + round(runif(n, 0, 1e9 - 1))
nsb <- .Call(C_okf_pq_i64, vn, 1)
t <- race(list(
  C_okf_pq_secs = function() .Call(C_okf_pq_secs, nsb, 1, n, 8L, 1e9),
  `as.numeric(v) / 1e9` = function() as.numeric(vn) / 1e9))
report("INT64 nanosecond timestamps, 2000 to 2100", t, "C_okf_pq_secs", "as.numeric(v) / 1e9")
