// A page's place in messages.  R-free.  See pq_where_core.h.
#include "pq_where_core.h"

#include <cstdio>
#include <cstring>

void okf_pq_where_text(const okf_pq_where &w, char (&buf)[OKF_MSG_MAX]) {
  std::snprintf(buf, sizeof buf, "page %.0f of column '%s' in row group %d", (double) w.page,
                w.column, (int) w.row_group);
}

const char *okf_pq_core_text(const okf_error &e) {
  const char *t = e.text;
  if (std::strncmp(t, "parquet: ", 9) == 0) t += 9;
  return t;
}

void okf_pq_rethrow(const okf_pq_where &w, const char *fmt, const okf_error &e) {
  okf_pq_fail_kind(w, e.kind, fmt, okf_pq_core_text(e));
}
