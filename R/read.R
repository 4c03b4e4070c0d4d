# Reading a Parquet file into a data frame.
#
# The footer and page headers are decoded in R (footer.R, thrift.R); the
# pages themselves are decompressed and decoded by the native routines.
# Every count and offset taken from the file is checked before it is used.

read_parquet <- function(path, columns = NULL, verify = c("none", "file", "blocks"),
                         max_size = Inf) {
  verify <- match.arg(verify)
  h <- pq_open(path, verify, max_size)
  on.exit(pq_close(h))
  meta <- pq_read_footer(h)
  leaves <- meta$leaves
  names_all <- vapply(leaves, function(l) paste(l$path, collapse = "."), "")
  if (is.null(columns)) {
    wanted <- seq_along(leaves)
  } else {
    if (!is.character(columns) || anyNA(columns)) {
      stop("parquet: `columns` must be a character vector of column names", call. = FALSE)
    }
    unknown <- setdiff(columns, names_all)
    if (length(unknown)) {
      stop(sprintf("parquet: the file has no column '%s'", unknown[1]), call. = FALSE)
    }
    wanted <- match(columns, names_all)
  }
  kinds <- lapply(wanted, function(j) pq_value_kind(leaves[[j]], names_all[j]))
  if (meta$num_rows > 2^31 - 1) {
    pq_fail("the file has %.0f rows, more than a data frame can hold", meta$num_rows)
  }

  # Column chunks and pages lie between the leading magic and the footer.
  data_end <- meta$file_size - 8 - meta$footer_length
  pieces <- rep(list(list()), length(wanted))
  total <- 0
  for (rg in meta$row_groups) {
    for (k in seq_along(wanted)) {
      j <- wanted[k]
      v <- pq_read_chunk(h, rg$columns[[j]], leaves[[j]], kinds[[k]], names_all[j],
                         rg$num_rows, data_end)
      pieces[[k]][[length(pieces[[k]]) + 1L]] <- v
    }
    total <- total + rg$num_rows
  }
  if (total != meta$num_rows) {
    pq_damaged("footer", sprintf("its row groups hold %.0f rows, not %.0f", total, meta$num_rows))
  }
  out <- lapply(seq_along(wanted), function(k) {
    pq_finish_column(pieces[[k]], kinds[[k]], names_all[wanted[k]])
  })
  names(out) <- names_all[wanted]
  out <- structure(out, class = "data.frame", row.names = .set_row_names(as.integer(total)))
  if (!is.na(h$sha256)) attr(out, "sha256") <- h$sha256
  out
}

# How a wanted column decodes (see pq_decoding); refuses a column this
# reader cannot assemble with an error naming it.
pq_value_kind <- function(leaf, name) {
  kind <- pq_decoding(leaf)
  if (startsWith(kind$r_type, "unsupported")) {
    if (isTRUE(leaf$repeated) || leaf$max_rep > 0) {
      stop(sprintf("parquet: column '%s' is repeated (a list or map), which is not supported",
                   name), call. = FALSE)
    }
    a <- pq_annotation(leaf)
    stop(sprintf("parquet: column '%s' has type %s%s, which is not supported", name, kind$type,
                 if (is.null(a)) "" else paste0(" (", pq_annotation_text(a), ")")), call. = FALSE)
  }
  if (kind$type == "FIXED_LEN_BYTE_ARRAY") {
    size <- leaf$type_length
    if (is.na(size) || size < 1 || size > 2^31 - 1) {
      pq_damaged("footer", sprintf("column '%s' has no valid length for its fixed-size values", name))
    }
    if ((kind$flba == 2L && size != 16) || (kind$flba == 3L && size != 2)) {
      pq_damaged("footer", sprintf("column '%s' has values of %.0f bytes, too many or too few for its type",
                                   name, size))
    }
    kind$size <- size
  }
  if (!is.na(kind$scale) || identical(pq_annotation(leaf)$kind, "DECIMAL")) {
    scale <- kind$scale
    if (is.na(scale)) scale <- 0
    if (scale < 0 || scale > 1000 || scale != trunc(scale)) {
      pq_damaged("footer", sprintf("column '%s' has a decimal scale of %s", name, format(scale)))
    }
    kind$scale <- scale
  }
  kind
}

