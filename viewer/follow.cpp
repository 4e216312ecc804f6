/*
 * Tells a program that follows a growing log when to look again and what it then has in front of
 * it. FileWatch and NameWatch hold non-blocking inotify descriptors, one on the file itself and
 * one on its folder, and drain() reads either until nothing more comes. After a wake-up,
 * started_over compares the open descriptor with what was read before, and name_moved_on compares
 * it with what the path names now. read_at reads by position, so the descriptor's own offset stays
 * where it was.
 */
#include "viewer/follow.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "contract/regular_file.h"
#include "viewer/row.h"

namespace follow {

FileWatch::FileWatch(const std::string& path) {
  fd_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd_ && inotify_add_watch(
                 fd_.get(), path.c_str(),
                 IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    // Closing the descriptor may change errno, so the reason the watch failed is kept across
    // reset().
    const int e = errno;
    fd_.reset();
    errno = e;
  }
}

uint32_t FileWatch::drain() {
  uint32_t mask = 0;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = read(fd_.get(), buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      mask |= ev.mask;
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
  return mask;
}

NameWatch::NameWatch(const std::string& path) {
  // "a.log" watches ".", "/a.log" watches "/", and "logs/a.log" watches "logs" for the name
  // "a.log".
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  fd_.reset(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (fd_ &&
      inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    const int e = errno;
    fd_.reset();
    errno = e;
  }
}

bool NameWatch::drain() {
  bool named = false;
  // Holds at least one event with the longest name; read fails when the next event does not fit.
  alignas(inotify_event) char buf[4096 + NAME_MAX + 1];
  for (ssize_t n; (n = read(fd_.get(), buf, sizeof buf)) > 0;)
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      const char* name = buf + at + sizeof ev;
      // The kernel pads names with NULs, so ev.len can exceed the name's length and strnlen finds
      // the real one.
      if (ev.len > 0 && at + static_cast<ssize_t>(sizeof ev + ev.len) <= n &&
          strnlen(name, ev.len) == name_.size() &&
          name_.compare(0, name_.size(), name, name_.size()) == 0)
        named = true;
      named = named || (ev.mask & IN_Q_OVERFLOW) != 0;  // events lost: look again
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
  return named;
}

bool name_moved_on(const std::string& path, int fd) {
  struct stat now {
  }, open_st{};
  if (stat(path.c_str(), &now) != 0 || fstat(fd, &open_st) != 0) return false;
  // An inode number is unique only within its device, so both are compared.
  return S_ISREG(now.st_mode) && (now.st_dev != open_st.st_dev || now.st_ino != open_st.st_ino);
}

contract::UniqueFd open_log_file(const std::string& path, std::string* why) {
  int err = 0;
  struct stat st {};
  contract::UniqueFd fd = contract::open_regular(path, &err, &st);
  if (!fd) {
    *why = err != contract::kNotRegularFile ? std::strerror(err)
           : S_ISDIR(st.st_mode)            ? std::strerror(EISDIR)
                                            : "not a regular file";
  }
  return fd;
}

bool read_at(int fd, int64_t offset, char* buf, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    const ssize_t r =
        pread(fd, buf + *got, n - *got, static_cast<off_t>(offset) + static_cast<off_t>(*got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // End of file: the result is still true, so callers compare got with n.
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return true;
}

bool started_over(int fd, int64_t size, int64_t known_size, const char* first_row,
                  size_t row_bytes) {
  if (size < known_size) return true;
  if (first_row == nullptr) return false;
  char first[tivanview::kRowBytes];
  row_bytes = std::min(row_bytes, sizeof first);
  size_t got = 0;
  if (!read_at(fd, 0, first, row_bytes, &got)) return false;  // unreadable now: nothing told
  // A new run may already have outgrown known_size, say 1800 bytes after 900; then just the first
  // row gives it away.
  return got < row_bytes || std::memcmp(first, first_row, row_bytes) != 0;
}

}  // namespace follow
