# write_parquet: round trips through read_parquet, the footer it writes,
# refusals, atomic replacement, the lock, and duckdb as an independent reader.

# A fresh directory per test, so that stray temporary files would show.
wr_dir <- function() {
  d <- tempfile("okfw")
  dir.create(d)
  d
}
wr_path <- function(name = "x.parquet") file.path(wr_dir(), name)
wr_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
wr_files <- function(dir) sort(list.files(dir, all.files = TRUE, no.. = TRUE))

# What a data frame reads back as: dates and date-times as doubles, dates in
# whole days, date-times in their time zone ("" when they had none).
wr_expected <- function(df) {
  for (j in seq_along(df)) {
    v <- df[[j]]
    if (inherits(v, "Date")) {
      df[[j]] <- structure(floor(as.double(unclass(v))), class = "Date")
    } else if (inherits(v, "POSIXct")) {
      tz <- attr(v, "tzone")
      df[[j]] <- structure(as.double(unclass(v)), class = c("POSIXct", "POSIXt"),
                           tzone = if (is.null(tz)) "" else tz)
    }
  }
  attr(df, "row.names") <- .set_row_names(nrow(df))
  df
}

# Writes df, reads it back and compares; date-times to the microsecond.
expect_round_trip <- function(df, ..., label = "") {
  p <- wr_path()
  write_parquet(df, p, ...)
  got <- read_parquet(p)
  want <- wr_expected(df)
  expect_identical(names(got), names(want), label = label)
  expect_identical(nrow(got), nrow(want), label = label)
  for (j in seq_along(want)) {
    g <- got[[j]]
    w <- want[[j]]
    lab <- paste(label, names(want)[j])
    if (inherits(w, "POSIXct")) {
      expect_s3_class(g, "POSIXct")
      expect_identical(attr(g, "tzone"), attr(w, "tzone"), label = lab)
      expect_identical(round(as.double(g) * 1e6), round(as.double(w) * 1e6), label = lab)
    } else {
      expect_identical(g, w, label = lab)
    }
  }
  invisible(p)
}

# The raw footer (FileMetaData) of a file, decoded field by field.
wr_footer <- function(p) {
  bytes <- readBin(p, "raw", file.size(p))
  n <- length(bytes)
  len <- sum(as.double(as.integer(bytes[(n - 7):(n - 4)])) * 256^(0:3))
  thrift_decode(bytes[(n - 7 - len):(n - 8)])$value
}

wr_all_types <- function(n, with_na) {
  set.seed(n)
  df <- data.frame(
    lgl = rep_len(c(TRUE, FALSE, FALSE), n),
    int = as.integer(seq_len(n) * 7919L - 40000L),
    dbl = (seq_len(n) - n / 2) / 7,
    chr = sprintf("value %d", seq_len(n) %% 5),
    fct = factor(rep_len(c("b", "a", "c"), n), levels = c("c", "b", "a", "unused")),
    date = as.Date("1969-07-20") + seq_len(n) * 37 - 500,
    time = as.POSIXct(-86400 * 365 + seq_len(n) * 12345.678901, origin = "1970-01-01", tz = "UTC"),
    stringsAsFactors = FALSE
  )
  if (with_na && n > 0) {
    for (j in seq_along(df)) df[[j]][seq(1, n, by = 3)] <- NA
  }
  df
}

test_that("every column type round trips, with and without NA", {
  for (with_na in c(FALSE, TRUE)) {
    df <- wr_all_types(40, with_na)
    p <- expect_round_trip(df, label = paste("NA:", with_na))
    s <- parquet_schema(p)
    expect_identical(s$physical_type,
                     c("BOOLEAN", "INT32", "DOUBLE", "BYTE_ARRAY", "BYTE_ARRAY", "INT32", "INT64"))
    expect_identical(s$logical_type,
                     c(NA, NA, NA, "STRING", "STRING", "DATE", "TIMESTAMP(MICROS,UTC)"))
    expect_identical(s$repetition, rep(if (with_na) "OPTIONAL" else "REQUIRED", 7))
  }
  # Columns that are all NA, and a double column with NaN and infinities:
  # NaN is a value, NA is missing.
  df <- data.frame(a = NA, b = NA_integer_, c = NA_character_, d = c(NaN, NA, Inf, -Inf, -0),
                   stringsAsFactors = FALSE)
  p <- expect_round_trip(df)
  got <- read_parquet(p)$d
  expect_identical(is.nan(got), c(TRUE, FALSE, FALSE, FALSE, FALSE))
  expect_identical(1 / got[5], -Inf)
  # Other time zones are written as the same instants in UTC.
  t <- as.POSIXct("2021-03-04 05:06:07", tz = "America/New_York")
  expect_round_trip(data.frame(t = t))
})

test_that("0-row and 1-row frames round trip; a frame without columns is refused", {
  # Other readers refuse a file whose schema has no column.
  d <- wr_dir()
  expect_identical(wr_err(write_parquet(data.frame(), file.path(d, "x.parquet"))),
                   "parquet: `x` has no columns: a Parquet file needs at least one")
  expect_identical(wr_files(d), character(0))
  expect_round_trip(wr_all_types(0, FALSE), label = "0 rows")
  p <- wr_path()
  write_parquet(wr_all_types(0, FALSE), p)
  expect_identical(parquet_schema(p)$physical_type[7], "INT64")
  expect_identical(nrow(parquet_footer(p)$row_groups), 0L)
  expect_round_trip(wr_all_types(1, FALSE), label = "1 row")
  expect_round_trip(wr_all_types(1, TRUE), label = "1 row of NA")
  # Rows without columns are refused too.
  expect_identical(wr_err(write_parquet(data.frame(a = 1:3)[, 0, drop = FALSE], wr_path())),
                   "parquet: `x` has no columns: a Parquet file needs at least one")
})

test_that("long strings, non-ASCII text and strings in other encodings", {
  long <- strrep("abcdefghij", 250000)  # 2.5 MB, more than a page
  words <- c("", "plain", "caf\u00e9", "\u65e5\u672c\u8a9e", "\U0001F600 emoji", "tab\there",
             "line\nbreak", long, "z")
  df <- data.frame(s = words, stringsAsFactors = FALSE)
  expect_round_trip(df, label = "distinct")
  # Repeated values go through a dictionary.
  df <- data.frame(s = rep(words[-8], 50), f = factor(rep(words[-8], 50)), stringsAsFactors = FALSE)
  p <- expect_round_trip(df, label = "repeated")
  ch <- parquet_footer(p)$chunks
  expect_true(all(grepl("RLE_DICTIONARY", ch$encodings[ch$row_group == 1])))
  # Many long strings spread over several pages.
  many <- vapply(1:300, function(i) strrep(LETTERS[i %% 26 + 1], 10000 + i), "")
  expect_round_trip(data.frame(s = many, stringsAsFactors = FALSE), label = "pages")
  # Latin-1 text is written as UTF-8.
  latin <- "caf\xe9"
  Encoding(latin) <- "latin1"
  p <- wr_path()
  write_parquet(data.frame(s = latin, stringsAsFactors = FALSE), p)
  got <- read_parquet(p)$s
  expect_identical(got, "caf\u00e9")
  expect_identical(charToRaw(got), as.raw(c(0x63, 0x61, 0x66, 0xc3, 0xa9)))
  # The same text unmarked (UTF-8 bytes in a UTF-8 session) and marked
  # Latin-1 in one column: both written as UTF-8.
  if (isTRUE(l10n_info()[["UTF-8"]])) {
    mixed <- c("caf\xc3\xa9", latin, "abc", latin)
    write_parquet(data.frame(s = mixed, stringsAsFactors = FALSE), p)
    got <- read_parquet(p)$s
    expect_identical(lapply(got, charToRaw), rep(list(charToRaw("caf\u00e9"), charToRaw("abc")), c(2, 1))[c(1, 2, 3, 1)])
  }
})

