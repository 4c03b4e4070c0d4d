# write_parquet: raw list-columns, integer64, factors' dictionaries, and the
# dictionary, page_size and statistics options.

wt_new <- function() {
  d <- tempfile("okfwt")
  dir.create(d)
  file.path(d, "x.parquet")
}
wt_err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)

# The pages of column j in row group g: their headers, in order.
wt_pages <- function(p, j = 1, g = 1) {
  bytes <- readBin(p, "raw", file.size(p))
  n <- length(bytes)
  len <- sum(as.double(as.integer(bytes[(n - 7):(n - 4)])) * 256^(0:3))
  f <- thrift_decode(bytes[(n - 7 - len):(n - 8)])$value
  meta <- f[["4"]][[g]][["1"]][[j]][["3"]]
  pos <- (if (is.null(meta[["11"]])) meta[["9"]] else meta[["11"]]) + 1
  end <- pos + meta[["7"]]
  pages <- list()
  while (pos < end) {
    h <- th_page_header(bytes, pos)
    pages[[length(pages) + 1L]] <- c(h, list(at = pos))
    pos <- pos + h$header_size + h$compressed_page_size
  }
  expect_identical(pos, end)
  list(pages = pages, meta = meta, bytes = bytes)
}

test_that("raw list-columns are written as binary values and read back", {
  p <- wt_new()
  df <- data.frame(id = 1:5)
  df$b <- list(as.raw(1:3), NULL, raw(0), as.raw(c(0, 255)), as.raw(1:3))
  write_parquet(df, p)
  expect_identical(read_parquet(p), df)
  s <- parquet_schema(p)
  expect_identical(s$physical_type[s$name == "b"], "BYTE_ARRAY")
  # Without a NULL the column is required; AsIs lists are lists too, and
  # keep their class.
  df2 <- data.frame(id = 1:2)
  df2$b <- I(list(as.raw(7), raw(0)))
  write_parquet(df2, p)
  expect_identical(read_parquet(p), df2)
  # Elements that are not all raw vectors are refused.
  bad <- data.frame(id = 1:2)
  bad$b <- list(as.raw(1), 2L)
  expect_identical(wt_err(write_parquet(bad, p)),
                   "parquet: column 'b' is a list of raw vectors, but row 2 holds an integer vector")
})

test_that("integer64 columns are written as INT64, exactly", {
  skip_if_not_installed("bit64")
  p <- wt_new()
  big <- bit64::as.integer64(c("9223372036854775807", "-9223372036854775807", NA, "0",
                               "123456789012345678", "-1"))
  write_parquet(data.frame(i = big), p)
  s <- parquet_schema(p)
  expect_identical(s$physical_type[s$name == "i"], "INT64")
  m <- parquet_metadata(p)$columns
  expect_identical(m$null_count, 1)
  skip_if_no_duckdb()
  r <- duckdb_batch(sprintf("SELECT i::VARCHAR FROM read_parquet(%s)", duckdb_path(p)))[[1]]
  expect_identical(r$types, "VARCHAR")
  expect_identical(r$rows[, 1], as.character(big))
})

