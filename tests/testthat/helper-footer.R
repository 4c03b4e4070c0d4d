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
