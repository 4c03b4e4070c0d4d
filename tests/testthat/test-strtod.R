# Text to double with "." as the decimal mark in every locale.

num <- function(x) .Call(C_okf_strtod, x)

test_that("the grammar: accepted texts", {
  cases <- c("1" = 1, "-2.5" = -2.5, "+.5" = 0.5, "1." = 1, "1e3" = 1000, "1.E-2" = 0.01,
             "00012" = 12, "0" = 0, "-0" = 0, ".0" = 0, "0.000" = 0, "9007199254740993" = 9007199254740992,
             "1e+2" = 100, "-1E-0" = -1, "123.456e1" = 1234.56, "+7" = 7, "5e-324" = 5e-324,
             "1.7976931348623157e308" = 1.7976931348623157e308, "2.2250738585072014E-308" = 2.2250738585072014e-308,
             "0.1" = 0.1, "1e999" = Inf, "-1e999" = -Inf, "1e-999" = 0, "-1e-999" = 0,
             "4.9406564584124654e-324" = 5e-324, "2e-324" = 0, "3e-324" = 5e-324)
  got <- num(names(cases))
  expect_identical(got, unname(cases))
  expect_identical(1 / num("-0"), -Inf)
  expect_identical(1 / num("-1e-999"), -Inf)
  # Against R's own reader on simple texts.
  expect_equal(got[is.finite(got)], as.numeric(names(cases))[is.finite(got)])
})

test_that("the grammar: refused texts give NA", {
  bad <- c("", " 1", "1 ", "1,5", ".", "-", "+", "e5", "1e", "1e+", "1e-", "0x10", "0X1p3",
           "Inf", "-Inf", "inf", "NaN", "nan", "NA", "1.2.3", "1e5.0", "1e5e5", "--1", "+-1",
           "1_000", "1 000", "\t1", "1\n", ".e1", "-.", "1d5", "1f", "\u0661", "１", "1e\u0661",
           "infinity", "TRUE", "1L", "1i", "e", "E", "..1", "1..", "+.e", "1e++1")
  expect_identical(num(bad), rep(NA_real_, length(bad)))
  expect_identical(num(c(NA, "1", NA)), c(NA, 1, NA))
  expect_identical(num(character(0)), numeric(0))
  # Other encodings: only ASCII ever matches, bytes are not translated.
  latin <- iconv("1\xe95", "latin1", "latin1")
  Encoding(latin) <- "latin1"
  expect_identical(num(c(latin, enc2utf8("2.5"))), c(NA, 2.5))
})

test_that("only a character vector is accepted", {
  for (x in list(factor("1"), NULL, 1, 1L, list("1"), TRUE, as.raw(1)))
    expect_error(num(x), "^okf_strtod: `x` must be character$")
})

test_that("long texts convert correctly", {
  long <- paste0(strrep("1", 100), ".", strrep("2", 99))
  expect_identical(num(long), as.numeric(long))
  expect_identical(num(paste0("0.", strrep("0", 300), "1e301")), 1)
  expect_identical(num(paste0(strrep("9", 400), ".5")), Inf)
})

test_that("random texts agree with as.numeric", {
  set.seed(5)
  n <- 20000
  mant <- sprintf("%s%s.%s", sample(c("", "-", "+"), n, TRUE),
                  sample(0:99999, n, TRUE), sample(0:9999, n, TRUE))
  txt <- paste0(mant, ifelse(runif(n) < 0.5, "", paste0("e", sample(-300:300, n, TRUE))))
  expect_equal(num(txt), as.numeric(txt), tolerance = 1e-15)
  x <- runif(n, -1e6, 1e6)
  txt <- sprintf("%.17g", x)
  txt <- txt[grepl("^[-0-9.e+]+$", txt)]
  expect_identical(num(txt), as.numeric(txt))
})

test_that("a locale whose decimal mark is ',' changes nothing", {
  old <- Sys.getlocale("LC_NUMERIC")
  set <- NULL
  for (loc in c("de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"))
    if (!identical(suppressWarnings(Sys.setlocale("LC_NUMERIC", loc)), "")) { set <- loc; break }
  on.exit(suppressWarnings(Sys.setlocale("LC_NUMERIC", old)))
  skip_if(is.null(set), "no locale with ',' as the decimal mark")
  expect_identical(Sys.localeconv()[["decimal_point"]], ",")
  # R marks LC_NUMERIC other than C as unsupported but sets it.
  expect_identical(num(c("1.5", "1,5", "-2.25e1", "7", "1e999", "-1.5e999", "2e-400")),
                   c(1.5, NA, -22.5, 7, Inf, -Inf, 0))
  long <- paste0(strrep("3", 100), ".", strrep("4", 99))
  expect_identical(num(long), 3.333333333333333e99)
  # Values beyond the normal range go to the system reader with the locale's
  # mark put in, also for texts longer than the frame buffer.
  expect_identical(num(paste0(strrep("9", 100), ".", strrep("9", 100), "e400")), Inf)
  expect_identical(num(paste0("-1.", strrep("0", 200), "1e-400")), 0)
  expect_identical(num("4.9406564584124654e-324"), 5e-324)
})