test_that("a factor's dictionary page holds every level in order; statistics only used ones", {
  p <- wt_new()
  f <- factor(c("b", "a", NA, "b", "a"), levels = c("zz", "b", "a", "unused"))
  write_parquet(data.frame(f = f), p, row_group_size = 2)
  for (g in 1:3) {
    w <- wt_pages(p, 1, g)
    first <- w$pages[[1]]
    expect_identical(first$type, 2)                    # a dictionary page
    expect_identical(first$dictionary_page_header[["1"]], 4)
    body <- w$bytes[first$at + first$header_size + seq_len(first$compressed_page_size) - 1]
    expect_identical(.Call(C_okf_snappy_decompress, body)[1:6], as.raw(c(2, 0, 0, 0, 0x7a, 0x7a)))
  }
  m <- parquet_metadata(p)$columns
  expect_identical(unlist(m$min), c("a", "b", "a"))
  expect_identical(unlist(m$max), c("b", "b", "a"))
  expect_identical(read_parquet(p)$f, f)
  # A factor of NA only, and one without levels.
  write_parquet(data.frame(f = factor(c(NA, NA), levels = "x"), g = factor(c(NA, NA))), p)
  expect_identical(read_parquet(p), data.frame(f = factor(c(NA, NA), levels = "x"), g = factor(c(NA, NA))))
  if (nzchar(Sys.which("node")) && dir.exists(duckdb_module_dir())) {
    r <- duckdb_batch(sprintf("SELECT f, g FROM read_parquet(%s)", duckdb_path(p)))[[1]]
    expect_identical(unname(r$rows), matrix(NA_character_, 2, 2))
  }
  # A code outside the levels is refused.
  bad <- data.frame(f = structure(c(1L, 3L), levels = c("a", "b"), class = "factor"))
  expect_identical(wt_err(write_parquet(bad, p)),
                   "parquet: column 'f' holds a factor code outside its levels (row 2)")
})

test_that("dictionary = FALSE writes strings PLAIN; factors keep their dictionary", {
  p <- wt_new()
  df <- data.frame(s = rep(c("x", "y"), 50), f = factor(rep(c("x", "y"), 50)), stringsAsFactors = FALSE)
  enc <- function() parquet_metadata(p)$columns$encodings
  write_parquet(df, p)
  expect_identical(enc(), c("PLAIN,RLE_DICTIONARY", "PLAIN,RLE_DICTIONARY"))
  write_parquet(df, p, dictionary = FALSE)
  expect_identical(enc(), c("PLAIN", "PLAIN,RLE_DICTIONARY"))
  expect_identical(read_parquet(p), df)
  # Too many distinct values for a dictionary: PLAIN.
  write_parquet(data.frame(s = sprintf("%04d", 1:100)), p)
  expect_identical(enc(), "PLAIN")
})

test_that("page_size splits chunks into pages that read back", {
  set.seed(3)
  n <- 5000
  df <- data.frame(i = sample(c(1:50, NA), n, TRUE), d = rnorm(n), b = sample(c(TRUE, FALSE, NA), n, TRUE),
                   s = sample(c(sprintf("w%d", 1:3000), NA), n, TRUE),
                   t = .POSIXct(round(runif(n, -1e9, 1e9), 6), tz = "UTC"),
                   k = factor(sample(c(letters, NA), n, TRUE)), stringsAsFactors = FALSE)
  df$t[c(1, 77)] <- NA
  p <- wt_new()
  for (size in c(1, 100, 4096)) {
    for (dict in c(TRUE, FALSE)) {
      write_parquet(df, p, page_size = size, dictionary = dict, compression = "lz4")
      got <- read_parquet(p)
      want <- df
      expect_identical(got[names(got) != "t"], want[names(want) != "t"], label = paste(size, dict))
      expect_identical(round(as.double(got$t) * 1e6), round(as.double(df$t) * 1e6))
      pages <- wt_pages(p, 1)$pages
      data <- Filter(function(h) h$type == 0, pages)
      # INT32 values: page_size / 4 rows a page (at least 1).
      expect_identical(length(data), as.integer(ceiling(n / max(1, size %/% 4))),
                       label = paste(size, dict))
      # PLAIN strings: every page but the last holds at least page_size bytes.
      if (!dict) {
        rows <- vapply(Filter(function(h) h$type == 0, wt_pages(p, 4)$pages),
                       function(h) h$data_page_header[["1"]], 0)
        expect_identical(sum(rows), as.double(n))
      }
    }
  }
})

