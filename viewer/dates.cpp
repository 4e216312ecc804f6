#include "viewer/dates.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>

#include "contract/digits.h"
#include "viewer/row.h"
#include "viewer/timeline.h"

namespace tivanview {

using contract::put_two_digits;

void format_date(int64_t day, char* out) {
  int y, m, d;
  civil_from_days(day, y, m, d);
  if (y < 0) y = 0;
  char* o = put_two_digits(put_two_digits(out, y / 100), y % 100);
  *o++ = '-';
  o = put_two_digits(o, m);
  *o++ = '-';
  o = put_two_digits(o, d);
  *o = '\0';
}

void format_tod(int32_t tod, char* out) {
  if (tod < 0) tod = 0;
  char* o = put_two_digits(out, tod / 3600);
  *o++ = ':';
  o = put_two_digits(o, tod / 60 % 60);
  *o++ = ':';
  o = put_two_digits(o, tod % 60);
  *o = '\0';
}

Dating date_rows(const RowFacts& f, const std::optional<StartStamp>& start, int64_t mtime_local_day,
                 int32_t mtime_local_tod) {
  Dating d;
  if (start) {
    d.source = DateSource::kStart;
    if (f.rows == 0) {
      d.known = true;
      d.first_day = start->day;
      d.note = "dates from the run's start";
      return d;
    }
    if (f.repeated) {
      d.note = "time of day only: the usual step between rows is none (a day between rows?)";
      return d;
    }
    d.known = true;
    // The first row is the start's second; a time of day well before it is
    // the next day (a little before: the clock was set back).
    d.first_day = start->day + (start->tod - f.first_tod >= kClockChangeLimit ? 1 : 0);
    d.first_offset = start->offset_min * 60;
    d.note = "dates from the run's start";
    // Dates are written with four-digit years.
    if (d.first_day + f.day_breaks > days_from_civil(9999, 12, 31)) {
      d = Dating{};
      d.source = DateSource::kStart;
      d.note = "time of day only: the dates run past 9999-12-31";
    }
    return d;
  }
  if (f.rows == 0) {
    d.note = "no dates";
    return d;
  }
  d.source = DateSource::kModTime;
  if (f.repeated) {
    d.note = "time of day only: the usual step between rows is none (a day between rows?)";
    return d;
  }
  // The last row was written within a few seconds of the time it names (as
  // the file system's clock tells it, up to kCoarseClockSeconds early).
  int32_t after = mtime_local_tod - f.last_tod;
  int64_t last_day = mtime_local_day;
  if (after < -kDaySeconds / 2) {
    after += kDaySeconds;
    last_day -= 1;
  } else if (after > kDaySeconds / 2) {
    after -= kDaySeconds;
    last_day += 1;
  }
  if (after > kWriteSlackSeconds || after < -kCoarseClockSeconds) {
    d.note = "time of day only: the file was changed after its last row";
    return d;
  }
  d.known = true;
  d.first_day = last_day - f.day_breaks;
  d.note = "dates from the file's time (no run start stored)";
  return d;
}

std::string read_attribute(int fd, const char* name) {
  // Whole, however long: its size first, again when it grew in between.
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size <= 0) return {};
    std::string text(static_cast<size_t>(size), '\0');
    const ssize_t n = fgetxattr(fd, name, text.data(), text.size());
    if (n >= 0) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

std::string read_start_attribute(int fd) {
  return read_attribute(fd, contract::kStartStampAttribute);
}

StartAttribute read_start(int fd) {
  StartAttribute a;
  a.text = read_start_attribute(fd);
  if (!a.text.empty()) a.stamp = parse_start_stamp(a.text);
  return a;
}

Dating date_file(const RowFacts& facts, const StartAttribute& start, int64_t mtime_local_day,
                 int32_t mtime_local_tod) {
  Dating d = date_rows(facts, start.stamp, mtime_local_day, mtime_local_tod);
  if (!start.text.empty() && !start.stamp)
    d.note += " (" + std::string(contract::kStartStampAttribute) + " unreadable)";
  return d;
}

}  // namespace tivanview
