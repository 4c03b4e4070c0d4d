// Snappy pages: compression and decompression of the raw format.
#include "okf.h"
#include "snappy_core.h"

// Compresses into R_alloc scratch of okf_snappy_room(len) bytes, where the compressor writes
// without bound checks, then copies just the stream's m bytes into a fresh raw vector.
OKF_ROUTINE SEXP C_okf_snappy_compress(SEXP page) {
  if (!okf_is_raw(page)) Rf_error("snappy: expected a raw vector");
  const double n = (double) XLENGTH(page);
  // okf_snappy_compress takes only n < 2^32, so the length is checked as a double before the
  // size_t cast.
  if (n > OKF_MAX_CODEC_PAGE)
    Rf_error("snappy: a page of %.0f bytes is more than a Snappy stream can state", n);
  const std::size_t len = (std::size_t) XLENGTH(page);
  std::uint8_t *scratch = (std::uint8_t *) R_alloc(okf_snappy_room(len), 1);
  const std::size_t m = okf_snappy_compress(RAW(page), len, scratch);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) m));
  std::memcpy(RAW(out), scratch, m);
  UNPROTECT(1);
  return out;
}

OKF_ROUTINE SEXP C_okf_snappy_decompress(SEXP page) {
  if (!okf_is_raw(page)) Rf_error("snappy: expected a raw vector");
  const std::uint8_t *in = RAW(page);
  const std::size_t n = (std::size_t) XLENGTH(page);
  std::uint64_t size = 0;
  std::size_t head = 0;
  if (!okf_snappy_preamble(in, n, &size, &head)) Rf_error("snappy: bad length header");
  const std::uint64_t rest = n - head;
  // Rejects the stated size before allocating, so a short stream cannot ask for a huge vector:
  // with rest 3, at most 64 * 3 / 3 + 64 = 128 bytes pass.
  if (okf_snappy_too_large(size, rest))
    Rf_error("snappy: expected %llu bytes, more than %llu compressed bytes can hold",
             (unsigned long long) size, (unsigned long long) rest);

  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) size));
  std::uint8_t *dst = RAW(out);
  char msg[OKF_MSG_MAX];
  // The decoder throws on damaged input; the message is raised as an R error only after okf_run
  // has returned.
  bool ok = okf_run(msg, "snappy: ", [&] {
    okf_snappy_decode(in + head, (std::size_t) rest, dst, (std::size_t) size);
  });
  if (!ok) okf_raise(msg);
  UNPROTECT(1);
  return out;
}
