# Whether read_parquet() reads nested columns back (lists, maps, structs).
# The round-trip tests of test-write-nested.R skip while it does not.
pq_nested_reader <- function() FALSE
