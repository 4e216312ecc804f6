// Following a log file while it is written, for tivanview -f and tivanpub:
// the file's inotify watch, and how a new run that emptied the file is told
// from rows being added.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "contract/unique_fd.h"

namespace follow {

// An inotify watch on one file: changes to its content and attributes, its
// removal and its move. Nothing polls: the owner waits on fd().
class FileWatch {
 public:
  explicit FileWatch(const std::string& path);
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;
  // -1 (errno set) when the watch could not be made.
  int fd() const { return fd_.get(); }
  // Reads every pending event; returns their masks together.
  uint32_t drain();

 private:
  contract::UniqueFd fd_;
};

// An inotify watch on the folder of a path, for a file coming under its
// name (made there or moved there): the new file of a followed name after
// the old one was moved away or removed.
class NameWatch {
 public:
  explicit NameWatch(const std::string& path);
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;
  // -1 (errno set) when the watch could not be made.
  int fd() const { return fd_.get(); }
  // Reads every pending event; true when one was about the name.
  bool drain();

 private:
  contract::UniqueFd fd_;
  std::string name_;
};

// Opens a log file read-only (O_NONBLOCK: a FIFO would wait for a writer
// here); only a regular file has rows at fixed offsets, so anything else is
// refused. The descriptor, or none with the reason in why.
contract::UniqueFd open_log_file(const std::string& path, std::string* why);

// Reads n bytes at offset into buf, as many reads as it takes (EINTR
// retried); got is short only at the end of the file. False with errno set
// when a read failed.
bool read_at(int fd, int64_t offset, char* buf, size_t n, size_t* got);

// Whether the log file open as fd started over (a new run emptied it) since
// it was last read at known_size bytes: it is shorter now (size), or its
// first row is no longer first_row (the row_bytes read before, 90, or 89 in
// a file of LF line ends; nullptr while no row was).
bool started_over(int fd, int64_t size, int64_t known_size, const char* first_row,
                  size_t row_bytes = 90);

// Whether path now names a regular file other than the one open as fd.
bool name_moved_on(const std::string& path, int fd);

}  // namespace follow
