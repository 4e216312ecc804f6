/*
 * Turns typed text into a Moment, and a Moment into rows. parse_moment tries a plain number first,
 * then takes off a UTC offset and tries a time of day, then a date with a time. moment_axis places
 * the result on the series' axis of seconds, where moment_row and resolve_range look up the row. A
 * time of day has no day of its own, so the caller supplies one: the cursor's day for moment_row,
 * the day the range starts on for resolve_range.
 */
#include "viewer/moment.h"

#include <algorithm>

#include "contract/digits.h"

namespace tivanview {
namespace {

// The n digits at `at` of s.
bool number(std::string_view s, size_t at, size_t n, int& v) {
  // The length is tested first, so fixed_digits is not handed digits past the end of s.
  return at + n <= s.size() && contract::fixed_digits(s.data() + at, n, &v);
}

// "HH:MM" or "HH:MM:SS" at the start of s, nothing after.
bool parse_tod(std::string_view s, int32_t& tod) {
  int h, m, sec = 0;
  if ((s.size() != 5 && s.size() != 8) || s[2] != ':' || !number(s, 0, 2, h) || !number(s, 3, 2, m))
    return false;
  if (s.size() == 8 && (s[5] != ':' || !number(s, 6, 2, sec))) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  tod = h * 3600 + m * 60 + sec;
  return true;
}

// A UTC offset at the end of s ("Z", "+HH:MM", "-HH:MM"), taken off s.
// False when one is there but malformed.
bool take_offset(std::string_view& s, std::optional<int32_t>& offset) {
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) {
    offset = 0;
    s.remove_suffix(1);
    return true;
  }
  if (s.size() < 6) return true;
  const std::string_view o = s.substr(s.size() - 6);
  // Without an offset the sixth character from the end is a space, 'T' or ':', as in " 10:00" or
  // ":00:30".
  if (o[0] != '+' && o[0] != '-') return true;
  int h, m;
  if (o[3] != ':' || !number(o, 1, 2, h) || !number(o, 4, 2, m) || h > 23 || m > 59) return false;
  // "-05:30" gives -(18000 + 1800) = -19800.
  offset = (o[0] == '-' ? -1 : 1) * (h * 3600 + m * 60);
  s.remove_suffix(6);
  return true;
}

bool parse_date_time(std::string_view s, Moment& m) {
  int y, mo, d;
  if (s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') ||
      !number(s, 0, 4, y) || !number(s, 5, 2, mo) || !number(s, 8, 2, d) || mo < 1 || mo > 12 ||
      d < 1 || !parse_tod(s.substr(11), m.tod))
    return false;
  m.kind = Moment::Kind::kDateTime;
  // Converted there and back to refuse days the month does not have: 2023-02-30 does not come back
  // as itself.
  m.day = days_from_civil(y, mo, d);
  int cy, cm, cd;
  civil_from_days(m.day, cy, cm, cd);
  return cd == d && cm == mo;
}

// One past the last row's place. Needs at least one row; both callers return early for an empty
// series.
int64_t axis_end(const Timeline& tl) {
  return tl.axis(tl.rows() - 1) + 1;
}

std::string time_of(const Series& s, int64_t i) {
  char t[20];
  s.time_text(i, t, false);
  return t;
}

}  // namespace

std::optional<Moment> parse_moment(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  Moment m;
  // 18 digits fit in int64_t, so stoll cannot overflow. "1830" is row 1830, not a time.
  if (!s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos) {
    m.kind = Moment::Kind::kRow;
    m.row = std::stoll(std::string(s));
    return m.row >= 1 ? std::optional<Moment>(m) : std::nullopt;
  }
  if (!take_offset(s, m.offset)) return std::nullopt;
  if (parse_tod(s, m.tod)) {
    m.kind = Moment::Kind::kTimeOfDay;
    return m;
  }
  if (parse_date_time(s, m)) return m;
  return std::nullopt;
}

