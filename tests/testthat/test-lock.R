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
  # Earlier tests' connections and processes close when they are collected.
  invisible(gc())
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

# ---- the lock file removed after use -----------------------------------------

frun <- function(path, fn, busy = "busy") .Call(C_okf_flock_run, path, fn, busy)

frun_elsewhere <- function(path, marker) {
  callr::r(function(path, marker) {
    f <- get("C_okf_flock_run", asNamespace("oskelfile"))
    .Call(f, path, function() { file.create(marker); "ran" }, "busy elsewhere")
  }, args = list(path, marker))
}

test_that("the lock file exists, empty, while fn runs and is gone after", {
  p <- tempfile("lock")
  seen <- NULL
  expect_identical(frun(p, function() { seen <<- file.size(p); 42 }), 42)
  expect_identical(seen, 0)
  expect_false(file.exists(p))
  # A lock file left by the routine that keeps it is taken and removed.
  flock(p, function() NULL)
  expect_true(file.exists(p))
  expect_identical(frun(p, sum), 0L)
  expect_false(file.exists(p))
  expect_identical(frun(p, function() invisible(NULL)), NULL)
  expect_false(file.exists(p))
})

test_that("the removing lock refuses the same arguments and paths", {
  p <- tempfile("lock")
  for (bad in list(NA_character_, c("a", "b"), 1, NULL, character(0)))
    expect_error(frun(bad, "not a function"), "^`path` must be a single file path$")
  for (bad in list("sum", NULL, 1, list(function() 1)))
    expect_error(frun(p, bad), "^`fn` must be a function$")
  expect_false(file.exists(p))
  d <- tempfile("lockdir")
  dir.create(d)
  expect_error(frun(d, function() 1), sprintf("^cannot open the lock file %s: Is a directory$", d))
  expect_true(dir.exists(d))
  expect_error(frun(file.path(d, "no", "such"), function() 1),
               "^cannot open the lock file .*/no/such: No such file or directory$")
  expect_error(frun("/dev/null", function() 1), "^the lock file /dev/null is not a regular file$")
  expect_true(file.exists("/dev/null"))
})

test_that("an error or another jump out of fn removes the lock file and releases it", {
  p <- tempfile("lock")
  expect_error(frun(p, function() stop("boom in fn")), "boom in fn")
  expect_false(file.exists(p))
  expect_identical(frun(p, function() "again"), "again")
  cond <- structure(class = c("okf_jump", "condition"), list(message = "jump", call = NULL))
  r <- tryCatch(frun(p, function() signalCondition(cond)), okf_jump = function(e) "caught")
  expect_identical(r, "caught")
  expect_false(file.exists(p))
  expect_identical(frun(p, function() "after jump"), "after jump")
  skip_if_not_installed("callr")
  marker <- tempfile("marker")
  expect_identical(frun_elsewhere(p, marker), "ran")
  expect_false(file.exists(p))
})

test_that("a lock file that fn removed or replaced is left alone", {
  p <- tempfile("lock")
  frun(p, function() unlink(p))
  expect_false(file.exists(p))
  # Another file under the name is not ours to remove.
  frun(p, function() { unlink(p); writeLines("other", p) })
  expect_identical(readLines(p), "other")
  expect_identical(frun(p, function() "taken"), "taken")
  expect_false(file.exists(p))
})

test_that("a nested call on the same lock file returns the inner busy and keeps the file", {
  p <- tempfile("lock")
  inner_ran <- FALSE
  out <- frun(p, function() {
    r <- frun(p, function() inner_ran <<- TRUE, "inner busy")
    list(r, file.exists(p), flock(p, function() 1, "with busy"))
  }, "outer busy")
  expect_identical(out, list("inner busy", TRUE, "with busy"))
  expect_false(inner_ran)
  expect_false(file.exists(p))
  q <- tempfile("lock")
  expect_identical(frun(p, function() frun(q, function() file.exists(c(p, q)))), c(TRUE, TRUE))
  expect_false(any(file.exists(c(p, q))))
})

test_that("while another process holds the removing lock, the call returns busy at once", {
  skip_if_not_installed("callr")
  p <- tempfile("lock")
  held <- tempfile("held")
  stopfile <- tempfile("stop")
  other <- callr::r_bg(function(p, held, stopfile) {
    f <- get("C_okf_flock_run", asNamespace("oskelfile"))
    .Call(f, p, function() {
      file.create(held)
      while (!file.exists(stopfile)) Sys.sleep(0.01)
      "done"
    }, "busy")
  }, args = list(p, held, stopfile))
  on.exit({ file.create(stopfile); other$kill() }, add = TRUE)
  for (i in 1:3000) if (file.exists(held) || !other$is_alive()) break else Sys.sleep(0.01)
  expect_true(file.exists(held))
  ran <- FALSE
  token <- list(busy = TRUE)
  expect_identical(frun(p, function() ran <<- TRUE, token), token)
  expect_identical(flock(p, function() ran <<- TRUE, token), token)
  expect_false(ran)
  expect_true(file.exists(p))  # the holder's file is left in place
  file.create(stopfile)
  other$wait(10000)
  expect_identical(other$get_result(), "done")
  expect_false(file.exists(p))
  expect_identical(frun(p, function() "mine"), "mine")
  # And the other way round.
  marker <- tempfile("marker")
  expect_identical(frun(p, function() frun_elsewhere(p, marker)), "busy elsewhere")
  expect_false(file.exists(marker))
  expect_identical(frun_elsewhere(p, marker), "ran")
  expect_false(file.exists(p))
})

test_that("processes taking the removing lock in a loop never overlap", {
  skip_if_not_installed("callr")
  skip_on_cran()
  p <- tempfile("lock")
  inside <- tempfile("inside")  # made and removed by the holder; never two
  start <- tempfile("start")
  worker <- function(p, inside, start, id) {
    f <- get("C_okf_flock_run", asNamespace("oskelfile"))
    while (!file.exists(start)) Sys.sleep(0.005)
    ran <- 0L; busy <- 0L; overlap <- 0L
    while (ran < 40L) {
      r <- .Call(f, p, function() {
        if (!dir.create(inside, showWarnings = FALSE)) overlap <<- overlap + 1L
        Sys.sleep(0.001)
        unlink(inside, recursive = TRUE)
        "ran"
      }, "busy")
      if (identical(r, "ran")) ran <- ran + 1L else busy <- busy + 1L
    }
    c(ran = ran, busy = busy, overlap = overlap)
  }
  procs <- lapply(1:3, function(id) callr::r_bg(worker, args = list(p, inside, start, id)))
  on.exit(for (q in procs) q$kill(), add = TRUE)
  file.create(start)
  for (q in procs) q$wait(60000)
  res <- lapply(procs, function(q) q$get_result())
  for (r in res) expect_identical(unname(r[c("ran", "overlap")]), c(40L, 0L))
  expect_false(file.exists(p))
  expect_false(dir.exists(inside))
})

test_that("the removing lock leaves no descriptor open", {
  p <- tempfile("lock")
  d <- tempfile("lockdir"); dir.create(d)
  before <- fd_count()
  for (i in 1:1000) {
    frun(p, function() NULL)
    try(frun(p, function() stop("x")), silent = TRUE)
    frun(p, function() frun(p, function() NULL))
    try(frun("/dev/null", function() NULL), silent = TRUE)
    try(frun(d, function() NULL), silent = TRUE)
  }
  expect_identical(fd_count(), before)
  expect_false(file.exists(p))
})
