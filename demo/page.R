# A small dictionary-encoded Parquet page of a string column, pushed through
# the library: the dictionary page's PLAIN values, the definition levels, the
# dictionary indices, and the assembled column with NA in its absent rows.
ns <- asNamespace("oskelfile")
call <- function(name, ...) .Call(get(name, envir = ns), ...)

# The dictionary page: PLAIN BYTE_ARRAY values, as the writer side encodes them.
dict_page <- call("C_okf_pq_bytes", c("apple", "b\u00e4r", "cherry"))
cat("dictionary page bytes:\n")
print(dict_page)
dict <- call("C_okf_pq_strings", dict_page, 1, 3, "fruit")
cat("\ndictionary values (stopped at byte", dict$pos, "):\n")
print(dict$values)

# A data page of 8 rows: definition levels (one bit-packed group of width 1,
# rows 3 and 6 absent) behind a 4-byte length, then the indices' bit width
# and one bit-packed group of width 2 for the 6 present rows.
levels <- as.raw(c(0x02, 0x00, 0x00, 0x00,  # length of the levels
                   0x03, 0xDB))             # 1 group: 1 1 0 1 1 0 1 1
indices <- as.raw(c(0x02,                   # bit width 2
                    0x03, 0x24, 0x06))      # 1 group: 0 1 2 0 2 1 0 0
page <- c(levels, indices)
cat("\ndata page bytes:\n")
print(page)

lv <- call("C_okf_pq_rle", page, 5, 1L, 8, 6)
cat("\ndefinition levels (stopped at byte", lv$pos, "):\n")
print(lv$values)
ix <- call("C_okf_pq_rle", page, 8, 2L, 6, length(page))
cat("dictionary indices (stopped at byte", ix$pos, "):\n")
print(ix$values)

column <- call("C_okf_pq_rows", page, 5, 6, 8, 2L, dict$values, 8, "fruit")
cat("\nthe page's column:\n")
print(column)

# A damaged page gives a clear error.
msg <- tryCatch(call("C_okf_pq_rows", page, 5, 6, 8, 2L, dict$values[1:2], 8, "fruit"),
                error = conditionMessage)
cat("\nwith a dictionary one entry short:", msg, "\n")
