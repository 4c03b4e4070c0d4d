// A page's place in messages.  R-free.  See pq_where_core.h.
#include "pq_where_core.h"

#include <cstdio>
#include <cstring>

okf_pq_place_text okf_pq_place(const okf_pq_where &w) {
  okf_pq_place_text t;
  // The int64 page goes through a double with %.0f, so page 3 prints as "3"; snprintf cuts
  // overlong column names to fit OKF_MSG_MAX.
  std::snprintf(t.text, sizeof t.text, "page %.0f of column '%s' in row group %d", (double) w.page,
                w.column, (int) w.row_group);
  return t;
}

const char *okf_pq_core_text(const okf_error &e) {
  const char *t = e.text;
  // The 9 is the length of "parquet: "; text without that prefix is returned unchanged.
  if (std::strncmp(t, "parquet: ", 9) == 0) t += 9;
  return t;
}
