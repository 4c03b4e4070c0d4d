\name{parquet_metadata}
\alias{parquet_metadata}
\title{File facts and column chunks of a Parquet file}
\description{
Reads the footer of a Parquet file: how many rows and row groups it has, the
writer, its key-value metadata, and one row per column chunk with its codec,
encodings, sizes, null count and minimum and maximum.
}
\usage{
parquet_metadata(path)
}
\arguments{
  \item{path}{the path of a Parquet file, a raw vector of a file's bytes,
    or several files as \code{\link{read_parquet}} takes them (a vector of
    paths, a folder, a glob).
  Of several files: \code{num_rows} and \code{num_row_groups} count all
  files; a data frame \code{files} (\code{file}, \code{num_rows},
  \code{num_row_groups}, \code{created_by}, \code{version}) replaces
  \code{created_by} and \code{version}; \code{key_value} is the first
  file's; \code{columns} has a first column \code{file}.}
}
\details{
Only the footer of the file is read.  Minimum and maximum come from the
chunk's statistics: the current fields when the writer wrote them, the older
ones only for types whose order they follow (booleans, signed integers,
floating point), as values of the column's R type (see
\code{\link{parquet_schema}}; for a column inside a list, its elements'); \code{NULL} where the file has none or they
cannot be read as such a value (statistics are advisory and never an error).
}
\value{
A list:
\item{num_rows}{the file's row count (the sum over its row groups).}
\item{num_row_groups}{the number of row groups.}
\item{created_by}{the writer's name and version as it wrote it, or \code{NA}.}
\item{version}{the format version the footer states.}
\item{key_value}{the file's key-value metadata as a named character vector
  (\code{NA} for a key without value).}
\item{columns}{a data frame with one row per column chunk (of the leaf
  columns: a list's or struct's columns have chunks, the groups do not), row
  group by row group: \code{row_group} (1-based), \code{column} (the name as
  \code{\link{parquet_schema}} gives it), \code{physical_type}, \code{codec},
  \code{encodings} (names joined by commas), \code{compressed_size} and
  \code{uncompressed_size} (bytes), \code{num_values}, \code{null_count}
  (\code{NA} when not stated), and the list columns \code{min} and \code{max}.}
}
\seealso{\code{\link{parquet_schema}}, \code{\link{read_parquet}}}
\examples{
m <- parquet_metadata(system.file("extdata", "cities.parquet", package = "oskelfile"))
m$num_rows
m$columns[, c("column", "codec", "encodings", "null_count")]
}
