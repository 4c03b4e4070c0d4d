// Progress bars and interrupts for the engine's long loops, on the main
// thread only.  The bar is cli's (its C API): a tick costs a flag test, and
// cli draws the bar only once the loop has run for a while.  The R side
// decides whether a bar is wanted (an interactive session, and
// options(oskelfile.progress) not FALSE).
#ifndef OKF_PROGRESS_H
#define OKF_PROGRESS_H

#include "okf.h"

struct okf_progress {
  SEXP bar;     // cli's bar (kept with R_PreserveObject), or R_NilValue
  double done;  // units so far
};

// Starts a bar of `total` units named `label` when `on`; else every call
// below does nothing but count.  Never jumps: a bar cli cannot start (its
// namespace not loaded, say) is left out.
void okf_progress_start(okf_progress *p, bool on, double total, const char *label);

// Adds n units; redraws when cli's timer says so.  Never jumps (a bar that
// fails to draw is dropped), so it may be called while C++ objects live.
void okf_progress_add(okf_progress *p, double n);

// Closes the bar (also after a failure, before the error is raised).  Safe
// to call twice; never jumps.
void okf_progress_done(okf_progress *p);

// Runs R's interrupt check (R_CheckUserInterrupt: a user's interrupt, and
// the limits of setTimeLimit(), whose error it raises) and true when it
// would leave the loop: an interrupt, or an error such as "reached elapsed
// time limit".  Never jumps: the jump is caught where it starts (its
// condition already signalled, its handlers run, as R does at any
// interrupt check) and kept, so the caller frees what it holds, closes its
// bar and then calls okf_raise_interrupt(), before any other check.  The
// error is raised without a call.  May run R code (calling handlers of
// the interrupt or the error).
bool okf_interrupt_pending();

// Resumes the jump okf_interrupt_pending() took: the interrupt, or the
// error, reaches its handler or the top level.  Never returns.
[[noreturn]] void okf_raise_interrupt();

#endif