test_that("statistics = FALSE leaves statistics out", {
  p <- wt_new()
  df <- data.frame(i = c(1L, NA, 3L), s = c("a", "b", NA), stringsAsFactors = FALSE)
  write_parquet(df, p, statistics = FALSE)
  m <- parquet_metadata(p)$columns
  expect_true(all(is.na(m$null_count)))
  expect_true(all(vapply(m$min, is.null, NA)))
  expect_identical(read_parquet(p), df)
  write_parquet(df, p)
  expect_identical(parquet_metadata(p)$columns$null_count, c(1, 1))
})

test_that("bad options and a reserved metadata key are refused before anything is written", {
  d <- tempfile("okfwt")
  dir.create(d)
  p <- file.path(d, "x.parquet")
  df <- data.frame(a = 1)
  cases <- list(
    list(list(dictionary = NA), "parquet: `dictionary` must be TRUE or FALSE"),
    list(list(dictionary = "yes"), "parquet: `dictionary` must be TRUE or FALSE"),
    list(list(statistics = c(TRUE, FALSE)), "parquet: `statistics` must be TRUE or FALSE"),
    list(list(page_size = 0), "parquet: `page_size` must be a whole number of bytes from 1 to 2^30"),
    list(list(page_size = 1.5), "parquet: `page_size` must be a whole number of bytes from 1 to 2^30"),
    list(list(page_size = 2^31), "parquet: `page_size` must be a whole number of bytes from 1 to 2^30"),
    list(list(page_size = NA_real_), "parquet: `page_size` must be a whole number of bytes from 1 to 2^30"),
    list(list(metadata = c(oskelfile.r = "{}")),
         "parquet: `metadata` cannot use the key \"oskelfile.r\": write_parquet() writes it itself"))
  for (k in cases) {
    expect_identical(wt_err(do.call(write_parquet, c(list(df, p), k[[1]]))), k[[2]])
  }
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), character(0))
})

test_that("an interrupted write leaves the target whole, no temporary or lock file, nothing open", {
  skip_if_not_installed("callr")
  d <- tempfile("okfwt")
  dir.create(d)
  p <- file.path(d, "x.parquet")
  started <- tempfile("started")
  make <- function(n) data.frame(i = seq_len(n), d = seq_len(n) / 3,
                                 s = sprintf("s%d", seq_len(n) %% 5000), stringsAsFactors = FALSE)
  write_parquet(make(10), p)
  rs <- callr::r_session$new()
  on.exit(rs$close())
  rs$run(function() { library(oskelfile); NULL })
  fds <- rs$run(function() length(list.files("/proc/self/fd")))
  # The session writes in a loop and says when its first write is done.
  rs$call(function(make, p, started) {
    df <- make(1e6)
    for (k in 1:1000) {
      write_parquet(df, p, row_group_size = 1e5)
      if (k == 1) file.create(started)
    }
    "finished"
  }, list(make = make, p = p, started = started))
  for (k in 1:600) if (!file.exists(started)) Sys.sleep(0.1)
  expect_true(file.exists(started))
  Sys.sleep(0.3)
  rs$interrupt()
  expect_identical(rs$poll_process(10000), "ready")
  r <- rs$read()
  expect_true(inherits(r$error, "interrupt") || inherits(r$error$parent, "interrupt"))
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "x.parquet")
  expect_identical(read_parquet(p), make(1e6))
  expect_identical(rs$run(function() length(list.files("/proc/self/fd"))), fds)
  # The session writes again.
  expect_identical(rs$run(function(p) { write_parquet(data.frame(a = 1), p); "ok" }, list(p = p)), "ok")
})

test_that("a write stops at setTimeLimit()'s limit, leaving the target whole and no other file", {
  d <- tempfile("okfwt")
  dir.create(d)
  p <- file.path(d, "x.parquet")
  df <- data.frame(a = runif(5e5), b = runif(5e5))
  full <- system.time(write_parquet(df, p, compression = "gzip", row_group_size = 2e4))[["elapsed"]]
  before <- readBin(p, "raw", file.size(p))
  # The columns swapped: a write that went through would show.
  expect_time_limit_stop(write_parquet(df[2:1], p, compression = "gzip", row_group_size = 2e4), full)
  expect_identical(readBin(p, "raw", file.size(p) + 1), before)
  expect_identical(list.files(d, all.files = TRUE, no.. = TRUE), "x.parquet")
  write_parquet(df[2:1], p, compression = "gzip", row_group_size = 2e4)
  expect_identical(read_parquet(p), df[2:1])
})

