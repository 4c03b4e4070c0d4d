// What other routines use of the verified file handles and file names
// (files.cpp).
#ifndef OKF_FILES_H
#define OKF_FILES_H

#include "okf.h"

// Reads exactly `length` bytes at `offset` of the open handle (the "handle"
// element of C_okf_vopen's result) into out, with the guards the handle was
// opened with.  Never raises: returns false with the message in msg when the
// handle is not open, the range is outside the file's size at open, the read
// fails or the file changed.  May take R_alloc scratch (which can raise only
// when R has no memory: call it with no C++ object alive).
bool okf_vfile_read(SEXP handle, double offset, double length, unsigned char *out,
                    char (&msg)[OKF_MSG_MAX]);

// A handle like C_okf_vopen's result over the bytes of a raw vector (kept
// alive by the handle; R must not change them while it is open): list(handle,
// size, sha256).  verify 1 or 2 gives the bytes' digest (memory needs no
// block checks).  Raises only when R has no memory.
SEXP okf_vopen_bytes(SEXP bytes, int verify);

// The file's size at open, or -1 when the handle is not open.
double okf_vfile_size(SEXP handle);

// True when path is one string, not NA.
bool okf_is_path(SEXP path);

// The file name of such a path: native encoding, "~" expanded, copied to
// transient memory.
const char *okf_file_name(SEXP path);

#endif
