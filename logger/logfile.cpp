// The log file: one 90-byte row per sample, "HH MM SS" and sixteen
// "  nnn" readings, ended by CR LF. A row is collected as the channels are
// read and handed to the machine whole; its writer stores and syncs it in
// the background, so that a crash or a kill never leaves part of a row in
// the file and a slow disk never holds up a sample.
#include <chrono>
#include <cstdio>

#include "logger/logger.h"
#include "platform/machine.h"

namespace {

constexpr int kRowBytes = 90;

void append(LogRow& row, const char* format, int value) {
  // Room for the line end stays free.
  const int room = kRowBytes - 2 - row.len;
  if (room <= 0) return;
  const int n = std::snprintf(&row.text[row.len], static_cast<size_t>(room) + 1, format, value);
  if (n > 0) row.len += n < room ? n : room;
}

}  // namespace

void log_time(LogRow& row, int h, int m, int s) {
  row.len = 0;
  row.text[0] = '\0';
  append(row, "%02d", h);
  append(row, " %02d", m);
  append(row, " %02d", s);
}

void log_reading(LogRow& row, uint8_t reading) {
  append(row, "  %03d", reading);
}

bool log_end_row(LogFile file, LogRow& row) {
  row.text[row.len++] = '\r';
  row.text[row.len++] = '\n';
  row.text[row.len] = '\0';
  if (file == kNoFile) return false;
  return platform::machine().file_append(file, row.text, static_cast<size_t>(row.len)) == 0;
}

platform::FileProbe log_probe(const char* file_name) {
  return platform::machine().file_probe(file_name);
}

LogFile log_create(const char* file_name, int& error) {
  const platform::FileOpen f = platform::machine().file_create(file_name);
  error = f.error;
  return f.fd < 0 ? kNoFile : f.fd;
}

LogFile log_reopen(const char* file_name, const platform::FileProbe& found) {
  const platform::FileOpen f = platform::machine().file_reopen(file_name, found);
  return f.fd < 0 ? kNoFile : f.fd;
}

bool log_close(LogFile file) {
  if (file == kNoFile) return true;
  return platform::machine().file_close(file) == 0;
}

void log_stamp(LogFile file, int64_t local_secs) {
  if (file == kNoFile) return;
  const int64_t days = local_secs >= 0 ? local_secs / 86400 : (local_secs - 86399) / 86400;
  const int64_t sod = local_secs - days * 86400;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
  int offset = platform::machine().utc_offset(local_secs * 1000000);
  const char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(sod / 3600),
                static_cast<int>(sod / 60 % 60), static_cast<int>(sod % 60), sign, offset / 3600,
                offset / 60 % 60);
  // The rows are the log; where the file system keeps no user attributes
  // the start is simply not stored, and nothing is reported.
  platform::machine().file_set_attribute(file, "user.tivan.start", text);
}
