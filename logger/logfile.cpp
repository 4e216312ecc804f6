// The log file: one 90-byte row per sample, "HH MM SS" and sixteen
// "  nnn" readings, ended by CR LF. A row is collected in pieces and handed
// to the system whole, then synced, so that a crash or a kill never leaves
// part of a row in the file.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "logger/logger.h"
#include "platform/machine.h"

namespace {

constexpr int kRowBytes = 90;
char row[kRowBytes + 1];
int row_len;

void logfile_reset() {
  row_len = 0;
}

void append(const char* format, int value) {
  if (row_len >= kRowBytes - 2) return;  // room for the line end stays free
  const int room = kRowBytes - 2 - row_len + 1;
  const int n = std::snprintf(&row[row_len], room, format, value);
  if (n > 0) row_len += n < room ? n : room - 1;
}

// Writes all of buf at the file offset, retrying interrupted and short writes.
bool write_all(int fd, const char* buf, int len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, buf, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    buf += n;
    len -= static_cast<int>(n);
  }
  return true;
}

// Syncs the data to the device. Special files that cannot be synced (a pipe,
// a terminal) count as synced once the write has succeeded.
bool synced(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno == EINTR) continue;
    return errno == EINVAL || errno == EROFS;
  }
  return true;
}

}  // namespace

FILE* log_open(const char* file_name) {
  // Opened without blocking, so that a name that is a FIFO with no reader
  // fails at once ("File Error") instead of hanging the form; the descriptor
  // blocks again for the rows.
  const int fd = ::open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return nullptr;
  }
  FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    ::close(fd);
    return nullptr;
  }
  // Rows go to the descriptor whole; the stream itself buffers nothing.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

void log_time(FILE* file, int h, int m, int s) {
  (void)file;
  row_len = 0;
  append("%02d", h);
  append(" %02d", m);
  append(" %02d", s);
}

void log_reading(FILE* file, uint8_t reading) {
  (void)file;
  append("  %03d", reading);
}

bool log_end_row(FILE* file) {
  row[row_len++] = '\r';
  row[row_len++] = '\n';
  const int len = row_len;
  row_len = 0;
  if (file == nullptr) return false;
  std::fflush(file);
  const int fd = fileno(file);
  if (fd < 0) return false;
  // Where the last whole row ends: a failed row is cut back to here.
  const off_t whole = ::lseek(fd, 0, SEEK_CUR);
  if (write_all(fd, row, len) && synced(fd)) return true;
  if (whole >= 0 && ::ftruncate(fd, whole) == 0) ::lseek(fd, whole, SEEK_SET);
  return false;
}

TIVAN_RESET_HOOK(logfile_reset)
