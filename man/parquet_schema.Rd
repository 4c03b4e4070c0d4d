\name{parquet_schema}
\alias{parquet_schema}
\title{Columns of a Parquet file}
\description{
Reads the footer of a Parquet file and lists its schema as a tree: every
column and every group (list, map or struct) with its types and what
\code{\link{read_parquet}} makes of it.
}
\usage{
parquet_schema(path)
}
\arguments{
  \item{path}{the path of a Parquet file, a raw vector of a file's bytes,
    or several files as \code{\link{read_parquet}} takes them (a vector of
    paths, a folder, a glob).
  Of several files, the rows of each file's schema, with a first column
  \code{file}.}
}
\details{
Only the footer of the file is read.  The rows follow the schema depth
first: a group, then everything inside it, then the next.  A file without
groups gives one row per column, all of depth 1.

A group annotated LIST reads as a list column, one annotated MAP as a list
column of data frames of \code{key} and \code{value}, any other group as a
data frame column (a struct).  A list's or map's repeated group holds its
entries and is not a value of its own: its \code{r_type} is \code{NA}.
Lists written by older writers (without the middle group, or whose repeated
group is the element itself) are read by the format's rules for them; a
repeated column or group outside any LIST or MAP group is a list of itself
(\code{"list of integer"}, \code{"list of data.frame"}).  The \code{r_type}
of a column inside a list is that of the list's elements.
}
\value{
A data frame with one row per column or group below the schema's root and
the columns
\item{name}{the column's or group's name; inside groups, the names of its
  path joined by dots.}
\item{physical_type}{the Parquet physical type, such as \code{"INT32"} or
  \code{"BYTE_ARRAY"}; \code{NA} for a group.}
\item{logical_type}{the logical type (for example \code{"DECIMAL(9,2)"} or
  \code{"TIMESTAMP(MICROS,UTC)"}), or the converted type of older writers
  (for example \code{"UTF8"}); for groups \code{"LIST"}, \code{"MAP"} or
  \code{"MAP_KEY_VALUE"}; \code{NA} when there is none.}
\item{repetition}{\code{"REQUIRED"}, \code{"OPTIONAL"} or \code{"REPEATED"}.}
\item{r_type}{the R type \code{\link{read_parquet}} reads the column as
  (with its default arguments): \code{"logical"},
  \code{"integer"}, \code{"double"}, \code{"character"}, \code{"Date"},
  \code{"POSIXct"}, \code{"hms"} (TIME), \code{"list of raw"},
  \code{"interval"} (a data frame column of months, days and milliseconds),
  or \code{"unsupported (...)"} saying why it cannot be read; for a column
  the file's \code{"oskelfile.r"} key describes, what the key restores:
  \code{"factor"}, \code{"integer64"}, \code{"difftime"} or \code{"hms"}.
  For groups: \code{"list"} (LIST, MAP), \code{"data.frame"} (a struct),
  \code{"list of ..."} (a repeated group outside lists and maps),
  \code{NA} (the repeated group of a list's or map's entries) or
  \code{"unsupported (...)"} (for example
  \code{"unsupported (a LIST group with 2 fields)"}).}
\item{depth}{1 for a top-level column or group, 2 for what is inside it,
  and so on.}
A file that is not a readable Parquet file, or whose footer is damaged or
encrypted, raises an error.
}
\seealso{\code{\link{read_parquet}}, \code{\link{parquet_metadata}}}
\examples{
parquet_schema(system.file("extdata", "cities.parquet", package = "oskelfile"))
}