test_that("timestamps before 1970 and with sub-second parts", {
  secs <- c(-1e9 - 0.25, -1.5, -0.000001, 0, 0.123456, 1e9 + 0.999999, 4102444800.5, NA)
  df <- data.frame(t = as.POSIXct(secs, origin = "1970-01-01", tz = "UTC"))
  p <- expect_round_trip(df)
  got <- as.double(read_parquet(p)$t)
  expect_identical(round(got * 1e6), round(secs * 1e6))
  # Values are rounded to the nearest microsecond (ties to even).
  p <- wr_path()
  write_parquet(data.frame(t = .POSIXct(c(0.0000014, 0.0078125, -0.0078125), tz = "UTC")), p)
  expect_identical(round(as.double(read_parquet(p)$t) * 1e6), c(1, 7812, -7812))
})

test_that("dates are written as whole days", {
  d <- structure(c(-1.5, 0.25, 18000.999, NA), class = "Date")
  p <- wr_path()
  write_parquet(data.frame(d = d), p)
  expect_identical(unclass(read_parquet(p)$d), c(-2, 0, 18000, NA))
  d_int <- structure(c(1L, NA, -1L), class = "Date")
  expect_round_trip(data.frame(d = d_int))
})

test_that("row groups and pages", {
  df <- wr_all_types(100, TRUE)
  expect_round_trip(wr_all_types(5, TRUE), row_group_size = 1, label = "groups of 1")
  for (size in c(7, 33, 100, 1e9)) {
    p <- expect_round_trip(df, row_group_size = size, label = paste("groups of", size))
    rg <- parquet_footer(p)$row_groups
    expect_identical(nrow(rg), as.integer(ceiling(100 / min(size, 100))))
    expect_identical(rg$num_rows, as.double(diff(c(seq(0, 99, by = min(size, 100)), 100))))
  }
  # Columns large enough for several pages, with NA in runs and scattered.
  n <- 700000
  v <- seq_len(n)
  v[c(5:100, 300000:310000, seq(1, n, by = 97))] <- NA
  df <- data.frame(i = v, d = v / 2, b = v %% 3 == 0, k = sprintf("k%d", v %% 1000),
                   stringsAsFactors = FALSE)
  expect_round_trip(df, compression = "none", label = "pages")
})

test_that("the Thrift encoder writes what the decoder reads", {
  s <- tw_struct(
    tf_i32(1, -3), tf_i64(2, 2^40 + 5), tf_binary(4, "caf\u00e9"), tf_bool(5, TRUE), tf_bool(6, FALSE),
    tf_list_i32(7, c(0, 3, -1)), tf_list_binary(8, list("a", "bc")),
    tf_list_struct(9, rep(list(tw_struct(tf_i32(1, 7))), 20)),
    tf_struct(40, tw_struct(tf_struct(2, tw_struct()))), tf_i32(300, 1))
  d <- thrift_decode(s)
  expect_identical(d$next_pos, length(s) + 1)
  v <- d$value
  expect_identical(v[["1"]], -3)
  expect_identical(v[["2"]], 2^40 + 5)
  expect_identical(rawToChar(v[["4"]]), enc2native("caf\u00e9"))
  expect_identical(v[c("5", "6")], list("5" = TRUE, "6" = FALSE))
  expect_identical(v[["7"]], c(0, 3, -1))
  expect_identical(lapply(v[["8"]], rawToChar), list("a", "bc"))
  expect_identical(v[["9"]], rep(list(list("1" = 7)), 20))
  expect_identical(v[["40"]], list("2" = list()))
  expect_identical(v[["300"]], 1)
  # Varints cross byte boundaries at 2^7, 2^14, ...
  x <- c(0, 127, 128, 16383, 16384, 2^35, 2^53 - 1)
  # As a list of i64 (field 1: size 15 and a varint size, element type 6),
  # which the decoder reads as zigzag numbers.
  list_i64 <- c(as.raw(0x19), as.raw(0xf6), tw_uvarint(length(x)), tw_uvarint(x), as.raw(0))
  expect_identical(thrift_decode(list_i64)$value[["1"]],
                   ifelse(x %% 2 == 0, x / 2, -(x + 1) / 2))
})

test_that("every compression round trips and is named in the footer", {
  df <- wr_all_types(50, TRUE)
  codecs <- c(none = "UNCOMPRESSED", snappy = "SNAPPY", gzip = "GZIP", zstd = "ZSTD",
              lz4 = "LZ4_RAW")
  for (cmp in names(codecs)) {
    p <- expect_round_trip(df, compression = cmp, label = cmp)
    ch <- parquet_footer(p)$chunks
    expect_identical(ch$codec[ch$row_group == 1], rep(codecs[[cmp]], 7), label = cmp)
  }
  # Levels: a higher one writes fewer bytes of distinct but similar text.
  big <- data.frame(s = sprintf("row %d of a column of similar text, %d", 1:20000, (1:20000) %% 7))
  size <- function(cmp, level) {
    p <- expect_round_trip(big, compression = cmp, compression_level = level)
    file.size(p)
  }
  expect_lt(size("gzip", 9), size("gzip", 1))
  expect_lt(size("zstd", 19), size("zstd", 1))
  expect_round_trip(df, compression = "zstd", compression_level = 22, label = "zstd 22")
  bad <- list(
    list("gzip", 0, "`compression_level` for \"gzip\" must be a whole number from 1 to 9"),
    list("gzip", 10, "`compression_level` for \"gzip\" must be a whole number from 1 to 9"),
    list("zstd", 23, "`compression_level` for \"zstd\" must be a whole number from 1 to 22"),
    list("zstd", 2.5, "`compression_level` for \"zstd\" must be a whole number from 1 to 22"),
    list("snappy", 3, "`compression_level` applies to \"gzip\" (1 to 9) and \"zstd\" (1 to 22) only"))
  for (b in bad) {
    p <- wr_path()
    expect_identical(err_msg(write_parquet(df, p, compression = b[[1]], compression_level = b[[2]])),
                     paste0("parquet: ", b[[3]]))
    expect_false(file.exists(p))
  }
})

