# read_parquet()'s filter: capture, pruning by statistics, rows.

# Calls pq_filter_capture() as read_parquet() does.
read_like <- function(path, filter = NULL) pq_filter_capture(substitute(filter), parent.frame())

flags <- function(s) strsplit(s, "")[[1]] == "T"

# Four units of five rows.  x: [1, 3]; [4, 6] with 2 nulls; all null;
# nothing known.  s: [a, c]; [x, z]; all "b"; nothing known.  b: all TRUE;
# FALSE to TRUE with a null; all FALSE; all null.  dt: Q1 2024; Q2 2024;
# all null; nothing known.  d: all 0.5; NaN bounds; [1, 2]; all null.
fixed_stats <- local({
  st <- function(min, max, nulls) list(min = min, max = max, null_count = nulls, rows = rep(5, 4))
  day <- function(x) as.Date(x)
  list(x = st(c(1L, 4L, NA, NA), c(3L, 6L, NA, NA), c(0, 2, 5, NA)),
       s = st(c("a", "x", "b", NA), c("c", "z", "b", NA), c(0, 0, 0, NA)),
       b = st(c(TRUE, FALSE, FALSE, NA), c(TRUE, TRUE, FALSE, NA), c(0, 1, 0, 5)),
       dt = st(day(c("2024-01-01", "2024-04-01", NA, NA)),
               day(c("2024-03-31", "2024-06-30", NA, NA)), c(0, 0, 5, NA)),
       d = st(c(0.5, NaN, 1, NA), c(0.5, NaN, 2, NA), c(0, 0, 0, 5)))
})

prune_fixed <- function(expr, env = parent.frame()) {
  pq_filter_prune(list(expr = expr, env = env), fixed_stats)
}

test_that("statistics prune the units where the filter cannot be TRUE", {
  y0 <- 3
  v <- c(2, 9)
  lim <- as.Date("2024-04-01")
  cases <- list(
    list(quote(x == 2), "TFFT"), list(quote(x != 2), "TTFT"), list(quote(x > y0), "FTFT"),
    list(quote(y0 >= x), "TFFT"), list(quote(!(x > 3)), "TFFT"), list(quote(x %in% v), "TFFT"),
    list(quote(x %in% c(5, NA)), "FTTT"), list(quote(is.na(x)), "FTTT"),
    list(quote(!is.na(x)), "TTFT"), list(quote(x > NA), "FFFF"), list(quote(x == v[3]), "FFFF"),
    list(quote(x < 1 | x > 6), "FFFT"), list(quote(x > 2 & x < 4), "TFFT"),
    list(quote((x >= 4) & !is.na(x)), "FTFT"),
    # Decided by the statistics of x alone, though the other part is unknown.
    list(quote(abs(x) > 10 & x == 2), "TFFT"), list(quote(toupper(s) %in% "A" & x == 2), "TFFT"),
    # Comparisons statistics cannot decide.
    list(quote(x == "2"), "TTTT"), list(quote(x > s), "TTTT"), list(quote(x + 1 > 10), "TTTT"),
    # A part whose rows depend on other rows: nothing is pruned.
    list(quote(x > mean(x) & x == 2), "TTTT"), list(quote(x == 2 && TRUE), "TTTT"),
    list(quote(x + c(0, 1) > 10 & x == 2), "TTTT"), list(quote(x %in% x & x == 2), "TTTT"),
    list(quote(c(TRUE, FALSE)), "TTTT"),
    # Constants.
    list(TRUE, "TTTT"), list(FALSE, "FFFF"), list(NA, "FFFF"), list(quote(y0 > 2), "TTTT"),
    list(quote(y0 > 5 | x > 100), "FFFT"),
    # Strings (== != %in% in any collation), logicals, dates, doubles.
    list(quote(s == "y"), "FTFT"), list(quote(s == factor("b")), "TFTT"),
    list(quote(s %in% c("b", "q")), "TFTT"), list(quote(!(s %in% "b")), "TTFT"),
    list(quote(s != "b"), "TTFT"), list(quote(b), "TTFF"), list(quote(!b), "FTTF"),
    list(quote(b | x == 2), "TTFT"), list(quote(is.na(b) & x > 3), "FTFT"),
    list(quote(dt >= lim), "FTFT"), list(quote(dt < as.Date("2024-02-01")), "TFFT"),
    list(quote(dt >= "2024-04-01"), "TTTT"), list(quote(dt == as.POSIXct(lim)), "TTTT"),
    list(quote(d == 0.5), "TTFF"), list(quote(d > 0.7), "FTTF"), list(quote(!(d > 0.7)), "TTFF"),
    # A double may hold NaN, which statistics leave out.
    list(quote(is.na(d)), "TTTT"), list(quote(d %in% 1), "FTTF"),
    list(quote(d %in% c(NA, 3)), "FTFT")
  )
  for (case in cases) {
    expect_identical(prune_fixed(case[[1]]), flags(case[[2]]), info = deparse(case[[1]]))
  }
  # A column without statistics is never taken for a variable of the caller.
  s <- "a"
  f <- list(expr = quote(s == "y" | x == 2), env = environment())
  expect_identical(pq_filter_prune(f, fixed_stats["x"], c("x", "s")), flags("TTTT"))
  expect_identical(pq_filter_prune(f, fixed_stats["x"]), flags("TFFT"))
  expect_identical(pq_filter_prune(NULL, fixed_stats), flags("TTTT"))
})

