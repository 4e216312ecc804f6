/*
 * Chooses where the time axis gets its ticks and how they read. time_ticks maps each pixel
 * column's edge to wall time, takes the first step in kSteps whose labels have room, and sets a
 * tick in columns where a multiple of that step falls; tick_label writes the text. A series
 * without a time axis gets evenly spaced row times instead. The clock-change helpers word the jump
 * between a marked row and the one before.
 */
#include "viewer/axis.h"

#include <cstdio>

#include "viewer/reduce.h"

namespace tivanview {
namespace {

// Must stay ascending: the search takes the first step that fits, and the last one even if it does
// not.
constexpr int64_t kSteps[] = {1,     2,     5,      10,     15,      30,     60,    120,
                              300,   600,   900,    1800,   3600,    7200,   10800, 21600,
                              43200, 86400, 172800, 604800, 1209600, 2419200};

int64_t floor_div(int64_t a, int64_t b) {
  // Rounds down for negative times as well: -1 over 86400 gives -1, not 0. b must be positive.
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

size_t label_chars(int64_t step, bool with_date) {
  if (step >= kDaySeconds) return 10;  // 2026-12-24, or day 12
  return (step < 60 ? 8 : 5) + (with_date ? 7 : 0);
}

}  // namespace

std::string tick_label(int64_t w, int64_t step, bool with_date, bool dated) {
  const contract::LocalDayTime d = contract::split_local(w);
  char date[12], t[9];
  // Undated rows count their days from the first row's, day 1.
  if (dated)
    format_date(d.day, date);
  else
    std::snprintf(date, sizeof date, "day %d", static_cast<int>(d.day % 100000 + 1));
  format_tod(d.tod, t);
  if (step >= kDaySeconds) return date;
  // date + 5 drops the year: 2026-12-24 becomes 12-24.
  std::string out = with_date ? std::string(dated ? date + 5 : date) + " " : std::string();
  out += step < 60 ? std::string(t) : std::string(t, 5);
  return out;
}

AxisTicks time_ticks(const Series& s, int64_t t0, int64_t span, int pixels, double char_pixels) {
  AxisTicks a;
  if (pixels <= 0 || span <= 0 || s.rows() == 0) return a;
  if (!s.time_axis()) {
    // One step per row: a label every 14 characters, at the row there.
    const int every = std::max(1, static_cast<int>(14 * char_pixels));
    for (int x = 0; x + static_cast<int>(8 * char_pixels) <= pixels; x += every) {
      const int64_t i = s.row_at_axis(column_start(t0, span, pixels, x));
      if (i >= s.rows()) break;
      char t[20];
      s.time_text(i, t);
      a.ticks.push_back(Tick{x, t});
    }
    return a;
  }
  const Timeline& tl = s.timeline();
  std::vector<int64_t> wall(static_cast<size_t>(pixels) + 1);
  for (int x = 0; x <= pixels; ++x)
    wall[static_cast<size_t>(x)] = tl.wall_at_axis(column_start(t0, span, pixels, x));
  // The view's end is exclusive, hence the - 1: a view ending exactly at midnight still counts as
  // one day.
  const bool two_days =
      floor_div(wall.front(), kDaySeconds) != floor_div(wall.back() - 1, kDaySeconds);
  a.dated_labels = two_days;
  for (int64_t step : kSteps) {
    const double room = (static_cast<double>(label_chars(step, two_days)) + 2) * char_pixels;
    // With 3600 s over 120 pixels, one-pixel characters and no date, 120 s gives 4 pixels against
    // the 7 needed, and 300 s gives 10, so 300 is taken.
    if (static_cast<double>(step) * pixels / static_cast<double>(span) >= room ||
        step == kSteps[std::size(kSteps) - 1]) {
      a.step = step;
      break;
    }
  }
  // A tick where a column's time passes a multiple of the step.
  int last = -1000000;
  const double room = static_cast<double>(label_chars(a.step, two_days)) * char_pixels;
  for (int x = 0; x < pixels; ++x) {
    int64_t w0 = wall[static_cast<size_t>(x)];
    const int64_t w1 = wall[static_cast<size_t>(x) + 1];
    // The clock went back within the column: the times it shows again from
    // there count, so that a repeated hour's first tick (02:00) stands.
    if (w1 <= w0)
      w0 = w1 - (column_start(t0, span, pixels, x + 1) - column_start(t0, span, pixels, x));
    if (w1 <= w0) continue;
    // The last multiple before the column's end; it counts only if the column also reaches back to
    // it.
    const int64_t k = floor_div(w1 - 1, a.step);
    if (k * a.step < w0) continue;
    if (x - last < room + 2 * char_pixels || x + room > pixels) continue;
    a.ticks.push_back(Tick{x, tick_label(k * a.step, a.step, two_days, s.dating().known)});
    last = x;
  }
  return a;
}

int64_t clock_shift(const Series& s, const Mark& m) {
  // From 01:59:59 to 03:00:00 with 1 s elapsed the shift is 3600, labelled "DST +1 h". Row 0 has
  // no row before it and gives 0.
  return m.row > 0 ? m.wall - s.timeline().wall(m.row - 1) - m.elapsed : 0;
}

std::string clock_change_label(const Series& s, const Mark& m) {
  const long long shift = static_cast<long long>(clock_shift(s, m));
  char text[32];
  if ((m.kind & kDaylightSaving) && shift % 3600 == 0)
    std::snprintf(text, sizeof text, "DST %+lld h", shift / 3600);
  else if (m.kind & kDaylightSaving)
    std::snprintf(text, sizeof text, "DST %+lld min", shift / 60);
  else
    std::snprintf(text, sizeof text, "clock %+lld s", shift);
  return text;
}

}  // namespace tivanview
