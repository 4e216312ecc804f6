#include "viewer/timeline.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "contract/local_time.h"

namespace tivanview {

int32_t local_zone_offset(int64_t utc) {
  return static_cast<int32_t>(contract::zone_offset_at(static_cast<time_t>(utc)));
}

namespace {

constexpr int32_t kDay = 86400;

struct OffsetChange {
  int64_t passed;  // the seconds that truly passed between the two rows
  int32_t offset;  // the zone's offset from then on
};

// A change of the zone's offset soon after the row before (its local wall
// time and offset) that explains a step of raw seconds from that row's time
// of day to the next row's.
std::optional<OffsetChange> offset_change(const ZoneOffset& zone, int64_t prev_wall,
                                          int32_t prev_offset, int32_t raw) {
  const int64_t u1 = prev_wall - prev_offset;
  const int64_t horizon = u1 + std::max<int64_t>(raw, 0) + kClockChangeLimit;
  const int32_t z1 = zone(u1), z2 = zone(horizon);
  if (z1 != prev_offset || z2 == z1) return std::nullopt;
  const int64_t passed = raw - (z2 - z1);
  // The first moment of the new offset.
  int64_t lo = u1, hi = horizon;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    (zone(mid) == z1 ? lo : hi) = mid;
  }
  if (passed < 0 || hi > u1 + passed || zone(u1 + passed) != z2) return std::nullopt;
  return OffsetChange{passed, z2};
}

}  // namespace

// The given step and count are the candidate to beat. A tie goes to the smaller non-negative step,
// so with {1: 40, 2: 40} against step 5 seen 10 times the result is 1.
int32_t usual_step(const std::map<int32_t, int64_t>& counts, int32_t step, int64_t count) {
  for (const auto& [s, n] : counts)
    if (n > count || (n == count && s >= 0 && s < step)) {
      count = n;
      step = s;
    }
  return step;
}

void Timeline::clear() {
  clear_for(0);
}

void Timeline::clear_for(int32_t step) {
  marks_.clear();
  mark_steps_.clear();
  rows_ = 0;
  step_ = step;
  last_tod_ = 0;
  new_days_ = 0;
  settled_ = 0;
  settled_interval_ = -1;
  runs_.clear();
}

void Timeline::add(const int32_t* tods, size_t n) {
  size_t i = 0;
  if (rows_ == 0 && n > 0) {
    marks_.push_back(Mark{0, tods[0]});
    last_tod_ = tods[0];
    rows_ = 1;
    i = 1;
  }
  for (; i < n; ++i) {
    const int32_t tod = tods[i];
    if (step_ == 0) {
      // step_ must end up positive, since the lookups multiply by it; a first step of zero or less
      // becomes 1.
      const int32_t s = day_step(tod - last_tod_);
      step_ = s > 0 ? s : 1;
    }
    // The usual case is one compare; a mark is rare.
    if (tod != last_tod_ + step_) {
      const int32_t raw = tod - last_tod_;
      new_days_ += raw <= -kClockChangeLimit;
      ++mark_steps_[day_step(raw)];
      marks_.push_back(Mark{rows_, tod});
    }
    last_tod_ = tod;
    ++rows_;
  }
}

// The entries of rows are indices within this batch, and rows not listed are taken to lie on
// step_. The first row of all has to go through add(), which opens the marks without counting a
// step.
void Timeline::add_noted(const int32_t* tods, size_t n, const uint32_t* rows, size_t count) {
  for (size_t j = 0; j < count; ++j) {
    const size_t i = rows[j];
    const int32_t prev = i > 0 ? tods[i - 1] : last_tod_;
    const int32_t raw = tods[i] - prev;
    new_days_ += raw <= -kClockChangeLimit;
    ++mark_steps_[day_step(raw)];
    marks_.push_back(Mark{rows_ + static_cast<int64_t>(i), tods[i]});
  }
  if (n > 0) last_tod_ = tods[n - 1];
  rows_ += static_cast<int64_t>(n);
}

