# Footers made by hand (with the tests' Thrift encoder, helper-thrift-write.R)
# for schema fixtures.

# A file made of the start magic, `footer`, its length and the end magic.
pq_with_footer <- function(footer, len = length(footer)) {
  c(charToRaw("PAR1"), footer, writeBin(as.integer(len), raw(), size = 4, endian = "little"),
    charToRaw("PAR1"))
}

# A schema element with the fields given (NULL fields left out), and a
# footer of the elements (no row groups).
sc_element <- function(name, type = NULL, repetition = 1, children = NULL, converted = NULL,
                       scale = NULL, precision = NULL, logical = NULL, type_length = NULL) {
  tw_struct(tf_i32(1, type), tf_i32(2, type_length), tf_i32(3, repetition),
            tf_binary(4, name), tf_i32(5, children), tf_i32(6, converted), tf_i32(7, scale),
            tf_i32(8, precision), tf_struct(10, logical))
}
sc_footer <- function(elements) {
  tw_struct(tf_i32(1, 1), tf_list_struct(2, elements), tf_i64(3, 0), tf_list_struct(4, list()))
}

# A whole file of one row group: `elements` its schema (sc_element()s, the
# root first), `columns` one list per leaf, in schema order: list(path =
# the names below the root, type = the physical type's code, values = the
# PLAIN bytes of the non-null values, def, rep = the levels, max_def,
# max_rep).  Each column is one uncompressed data page (v1) whose levels are
# bit-packed runs (hyb_bp, helper-pq.R).
pq_build_file <- function(elements, columns, num_rows) {
  levels <- function(v, max) {
    if (max == 0) return(raw(0))
    run <- hyb_bp(v, ceiling(log2(max + 1)))
    c(writeBin(length(run), raw(), size = 4, endian = "little"), run)
  }
  body <- list()
  chunks <- list()
  at <- 4
  for (col in columns) {
    data <- c(levels(col$rep, col$max_rep), levels(col$def, col$max_def), col$values)
    n <- length(col$def)
    header <- tw_struct(tf_i32(1, 0), tf_i32(2, length(data)), tf_i32(3, length(data)),
                        tf_struct(5, tw_struct(tf_i32(1, n), tf_i32(2, 0), tf_i32(3, 3), tf_i32(4, 3))))
    page <- c(header, data)
    meta <- tw_struct(tf_i32(1, col$type), tf_list_i32(2, c(0, 3)), tf_list_binary(3, col$path),
                      tf_i32(4, 0), tf_i64(5, n), tf_i64(6, length(page)), tf_i64(7, length(page)),
                      tf_i64(9, at))
    chunks[[length(chunks) + 1L]] <- tw_struct(tf_i64(2, at), tf_struct(3, meta))
    body[[length(body) + 1L]] <- page
    at <- at + length(page)
  }
  group <- tw_struct(tf_list_struct(1, chunks), tf_i64(2, at - 4), tf_i64(3, num_rows))
  footer <- tw_struct(tf_i32(1, 1), tf_list_struct(2, elements), tf_i64(3, num_rows),
                      tf_list_struct(4, list(group)))
  c(charToRaw("PAR1"), unlist(body), footer,
    writeBin(length(footer), raw(), size = 4, endian = "little"), charToRaw("PAR1"))
}

# PLAIN values: INT32s, and byte arrays of strings.
plain_i32 <- function(v) writeBin(as.integer(v), raw(), size = 4, endian = "little")
plain_strings <- function(v) {
  unlist(lapply(v, function(s) {
    b <- charToRaw(enc2utf8(s))
    c(writeBin(length(b), raw(), size = 4, endian = "little"), b)
  }))
}