# Runs `code` with LC_COLLATE set to the first of `locales` the system
# has, or skips.
with_collation <- function(locales, code) {
  old <- Sys.getlocale("LC_COLLATE")
  on.exit(Sys.setlocale("LC_COLLATE", old))
  for (l in locales) if (nzchar(suppressWarnings(Sys.setlocale("LC_COLLATE", l)))) return(code)
  skip(paste("no", locales[1], "collation"))
}

test_that("string ranges prune only in the C collation, with ASCII bounds", {
  with_collation("C", {
    expect_identical(prune_fixed(quote(s > "m")), flags("FTFT"))
    expect_identical(prune_fixed(quote("b" >= s)), flags("TFTT"))
    expect_identical(prune_fixed(quote(s > "\u00e9")), flags("TTTT"))
    # An ordered factor's levels order it, not its bytes.
    ordered_stats <- fixed_stats
    backwards <- c("z", "y", "x", "c", "b", "a")
    ordered_stats$s[c("min", "max")] <- lapply(fixed_stats$s[c("min", "max")], factor,
                                               levels = backwards, ordered = TRUE)
    f <- function(expr) list(expr = expr, env = globalenv())
    expect_identical(pq_filter_prune(f(quote(s > "m")), ordered_stats), flags("TTTT"))
    expect_identical(pq_filter_prune(f(quote(s == "y")), ordered_stats), flags("FTFT"))
  })
  with_collation(c("en_US.UTF-8", "C.UTF-8"),
                 expect_identical(prune_fixed(quote(s > "m")), flags("TTTT")))
})

# Statistics of units (data frames) as a reader gives them: bounds of the
# non-null values (strings in byte order), nulls (NaN is not one), rows.
stats_of <- function(units, columns) {
  sapply(columns, simplify = FALSE, function(col) {
    v <- lapply(units, `[[`, col)
    vals <- lapply(v, function(x) sort(x[!is.na(x)], method = "radix"))
    end <- function(pick) {
      do.call(c, lapply(vals, function(x) x[if (length(x)) pick(length(x)) else NA]))
    }
    nulls <- function(x) sum(is.na(x)) - if (is.double(x)) sum(is.nan(x)) else 0
    list(min = end(function(n) 1L), max = end(identity), null_count = vapply(v, nulls, 0),
         rows = vapply(v, function(x) as.double(length(x)), 0))
  })
}

random_data <- function(n) {
  data.frame(id = seq_len(n), unit = sort(sample(6L, n, replace = TRUE)),
             i = sample(c(1:6, NA), n, TRUE), d = sample(c(0.5, 1, 2.5, NaN, NA), n, TRUE),
             s = sample(c("a", "b", "B", "ab", "\u00e9", NA), n, TRUE),
             b = sample(c(TRUE, FALSE, NA), n, TRUE),
             dt = as.Date("2024-01-01") + sample(c(0:5, NA), n, TRUE))
}

# Over random units, checks that the rows a read of the kept units keeps
# are those a read of everything keeps.  Returns how often each filter
# pruned a unit with rows.
check_pruning <- function(exprs, runs = 100) {
  k <- 3
  set <- c(2, 6)
  day <- as.Date("2024-01-04")
  pruned <- setNames(numeric(length(exprs)), vapply(exprs, deparse1, ""))
  unsound <- character()
  for (run in seq_len(runs)) {
    df <- random_data(sample(0:15, 1))
    units <- lapply(1:6, function(u) df[df$unit == u, ])
    stats <- stats_of(units, c("i", "d", "s", "b", "dt"))
    for (j in seq_along(exprs)) {
      f <- list(expr = exprs[[j]], env = environment())
      keep <- pq_filter_prune(f, stats, names(df))
      read <- df[df$unit %in% which(keep), ]
      rows <- function(data) data$id[suppressWarnings(pq_filter_rows(f, data))]
      if (!identical(rows(read), rows(df))) unsound <- union(unsound, names(pruned)[j])
      pruned[j] <- pruned[j] + sum(!keep & vapply(units, nrow, 0L) > 0)
    }
  }
  expect_identical(unsound, character())
  pruned
}

