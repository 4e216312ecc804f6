// The time axis's labels, for the chart and the exports alike: ticks at
// round wall-clock times (every second ... every few weeks, the smallest
// step whose labels fit), labelled with the time, and with the date whenever
// the view spans more than one day or crosses midnight. Rows whose time of
// day does not advance have a per-row axis: labels at even spacing, with
// the row's time of day.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/series.h"

namespace tivanview {

struct Tick {
  int pixel = 0;  // the column of `pixels` at which it stands
  std::string label;
};

struct AxisTicks {
  std::vector<Tick> ticks;
  int64_t step = 0;  // seconds between ticks (0: per-row axis)
  bool dated_labels = false;
};

// Ticks for [t0, t0 + span) of s's axis drawn over `pixels` columns, each
// label taking chars x char_pixels columns and at least two more between.
AxisTicks time_ticks(const Series& s, int64_t t0, int64_t span, int pixels, double char_pixels);

// The label of wall time w for a tick step (and whether the date shows:
// the date of dated rows, else "day N" counted from the first row's).
std::string tick_label(int64_t wall, int64_t step, bool with_date, bool dated = true);

// The short label of a clock change's mark: "DST +1 h", "clock -30 s".
std::string clock_change_label(const Series& s, const Mark& m);
// How far the rows' clock moved at the mark, beyond the usual step.
int64_t clock_shift(const Series& s, const Mark& m);

}  // namespace tivanview
