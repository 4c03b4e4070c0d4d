# Our own key-value metadata: what the Parquet types lose of R columns.
# (Filled in by the next change; for now nothing is kept.)
PQM_KEY <- "oskelfile.r"
pqm_column_meta <- function(v, name) NULL
pqm_encode <- function(entries, names) NULL
