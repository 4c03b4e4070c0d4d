// Progress bars through cli's C API, and interrupts that do not jump over
// the engine's frames.
#include "okf_progress.h"

// cli's header casts R_GetCCallable's pointer to each function's type.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcast-function-type"
#endif
#include <cli/progress.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

extern "C" void Rf_onintr(void);

namespace {

void check_interrupt(void *) { R_CheckUserInterrupt(); }

void redraw(void *data) {
  okf_progress *p = static_cast<okf_progress *>(data);
  cli_progress_set(p->bar, p->done);
}

void close_bar(void *bar) { cli_progress_done(static_cast<SEXP>(bar)); }

struct bar_start {
  double total;
  const char *label;
  SEXP bar;
};

void start_bar(void *data) {
  bar_start *b = static_cast<bar_start *>(data);
  SEXP config = PROTECT(Rf_allocVector(VECSXP, 1));
  SET_VECTOR_ELT(config, 0, Rf_mkString(b->label));
  Rf_setAttrib(config, R_NamesSymbol, Rf_mkString("name"));
  b->bar = cli_progress_bar(b->total, config);
  R_PreserveObject(b->bar);
  UNPROTECT(1);
}

}  // namespace

void okf_progress_start(okf_progress *p, bool on, double total, const char *label) {
  p->bar = R_NilValue;
  p->done = 0;
  if (!on || !(total > 0)) return;
  // A bar that cannot start (cli not loaded, say) leaves the loop without one.
  bar_start b = {total, label, R_NilValue};
  if (R_ToplevelExec(start_bar, &b)) p->bar = b.bar;
}

void okf_progress_add(okf_progress *p, double n) {
  p->done += n;
  if (p->bar != R_NilValue && CLI_SHOULD_TICK) {
    // A failure to draw stops the bar, never the loop.
    if (!R_ToplevelExec(redraw, p)) {
      R_ReleaseObject(p->bar);
      p->bar = R_NilValue;
    }
  }
}

void okf_progress_done(okf_progress *p) {
  if (p->bar == R_NilValue) return;
  SEXP bar = p->bar;
  p->bar = R_NilValue;
  R_ToplevelExec(close_bar, bar);
  R_ReleaseObject(bar);
}

bool okf_interrupt_pending() { return !R_ToplevelExec(check_interrupt, nullptr); }

void okf_raise_interrupt() {
  Rf_onintr();
  Rf_error("interrupted");  // not reached: onintr jumps
}
