// Page framing: headers, bounds, CRC-32s, decompression, and where a data
// page's levels and values lie.  R-free.  See pq_page_core.h.
#include "pq_page_core.h"
#include "pq_codec_core.h"
#include "pq_format_core.h"
#include "pq_levels_core.h"

#include <cstdio>
#include <cstring>

namespace {

// An okf_arena grab function over an okf_pq_pool: block k of a page is the
// pool's block k when it is large enough.  Never throws.
void *pool_grab(void *ctx, std::size_t n) {
  // Hands out the pool's blocks in order, so the k-th request of a page gets the k-th block when
  // it is large enough. For example, if one page asks for 100 then 200 bytes, slots 0 and 1 record
  // those blocks. If the next page asks for 100 then 300, slot 0 is reused, but slot 1 (200 bytes)
  // is too small, so a 300-byte block is taken from the parent and recorded in slot 1.
  okf_pq_pool *pool = static_cast<okf_pq_pool *>(ctx);
  okf_arena *parent = pool->parent;
  int k = pool->next;
  if (k < 4 && pool->size[k] >= n) {
    pool->next++;
    return pool->block[k];
  }
  // Requests past the fourth in a page, or larger than their slot, go to the parent; a null from
  // it is passed on to the codec.
  void *p = parent->grab(parent->ctx, n);
  if (p == nullptr) return nullptr;
  parent->used += n;
  // Only the first four requests of a page are remembered for reuse by later pages.
  if (k < 4) {
    pool->block[k] = p;
    pool->size[k] = n;
    pool->next++;
  }
  return p;
}

// The detail of the header decoder's message: what follows "the page header
// is damaged (" up to the closing parenthesis, or the message itself.
void header_detail(const okf_error &e, char (&buf)[OKF_MSG_MAX]) {
  const char *t = okf_pq_core_text(e);
  const char *head = "the page header is damaged (";
  std::size_t h = std::strlen(head), n = std::strlen(t);
  // For example, "the page header is damaged (bad field)" becomes "bad field"; any text without
  // that prefix and closing parenthesis is kept whole.
  if (std::strncmp(t, head, h) == 0 && n > h && t[n - 1] == ')') {
    std::snprintf(buf, sizeof buf, "%.*s", (int) (n - h - 1), t + h);
  } else {
    std::snprintf(buf, sizeof buf, "%s", t);
  }
}

[[noreturn]] void too_many(const okf_pq_where &at, int64_t n, int64_t left) {
  okf_throw("parquet: %s holds %.0f values, more than the %.0f left in its chunk",
            okf_pq_place(at).text, (double) n, (double) left);
}

// Where a version 1 page's levels of one kind (`what`: "definition" or
// "repetition") lie in p[0, size): a 4-byte length then hybrid runs (RLE),
// or n values of the levels' width (BIT_PACKED).  Sets *form, *lev and
// *len; returns the bytes they take.
std::size_t frame_levels_v1(const okf_pq_where &at, const char *what, int32_t encoding,
                            int32_t max_level, int64_t n, const uint8_t *p, std::size_t size,
                            int32_t *form, const uint8_t **lev, std::size_t *len) {
  // RLE levels start with a 4-byte little-endian length of the hybrid runs that follow.
  if (encoding == OKF_ENC_RLE) {
    if (size < 4)
      okf_throw("parquet: %s is too short for its %s levels", okf_pq_place(at).text, what);
    uint32_t dl = okf_load_le32(p);
    // Comparing against size - 4 cannot wrap, since size is at least 4 here.
    if (dl > size - 4)
      okf_throw("parquet: the %s levels of %s run past the end of the page", what,
                okf_pq_place(at).text);
    *form = OKF_LEVELS_HYBRID;
    *lev = p + 4;
    *len = dl;
    // The return value counts the length prefix too, so the caller can step past both.
    return 4 + (std::size_t) dl;
  }
  if (encoding == OKF_ENC_BIT_PACKED) {
    // The deprecated form: no length, most significant bit first.
    std::size_t dl = okf_pq_levels_packed_size(max_level, n);
    if (dl > size)
      okf_throw("parquet: the %s levels of %s run past the end of the page", what,
                okf_pq_place(at).text);
    *form = OKF_LEVELS_PACKED;
    *lev = p;
    *len = dl;
    return dl;
  }
  char b[24];
  okf_throw_kind(OKF_ERR_UNSUPPORTED,
                 "parquet: %s has %s levels in encoding %s, which is not supported",
                 okf_pq_place(at).text, what,
                 okf_pq_name_or_code(okf_pq_encoding_name(encoding), encoding, b));
}

void frame_v1(okf_pq_pages *pg, const okf_pq_where &at, const okf_pq_page_header &ph,
              const uint8_t *stored, int64_t left, okf_pq_page *pp) {
  if (!ph.has_data) okf_pq_header_damaged(at, "a data page has no data page header");
  const okf_pq_data_page_header &dp = ph.data;
  // left is the level entries still unread in the chunk, so a page stating more is refused before
  // it is decompressed.
  if (dp.num_values > left) too_many(at, dp.num_values, left);
  const std::size_t size = (std::size_t) ph.uncompressed_page_size;
  // In version 1 the levels and the values are decompressed together as one block.
  const uint8_t *page =
      okf_pq_page_inflate(pg, at, stored, (std::size_t) ph.compressed_page_size, size);
  *pp = okf_pq_page{OKF_PAGE_DATA, dp.num_values, -1, -1, dp.encoding, OKF_LEVELS_NONE,
                    nullptr, 0, OKF_LEVELS_NONE, nullptr, 0, page, size};
  // An empty page keeps its levels as NONE, and its whole body is the values.
  if (dp.num_values == 0) return;
  std::size_t skip = 0;
  // Repetition levels come first, so the definition levels are framed at page + skip, within the
  // bytes that remain.
  if (pg->max_rep > 0)
    skip += frame_levels_v1(at, "repetition", dp.repetition_level_encoding, pg->max_rep,
                            dp.num_values, page, size, &pp->rep_levels, &pp->rep, &pp->rep_len);
  if (pg->max_def > 0)
    skip += frame_levels_v1(at, "definition", dp.definition_level_encoding, pg->max_def,
                            dp.num_values, page + skip, size - skip, &pp->levels, &pp->lev,
                            &pp->lev_len);
  pp->val = page + skip;
  pp->val_len = size - skip;
}

void frame_v2(okf_pq_pages *pg, const okf_pq_where &at, const okf_pq_page_header &ph,
              const uint8_t *stored, int64_t left, okf_pq_page *pp) {
  if (!ph.has_data_v2) okf_pq_header_damaged(at, "a data page has no data page header");
  const okf_pq_data_page_header_v2 &dp = ph.data_v2;
  // In a flat column each entry is a row; in a nested one several entries may share a row, so only
  // 0 to num_values rows are allowed.
  const bool rows_ok = pg->max_rep > 0 ? dp.num_rows >= 0 && dp.num_rows <= dp.num_values
                                        : dp.num_rows == dp.num_values;
  if (!rows_ok || dp.num_nulls < 0 || dp.num_nulls > dp.num_values) {
    char detail[128];
    std::snprintf(detail, sizeof detail, "it states %.0f rows, %.0f values and %.0f nulls",
                  (double) dp.num_rows, (double) dp.num_values, (double) dp.num_nulls);
    okf_pq_header_damaged(at, detail);
  }
  if (dp.num_values > left) too_many(at, dp.num_values, left);
  const std::size_t n = (std::size_t) ph.compressed_page_size;
  const std::size_t size = (std::size_t) ph.uncompressed_page_size;
  const std::size_t rl = (std::size_t) dp.repetition_levels_byte_length;
  const std::size_t dl = (std::size_t) dp.definition_levels_byte_length;
  // The levels sit uncompressed in front of the values, so they must fit in both sizes. For
  // example, with n 100, size 300, rl 10 and dl 20, 70 stored bytes of values inflate to 270.
  if (rl + dl > n || rl + dl > size)
    okf_throw("parquet: the levels of %s run past the end of the page", okf_pq_place(at).text);
  const int32_t max_def = pg->max_def;
  // A required column (max_def 0) cannot carry definition levels or nulls.
  if (max_def == 0 && dl != 0) okf_pq_header_damaged(at, "definition levels for a required column");
  if (max_def == 0 && dp.num_nulls != 0) okf_pq_header_damaged(at, "nulls in a required column");
  const uint8_t *vstored = stored + rl + dl;
  const std::size_t vn = n - rl - dl, vsize = size - rl - dl;
  const uint8_t *val;
  // An empty values section is empty whatever the codec.
  if (dp.is_compressed && !(vn == 0 && vsize == 0)) {
    val = okf_pq_page_inflate(pg, at, vstored, vn, vsize);
  } else {
    if (vn != vsize)
      okf_throw("parquet: %s holds %.0f bytes of values, not the %.0f its header states",
                okf_pq_place(at).text, (double) vn, (double) vsize);
    val = vstored;
  }
  *pp = okf_pq_page{OKF_PAGE_DATA_V2, dp.num_values, dp.num_nulls, dp.num_rows, dp.encoding,
                    OKF_LEVELS_NONE, nullptr, 0, OKF_LEVELS_NONE, nullptr, 0, val, vsize};
  // These levels point into the stored bytes, not into decompressed memory.
  if (pg->max_rep > 0 && dp.num_values > 0) {
    pp->rep_levels = OKF_LEVELS_HYBRID;
    pp->rep = stored;
    pp->rep_len = rl;
  }
  // A page without nulls may leave its levels out.
  if (max_def > 0 && !(dl == 0 && dp.num_nulls == 0)) {
    pp->levels = OKF_LEVELS_HYBRID;
    pp->lev = stored + rl;
    pp->lev_len = dl;
  }
}

}  // namespace

