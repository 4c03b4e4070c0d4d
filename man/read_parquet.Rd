\name{read_parquet}
\alias{read_parquet}
\title{Read a Parquet file into a data frame}
\description{
Reads the columns of a Parquet file into a base \code{data.frame}.  Every byte
of the file is checked before it is used: a damaged or unsupported file gives
an error that says what is wrong and, where it applies, names the column, row
group and page.
}
\usage{
read_parquet(path, columns = NULL, row_groups = NULL, n_max = Inf,
             verify = c("none", "file", "blocks"), max_size = Inf)
}
\arguments{
  \item{path}{the path of a Parquet file: a character string.}
  \item{columns}{\code{NULL} for every column, or the columns to read, in the
    order wanted: a character vector of names (as \code{\link{parquet_schema}}
    lists them) or a vector of 1-based positions.  Only the chunks of these
    columns are read, so reading one column of many costs about that
    column's share of the file, and a file whose unsupported columns are left
    out can still be read.}
  \item{row_groups}{\code{NULL} for every row group, or the 1-based numbers
    of the row groups to read, in the order wanted (see
    \code{\link{parquet_metadata}}).}
  \item{n_max}{the most rows to read; reading stops after the row group that
    holds the last of them.}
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
leaves them out.  Data pages of versions 1 and 2 and dictionary pages; the
encodings PLAIN, PLAIN_DICTIONARY, RLE_DICTIONARY, RLE (booleans),
DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and
BYTE_STREAM_SPLIT; the codecs UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4_RAW, LZ4
(Hadoop framing, or a plain block) and BROTLI (when the package was built with
the system's Brotli decoder, libbrotlidec).  Page CRC-32 checksums are checked
when present.

Types: BOOLEAN as logical; INT32 as integer (DATE as \code{Date}, UINT_32 as
double); INT64 as double, rounded to the nearest double beyond 2^53;
TIMESTAMP of any unit and INT96 as \code{POSIXct} in UTC (a timestamp without
time zone is read as if in UTC); TIME as seconds since midnight of class
\code{c("hms", "difftime")} with units \code{"secs"} (printed as a time of day
when the hms package is loaded, as a plain \code{difftime} otherwise); FLOAT
and DOUBLE as double; BYTE_ARRAY strings (STRING, ENUM, JSON) as character and
other BYTE_ARRAY values as a list of raw vectors (\code{NULL} for a null);
DECIMAL of any physical type as the double nearest to the decimal value; UUID
as character; FLOAT16 as double; INTERVAL as a data frame column with columns
\code{months}, \code{days} and \code{millis}, whole numbers stored as
unsigned 32-bit counts and read as doubles (an R integer cannot hold them all);
the null logical type as logical NA;
FIXED_LEN_BYTE_ARRAY without a logical type as a list of raw vectors.  Other
types and encodings, and encrypted files, give an error.

A long read in an interactive session shows a progress bar after about two
seconds (the cli package's when it is installed);
\code{options(oskelfile.progress = FALSE)} turns it off.  An interrupt stops
the read between column chunks and closes the file.
}
\value{
A \code{data.frame} with one column per selected leaf column.  With
\code{verify = "file"} or \code{"blocks"} it has an attribute \code{"sha256"}:
the SHA-256 of the file as read, in lower-case hexadecimal.
}
\seealso{\code{\link{parquet_schema}}, \code{\link{parquet_metadata}}}
\examples{
f <- system.file("extdata", "cities.parquet", package = "oskelfile")
parquet_schema(f)
read_parquet(f)
read_parquet(f, columns = c("country", "temp_c"))
read_parquet(f, columns = 1:2, n_max = 2)
}