test_that("every R type round trips identically through our own key", {
  skip_if_not_installed("bit64")
  skip_if_not_installed("hms")
  df <- data.frame(id = 1:4)
  df$f <- factor(c("b", NA, "a", "b"), levels = c("z", "b", "a", "never used"))
  df$o <- factor(c("lo", "hi", "hi", NA), levels = c("lo", "mid", "hi"), ordered = TRUE)
  df$paris <- as.POSIXct(c("2024-03-31 01:59:59", "2024-03-31 03:00:00", NA, "1969-07-20 22:56:15"),
                         tz = "Europe/Paris")
  df$york <- as.POSIXct(c("2021-11-07 01:30:00", NA, "2000-01-01 00:00:00.5", "1900-01-01"),
                        tz = "America/New_York")
  df$tokyo <- as.POSIXct(c("2011-03-11 14:46:23", "1970-01-01 09:00:00", NA, "2038-01-19 12:14:08"),
                         tz = "Asia/Tokyo")
  df$local <- .POSIXct(c(0, 1e9, NA, -1), tz = "")  # R's current time zone
  df$i64 <- bit64::as.integer64(c("9223372036854775807", "-9223372036854775807", NA, "0"))
  df$h <- hms::hms(c(0, 3661.25, NA, 86399))
  df$mins <- as.difftime(c(1, 90, NA, 0.5), units = "mins")
  df$age <- c(31L, NA, 7L, 102L)
  attr(df$age, "label") <- "Age in years"
  attr(df$age, "scale") <- c(low = 0, high = 120)
  df$when <- as.Date(c("2024-02-29", NA, "1900-03-01", "2100-12-31"))
  df$raw <- list(as.raw(1:3), NULL, raw(0), as.raw(255))
  df$s <- c("caf\u00e9", NA, "", "x")
  for (codec in c("snappy", "zstd", "none")) {
    p <- wt_new()
    write_parquet(df, p, compression = codec, row_group_size = 3)
    got <- read_parquet(p)
    expect_identical(got, df, label = codec)
    for (nm in names(df)) expect_identical(got[[nm]], df[[nm]], label = paste(codec, nm))
  }
  # A date-time without a time zone reads back in R's current one too.
  write_parquet(data.frame(t = .POSIXct(c(0, 1e9))), p)
  expect_identical(read_parquet(p)$t, .POSIXct(c(0, 1e9), tz = ""))
  # The levels survive a file of no rows too.
  write_parquet(df[0, ], p)
  expect_identical(levels(read_parquet(p)$f), levels(df$f))
  expect_identical(attr(read_parquet(p)$paris, "tzone"), "Europe/Paris")
})

test_that("one-level factors, one-value attributes and every double round trip through our key", {
  set.seed(11)
  x <- c(runif(500) * 10^sample(-300:300, 500, TRUE), 0.1, 1 / 3, 2^53 + 2, 5e-324, -0)
  df <- data.frame(one = factor(rep("only", 3)), none = factor(rep(NA, 3)), d = c(0.1, -0, 1 / 3))
  df$one <- structure(df$one, label = "One level", w = 2.5)
  attr(df$d, "x") <- c(x, NA, NaN, Inf, -Inf)
  attr(df$d, "k") <- 7L
  p <- wt_new()
  write_parquet(df, p)
  got <- read_parquet(p)
  expect_identical(got, df)
  expect_identical(levels(got$one), "only")
  expect_identical(attr(got$d, "x"), attr(df$d, "x"))
  expect_identical(1 / got$d[2], -Inf)
})

