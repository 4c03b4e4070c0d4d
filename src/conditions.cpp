// Classed R error conditions for the engine's failures.
#include "okf.h"

#include <cstdarg>

namespace {

// The class for each error kind, indexed directly by the kind number, so its order must follow the
// kinds from OKF_ERR_DAMAGED to OKF_ERR_ARGUMENT.
const char *const okf_kind_class[] = {"oskelfile_error_damaged", "oskelfile_error_unsupported",
                                      "oskelfile_error_io", "oskelfile_error_argument"};

}  // namespace

void okf_signal(int kind, const char *msg) {
  // A kind outside that range is reported with the argument class.
  if (kind < OKF_ERR_DAMAGED || kind > OKF_ERR_ARGUMENT) kind = OKF_ERR_ARGUMENT;
  SEXP cond = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(cond, 0, Rf_mkString(msg));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("message"));
  SET_STRING_ELT(names, 1, Rf_mkChar("call"));
  Rf_setAttrib(cond, R_NamesSymbol, names);
  // Classes run from most to least specific, so a handler for the kind's class, for
  // oskelfile_error, or for any error catches it.
  SEXP cls = PROTECT(Rf_allocVector(STRSXP, 4));
  SET_STRING_ELT(cls, 0, Rf_mkChar(okf_kind_class[kind]));
  SET_STRING_ELT(cls, 1, Rf_mkChar("oskelfile_error"));
  SET_STRING_ELT(cls, 2, Rf_mkChar("error"));
  SET_STRING_ELT(cls, 3, Rf_mkChar("condition"));
  Rf_setAttrib(cond, R_ClassSymbol, cls);
  // Evaluating stop(cond) signals the classed condition to R's handlers; the "call" element stays
  // NULL.
  SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), cond));
  Rf_eval(call, R_BaseEnv);
  UNPROTECT(4);
  Rf_error("%s", msg);  // stop() does not return
}

void okf_stop(int kind, const char *fmt, ...) {
  char msg[OKF_MSG_MAX];
  std::va_list ap;
  va_start(ap, fmt);
  // Longer messages are cut to OKF_MSG_MAX - 1 characters and always end in a zero.
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  okf_signal(kind, msg);
}
