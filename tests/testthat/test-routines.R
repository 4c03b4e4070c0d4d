# Every routine of the library, in registration order.  The table registers
# those that exist; they must keep this order and their argument counts.
all_routines <- c(
  C_oskel_core_sha256 = 1, C_okf_snappy_compress = 1, C_okf_snappy_decompress = 1,
  C_okf_gzip_compress = 1, C_okf_gzip_decompress = 2, C_okf_crc32 = 1,
  C_okf_zstd_decompress = 2, C_okf_flock_with = 3, C_okf_pq_strings = 4,
  C_okf_pq_bytes = 1, C_okf_pq_rle = 5, C_okf_pq_rows = 8, C_okf_pq_flba = 5,
  C_okf_pq_ints = 5, C_okf_pq_i64 = 2, C_okf_pq_secs = 5, C_okf_strtod = 1,
  C_okf_pq_usfit = 1, C_okf_readfile = 2, C_okf_vopen = 3, C_okf_vread = 3,
  C_okf_vclose = 1, C_okf_sha256 = 1, C_okf_gunzip = 1, C_okf_gzip_store = 1,
  C_oskel_core_mean = 1,
  # The Parquet engine's routines follow the 26.
  C_okf_flock_run = 3, C_okf_pq_compress = 3,
  C_okf_pq_open = 3, C_okf_pq_close = 1, C_okf_pq_read_file = 2, C_okf_pq_file_info = 2,
  C_okf_pq_write_file = 5, C_okf_pq_write_codecs = 0,
  C_okf_interrupt_check = 0,
  C_okf_pq_nest = 5, C_okf_pq_list_parts = 1, C_okf_pq_list_concat = 3,
  C_okf_pq_read_files = 2, C_okf_pq_detach = 1, C_okf_pq_page_index = 3)

registered <- function() {
  calls <- getDLLRegisteredRoutines("oskelfile")$.Call
  vapply(calls, function(r) r$numParameters, numeric(1))
}

test_that("the table registers known routines in order with their counts", {
  reg <- registered()
  expect_true(all(names(reg) %in% names(all_routines)))
  expect_identical(names(reg), intersect(names(all_routines), names(reg)))
  expect_equal(unname(reg), unname(all_routines[names(reg)]))
  expect_length(getDLLRegisteredRoutines("oskelfile")$.C, 0)
  expect_length(getDLLRegisteredRoutines("oskelfile")$.External, 0)
})

test_that("R refuses a wrong argument count and a routine named by a string", {
  expect_error(.Call(C_oskel_core_mean), "Incorrect number of arguments \\(0\\), expecting 1")
  expect_error(.Call(C_oskel_core_mean, 1, 2), "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call("C_oskel_core_mean", 1), "not in load table|not available for .Call")
  expect_error(.Call("C_oskel_core_sha256", raw(0), PACKAGE = "oskelfile"),
               "not available for .Call")
})

test_that("the shared object shows only the entry point and the routines", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm is not available")
  so <- getLoadedDLLs()[["oskelfile"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  syms <- sub("^\\S+\\s+\\S+\\s+", "", out)
  syms <- syms[nzchar(syms)]
  expect_setequal(syms, c("R_init_oskelfile", names(registered())))
})
