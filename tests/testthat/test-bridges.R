test_that("the sha256 bridge passes the bytes and wraps the sibling's text", {
  got <- in_fresh_r(function() {
    f <- oskelfile:::C_oskel_core_sha256
    loadNamespace("oskelbase")
    out <- list()
    out$raw <- .Call(f, as.raw(c(1, 2, 3)))
    out$raw_rec <- oskelbase::osb_record()
    out$empty <- .Call(f, raw(0))
    out$empty_rec <- oskelbase::osb_record()
    out$two <- .Call(f, c("h\u00e9llo", "ignored"))
    out$two_rec <- oskelbase::osb_record()
    oskelbase::osb_reset()
    out$na <- .Call(f, c(NA, "a"))
    out$na_rec <- oskelbase::osb_record()
    out
  })
  expect_identical(got$raw, "osb:3")
  expect_identical(got$raw_rec$sha_bytes, as.raw(c(1, 2, 3)))
  expect_identical(got$empty, "osb:0")
  expect_equal(got$empty_rec$sha_n, 0)
  expect_equal(got$empty_rec$sha_calls, 2L)
  # Only the first element, its bytes as stored (UTF-8 here), no NUL.
  expect_identical(got$two, "osb:6")
  expect_identical(got$two_rec$sha_bytes, charToRaw(enc2utf8("h\u00e9llo")))
  expect_identical(got$na, NA_character_)
  expect_equal(got$na_rec$sha_calls, 0L)
})

test_that("the sha256 bridge refuses other input before any lookup", {
  got <- in_fresh_r(function() {
    f <- oskelfile:::C_oskel_core_sha256
    msgs <- vapply(list(character(0), NULL, 1, list("a"), NA),
                   function(x) tryCatch({ .Call(f, x); "no error" },
                                        error = conditionMessage), "")
    # oskelbase is not loaded: a lookup would have failed with R's message.
    list(msgs = msgs, na = .Call(f, NA_character_))
  })
  expect_identical(got$msgs, rep(
    "oskel_core_sha256 expects a length-1 character vector or a raw vector", 5))
  expect_identical(got$na, NA_character_)
})

test_that("the mean bridge passes the converted doubles", {
  got <- in_fresh_r(function() {
    f <- oskelfile:::C_oskel_core_mean
    loadNamespace("oskelbase")
    out <- list()
    out$int <- .Call(f, 1:4)
    out$int_x <- oskelbase::osb_record()$mean_x
    out$lgl <- .Call(f, c(TRUE, FALSE, NA))
    out$lgl_x <- oskelbase::osb_record()$mean_x
    out$empty <- .Call(f, integer(0))
    out$empty_rec <- oskelbase::osb_record()
    out$bad <- tryCatch(.Call(f, sum), error = function(e) "error")
    out
  })
  expect_identical(got$int, 2.5)
  expect_identical(got$int_x, c(1, 2, 3, 4))
  expect_identical(got$lgl_x, c(1, 0, NA))
  expect_identical(got$lgl, NA_real_)
  expect_equal(got$empty_rec$mean_n, 0)
  expect_identical(got$empty, -1)  # the stand-in's answer for no values
  expect_identical(got$bad, "error")
})

test_that("each bridge looks up once, and again after a failed lookup", {
  got <- in_fresh_r(function() {
    sha <- oskelfile:::C_oskel_core_sha256
    mean <- oskelfile:::C_oskel_core_mean
    err <- function(expr) tryCatch({ expr; "no error" }, error = conditionMessage)
    out <- list()
    # Not loaded yet: the lookups fail with R's error and cache nothing.
    out$sha_fail <- err(.Call(sha, "a"))
    out$mean_fail <- err(.Call(mean, 1))
    loadNamespace("oskelbase")
    out$sha1 <- .Call(sha, "ab")
    out$mean1 <- .Call(mean, c(1, 3))
    # New registrations under the same names: only a new lookup finds them.
    oskelbase::osb_swap()
    out$sha2 <- .Call(sha, "abc")
    out$mean2 <- .Call(mean, c(2, 4))
    out$rec <- oskelbase::osb_record()
    out
  })
  expect_match(got$sha_fail, "osb_sha256_hex.*oskelbase")
  expect_match(got$mean_fail, "osb_mean.*oskelbase")
  expect_identical(got$sha1, "osb:2")
  expect_identical(got$mean1, 2)
  expect_identical(got$sha2, "osb:3")
  expect_identical(got$mean2, 3)
  expect_identical(got$rec$sha_target, "first")
  expect_identical(got$rec$mean_target, "first")
  expect_equal(got$rec$sha_calls, 2L)
})
