// Opening a log to go on with it: the file's whole rows stay, a torn end
// left by a power cut is cut off, and the rows of the new run follow.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contract/log_row.h"
#include "contract/run_list.h"
#include "contract/start_stamp.h"
#include "platform/files.h"

namespace platform::files {

namespace {

LogResume failed(LogResume r, int fd, int error) {
  if (fd >= 0) ::close(fd);
  r.fd = -1;
  r.error = error;
  return r;
}

int open_log(const char* name, const FileProbe& probe) {
  if (!probe.exists)
    return ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
  if (!probe.regular) {
    errno = EINVAL;
    return -1;
  }
  // Without blocking, so that a FIFO put there meanwhile fails at once.
  return ::open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}

// The attribute's text into out ("" when it has none or cannot be read).
void read_attribute(int fd, const char* name, char* out, size_t cap) {
  const ssize_t n = ::fgetxattr(fd, name, out, cap - 1);
  out[n > 0 ? n : 0] = '\0';
}

}  // namespace

LogResume resume(const char* name, const FileProbe& probe) {
  LogResume r;
  const int fd = open_log(name, probe);
  if (fd < 0) return failed(r, -1, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(r, fd, errno);
  if (!S_ISREG(st.st_mode)) return failed(r, fd, EINVAL);
  if (probe.exists && (static_cast<uint64_t>(st.st_dev) != probe.dev ||
                       static_cast<uint64_t>(st.st_ino) != probe.ino))
    return failed(r, fd, ESTALE);
  // One logger a log: a second one would write its rows over the first's.
  if (const int e = files::lock(fd, true)) return failed(r, fd, e);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return failed(r, fd, errno);

  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int64_t end = contract::whole_rows_end(size, [fd](uint64_t at, char* row) {
    return ::pread(fd, row, contract::kRowBytes, static_cast<off_t>(at)) ==
           static_cast<ssize_t>(contract::kRowBytes);
  });
  if (end == -1) return failed(r, fd, EILSEQ);
  if (end < 0) return failed(r, fd, EIO);
  if (static_cast<uint64_t>(end) < size) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0 || ::fdatasync(fd) != 0)
      return failed(r, fd, errno);
    r.cut_bytes = size - static_cast<uint64_t>(end);
  }
  if (::lseek(fd, static_cast<off_t>(end), SEEK_SET) != static_cast<off_t>(end))
    return failed(r, fd, errno);
  r.rows = static_cast<uint64_t>(end) / contract::kRowBytes;

  read_attribute(fd, contract::kStartStampAttribute, r.start, sizeof r.start);
  read_attribute(fd, contract::kRunsAttribute, r.runs, sizeof r.runs);
  // Written back as found: whether the new run's start can be kept.
  r.attribute_error =
      ::fsetxattr(fd, contract::kRunsAttribute, r.runs, std::strlen(r.runs), 0) == 0 ? 0 : errno;
  r.fd = fd;
  return r;
}

}  // namespace platform::files