pq_finish_column <- function(pieces, kind, name) {
  v <- switch(min(length(pieces), 2L) + 1L,
    pq_plain(raw(0), 1, 0, kind, name, 0L),
    pieces[[1L]],
    do.call(c, pieces))
  if (identical(kind$class, "Date")) {
    v <- structure(as.double(v), class = "Date")
  } else if (identical(kind$class, "POSIXct")) {
    v <- structure(as.double(v), class = c("POSIXct", "POSIXt"), tzone = "UTC")
  }
  v
}

pq_fail <- function(fmt, ...) stop(sprintf(paste0("parquet: ", fmt), ...), call. = FALSE)

# Reads one column chunk and returns its rows as a bare vector.
pq_read_chunk <- function(h, cc, leaf, kind, name, num_rows, data_end) {
  if (!is.na(cc$file_path)) {
    pq_fail("column '%s' is stored in another file ('%s'), which is not supported",
            name, cc$file_path)
  }
  codec <- pq_code_name(PQ_CODECS, cc$codec)
  if (!codec %in% c("UNCOMPRESSED", "SNAPPY", "GZIP", "ZSTD")) {
    pq_fail("column '%s' uses codec %s, which is not supported", name, codec)
  }
  if (cc$num_values != num_rows) {
    pq_fail("column '%s' has %.0f values in a row group of %.0f rows", name,
            cc$num_values, num_rows)
  }
  if (num_rows > 2^31 - 1) pq_fail("column '%s' has a row group of more than 2^31 - 1 rows", name)
  start <- cc$data_page_offset
  dpo <- cc$dictionary_page_offset
  # Some writers store 0 for "no dictionary page"; a dictionary comes first.
  if (!is.na(dpo) && dpo > 0 && dpo < start) start <- dpo
  len <- cc$total_compressed_size
  if (start < 4 || len > data_end - start) {
    pq_fail("column '%s' has a chunk (%.0f bytes at %.0f) outside the data of the file",
            name, len, start)
  }
  chunk <- pq_read(h, start, len)
  if (length(chunk) != len) pq_fail("the file was changed while it was read")
  # Pages are copied out of the chunk through a connection: subscripting a
  # raw vector with a range builds an index as long as the page.
  con <- rawConnection(chunk)
  on.exit(close(con))

  dict <- NULL
  parts <- list()
  done <- 0
  pos <- 1
  page_no <- 0L
  while (done < num_rows) {
    if (pos > length(chunk)) {
      pq_fail("column '%s' ends after %.0f of its %.0f values", name, done, num_rows)
    }
    ph <- pq_page_header(chunk, pos)
    page_no <- page_no + 1L
    body <- pos + ph$header_size
    if (ph$compressed_page_size > length(chunk) - body + 1) {
      pq_fail("page %d of column '%s' runs past the end of its chunk", page_no, name)
    }
    seek(con, body - 1)
    raw_page <- readBin(con, "raw", ph$compressed_page_size)
    pos <- body + ph$compressed_page_size
    if (!is.na(ph$crc) && .Call(C_okf_crc32, raw_page) != ph$crc) {
      pq_fail("page %d of column '%s' fails its CRC-32 check", page_no, name)
    }
    ptype <- pq_code_name(PQ_PAGE_TYPES, ph$type)
    if (ptype == "INDEX_PAGE") next
    if (ptype == "DICTIONARY_PAGE") {
      dh <- ph$dictionary_page_header
      if (is.null(dh)) pq_damaged("page header", sprintf("page %d of column '%s' has no dictionary header", page_no, name))
      if (!is.null(dict)) pq_fail("column '%s' has a second dictionary page (page %d)", name, page_no)
      enc <- pq_code_name(PQ_ENCODINGS, dh$encoding)
      if (!enc %in% c("PLAIN", "PLAIN_DICTIONARY")) {
        pq_fail("the dictionary of column '%s' uses encoding %s, which is not supported", name, enc)
      }
      if (dh$num_values > 2^31 - 1) pq_fail("the dictionary of column '%s' is too large", name)
      page <- pq_decompress(raw_page, codec, ph$uncompressed_page_size, name, page_no)
      dict <- pq_plain(page, 1, dh$num_values, kind, name, page_no)
      next
    }
    if (ptype == "DATA_PAGE") {
      dp <- ph$data_page_header
      if (is.null(dp)) pq_damaged("page header", sprintf("page %d of column '%s' has no data page header", page_no, name))
      page <- pq_decompress(raw_page, codec, ph$uncompressed_page_size, name, page_no)
      lv <- pq_levels_v1(page, dp, leaf, name, page_no)
    } else if (ptype == "DATA_PAGE_V2") {
      dp <- ph$data_page_header_v2
      if (is.null(dp)) pq_damaged("page header", sprintf("page %d of column '%s' has no data page header", page_no, name))
      if (dp$num_rows != dp$num_values || dp$num_nulls > dp$num_values) {
        pq_damaged("page header", sprintf("page %d of column '%s' has %.0f rows, %.0f values and %.0f nulls",
                                          page_no, name, dp$num_rows, dp$num_values, dp$num_nulls))
      }
      page <- pq_page_v2(raw_page, ph, dp, codec, name, page_no)
      lv <- pq_levels_v2(page, dp, leaf, name, page_no)
    } else {
      pq_fail("page %d of column '%s' is a %s, which is not supported", page_no, name, ptype)
    }
    n <- dp$num_values
    if (n > num_rows - done) {
      pq_fail("page %d of column '%s' holds %.0f values, more than the %.0f left in its chunk",
              page_no, name, n, num_rows - done)
    }
    lv$encoding <- pq_code_name(PQ_ENCODINGS, dp$encoding)
    parts[[length(parts) + 1L]] <- pq_data_page(page, lv, n, leaf, kind, dict, name, page_no)
    done <- done + n
  }
  if (length(parts) == 0L) return(pq_plain(raw(0), 1, 0, kind, name, 0L))
  if (length(parts) == 1L) parts[[1L]] else do.call(c, parts)
}

