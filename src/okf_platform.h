// The operating system's file calls, in one place.  Two layers provide
// these functions, chosen at compile time: platform_win32_core.cpp where
// _WIN32 is defined, platform_posix_core.cpp everywhere else; each file
// compiles to nothing on the other's systems.  Nothing else in the library
// includes a system header for files.  R-free: descriptors, status,
// positioned reads, the lock on byte 0 of a lock file, files created and
// written, permissions copied, renames.
//
// Names are the bytes R gives as native, which on Windows (R 4.2 and
// later) is UTF-8: the Windows layer converts them to UTF-16 and uses the
// runtime's wide-character calls, so names of any script work; a name that
// is not UTF-8 is read in the process's ANSI code page.  Error numbers are
// the C runtime's errno values on both layers (Windows errors of calls made
// directly are mapped to the nearest errno value).
//
// Descriptors given to these functions must be open.  On Windows a
// descriptor that is not open goes to the runtime's invalid-parameter
// handler, which may end the process; on POSIX the call fails with EBADF.
//
// Where Windows differs:
// - The runtime opens files without delete sharing: while a descriptor of
//   a file is open (in any process, or any handle opened without delete
//   sharing), its name can be neither removed nor replaced by a rename
//   (EACCES).
// - A directory cannot be opened: okf_open_read and okf_open_lock fail
//   with EACCES (POSIX opens one for reading, and says EISDIR for a lock
//   file); okf_remove of one is EACCES (POSIX: EISDIR).
// - There are no FIFOs: nothing in an open can wait.
// - okf_read_at positions the descriptor, then reads; POSIX reads at the
//   offset without moving it.  Callers use only positioned reads.
// - Byte-range locks are mandatory: while byte 0 is locked, other handles
//   cannot read or write it (nothing reads a lock file's contents).
#ifndef OKF_PLATFORM_H
#define OKF_PLATFORM_H

// What the file routines need from a file's status.  device and node
// together name the file itself, whatever name reaches it: two statuses
// with both equal are of the same file (while it exists).  On POSIX they
// are st_dev and st_ino; on Windows the volume serial number and the 64-bit
// file index of GetFileInformationByHandle (on file systems with 128-bit
// file ids, such as ReFS, the index may not be unique).  Status by name on
// Windows reads them through a handle opened after _wstat64, so a file
// replaced between the two calls shows the new file's identity with the
// old one's type and size; callers use either the identity or the type and
// size.  A file that is not regular may show 0 and 0 there.
struct okf_file_status {
  bool regular;  // a regular file
  double size;   // st_size, in bytes
  unsigned long long device;
  unsigned long long node;
};

// Status by name / by descriptor (_wstat64 / _fstat64 on Windows).  0 on
// success, else the errno value.
int okf_stat_name(const char *name, okf_file_status *st);
int okf_stat_fd(int fd, okf_file_status *st);

// Opens a file read-only, not inherited by child processes.  The descriptor,
// or -1 with errno set.  Windows: _O_RDONLY | _O_BINARY | _O_NOINHERIT.
int okf_open_read(const char *name);

// Opens (creating it empty, owner read and write, when missing) a lock file
// read-write, not inherited by child processes.  -1 with errno set.
// Windows: _O_RDWR | _O_CREAT | _O_NOINHERIT | _O_BINARY, _S_IREAD | _S_IWRITE.
int okf_open_lock(const char *name);

// Creates a new file (owner, group and others may read and write, less
// the process's umask on POSIX) and opens it write-only, not inherited by
// child processes; fails with EEXIST when the name exists, whatever it
// names.  -1 with errno set.  Windows: _O_WRONLY | _O_CREAT | _O_EXCL |
// _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE.
int okf_open_create(const char *name);

// Renames a file, replacing the file `to` names when there is one (in one
// step on POSIX: `to` names the old file or the new one, never nothing).
// 0 on success, else the errno value.  Windows: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, which replaces no directory and, like POSIX,
// moves no file to another volume's name.
int okf_rename(const char *from, const char *to);

// Gives the file open as fd the permission bits (read, write and execute of
// owner, group and others; not set-id or sticky bits) of the regular file
// `name`, when there is one: a file written to replace `name` keeps its
// permissions.  0 on success and when `name` is missing or not a regular
// file; else the errno value (a file system that has no permissions, say).
// Windows does nothing and returns 0: a file there has no such bits, only
// a read-only attribute, which the new file does not take (write_parquet
// refuses to replace a file this user cannot write).
int okf_copy_mode(const char *name, int fd);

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
// errno value.  On POSIX a descriptor still open on the file keeps working;
// on Windows an open file is not removed (EACCES, see above), so a lock
// file that its holder removes before the unlock stays there until
// okf_remove_unused_lock.
int okf_remove(const char *name);

// Called with the name of a lock file its holder has just unlocked and
// closed.  Windows removes the name if no process has the file open (an
// open file cannot be removed there, so a file in use stays, and removing
// one nobody uses is harmless).  POSIX does nothing: there the holder
// removes the name while it still holds the lock.
void okf_remove_unused_lock(const char *name);

// The system's text for an error number.
const char *okf_error_text(int err);

// Takes an exclusive lock on byte 0 of the file behind fd without waiting.
// The lock belongs to this open file, so another descriptor of this process
// cannot take it either.  On failure *code is the system's number: errno
// on POSIX (EAGAIN or EACCES: busy), GetLastError on Windows
// (ERROR_LOCK_VIOLATION or ERROR_IO_PENDING: busy; LockFileEx on the
// handle behind fd).  Closing the descriptor releases the lock, but on
// Windows not necessarily at once: release it first.
enum okf_lock_result { OKF_LOCKED, OKF_LOCK_BUSY, OKF_LOCK_FAILED };
okf_lock_result okf_lock_byte0(int fd, unsigned long *code);
// Releases that lock; failure is ignored.
void okf_unlock_byte0(int fd);

#endif
