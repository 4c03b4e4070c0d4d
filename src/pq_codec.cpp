// The page-compression routines of the writer: one entry for every codec it
// writes (pq_codec_core), and the list of those codecs.
#include "okf.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"

// C_okf_pq_compress(page, codec, level): the page compressed with the codec
// (OKF_CODEC_*: UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4, LZ4_RAW) at the
// codec's level (0 for its default).  A raw vector.
OKF_ROUTINE SEXP C_okf_pq_compress(SEXP page, SEXP codec_arg, SEXP level_arg) {
  if (!okf_is_raw(page)) Rf_error("parquet: internal: a page must be a raw vector");
  const int codec = Rf_asInteger(codec_arg);
  const int level = Rf_asInteger(level_arg);
  if (codec == NA_INTEGER || level == NA_INTEGER || level < 0)
    Rf_error("parquet: internal: bad codec or level");
  if (!okf_pq_codec_can_write(codec)) {
    char buf[24];
    const char *name = okf_pq_name_or_code(okf_pq_codec_name(codec), codec, buf);
    if (codec == OKF_CODEC_ZSTD)
      Rf_error("parquet: this build has no Zstandard compressor (install libzstd-dev and "
               "reinstall)");
    Rf_error("parquet: pages cannot be written with codec %s", name);
  }
  const double n = (double) XLENGTH(page);
  if (n > OKF_MAX_CODEC_PAGE) Rf_error("parquet: a page of %.0f bytes is too large to write", n);
  const std::size_t len = (std::size_t) XLENGTH(page);
  const std::size_t room = okf_pq_compress_room(codec, len);
  uint8_t *scratch = (uint8_t *) R_alloc(room > 0 ? room : 1, 1);
  okf_arena arena;
  okf_r_arena_start(&arena);
  std::size_t m = 0;
  char msg[OKF_MSG_MAX];
  if (!okf_run(msg, "parquet: ", [&] {
        m = okf_pq_compress(codec, level, RAW(page), len, scratch, room, &arena);
      }))
    okf_raise(msg);
  SEXP out = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t) m));
  if (m > 0) std::memcpy(RAW(out), scratch, m);
  UNPROTECT(1);
  return out;
}

// C_okf_pq_write_codecs(): the codecs this build writes pages with, named as
// the format names them ("UNCOMPRESSED", "SNAPPY", ...; "ZSTD" only when
// built with libzstd), in the order of their codes.
OKF_ROUTINE SEXP C_okf_pq_write_codecs(void) {
  int n = 0;
  for (int32_t c = 0; okf_pq_codec_name(c) != nullptr; c++) n += okf_pq_codec_can_write(c);
  SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
  int k = 0;
  for (int32_t c = 0; okf_pq_codec_name(c) != nullptr; c++)
    if (okf_pq_codec_can_write(c)) SET_STRING_ELT(out, k++, Rf_mkChar(okf_pq_codec_name(c)));
  UNPROTECT(1);
  return out;
}
