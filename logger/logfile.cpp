// The log file: one row per sample (contract/log_row.h). A row is collected
// as the channels are read and handed to the machine whole; its writer
// stores and syncs it in the background, so that a crash or a kill never
// leaves part of a row in the file and a slow disk never holds up a sample.
#include "contract/channel_spans.h"
#include "contract/log_row.h"
#include "contract/run_list.h"
#include "contract/start_stamp.h"
#include "logger/logger.h"
#include "platform/machine.h"

void log_time(LogRow& row, int h, int m, int s) {
  contract::put_row_time(row.text, h, m, s);
  row.len = static_cast<int>(contract::kRowTimeBytes);
  row.text[row.len] = '\0';
}

void log_reading(LogRow& row, uint8_t reading) {
  // Room for the line end stays free.
  const int room = static_cast<int>(contract::kRowBytes - contract::kRowEndBytes) - row.len;
  if (room < static_cast<int>(contract::kReadingBytes)) return;
  contract::put_reading(&row.text[row.len], reading);
  row.len += static_cast<int>(contract::kReadingBytes);
  row.text[row.len] = '\0';
}

bool log_end_row(LogFile file, LogRow& row) {
  contract::put_row_end(&row.text[row.len]);
  row.len += static_cast<int>(contract::kRowEndBytes);
  row.text[row.len] = '\0';
  if (file == kNoFile) return false;
  return platform::file_port().file_append(file, row.text, static_cast<size_t>(row.len)) == 0;
}

platform::FileProbe log_probe(const char* file_name) {
  return platform::file_port().file_probe(file_name);
}

LogFile log_create(const char* file_name, int& error) {
  const platform::FileOpen f = platform::file_port().file_create(file_name);
  error = f.error;
  return f.fd < 0 ? kNoFile : f.fd;
}

LogFile log_reopen(const char* file_name, const platform::FileProbe& found) {
  const platform::FileOpen f = platform::file_port().file_reopen(file_name, found);
  return f.fd < 0 ? kNoFile : f.fd;
}

bool log_close(LogFile file) {
  if (file == kNoFile) return true;
  return platform::file_port().file_close(file) == 0;
}

RunList log_runs;

namespace {

// The resumed log's list with the new run's entry; the first run's entry is
// made from its start stamp where the list has none yet.
void store_run_start(LogFile file, const char* stamp) {
  RunList& r = log_runs;
  if (r.first_row == 0) {
    r.runs[0] = '\0';
    platform::file_port().file_set_attribute(file, contract::kStartStampAttribute, stamp);
  } else if (r.runs[0] == '\0' && contract::parse_start_stamp(r.start)) {
    contract::append_run(r.runs, contract::kRunListBytes, r.start, 0);
  }
  if (!contract::append_run(r.runs, contract::kRunListBytes, stamp, r.first_row)) {
    if (run_report != nullptr) run_report(RunEvent::kRunListFull, 0);
    return;
  }
  platform::file_port().file_set_attribute(file, contract::kRunsAttribute, r.runs);
}

}  // namespace

void log_stamp(LogFile file, int64_t local_secs) {
  if (file == kNoFile) return;
  char text[contract::kStartStampBytes + 1];
  contract::format_start_stamp(local_secs, platform::clock_port().utc_offset(local_secs * 1000000),
                               text);
  if (log_runs.keep) {
    store_run_start(file, text);
    return;
  }
  // The rows are the log; where the file system keeps no user attributes
  // the start is simply not stored, and nothing is reported.
  platform::file_port().file_set_attribute(file, contract::kStartStampAttribute, text);
}

void log_spans(LogFile file) {
  if (file == kNoFile) return;
  // Stored empty when the driver tells none: an emptied file keeps no spans
  // of an earlier run's driver.
  char spans[1024];
  platform::driver_port().driver_spans(spans, sizeof spans);
  platform::file_port().file_set_attribute(file, contract::kRangeAttribute, spans);
}
