#include "contract/regular_file.h"

#include <fcntl.h>

#include <cerrno>

namespace contract {

UniqueFd open_regular(const std::string& path, int* err, struct stat* st) {
  struct stat before;
  // Looked at first, so that a device node is never opened at all.
  if (::stat(path.c_str(), &before) != 0) {
    *err = errno;
    return UniqueFd();
  }
  if (st) *st = before;
  if (!S_ISREG(before.st_mode)) {
    *err = kNotRegularFile;
    return UniqueFd();
  }
  // Non-blocking: the path may have been replaced by a FIFO since.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat after;
  if (!fd || fstat(fd.get(), &after) != 0) {
    *err = errno;
    return UniqueFd();
  }
  if (st) *st = after;
  if (!S_ISREG(after.st_mode)) {
    *err = kNotRegularFile;
    return UniqueFd();
  }
  return fd;
}

}  // namespace contract
