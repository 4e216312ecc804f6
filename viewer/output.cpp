#include "viewer/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tivanview {

bool Output::open(const std::string& path, std::string& error) {
  // No O_TRUNC yet: what the name is must be known before anything in it
  // is lost. O_NONBLOCK: a FIFO without a reader is refused, not waited on.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  if (fd.get() < 0) {
    error = errno == ELOOP ? "a symbolic link: not followed" : std::strerror(errno);
    if (errno == ENXIO) error = "a FIFO with no reader";
    return false;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    if (ftruncate(fd.get(), 0) != 0) {
      error = std::strerror(errno);
      return false;
    }
  } else if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  // Writes block as usual from here on.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = std::strerror(errno);
    return false;
  }
  fd_ = std::move(fd);
  path_ = path;
  regular_ = S_ISREG(st.st_mode);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  return true;
}

bool Output::close() {
  const int fd = fd_.release();
  return fd < 0 || ::close(fd) == 0;
}

void Output::discard() {
  fd_.reset();
  if (!regular_ || path_.empty()) return;
  // Only while the name is still the file this export wrote: another file
  // may have taken it since (a moved output, a shared folder).
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
    unlink(path_.c_str());
}

}  // namespace tivanview