void okf_pq_pages_start(okf_pq_pages *pg, int32_t codec, int32_t max_def, int32_t max_rep,
                        okf_arena *arena, bool keep) {
  *pg = okf_pq_pages{};
  pg->codec = codec;
  pg->max_def = max_def;
  pg->max_rep = max_rep;
  okf_pq_scratch_start(&pg->out, arena, keep);
  pg->pool.parent = arena;
}

void okf_pq_header_damaged(const okf_pq_where &at, const char *detail) {
  okf_throw("parquet: the header of %s is damaged (%s)", okf_pq_place(at).text, detail);
}

void okf_pq_page_header_at(const okf_pq_where &at, const uint8_t *p, std::size_t n,
                           okf_pq_page_header *ph) {
  try {
    okf_pq_read_page_header(p, n, ph);
  } catch (const okf_error &e) {
    char detail[OKF_MSG_MAX];
    header_detail(e, detail);
    // The header decoder's own wrapping is removed first, so the detail is not nested inside a
    // second "is damaged (...)".
    okf_pq_header_damaged(at, detail);
  }
  // A zero header_size would leave the body starting at *pos, at the header itself.
  if (ph->header_size == 0) okf_pq_header_damaged(at, "it takes no bytes");
}

const uint8_t *okf_pq_page_stored(const okf_pq_where &at, const okf_pq_page_header &ph,
                                  const uint8_t *bytes, std::size_t bound, std::size_t *pos) {
  const std::size_t body = *pos + ph.header_size;
  const std::size_t n = (std::size_t) ph.compressed_page_size;
  // Checking body first keeps bound - body from wrapping. For example, with pos 100, header 20, n
  // 50 and bound 160, body is 120 and 50 > 40, so the page is refused.
  if (body > bound || n > bound - body)
    okf_throw("parquet: %s runs past the end of its chunk", okf_pq_place(at).text);
  const uint8_t *stored = bytes + body;
  *pos = body + n;
  // The CRC is taken over the stored bytes, before decompression.
  if (ph.has_crc && okf_pq_crc32(stored, n) != ph.crc)
    okf_throw("parquet: %s fails its CRC-32 check", okf_pq_place(at).text);
  return stored;
}

