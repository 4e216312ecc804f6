// The unattended run: the log opened to go on with it, the form's run on
// it, and one line on standard error for each thing that happens.
#include "logger/unattended.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "common/driver/tivan.h"
#include "logger/logger.h"
#include "platform/machine.h"

std::FILE* run_lines = stderr;

namespace {

long rows_written;   // the run's rows, as its end tells them
bool spans_pending;  // a new log whose driver did not answer when it was opened

// One line, at once: the journal shows the run as it goes.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("tivanlog: ", run_lines);
  std::vfprintf(run_lines, format, args);
  va_end(args);
  std::fputc('\n', run_lines);
  std::fflush(run_lines);
}

void say_event(RunEvent event, long rows) {
  const char* path = run_command.path;
  switch (event) {
    case RunEvent::kStarted:
      if (run_command.samples == 0)
        say("%s: logging started, every %d:%02d:%02d, continuous", path, run_command.hours,
            run_command.mins, run_command.secs);
      else
        say("%s: logging started, every %d:%02d:%02d, %d samples", path, run_command.hours,
            run_command.mins, run_command.secs, run_command.samples);
      break;
    case RunEvent::kDriverLost:
      say("%s", "the driver does not answer: no samples until it does (DrvErr)");
      break;
    case RunEvent::kDriverBack:
      say("%s", "the driver answers: sampling");
      if (spans_pending) log_spans(data_file);
      spans_pending = false;
      break;
    case RunEvent::kRowLost:
      say("%s: write error: rows are lost until the file takes them again (FileErr)", path);
      break;
    case RunEvent::kRowsStored:
      say("%s: rows are stored again", path);
      break;
    case RunEvent::kRunListFull:
      say("%s: no room for another run's start in its attributes: this run's rows are not dated",
          path);
      break;
    case RunEvent::kEnded:
      rows_written = rows;
      break;
  }
}

// The parameters a form would have handed over; the header shows as much
// of the name as its field holds.
LogParameters parameters(const RunCommand& c) {
  LogParameters lp{};
  std::snprintf(lp.file_name, sizeof lp.file_name, "%.32s", c.path);
  lp.hours = c.hours;
  lp.mins = c.mins;
  lp.secs = c.secs;
  lp.trigger_type = c.trigger_type;
  lp.soft_val = c.soft_val;
  lp.samples = c.samples;
  lp.total_secs = static_cast<int32_t>(c.hours) * 3600 + c.mins * 60 + c.secs;
  return lp;
}

// Opens the log to go on with it; false after saying why it cannot be.
bool open_log(const char* path) {
  platform::FileProbe found = log_probe(path);
  if (found.exists && !found.regular) {
    say("%s: not a regular file", path);
    return false;
  }
  platform::LogResume r = platform::file_port().file_resume(path, found);
  // Created by someone else since the probe: go on with that file.
  if (r.fd < 0 && r.error == EEXIST && !found.exists) {
    found = log_probe(path);
    r = platform::file_port().file_resume(path, found);
  }
  if (r.fd < 0) {
    if (r.error == EILSEQ)
      say("%s: not a log (its first row is no row): left as it is", path);
    else if (r.error == EINVAL)
      say("%s: not a regular file", path);
    else if (r.error == EBUSY)
      say("%s: another run logs into it", path);
    else
      say("%s: cannot be opened: %s", path, std::strerror(r.error));
    return false;
  }
  data_file = r.fd;
  log_runs.keep = true;
  log_runs.first_row = r.rows;
  std::snprintf(log_runs.start, sizeof log_runs.start, "%s", r.start);
  std::snprintf(log_runs.runs, sizeof log_runs.runs, "%s", r.runs);
  if (r.cut_bytes > 0)
    say("%s: a torn last row cut back (%lld bytes)", path, static_cast<long long>(r.cut_bytes));
  if (r.rows > 0)
    say("%s: going on after its %lld rows", path, static_cast<long long>(r.rows));
  else
    log_spans(data_file);
  if (r.attribute_error != 0)
    say("%s: its attributes cannot be written (%s): the rows are logged, the runs' starts are not "
        "kept",
        path, std::strerror(r.attribute_error));
  return true;
}

}  // namespace

int unattended_main() {
  const RunCommand& c = run_command;
  run_report = say_event;
  rows_written = 0;
  spans_pending = false;
  if (!open_log(c.path)) return 1;
  if (drivers_loaded() == 0) {
    say("%s", "the driver does not answer yet: waiting for it (DrvErr)");
    spans_pending = log_runs.first_row == 0;
  }
  if (c.trigger_type == 1) say("waiting for channel 0 to read %d", c.soft_val);
  if (c.trigger_type == 2) say("%s", "waiting for the external trigger");
  const LogParameters lp = parameters(c);
  int16_t w = -1;
  bool file_error = false, driver_error = false;
  run_stage(lp, w, file_error, driver_error);
  if (!log_close(data_file)) --rows_written;
  data_file = kNoFile;
  log_runs = RunList{};
  say("%s: run ended, %ld rows written", c.path, rows_written);
  return 0;
}
