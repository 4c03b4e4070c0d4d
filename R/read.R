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
  for (j in wanted) pq_check_flat(leaves[[j]], names_all[j])

  # Column chunks and pages lie between the leading magic and the footer.
  data_end <- meta$file_size - 8 - meta$footer_length
  pieces <- rep(list(list()), length(wanted))
  total <- 0
  for (rg in meta$row_groups) {
    for (k in seq_along(wanted)) {
      j <- wanted[k]
      v <- pq_read_chunk(h, rg$columns[[j]], leaves[[j]], names_all[j], rg$num_rows, data_end)
      pieces[[k]][[length(pieces[[k]]) + 1L]] <- v
    }
    total <- total + rg$num_rows
  }
  if (total != meta$num_rows) {
    pq_damaged("footer", sprintf("its row groups hold %.0f rows, not %.0f", total, meta$num_rows))
  }
  out <- lapply(seq_along(wanted), function(k) {
    j <- wanted[k]
    pq_finish_column(pieces[[k]], leaves[[j]])
  })
  names(out) <- names_all[wanted]
  structure(out, class = "data.frame", row.names = .set_row_names(as.integer(total)))
}

# Refuses a column this reader cannot assemble.
pq_check_flat <- function(leaf, name) {
  if (isTRUE(leaf$nested) || isTRUE(leaf$repeated) || leaf$max_def > 1 || leaf$max_rep > 0) {
    stop(sprintf("parquet: column '%s' is nested or repeated, which is not supported", name),
         call. = FALSE)
  }
  pq_value_kind(leaf, name)
  invisible(TRUE)
}

# How a leaf's values decode: list(kind, unsigned, per, class).
pq_value_kind <- function(leaf, name) {
  type <- pq_code_name(PQ_TYPES, leaf$type)
  a <- pq_annotation(leaf)
  kind <- if (is.null(a)) "NONE" else a$kind
  unsupported <- function() {
    stop(sprintf("parquet: column '%s' has type %s%s, which is not supported", name, type,
                 if (is.null(a)) "" else paste0(" (", pq_annotation_text(a), ")")), call. = FALSE)
  }
  out <- list(type = type, unsigned = FALSE, per = NA, class = NULL, text = FALSE)
  if (type == "BOOLEAN" || type == "FLOAT" || type == "DOUBLE" || type == "INT96") {
    if (kind != "NONE") unsupported()
    if (type == "INT96") { out$per <- 1e9; out$class <- "POSIXct" }
  } else if (type == "INT32") {
    if (kind == "DATE") {
      out$class <- "Date"
    } else if (kind == "INTEGER") {
      if (a$bits > 32) unsupported()
      out$unsigned <- !a$signed && a$bits == 32
    } else if (kind != "NONE") unsupported()
  } else if (type == "INT64") {
    if (kind == "TIMESTAMP") {
      out$per <- c(MILLIS = 1e3, MICROS = 1e6, NANOS = 1e9)[[a$unit]]
      out$class <- "POSIXct"
    } else if (kind == "INTEGER") {
      out$unsigned <- !a$signed
    } else if (kind != "NONE") unsupported()
  } else if (type == "BYTE_ARRAY") {
    if (kind %in% c("STRING", "ENUM", "JSON")) out$text <- TRUE
    else if (kind != "NONE") unsupported()
  } else {
    unsupported()
  }
  out
}

pq_finish_column <- function(pieces, leaf) {
  kind <- pq_value_kind(leaf, "")
  v <- if (length(pieces)) do.call(c, pieces) else switch(kind$type,
    BOOLEAN = logical(), INT32 = integer(), BYTE_ARRAY = if (kind$text) character() else list(),
    double())
  if (identical(kind$class, "Date")) {
    v <- structure(as.double(v), class = "Date")
  } else if (identical(kind$class, "POSIXct")) {
    v <- structure(as.double(v), class = c("POSIXct", "POSIXt"), tzone = "UTC")
  }
  v
}