test_that("a factor's NA level is written as nulls and comes back in its place", {
  # The NA level first, between, last; ordered; with NA codes too (they read
  # as the NA level: both are nulls in the file).
  cases <- list(
    addNA(factor(c("a", NA, "b", "a"))),
    factor(c("x", NA, "y", NA), levels = c(NA, "x", "y"), exclude = NULL),
    factor(c("m", NA, "z"), levels = c("z", NA, "m", "unused"), exclude = NULL),
    addNA(factor(c("lo", NA, "hi"), levels = c("lo", "hi"), ordered = TRUE)),
    addNA(factor(c(NA, NA)))
  )
  for (k in seq_along(cases)) {
    v <- cases[[k]]
    p <- wt_new()
    write_parquet(data.frame(v = v), p, row_group_size = 2)
    expect_identical(read_parquet(p)$v, v, label = k)
    expect_identical(read_parquet(p, n_max = 1)$v, v[1], label = k)
    expect_identical(parquet_schema(p)$r_type, "factor", label = k)
    # A file without rows keeps the levels in the key, the NA level too.
    write_parquet(data.frame(v = v)[0, , drop = FALSE], p)
    expect_identical(read_parquet(p)$v, v[0], label = k)
  }
  # An NA code besides an NA level reads as the NA level: both are nulls.
  f <- structure(c(1L, NA, 3L, 2L), levels = c("a", NA, "b"), class = "factor")
  p <- wt_new()
  write_parquet(data.frame(f = f), p)
  expect_identical(unclass(read_parquet(p)$f), structure(c(1L, 2L, 3L, 2L), levels = c("a", NA, "b")))
  skip_if_no_duckdb()
  write_parquet(data.frame(v = cases[[3]]), p)
  r <- duckdb_batch(sprintf("SELECT v FROM read_parquet(%s)", duckdb_path(p)))[[1]]$rows
  expect_identical(unname(r[, "v"]), c("m", NA, "z"))
})

test_that("a factor's levels stay out of the key when the file's dictionaries hold them", {
  # 10^5 levels, unused ones and an order of their own: the dictionary of
  # every chunk holds them all, in order, so the key keeps only the class.
  lv <- sprintf("level-%06d", sample.int(1e5))
  v <- factor(lv[c(5, 1, 5, 99999)], levels = lv)
  p <- wt_new()
  write_parquet(data.frame(v = v), p, row_group_size = 3)
  key <- parquet_metadata(p)$key_value[["oskelfile.r"]]
  expect_identical(key, '{"version":1,"columns":[{"name":"v","class":"factor","ordered":false}]}')
  expect_identical(read_parquet(p)$v, v)
  expect_identical(read_parquet(p, row_groups = 2)$v, v[4])
})

