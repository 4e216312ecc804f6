#include "viewer/runs.h"

#include <algorithm>

namespace tivanview {

namespace {
constexpr int64_t kDay = 86400;
}

std::vector<RunAnchor> run_anchors(const std::vector<contract::RunStart>& runs, int64_t rows) {
  std::vector<RunAnchor> out;
  for (const contract::RunStart& r : runs) {
    if (r.first_row == 0 || static_cast<int64_t>(r.first_row) >= rows) continue;
    out.push_back(RunAnchor{static_cast<int64_t>(r.first_row), r.start.day * kDay + r.start.tod,
                            r.start.offset_min * 60});
  }
  return out;
}

std::string whole_days_warning(int64_t mtime_last_day, int64_t stamp_last_wall) {
  const int64_t stamp_day =
      stamp_last_wall >= 0 ? stamp_last_wall / kDay : -((-stamp_last_wall + kDay - 1) / kDay);
  const int64_t days = mtime_last_day - stamp_day;
  if (days == 0) return {};
  const int64_t n = days < 0 ? -days : days;
  return "; the file's time puts its last row " + std::to_string(n) +
         (n == 1 ? " day " : " days ") + (days > 0 ? "later" : "earlier") +
         ": a pause of a day or more shifts the dates";
}

// A run's first row: its own start dates it; the time from the row before
// (between the two runs, on the UTC clock) is a gap. A start before the row
// before (a clock set back between runs) is a clock step.
bool Timeline::classify_run(Mark& m, int64_t prev_wall, int64_t prev_axis, int32_t prev_offset,
                            const TimelineDating& d) const {
  if (!d.dated) return false;
  const auto it = std::lower_bound(runs_.begin(), runs_.end(), m.row,
                                   [](const RunAnchor& a, int64_t row) { return a.row < row; });
  if (it == runs_.end() || it->row != m.row) return false;
  const int32_t usual = std::max(settled_interval_, 1);
  m.kind = kNewRun;
  m.wall = it->wall;
  m.offset = it->offset;
  m.elapsed = (it->wall - it->offset) - (prev_wall - prev_offset);
  if (m.elapsed > usual) m.kind |= kGapMark;
  if (m.elapsed <= 0) {
    m.kind |= kClockStep;
    m.elapsed = usual;
  }
  m.axis = prev_axis + m.elapsed;
  return true;
}

void Timeline::set_runs(const std::vector<RunAnchor>& runs) {
  bool added = runs != runs_;
  runs_ = runs;
  for (const RunAnchor& a : runs) {
    const int64_t r = a.row;
    if (r <= 0 || r >= rows_) continue;
    const size_t k = mark_index(r);
    if (marks_[k].row == r) continue;
    // On the usual step from the mark before: counted as such a step.
    marks_.insert(marks_.begin() + static_cast<std::ptrdiff_t>(k) + 1, Mark{r, tod(r)});
    ++mark_steps_[step_];
    added = true;
  }
  if (added) settled_ = 0;
}

}  // namespace tivanview