pq_fail <- function(fmt, ...) stop(sprintf(paste0("parquet: ", fmt), ...), call. = FALSE)

# Reads one column chunk and returns its rows as a bare vector.
pq_read_chunk <- function(h, cc, leaf, name, num_rows, data_end) {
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
  if (!is.na(dpo) && dpo > 0 && dpo < start) start <- dpo
  len <- cc$total_compressed_size
  if (start < 4 || len > data_end - start) {
    pq_fail("column '%s' has a chunk (%.0f bytes at %.0f) outside the data of the file",
            name, len, start)
  }
  chunk <- pq_read(h, start, len)
  if (length(chunk) != len) pq_fail("the file was changed while it was read")

  kind <- pq_value_kind(leaf, name)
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
    raw_page <- chunk[seq.int(body, length.out = ph$compressed_page_size)]
    pos <- body + ph$compressed_page_size
    if (!is.na(ph$crc) && .Call(C_okf_crc32, raw_page) != ph$crc) {
      pq_fail("page %d of column '%s' fails its CRC-32 check", page_no, name)
    }
    ptype <- pq_code_name(PQ_PAGE_TYPES, ph$type)
    if (ptype == "INDEX_PAGE") next
    if (!ptype %in% c("DATA_PAGE", "DICTIONARY_PAGE")) {
      pq_fail("page %d of column '%s' is a %s, which is not supported", page_no, name, ptype)
    }
    page <- pq_decompress(raw_page, codec, ph$uncompressed_page_size, name, page_no)
    if (ptype == "DICTIONARY_PAGE") {
      dh <- ph$dictionary_page_header
      if (is.null(dh)) pq_damaged("page header", sprintf("page %d of column '%s' has no dictionary header", page_no, name))
      if (!is.null(dict)) pq_fail("column '%s' has a second dictionary page (page %d)", name, page_no)
      enc <- pq_code_name(PQ_ENCODINGS, dh$encoding)
      if (!enc %in% c("PLAIN", "PLAIN_DICTIONARY")) {
        pq_fail("the dictionary of column '%s' uses encoding %s, which is not supported", name, enc)
      }
      if (dh$num_values > 2^31 - 1) pq_fail("the dictionary of column '%s' is too large", name)
      dict <- pq_plain(page, 1, dh$num_values, kind, name, page_no)
      next
    }
    dp <- ph$data_page_header
    if (is.null(dp)) pq_damaged("page header", sprintf("page %d of column '%s' has no data page header", page_no, name))
    n <- dp$num_values
    if (n > num_rows - done) {
      pq_fail("page %d of column '%s' holds %.0f values, more than the %.0f left in its chunk",
              page_no, name, n, num_rows - done)
    }
    parts[[length(parts) + 1L]] <- pq_data_page(page, dp, n, leaf, kind, dict, name, page_no)
    done <- done + n
  }
  if (length(parts) == 0L) return(pq_plain(raw(0), 1, 0, kind, name, 0L))
  do.call(c, parts)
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