int32_t Timeline::interval() const {
  if (rows_ < 2) return 0;
  // The steps between rows that are not marks are all step_.
  const int64_t on_step = rows_ - 1 - static_cast<int64_t>(marks_.size() - 1);
  // With 10 rows and 3 marks there are 9 steps, 2 of them marked, so step_ competes with a count
  // of 7.
  return std::max(usual_step(mark_steps_, step_, on_step), 0);
}

bool Timeline::wants_rescan() const {
  const int32_t usual = interval();
  // A smaller usual step is enough by itself; a larger one also needs many marks, more than 164 at
  // 1600 rows.
  return usual > 0 && usual != step_ &&
         (step_ > usual || static_cast<int64_t>(marks_.size()) > rows_ / 16 + 64);
}

void Timeline::settle(const TimelineDating& d, const ZoneOffset& zone) {
  const int32_t usual = interval();
  // Kinds and times depend on the dating and the usual step, so a change in either reclassifies
  // all marks; otherwise only the new ones are done. The order matters, as classify() builds on
  // the mark before.
  if (d.dated != dating_.dated || d.first_day != dating_.first_day ||
      d.zone_known != dating_.zone_known || d.first_offset != dating_.first_offset ||
      usual != settled_interval_)
    settled_ = 0;
  dating_ = d;
  settled_interval_ = usual;
  for (size_t k = settled_; k < marks_.size(); ++k) classify(k, d, zone);
  settled_ = marks_.size();
}

void Timeline::classify(size_t k, const TimelineDating& d, const ZoneOffset& zone) {
  Mark& m = marks_[k];
  if (k == 0) {
    m.kind = kFirstRow;
    m.wall = (d.dated ? d.first_day * kDay : 0) + m.tod;
    m.axis = m.wall;
    m.elapsed = 0;
    m.offset = d.first_offset;
    return;
  }
  const Mark& p = marks_[k - 1];
  const int64_t back = m.row - 1 - p.row;  // the row before, within p's run
  const int32_t prev_tod = static_cast<int32_t>(p.tod + back * step_);
  const int64_t prev_wall = p.wall + back * step_;
  const int64_t prev_axis = p.axis + back * step_;
  const int32_t raw = m.tod - prev_tod;
  const int32_t usual = std::max(settled_interval_, 1);
  if (classify_run(m, prev_wall, prev_axis, p.offset, d)) return;
  m.offset = p.offset;
  m.kind = 0;
  int64_t day = prev_wall - prev_tod;  // midnight of the row before
  int64_t elapsed = raw;
  if (raw <= -kClockChangeLimit) {
    day += kDay;
    m.kind |= kNewDay;
    elapsed = raw + kDay;
  }
  m.wall = day + m.tod;
  // The zone's rules: is there a change of its offset between the two rows
  // that explains the step? Only steps back, or forward by half an hour or
  // more (the smallest daylight-saving change), can be one.
  bool dst = false;
  if (d.dated && d.zone_known && zone && (raw < 0 ? raw > -kClockChangeLimit : raw >= 1800)) {
    if (const auto change = offset_change(zone, prev_wall, p.offset, raw)) {
      dst = true;
      elapsed = change->passed;
      m.offset = change->offset;
      m.kind |= kDaylightSaving;
    }
  }
  if (!dst && raw <= 0 && raw > -kClockChangeLimit) {
    // The clock was set back (or stood): the rows go on at the usual step.
    m.kind |= kClockStep;
    elapsed = usual;
  }
  if (elapsed > usual) m.kind |= kGapMark;
  if (m.kind == 0) m.kind = kIrregular;
  m.elapsed = elapsed;
  m.axis = prev_axis + elapsed;
}

// The last mark at or before row i. marks_ must not be empty when the result is used as an index,
// as mark_of() does.
size_t Timeline::mark_index(int64_t i) const {
  auto it = std::upper_bound(marks_.begin(), marks_.end(), i,
                             [](int64_t row, const Mark& m) { return row < m.row; });
  return it == marks_.begin() ? 0 : static_cast<size_t>(it - marks_.begin()) - 1;
}

const Mark& Timeline::mark_of(int64_t i) const {
  return marks_[mark_index(i)];
}