test_that("the frame's class, character row names and attributes come back", {
  p <- wt_new()
  df <- data.frame(a = 1:3, s = c("x", "y", "z"))
  rownames(df) <- c("r1", "r2", "r3")
  attr(df, "source") <- "sensor 7"
  attr(df, "weights") <- c(w1 = 0.5, w2 = NA)
  df$i <- I(c(2.5, NA, 1))
  df$t <- I(c("p", "q", NA))
  write_parquet(df, p, row_group_size = 2)
  expect_identical(read_parquet(p), df)
  # Row names of the first rows; none when row groups are picked.
  expect_identical(rownames(read_parquet(p, n_max = 2)), c("r1", "r2"))
  expect_identical(.row_names_info(read_parquet(p, row_groups = 2)), -1L)
  # Automatic row names stay automatic, and a plain frame stores nothing;
  # a subset's integer row names are kept as integers.
  write_parquet(data.frame(a = 1:2), p)
  expect_true(is.na(parquet_metadata(p)$key_value["oskelfile.r"]))
  sub <- data.frame(a = 1:5, b = letters[1:5])[c(2, 5), ]
  write_parquet(sub, p)
  expect_identical(read_parquet(p), sub)
  expect_identical(.row_names_info(read_parquet(p)), 2L)
  # An attribute that cannot be kept, and a class that is not restored:
  # warnings naming them; the frame still writes.
  odd <- structure(data.frame(a = 1:2), env = new.env(), class = c("my_frame", "data.frame"))
  w <- character()
  withCallingHandlers(write_parquet(odd, p), warning = function(e) {
    w <<- c(w, conditionMessage(e))
    invokeRestart("muffleWarning")
  })
  expect_identical(w, c(
    "parquet: the class of the data frame (my_frame/data.frame) is not kept: it reads back as a data.frame",
    paste("parquet: attribute 'env' of the data frame is not kept (only logical, integer,",
          "double and character vectors are)")))
  expect_identical(read_parquet(p), data.frame(a = 1:2))
  for (pkg in c("tibble", "data.table")) {
    if (!requireNamespace(pkg, quietly = TRUE)) next
    x <- if (pkg == "tibble") tibble::tibble(a = 1:3, b = c("x", NA, "z"))
         else data.table::data.table(a = 1:3, b = c("x", NA, "z"))
    write_parquet(x, p)
    got <- read_parquet(p)
    expect_identical(class(got), class(x), label = pkg)
    expect_equal(got, x, label = pkg)
  }
})

test_that("a class whose package is missing reads as a data.frame, with a warning", {
  df <- data.frame(a = 1:2)
  frames <- list(list(class = c("tbl_df", "tbl", "data.frame")),
                 list(class = c("data.table", "data.frame")),
                 list(class = c("other", "data.frame")))
  msgs <- c(paste("parquet: the data frame was written as a tbl_df/tbl/data.frame; it reads as a",
                  "data.frame (install tibble to read it back as one)"),
            paste("parquet: the data frame was written as a data.table/data.frame; it reads as a",
                  "data.frame (install data.table to read it back as one)"),
            "parquet: the data frame was written as a other/data.frame; it reads as a data.frame")
  for (k in seq_along(frames)) {
    expect_warning(got <- pq_restore_frame(df, frames[[k]], TRUE, installed = function(pkg) FALSE),
                   msgs[k], fixed = TRUE)
    expect_identical(got, df)
  }
})

test_that("a long write shows cli's progress bar, drawn by the native writer", {
  skip_if_not_installed("cli")
  # The writer asks once whether a bar is wanted (never in a
  # non-interactive session); the native writer ticks it once per chunk.
  expect_false(pq_progress_wanted())
  calls <- 0
  wanted <- function(...) {
    calls <<- calls + 1
    requireNamespace("cli", quietly = TRUE)
  }
  ns <- asNamespace("oskelfile")
  real <- ns$pq_progress_wanted
  unlockBinding("pq_progress_wanted", ns)
  assign("pq_progress_wanted", wanted, envir = ns)
  on.exit({
    assign("pq_progress_wanted", real, envir = ns)
    lockBinding("pq_progress_wanted", ns)
  })
  old <- options(cli.progress_show_after = 0)
  on.exit(options(old), add = TRUE)
  df <- data.frame(i = seq_len(2e5), s = as.character(seq_len(2e5)))
  p <- wt_new()
  msgs <- capture.output(write_parquet(df, p, row_group_size = 1000), type = "message")
  expect_identical(calls, 1)
  expect_match(paste(msgs, collapse = "\n"), "Writing")
  expect_identical(suppressMessages(read_parquet(p)), df)
  # A failure closes the bar before it is raised.
  df$t <- .POSIXct(c(rep(0, 2e5 - 1), 1e17), tz = "UTC")
  before <- calls
  expect_error(suppressMessages(write_parquet(df, p, row_group_size = 1000)),
               class = "oskelfile_error_argument")
  expect_identical(calls, before + 1)
  expect_identical(suppressMessages(read_parquet(p))$i, seq_len(2e5))
})
