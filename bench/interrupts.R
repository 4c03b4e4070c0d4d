# Interrupts a read and a write many times at random moments and counts how
# each try ended: the interrupt (as wanted), "out of memory", another error,
# or no interrupt seen.  After each try the session must still read and
# write, and a write must leave no temporary or lock file beside its
# target.  No assertions: it prints one line per kind and the counts.
#
# Run from the repository root after installing the package:
#   R_LIBS=<lib> Rscript bench/interrupts.R [tries]
args <- commandArgs(trailingOnly = TRUE)
tries <- if (length(args) >= 1) as.integer(args[1]) else 200L
if (!requireNamespace("callr", quietly = TRUE)) stop("bench/interrupts.R needs callr")
library(oskelfile)

dir <- tempfile("bench-interrupts")
dir.create(dir)
on.exit(unlink(dir, recursive = TRUE), add = TRUE)
n <- 2e6
df <- data.frame(i = seq_len(n), d = seq_len(n) / 3, s = sprintf("s%d", seq_len(n) %% 5000),
                 f = factor(sprintf("f%d", seq_len(n) %% 7)), stringsAsFactors = FALSE)
src <- file.path(dir, "src.parquet")
write_parquet(df, src, compression = "zstd", row_group_size = 1e5)
target <- file.path(dir, "out.parquet")

rs <- callr::r_session$new()
invisible(rs$run(function(src) {
  library(oskelfile)
  assign("df", read_parquet(src), globalenv())
  NULL
}, list(src = src)))

work <- list(
  read = function(src, target) { for (k in 1:1000) read_parquet(src); "finished" },
  write = function(src, target) {
    for (k in 1:1000) write_parquet(get("df", globalenv()), target, row_group_size = 1e5)
    "finished"
  })

`%||%` <- function(a, b) if (is.null(a)) b else a
set.seed(1)
for (kind in names(work)) {
  counts <- c(interrupt = 0, out_of_memory = 0, other_error = 0, not_interrupted = 0,
              session_broken = 0, files_left = 0)
  others <- character()
  for (t in seq_len(tries)) {
    rs$call(work[[kind]], list(src = src, target = target))
    Sys.sleep(runif(1, 0.05, 1.5))
    rs$interrupt()
    if (rs$poll_process(30000) != "ready") stop("the session did not stop after an interrupt")
    r <- rs$read()
    e <- r$error
    msg <- if (is.null(e)) "" else paste(conditionMessage(e), conditionMessage(e$parent %||% e))
    if (is.null(e)) {
      counts["not_interrupted"] <- counts["not_interrupted"] + 1
    } else if (inherits(e, "interrupt") || inherits(e$parent, "interrupt")) {
      counts["interrupt"] <- counts["interrupt"] + 1
    } else if (grepl("out of memory", msg)) {
      counts["out_of_memory"] <- counts["out_of_memory"] + 1
    } else {
      counts["other_error"] <- counts["other_error"] + 1
      others <- c(others, msg)
    }
    ok <- tryCatch(rs$run(function(src, target) {
      nrow(read_parquet(src, n_max = 10)) == 10 &&
        identical(write_parquet(data.frame(a = 1), paste0(target, ".probe"))$a, 1)
    }, list(src = src, target = target)), error = function(e) FALSE)
    if (!isTRUE(ok)) counts["session_broken"] <- counts["session_broken"] + 1
    left <- setdiff(list.files(dir, all.files = TRUE, no.. = TRUE),
                    c("src.parquet", "out.parquet", "out.parquet.probe"))
    if (length(left)) {
      counts["files_left"] <- counts["files_left"] + 1
      unlink(file.path(dir, left))
    }
  }
  cat(sprintf("%-5s %d tries: %s\n", kind, tries,
              paste(names(counts), counts, sep = " ", collapse = ", ")))
  if (length(others)) cat("  other errors:", unique(others), sep = "\n    ")
}
rs$close()