const uint8_t *okf_pq_page_inflate(okf_pq_pages *pg, const okf_pq_where &at, const uint8_t *p,
                                   std::size_t n, std::size_t size) {
  const int32_t codec = pg->codec;
  if (codec == OKF_CODEC_UNCOMPRESSED) {
    if (n != size)
      okf_throw("parquet: %s holds %.0f bytes, not the %.0f its header states",
                okf_pq_place(at).text, (double) n, (double) size);
    // With no codec the chunk's own bytes are returned and nothing is copied.
    return p;
  }
  // The size the codec can make from n bytes bounds the stated size, so a bad header cannot force
  // a huge allocation.
  double most = okf_pq_codec_max_size(codec, (double) n);
  if ((double) size > most) {
    char b[24];
    okf_throw("parquet: %s states %.0f bytes uncompressed, more than %.0f bytes of %s can hold",
              okf_pq_place(at).text, (double) size, (double) n,
              okf_pq_name_or_code(okf_pq_codec_name(codec), codec, b));
  }
  uint8_t *to = okf_pq_scratch_take(&pg->out, size);
  // The codec's scratch lives for this call only.
  okf_arena scratch;
  // The pool's blocks are handed out from the first again for every page.
  pg->pool.next = 0;
  okf_arena_start(&scratch, pool_grab, &pg->pool);
  try {
    okf_pq_decompress(codec, p, n, to, size, &scratch);
  } catch (const okf_error &e) {
    // The codec's error kind is kept, and its text is wrapped with the page's place.
    okf_throw_kind(e.kind, "parquet: %s cannot be decompressed (%s)", okf_pq_place(at).text,
                   okf_pq_core_text(e));
  }
  return to;
}

void okf_pq_frame_data(okf_pq_pages *pg, const okf_pq_where &at, const okf_pq_page_header &ph,
                       const uint8_t *stored, int64_t left, okf_pq_page *page) {
  // Any type other than version 2 is framed as version 1.
  if (ph.type == OKF_PAGE_DATA_V2)
    frame_v2(pg, at, ph, stored, left, page);
  else
    frame_v1(pg, at, ph, stored, left, page);
}

void okf_pq_frame_dictionary(okf_pq_pages *pg, const okf_pq_where &at,
                             const okf_pq_page_header &ph, const uint8_t *stored,
                             okf_pq_page *page) {
  const std::size_t size = (std::size_t) ph.uncompressed_page_size;
  const uint8_t *bytes =
      okf_pq_page_inflate(pg, at, stored, (std::size_t) ph.compressed_page_size, size);
  *page = okf_pq_page{OKF_PAGE_DICTIONARY, ph.dictionary.num_values, -1, -1,
                      ph.dictionary.encoding, OKF_LEVELS_NONE, nullptr, 0, OKF_LEVELS_NONE,
                      nullptr, 0, bytes, size};
}