test_that("compression is named in any case; other names list the codecs this build writes", {
  df <- data.frame(x = c(1.5, NA, 3))
  named <- list(c("ZSTD", "ZSTD"), c("Snappy", "SNAPPY"), c("GZip", "GZIP"), c("LZ4", "LZ4_RAW"),
                c("NONE", "UNCOMPRESSED"), c("sn", "SNAPPY"), c("Z", "ZSTD"))
  for (cs in named) {
    p <- expect_round_trip(df, compression = cs[1], label = cs[1])
    expect_identical(parquet_footer(p)$chunks$codec, cs[2], label = cs[1])
  }
  all <- '"snappy", "zstd", "gzip", "lz4" or "none"'
  unknown <- list(list("fast", sprintf('%s (case does not matter), not "fast"', all)),
                  list("lz4_raw", sprintf('%s (case does not matter), not "lz4_raw"', all)),
                  list("", sprintf('%s (case does not matter), not ""', all)),
                  list(NA, sprintf("%s (case does not matter)", all)),
                  list(c("gzip", "zstd"), sprintf("%s (case does not matter)", all)),
                  list(3, sprintf("%s (case does not matter)", all)))
  for (u in unknown) {
    d <- wr_dir()
    err <- tryCatch(write_parquet(df, file.path(d, "x.parquet"), compression = u[[1]]),
                    error = identity)
    expect_identical(conditionMessage(err), paste("parquet: `compression` must be one of", u[[2]]))
    expect_s3_class(err, "oskelfile_error_argument")
    expect_identical(wr_files(d), character(0))
  }
  brotli <- paste("parquet: Brotli is read only in this package (files compressed with it are read",
                  "when the package was built with libbrotlidec); write_parquet() writes",
                  "`compression`", all)
  for (b in c("brotli", "BROTLI")) {
    err <- tryCatch(write_parquet(df, wr_path(), compression = b), error = identity)
    expect_identical(conditionMessage(err), brotli)
    expect_s3_class(err, "oskelfile_error_unsupported")
  }
  # A build without libzstd lists what it has, and says what zstd needs.
  no_zstd <- c("snappy", "gzip", "lz4", "none")
  expect_identical(pqw_compression("Gzip", no_zstd), "gzip")
  expect_identical(err_msg(pqw_compression("fast", no_zstd)), paste(
    'parquet: `compression` must be one of "snappy", "gzip", "lz4" or "none" (case does not',
    'matter), not "fast"'))
  err <- tryCatch(pqw_compression("ZSTD", no_zstd), error = identity)
  expect_identical(conditionMessage(err),
                   "parquet: this build has no Zstandard compressor (install libzstd-dev and reinstall)")
  expect_s3_class(err, "oskelfile_error_unsupported")
  # This build's list is the native writer's.
  codecs <- .Call(C_okf_pq_write_codecs)
  expect_identical(setdiff(codecs, "ZSTD"), c("UNCOMPRESSED", "SNAPPY", "GZIP", "LZ4", "LZ4_RAW"))
  expect_identical(pqw_writable(), if ("ZSTD" %in% codecs) PQW_COMPRESSIONS else no_zstd)
})

test_that("gzip's default level is zlib's default, 6", {
  big <- data.frame(s = sprintf("row %d of a column of similar text, %d", 1:20000, (1:20000) %% 7))
  bytes <- function(level) {
    p <- wr_path()
    write_parquet(big, p, compression = "gzip", compression_level = level)
    readBin(p, "raw", file.size(p))
  }
  expect_identical(bytes(NULL), bytes(6))
  expect_false(identical(bytes(NULL), bytes(9)))
})

test_that("duckdb reads our zstd, lz4 and gzip files of any level to the same values", {
  skip_if_no_duckdb()
  df <- wr_all_types(3000, TRUE)
  cases <- list(list("zstd", NULL), list("zstd", 19), list("lz4", NULL), list("gzip", 1),
                list("gzip", 9))
  paths <- vapply(cases, function(cs) {
    p <- wr_path()
    write_parquet(df, p, compression = cs[[1]], compression_level = cs[[2]])
    p
  }, "")
  want <- wr_path()
  write_parquet(df, want, compression = "none")
  sums <- duckdb_batch(sprintf(
    "SELECT count(*) AS n, sum(hash(columns(*))) AS h FROM read_parquet(%s)",
    duckdb_path(c(want, paths))))
  ref <- sums[[1]]$rows
  for (k in seq_along(paths)) {
    expect_identical(sums[[k + 1]]$rows, ref, label = paste(unlist(cases[[k]]), collapse = " "))
  }
})

test_that("pages carry CRC-32 checksums of their stored bytes", {
  p <- wr_path()
  write_parquet(data.frame(x = c(1.5, 2.5, NA)), p, compression = "gzip")
  bytes <- readBin(p, "raw", file.size(p))
  h <- th_page_header(bytes, 5)
  stored <- bytes[5 + h$header_size + seq_len(h$compressed_page_size) - 1]
  expect_identical(h$crc, .Call(C_okf_crc32, stored))
  # A changed byte of the page is caught by the reader.
  bytes[5 + h$header_size + 12] <- xor(bytes[5 + h$header_size + 12], as.raw(1))
  writeBin(bytes, p)
  expect_error(read_parquet(p), "fails its CRC-32 check")
})

test_that("the footer has statistics, column orders and the writer's name", {
  df <- data.frame(
    b = c(TRUE, NA, TRUE),
    i = c(5L, -7L, NA),
    d = c(0, NaN, 3.5),
    z = c(-0, 0, NA),
    n = c(NaN, NaN, NA),
    s = c("z", "\u00e9", NA),  # byte order: "z" (7A) before "é" (C3 A9)
    t = .POSIXct(c(-1.5, NA, 2), tz = "UTC"),
    dt = as.Date(c(NA, "1970-01-02", "1969-12-31")),
    stringsAsFactors = FALSE)
  p <- wr_path()
  write_parquet(df, p)
  f <- wr_footer(p)
  expect_identical(rawToChar(f[["6"]]),
                   paste("oskelfile version", as.character(getNamespaceVersion("oskelfile"))))
  expect_length(f[["7"]], ncol(df))
  expect_identical(names(f[["7"]][[1]]), "1")  # TypeDefinedOrder
  stats <- lapply(f[["4"]][[1]][["1"]], function(cc) cc[["3"]][["12"]])
  names(stats) <- names(df)
  expect_identical(vapply(stats, function(s) s[["3"]], 0), c(b = 1, i = 1, d = 0, z = 1, n = 1, s = 1, t = 1, dt = 1))
  le <- function(v, size) writeBin(v, raw(), size = size, endian = "little")
  expect_identical(stats$b[c("6", "5")], list("6" = as.raw(1), "5" = as.raw(1)))
  expect_identical(stats$i[c("6", "5")], list("6" = le(-7L, 4), "5" = le(5L, 4)))
  expect_identical(stats$d[c("6", "5")], list("6" = le(-0, 8), "5" = le(3.5, 8)))
  # A zero minimum is -0 and a zero maximum +0.
  expect_identical(stats$z[c("6", "5")], list("6" = le(-0, 8), "5" = le(0, 8)))
  expect_identical(stats$z[["6"]][8], as.raw(0x80))
  # Only NaN: no minimum or maximum.
  expect_null(stats$n[["5"]])
  expect_null(stats$n[["6"]])
  expect_identical(stats$s[c("6", "5")], list("6" = charToRaw("z"), "5" = charToRaw("\u00e9")))
  expect_identical(stats$t[c("6", "5")], list("6" = .Call(C_okf_pq_i64, -1.5, 1e6),
                                              "5" = .Call(C_okf_pq_i64, 2, 1e6)))
  expect_identical(stats$dt[c("6", "5")], list("6" = le(-1L, 4), "5" = le(1L, 4)))
  # Booleans: false < true.
  p2 <- wr_path()
  write_parquet(data.frame(b = c(TRUE, FALSE)), p2)
  s2 <- wr_footer(p2)[["4"]][[1]][["1"]][[1]][["3"]][["12"]]
  expect_identical(s2[c("6", "5")], list("6" = as.raw(0), "5" = as.raw(1)))
  # A longest or shortest string of more than 4096 bytes leaves both out.
  p3 <- wr_path()
  write_parquet(data.frame(s = c(strrep("z", 5000), "a"), stringsAsFactors = FALSE), p3)
  s3 <- wr_footer(p3)[["4"]][[1]][["1"]][[1]][["3"]][["12"]]
  expect_identical(s3, list("3" = 0))
})

