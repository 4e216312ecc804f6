// Log files as tivanlog writes them, for tivanpub's tests: the run's start
// stamp stored before the first row, each row written whole and synced.
#pragma once
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tivan_test {

// Row n of a test run: due at 10:00:00 + n - 1 seconds, channel k reads
// (n * 7 + k * 13) % 256.
inline std::string log_row(int n, int start_tod = 36000) {
  const int tod = (start_tod + n - 1) % 86400;
  char row[91];
  int at = std::snprintf(row, sizeof row, "%02d %02d %02d", tod / 3600, tod / 60 % 60, tod % 60);
  for (int k = 0; k < 16; ++k)
    at += std::snprintf(row + at, sizeof row - static_cast<size_t>(at), "  %03d",
                        (n * 7 + k * 13) % 256);
  return std::string(row, static_cast<size_t>(at)) + "\r\n";
}

inline int reading(int n, int k) {
  return (n * 7 + k * 13) % 256;
}

class LogWriter {
 public:
  explicit LogWriter(const std::string& path) : path_(path) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  ~LogWriter() {
    if (fd_ >= 0) close(fd_);
  }
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // The file emptied for a new run, its start stored.
  void new_run(const std::string& stamp) {
    if (ftruncate(fd_, 0) != 0) return;
    stamp_ = stamp;
  }
  void set_stamp(const std::string& stamp) { stamp_ = stamp; }
  bool write_bytes(const std::string& bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           fsync(fd_) == 0;
  }
  // Row n, the stamp stored just before the run's first row.
  bool row(int n, int start_tod = 36000) {
    if (!stamp_.empty()) {
      fsetxattr(fd_, "user.tivan.start", stamp_.data(), stamp_.size(), 0);
      stamp_.clear();
    }
    return write_bytes(log_row(n, start_tod));
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  std::string stamp_;
  int fd_ = -1;
};

}  // namespace tivan_test
