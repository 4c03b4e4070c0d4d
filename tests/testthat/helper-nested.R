# Whether read_parquet() reads nested columns yet (the tests of
# test-read-nested.R that read them skip until it does).
pq_nested_reader <- function() TRUE
