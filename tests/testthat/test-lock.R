# The lock file around an R function, with a second R process as the other
# holder.

flock <- function(path, fn, busy = "busy") .Call(C_okf_flock_with, path, fn, busy)

# Runs the lock routine in another R process and returns its value; the
# other process's fn writes `marker` when it runs.
flock_elsewhere <- function(path, marker) {
  callr::r(function(path, marker) {
    f <- get("C_okf_flock_with", asNamespace("oskelfile"))
    .Call(f, path, function() { file.create(marker); "ran" }, "busy elsewhere")
  }, args = list(path, marker))
}

test_that("a missing lock file is created empty and fn's value is returned", {
  p <- tempfile("lock")
  expect_identical(flock(p, function() 42), 42)
  expect_true(file.exists(p))
  expect_identical(file.size(p), 0)
  expect_identical(flock(p, function() invisible(NULL)), NULL)
  expect_identical(flock(p, sum), 0L)  # a builtin
  expect_identical(file.size(p), 0)
})

test_that("arguments are tested path first, then fn, before the file is touched", {
  p <- tempfile("lock")
  for (bad in list(NA_character_, c("a", "b"), 1, NULL, character(0)))
    expect_error(flock(bad, "not a function"), "^`path` must be a single file path$")
  for (bad in list("sum", NULL, 1, list(function() 1)))
    expect_error(flock(p, bad), "^`fn` must be a function$")
  expect_false(file.exists(p))
})

test_that("paths that cannot be a lock file", {
  d <- tempfile("lockdir")
  dir.create(d)
  expect_error(flock(d, function() 1),
               sprintf("^cannot open the lock file %s: Is a directory$", d), fixed = FALSE)
  expect_error(flock(file.path(d, "no", "such"), function() 1),
               "^cannot open the lock file .*/no/such: No such file or directory$")
  expect_error(flock("/dev/null", function() 1), "^the lock file /dev/null is not a regular file$")
  # Names are shown after "~" is expanded.
  home_missing <- "~/okf-no-such-dir-7f3a/lock"
  expect_error(flock(home_missing, function() 1),
               paste0("cannot open the lock file ", path.expand(home_missing), ": "), fixed = TRUE)
})

test_that("while another process holds the lock, the call returns busy at once", {
  skip_if_not_installed("callr")
  p <- tempfile("lock")
  held <- tempfile("held")
  stopfile <- tempfile("stop")
  other <- callr::r_bg(function(p, held, stopfile) {
    f <- get("C_okf_flock_with", asNamespace("oskelfile"))
    .Call(f, p, function() {
      file.create(held)
      while (!file.exists(stopfile)) Sys.sleep(0.01)
      "done"
    }, "busy")
  }, args = list(p, held, stopfile))
  for (i in 1:3000) if (file.exists(held) || !other$is_alive()) break else Sys.sleep(0.01)
  expect_true(file.exists(held))
  ran <- FALSE
  token <- list(busy = TRUE)
  expect_identical(flock(p, function() ran <<- TRUE, token), token)
  expect_false(ran)
  file.create(stopfile)
  other$wait(10000)
  expect_identical(other$get_result(), "done")
  # Released by the other process: ours now runs.
  expect_identical(flock(p, function() "mine"), "mine")
})

test_that("while this process holds the lock, another process gets busy", {
  skip_if_not_installed("callr")
  p <- tempfile("lock")
  marker <- tempfile("marker")
  got <- flock(p, function() flock_elsewhere(p, marker))
  expect_identical(got, "busy elsewhere")
  expect_false(file.exists(marker))
  # After the call the lock is free for the other process.
  expect_identical(flock_elsewhere(p, marker), "ran")
  expect_true(file.exists(marker))
})

test_that("an error or another jump out of fn releases the lock", {
  p <- tempfile("lock")
  expect_error(flock(p, function() stop("boom in fn")), "boom in fn")
  expect_identical(flock(p, function() "again"), "again")
  cond <- structure(class = c("okf_jump", "condition"), list(message = "jump", call = NULL))
  r <- tryCatch(flock(p, function() signalCondition(cond)), okf_jump = function(e) "caught")
  expect_identical(r, "caught")
  expect_identical(flock(p, function() "after jump"), "after jump")
  skip_if_not_installed("callr")
  marker <- tempfile("marker")
  expect_identical(flock_elsewhere(p, marker), "ran")
})

test_that("a child process started inside fn does not keep the lock", {
  skip_if_not_installed("callr")
  p <- tempfile("lock")
  child <- NULL
  flock(p, function() child <<- callr::r_bg(function() Sys.sleep(60)))
  on.exit(child$kill())
  expect_true(child$is_alive())
  expect_identical(flock_elsewhere(p, tempfile("marker")), "ran")
  expect_identical(flock(p, function() "free"), "free")
})

test_that("a nested call on the same lock file returns the inner busy", {
  p <- tempfile("lock")
  inner_ran <- FALSE
  out <- flock(p, function() flock(p, function() inner_ran <<- TRUE, "inner busy"), "outer busy")
  expect_identical(out, "inner busy")
  expect_false(inner_ran)
  # Another lock file nests freely.
  q <- tempfile("lock")
  expect_identical(flock(p, function() flock(q, function() "both")), "both")
})

test_that("no descriptor is left open", {
  p <- tempfile("lock")
  d <- tempfile("lockdir"); dir.create(d)
  before <- fd_count()
  for (i in 1:2000) {
    flock(p, function() NULL)
    try(flock(p, function() stop("x")), silent = TRUE)
    flock(p, function() flock(p, function() NULL))
    try(flock("/dev/null", function() NULL), silent = TRUE)
    try(flock(d, function() NULL), silent = TRUE)
  }
  expect_identical(fd_count(), before)
})
