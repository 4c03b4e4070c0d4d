// gzip pages (compress at level 9 or stored, decompress to a stated size) and
// whole gzip files (two passes, damage reported as a value).
#include "okf.h"
#include "gzip_core.h"

#include <R_ext/Utils.h>

// Both compressors: the scratch is taken before the stream exists, so an
// allocation failure can never leave a stream behind.
static SEXP okf_gzip_deflate_page(SEXP page, int level) {
  // Scratch is taken only for pages within OKF_MAX_GZIP_INPUT. For a larger page scratch stays
  // NULL and room stays 0, and okf_gzip_deflate raises the size error itself after ending its
  // stream.
  if (!okf_is_raw(page)) Rf_error("gzip: expected a raw vector");
  const std::size_t n = (std::size_t) XLENGTH(page);
  std::size_t room = 0;
  std::uint8_t *scratch = NULL;
  if ((double) n <= OKF_MAX_GZIP_INPUT) {
    room = okf_gzip_room(n);
    scratch = (std::uint8_t *) R_alloc(room, 1);
  }
  const std::uint8_t *in = RAW(page);
  std::size_t m = 0;
  char msg[OKF_MSG_MAX];
  // The core's failure comes back in msg and is raised only after okf_run returns, outside the
  // lambda.
  bool ok = okf_run(msg, "gzip: ", [&] { m = okf_gzip_deflate(in, n, level, scratch, room); });
  if (!ok) okf_raise(msg);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) m));
  // m is the member's length, copied out of R_alloc scratch that R reclaims when the call returns.
  if (m > 0) std::memcpy(RAW(out), scratch, m);
  UNPROTECT(1);
  return out;
}

OKF_ROUTINE SEXP C_okf_gzip_compress(SEXP page) { return okf_gzip_deflate_page(page, 9); }

OKF_ROUTINE SEXP C_okf_gzip_store(SEXP page) { return okf_gzip_deflate_page(page, 0); }

OKF_ROUTINE SEXP C_okf_gzip_decompress(SEXP page, SEXP size) {
  if (!okf_is_raw(page)) Rf_error("gzip: expected a raw vector");
  const double s = Rf_asReal(size);
  // The negated test also rejects NaN, which is how an NA size arrives from Rf_asReal.
  if (!okf_is_whole(s) || !(s >= 0)) Rf_error("gzip: bad uncompressed size");
  const double n = (double) XLENGTH(page);
  if (n > OKF_MAX_CODEC_PAGE)
    Rf_error("gzip: a page of %.0f bytes is more than this codec takes", n);
  // This refuses, before allocating, a size that no page of n bytes could inflate to. At 1032
  // output bytes per input byte plus 1024, a 100-byte page may state at most 104224.
  if (s > OKF_MAX_CODEC_PAGE || s > 1032.0 * n + 1024.0)
    Rf_error("gzip: page states %.0f bytes, more than %.0f compressed bytes can hold", s, n);

  // The result is filled in place, and the core throws unless the page makes exactly s bytes.
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) s));
  const std::uint8_t *in = RAW(page);
  std::uint8_t *dst = RAW(out);
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "gzip: ", [&] {
    okf_gzip_inflate_page(in, (std::size_t) n, dst, (std::size_t) s);
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return out;
}

// Interrupt polling for the whole-file passes.  R_CheckUserInterrupt may
// jump; inside R_ToplevelExec the jump ends there, and the pass ends its
// stream before it raises.
static void okf_check_interrupt(void *) { R_CheckUserInterrupt(); }

// FALSE from R_ToplevelExec means the interrupt jumped. The pass then ends its stream and throws.
static bool okf_gunzip_poll_r(void *) {
  return R_ToplevelExec(okf_check_interrupt, NULL) == TRUE;
}

OKF_ROUTINE SEXP C_okf_gunzip(SEXP file) {
  if (!okf_is_raw(file)) Rf_error("gzip: expected a raw vector");
  const std::uint8_t *in = RAW(file);
  const std::size_t a = (std::size_t) XLENGTH(file);

  double count = 0, trail = 0;
  const char *reason = NULL;
  int outcome = 0;
  char msg[OKF_MSG_MAX];
  bool ok = okf_run(msg, "gzip: ", [&] {
    // The first pass, with buf NULL, only counts the output, so nothing is allocated before the
    // size is known.
    outcome = okf_gunzip_pass(in, a, NULL, 0, &count, &reason, &trail, okf_gunzip_poll_r, NULL);
  });
  if (!ok) okf_raise(msg);

  if (outcome == 0) {
    if (count > OKF_MAX_VECTOR)
      Rf_error("gzip: the data inflates to %.0f bytes, more than this R can allocate", count);
    SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) count));
    std::uint8_t *dst = RAW(out);
    ok = okf_run(msg, "gzip: ", [&] {
      // The second pass fills exactly count bytes, and it throws if the data now inflate
      // differently.
      okf_gunzip_fill(in, a, dst, (std::size_t) count, okf_gunzip_poll_r, NULL);
    });
    UNPROTECT(1);
    if (!ok) okf_raise(msg);
    return out;
  }

  char text[256];
  const char *kind;
  if (outcome == 1) {
    kind = "damage";
    std::snprintf(text, sizeof text, "the gzip data is damaged (%s)", reason);
  } else {
    kind = "trailer";
    // trail is the 0-based offset after the last complete member, shown 1-based. A 1000-byte file
    // with trail 900 reports 100 bytes from byte 901.
    std::snprintf(text, sizeof text,
                  "%.0f bytes after the last gzip member (from byte %.0f) are not gzip data",
                  (double) a - trail, trail + 1);
  }
  // Damage and trailers are returned as character(kind, text) rather than raised as an error.
  SEXP report = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(report, 0, Rf_mkChar(kind));
  SET_STRING_ELT(report, 1, Rf_mkChar(text));
  UNPROTECT(1);
  return report;
}
