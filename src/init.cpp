// The routine table and the library's one entry point.
#include "okf.h"
#include <R_ext/Rdynload.h>

// Routines, in registration order.  Each area's source file defines its own.
extern "C" {
// These are declared with C linkage so the names match the symbols the area files define. Each
// parameter count must agree with its table entry.
SEXP C_oskel_core_sha256(SEXP x);
SEXP C_okf_snappy_compress(SEXP page);
SEXP C_okf_snappy_decompress(SEXP page);
SEXP C_okf_gzip_compress(SEXP page);
SEXP C_okf_gzip_decompress(SEXP page, SEXP size);
SEXP C_okf_crc32(SEXP x);
SEXP C_okf_zstd_decompress(SEXP x, SEXP size);
SEXP C_okf_flock_with(SEXP path, SEXP fn, SEXP busy);
SEXP C_okf_pq_strings(SEXP buf, SEXP pos, SEXP n, SEXP column);
SEXP C_okf_pq_bytes(SEXP x);
SEXP C_okf_pq_rle(SEXP buf, SEXP pos, SEXP width, SEXP n, SEXP end);
SEXP C_okf_pq_rows(SEXP page, SEXP def_pos, SEXP def_end, SEXP idx_pos, SEXP width, SEXP values, SEXP n, SEXP column);
SEXP C_okf_pq_flba(SEXP buf, SEXP pos, SEXP n, SEXP size, SEXP kind);
SEXP C_okf_pq_ints(SEXP buf, SEXP pos, SEXP n, SEXP size, SEXP is_unsigned);
SEXP C_okf_pq_i64(SEXP x, SEXP per);
SEXP C_okf_pq_secs(SEXP buf, SEXP pos, SEXP n, SEXP size, SEXP per);
SEXP C_okf_strtod(SEXP x);
SEXP C_okf_pq_usfit(SEXP x);
SEXP C_okf_readfile(SEXP path, SEXP max_size);
SEXP C_okf_vopen(SEXP path, SEXP verify, SEXP max_size);
SEXP C_okf_vread(SEXP handle, SEXP offset, SEXP length);
SEXP C_okf_vclose(SEXP handle);
SEXP C_okf_sha256(SEXP x);
SEXP C_okf_gunzip(SEXP file);
SEXP C_okf_gzip_store(SEXP page);
SEXP C_oskel_core_mean(SEXP x);
SEXP C_okf_flock_run(SEXP path, SEXP fn, SEXP busy);
SEXP C_okf_pq_compress(SEXP page, SEXP codec, SEXP level);
SEXP C_okf_pq_open(SEXP path, SEXP verify, SEXP max_size);
SEXP C_okf_pq_close(SEXP file);
SEXP C_okf_pq_read_file(SEXP file, SEXP request);
SEXP C_okf_pq_read_files(SEXP files, SEXP request);
SEXP C_okf_pq_detach(SEXP file);
SEXP C_okf_pq_page_index(SEXP file, SEXP groups, SEXP leaves);
SEXP C_okf_pq_file_info(SEXP file, SEXP detail);
SEXP C_okf_pq_write_file(SEXP columns, SEXP options, SEXP metadata, SEXP path, SEXP temp);
SEXP C_okf_pq_write_codecs(void);
SEXP C_okf_interrupt_check(void);
// The parameters are unnamed, and the table registers this routine with 5.
SEXP C_okf_pq_nest(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP C_okf_pq_list_parts(SEXP x);
SEXP C_okf_pq_list_concat(SEXP x, SEXP k, SEXP lengths);
}

// Through a plain function pointer type: the routines differ in arity.
#define OKF_CALL(name, n) {#name, (DL_FUNC) (void (*)(void)) &name, n}

// R checks each .Call's argument count against the number in its entry. It finds routines by name,
// so the order here does not affect lookup. The NULL entry ends the table.
static const R_CallMethodDef okf_routines[] = {
    OKF_CALL(C_oskel_core_sha256, 1),
    OKF_CALL(C_okf_snappy_compress, 1),
    OKF_CALL(C_okf_snappy_decompress, 1),
    OKF_CALL(C_okf_gzip_compress, 1),
    OKF_CALL(C_okf_gzip_decompress, 2),
    OKF_CALL(C_okf_crc32, 1),
    OKF_CALL(C_okf_zstd_decompress, 2),
    OKF_CALL(C_okf_flock_with, 3),
    OKF_CALL(C_okf_pq_strings, 4),
    OKF_CALL(C_okf_pq_bytes, 1),
    OKF_CALL(C_okf_pq_rle, 5),
    OKF_CALL(C_okf_pq_rows, 8),
    OKF_CALL(C_okf_pq_flba, 5),
    OKF_CALL(C_okf_pq_ints, 5),
    OKF_CALL(C_okf_pq_i64, 2),
    OKF_CALL(C_okf_pq_secs, 5),
    OKF_CALL(C_okf_strtod, 1),
    OKF_CALL(C_okf_pq_usfit, 1),
    OKF_CALL(C_okf_readfile, 2),
    OKF_CALL(C_okf_vopen, 3),
    OKF_CALL(C_okf_vread, 3),
    OKF_CALL(C_okf_vclose, 1),
    OKF_CALL(C_okf_sha256, 1),
    OKF_CALL(C_okf_gunzip, 1),
    OKF_CALL(C_okf_gzip_store, 1),
    OKF_CALL(C_oskel_core_mean, 1),
    // The Parquet engine, after the 26.
    OKF_CALL(C_okf_flock_run, 3),
    OKF_CALL(C_okf_pq_compress, 3),
    OKF_CALL(C_okf_pq_open, 3),
    OKF_CALL(C_okf_pq_close, 1),
    OKF_CALL(C_okf_pq_read_file, 2),
    OKF_CALL(C_okf_pq_file_info, 2),
    OKF_CALL(C_okf_pq_write_file, 5),
    OKF_CALL(C_okf_pq_write_codecs, 0),
    OKF_CALL(C_okf_interrupt_check, 0),
    OKF_CALL(C_okf_pq_nest, 5),
    OKF_CALL(C_okf_pq_list_parts, 1),
    OKF_CALL(C_okf_pq_list_concat, 3),
    OKF_CALL(C_okf_pq_read_files, 2),
    OKF_CALL(C_okf_pq_detach, 1),
    OKF_CALL(C_okf_pq_page_index, 3),
    {NULL, NULL, 0}};

// R calls R_init_ followed by the library's name when it loads the library, so this name must
// match for the table to be registered.
extern "C" attribute_visible void R_init_oskelfile(DllInfo *dll) {
  // Only .Call routines are registered; the .C, .Fortran and .External tables are NULL.
  R_registerRoutines(dll, NULL, okf_routines, NULL, NULL);
  // With dynamic symbols off, R will not search the library for unregistered names, so only the
  // table's routines can be called.
  R_useDynamicSymbols(dll, FALSE);
  // Forced symbols make .Call accept only the registered symbol objects, not name strings.
  R_forceSymbols(dll, TRUE);
}
