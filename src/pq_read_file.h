// What other routines use of the reader's open files (pq_read_file.cpp).
#ifndef PQ_READ_FILE_H
#define PQ_READ_FILE_H

#include "okf.h"
#include "pq_file_reader_core.h"

// The open file behind a file pointer of C_okf_pq_open's result; raises
// (classed) when it is not one or has been closed.
okf_pq_file *okf_pq_file_of(SEXP xp);

// The same, for a file whose descriptor may be closed (C_okf_pq_detach):
// its footer only.
okf_pq_file *okf_pq_footer_of(SEXP xp);

#endif