int64_t day_of_row(const Series& s, int64_t i) {
  if (s.rows() == 0) return 0;
  // Clamped because resolve_range may pass rows() itself, when --from is past the end.
  return contract::split_local(s.timeline().wall(std::clamp<int64_t>(i, 0, s.rows() - 1))).day;
}

std::optional<int64_t> moment_axis(const Series& s, const Moment& m, int64_t day,
                                   std::string& error) {
  const Timeline& tl = s.timeline();
  if (s.rows() == 0) return int64_t{0};
  if (m.kind == Moment::Kind::kRow) return m.row - 1 < s.rows() ? tl.axis(m.row - 1) : axis_end(tl);
  if (!s.dating().known && (m.kind == Moment::Kind::kDateTime || m.offset)) {
    error = m.offset ? "the rows' dates are not known: give the time without a UTC offset"
                     : "the rows' dates are not known: give a time of day or a row";
    return std::nullopt;
  }
  // For 10:00+01:00 with a first row at +02:00, the time part becomes 36000 - 3600 + 7200 = 39600,
  // which is 11:00 by the first row's clock.
  const int64_t wall = (m.kind == Moment::Kind::kDateTime ? m.day : day) * kDaySeconds + m.tod;
  // The axis counts the seconds passed from the first row's local time, at
  // the first row's offset: a UTC time lies there whichever pass it names.
  if (m.offset) return wall - *m.offset + tl.first_offset();
  return tl.axis_of_wall(wall);
}

std::optional<int64_t> moment_row(const Series& s, const Moment& m, int64_t cursor,
                                  std::string& error) {
  if (s.rows() == 0) {
    error = "no rows";
    return std::nullopt;
  }
  const auto a = moment_axis(s, m, day_of_row(s, cursor), error);
  if (!a) return std::nullopt;
  const Timeline& tl = s.timeline();
  if (*a < tl.axis(0)) {
    error = "before the first row (" + time_of(s, 0) + ")";
    return std::nullopt;
  }
  if (*a >= axis_end(tl)) {
    error = "after the last row (" + time_of(s, s.rows() - 1) + ")";
    return std::nullopt;
  }
  return tl.row_at_axis(*a);
}

RowRange resolve_range(const Series& s, const std::optional<Moment>& from,
                       const std::optional<Moment>& to) {
  RowRange r;
  r.last = s.rows();
  if (s.rows() == 0) {
    if (from || to) r.status = RowRange::Status::kEmpty;
    return r;
  }
  const Timeline& tl = s.timeline();
  int64_t a_from = tl.axis(0), from_day = day_of_row(s, 0);
  if (from) {
    const auto a = moment_axis(s, *from, from_day, r.error);
    if (!a) {
      r.status = RowRange::Status::kError;
      return r;
    }
    a_from = *a;
    if (from->kind == Moment::Kind::kRow) {
      // Row 500 of a 100-row file gives first = 100, which without --to ends as kEmpty below.
      r.first = std::min(from->row - 1, s.rows());
      from_day = day_of_row(s, r.first);
    } else {
      r.first = tl.row_at_axis(a_from);
      if (from->kind == Moment::Kind::kDateTime) from_day = from->day;
    }
  }
  if (to) {
    // With --from 22:00 --to 06:00, 06:00 on from_day lies before a_from and is taken a day later.
    auto a = moment_axis(s, *to, from_day, r.error);
    // A time of day before --from on its day: on the next day.
    if (a && to->kind == Moment::Kind::kTimeOfDay && *a < a_from)
      a = moment_axis(s, *to, from_day + 1, r.error);
    if (!a) {
      r.status = RowRange::Status::kError;
      return r;
    }
    if (*a < a_from) {
      r.status = RowRange::Status::kBackward;
      return r;
    }
    // --to is included but last is not: row 20 has index 19, so last is 20, and a time looks one
    // second further on.
    r.last = to->kind == Moment::Kind::kRow ? std::min(to->row, s.rows()) : tl.row_at_axis(*a + 1);
  }
  if (r.last <= r.first) {
    r.status = RowRange::Status::kEmpty;
    r.last = r.first;
  }
  return r;
}

}  // namespace tivanview
