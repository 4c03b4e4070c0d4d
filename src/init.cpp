// The routine table and the library's one entry point.
#include "okf.h"
#include <R_ext/Rdynload.h>

// Routines, in registration order.  Each area's source file defines its own.
extern "C" {
SEXP C_oskel_core_sha256(SEXP x);
SEXP C_okf_zstd_decompress(SEXP x, SEXP size);
SEXP C_oskel_core_mean(SEXP x);
}

// Through a plain function pointer type: the routines differ in arity.
#define OKF_CALL(name, n) {#name, (DL_FUNC) (void (*)(void)) &name, n}

static const R_CallMethodDef okf_routines[] = {
    OKF_CALL(C_oskel_core_sha256, 1),
    OKF_CALL(C_okf_zstd_decompress, 2),
    OKF_CALL(C_oskel_core_mean, 1),
    {NULL, NULL, 0}};

extern "C" attribute_visible void R_init_oskelfile(DllInfo *dll) {
  R_registerRoutines(dll, NULL, okf_routines, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
