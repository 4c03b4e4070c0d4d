\name{write_parquet}
\alias{write_parquet}
\title{Write a data frame as a Parquet file}
\description{
Writes the columns of a data frame to a Parquet file, replacing the file
only once the new one is complete.
}
\usage{
write_parquet(x, path, compression = c("snappy", "zstd", "gzip", "lz4", "none"),
              row_group_size = 1e6, metadata = NULL, compression_level = NULL,
              dictionary = TRUE, page_size = 2^20, statistics = TRUE,
              partition_by = NULL, existing = c("error", "overwrite", "append"),
              max_rows_per_file = Inf)
}
\arguments{
  \item{x}{a data frame with at least one column (other readers refuse a
    Parquet file without columns).  Its column names must be unique and not
    empty.}
  \item{path}{the path of the file to write: a character string; with
    \code{partition_by}, the path of the folder to write.}
  \item{compression}{how pages are compressed: \code{"snappy"} (the
    default), \code{"zstd"} (Zstandard, through the system's libzstd: a
    package built without it says so when asked to write it), \code{"gzip"},
    \code{"lz4"} (the format's LZ4_RAW, by the package's own compressor) or
    \code{"none"}, in any case (\code{"ZSTD"}, \code{"Snappy"}); a unique
    abbreviation will do.  Brotli is read only: \code{"brotli"} is an
    error, as is any other name (its message lists the codecs this build
    writes).}
  \item{row_group_size}{the largest number of rows in a row group: a whole
    number, at least 1 (\code{Inf}: all rows in one group).  A size that
    makes more than \eqn{10^5}{10^5} row groups gives a warning: so many
    small row groups make a file large and slow to read.}
  \item{metadata}{\code{NULL}, or the file's key-value metadata as a named
    character vector (\code{NA} for a key without value; keys may repeat).
    \code{\link{parquet_metadata}} reads it back.  The key
    \code{"oskelfile.r"} is the package's own (see Details).}
  \item{compression_level}{\code{NULL} for the codec's default (gzip 6,
    zlib's own default; Zstandard 3), or a whole number: 1 to 9 for gzip,
    1 to 22 for Zstandard; other codecs take none.}
  \item{dictionary}{\code{TRUE} (the default) to write a string column
    with a dictionary in each row group where its distinct values are at
    most half its values and take at most 1 MiB; \code{FALSE} to write
    strings plainly.  Factors always have a dictionary: their levels.}
  \item{page_size}{the bytes of values a data page holds, about: a whole
    number from 1 to \eqn{2^{30}}{2^30} (default 1 MiB).}
  \item{statistics}{\code{TRUE} (the default) to store each column
    chunk's count of missing values and its smallest and largest value in
    the footer; \code{FALSE} to leave them out.}
  \item{partition_by}{\code{NULL} (the default) to write one file, or the
    names of the columns to partition the rows by: \code{path} is then a
    folder of files, one folder level per column (see Partitioned writes
    below).  At least one column, not all of them, none twice; each a
    logical, integer, double, character, factor or \code{Date} column.}
  \item{existing}{what a partitioned write does when \code{path} exists (a
    folder or a file): \code{"error"} (the default) refuses,
    \code{"overwrite"} replaces it with the new folder, \code{"append"}
    adds the new files to the folder, leaving the files there as they are.
    It applies to folders: without \code{partition_by} an existing file is
    replaced whatever it says, and \code{"append"} is an error.}
  \item{max_rows_per_file}{the most rows a partition's file holds: a whole
    number, at least 1, or \code{Inf} (the default: one file per
    partition).  Only with \code{partition_by}.}
}
\details{
Columns are written as follows:
\tabular{ll}{
  logical \tab \code{BOOLEAN} \cr
  integer \tab \code{INT32} \cr
  double \tab \code{DOUBLE} \cr
  character \tab \code{BYTE_ARRAY} annotated \code{STRING} \cr
  factor, ordered factor \tab \code{BYTE_ARRAY} annotated \code{STRING},
    dictionary encoded: the dictionary is the levels, in order, unused ones
    included; rows of an \code{NA} level (\code{addNA()}) are missing
    values, and the key keeps the level's place \cr
  \code{bit64::integer64} \tab \code{INT64} \cr
  list of \code{raw} vectors \tab \code{BYTE_ARRAY}; \code{NULL} is a
    missing value \cr
  \code{Date} \tab \code{INT32} annotated \code{DATE}, in whole days
    (a fractional day is rounded down) \cr
  \code{POSIXct} \tab \code{INT64} annotated \code{TIMESTAMP(MICROS,UTC)},
    rounded to the nearest microsecond \cr
  \code{hms} within 0 to 24 hours \tab \code{INT64} annotated
    \code{TIME(MICROS)}, a time of day not adjusted to UTC, in whole
    microseconds \cr
  other \code{hms}, \code{difftime} \tab a duration: plain \code{INT64}
    (Parquet has no duration type; other readers see the number), counting
    the column's own units when every value is a whole number of them
    (exactly), else microseconds (rounded to the nearest); durations that
    do not fit 64 bits of microseconds are an error \cr
  \code{I()} columns \tab as the column without \code{AsIs}
}
Lists and data frames are written as nested columns:
\tabular{ll}{
  list of vectors \tab a \code{LIST}: an \code{OPTIONAL} group annotated
    \code{LIST} holding a \code{REPEATED} group \code{list} of one
    \code{OPTIONAL} field \code{element}, of the type a column of the
    vectors joined would have (a list of factors, of dates, of lists of raw
    vectors \dots); \code{NULL} is a missing list, a vector of length 0 an
    empty one, \code{NA} a missing element \cr
  list of data frames with the columns \code{key} and \code{value} \tab
    a \code{MAP}: an \code{OPTIONAL} group annotated \code{MAP} holding a
    \code{REPEATED} group \code{key_value} of a \code{REQUIRED}
    \code{key} (a missing key is an error) and an \code{OPTIONAL}
    \code{value} \cr
  list of other data frames \tab a \code{LIST} whose element is a struct
    of their columns \cr
  list of lists \tab a \code{LIST} whose element is what the lists
    joined are: a \code{LIST} again, a \code{MAP} \dots \cr
  data frame (or tibble) column \tab a struct: an \code{OPTIONAL} group
    of its columns, each written as a column is (a list, another data
    frame \dots)
}
A list's elements must all be of one kind: the same type and attributes
(but names), such as factors of the same levels or date-times of the same
time zone; a list that mixes them is an error naming the column and the
first row that differs (\dQuote{parquet: column 'x' is a list of integer
vectors, but row 3 holds a character vector}).  A list of raw vectors is a
\code{BYTE_ARRAY} column, not a list.  A nested column's leaves are named
by their path (\code{"x.list.element"}, \code{"m.key_value.key"},
\code{"s.a"}), in messages and in \code{\link{parquet_schema}}; its
pages end where a row ends, and a chunk's count of values counts the
entries of its levels (every missing or empty list one).  Lists may nest
127 deep, the 255 levels of a Parquet path.

A column of any other type (a list of other values, a complex or raw
column, a matrix, or a vector with another class such as
\code{POSIXlt}) is an error that names the column and its class.  So is a
string that is not valid UTF-8 (strings marked as Latin-1 are converted), a date beyond the range of a
32-bit day count, a date-time that cannot be written in 64-bit
microseconds (including infinite ones), and a factor code outside its
levels; these name the row too.  After any error no file is left behind
and an existing file at \code{path} is as it was.

What the Parquet types do not hold is kept in the file's key-value
metadata, under the key \code{"oskelfile.r"}, as JSON text:
that a column was a factor and whether it is ordered (its levels are its
chunks' dictionary; the key holds them only for a file without rows), the
place of a factor's \code{NA} level, a \code{POSIXct} column's
time zone (its \code{tzone} attribute), that a column was
\code{integer64}, a \code{difftime}'s or \code{hms}'s class, units and
what its numbers count, that a column was \code{AsIs}, and other column
attributes (such as labels) that are logical, integer, double or
character vectors (others are dropped with a warning).  Of the data frame
it keeps its class when it is a tibble or a \code{data.table} (another
class is a warning: the file reads back as a \code{data.frame}), its row
names when they are not automatic, and its other attributes by the rules
of column attributes.  \code{\link{read_parquet}} restores them; other
readers see plain columns.  The key of a factor with \eqn{10^6}{10^6}
levels takes under 100 bytes.  For a nested column the key keeps the same
of each leaf under the leaf's path (a list of factors: under
\code{"x.list.element"}), and of a data frame column (or a list's data
frames) its class, row names and attributes as it does the data frame's.

A column that holds \code{NA} is written as \code{OPTIONAL}, with \code{NA}
as a missing value; one without \code{NA} as \code{REQUIRED}.  In a double
column \code{NaN} is a value, not a missing one (a double column with
\code{NaN} but no \code{NA} is written as \code{OPTIONAL} all the same).
The footer holds
each column chunk's statistics (the count of missing values, and the
smallest and largest value; strings compare as bytes), and every page
carries a CRC-32 checksum.

Before anything is written, the folder of \code{path} must exist and be
writable, and so must a file already at \code{path} (as the system's
access check says: a superuser may replace a read-only file); otherwise
the error says which (\dQuote{parquet: cannot write '<path>': the folder
'<folder>' does not exist}, \dQuote{... is not writable}, \dQuote{parquet:
cannot write '<path>': the file is not writable}), before the lock is
taken.

The file is first written to a temporary file in the same folder and then
renamed over \code{path}; the new file keeps the permissions of the file
it replaces (on Windows, which has no such permissions, it does not).  The
temporary file's name is a dot, the name of the target, a hyphen,
hexadecimal digits and \code{.tmp} (for \code{x.parquet}:
\code{.x.parquet-1f3a2b7c9d.tmp}).  If anything fails or the write is
interrupted, the temporary file is removed and an existing file at
\code{path} is left as it was.  A process killed outright (by the system
when out of memory, say) cannot remove it: the next write to the same
\code{path} removes every file of exactly that form for \code{path}, while
it holds the lock (see below), and nothing else.  A write that runs longer
than two seconds in an interactive session shows a progress bar
(\code{options(oskelfile.progress = FALSE)} turns it off).  An interrupt,
or a time limit of \code{\link{setTimeLimit}} reached, stops the write
between column chunks.

While it writes, \code{write_parquet} holds a lock on the lock file
\code{paste0(path, ".lock")}, which it creates when missing.  A second
writer of the same path (in this or another process) fails at once with an
error naming the path; it does not wait.  The lock file exists only while a
write is under way: it is removed, still locked, when the write ends or
fails (a writer that finds its lock file removed or replaced after taking
the lock starts over, so two writers never hold different files).

\subsection{Partitioned writes}{
With \code{partition_by}, the rows are split by the distinct values of
those columns, and each partition is written as a file
\code{path/key1=v1/key2=v2/part-0.parquet}, the layout of Hive and of
DuckDB's \code{PARTITION_BY}, which readers of partitioned data take
(DuckDB's \code{read_parquet('path/**/*.parquet', hive_partitioning =
true)}).  The files do not hold the partition columns: the folder names
do.  Each file is written as a single file is, with the same arguments
(compression, row groups, metadata \dots); the package's key of each file
describes the file's own columns.  A partition's rows keep their order;
with \code{max_rows_per_file}, they are split into \code{part-0.parquet},
\code{part-1.parquet} \dots{} of at most that many rows.  The partitions
are written in the order of their keys (by the first key, then the next:
factors in the order of their levels, text in the C locale's byte order,
missing values last).  A data frame without rows writes an empty folder.

