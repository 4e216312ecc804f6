// Test helpers: log files written as tivanlog writes them, in a temporary
// folder of the test's own, with the run's start attribute and the
// modification time set as a test needs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "viewer/row.h"

namespace viewer_test {

inline int32_t hms(int h, int m, int s) {
  return h * 3600 + m * 60 + s;
}

inline tivanview::Row make_row(int32_t tod, int value = 0) {
  tivanview::Row r;
  r.tod = tod;
  for (auto& c : r.ch) c = static_cast<uint8_t>(value);
  return r;
}

// Writes the 90 bytes of a row to out, as the logger does.
using contract::format_row;

inline std::string row_text(const tivanview::Row& r) {
  char buf[tivanview::kRowBytes];
  format_row(r, buf);
  return std::string(buf, sizeof buf);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tivanview-test-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes bytes to path (created or emptied).
inline bool write_file(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

// Appends whole rows, one write and one sync each, as the logger does.
inline bool append_rows(const std::string& path, const std::vector<tivanview::Row>& rows) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (const auto& r : rows) {
    const std::string t = row_text(r);
    ok = ok && write(fd, t.data(), t.size()) == static_cast<ssize_t>(t.size()) && fsync(fd) == 0;
  }
  return close(fd) == 0 && ok;
}

inline bool write_rows(const std::string& path, const std::vector<tivanview::Row>& rows) {
  return write_file(path, "") && append_rows(path, rows);
}

// Rows at the given times of day, every reading `value`.
inline std::vector<tivanview::Row> rows_at(std::initializer_list<int32_t> tods, int value = 0) {
  std::vector<tivanview::Row> rows;
  for (int32_t t : tods) rows.push_back(make_row(t, value));
  return rows;
}

inline bool set_start(const std::string& path, const std::string& stamp) {
  return setxattr(path.c_str(), "user.tivan.start", stamp.data(), stamp.size(), 0) == 0;
}

inline bool set_mtime(const std::string& path, time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// Seconds since the epoch of a UTC date and time.
inline time_t utc(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return timegm(&tm);
}

}  // namespace viewer_test