pq_decompress <- function(x, codec, size, name, page_no) {
  # A decoder's message does not know the page; name it.
  out <- tryCatch(switch(codec,
    UNCOMPRESSED = x,
    SNAPPY = .Call(C_okf_snappy_decompress, x),
    GZIP = .Call(C_okf_gzip_decompress, x, size),
    ZSTD = .Call(C_okf_zstd_decompress, x, size)),
    error = function(e) {
      pq_fail("page %d of column '%s' cannot be decompressed (%s)", page_no, name,
              conditionMessage(e))
    })
  if (length(out) != size) {
    pq_fail("page %d of column '%s' holds %.0f bytes, not the %.0f its header states",
            page_no, name, length(out), size)
  }
  out
}

# A version 2 data page keeps its levels uncompressed in front of the
# (possibly compressed) values; returns the levels and values as one page.
pq_page_v2 <- function(raw_page, ph, dp, codec, name, page_no) {
  lev <- dp$repetition_levels_byte_length + dp$definition_levels_byte_length
  if (lev > length(raw_page) || lev > ph$uncompressed_page_size) {
    pq_fail("the levels of page %d of column '%s' run past the end of the page", page_no, name)
  }
  values <- raw_page[seq.int(lev + 1, length.out = length(raw_page) - lev)]
  size <- ph$uncompressed_page_size - lev
  # An empty values section is empty whatever the codec.
  if (isTRUE(dp$is_compressed) && !(length(values) == 0L && size == 0)) {
    values <- pq_decompress(values, codec, size, name, page_no)
  } else if (length(values) != size) {
    pq_fail("page %d of column '%s' holds %.0f bytes, not the %.0f its header states",
            page_no, name, length(values), size)
  }
  c(raw_page[seq_len(lev)], values)
}

# Where the definition levels and the values of a page start and end:
# list(def_pos, def_end, vstart), with def_pos 0 when the page has no levels.
pq_levels_v1 <- function(page, dp, leaf, name, page_no) {
  len <- length(page)
  if (leaf$max_def == 0) return(list(def_pos = 0, def_end = 0, vstart = 1))
  enc <- pq_code_name(PQ_ENCODINGS, dp$definition_level_encoding)
  if (enc != "RLE") {
    pq_fail("page %d of column '%s' has definition levels in encoding %s, which is not supported",
            page_no, name, enc)
  }
  if (len < 4) pq_fail("page %d of column '%s' is too short for its definition levels", page_no, name)
  dl <- pq_le32(page, 1)
  if (dl > len - 4) {
    pq_fail("the definition levels of page %d of column '%s' run past the end of the page",
            page_no, name)
  }
  list(def_pos = 5, def_end = 4 + dl, vstart = 5 + dl)
}

pq_levels_v2 <- function(page, dp, leaf, name, page_no) {
  rl <- dp$repetition_levels_byte_length
  dl <- dp$definition_levels_byte_length
  if (leaf$max_def == 0) {
    if (dl != 0) pq_damaged("page header", sprintf("page %d of column '%s' has definition levels for a required column", page_no, name))
    return(list(def_pos = 0, def_end = 0, vstart = rl + 1))
  }
  # A page without nulls may leave its levels out.
  if (dl == 0 && dp$num_nulls == 0) return(list(def_pos = 0, def_end = 0, vstart = rl + 1))
  list(def_pos = rl + 1, def_end = rl + dl, vstart = rl + dl + 1)
}