Values are written in folder names as follows: logicals as \code{true}
and \code{false}; integers in full; doubles with 15 significant digits as
C's \code{"\%.15g"} writes them (\code{1.5}, \code{100000},
\code{1e+20}, \code{1e-07}), or 17 when 15 do not give back the same
double (\code{0.30000000000000004}), \code{-0} as \code{0}, and
\code{NaN}, \code{Inf}, \code{-Inf}; dates as \code{YYYY-MM-DD} (whole
days); factors and strings as their text, in UTF-8 (text that is not
valid UTF-8 is an error).  A missing value's folder is
\code{key=__HIVE_DEFAULT_PARTITION__}; an empty string's is \code{key=}
(DuckDB reads it back as an empty string).  Keys and values are escaped as
Hive escapes them: the characters \code{/ \\ = \% : # ? " ' * [ ] \{ ^}
and the control characters 0x01 to 0x1F and 0x7F are written \code{\%XX}
(upper-case hexadecimal: \code{a/b} is \code{a\%2Fb}); other characters,
non-ASCII ones too, are written as they are.  A value \code{.} or
\code{..} is written \code{\%2E} or \code{\%2E\%2E}; text that readers
take for a missing value (\code{__HIVE_DEFAULT_PARTITION__}, and
\code{null} in any case, which DuckDB takes for one) has its first
character escaped (\code{\%6Eull}), so that it reads back as text.  No
value can name a folder outside \code{path}.  Read back
(\code{\link{read_parquet}} of the folder), a partition column is typed
from its folder names as readers of partitioned data type them: integer,
double, Date or else character, so logicals and factors read back as
character, and doubles that are whole numbers as integers.  DuckDB decodes these escapes
in values but not in keys (a column \code{a=b} is read back as
\code{a\%3Db}).

With \code{existing = "error"} or \code{"overwrite"}, the whole folder is
first written under a temporary name beside \code{path} (a dot, the
folder's name, a hyphen, hexadecimal digits and \code{.tmp}), then renamed
in: an existing \code{path} is renamed away first (to the same name
ending in \code{.old}) and removed once the new folder is in.  A reader
sees the old folder or the new one (or, for the moment between the two
renames, none); if anything fails, the temporary folder is removed and
\code{path} is as it was.  With \code{existing = "append"}, the files are
written into the folders of \code{path} (made when missing) under names
no file there has: \code{part-}, hexadecimal digits of the time, the
process id and a random number, a hyphen, the file's number and
\code{.parquet} (\code{part-65f1a2b31c2b3a4d5e-0.parquet}); no file that
is there is changed.  A failed append leaves the files it has written.
A partitioned write holds the lock of \code{paste0(path, ".lock")} (see
below) for the whole folder; what a write killed outright left
(temporary folders and files of the forms above, and an old folder once
\code{path} is there again) is removed by the next write while it holds
the lock.
}

Errors are conditions of class \code{"oskelfile_error"} (then
\code{"error"}, \code{"condition"}) and of one of these classes:
\code{"oskelfile_error_argument"} for an argument or a column value that
cannot be written (each case above), \code{"oskelfile_error_io"} when the
lock file or the temporary file cannot be created or written, the file
cannot be renamed over \code{path}, another writer holds the lock, the
folder or the file is not writable, a folder cannot be made or renamed,
\code{path} exists for a partitioned write with \code{existing =
"error"} (or is a file to append to), or the system refuses memory, and
\code{"oskelfile_error_unsupported"} for a compression this build does not
write (\code{"brotli"}, and \code{"zstd"} without libzstd).  An interrupt
stays an interrupt, and a time limit's error is R's own.  Errors and
warnings show no call of the package's internal functions.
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
