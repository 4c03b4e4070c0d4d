// Progress bars through cli's C API, and interrupts that do not jump over
// the engine's frames.
#include "okf_progress.h"

#include <csetjmp>

#include <R_ext/Rdynload.h>

namespace {

// cli's C API: the functions cli registers for other packages' C code, with
// the types its header (cli/progress.h) gives them.  They are fetched here as
// that header does, on first use, rather than through it: its casts of R's
// generic function pointer (DL_FUNC) to each function's type draw
// -Wcast-function-type.  Casting through void (*)(void), which compilers take
// as "a function of some type", says the same without the warning.
// R_GetCCallable loads cli when it is not loaded, and raises an R error when
// it cannot: callers run these under R_ToplevelExec.
typedef volatile int cli_flag;

cli_flag cli_no_tick = 0;
// cli points this at its timer's flag when it starts a bar: set when a
// redraw is due.
cli_flag *cli_should_tick = &cli_no_tick;

template <class F>
F cli_function(const char *name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(R_GetCCallable("cli", name)));
}

SEXP cli_progress_bar(double total, SEXP config) {
  typedef SEXP (*fn)(cli_flag **, double, SEXP);
  static fn f = nullptr;
  if (f == nullptr) f = cli_function<fn>("cli_progress_bar");
  return f(&cli_should_tick, total, config);
}

void cli_progress_set(SEXP bar, double set) {
  typedef void (*fn)(SEXP, double);
  static fn f = nullptr;
  if (f == nullptr) f = cli_function<fn>("cli_progress_set");
  f(bar, set);
}

void cli_progress_done(SEXP bar) {
  typedef void (*fn)(SEXP);
  static fn f = nullptr;
  if (f == nullptr) f = cli_function<fn>("cli_progress_done");
  f(bar);
}

// The continuation of the jump okf_interrupt_pending() took (preserved), or
// null.
SEXP pending_jump = nullptr;

// The call .Call(C_okf_interrupt_check) (preserved), made at the first
// check; null until then, or when the routine is not found.
SEXP check_call = nullptr;

void make_check_call() {
  SEXP ns = PROTECT(R_FindNamespace(Rf_mkString("oskelfile")));
  SEXP routine = Rf_findVarInFrame(ns, Rf_install("C_okf_interrupt_check"));
  if (routine != R_UnboundValue) {
    SEXP call = Rf_lang2(Rf_install(".Call"), routine);
    R_PreserveObject(call);
    check_call = call;
  }
  UNPROTECT(1);
}

// What a check needs from R's memory: that call, and a continuation for
// the jump it may take (preserved, into *data).
void prepare_check(void *data) {
  if (check_call == nullptr) make_check_call();
  SEXP cont = R_MakeUnwindCont();
  R_PreserveObject(cont);
  *static_cast<SEXP *>(data) = cont;
}

// The check runs inside an evaluation of that call, so that an error it
// raises (R's time limits) has no call; checked directly, it would show
// the call of the R function that entered the loop, an internal one.
SEXP check_interrupt(void *) {
  if (check_call != nullptr) Rf_eval(check_call, R_BaseEnv);
  else R_CheckUserInterrupt();
  return R_NilValue;
}

// Leaves R_UnwindProtect at a jump: back to okf_interrupt_pending's setjmp.
// Only C frames (R's) lie between the two.
void catch_jump(void *where, Rboolean jump) {
  if (jump) std::longjmp(*static_cast<std::jmp_buf *>(where), 1);
}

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
  if (p->bar != R_NilValue && *cli_should_tick) {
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

// R_UnwindProtect stops any jump out of the check and hands over its
// continuation, resumed later by R_ContinueUnwind.  Each check has its own
// continuation, so a check run by a handler inside another one is apart.
bool okf_interrupt_pending() {
  SEXP cont = nullptr;
  // Without memory for the continuation the check waits for the next call.
  if (!R_ToplevelExec(prepare_check, &cont) || cont == nullptr) return false;
  std::jmp_buf where;
  if (setjmp(where) != 0) {
    pending_jump = cont;
    return true;
  }
  R_UnwindProtect(check_interrupt, nullptr, catch_jump, &where, cont);
  R_ReleaseObject(cont);
  return false;
}

// C_okf_interrupt_check(): R's interrupt check, the routine that
// okf_interrupt_pending() calls through .Call.  NULL.
OKF_ROUTINE SEXP C_okf_interrupt_check(void) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

void okf_raise_interrupt() {
  SEXP cont = pending_jump;
  pending_jump = nullptr;
  // Kept from the collector by the protection stack until the jump.
  PROTECT(cont);
  R_ReleaseObject(cont);
  R_ContinueUnwind(cont);
}