test_that("columns of other types are refused, naming the column, before anything is written", {
  # (Lists and data frames are nested columns: test-write-nested.R.)
  bad <- list(
    list(complex(real = 1:2, imaginary = 0), "complex"),
    list(as.raw(1:2), "raw"),
    list(structure(1:2, class = "roman"), "roman"),
    list(I(matrix(1:4, 2)), "matrix or array"),
    list(structure(c(1, 2), class = "difftime"), "difftime"),
    list(structure(c(1, 2), class = "difftime", units = c("secs", "mins")), "difftime")
  )
  for (b in bad) {
    d <- wr_dir()
    p <- file.path(d, "x.parquet")
    df <- data.frame(ok = 1:2)
    df$`the col` <- b[[1]]
    expect_identical(wr_err(write_parquet(df, p)),
                     sprintf("parquet: column 'the col' is of class %s, which write_parquet() cannot write",
                             b[[2]]), label = b[[2]])
    expect_identical(wr_files(d), character(0), label = b[[2]])
  }
  lt <- data.frame(ok = 1)
  lt$when <- as.POSIXlt("2020-01-01", tz = "UTC")
  expect_match(wr_err(write_parquet(lt, wr_path())), "column 'when' is of class POSIXlt/POSIXt")
})

test_that("strings that are not valid UTF-8 are refused, naming the column", {
  d <- wr_dir()
  p <- file.path(d, "x.parquet")
  bad <- c("fine", "bad \xff byte")
  expect_identical(wr_err(write_parquet(data.frame(a = 1:2, s = bad, stringsAsFactors = FALSE), p)),
                   "parquet: column 's' holds a string that is not valid UTF-8 (row 2)")
  expect_identical(wr_err(write_parquet(data.frame(a = 1:2, f = factor(bad)), p)),
                   "parquet: column 'f' has a level that is not valid UTF-8 (level 1)")
  # Marked as UTF-8 but not: refused too, and never silently replaced.
  marked <- c(NA, "ok", "\xe9t\xe9")
  Encoding(marked) <- "UTF-8"
  expect_identical(wr_err(write_parquet(data.frame(m = marked, stringsAsFactors = FALSE), p)),
                   "parquet: column 'm' holds a string that is not valid UTF-8 (row 3)")
  nm <- data.frame(a = 1)
  names(nm) <- "\xff"
  expect_identical(wr_err(write_parquet(nm, p)), "parquet: column name 1 is not valid UTF-8")
  expect_identical(wr_files(d), character(0))
  # Bytes that are valid UTF-8 are written as they are, whatever their mark.
  b <- "caf\xc3\xa9"
  Encoding(b) <- "bytes"
  write_parquet(data.frame(b = b, stringsAsFactors = FALSE), p)
  expect_identical(read_parquet(p)$b, "caf\u00e9")
})

test_that("values that do not fit their Parquet type are refused, naming the column", {
  d <- wr_dir()
  p <- file.path(d, "x.parquet")
  # The last whole second that fits, and the first that does not.
  write_parquet(data.frame(t = .POSIXct(c(-9223372036854, 9223372036854), tz = "UTC")), p)
  expect_identical(as.double(read_parquet(p)$t), c(-9223372036854, 9223372036854))
  unlink(c(p, paste0(p, ".lock")))
  for (secs in c(9223372036855, -9223372036855, 1e17, Inf, -Inf)) {
    df <- data.frame(t = .POSIXct(c(0, secs), tz = "UTC"))
    expect_identical(wr_err(write_parquet(df, p)),
                     "parquet: column 't' holds a date-time that does not fit a TIMESTAMP in microseconds (row 2)")
  }
  df <- data.frame(d = structure(c(0, NA, 2^31), class = "Date"))
  expect_identical(wr_err(write_parquet(df, p)),
                   "parquet: column 'd' holds a date outside the range of a Parquet DATE (row 3)")
  expect_identical(wr_files(d), character(0))
})

test_that("bad arguments and column names are refused", {
  p <- wr_path()
  expect_identical(wr_err(write_parquet(list(a = 1), p)), "parquet: `x` must be a data frame")
  for (bad in list(NA_character_, c("a", "b"), 1, ""))
    expect_identical(wr_err(write_parquet(data.frame(a = 1), bad)),
                     "parquet: `path` must be a single file path")
  for (bad in list(0, NA, "10", c(1, 2), -5, 1.5, 1e6 + 0.5, NaN, -Inf))
    expect_identical(wr_err(write_parquet(data.frame(a = 1), p, row_group_size = bad)),
                     "parquet: `row_group_size` must be a whole number of rows, at least 1")
  dup <- data.frame(a = 1, b = 2)
  names(dup) <- c("a", "a")
  expect_identical(wr_err(write_parquet(dup, p)),
                   "parquet: column names must be unique ('a' appears more than once)")
  noname <- data.frame(a = 1, b = 2)
  names(noname) <- c("a", "")
  expect_identical(wr_err(write_parquet(noname, p)),
                   "parquet: every column must have a name (column 2 has none)")
  expect_false(file.exists(p))
})

test_that("a folder that is missing, not a folder or not writable is refused before the lock", {
  d <- wr_dir()
  file.create(file.path(d, "plain"))
  missing <- "parquet: cannot write '%s': the folder '%s' does not exist"
  cases <- list(
    list(file.path(d, "none", "x.parquet"), file.path(d, "none"), missing),
    list(file.path(d, "none", "deeper", "x.parquet"), file.path(d, "none", "deeper"), missing),
    list(file.path(d, "plain", "x.parquet"), file.path(d, "plain"),
         "parquet: cannot write '%s': '%s' is not a folder"))
  for (cs in cases) {
    err <- tryCatch(write_parquet(data.frame(a = 1), cs[[1]]), error = identity)
    expect_identical(conditionMessage(err), sprintf(cs[[3]], cs[[1]], cs[[2]]))
    expect_s3_class(err, "oskelfile_error_io")
  }
  expect_identical(wr_files(d), "plain")
  # "~" is expanded first.
  home <- file.path("~", basename(tempfile("okfw-none")), "x.parquet")
  expect_identical(wr_err(write_parquet(data.frame(a = 1), home)),
                   sprintf("parquet: cannot write '%s': the folder '%s' does not exist",
                           path.expand(home), dirname(path.expand(home))))
  # What the permissions say, with a stand-in for access(2) (a superuser
  # may write anywhere, so the real refusal is tested apart).
  write_parquet(data.frame(a = 1), file.path(d, "x.parquet"))
  ro <- function(names) function(p) !p %in% names
  target <- file.path(d, "x.parquet")
  expect_identical(err_msg(pqw_check_target(target, ro(d))),
                   sprintf("parquet: cannot write '%s': the folder '%s' is not writable", target, d))
  expect_identical(err_msg(pqw_check_target(target, ro(target))),
                   sprintf("parquet: cannot write '%s': the file is not writable", target))
  expect_null(pqw_check_target(file.path(d, "new.parquet"), ro(target)))
  expect_s3_class(tryCatch(pqw_check_target(target, ro(target)), error = identity), "oskelfile_error_io")
})

