#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

ssize_t RowCalls::write(int fd, const void* buf, size_t len) {
  return ::write(fd, buf, len);
}
int RowCalls::fdatasync(int fd) {
  return ::fdatasync(fd);
}
int RowCalls::ftruncate(int fd, off_t length) {
  return ::ftruncate(fd, length);
}
off_t RowCalls::lseek(int fd, off_t offset, int whence) {
  return ::lseek(fd, offset, whence);
}

namespace files {

namespace {

// The descriptor blocks again once it is open: rows are written whole.
int clear_nonblock(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return errno;
  return 0;
}

FileOpen failed(int fd, int error) {
  ::close(fd);
  return FileOpen{-1, error};
}

}  // namespace

int lock(int fd, bool alone) {
  if (::flock(fd, (alone ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? EBUSY : errno;
}

FileProbe probe(const char* name) {
  struct stat st;
  if (::lstat(name, &st) != 0) return FileProbe{};
  return FileProbe{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                   S_ISREG(st.st_mode)};
}

FileOpen create(const char* name) {
  const int fd = ::open(
      name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return FileOpen{-1, errno};
  if (const int e = lock(fd, false)) return failed(fd, e);
  return FileOpen{fd, 0};
}

FileOpen reopen(const char* name, const FileProbe& probe, bool empty) {
  if (!probe.exists) return FileOpen{-1, ENOENT};
  if (!probe.regular) return FileOpen{-1, EINVAL};
  // Without blocking, so that a FIFO with no reader fails at once instead of
  // hanging the caller. Appending: a file someone else cut short gets the
  // next row at its new end, never past it (a hole of NUL bytes).
  const int fd = ::open(name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FileOpen{-1, errno};
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(fd, errno);
  if (static_cast<uint64_t>(st.st_dev) != probe.dev ||
      static_cast<uint64_t>(st.st_ino) != probe.ino)
    return failed(fd, ESTALE);
  if (!S_ISREG(st.st_mode)) return failed(fd, EINVAL);
  if (const int e = lock(fd, false)) return failed(fd, e);  // before anything is emptied
  if (empty && ::ftruncate(fd, 0) != 0) return failed(fd, errno);
  if (const int e = clear_nonblock(fd)) return failed(fd, e);
  return FileOpen{fd, 0};
}

int append(int fd, const char* data, size_t len, RowCalls& calls) {
  // Where the last whole row ends, the file's end (an appending descriptor
  // writes there whatever its offset): a failed row is cut back to here. A
  // pipe or a terminal has no end and nothing to cut back.
  off_t whole = calls.lseek(fd, 0, SEEK_END);
  if (whole > 0 && len > 0 && whole % static_cast<off_t>(len) != 0) {
    // An earlier failed row could not be cut back (the device was failing):
    // it is cut now, so that this row follows the last whole one and the
    // rows stay in step.
    whole -= whole % static_cast<off_t>(len);
    while (calls.ftruncate(fd, whole) != 0)
      if (errno != EINTR) return errno;
    if (calls.lseek(fd, whole, SEEK_SET) != whole) return errno;
  }
  int error = 0;
  size_t done = 0;
  while (done < len) {
    const ssize_t n = calls.write(fd, data + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    if (n == 0) {
      error = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  while (error == 0 && calls.fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno != EINVAL && errno != EROFS) error = errno;
    break;
  }
  if (error != 0 && whole >= 0) {
    // The cut back itself may fail (the device is gone); the row's own error
    // is the one to report. The next row then finds the piece left (always
    // shorter than a row) and cuts it first.
    while (calls.ftruncate(fd, whole) != 0 && errno == EINTR) {
    }
    calls.lseek(fd, whole, SEEK_SET);
  }
  return error;
}

int append(int fd, const char* data, size_t len) {
  RowCalls system;
  return append(fd, data, len, system);
}

int close(int fd) {
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  return ::close(fd) == 0 ? 0 : errno;
}

int set_attribute(int fd, const char* name, const char* value) {
  return ::fsetxattr(fd, name, value, std::strlen(value), 0) == 0 ? 0 : errno;
}

}  // namespace files

}  // namespace platform
