/*
 * Keeps one channel's value file open and turns its text into an integer, beside the conversion
 * that integer later goes through. open has to succeed before read_raw has a descriptor to read;
 * refresh replaces the conversion alone, and same_file compares a path with the device and inode
 * noted by open.
 */
#include "tivand/iio_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tivand/sysfs_file.h"

namespace tivand {

std::string IioSource::file_name() const {
  return channel_.id.attr(channel_.processed ? "input" : "raw");
}

// Members change only once both the file and the conversion are had: on failure the new descriptor
// closes with the local fd, and an earlier file and conversion stay in place.
bool IioSource::open(const std::string& dir, const IioConversionOptions& asked, std::string* why,
                     int* err) {
  const std::string path = dir + "/" + file_name();
  struct stat st;
  contract::UniqueFd fd = open_regular(path, err, &st);
  if (!fd) {
    *why = "cannot open " + path + ": " + file_error_text(*err);
    return false;
  }
  IioConversion conv;
  if (!build_conversion(dir, channel_, asked, &conv, why, err)) return false;
  fd_ = std::move(fd);
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  conv_ = conv;
  has_conversion_ = true;
  return true;
}

void IioSource::close() {
  fd_.reset();
}

bool IioSource::same_file(const std::string& path) const {
  struct stat st;
  return fd_ && ::stat(path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

bool IioSource::refresh(const std::string& dir, const IioConversionOptions& asked, int* err) {
  std::string why;
  // Builds straight into conv_, unlike open, so after a failure has_conversion_ is what tells that
  // conv_ is not to be used.
  has_conversion_ = build_conversion(dir, channel_, asked, &conv_, &why, err);
  return has_conversion_;
}

std::optional<int64_t> IioSource::read_raw(PreadFn pread_fn, int* err) const {
  // A 64-bit value is at most 20 characters and a line end: a file that
  // fills the buffer holds something else.
  char buf[32];
  ssize_t n;
  do {
    // Offset 0 rereads the value from its start, with no seek between readings.
    n = pread_fn(fd_.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *err = errno;
    return std::nullopt;
  }
  // At most 31 bytes pass, which also leaves room for the terminator at buf[n].
  if (static_cast<size_t>(n) >= sizeof buf) {
    *err = EOVERFLOW;
    return std::nullopt;
  }
  buf[n] = '\0';
  if (channel_.processed) {
    int64_t v = 0;
    if (!parse_decimal(buf, &v, err)) return std::nullopt;
    return v;
  }
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(buf, &end, 10);
  // 512 with or without one line end passes; 12.5, a second line or an empty read gives EINVAL.
  if (end == buf || errno != 0 || !(*end == '\n' || *end == '\0') ||
      (*end == '\n' && end[1] != '\0')) {
    *err = errno == ERANGE ? EOVERFLOW : EINVAL;
    return std::nullopt;
  }
  return v;
}

}  // namespace tivand