test_that("a folder or an existing file that this user cannot write is refused", {
  skip_on_os("windows")
  skip_if(Sys.info()[["user"]] == "root" || identical(file.access("/", 2L), 0L),
          "this user may write anywhere")
  d <- wr_dir()
  target <- file.path(d, "x.parquet")
  write_parquet(data.frame(old = 1), target)
  before <- readBin(target, "raw", file.size(target))
  Sys.chmod(target, "444")
  expect_identical(wr_err(write_parquet(data.frame(a = 1), target)),
                   sprintf("parquet: cannot write '%s': the file is not writable", target))
  expect_identical(readBin(target, "raw", file.size(target) + 1), before)
  sub <- file.path(d, "sub")
  dir.create(sub)
  Sys.chmod(sub, "555")
  on.exit(Sys.chmod(sub, "755"), add = TRUE)
  expect_identical(wr_err(write_parquet(data.frame(a = 1), file.path(sub, "x.parquet"))),
                   sprintf("parquet: cannot write '%s': the folder '%s' is not writable",
                           file.path(sub, "x.parquet"), sub))
  expect_identical(wr_files(d), c("sub", "x.parquet"))
  expect_identical(wr_files(sub), character(0))
})

test_that("the replaced file's permissions are kept", {
  skip_on_os("windows")
  d <- wr_dir()
  target <- file.path(d, "x.parquet")
  modes <- c("600", "640", "755", "604")
  # A superuser may replace a read-only file too: it stays read-only.
  if (identical(file.access("/", 2L), 0L)) modes <- c(modes, "444")
  for (m in modes) {
    write_parquet(data.frame(old = 1), target)
    Sys.chmod(target, m, use_umask = FALSE)
    write_parquet(data.frame(new = m), target)
    expect_identical(format(file.mode(target)), m, label = m)
    expect_identical(read_parquet(target), data.frame(new = m), label = m)
  }
  # A new file takes the umask's mode.
  unlink(target)
  write_parquet(data.frame(new = 1), target)
  expect_identical(file.mode(target), as.octmode("666") & !Sys.umask(NA))
  expect_identical(wr_files(d), "x.parquet")
})

test_that("a write removes the temporary files that killed writes to its target left, only those", {
  d <- wr_dir()
  for (target in c("x.parquet", "a+b (1).parquet")) {
    left <- paste0(".", target, c("-1a2b3c.tmp", "-3f9a0c7e512.tmp"))
    kept <- c(paste0(".", target, c("-backup.tmp", "-1a2b.tmp.keep", "-.tmp", "-1A2B.tmp",
                                    "-1a2b", "-1a2b.TMP")),
              paste0(target, "-1a2b.tmp"), paste0(".other-", target, "-1a2b.tmp"))
    if (target == "a+b (1).parquet") kept <- c(kept, ".aab (1).parquet-1a2b.tmp", ".a+b 1.parquet-1a2b.tmp")
    for (f in c(left, kept)) writeLines("someone's", file.path(d, f))
    dir.create(file.path(d, paste0(".", target, "-abc.tmp")))
    write_parquet(data.frame(a = 1:3), file.path(d, target))
    expect_identical(wr_files(d)[wr_files(d) %in% c(left, kept)], sort(kept), label = target)
    expect_true(dir.exists(file.path(d, paste0(".", target, "-abc.tmp"))))
    expect_identical(read_parquet(file.path(d, target)), data.frame(a = 1:3))
  }
  # The temporary file's name is of that form.
  tmp <- basename(pqw_temp_name(file.path(d, "x.parquet")))
  expect_match(tmp, "^\\.x\\.parquet-[0-9a-f]+\\.tmp$")
  expect_true(pqw_is_temp_of(tmp, file.path(d, "x.parquet")))
})

test_that("more than 10^5 row groups warn, naming how many", {
  p <- wr_path()
  expect_no_warning(write_parquet(data.frame(i = seq_len(1e5)), p, row_group_size = 1))
  expect_warning(write_parquet(data.frame(i = seq_len(1e5 + 1)), p, row_group_size = 1),
                 paste("^parquet: row_group_size = 1 gives 100001 row groups, which make the file",
                       "large and slow to read; use a larger `row_group_size` \\(the default is",
                       "1e6 rows\\)$"))
  expect_identical(nrow(parquet_footer(p)$row_groups), 100001L)
  expect_warning(write_parquet(data.frame(i = seq_len(3e5)), p, row_group_size = 2),
                 "row_group_size = 2 gives 150000 row groups", fixed = TRUE)
})

test_that("write_parquet returns its data frame invisibly and replaces an existing file", {
  p <- wr_path()
  df <- data.frame(a = 1:3)
  expect_invisible(write_parquet(df, p))
  expect_identical(write_parquet(df, p), df)
  write_parquet(data.frame(b = "new"), p)
  expect_identical(read_parquet(p), data.frame(b = "new"))
  # Neither the lock file nor a temporary file is left.
  expect_identical(wr_files(dirname(p)), "x.parquet")
})

test_that("a write that fails midway leaves the old file as it was and no temporary file", {
  d <- wr_dir()
  p <- file.path(d, "x.parquet")
  write_parquet(data.frame(old = 1:10), p)
  before <- readBin(p, "raw", file.size(p))
  # A date-time that does not fit, in the last row: the last column's chunk
  # of the last row group fails, after every other chunk went to the
  # temporary file.
  big <- wr_all_types(200, TRUE)
  big$late <- .POSIXct(c(rep(0, 199), 1e17), tz = "UTC")
  err <- tryCatch(write_parquet(big, p, row_group_size = 50), error = identity)
  expect_identical(conditionMessage(err), paste(
    "parquet: column 'late' holds a date-time that does not fit a TIMESTAMP in microseconds",
    "(row 200)"))
  expect_s3_class(err, c("oskelfile_error_argument", "oskelfile_error", "error", "condition"),
                  exact = TRUE)
  expect_identical(readBin(p, "raw", file.size(p) + 1), before)
  expect_identical(wr_files(d), "x.parquet")
  # A string that is not UTF-8 in the last row: the same.
  bad <- wr_all_types(200, FALSE)
  bad$chr[200] <- "bad \xff"
  expect_error(write_parquet(bad, p, row_group_size = 50), class = "oskelfile_error_argument",
               "holds a string that is not valid UTF-8 \\(row 200\\)")
  expect_identical(readBin(p, "raw", file.size(p) + 1), before)
  expect_identical(wr_files(d), "x.parquet")
  # The lock was released: the next write goes through.
  big$late <- NULL
  write_parquet(big, p)
  expect_identical(nrow(read_parquet(p)), 200L)
  expect_identical(wr_files(d), "x.parquet")
})

