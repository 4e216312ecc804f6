// Dating the rows of a log file. The rows carry the time of day only; the
// date comes from the run's start stamp (the user.tivan.start attribute),
// or else from the file's modification time, which dates the last row.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/local_time.h"
#include "contract/start_stamp.h"

namespace tivanview {

// The start stamp and the calendar: contract/start_stamp.h,
// contract/local_time.h.
using contract::civil_from_days;
using contract::days_from_civil;
using contract::parse_start_stamp;
using contract::StartStamp;

// "YYYY-MM-DD" of a day number (11 bytes with the terminating zero).
void format_date(int64_t day, char* out);
// "HH:MM:SS" (9 bytes with the zero).
void format_tod(int32_t tod, char* out);

enum class DateSource { kStart, kModTime, kNone };

// What the whole file tells about its rows' dates.
struct RowFacts {
  int64_t rows = 0;
  int32_t first_tod = 0;
  int32_t last_tod = 0;
  int64_t day_breaks = 0;  // times the time of day went back by 3 hours or more
  bool repeated = false;   // the usual step between rows is none (a whole day?)
};

struct Dating {
  DateSource source = DateSource::kNone;
  bool known = false;
  int64_t first_day = 0;     // date of row 0 when known
  std::string note;          // how the dates were found, or why they are not known
  int32_t first_offset = 0;  // UTC offset of row 0, seconds (from the stamp)
};

// A row written at most this long after the second its time names still
// counts as the file's last write; and the file system's coarse clock may
// set the modification time up to kCoarseClockSeconds before it.
constexpr int kWriteSlackSeconds = 5;
constexpr int kCoarseClockSeconds = 2;

// start: the attribute, when the file has one. mtime and its local date and
// time (local_day, local_tod) date the last row when there is no attribute.
Dating date_rows(const RowFacts& facts, const std::optional<StartStamp>& start,
                 int64_t mtime_local_day, int32_t mtime_local_tod);

// The run's start attribute of a file: its text (empty when it has none)
// and the stamp it holds, if it is one.
struct StartAttribute {
  std::string text;
  std::optional<StartStamp> stamp;
};

// An attribute of an open file, whole; empty when it has none.
std::string read_attribute(int fd, const char* name);
std::string read_start_attribute(int fd);
StartAttribute read_start(int fd);

// date_rows from the attribute read by read_start, saying so in the note
// when it is there but not a stamp.
Dating date_file(const RowFacts& facts, const StartAttribute& start, int64_t mtime_local_day,
                 int32_t mtime_local_tod);

}  // namespace tivanview
