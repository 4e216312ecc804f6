// The log file on the real file system: opened without following links and
// without a window between the existence test and the open, rows appended
// whole and synced (a row that cannot be stored is cut back off), and a
// text kept in an extended attribute of the open file.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// What the existence test found under a name, the name itself and not what
// a link points to.
struct FileProbe {
  bool exists = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  bool regular = false;  // a regular file, not a FIFO, socket or device
};

// An opened file: its descriptor (or the fake machine's handle), or -1 and
// the errno of the failure.
struct FileOpen {
  int fd = -1;
  int error = 0;
};

// The calls that store a row. The system's own; a test derives from it to
// count them or make them fail.
class RowCalls {
 public:
  virtual ~RowCalls() = default;
  virtual ssize_t write(int fd, const void* buf, size_t len);
  virtual int fdatasync(int fd);
  virtual int ftruncate(int fd, off_t length);
  virtual off_t lseek(int fd, off_t offset, int whence);
};

// A log opened to go on with it (files::resume): its whole rows are kept,
// a torn end is cut off, and rows go on after the last whole one.
struct LogResume {
  int fd = -1;
  int error = 0;            // the errno of a failure; EILSEQ: not a log; EBUSY: in use
  uint64_t rows = 0;        // the whole rows it holds
  uint64_t cut_bytes = 0;   // the torn end cut off
  int attribute_error = 0;  // 0 when its attributes can be written
  char start[64] = {};      // user.tivan.start as found ("" when none)
  char runs[4096] = {};     // user.tivan.runs as found ("" when none)
};

namespace files {

// Whether anything stands under the name (lstat) and which file it is.
FileProbe probe(const char* name);

// Creates the file, locked (lock(), shared); fails (EEXIST) when anything, a link
// included, stands under the name by now.
FileOpen create(const char* name);

// One logger a log: takes the open file's lock (flock) for as long as it is
// open, shared or, with `alone`, exclusive; 0, or EBUSY when another holds
// it otherwise. A run that goes on with a log (resume) holds it alone, so
// that neither a second such run nor the form empties or writes over its
// rows, nor does it join a log the form has open; the form's own files are
// shared, so that it can open again a file it is still closing.
int lock(int fd, bool alone);

// Opens the file the probe found for writing, locked (lock(), shared), and, with
// `empty`, empties it (never a file another run holds: EBUSY, untouched).
// Links are not followed (ELOOP), nothing is created (ENOENT), and a file
// that is not the one the probe found fails (ESTALE) untouched. Only a
// regular file is a log (EINVAL for anything else, which is not opened): a
// FIFO that someone holds open without reading, a socket or a device would
// hold every write. A FIFO put in its place after the probe fails at once
// (ENXIO without a reader, ESTALE with one) instead of blocking.
FileOpen reopen(const char* name, const FileProbe& probe, bool empty = true);

// Writes the bytes at the file offset, retrying short and interrupted
// writes, then syncs them to the device. On any failure the file is cut back
// to where it ended before, so that it never holds part of a row. Returns 0
// or the errno of the failure. Special files that cannot be synced (a pipe, a
// terminal) count as synced once written.
int append(int fd, const char* data, size_t len, RowCalls& calls);
int append(int fd, const char* data, size_t len);

// Opens the log under the name to append to it: a new file when the probe
// found none (created, EEXIST when one appeared since), else the very
// regular file it found, as reopen() checks it. It is locked (flock) for as
// long as it is open: a log another run holds fails with EBUSY. A torn end after the last
// whole row is cut off and synced; the file offset is left at the end of
// the rows; the attributes are read, and written back to learn whether they
// can be.
LogResume resume(const char* name, const FileProbe& probe);

// Closes the descriptor; 0 or the errno.
int close(int fd);

// Stores the text in the extended attribute `name` of the open file; 0 or the
// errno (ENOTSUP where the file system keeps no user attributes).
int set_attribute(int fd, const char* name, const char* value);

}  // namespace files

}  // namespace platform
