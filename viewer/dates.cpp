#include "viewer/dates.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "viewer/row.h"
#include "viewer/timeline.h"

namespace tivanview {
namespace {

bool digits(std::string_view s, size_t at, size_t n, int& value) {
  value = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

namespace {

char* put2(char* o, int v) {
  o[0] = static_cast<char>('0' + v / 10 % 10);
  o[1] = static_cast<char>('0' + v % 10);
  return o + 2;
}

}  // namespace

void format_date(int64_t day, char* out) {
  int y, m, d;
  civil_from_days(day, y, m, d);
  if (y < 0) y = 0;
  char* o = put2(put2(out, y / 100), y % 100);
  *o++ = '-';
  o = put2(o, m);
  *o++ = '-';
  o = put2(o, d);
  *o = '\0';
}

void format_tod(int32_t tod, char* out) {
  if (tod < 0) tod = 0;
  char* o = put2(out, tod / 3600);
  *o++ = ':';
  o = put2(o, tod / 60 % 60);
  *o++ = ':';
  o = put2(o, tod % 60);
  *o = '\0';
}

std::optional<StartStamp> parse_start_stamp(std::string_view s) {
  // 2026-12-24T09:30:05+01:00
  if (s.size() != 25 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' ||
      s[16] != ':' || (s[19] != '+' && s[19] != '-') || s[22] != ':')
    return std::nullopt;
  int y, mo, d, h, mi, se, oh, om;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) || !digits(s, 11, 2, h) ||
      !digits(s, 14, 2, mi) || !digits(s, 17, 2, se) || !digits(s, 20, 2, oh) ||
      !digits(s, 23, 2, om))
    return std::nullopt;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59 || oh > 23 || om > 59)
    return std::nullopt;
  const int64_t day = days_from_civil(y, mo, d);
  int cy, cm, cd;
  civil_from_days(day, cy, cm, cd);
  if (cd != d || cm != mo) return std::nullopt;  // 2026-02-30 and the like
  StartStamp st;
  st.day = day;
  st.tod = h * 3600 + mi * 60 + se;
  st.offset_min = (s[19] == '-' ? -1 : 1) * (oh * 60 + om);
  return st;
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
    // The first row is the start's second; a time of day well before it is
    // the next day (a little before: the clock was set back).
    d.first_day = start->day + (start->tod - f.first_tod >= kClockChangeLimit ? 1 : 0);
    d.first_offset = start->offset_min * 60;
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
  return read_attribute(fd, kStartAttribute);
}

StartAttribute read_start(int fd) {
  StartAttribute a;
  a.text = read_start_attribute(fd);
  if (!a.text.empty()) a.stamp = parse_start_stamp(a.text);
  return a;
}

bool local_day_tod(time_t t, int64_t& day, int32_t& tod) {
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  day = days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  tod = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return true;
}

Dating date_file(const RowFacts& facts, const StartAttribute& start, int64_t mtime_local_day,
                 int32_t mtime_local_tod) {
  Dating d = date_rows(facts, start.stamp, mtime_local_day, mtime_local_tod);
  if (!start.text.empty() && !start.stamp)
    d.note += " (" + std::string(kStartAttribute) + " unreadable)";
  return d;
}

}  // namespace tivanview