# A 4-byte little-endian unsigned integer at buf[pos].
pq_le32 <- function(buf, pos) {
  sum(as.double(as.integer(buf[pos:(pos + 3)])) * 256^(0:3))
}

# One data page as a bare vector of n rows.
pq_data_page <- function(page, lv, n, leaf, kind, dict, name, page_no) {
  len <- length(page)
  enc <- lv$encoding
  dictionary <- enc %in% c("PLAIN_DICTIONARY", "RLE_DICTIONARY")
  if (!dictionary && enc != "PLAIN" && !(enc == "RLE" && kind$type == "BOOLEAN")) {
    pq_fail("page %d of column '%s' uses encoding %s, which is not supported", page_no, name, enc)
  }
  if (dictionary) {
    if (is.null(dict)) pq_fail("page %d of column '%s' uses a dictionary, but the column has none", page_no, name)
    if (lv$vstart > len) {
      # A page whose rows are all absent may leave out the bit width.
      absent <- n == 0 || (lv$def_pos > 0 && all(.Call(
        C_okf_pq_rle, page, lv$def_pos, pq_level_bits(leaf$max_def), n, lv$def_end
      )$values < leaf$max_def))
      if (!absent) {
        pq_fail("page %d of column '%s' has no bit width for its dictionary indices", page_no, name)
      }
      return(dict[rep(NA_integer_, n)])
    }
    width <- as.integer(page[lv$vstart])
    idx_pos <- lv$vstart + 1
    if (width > 32) {
      pq_fail("page %d of column '%s' has dictionary indices of %d bits", page_no, name, width)
    }
  }
  if (leaf$max_def > 1) {
    return(pq_nested_page(page, lv, n, leaf, kind, dict, width, idx_pos, name, page_no))
  }
  if (dictionary) {
    return(.Call(C_okf_pq_rows, page, lv$def_pos, lv$def_end, idx_pos, width, dict, n, name))
  }
  present <- n
  if (lv$def_pos > 0) {
    levels <- .Call(C_okf_pq_rle, page, lv$def_pos, 1L, n, lv$def_end)$values
    present <- sum(levels == 1L)
  }
  values <- pq_values(page, lv$vstart, present, enc, kind, name, page_no)
  .Call(C_okf_pq_rows, page, lv$def_pos, lv$def_end, 0, 0L, values, n, name)
}

# The bit width of definition levels up to max_def.
pq_level_bits <- function(max_def) as.integer(ceiling(log2(max_def + 1)))

# A page of a column inside optional groups: definition levels up to
# max_def, a value only where the level is max_def.
pq_nested_page <- function(page, lv, n, leaf, kind, dict, width, idx_pos, name, page_no) {
  max_def <- leaf$max_def
  levels <- if (lv$def_pos == 0) rep(max_def, n)
            else .Call(C_okf_pq_rle, page, lv$def_pos, pq_level_bits(max_def), n, lv$def_end)$values
  if (any(levels > max_def)) {
    pq_fail("page %d of column '%s' has a definition level above %.0f", page_no, name, max_def)
  }
  here <- levels == max_def
  present <- sum(here)
  if (is.null(dict)) {
    values <- pq_values(page, lv$vstart, present, lv$encoding, kind, name, page_no)
  } else if (present == 0) {
    values <- dict[0]
  } else {
    idx <- .Call(C_okf_pq_rle, page, idx_pos, width, present, length(page))$values
    if (any(idx >= length(dict))) {
      pq_fail("page %d of column '%s' has a dictionary index past the %d values of its dictionary",
              page_no, name, length(dict))
    }
    values <- dict[idx + 1L]
  }
  at <- rep(NA_integer_, n)
  at[here] <- seq_len(present)
  values[at]
}

# n present values of a PLAIN or RLE (booleans) page from buf[pos].
pq_values <- function(buf, pos, n, enc, kind, name, page_no) {
  if (enc != "RLE") return(pq_plain(buf, pos, n, kind, name, page_no))
  # RLE booleans: a 4-byte length, then runs of width 1.
  len <- length(buf)
  if (pos + 3 > len) {
    if (n == 0) return(logical())
    pq_fail("page %d of column '%s' is too short for its %.0f values", page_no, name, n)
  }
  l <- pq_le32(buf, pos)
  if (l > len - pos - 3) {
    pq_fail("the boolean runs of page %d of column '%s' run past the end of the page", page_no, name)
  }
  as.logical(.Call(C_okf_pq_rle, buf, pos + 4, 1L, n, pos + 3 + l)$values)
}

