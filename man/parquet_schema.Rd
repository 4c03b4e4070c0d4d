\name{parquet_schema}
\alias{parquet_schema}
\title{Columns of a Parquet file}
\description{
Reads the footer of a Parquet file and lists its leaf columns with their
types and the R type each column reads as.
}
\usage{
parquet_schema(path)
}
\arguments{
  \item{path}{the path of a Parquet file: a character string.}
}
\details{
Only the footer of the file is read.  A column inside groups (a struct) is
listed by its path; repeated columns (lists and maps) are listed with an
\code{r_type} of \code{"unsupported (repeated)"}.
}
\value{
A data frame with one row per leaf column and the columns
\item{name}{the column's name; for a column inside groups, the names of its
  path joined by dots.}
\item{physical_type}{the Parquet physical type, such as \code{"INT32"} or
  \code{"BYTE_ARRAY"}.}
\item{logical_type}{the logical type (for example \code{"DECIMAL(9,2)"} or
  \code{"TIMESTAMP(MICROS,UTC)"}), or the converted type of older writers
  (for example \code{"UTF8"}); \code{NA} when the column has none.}
\item{repetition}{\code{"REQUIRED"}, \code{"OPTIONAL"} or \code{"REPEATED"}.}
\item{r_type}{the R type \code{\link{read_parquet}} reads the column as
  (with its default arguments): \code{"logical"},
  \code{"integer"}, \code{"double"}, \code{"character"}, \code{"Date"},
  \code{"POSIXct"}, \code{"hms"} (TIME), \code{"list of raw"},
  \code{"interval"} (a data frame column of months, days and milliseconds),
  or \code{"unsupported (...)"} saying why it cannot be read; for a column
  the file's \code{"oskelfile.r"} key describes, what the key restores:
  \code{"factor"}, \code{"integer64"}, \code{"difftime"} or \code{"hms"}.}
A file that is not a readable Parquet file, or whose footer is damaged or
encrypted, raises an error.
}
\seealso{\code{\link{read_parquet}}, \code{\link{parquet_metadata}}}
\examples{
parquet_schema(system.file("extdata", "cities.parquet", package = "oskelfile"))
}