test_that("pruning keeps every unit with a row the filter keeps", {
  set.seed(17)
  decided <- alist(
    i == 3, i != k, i < k, i <= 2, i > k, 5 >= i, i %in% c(1, 6, NA), !(i %in% set), is.na(i),
    !is.na(d), d > 1 & !b, d == 1 | s == "b", !(d <= 1 | i == 2), d %in% c(NaN, 2.5),
    is.na(d) & i > max(set), s %in% c("a", "\u00e9"), s == NA, i > NA, dt >= as.Date("2024-01-03"),
    dt == day, b, !b, b & !is.na(s), s != "\u00e9", s > "aa" & b, s <= "b" | i == 1, FALSE, NA)
  undecided <- alist(
    i > d, nchar(s) > 1, i + 1 > 4, xor(b, i > 3), i > mean(i, na.rm = TRUE) & b, i %in% i[2] & b,
    !(d %in% 1), TRUE, k > 2)
  with_collation("C", {
    expect_true(all(check_pruning(decided) > 0))
    expect_true(all(check_pruning(undecided) == 0))
  })
  check_pruning(alist(s > "aa" & b, s <= "b" | i == 1, s < "a"), runs = 30)
})

test_that("the filter is captured with the caller's variables", {
  caller <- function() {
    lim <- 3
    read_like("p", x > lim)
  }
  f <- caller()
  expect_identical(f$expr, quote(x > lim))
  df <- data.frame(x = 1:5)
  expect_identical(pq_filter_rows(f, df), 4:5)
  stats <- list(x = list(min = c(1L, 4L), max = c(3L, 5L), null_count = c(0, 0), rows = c(3, 2)))
  expect_identical(pq_filter_prune(f, stats), c(FALSE, TRUE))
  lim <- 1
  q <- quote(x > lim)
  fo <- local({
    lim <- 4
    ~ x > lim
  })
  nothing <- NULL
  x <- 2
  expect_identical(pq_filter_rows(read_like("p", q), df), 2:5)
  expect_identical(pq_filter_rows(read_like("p", quote(x > lim)), df), 2:5)
  expect_identical(pq_filter_rows(read_like("p", ~ x > lim), df), 2:5)
  expect_identical(pq_filter_rows(read_like("p", fo), df), 5L)
  expect_identical(read_like("p", x)$expr, quote(x))
  expect_identical(read_like("p", TRUE)$expr, TRUE)
  expect_identical(read_like("p", flag)$expr, quote(flag))
  expect_null(read_like("p"))
  expect_null(read_like("p", NULL))
  expect_null(read_like("p", nothing))
  f <- read_like("p", x > lim & is.na(y$z) | f(w))
  expect_identical(pq_filter_columns(f, c("w", "x", "y", "z", "f")), c("w", "x", "y", "z"))
  expect_identical(pq_filter_columns(NULL, "x"), character())
})

test_that("rows are those where the filter is TRUE", {
  df <- data.frame(x = c(1, NA, 3), s = c("a", "b", "c"))
  rows <- function(expr) pq_filter_rows(list(expr = expr, env = environment()), df)
  expect_identical(rows(quote(x > 0)), c(1L, 3L))
  expect_identical(rows(quote(is.na(x) | s == "c")), 2:3)
  expect_identical(rows(TRUE), 1:3)
  expect_identical(rows(NA), integer())
  expect_identical(pq_filter_rows(NULL, df), 1:3)
  expect_identical(pq_filter_rows(list(expr = quote(x > 0), env = globalenv()), df[0, ]), integer())
})

test_that("unusable filters fail with classed errors", {
  two_sided <- y ~ x
  env <- environment()
  df <- data.frame(x = 1:3, s = c("a", "b", "c"))
  usable <- "parquet: `filter` must be an expression over the columns, such as year >= 2024"
  rows <- "parquet: `filter` must give TRUE or FALSE for each row, not"
  cases <- list(
    list(quote(read_like("p", 1)), usable),
    list(quote(read_like("p", "x > 1")), usable),
    list(quote(read_like("p", y ~ x)), usable),
    list(quote(read_like("p", two_sided)), usable),
    list(quote(pq_filter_rows(list(expr = quote(s), env = env), df)),
         paste(rows, "a character vector of length 3")),
    list(quote(pq_filter_rows(list(expr = quote(x[1:2] > 1), env = env), df)),
         paste(rows, "a logical vector of length 2")),
    list(quote(pq_filter_rows(list(expr = quote(factor(s)), env = env), df)),
         paste(rows, "a factor of length 3")),
    list(quote(pq_filter_rows(list(expr = NULL, env = env), df)),
         paste(rows, "NULL")),
    list(quote(pq_filter_rows(list(expr = quote(x > nope), env = env), df)),
         "parquet: `filter` failed: object 'nope' not found"),
    list(quote(pq_filter_prune(list(expr = quote(x > nope), env = env), fixed_stats)),
         "parquet: `filter` failed: object 'nope' not found")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, class = "oskelfile_error_argument",
                 info = deparse1(case[[1]]))
  }
})
