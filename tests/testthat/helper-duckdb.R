# DuckDB, an independent Parquet writer and reader, run through node and the
# @duckdb/node-api module (in $OKF_DUCKDB_DIR, by default ~/.cache/okf-duckdb).
# Tests that need it skip when node or the module is missing.

duckdb_module_dir <- function() {
  Sys.getenv("OKF_DUCKDB_DIR", file.path(Sys.getenv("HOME"), ".cache", "okf-duckdb"))
}

skip_if_no_duckdb <- function() {
  if (!nzchar(Sys.which("node"))) skip("node is not installed")
  if (!dir.exists(file.path(duckdb_module_dir(), "node_modules", "@duckdb", "node-api"))) {
    skip(paste("the @duckdb/node-api module is not installed",
               "(npm install --prefix ~/.cache/okf-duckdb @duckdb/node-api)"))
  }
}

# The node side of duckdb_batch: runs the statements of a file (separated by
# \001) in one in-memory database and connection, in order, and writes each
# result as a line "\001" + column names, a line of column types, then one
# line per row; fields are separated by tabs, NULL is \N, and backslash, tab,
# newline and carriage return inside a value are written \\ \t \n \r.
duckdb_batch_js <- '
const path = require("path");
const fs = require("fs");
const duckdb = require(path.join(process.argv[2], "node_modules", "@duckdb", "node-api"));
const esc = (v) => v === null ? "\\\\N" : String(v).replace(/\\\\/g, "\\\\\\\\")
  .replace(/\\t/g, "\\\\t").replace(/\\n/g, "\\\\n").replace(/\\r/g, "\\\\r");
(async () => {
  const instance = await duckdb.DuckDBInstance.create(":memory:");
  const con = await instance.connect();
  const sqls = fs.readFileSync(process.argv[3], "utf8").split("\\u0001");
  const out = [];
  for (const sql of sqls) {
    let res;
    try {
      res = await con.runAndReadAll(sql);
    } catch (e) {
      throw new Error(String(e && e.message || e) + "\\nin: " + sql.slice(0, 400));
    }
    out.push("\\u0001" + res.columnNames().map(esc).join("\\t"));
    out.push(res.columnTypes().map(String).join("\\t"));
    for (const row of res.getRows()) out.push(row.map(esc).join("\\t"));
  }
  fs.writeFileSync(process.argv[4], out.join("\\n") + "\\n");
})().catch(e => { process.stderr.write(String(e && e.message || e) + "\\n"); process.exit(1); });
'

duckdb_batch_script <- local({
  path <- NULL
  function() {
    if (is.null(path) || !file.exists(path)) {
      path <<- tempfile("duckdb-batch", fileext = ".js")
      writeLines(duckdb_batch_js, path)
    }
    path
  }
})

# Runs SQL statements in one duckdb process (one database, one connection,
# in order).  Returns one result per statement: list(names, types, rows),
# rows a character matrix of the values as text, NA for NULL.
duckdb_batch <- function(statements) {
  sql <- tempfile("duckdb", fileext = ".sql")
  res <- tempfile("duckdb", fileext = ".txt")
  on.exit(unlink(c(sql, res)), add = TRUE)
  con <- file(sql, "wb")
  writeBin(charToRaw(enc2utf8(paste(statements, collapse = "\001"))), con)
  close(con)
  err <- system2("node", c(shQuote(duckdb_batch_script()), shQuote(duckdb_module_dir()),
                           shQuote(sql), shQuote(res)), stdout = TRUE, stderr = TRUE)
  status <- attr(err, "status")
  if (!is.null(status) && status != 0) stop("duckdb failed: ", paste(err, collapse = "\n"))
  lines <- readLines(res, encoding = "UTF-8", warn = FALSE)
  starts <- which(startsWith(lines, "\001"))
  ends <- c(starts[-1] - 1L, length(lines))
  lapply(seq_along(starts), function(k) {
    names <- duckdb_unescape(strsplit(substring(lines[starts[k]], 2), "\t", fixed = TRUE)[[1]])
    types <- strsplit(lines[starts[k] + 1L], "\t", fixed = TRUE)[[1]]
    body <- if (ends[k] >= starts[k] + 2L) lines[(starts[k] + 2L):ends[k]] else character()
    fields <- strsplit(body, "\t", fixed = TRUE)
    rows <- matrix(NA_character_, length(body), length(names), dimnames = list(NULL, names))
    for (r in seq_along(fields)) {
      f <- fields[[r]]
      rows[r, ] <- c(f, rep("", length(names) - length(f)))  # strsplit drops trailing ""
    }
    nul <- rows == "\\N"
    rows[] <- duckdb_unescape(rows)
    rows[nul] <- NA
    list(names = names, types = types, rows = rows)
  })
}

