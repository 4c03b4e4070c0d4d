// The operating system's file calls, in one place.  This is the POSIX
// layer (platform_posix_core.cpp); a Windows layer provides the same
// functions.  R-free: descriptors, status, positioned reads, the lock on
// byte 0 of a lock file, appending writes.
#ifndef OKF_PLATFORM_H
#define OKF_PLATFORM_H

// What the file routines need from a file's status.  device and node
// together name the file itself, whatever name reaches it: two statuses
// with both equal are of the same file (while it exists).  On POSIX they
// are st_dev and st_ino; on Windows the volume serial number and the file
// index.
struct okf_file_status {
  bool regular;  // a regular file
  double size;   // st_size, in bytes
  unsigned long long device;
  unsigned long long node;
};

// Status by name / by descriptor.  0 on success, else the errno value.
int okf_stat_name(const char *name, okf_file_status *st);
int okf_stat_fd(int fd, okf_file_status *st);

// Opens a file read-only, not inherited by child processes.  The descriptor,
// or -1 with errno set.
int okf_open_read(const char *name);

// Opens (creating it empty, owner read and write, when missing) a lock file
// read-write, not inherited by child processes.  -1 with errno set.
int okf_open_lock(const char *name);

// Opens an existing file write-only for appending, not inherited by child
// processes.  -1 with errno set.
int okf_open_append(const char *name);

// Writes n bytes at the descriptor's position, in pieces of at most 2^30
// bytes, retrying when interrupted.  0 when all were written, else the errno
// value.
int okf_write_all(int fd, const void *src, unsigned long long n);

// Reads up to `want` bytes at `offset` into dest, in pieces of at most 2^30
// bytes, retrying when interrupted; stops early only at the end of the file.
// The count read, or -1 with errno set.  want <= 0 reads nothing.
double okf_read_at(int fd, void *dest, double want, double offset);

void okf_close(int fd);

// Removes the name of a file (not a directory).  0 on success, else the
// errno value.  A descriptor still open on the file keeps working.
int okf_remove(const char *name);

// The system's text for an error number.
const char *okf_error_text(int err);

// Takes an exclusive lock on byte 0 of the file behind fd without waiting.
// The lock belongs to this open file, so another descriptor of this process
// cannot take it either.
enum okf_lock_result { OKF_LOCKED, OKF_LOCK_BUSY, OKF_LOCK_FAILED };
okf_lock_result okf_lock_byte0(int fd, unsigned long *code);
// Releases that lock; failure is ignored.
void okf_unlock_byte0(int fd);

#endif