# One data page (v1) as a bare vector of n rows.
pq_data_page <- function(page, dp, n, leaf, kind, dict, name, page_no) {
  len <- length(page)
  vstart <- 1
  def_pos <- 0
  def_end <- 0
  present <- n
  if (leaf$max_def == 1) {
    if (pq_code_name(PQ_ENCODINGS, dp$definition_level_encoding) != "RLE") {
      pq_fail("page %d of column '%s' has definition levels in encoding %s, which is not supported",
              page_no, name, pq_code_name(PQ_ENCODINGS, dp$definition_level_encoding))
    }
    if (len < 4) pq_fail("page %d of column '%s' is too short for its definition levels", page_no, name)
    dl <- sum(as.double(as.integer(page[1:4])) * 256^(0:3))
    if (dl > len - 4) {
      pq_fail("the definition levels of page %d of column '%s' run past the end of the page",
              page_no, name)
    }
    def_pos <- 5
    def_end <- 4 + dl
    vstart <- 5 + dl
  }
  enc <- pq_code_name(PQ_ENCODINGS, dp$encoding)
  if (enc == "PLAIN") {
    if (def_pos > 0) {
      levels <- .Call(C_okf_pq_rle, page, def_pos, 1L, n, def_end)$values
      present <- sum(levels == 1L)
    }
    values <- pq_plain(page, vstart, present, kind, name, page_no)
    .Call(C_okf_pq_rows, page, def_pos, def_end, 0, 0L, values, n, name)
  } else if (enc %in% c("PLAIN_DICTIONARY", "RLE_DICTIONARY")) {
    if (is.null(dict)) pq_fail("page %d of column '%s' uses a dictionary, but the column has none", page_no, name)
    if (vstart > len) {
      if (n == 0) return(.Call(C_okf_pq_rows, page, def_pos, def_end, 0, 0L, dict[0], 0, name))
      pq_fail("page %d of column '%s' has no bit width for its dictionary indices", page_no, name)
    }
    width <- as.integer(page[vstart])
    if (width > 32) {
      pq_fail("page %d of column '%s' has dictionary indices of %d bits", page_no, name, width)
    }
    .Call(C_okf_pq_rows, page, def_pos, def_end, vstart + 1, width, dict, n, name)
  } else {
    pq_fail("page %d of column '%s' uses encoding %s, which is not supported", page_no, name, enc)
  }
}

# n PLAIN values of the column's type from buf[pos], as a bare vector.
pq_plain <- function(buf, pos, n, kind, name, page_no) {
  avail <- length(buf) - pos + 1
  need <- function(bytes) {
    if (bytes > avail) {
      pq_fail("page %d of column '%s' is too short for its %.0f values", page_no, name, n)
    }
  }
  switch(kind$type,
    BOOLEAN = {
      nb <- ceiling(n / 8)
      need(nb)
      if (n == 0) return(logical())
      as.logical(rawToBits(buf[seq.int(pos, length.out = nb)])[seq_len(n)])
    },
    INT32 = { need(4 * n); .Call(C_okf_pq_ints, buf, pos, n, 4L, kind$unsigned) },
    INT64 = {
      need(8 * n)
      if (is.na(kind$per)) .Call(C_okf_pq_ints, buf, pos, n, 8L, kind$unsigned)
      else .Call(C_okf_pq_secs, buf, pos, n, 8L, kind$per)
    },
    INT96 = { need(12 * n); .Call(C_okf_pq_secs, buf, pos, n, 12L, 1e9) },
    FLOAT = {
      need(4 * n)
      readBin(buf[seq.int(pos, length.out = 4 * n)], "double", n, size = 4, endian = "little")
    },
    DOUBLE = {
      need(8 * n)
      readBin(buf[seq.int(pos, length.out = 8 * n)], "double", n, size = 8, endian = "little")
    },
    BYTE_ARRAY = {
      if (kind$text) .Call(C_okf_pq_strings, buf, pos, n, name)$values
      else pq_plain_binary(buf, pos, n, name, page_no)
    },
    pq_fail("column '%s' has type %s, which is not supported", name, kind$type))
}

# PLAIN BYTE_ARRAY values as a list of raw vectors.
pq_plain_binary <- function(buf, pos, n, name, page_no) {
  len <- length(buf)
  if (4 * n > len - pos + 1) {
    pq_fail("page %d of column '%s' is too short for its %.0f values", page_no, name, n)
  }
  out <- vector("list", n)
  for (i in seq_len(n)) {
    if (len - pos + 1 < 4) {
      pq_fail("a BYTE_ARRAY length in page %d of column '%s' runs past the end of the page", page_no, name)
    }
    l <- sum(as.double(as.integer(buf[pos:(pos + 3)])) * 256^(0:3))
    pos <- pos + 4
    if (l > len - pos + 1) {
      pq_fail("a BYTE_ARRAY value in page %d of column '%s' runs past the end of the page", page_no, name)
    }
    out[[i]] <- buf[seq.int(pos, length.out = l)]
    pos <- pos + l
  }
  out
}
