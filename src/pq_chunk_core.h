// The column-chunk reader's former header: the reader is now
// pq_column_reader_core.h, which this includes for the files that still
// name this one (pq_schema_core.h).  New code includes
// pq_column_reader_core.h.
#ifndef PQ_CHUNK_CORE_H
#define PQ_CHUNK_CORE_H

#include "pq_column_reader_core.h"

#endif
