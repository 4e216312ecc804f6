/*
 * Reads a short text value whole or not at all, and turns the error codes of such reads into
 * words. One code, kNotRegularFile, gets its own text before strerror is asked.
 */
#include "tivand/sysfs_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tivand {

bool read_small_file(const std::string& path, std::string* out, int* err, size_t max) {
  contract::UniqueFd fd = open_regular(path, err);
  if (!fd) return false;
  // The spare byte reveals a file that is too long: with max 256, a 257th byte gives EOVERFLOW,
  // while at exactly 256 one byte of room remains and the next read returns 0.
  std::string buf(max + 1, '\0');
  size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > max) {
      *err = EOVERFLOW;
      return false;
    }
  }
  buf.resize(got);
  while (!buf.empty() && (buf.back() == '\n' || buf.back() == ' ' || buf.back() == '\t'))
    buf.pop_back();
  *out = std::move(buf);
  return true;
}

std::string file_error_text(int err) {
  if (err == kNotRegularFile) return "not a regular file";
  if (err == EOVERFLOW) return "longer than a value can be";
  return std::strerror(err);
}

std::string errno_name(int err) {
  if (err == 0) return "none";
  if (err == kNotRegularFile) return "not a regular file";
  const char* name = strerrorname_np(err);
  return std::string(name ? name : std::to_string(err).c_str()) + " (" + std::strerror(err) + ")";
}

}  // namespace tivand