# n PLAIN values of the column's type from buf[pos], as a bare vector.
pq_plain <- function(buf, pos, n, kind, name, page_no) {
  avail <- length(buf) - pos + 1
  need <- function(bytes) {
    if (bytes > avail) {
      pq_fail("page %d of column '%s' is too short for its %.0f values", page_no, name, n)
    }
  }
  scale <- function(v) if (is.na(kind$scale) || kind$scale == 0) as.double(v) else v / 10^kind$scale
  switch(kind$type,
    BOOLEAN = {
      nb <- ceiling(n / 8)
      need(nb)
      if (n == 0) return(logical())
      as.logical(rawToBits(buf[seq.int(pos, length.out = nb)])[seq_len(n)])
    },
    INT32 = {
      need(4 * n)
      v <- .Call(C_okf_pq_ints, buf, pos, n, 4L, kind$unsigned)
      if (is.na(kind$scale)) v else scale(v)
    },
    INT64 = {
      need(8 * n)
      if (!is.na(kind$per)) return(.Call(C_okf_pq_secs, buf, pos, n, 8L, kind$per))
      v <- .Call(C_okf_pq_ints, buf, pos, n, 8L, kind$unsigned)
      if (is.na(kind$scale)) v else scale(v)
    },
    INT96 = { need(12 * n); .Call(C_okf_pq_secs, buf, pos, n, 12L, 1e9) },
    FLOAT = { need(4 * n); pq_read_doubles(buf, pos, n, 4L) },
    DOUBLE = { need(8 * n); pq_read_doubles(buf, pos, n, 8L) },
    BYTE_ARRAY = {
      # Every value has at least its 4-byte length.
      need(4 * n)
      if (kind$text) return(.Call(C_okf_pq_strings, buf, pos, n, name)$values)
      v <- pq_plain_binary(buf, pos, n, name, page_no)
      if (is.na(kind$scale)) v else scale(pq_binary_decimals(v, name, page_no))
    },
    FIXED_LEN_BYTE_ARRAY = {
      size <- kind$size
      need(size * n)
      if (kind$flba == 0L) {
        if (n == 0) return(list())
        return(unname(split(buf[seq.int(pos, length.out = size * n)], rep(seq_len(n), each = size))))
      }
      v <- .Call(C_okf_pq_flba, buf, pos, n, size, kind$flba)
      if (kind$flba == 1L) scale(v) else v
    },
    pq_fail("column '%s' has type %s, which is not supported", name, kind$type))
}

# n little-endian floating-point values of `size` bytes from buf[pos].
pq_read_doubles <- function(buf, pos, n, size) {
  if (pos == 1) return(readBin(buf, "double", n, size = size, endian = "little"))
  con <- rawConnection(buf)
  on.exit(close(con))
  seek(con, pos - 1)
  readBin(con, "double", n, size = size, endian = "little")
}

# PLAIN BYTE_ARRAY values as a list of raw vectors.
pq_plain_binary <- function(buf, pos, n, name, page_no) {
  len <- length(buf)
  out <- vector("list", n)
  for (i in seq_len(n)) {
    if (len - pos + 1 < 4) {
      pq_fail("a BYTE_ARRAY length in page %d of column '%s' runs past the end of the page", page_no, name)
    }
    l <- pq_le32(buf, pos)
    pos <- pos + 4
    if (l > len - pos + 1) {
      pq_fail("a BYTE_ARRAY value in page %d of column '%s' runs past the end of the page", page_no, name)
    }
    out[[i]] <- buf[seq.int(pos, length.out = l)]
    pos <- pos + l
  }
  out
}

# Unscaled decimals stored as BYTE_ARRAY values (big-endian two's
# complement of any length) as doubles; values of one length decode together.
pq_binary_decimals <- function(v, name, page_no) {
  sizes <- lengths(v)
  if (any(sizes == 0L)) {
    pq_fail("page %d of column '%s' holds a DECIMAL value of 0 bytes", page_no, name)
  }
  out <- double(length(v))
  for (size in unique(sizes)) {
    at <- which(sizes == size)
    out[at] <- .Call(C_okf_pq_flba, unlist(v[at], use.names = FALSE), 1, length(at), size, 1L)
  }
  out
}