test_that("write_parquet's errors are classed by kind", {
  p <- wr_path()
  arg <- c("oskelfile_error_argument", "oskelfile_error", "error", "condition")
  io <- c("oskelfile_error_io", "oskelfile_error", "error", "condition")
  cls <- function(expr) class(tryCatch({ expr; NULL }, error = identity))
  expect_identical(cls(write_parquet(list(a = 1), p)), arg)
  expect_identical(cls(write_parquet(data.frame(a = 1), p, compression = "lzo")), arg)
  expect_identical(cls(write_parquet(data.frame(a = 1), p, page_size = 0)), arg)
  expect_identical(cls(write_parquet(data.frame(a = complex(real = 1)), p)), arg)
  expect_identical(cls(write_parquet(data.frame(d = structure(2^40, class = "Date")), p)), arg)
  expect_false(file.exists(p))
  # The folder is missing.
  nowhere <- file.path(tempfile("okfw-none"), "x.parquet")
  expect_identical(cls(write_parquet(data.frame(a = 1), nowhere)), io)
  # A folder in the target's place cannot be replaced.
  d <- wr_dir()
  dir.create(file.path(d, "t.parquet"))
  expect_error(write_parquet(data.frame(a = 1), file.path(d, "t.parquet")),
               class = "oskelfile_error_io", "^parquet: cannot replace '")
  expect_identical(wr_files(d), "t.parquet")
})

test_that("10^4 row groups are written and read back", {
  n <- 1e5
  df <- data.frame(i = seq_len(n), d = seq_len(n) / 8,
                   s = sprintf("v%d", seq_len(n) %% 77), stringsAsFactors = FALSE)
  p <- wr_path()
  write_parquet(df, p, row_group_size = 10)
  rg <- parquet_footer(p)$row_groups
  expect_identical(nrow(rg), 10000L)
  expect_identical(rg$num_rows, rep(10, 10000))
  expect_identical(read_parquet(p), df)
  # Row groups of one row.
  small <- data.frame(i = 1:2000, s = as.character(1:2000))
  write_parquet(small, p, row_group_size = 1)
  expect_identical(read_parquet(p), small)
})

test_that("a file that cannot be renamed into place is an error and leaves no temporary file", {
  d <- wr_dir()
  target <- file.path(d, "dir.parquet")
  dir.create(target)
  file.create(file.path(target, "inside"))
  msg <- wr_err(write_parquet(data.frame(a = 1), target))
  expect_match(msg, sprintf("^parquet: cannot replace '%s' with the new file", target))
  expect_identical(wr_files(d), "dir.parquet")
})

test_that("a second writer fails at once, naming the path, while another process writes", {
  skip_if_not_installed("callr")
  d <- wr_dir()
  p <- file.path(d, "x.parquet")
  write_parquet(data.frame(old = 1:3), p)
  before <- readBin(p, "raw", file.size(p))
  held <- file.path(tempdir(), basename(tempfile("held")))
  stopfile <- file.path(tempdir(), basename(tempfile("stop")))
  other <- callr::r_bg(function(lock, held, stopfile) {
    f <- get("C_okf_flock_run", asNamespace("oskelfile"))
    .Call(f, lock, function() {
      file.create(held)
      while (!file.exists(stopfile)) Sys.sleep(0.01)
      "done"
    }, "busy")
  }, args = list(paste0(p, ".lock"), held, stopfile))
  on.exit({ file.create(stopfile); other$wait(5000); other$kill() }, add = TRUE)
  while (!file.exists(held) && other$is_alive()) Sys.sleep(0.02)
  expect_true(file.exists(held))
  expect_identical(wr_err(write_parquet(data.frame(new = 1), p)),
                   sprintf("parquet: cannot write '%s': another process is writing it (the lock file '%s.lock' is held)",
                           p, p))
  expect_identical(readBin(p, "raw", file.size(p) + 1), before)
  # The holder's lock file is left to it.
  expect_identical(wr_files(d), c("x.parquet", "x.parquet.lock"))
  file.create(stopfile)
  other$wait(5000)
  expect_identical(other$get_result(), "done")
  expect_identical(wr_files(d), "x.parquet")
  write_parquet(data.frame(new = 1), p)
  expect_identical(read_parquet(p), data.frame(new = 1))
  expect_identical(wr_files(d), "x.parquet")
})

test_that("processes writing the same path in a loop: no write lost or mixed, no lock file left", {
  skip_if_not_installed("callr")
  skip_on_cran()
  d <- wr_dir()
  p <- file.path(d, "x.parquet")
  start <- file.path(d, "start")
  lib <- dirname(getNamespaceInfo("oskelfile", "path"))
  # Each writer writes frames tagged with its id and a counter, 50 times,
  # trying again when busy, and returns every failure's message.  A frame
  # is one value repeated over every row, so a mix of two is seen.
  writer <- function(lib, p, start, id) {
    library(oskelfile, lib.loc = lib)
    while (!file.exists(start)) Sys.sleep(0.005)
    done <- 0L; fails <- character(0); seen <- character(0)
    while (done < 50L) {
      tag <- sprintf("%d-%02d", id, done)
      df <- data.frame(tag = rep(tag, 3000), n = rep(done, 3000), id = rep(id, 3000))
      msg <- tryCatch({ write_parquet(df, p); NULL }, error = conditionMessage)
      if (is.null(msg)) done <- done + 1L else fails <- c(fails, msg)
      # Once written, the file is always there, whole.
      if (done > 0L) {
        got <- tryCatch(read_parquet(p), error = conditionMessage)
        seen <- c(seen, if (is.character(got)) got else unique(got$tag))
      }
    }
    list(fails = unique(fails), count = length(fails), seen = unique(seen))
  }
  procs <- lapply(1:3, function(id) callr::r_bg(writer, args = list(lib, p, start, id)))
  on.exit(for (q in procs) q$kill(), add = TRUE)
  file.create(start)
  for (q in procs) q$wait(120000)
  res <- lapply(procs, function(q) q$get_result())
  busy <- sprintf("parquet: cannot write '%s': another process is writing it (the lock file '%s.lock' is held)",
                  p, p)
  for (r in res) {
    expect_true(all(r$fails == busy))
    # Every read saw one whole frame, or found the file replaced between
    # looking it up and opening it (the verified open's guard).
    other <- grep("^[1-3]-[0-9]{2}$", r$seen, invert = TRUE, value = TRUE)
    other <- other[!grepl("^parquet: the file '.*' was replaced while it was read$", other)]
    expect_identical(other, character(0))
  }
  got <- read_parquet(p)
  expect_identical(nrow(got), 3000L)
  expect_length(unique(got$tag), 1)
  expect_true(got$tag[1] %in% sprintf("%d-49", 1:3))
  expect_identical(got$tag, sprintf("%d-%02d", got$id, got$n))
  expect_identical(wr_files(d), c("start", "x.parquet"))
})

# --- duckdb, an independent reader ----------------------------------------

