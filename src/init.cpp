// The routine table and the library's one entry point.
#include "okf.h"
#include <R_ext/Rdynload.h>

// Routines, in registration order.  Each area's source file defines its own.
extern "C" {
SEXP C_oskel_core_sha256(SEXP x);
SEXP C_okf_pq_strings(SEXP buf, SEXP pos, SEXP n, SEXP column);
SEXP C_okf_pq_bytes(SEXP x);
SEXP C_okf_pq_rle(SEXP buf, SEXP pos, SEXP width, SEXP n, SEXP end);
SEXP C_okf_pq_rows(SEXP page, SEXP def_pos, SEXP def_end, SEXP idx_pos, SEXP width,
                   SEXP values, SEXP n, SEXP column);
SEXP C_oskel_core_mean(SEXP x);
}

// Through a plain function pointer type: the routines differ in arity.
#define OKF_CALL(name, n) {#name, (DL_FUNC) (void (*)(void)) &name, n}

static const R_CallMethodDef okf_routines[] = {
    OKF_CALL(C_oskel_core_sha256, 1),
    OKF_CALL(C_okf_pq_strings, 4),
    OKF_CALL(C_okf_pq_bytes, 1),
    OKF_CALL(C_okf_pq_rle, 5),
    OKF_CALL(C_okf_pq_rows, 8),
    OKF_CALL(C_oskel_core_mean, 1),
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_oskelfile(DllInfo *dll) {
  R_registerRoutines(dll, NULL, okf_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
