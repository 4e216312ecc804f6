#include "viewer/dates.h"

#include <sys/xattr.h>

#include <cstdio>

#include "contract/digits.h"
#include "viewer/row.h"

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
      d.note = "time of day only: a time of day repeats (a whole day between rows?)";
      return d;
    }
    d.known = true;
    d.first_day = start->day + (f.first_tod < start->tod ? 1 : 0);
    d.note = "dates from the run's start";
    return d;
  }
  if (f.rows == 0) {
    d.note = "no dates";
    return d;
  }
  d.source = DateSource::kModTime;
  if (f.repeated) {
    d.note = "time of day only: a time of day repeats (a whole day between rows?)";
    return d;
  }
  // The last row was written within a few seconds of the time it names.
  int32_t after = mtime_local_tod - f.last_tod;
  int64_t last_day = mtime_local_day;
  if (after < 0) {
    after += kDaySeconds;
    last_day -= 1;
  }
  if (after > kWriteSlackSeconds) {
    d.note = "time of day only: the file was changed after its last row";
    return d;
  }
  d.known = true;
  d.first_day = last_day - f.day_breaks;
  d.note = "dates from the file's time (no run start stored)";
  return d;
}

std::string read_start_attribute(int fd) {
  char buf[64];
  const ssize_t n = fgetxattr(fd, contract::kStartStampAttribute, buf, sizeof buf);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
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
