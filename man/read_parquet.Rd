\name{read_parquet}
\alias{read_parquet}
\title{Read a Parquet file into a data frame}
\description{
Reads the columns of a Parquet file into a base \code{data.frame}.  Every byte
of the file is checked before it is used: a damaged or unsupported file gives
an error that says what is wrong and, where it applies, names the column and
page.
}
\usage{
read_parquet(path, columns = NULL, verify = c("none", "file", "blocks"),
             max_size = Inf)
}
\arguments{
  \item{path}{the path of a Parquet file: a character string.}
  \item{columns}{\code{NULL} for every column, or a character vector of column
    names (as \code{\link{parquet_schema}} lists them) to read, in the order
    wanted.  Columns left out are not read, so a file whose unsupported columns
    are left out can still be read.}
  \item{verify}{\code{"none"} opens the file and reads what it needs;
    \code{"file"} first reads the whole file once and records its SHA-256;
    \code{"blocks"} also records one SHA-256 per 64 KiB block and checks every
    later read against them, so that a file rewritten while it is read gives
    the error \code{"parquet: the file was changed while it was read"} instead
    of mixed data.}
  \item{max_size}{the largest file size, in bytes, to accept.}
}
\details{
Supported: flat schemas of required and optional columns, and the leaves of
optional or required groups (structs), which read as columns named by their
path joined with dots (\code{"a.b"}), NA where the leaf or any group above it
is null.  Repeated columns (lists and maps) are refused unless \code{columns}
leaves them out.  Data pages of versions 1 and 2, dictionary pages, the
encodings PLAIN, PLAIN_DICTIONARY, RLE_DICTIONARY and RLE (booleans), and the
codecs UNCOMPRESSED, SNAPPY, GZIP and ZSTD.  Page CRC-32 checksums are checked
when present.

Types: BOOLEAN as logical; INT32 as integer (DATE as \code{Date}, UINT_32 as
double); INT64 as double (TIMESTAMP as \code{POSIXct} in UTC; a timestamp
without time zone is read as if in UTC); INT96 as \code{POSIXct}; FLOAT and
DOUBLE as double; BYTE_ARRAY strings (STRING, ENUM, JSON) as character and
other BYTE_ARRAY values as a list of raw vectors; DECIMAL of any physical
type as a double, the unscaled value divided by the power of ten of its
scale (the nearest double to the decimal when the unscaled value is below
2^53 and the scale at most 22); UUID as character; FLOAT16 as double;
FIXED_LEN_BYTE_ARRAY without a logical type as a list of raw vectors.  INT64
values beyond 2^53 are rounded to the nearest double.  Other types, encodings
and codecs, and encrypted files, give an error.
}
\value{
A \code{data.frame} with one column per selected leaf column.  With
\code{verify = "file"} or \code{"blocks"} it has an attribute \code{"sha256"}:
the SHA-256 of the file as read, in lower-case hexadecimal.
}
\seealso{\code{\link{parquet_schema}}}
\examples{
f <- system.file("extdata", "cities.parquet", package = "oskelfile")
parquet_schema(f)
read_parquet(f)
read_parquet(f, columns = c("country", "temp_c"))
}
