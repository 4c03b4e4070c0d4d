# The errors and warnings of the exported functions show the exported call
# or no call at all, never one of the package's internal functions: those
# raised in R, by the native routines and by R itself inside them.

cl_exported <- c("read_parquet", "write_parquet", "parquet_schema", "parquet_metadata")

# Whether a condition's call is NULL or a call of an exported function.
cl_call_ok <- function(cnd) {
  cl <- conditionCall(cnd)
  is.null(cl) || (is.call(cl) && is.name(cl[[1]]) && as.character(cl[[1]]) %in% cl_exported)
}

test_that("errors of every exported function show no internal call", {
  d <- tempfile("okfc")
  dir.create(d)
  good <- file.path(d, "good.parquet")
  write_parquet(data.frame(a = 1:3, s = c("x", "y", NA)), good)
  bad <- file.path(d, "bad.parquet")
  writeBin(readBin(good, "raw", 40), bad)
  missing <- file.path(d, "missing.parquet")
  out <- file.path(d, "out.parquet")
  df <- data.frame(a = 1:2)
  mixed <- df
  mixed$n <- list(1L, "a")
  nokey <- df
  nokey$m <- list(data.frame(key = NA_character_, value = 1), NULL)
  farlist <- df
  farlist$d <- list(NULL, structure(2^40, class = "Date"))
  unitless <- df
  unitless$u <- structure(c(1, 2), class = "difftime")
  latin <- data.frame(s = "bad \xff byte", stringsAsFactors = FALSE)
  far <- data.frame(d = structure(2^40, class = "Date"))
  dir.create(file.path(d, "taken.parquet"))
  cases <- list(
    quote(read_parquet(1)),
    quote(read_parquet(missing)),
    quote(read_parquet(bad)),
    quote(read_parquet(good, columns = "zz")),
    quote(read_parquet(good, columns = list(1))),
    quote(read_parquet(good, row_groups = 9)),
    quote(read_parquet(good, verify = "all")),
    quote(read_parquet(good, max_size = "a")),
    quote(read_parquet(good, max_size = 10)),
    quote(read_parquet(good, n_max = -1)),
    quote(read_parquet(good, int64 = "bits")),
    quote(read_parquet(good, tz = "Nowhere/Else")),
    quote(read_parquet(good, factors = NA)),
    quote(parquet_schema(bad)),
    quote(parquet_schema(d)),
    quote(parquet_schema(NA_character_)),
    quote(parquet_metadata(bad)),
    quote(parquet_metadata(missing)),
    quote(write_parquet(1:3, out)),
    quote(write_parquet(df, NA_character_)),
    quote(write_parquet(df, out, compression = "fast")),
    quote(write_parquet(df, out, compression = "brotli")),
    quote(write_parquet(df, out, compression_level = 30)),
    quote(write_parquet(df, out, row_group_size = 1.5)),
    quote(write_parquet(df, out, page_size = 0)),
    quote(write_parquet(df, out, metadata = c(1, 2))),
    quote(write_parquet(mixed, out)),
    quote(write_parquet(nokey, out)),
    quote(write_parquet(farlist, out)),
    quote(write_parquet(unitless, out)),
    quote(write_parquet(latin, out)),
    quote(write_parquet(far, out)),
    quote(write_parquet(df, file.path(d, "none", "x.parquet"))),
    quote(write_parquet(df, file.path(d, "taken.parquet"))))
  for (cs in cases) {
    e <- tryCatch({ eval(cs); NULL }, error = identity)
    label <- deparse(cs)
    expect_s3_class(e, "oskelfile_error")
    expect_true(cl_call_ok(e), label = label)
  }
  expect_false(file.exists(out))
})

test_that("warnings of the exported functions show no call", {
  d <- tempfile("okfc")
  dir.create(d)
  p <- file.path(d, "x.parquet")
  kept <- data.frame(a = 1:2)
  attr(kept$a, "extra") <- list(1)
  # A file whose key the hand-made metadata damages.
  col <- list(name = "a", kind = "INT32", values = 1:3, levels = NULL, optional = FALSE)
  opts <- list(codec = "SNAPPY", level = 0L, dictionary = TRUE, statistics = TRUE,
               page_size = 2^20, row_group_size = 3, rows = 3, native_converts = FALSE,
               progress = FALSE, created_by = "test")
  damaged <- file.path(d, "damaged.parquet")
  .Call(C_okf_pq_write_file, list(col), opts, c(oskelfile.r = "{"), damaged,
        file.path(d, ".damaged-tmp"))
  cases <- list(
    quote(write_parquet(data.frame(i = seq_len(1e5 + 1)), p, row_group_size = 1)),
    quote(write_parquet(kept, p)),
    quote(read_parquet(damaged)))
  for (cs in cases) {
    w <- tryCatch({ eval(cs); NULL }, warning = identity)
    expect_s3_class(w, "warning")
    expect_match(conditionMessage(w), "^parquet: ", label = deparse(cs))
    expect_null(conditionCall(w), label = deparse(cs))
  }
})
