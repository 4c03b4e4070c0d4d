\name{write_parquet}
\alias{write_parquet}
\title{Write a data frame as a Parquet file}
\description{
Writes the columns of a data frame to a Parquet file, replacing the file
only once the new one is complete.
}
\usage{
write_parquet(x, path, compression = c("snappy", "zstd", "gzip", "lz4", "none"),
              row_group_size = 1e6, metadata = NULL, compression_level = NULL)
}
\arguments{
  \item{x}{a data frame.  Its column names must be unique and not empty.}
  \item{path}{the path of the file to write: a character string.}
  \item{compression}{how pages are compressed: \code{"snappy"} (the
    default), \code{"zstd"} (Zstandard, through the system's libzstd: a
    package built without it says so when asked to write it), \code{"gzip"},
    \code{"lz4"} (the format's LZ4_RAW, by the package's own compressor) or
    \code{"none"}.}
  \item{row_group_size}{the largest number of rows in a row group.}
  \item{metadata}{\code{NULL}, or the file's key-value metadata as a named
    character vector (\code{NA} for a key without value; keys may repeat).
    \code{\link{parquet_metadata}} reads it back.}
  \item{compression_level}{\code{NULL} for the codec's default (gzip 9,
    Zstandard 3), or a whole number: 1 to 9 for gzip, 1 to 22 for
    Zstandard; other codecs take none.}
}
\details{
Columns are written as follows:
\tabular{ll}{
  logical \tab \code{BOOLEAN} \cr
  integer \tab \code{INT32} \cr
  double \tab \code{DOUBLE} \cr
  character, factor \tab \code{BYTE_ARRAY} annotated \code{STRING}; a factor
    as its labels \cr
  \code{Date} \tab \code{INT32} annotated \code{DATE}, in whole days
    (a fractional day is rounded down) \cr
  \code{POSIXct} \tab \code{INT64} annotated \code{TIMESTAMP(MICROS,UTC)},
    rounded to the nearest microsecond \cr
  \code{difftime}, \code{hms} \tab \code{INT64} annotated
    \code{TIME(MICROS)}, a time of day not adjusted to UTC, in whole
    microseconds; values outside 0 to 24 hours are an error (read back as
    \code{hms})
}
A column of any other type (a list, complex or raw column, a matrix, or a
vector with another class such as \code{POSIXlt}) is an
error that names the column.  So is a string that is not valid UTF-8
(strings marked as Latin-1 are converted), a date beyond the range of a
32-bit day count, and a date-time that cannot be written in 64-bit
microseconds (including infinite ones).  All columns are checked before
anything is written.

A column that holds \code{NA} is written as \code{OPTIONAL}, with \code{NA}
as a missing value; one without \code{NA} as \code{REQUIRED}.  In a double
column \code{NaN} is a value, not a missing one.  Strings are written with a
dictionary when they repeat enough for it to be smaller.  The footer holds
each column chunk's statistics (the count of missing values, and the
smallest and largest value; strings compare as bytes), and every page
carries a CRC-32 checksum.

The file is first written to a temporary file in the same folder (its name
starts with a dot and the name of the target) and then renamed over
\code{path}.  If anything fails, the temporary file is removed and an
existing file at \code{path} is left as it was.

While it writes, \code{write_parquet} holds a lock on the lock file
\code{paste0(path, ".lock")}, which it creates when missing.  A second
writer of the same path (in this or another process) fails at once with an
error naming the path; it does not wait.  The lock file exists only while a
write is under way: it is removed, still locked, when the write ends or
fails (a writer that finds its lock file removed or replaced after taking
the lock starts over, so two writers never hold different files).
}
\value{
\code{x}, invisibly.
}
\examples{
path <- tempfile(fileext = ".parquet")
df <- data.frame(id = 1:3, name = c("a", "b", NA),
                 when = as.POSIXct("2024-01-02 03:04:05", tz = "UTC") + 0:2)
write_parquet(df, path)
parquet_schema(path)
unlink(path)
}