wr_duckdb_dir <- function() {
  Sys.getenv("OKF_DUCKDB_DIR", file.path(Sys.getenv("HOME"), ".cache", "okf-duckdb"))
}

skip_without_duckdb <- function() {
  if (!nzchar(Sys.which("node"))) skip("node is not installed")
  if (!dir.exists(file.path(wr_duckdb_dir(), "node_modules", "@duckdb", "node-api"))) {
    skip("the @duckdb/node-api module is not installed (npm install --prefix ~/.cache/okf-duckdb @duckdb/node-api)")
  }
}

# Runs a query in duckdb; returns list(types, rows) with rows a character
# matrix, NA for NULL.
wr_duckdb <- function(sql) {
  out <- system2("node", c(shQuote(test_path("duckdb-query.js")), shQuote(wr_duckdb_dir()), shQuote(sql)),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop("duckdb failed: ", paste(out, collapse = "\n"))
  Encoding(out) <- "UTF-8"
  types <- strsplit(out[1], "\t", fixed = TRUE)[[1]]
  rows <- do.call(rbind, lapply(strsplit(out[-1], "\t", fixed = TRUE), function(r) {
    c(r, rep("", length(types) - length(r)))  # strsplit drops trailing empty fields
  }))
  rows[rows == "\\N"] <- NA
  list(types = types, rows = rows)
}

test_that("duckdb reads the files to the same values, types and NULLs", {
  skip_without_duckdb()
  df <- wr_all_types(300, TRUE)
  df$dbl[2:4] <- c(NaN, Inf, -0)
  df$chr[c(2, 5)] <- c("caf\u00e9 \u65e5\u672c", strrep("long ", 1000))
  df$uniq <- sprintf("u%05d", seq_len(nrow(df)))  # too many values for a dictionary
  df$req <- seq_len(nrow(df))                   # no NA: REQUIRED
  for (cmp in c("snappy", "gzip", "none")) {
    p <- wr_path()
    write_parquet(df, p, compression = cmp, row_group_size = 128)
    src <- sprintf("read_parquet('%s')", p)
    # Every value as exact text: doubles as their bits, strings as hex bytes,
    # dates as day numbers, timestamps as microseconds.
    r <- wr_duckdb(sprintf(paste(
      "SELECT lgl::VARCHAR, int::VARCHAR, dbl::VARCHAR,",
      "hex(chr), hex(fct), datediff('day', DATE '1970-01-01', date)::VARCHAR,",
      "epoch_us(time)::VARCHAR, hex(uniq), req::VARCHAR FROM %s"), src))$rows
    hex <- function(s) ifelse(is.na(s), NA, vapply(s, function(x) if (is.na(x)) "" else
      toupper(paste(as.character(charToRaw(enc2utf8(x))), collapse = "")), "", USE.NAMES = FALSE))
    expect_identical(r[, 1], ifelse(is.na(df$lgl), NA, ifelse(df$lgl, "true", "false")), label = cmp)
    expect_identical(r[, 2], ifelse(is.na(df$int), NA, as.character(df$int)), label = cmp)
    # Finite doubles through a correctly rounding text conversion.
    dbl <- .Call(C_okf_strtod, r[, 3])
    dbl[r[, 3] %in% "nan"] <- NaN
    dbl[r[, 3] %in% "inf"] <- Inf
    dbl[r[, 3] %in% "-inf"] <- -Inf
    expect_identical(dbl, df$dbl, label = cmp)
    expect_identical(r[, 4], hex(df$chr), label = cmp)
    expect_identical(r[, 5], hex(as.character(df$fct)), label = cmp)
    expect_identical(r[, 6], ifelse(is.na(df$date), NA, sprintf("%.0f", as.double(df$date))), label = cmp)
    expect_identical(r[, 7], ifelse(is.na(df$time), NA, sprintf("%.0f", round(as.double(df$time) * 1e6))),
                     label = cmp)
    expect_identical(r[, 8], hex(df$uniq), label = cmp)
    expect_identical(r[, 9], as.character(df$req), label = cmp)
    # Types and nullability as duckdb sees them.
    d <- wr_duckdb(sprintf("SELECT name, type, repetition_type, logical_type FROM parquet_schema('%s') WHERE name <> 'schema'", p))$rows
    expect_identical(d[, 1], names(df))
    expect_identical(d[, 2], c("BOOLEAN", "INT32", "DOUBLE", "BYTE_ARRAY", "BYTE_ARRAY", "INT32",
                               "INT64", "BYTE_ARRAY", "INT32"))
    expect_identical(d[, 3], c(rep("OPTIONAL", 7), "REQUIRED", "REQUIRED"))
    types <- wr_duckdb(sprintf("SELECT * FROM %s LIMIT 0", src))$types
    expect_identical(types, c("BOOLEAN", "INTEGER", "DOUBLE", "VARCHAR", "VARCHAR", "DATE",
                              "TIMESTAMP WITH TIME ZONE", "VARCHAR", "INTEGER"))
  }
  # duckdb's view of the statistics agrees with the data.
  p <- wr_path()
  write_parquet(df, p)
  st <- wr_duckdb(sprintf(paste("SELECT path_in_schema, stats_null_count::VARCHAR, stats_min_value, stats_max_value",
                                "FROM parquet_metadata('%s') WHERE path_in_schema IN ('int', 'uniq')"), p))$rows
  expect_identical(st[1, ], c("int", as.character(sum(is.na(df$int))),
                              as.character(min(df$int, na.rm = TRUE)), as.character(max(df$int, na.rm = TRUE))))
  expect_identical(st[2, ], c("uniq", "0", "u00001", "u00300"))
})

test_that("key-value metadata is written, read back and seen by duckdb", {
  p <- wr_path()
  md <- c(source = "sensor \u00e9t\u00e9", note = NA, source = "again", empty = "")
  write_parquet(data.frame(x = 1:3), p, metadata = md)
  expect_identical(parquet_metadata(p)$key_value, md)
  expect_identical(read_parquet(p)$x, 1:3)
  write_parquet(data.frame(x = 1), p, metadata = character())
  expect_identical(parquet_metadata(p)$key_value, setNames(character(), character()))
  bad <- list(c("a", "b"), c(a = 1), setNames("v", NA), setNames("v", ""),
              c(k = rawToChar(as.raw(0xff))))
  for (b in bad) {
    expect_error(write_parquet(data.frame(x = 1), wr_path(), metadata = b), "^parquet: `metadata` ")
  }
  skip_if_no_duckdb()
  write_parquet(data.frame(x = 1), p, metadata = md)
  kv <- duckdb_batch(sprintf(
    "SELECT decode(key) AS k, decode(value) AS v FROM parquet_kv_metadata(%s) ORDER BY k, v",
    duckdb_path(p)))[[1]]$rows
  expect_identical(unname(kv[, "k"]), c("empty", "note", "source", "source"))
  # duckdb shows a key without value as an empty value.
  expect_identical(unname(kv[-2, "v"]), c("", "again", "sensor \u00e9t\u00e9"))
  expect_true(kv[2, "v"] %in% c("", NA))
})

test_that("hms within a day is a TIME; other durations are INT64 counts, restored by the key", {
  secs <- c(0, 1.5, NA, 86399.999999, 43200)
  hms <- structure(secs, class = c("hms", "difftime"), units = "secs")
  long <- structure(c(-3600, 90000, NA), class = c("hms", "difftime"), units = "secs")
  odd <- structure(c(-0.5, 90000.25, 1), class = c("hms", "difftime"), units = "secs")
  # column, logical type, what the INT64 counts ("" for a TIME), the numbers
  # other readers see
  cases <- list(
    list(hms, "TIME(MICROS,local)", "", c(0, 1500000, NA, 86399999999, 43200000000)),
    list(long, NA_character_, "units", c(-3600, 90000, NA)),
    list(odd, NA_character_, "us", c(-5e5, 90000250000, 1e6)),
    list(as.difftime(c(2, -1, NA), units = "days"), NA_character_, "units", c(2, -1, NA)),
    list(as.difftime(c(1.5, -0.25, 3), units = "mins"), NA_character_, "us", c(9e7, -1.5e7, 1.8e8)),
    list(as.difftime(c(1, 2^53, -2^60), units = "weeks"), NA_character_, "units", c(1, 2^53, -2^60)),
    list(as.difftime(c(0.1, 2.000001), units = "secs"), NA_character_, "us", c(1e5, 2000001))
  )
  for (k in seq_along(cases)) {
    v <- cases[[k]][[1]]
    df <- data.frame(x = 1:length(v))
    df$x <- v
    p <- wr_path()
    write_parquet(df, p)
    label <- paste(class(v)[1], k)
    s <- parquet_schema(p)
    expect_identical(s$physical_type, "INT64", label = label)
    expect_identical(s$logical_type, cases[[k]][[2]], label = label)
    expect_identical(s$r_type, if (inherits(v, "hms")) "hms" else "difftime", label = label)
    key <- unname(parquet_metadata(p)$key_value["oskelfile.r"])
    count <- cases[[k]][[3]]
    if (nzchar(count)) expect_match(key, sprintf('"count":"%s"', count), fixed = TRUE, label = label)
    else expect_true(is.na(key), label = label)
    # Microseconds are exact to the microsecond.
    got <- read_parquet(p)$x
    if (count == "us") {
      expect_identical(class(got), class(v), label = label)
      expect_identical(units(got), units(v), label = label)
      expect_equal(as.double(got), as.double(v), tolerance = 1e-12, label = label)
    } else {
      expect_identical(got, v, label = label)
    }
    # int64 = "integer64" and "character" restore the same column.
    if (nzchar(count)) {
      if (requireNamespace("bit64", quietly = TRUE)) {
        expect_identical(read_parquet(p, int64 = "integer64")$x, got, label = label)
      }
      expect_identical(read_parquet(p, int64 = "character")$x, got, label = label)
    }
    # Other readers see the counts (here, in the statistics).
    st <- parquet_metadata(p)$columns
    counts <- cases[[k]][[4]] / if (nzchar(count)) 1 else 1e6  # a TIME's are seconds
    expect_equal(as.double(c(st$min[[1]], st$max[[1]])), range(counts, na.rm = TRUE),
                 tolerance = 1e-15, label = label)
  }
  # Microseconds that do not fit 64 bits are refused.
  for (x in list(as.difftime(c(1, 1e13 + 0.5), units = "secs"),
                 as.difftime(c(1.5, Inf), units = "mins"))) {
    bad <- data.frame(x = 1:2)
    bad$x <- x
    expect_identical(err_msg(write_parquet(bad, wr_path())), paste(
      "parquet: column 'x' holds a duration that does not fit 64 bits of microseconds (row 2)"))
  }
  skip_if_no_duckdb()
  p <- wr_path()
  df <- data.frame(h = 1:5, d = 1:5)
  df$h <- hms
  df$d <- as.difftime(c(1, 2, NA, 4, 5), units = "days")
  write_parquet(df, p)
  r <- duckdb_batch(sprintf(
    "SELECT h::VARCHAR AS h, typeof(h) AS t, d, typeof(d) AS td FROM read_parquet(%s)",
    duckdb_path(p)))[[1]]$rows
  expect_identical(unname(r[, "t"]), rep("TIME", 5))
  expect_identical(unname(r[, "h"]), c("00:00:00", "00:00:01.5", NA, "23:59:59.999999", "12:00:00"))
  expect_identical(unname(r[, "td"]), rep("BIGINT", 5))
  expect_identical(unname(r[, "d"]), c("1", "2", NA, "4", "5"))
})

test_that("the file routine refuses descriptions it was not made for, leaving nothing", {
  d <- wr_dir()
  p <- file.path(d, "x.parquet")
  tmp <- file.path(d, ".x.parquet-tmp")
  col <- list(name = "a", kind = "INT32", values = 1:3, levels = NULL, optional = FALSE)
  opts <- list(codec = "SNAPPY", level = 0L, dictionary = TRUE, statistics = TRUE,
               page_size = 2^20, row_group_size = 2, rows = 3, native_converts = FALSE,
               progress = FALSE, created_by = "test")
  call <- function(cols = list(col), o = opts, kv = NULL) {
    tryCatch({ .Call(C_okf_pq_write_file, cols, o, kv, p, tmp); "ok" },
             error = function(e) c(conditionMessage(e), class(e)[1]))
  }
  arg <- "oskelfile_error_argument"
  expect_identical(call(list(modifyList(col, list(kind = "COMPLEX")))),
                   c("parquet: internal: column 'a' has an unknown kind", arg))
  expect_identical(call(list(modifyList(col, list(values = 1:4)))),
                   c("parquet: internal: column 'a' does not match its kind", arg))
  expect_identical(call(list(modifyList(col, list(values = c(1, 2, 3))))),
                   c("parquet: internal: column 'a' does not match its kind", arg))
  expect_identical(call(list(col[-1])), c("parquet: internal: bad column description", arg))
  for (o in list(modifyList(opts, list(codec = "LZO")), modifyList(opts, list(codec = 1L))))
    expect_identical(call(o = o), c("parquet: internal: a codec the writer does not have", arg))
  for (o in list(opts[-2], modifyList(opts, list(row_group_size = 0)),
                 modifyList(opts, list(page_size = 2.5)), modifyList(opts, list(rows = -1)),
                 modifyList(opts, list(dictionary = NA)), unname(opts)))
    expect_identical(call(o = o), c("parquet: internal: bad writer options", arg))
  expect_identical(call(kv = c("a", "b")), c("parquet: internal: bad metadata", arg))
  expect_identical(wr_files(d), character(0))
  # A temporary name that exists is not written over, nor removed.
  writeLines("mine", tmp)
  res <- call()
  expect_match(res[1], "^parquet: cannot create the temporary file '.*' \\(File exists\\)$")
  expect_identical(res[2], "oskelfile_error_io")
  expect_identical(readLines(tmp), "mine")
  expect_identical(wr_files(d), ".x.parquet-tmp")
  unlink(tmp)
  # The routine's own file, read back.
  expect_identical(call(kv = c(k = "v", n = NA)), "ok")
  expect_identical(read_parquet(p), data.frame(a = 1:3))
  expect_identical(parquet_metadata(p)$key_value, c(k = "v", n = NA))
  expect_identical(nrow(parquet_footer(p)$row_groups), 2L)
  expect_identical(wr_files(d), "x.parquet")
})
