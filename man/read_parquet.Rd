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
             verify = c("none", "file", "blocks"), max_size = Inf,
             factors = FALSE, int64 = c("double", "integer64", "character"),
             tz = "UTC", filter = NULL, hive = TRUE, union = TRUE)
}
\arguments{
  \item{path}{what to read: the path of a Parquet file; a character vector
    of file paths; a folder (every \file{*.parquet} file below it, at any
    depth, in bytewise order of their paths; entries whose names start with
    \file{.} or \file{_}, such as \file{_SUCCESS} and \file{_delta_log},
    are skipped, and a folder reached twice through symbolic links is
    walked once); a glob (\code{"data/*.parquet"}: \code{*} and \code{?}
    within a folder level, \code{[...]} a class, \code{**} any number of
    levels); or a raw vector holding one file's bytes (read in memory,
    without a temporary file).  Several files read as one data frame:
    see \emph{Datasets}.}
  \item{columns}{\code{NULL} for every column, or the columns to read, in the
    order wanted: a character vector of names or a vector of 1-based
    positions of the top-level columns.  A name may also be the path of a
    field inside a struct, its names joined with dots (\code{"s.a"}, as
    \code{\link{parquet_schema}} lists it): that field is then a column of the
    result, named by the path.  A list or map column is read whole (a path
    into one is refused).  Only the chunks of these columns are read, so
    reading one column of many costs about that column's share of the file,
    and a file whose unsupported columns are left out can still be read.}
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
  \item{max_size}{the largest file size, in bytes, to accept: a number, 0
    or more.}
  \item{factors}{\code{TRUE} or \code{FALSE}: whether string columns that are
    dictionary encoded (in at least one of the chunks read) read as factors.
    The levels are the values of the dictionaries of the row groups read, in
    the order first seen (values no row uses included), then the values
    outside the dictionaries (pages written without one) in the order of
    their rows.  String columns without a dictionary read as character.
    Columns whose factor levels the file stores (see \emph{R types kept in
    the file}) read as those factors whatever \code{factors} is.}
  \item{int64}{how 64-bit integer columns (INT64 without a logical type, or
    with the INTEGER(64) type, signed or unsigned; not timestamps, times or
    decimals) read: \code{"double"}, the nearest double (exact up to
    2^53); \code{"integer64"}, the \code{integer64} class of the bit64 package
    (which must be installed); \code{"character"}, the exact decimal text of
    each value (NA for a null).  An integer64 NA is the value -2^63, so a
    stored -2^63 reads as NA, with a warning naming the column; an unsigned column holding a value of 2^63 or
    more cannot be read as integer64 (an error, also when the value is only
    in a dictionary).  When \code{int64} is not given, columns the file
    stores as integer64 read as integer64 if bit64 is installed (as doubles
    otherwise), the others as doubles.}
  \item{tz}{the time zone (a name of \code{\link{OlsonNames}()}, or
    \code{""} for the session's) of timestamps stored as wall-clock times
    (TIMESTAMP with isAdjustedToUTC false, \dQuote{without time zone}): they
    read as the times in \code{tz} that show the stored wall clock,
    fractions of a second kept.  The default, \code{"UTC"}, reads the
    wall clock as UTC.  A wall-clock time that \code{tz} skips (clocks going
    forward) reads as R's own conversion of local times makes it (on most systems an
    hour later: 02:30 on the night New York moves to summer time reads as
    03:30 EDT); one that occurs twice (clocks going back) as one of the
    two.  Timestamps that are instants (isAdjustedToUTC true, the legacy
    TIMESTAMP_MILLIS and TIMESTAMP_MICROS, INT96) are not affected.}
  \item{filter}{\code{NULL}, or an R expression over the columns, such as
    \code{year >= 2024 & country \%in\% c("NL", "BE")}: only the rows for
    which it is \code{TRUE} are kept (see \emph{Filters}).}
  \item{hive}{\code{TRUE} to read folder levels named \code{key=value}
    as columns (see \emph{Datasets}).}
  \item{union}{with several files, \code{TRUE} to read the union of their
    columns (a column a file lacks is \code{NA} in its rows);
    \code{FALSE} to require that every file has the same columns.}
}
\details{
Supported: required and optional columns, and nested columns of any depth:
\itemize{
  \item a LIST is a list-column: each element a vector of the element's R type
    (a list of INT32 gives integer vectors, of strings character vectors, of
    DATE \code{Date} vectors, a list of lists a list), \code{NULL} for a null
    list, a zero-length vector for an empty one, \code{NA} for a null element;
  \item a MAP is a list-column of data frames with the columns \code{key} and
    \code{value} (\code{key} alone for a map without values), \code{NULL} for
    a null map;
  \item a struct (a group that is neither) is a data frame column whose columns
    are its fields, \code{NA} in each field where the struct is null (a list
    inside it \code{NULL});
  \item any nesting of these: a list of structs is a list of data frames, a
    struct of lists a data frame with list-columns.
}
Inside lists and maps values convert as in flat columns (\code{int64},
\code{tz}; decimals as doubles), except that \code{factors} does not apply.
The older forms of lists and maps that the Parquet format still allows are
read as lists and maps too: two-level lists, repeated fields without a LIST
annotation (each is a list), MAP_KEY_VALUE groups.  Levels that contradict
each other or the schema are an error of class
\code{oskelfile_error_damaged} naming the column, row group and page.
Data pages of versions 1 and 2 and dictionary pages; the
encodings PLAIN, PLAIN_DICTIONARY, RLE_DICTIONARY, RLE (booleans),
DELTA_BINARY_PACKED, DELTA_LENGTH_BYTE_ARRAY, DELTA_BYTE_ARRAY and
BYTE_STREAM_SPLIT; the codecs UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4_RAW, LZ4
(Hadoop framing, or a plain block) and BROTLI (when the package was built with
the system's Brotli decoder, libbrotlidec).  Page CRC-32 checksums are checked
when present.

Types: BOOLEAN as logical; INT32 as integer (DATE as \code{Date}, UINT_32 as
double; a column holding -2147483648, which an R integer cannot hold as it is
R's \code{NA}, as double when a row group read holds it); INT64 as double, rounded to the nearest double beyond 2^53, or as
integer64 or text (see \code{int64}); TIMESTAMP of any unit and INT96 as
\code{POSIXct}: instants with time zone \code{"UTC"} (or the one the file
stores for the column), timestamps without time zone as wall-clock times in
\code{tz}; TIME as seconds since midnight of class
\code{c("hms", "difftime")} with units \code{"secs"} (printed as a time of day
when the hms package is loaded, as a plain \code{difftime} otherwise); FLOAT
and DOUBLE as double; BYTE_ARRAY strings (STRING, ENUM, JSON) as character (or factors, see
\code{factors}) and other BYTE_ARRAY values as a list of raw vectors
(\code{NULL} for a null);
DECIMAL of any physical type as the double nearest to the decimal value; UUID
as character; FLOAT16 as double; INTERVAL as a data frame column with columns
\code{months}, \code{days} and \code{millis}, whole numbers stored as
unsigned 32-bit counts and read as doubles (an R integer cannot hold them all);
the null logical type as logical NA;
FIXED_LEN_BYTE_ARRAY without a logical type as a list of raw vectors.  Other
types and encodings, and encrypted files, give an error.

\subsection{R types kept in the file}{
A file may store, in its key-value metadata under the key
\code{"oskelfile.r"}, what its columns and the data frame were in R beyond
their Parquet types: that a column was a factor and whether it is ordered
(with its levels, unused ones included, when the file's dictionaries do not
hold them, and the place of an \code{NA} level), the time zone of
\code{POSIXct} columns, that a column was \code{bit64::integer64}, the
class and units of a \code{difftime} or \code{hms} and what its numbers
count, that a column was \code{AsIs}, and other attributes of a column
that are logical, integer, double or character vectors (with their names);
of the data frame its class (a tibble or a \code{data.table}), its row names
and its attributes.  Inside nested columns the same is kept of each leaf's
values (under the leaf's dotted path, e.g. \code{"tags.list.element"} for a
list of factors) and of each group (a data frame column's class, as a
tibble, or a list's \code{AsIs}), so that \code{write_parquet()} and
\code{read_parquet()} give back \code{identical()} nested columns.  The
value is a JSON text:
\preformatted{{"version":1,"columns":[
  {"name":"f","class":"factor","ordered":false,"na_level":3},
  {"name":"t","tzone":"Europe/Paris"},
  {"name":"i","class":"integer64"},
  {"name":"d","class":"difftime","units":"days","count":"units"},
  {"name":"x","attributes":{"label":{"type":"character","value":["Age"]}}}],
 "frame":{"class":["tbl_df","tbl","data.frame"]}}}
(NA is \code{null}; non-finite doubles are the strings \code{"NaN"},
\code{"Inf"} and \code{"-Inf"}).  \code{read_parquet} restores these:
a factor column gets its levels (the stored ones, else its dictionary's in
order; missing values are the \code{NA} level's rows when it has one; when a
value is not among stored levels, or they repeat, it reads as character,
with a warning); a timestamp that is an instant gets the stored time zone;
a 64-bit integer column reads as integer64 (see \code{int64}); a
\code{difftime} or \code{hms} gets its class and units back from its count
(whatever \code{int64} is) or its seconds; an \code{AsIs} column its class;
the attributes are set.  The data frame gets its class back when the class's
package (tibble, data.table) is installed (else it is a \code{data.frame},
with a warning), its attributes, and its row names when the rows read are
the file's first ones (every row group, with or without \code{n_max}).  An
entry that does not fit its column's type is left out with a warning.  A
key that cannot be read gives the warning \dQuote{parquet: the file's
"oskelfile.r" metadata is damaged (...); it was ignored} (and one of a later
version a warning too) and the file reads as a file without it; fields and
classes this version does not know are ignored.
}

\subsection{Datasets}{
Several files (a vector of paths, a folder or a glob) read as one data
frame, their rows in the order of the files.  The files are opened one at a
time: their footers first, then each again for its chunks, which are read
straight into the one result (a file replaced in between is an error).
Columns are matched by name.  A column's type must be the same in every
file, except that integers and doubles read as doubles; a file of nulls only
fits any type.  A struct whose fields differ between files (a struct of
values and structs, without lists or maps below it) reads as one struct of
every field, matched by name in the order first seen, \code{NA} where a
file lacks one.  Other differences (of types, or of the shapes of lists and
maps) are errors naming the column and both files.  What the files'
\code{"oskelfile.r"} metadata stores of a column is taken from the first
file that stores something of it, that of the data frame from the first
file; row names are not restored.  \code{row_groups} needs a single file; \code{n_max}
counts the rows of all files.

Folder levels named \code{key=value} below the folder (below a glob's part
without wildcards; below the common folder of files named one by one) are
Hive partitions: each key becomes a column after the files' own, its values
percent-decoded and typed as other readers type them: integer when every
value is a whole number that fits, else double when every value is a
number, else Date when every value is \code{YYYY-MM-DD}, else character;
\code{__HIVE_DEFAULT_PARTITION__} is \code{NA}.  Files of a folder or glob
whose folders name different keys are an error.  A key that is also a
column of the files is read from the files, and must agree with the
folder's value.  An empty folder, or a glob that matches nothing, is an
error (the columns cannot be known).  A damaged or unreadable file is an
error naming the file: no partial data frame results.
}

\subsection{Filters}{
\code{filter} is an R expression evaluated on the rows read: names of
columns are the columns, every other name and call comes from the caller's
environment (as in \code{subset()} and dplyr's verbs); a quoted expression
(\code{quote(x > 1)}, \code{~ x > 1}, or a variable holding one) is taken
too.  The rows for which it is \code{TRUE} are kept (\code{NA} is not), so
the result is \code{subset()} of the read without the filter: of one file,
with the same row names; of several files, with rows numbered afresh.
\code{n_max} counts the rows the filter keeps.  The filter's columns are
read even when \code{columns} leaves them out.

Before reading, what the expression can be decided on is used to skip
work: comparisons (\code{==}, \code{!=}, \code{<}, \code{<=}, \code{>},
\code{>=}) of a column with a value, \code{\%in\%} values,
\code{is.na()}, \code{!}, \code{&} and \code{|}.  On partition columns
they skip whole files before they are opened; on a file's flat columns
they skip the row groups whose statistics (minimum, maximum, null count)
prove that no row can match, and, where the file has a page index (each
page's statistics and place), the pages of a row group that no row can
match: of the other columns only the pages holding the remaining rows are
read (in files of columns without lists or maps).  A damaged page index is
an error of a filtered read.  Anything else (other functions, one column
against another, a value that depends on other rows such as
\code{mean(x)}) decides nothing, and the expression is still evaluated on
every row read.  Strings compare bytewise in statistics: \code{<} and
\code{>} on strings skip only in the C collation and on ASCII text.
Values the expression takes from the caller's environment are evaluated
once more for the skipping.
}

A long read in an interactive session shows cli's progress bar after about
two seconds; \code{options(oskelfile.progress = FALSE)} turns it off.  An
interrupt, or a time limit of \code{\link{setTimeLimit}} reached (R's
error \dQuote{reached elapsed time limit}), stops the read between column
chunks, frees what the read holds and closes the file.
}
\section{Errors}{
Every error of \code{read_parquet()}, \code{write_parquet()},
\code{parquet_schema()} and \code{parquet_metadata()} is a condition of
class \code{"oskelfile_error"} and of one of these classes, so that a caller
can handle each kind with \code{tryCatch()}:
\describe{
  \item{\code{oskelfile_error_damaged}}{the file's bytes break the Parquet
    format (a bad magic number, a damaged footer or page, a failed CRC-32).}
  \item{\code{oskelfile_error_unsupported}}{a valid file uses something this
    package does not read (an encrypted file, a codec or type it does not
    know, more rows than a data frame holds).}
  \item{\code{oskelfile_error_io}}{the system refused an open, read, write,
    lock or rename, or memory.}
  \item{\code{oskelfile_error_argument}}{an argument the function cannot use
    (a column the file does not have, a value \code{write_parquet()} cannot
    write).}
}
The classes come before \code{"error"} and \code{"condition"}; the message
starts with \code{"parquet: "}.  The condition's call is \code{NULL} (or
the exported function's call): never one of the package's internal
functions.
}
\value{
A \code{data.frame} with one column per selected leaf column, of the R
types given in \emph{Details}: in brief, BOOLEAN logical; INT32 integer;
INT64 double (or integer64 or character, see \code{int64}); FLOAT, DOUBLE,
DECIMAL double; strings character (or factor, see \code{factors}); DATE
\code{Date}; TIMESTAMP and INT96 \code{POSIXct} (instants in \code{"UTC"}
or the stored time zone, wall-clock times in \code{tz}); TIME \code{hms};
what the file's \code{"oskelfile.r"} key stores is restored.  With
\code{verify = "file"} or \code{"blocks"} it has an attribute \code{"sha256"}:
the SHA-256 of the file as read, in lower-case hexadecimal.
}
\seealso{\code{\link{parquet_schema}}, \code{\link{parquet_metadata}}}
\examples{
f <- system.file("extdata", "cities.parquet", package = "oskelfile")
parquet_schema(f)
read_parquet(f)
tryCatch(read_parquet(f, columns = "nope"),
         oskelfile_error_argument = function(e) conditionMessage(e))
read_parquet(f, columns = c("country", "temp_c"))
read_parquet(f, columns = 1:2, n_max = 2)
}
