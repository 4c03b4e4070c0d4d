// libFuzzer target: the RLE/bit-packed hybrid reader and a page's row
// assembly on untrusted bytes.
//
// The reader is checked value by value against a plain bit-at-a-time reader
// written here (same values, same stopping point, same message); the row
// passes are checked for their invariants (every index below the dictionary's
// length, one value per present row, NA exactly in absent rows).
//
// Input: byte 0 rle width, byte 1 index width, bytes 2-3 count, byte 4 flags,
// byte 5 where the levels end, byte 6 dictionary length, then the page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pq_rows_core.h"

namespace {

// The reference reader: status 1 value, 0 end of data, -1 damaged (msg set).
struct ref_reader {
  const unsigned char *d;
  int64_t pos, end;
  int width;
  bool packed = false;
  uint64_t left = 0, value = 0, bit = 0;
  int64_t packed_at = 0;
  char msg[256];
};

int ref_next(ref_reader &r, int32_t *out) {
  while (r.left == 0) {
    if (r.pos >= r.end) return 0;
    uint64_t h = 0;
    for (int i = 0; i < 10; i++) {
      unsigned b = r.d[r.pos++];
      if (i < 9) h |= (uint64_t) (b & 0x7F) << (7 * i);
      else h |= (uint64_t) (b & 1) << 63;
      if (!(b & 0x80)) break;
      if (i == 9) {
        std::snprintf(r.msg, sizeof r.msg, "parquet: RLE run header longer than 10 bytes");
        return -1;
      }
      if (r.pos == r.end) {
        std::snprintf(r.msg, sizeof r.msg, "parquet: RLE run header runs past its data");
        return -1;
      }
    }
    uint64_t c = h >> 1;
    if (h & 1) {
      // groups * width bytes must fit, computed without overflow
      if ((double) c * r.width > (double) (r.end - r.pos) ||
          c > (uint64_t) (r.end - r.pos)) {
        std::snprintf(r.msg, sizeof r.msg,
                      "parquet: bit-packed run of %.0f groups runs past its data", (double) c);
        return -1;
      }
      r.packed = true;
      r.packed_at = r.pos;
      r.bit = 0;
      r.left = 8 * c;
      r.pos += (int64_t) (c * r.width);
    } else {
      int bw = (r.width + 7) / 8;
      if (r.end - r.pos < bw) {
        std::snprintf(r.msg, sizeof r.msg, "parquet: RLE run value runs past its data");
        return -1;
      }
      uint64_t v = 0;
      for (int i = bw - 1; i >= 0; i--) v = v * 256 + r.d[r.pos + i];
      r.pos += bw;
      if (v >= 2147483648ull) {
        std::snprintf(r.msg, sizeof r.msg, "parquet: RLE value above 2^31");
        return -1;
      }
      r.packed = false;
      r.value = v;
      r.left = c;
    }
  }
  r.left--;
  uint64_t v = r.value;
  if (r.packed) {
    v = 0;
    for (int j = 0; j < r.width; j++) {
      uint64_t at = r.bit + j;
      v |= (uint64_t) ((r.d[r.packed_at + at / 8] >> (at % 8)) & 1) << j;
    }
    r.bit += r.width;
    if (v >= 2147483648ull) {
      std::snprintf(r.msg, sizeof r.msg, "parquet: RLE value above 2^31");
      return -1;
    }
  }
  *out = (int32_t) v;
  return 1;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

void compare_reader(const unsigned char *page, int64_t len, int64_t start, int64_t end,
                    int width, int64_t n) {
  okf_hybrid r;
  okf_hybrid_start(&r, page, start, end, width);
  ref_reader ref{page, start, end, width, {}, {}, {}, {}, {}, {}};
  for (int64_t i = 0; i < n; i++) {
    int32_t a = -1, b = -1;
    int sa;
    char msg[OKF_MSG_MAX] = "";
    try {
      sa = okf_hybrid_next(&r, &a);
    } catch (const okf_error &e) {
      sa = -1;
      std::memcpy(msg, e.text, sizeof msg);
    }
    int sb = ref_next(ref, &b);
    check(sa == sb, "status");
    if (sa == 1) check(a == b && a >= 0, "value");
    if (sa == -1) check(std::strcmp(msg, ref.msg) == 0, "message");
    if (sa != 1) return;
    check(r.pos == ref.pos && r.pos <= len, "position");
  }
}

// The rows as the plain readers give them: for each row the element of the
// values it gets, or -1 for an absent row.  Returns false with msg set when
// the page is refused.
bool ref_rows(const okf_rows_job &j, std::vector<int64_t> &rows, char *msg, size_t cap) {
  std::vector<int32_t> levels;
  int64_t present = j.n;
  if (j.levels) {
    ref_reader lv{j.page, j.def_start, j.def_bound, 1, {}, {}, {}, {}, {}, {}};
    present = 0;
    for (int64_t i = 0; i < j.n; i++) {
      int32_t v;
      int s = ref_next(lv, &v);
      if (s == 0) {
        std::snprintf(msg, cap, "parquet: RLE data ran out after %.0f of %.0f values",
                      (double) i, (double) j.n);
        return false;
      }
      if (s < 0) {
        std::snprintf(msg, cap, "%s", lv.msg);
        return false;
      }
      if (v > 1) {
        std::snprintf(msg, cap,
                      "parquet: column %s has a definition level of %d, above its maximum of 1",
                      j.column, v);
        return false;
      }
      levels.push_back(v);
      present += v;
    }
  }
  if (!j.indexed && present != j.nvalues) {
    std::snprintf(msg, cap, "parquet: page of column %s holds %.0f values for %.0f present rows",
                  j.column, (double) j.nvalues, (double) present);
    return false;
  }
  ref_reader ix{j.page, j.idx_start, j.len, j.width ? j.width : 1, {}, {}, {}, {}, {}, {}};
  int64_t k = 0;
  for (int64_t i = 0; i < j.n; i++) {
    if (j.levels && levels[i] == 0) {
      rows.push_back(-1);
      continue;
    }
    if (!j.indexed) {
      rows.push_back(k++);
    } else if (j.width == 0) {
      if (j.nvalues == 0) {
        std::snprintf(msg, cap, "parquet: dictionary index out of range in column %s", j.column);
        return false;
      }
      rows.push_back(0);
    } else {
      int32_t v;
      int s = ref_next(ix, &v);
      if (s == 0) {
        std::snprintf(msg, cap, "parquet: RLE data ran out after %.0f of %.0f values",
                      (double) k, (double) present);
        return false;
      }
      if (s < 0) {
        std::snprintf(msg, cap, "%s", ix.msg);
        return false;
      }
      k++;
      if (v >= j.nvalues) {
        std::snprintf(msg, cap, "parquet: dictionary index out of range in column %s", j.column);
        return false;
      }
      rows.push_back(v);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
  if (size < 7) return 0;
  int rle_width = data[0] % 32 + 1;
  int idx_width = data[1] % 33;
  int64_t n = (int64_t) (data[2] | data[3] << 8) % 4097;
  int flags = data[4];
  int64_t len = (int64_t) size - 7;
  int64_t split = len ? data[5] % (len + 1) : 0;
  int64_t nvalues = data[6];
  // The page in a buffer of its exact size, so any read past it is caught.
  std::vector<unsigned char> page(data + 7, data + size);
  const unsigned char *p = page.data();

  compare_reader(p, len, 0, len, rle_width, n);
  compare_reader(p, len, split, len, idx_width ? idx_width : 1, n);

  okf_rows_job j;
  j.page = p;
  j.len = len;
  j.n = n;
  j.present = n;
  j.levels = flags & 1;
  j.def_start = 0;
  j.def_bound = split;
  j.indexed = (flags & 2) != 0;
  j.width = idx_width;
  j.idx_start = split + ((flags & 4) ? 1 : 0) <= len ? split + ((flags & 4) ? 1 : 0) : len;
  // Plain pages need as many values as present rows; take it from the flags.
  j.nvalues = j.indexed ? nvalues : -1;
  j.column = "fuzz";
  char msg[OKF_MSG_MAX] = "";
  std::vector<int64_t> got((size_t) n, -2);
  bool ok = true;
  try {
    if (!j.indexed) {
      // Count first with a matching length, as a caller would.
      okf_rows_job c = j;
      c.nvalues = 0;
      try { okf_rows_count(&c); } catch (const okf_error &) {}
      j.nvalues = (flags & 8) ? c.present : nvalues;
    }
    okf_rows_count(&j);
    std::vector<int> filled((size_t) n, 0);
    int64_t absent = 0, given = 0;
    okf_rows_fill(j, [&](int64_t i) {
      check(i >= 0 && i < n && filled[i] == 0, "na row");
      filled[i] = 1;
      got[i] = -1;
      absent++;
    }, [&](int64_t i, int64_t k) {
      check(i >= 0 && i < n && filled[i] == 0, "value row");
      check(k >= 0 && k < j.nvalues, "value index");
      if (!j.indexed) check(k == given, "plain order");
      filled[i] = 1;
      got[i] = k;
      given++;
    });
    check(absent + given == n && given == j.present, "row counts");
  } catch (const okf_error &e) {
    std::memcpy(msg, e.text, sizeof msg);
    ok = false;
  }
  // The same rows, or the same message, as the plain readers give.
  std::vector<int64_t> want;
  char ref_msg[OKF_MSG_MAX] = "";
  bool ref_ok = ref_rows(j, want, ref_msg, sizeof ref_msg);
  check(ok == ref_ok, "rows accepted alike");
  if (ok) check(got == want, "rows");
  else check(std::strcmp(msg, ref_msg) == 0, "rows message");
  return 0;
}