int64_t Timeline::wall(int64_t i) const {
  const Mark& m = mark_of(i);
  return m.wall + (i - m.row) * step_;
}

int64_t Timeline::axis(int64_t i) const {
  const Mark& m = mark_of(i);
  return m.axis + (i - m.row) * step_;
}

int32_t Timeline::tod(int64_t i) const {
  const Mark& m = mark_of(i);
  return static_cast<int32_t>(m.tod + (i - m.row) * step_);
}

int64_t Timeline::row_at_axis(int64_t t) const {
  if (marks_.empty()) return 0;
  auto it = std::upper_bound(marks_.begin(), marks_.end(), t,
                             [](int64_t v, const Mark& m) { return v < m.axis; });
  if (it == marks_.begin()) return 0;
  const size_t k = static_cast<size_t>(it - marks_.begin()) - 1;
  const Mark& m = marks_[k];
  const int64_t end = k + 1 < marks_.size() ? marks_[k + 1].row : rows_;
  if (m.axis == t) {  // the first of the marks at t
    size_t f = k;
    while (f > 0 && marks_[f - 1].axis == t) --f;
    return marks_[f].row;
  }
  const int64_t step = std::max(step_, 1);
  // Rounds up to the first row not before t: at step 5, 7 seconds past the mark gives (7 + 4) / 5
  // = 2 rows on. The cap at end covers a t inside a gap, where the next mark's row is the answer.
  const int64_t j = (t - m.axis + step - 1) / step;
  return std::min(m.row + std::max<int64_t>(j, 0), end);
}

// A wall time shown twice, after the clock went back, resolves to its first showing. One that was
// skipped goes to the nearer edge: 02:30 between 01:59:59 and 03:00:00 gives the axis time of
// 03:00:00. Times outside the rows are extended from the first or last run.
int64_t Timeline::axis_of_wall(int64_t w) const {
  if (marks_.empty()) return 0;
  // Runs of one offset between wall and axis: the first that shows w.
  int64_t best = marks_.front().axis, best_dist = INT64_MAX;
  std::optional<int64_t> before, after;  // w before the first row, after the last
  size_t k = 0;
  while (k < marks_.size()) {
    size_t e = k + 1;
    const int64_t off = marks_[k].wall - marks_[k].axis;
    while (e < marks_.size() && marks_[e].wall - marks_[e].axis == off) ++e;
    const int64_t last_row = e < marks_.size() ? marks_[e].row - 1 : rows_ - 1;
    const int64_t a0 = marks_[k].axis, a1 = axis(last_row);
    const int64_t a = w - off;
    if (a >= a0 && a <= a1) return a;
    if (k == 0 && a < a0) before = a;
    if (e == marks_.size() && a > a1) after = a;
    const int64_t dist = a < a0 ? a0 - a : a - a1;
    if (dist < best_dist) {
      best_dist = dist;
      best = a < a0 ? a0 : a1;
    }
    k = e;
  }
  if (before) return *before;
  if (after) return *after;
  return best;
}

int64_t Timeline::wall_at_axis(int64_t t) const {
  if (marks_.empty()) return t;
  // Asking for t + 1 and stepping back one row finds the last row at or before t, so inside a gap
  // the wall time runs on from the row before it.
  const int64_t r = row_at_axis(t + 1);  // the first row after t
  const int64_t i = r > 0 ? r - 1 : 0;
  return wall(i) + (t - axis(i));
}

// Forward looks strictly after row i, while backward can return a mark on row i itself. The result
// is -1 when no mark has one of the kinds.
int64_t Timeline::next_mark(int64_t i, uint8_t kinds, bool forward) const {
  if (marks_.empty()) return -1;
  const size_t at = mark_index(i);
  if (forward) {
    for (size_t k = marks_[at].row > i ? at : at + 1; k < marks_.size(); ++k)
      if (marks_[k].kind & kinds) return marks_[k].row;
  } else {
    for (size_t k = at + 1; k-- > 0;)
      if (marks_[k].kind & kinds) return marks_[k].row;
  }
  return -1;
}

}  // namespace tivanview
