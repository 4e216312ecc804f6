/*
 * Turns what a user types for a place in the log into a row index. parse_moment works on the text
 * alone and needs no log; moment_row and moment_end then resolve the result against a series, as
 * the start and the exclusive end of a range. Row numbers are converted directly, while times go
 * through wall-clock seconds to the timeline's axis.
 */
#include "viewer/moment.h"

namespace tivanview {
namespace {

// Takes exactly n digits, with no sign or space. v is only meaningful when the result is true.
bool number(std::string_view s, size_t at, size_t n, int& v) {
  if (at + n > s.size()) return false;
  v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  return true;
}

// "HH:MM" or "HH:MM:SS" at the start of s, nothing after.
bool parse_tod(std::string_view s, int32_t& tod) {
  int h, m, sec = 0;
  if ((s.size() != 5 && s.size() != 8) || s[2] != ':' || !number(s, 0, 2, h) || !number(s, 3, 2, m))
    return false;
  if (s.size() == 8 && (s[5] != ':' || !number(s, 6, 2, sec))) return false;
  if (h > 23 || m > 59 || sec > 59) return false;
  // 07:05:30 gives 25200 + 300 + 30 = 25530.
  tod = h * 3600 + m * 60 + sec;
  return true;
}

// The axis time of the moment (the timeline's, which also orders undated
// rows), or nullopt with error set.
std::optional<int64_t> moment_axis(const Series& s, const Moment& m, int64_t base,
                                   std::string& error) {
  const Timeline& tl = s.timeline();
  int64_t wall;
  if (m.kind == Moment::Kind::kDateTime) {
    if (!s.dating().known) {
      error = "the rows' dates are not known: give a time of day or a row";
      return std::nullopt;
    }
    wall = m.day * kDaySeconds + m.tod;
  } else {
    // base may equal rows() when the range starts past the end, so it is clamped to a real row;
    // callers have already returned for an empty log, which would make the bounds cross.
    base = std::clamp<int64_t>(base, 0, s.rows() - 1);
    wall = contract::split_local(tl.wall(base)).day * kDaySeconds + m.tod;
  }
  return tl.axis_of_wall(wall);
}

}  // namespace

std::optional<Moment> parse_moment(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  Moment m;
  // Eighteen digits always fit in 64 bits, so stoll cannot throw.
  if (!s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos) {
    m.kind = Moment::Kind::kRow;
    m.row = std::stoll(std::string(s));
    return m.row >= 1 ? std::optional<Moment>(m) : std::nullopt;
  }
  if (parse_tod(s, m.tod)) {
    m.kind = Moment::Kind::kTimeOfDay;
    return m;
  }
  int y, mo, d;
  if (s.size() >= 16 && s[4] == '-' && s[7] == '-' && (s[10] == ' ' || s[10] == 'T') &&
      number(s, 0, 4, y) && number(s, 5, 2, mo) && number(s, 8, 2, d) && mo >= 1 && mo <= 12 &&
      d >= 1 && parse_tod(s.substr(11), m.tod)) {
    m.kind = Moment::Kind::kDateTime;
    m.day = days_from_civil(y, mo, d);
    int cy, cm, cd;
    civil_from_days(m.day, cy, cm, cd);
    // The day was only checked to be at least 1; a date such as 30 February does not survive the
    // round trip and is refused.
    if (cd != d || cm != mo) return std::nullopt;
    return m;
  }
  return std::nullopt;
}

std::optional<int64_t> moment_row(const Series& s, const Moment& m, int64_t base,
                                  std::string& error) {
  if (s.rows() == 0) return int64_t{0};
  // Row 1 is index 0; a number past the end gives rows(), an empty range.
  if (m.kind == Moment::Kind::kRow) return std::min(m.row - 1, s.rows());
  const auto a = moment_axis(s, m, base, error);
  if (!a) return std::nullopt;
  return s.timeline().row_at_axis(*a);
}

std::optional<int64_t> moment_end(const Series& s, const Moment& m, int64_t base,
                                  std::string& error) {
  if (s.rows() == 0) return int64_t{0};
  // The named row belongs to the range, so its number is already the exclusive end.
  if (m.kind == Moment::Kind::kRow) return std::min(m.row, s.rows());
  const auto a = moment_axis(s, m, base, error);
  if (!a) return std::nullopt;
  // One second further, so that rows of the named second are included.
  int64_t end = s.timeline().row_at_axis(*a + 1);
  // A time of day before the range's start: on the next day.
  if (m.kind == Moment::Kind::kTimeOfDay && end <= base && base < s.rows()) {
    Moment next = m;
    next.kind = Moment::Kind::kDateTime;
    next.day = contract::split_local(s.timeline().wall(base)).day + 1;
    // With --from 23:00 --to 01:00 the end falls on the following day. It is computed here because
    // moment_axis refuses dates when the rows are undated.
    const int64_t w = next.day * kDaySeconds + m.tod;
    end = s.timeline().row_at_axis(s.timeline().axis_of_wall(w) + 1);
  }
  return end;
}

}  // namespace tivanview
