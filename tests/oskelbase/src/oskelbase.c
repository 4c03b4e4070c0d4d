/*
 * Stands in for two C routines exported under the package name oskelbase: each stub records its
 * input in static state and returns a predictable fake result instead of a real hash or mean. The
 * record keeps call counts, the full length passed, at most the first KEEP bytes or values, and
 * which variant ran. The .Call routines report that record as a named list, clear it, or
 * re-register both names to point at the swapped variants.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#define KEEP 4096

static int sha_calls, mean_calls;
static int64_t sha_n, mean_n;
static unsigned char sha_bytes[KEEP];
static double mean_x[KEEP];
static const char *sha_target = "", *mean_target = "";

static void record_sha(const unsigned char *bytes, int64_t n, const char *who) {
  sha_calls++;
  sha_n = n;
  /* sha_n keeps the full length, but only the first KEEP bytes are copied, so n = 5000 stores 4096
     bytes. */
  memcpy(sha_bytes, bytes, (size_t) (n < KEEP ? n : KEEP));
  sha_target = who;
}

static void osb_sha256_hex(const unsigned char *bytes, int64_t n, char *out) {
  record_sha(bytes, n, "first");
  /* The result is just the length, such as osb:3, written with an 80-byte bound that the caller's
     buffer must meet. */
  snprintf(out, 80, "osb:%lld", (long long) n);
}

static void osb_sha256_hex_swapped(const unsigned char *bytes, int64_t n, char *out) {
  record_sha(bytes, n, "swapped");
  snprintf(out, 80, "swapped:%lld", (long long) n);
}

static double record_mean(const double *x, int64_t n, const char *who) {
  double s = 0;
  mean_calls++;
  mean_n = n;
  for (int64_t i = 0; i < n; i++) {
    /* The sum covers all n values even though only the first KEEP are kept. */
    if (i < KEEP) mean_x[i] = x[i];
    s += x[i];
  }
  mean_target = who;
  /* Empty input returns -1 rather than dividing by zero. */
  return n > 0 ? s / (double) n : -1;
}

static double osb_mean(const double *x, int64_t n) { return record_mean(x, n, "first"); }
static double osb_mean_swapped(const double *x, int64_t n) { return record_mean(x, n, "swapped"); }

static SEXP osb_c_record(void) {
  /* The empty string ends the name list, and the order fixes element indices 0 to 7. */
  const char *names[] = {"sha_calls", "sha_n", "sha_bytes", "sha_target",
                         "mean_calls", "mean_n", "mean_x", "mean_target", ""};
  /* Each element is stored into res before the next allocation, so protecting res alone keeps them
     reachable. */
  SEXP res = PROTECT(Rf_mkNamed(VECSXP, names));
  SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(sha_calls));
  SET_VECTOR_ELT(res, 1, Rf_ScalarReal((double) sha_n));
  SEXP b = Rf_allocVector(RAWSXP, sha_n < KEEP ? sha_n : KEEP);
  SET_VECTOR_ELT(res, 2, b);
  if (XLENGTH(b) > 0) memcpy(RAW(b), sha_bytes, (size_t) XLENGTH(b));
  SET_VECTOR_ELT(res, 3, Rf_mkString(sha_target));
  SET_VECTOR_ELT(res, 4, Rf_ScalarInteger(mean_calls));
  SET_VECTOR_ELT(res, 5, Rf_ScalarReal((double) mean_n));
  SEXP x = Rf_allocVector(REALSXP, mean_n < KEEP ? mean_n : KEEP);
  SET_VECTOR_ELT(res, 6, x);
  if (XLENGTH(x) > 0) memcpy(REAL(x), mean_x, (size_t) XLENGTH(x) * sizeof(double));
  SET_VECTOR_ELT(res, 7, Rf_mkString(mean_target));
  UNPROTECT(1);
  return res;
}

static SEXP osb_c_reset(void) {
  /* The saved buffers are not cleared; zeroed lengths make the next record return empty vectors. */
  sha_calls = mean_calls = 0;
  sha_n = mean_n = 0;
  sha_target = mean_target = "";
  return R_NilValue;
}

static SEXP osb_c_swap(void) {
  R_RegisterCCallable("oskelbase", "osb_sha256_hex", (DL_FUNC) osb_sha256_hex_swapped);
  R_RegisterCCallable("oskelbase", "osb_mean", (DL_FUNC) osb_mean_swapped);
  return R_NilValue;
}

static const R_CallMethodDef calls[] = {
    {"osb_c_record", (DL_FUNC) &osb_c_record, 0},
    {"osb_c_reset", (DL_FUNC) &osb_c_reset, 0},
    {"osb_c_swap", (DL_FUNC) &osb_c_swap, 0},
    {NULL, NULL, 0}};

void R_init_oskelbase(DllInfo *dll) {
  R_registerRoutines(dll, NULL, calls, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
  R_RegisterCCallable("oskelbase", "osb_sha256_hex", (DL_FUNC) osb_sha256_hex);
  R_RegisterCCallable("oskelbase", "osb_mean", (DL_FUNC) osb_mean);
}