duckdb_unescape <- function(x) {
  x <- gsub("\\\\", "\002", x, fixed = TRUE)
  x <- gsub("\\t", "\t", x, fixed = TRUE)
  x <- gsub("\\n", "\n", x, fixed = TRUE)
  x <- gsub("\\r", "\r", x, fixed = TRUE)
  gsub("\002", "\\", x, fixed = TRUE)
}

# A path as an SQL string literal.
duckdb_path <- function(path) {
  paste0("'", gsub("'", "''", normalizePath(path, winslash = "/", mustWork = FALSE)), "'")
}

# A CSV duckdb wrote with (HEADER, NULLSTR 'NA'), every column as text.
duckdb_read_csv <- function(path) {
  utils::read.csv(path, colClasses = "character", na.strings = "NA", encoding = "UTF-8",
                  check.names = FALSE)
}

# --- Exact values from duckdb's text --------------------------------------

# Decimal text (as duckdb prints integers, decimals and doubles: "-12.50",
# "1.2345e+25", "nan", "-inf") as the nearest double.
duckdb_double <- function(text) {
  out <- .Call(C_okf_strtod, text)
  out[text %in% c("nan", "-nan")] <- NaN
  out[text %in% "inf"] <- Inf
  out[text %in% "-inf"] <- -Inf
  out
}

# An integer count of 10^-digits units (text, as duckdb prints it) as the
# nearest double to count / 10^digits, e.g. microseconds as seconds.
duckdb_scaled <- function(text, digits) {
  ok <- !is.na(text)
  t <- text[ok]
  neg <- startsWith(t, "-")
  mag <- sub("^-", "", t)
  short <- nchar(mag) <= digits
  mag[short] <- paste0(strrep("0", digits + 1L - nchar(mag[short])), mag[short])
  n <- nchar(mag)
  dec <- paste0(ifelse(neg, "-", ""), substr(mag, 1L, n - digits), ".",
                substr(mag, n - digits + 1L, n))
  out <- rep(NA_real_, length(text))
  out[ok] <- .Call(C_okf_strtod, dec)
  out
}

# Upper-case hex text (duckdb's hex()) as raw vectors (NULL for NA) or as
# UTF-8 strings.
duckdb_unhex_raw <- function(hex) {
  ok <- !is.na(hex)
  len <- nchar(hex[ok]) %/% 2L
  all <- paste(hex[ok], collapse = "")
  at <- seq(1L, by = 2L, length.out = sum(len))
  bytes <- if (length(at)) as.raw(strtoi(substring(all, at, at + 1L), 16L)) else raw(0)
  end <- cumsum(len)
  out <- vector("list", length(hex))
  out[ok] <- lapply(seq_along(len), function(k) bytes[seq_len(len[k]) + (end[k] - len[k])])
  out
}
duckdb_unhex_text <- function(hex) {
  out <- rep(NA_character_, length(hex))
  ok <- !is.na(hex)
  out[ok] <- vapply(duckdb_unhex_raw(hex[ok]), rawToChar, "")
  Encoding(out) <- "UTF-8"
  out
}
