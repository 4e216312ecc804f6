// Where each row of a log lies in time. The rows carry the time of day
// only, at a mostly regular step, so the timeline keeps only the rows where
// the step is not the usual one (marks) and derives every other row's time
// from the mark before it. Each mark is classified once the file's dating is
// known:
//   - a new day: the time of day went back by 3 hours or more;
//   - a clock change: it went back by less (or repeated): a daylight-saving
//     change when the zone's rules have one there, else a clock step (NTP);
//     a forward step that the zone's rules explain is one too;
//   - a gap: more time passed than the usual step.
// Two time lines follow from this: the wall clock (local date and time, as
// the rows name it) and the axis, the seconds that passed, which never goes
// backwards and places the chart's columns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace tivanview {

// The local zone's offset from UTC, in seconds, at a UTC time.
using ZoneOffset = std::function<int32_t(int64_t utc)>;
// The real one: the TZ the program runs under.
int32_t local_zone_offset(int64_t utc);

// A backward step of the time of day shorter than this is a clock change.
constexpr int32_t kClockChangeLimit = 3 * 3600;

// A step of the time of day from one row to the next, a new day counted
// in: back by kClockChangeLimit or more is the next day.
inline int32_t day_step(int32_t raw) {
  return raw <= -kClockChangeLimit ? raw + 86400 : raw;
}

// The most common of the steps counted (how often each day_step occurs),
// with `step` seen `count` times besides; a tie goes to the smaller step of
// those not negative. 0 and below: the rows' time of day does not advance.
int32_t usual_step(const std::map<int32_t, int64_t>& counts, int32_t step, int64_t count);

enum MarkKind : uint8_t {
  kFirstRow = 0,
  kIrregular = 1,  // a step other than the usual, shorter than it
  kNewDay = 2,
  kGapMark = 4,
  kDaylightSaving = 8,
  kClockStep = 16,
  kNewRun = 32,  // the first row of a run the logger went on with (viewer/runs.h)
};

struct Mark {
  int64_t row = 0;
  int32_t tod = 0;
  uint8_t kind = kFirstRow;  // MarkKind bits
  int64_t wall = 0;          // local seconds (days since 1970 x 86400 + time of day)
  int64_t axis = 0;          // seconds passed, counted from the first row's wall time
  int64_t elapsed = 0;       // from the row before
  int32_t offset = 0;        // UTC offset after it, when the zone is known
};

// A later run's start: its first row, dated on its own.
struct RunAnchor {
  int64_t row = 0;
  int64_t wall = 0;    // local seconds of its first row
  int32_t offset = 0;  // UTC offset there, seconds
  bool operator==(const RunAnchor&) const = default;
};

// How settle() may date the rows.
struct TimelineDating {
  bool dated = false;
  int64_t first_day = 0;     // days since 1970-01-01 of row 0, when dated
  bool zone_known = false;   // the zone's rules apply from first_offset on
  int32_t first_offset = 0;  // UTC offset of row 0, seconds
};

class Timeline {
 public:
  void clear();
  // The times of day of the next n rows, in order.
  void add(const int32_t* tods, size_t n);
  // The same when the scan already noted the rows off step() after
  // last_tod() (rows[0..count), indices into tods); needs two rows or more
  // taken before.
  void add_noted(const int32_t* tods, size_t n, const uint32_t* rows, size_t count);
  bool step_known() const { return rows_ >= 2; }

  int64_t rows() const { return rows_; }
  int32_t first_tod() const { return marks_.empty() ? 0 : marks_.front().tod; }
  // The UTC offset of row 0 the marks were settled with.
  int32_t first_offset() const { return marks_.empty() ? 0 : marks_.front().offset; }
  int32_t last_tod() const { return last_tod_; }
  // The most common step between rows (0 with fewer than two rows).
  int32_t interval() const;
  // The step the marks were taken against is not the usual one, and so many
  // marks are not needed: add the rows again after clear(interval()).
  bool wants_rescan() const;
  void clear_for(int32_t step);
  // The later runs' starts, in row order: each first row is made a mark
  // (where it is none yet) and dated on its own when the rows are dated.
  void set_runs(const std::vector<RunAnchor>& runs);
  // Times the time of day went back by kClockChangeLimit or more.
  int64_t new_days() const { return new_days_; }
  // The step within a run of rows between marks.
  int32_t step() const { return step_; }

  // Classifies the marks (all of them when the dating changed, else the new
  // ones). zone may be empty when it is not known.
  void settle(const TimelineDating& d, const ZoneOffset& zone);

  const std::vector<Mark>& marks() const { return marks_; }
  // The mark at or before row i (i < rows()).
  const Mark& mark_of(int64_t i) const;
  int64_t wall(int64_t i) const;
  int64_t axis(int64_t i) const;
  int32_t tod(int64_t i) const;
  // The first row whose axis time is t or later (rows() when none).
  int64_t row_at_axis(int64_t t) const;
  // The axis time of a wall time: the first moment the rows' clock showed it,
  // or the nearest row's when it never did.
  int64_t axis_of_wall(int64_t wall) const;
  // The wall time at an axis time (between rows: the row before, moved on).
  int64_t wall_at_axis(int64_t t) const;
  // The next mark after row i (or the last before it, backwards) that has
  // one of the kinds; -1 when none.
  int64_t next_mark(int64_t i, uint8_t kinds, bool forward) const;
  // Marks of kinds within rows [first, last).
  template <typename Fn>
  void for_marks(int64_t first, int64_t last, uint8_t kinds, Fn fn) const;

 private:
  size_t mark_index(int64_t i) const;
  void classify(size_t k, const TimelineDating& d, const ZoneOffset& zone);
  bool classify_run(Mark& m, int64_t prev_wall, int64_t prev_axis, int32_t prev_offset,
                    const TimelineDating& d) const;
  std::vector<RunAnchor> runs_;

  std::vector<Mark> marks_;
  std::map<int32_t, int64_t> mark_steps_;  // how often each marked step occurs
  int64_t rows_ = 0;
  int32_t step_ = 0;  // the step marks are taken against (0: not yet known)
  int32_t last_tod_ = 0;
  int64_t new_days_ = 0;
  // What the marks were settled with.
  size_t settled_ = 0;
  TimelineDating dating_;
  int32_t settled_interval_ = -1;
};

template <typename Fn>
void Timeline::for_marks(int64_t first, int64_t last, uint8_t kinds, Fn fn) const {
  if (marks_.empty() || first >= last) return;
  size_t k = mark_index(std::max<int64_t>(first, 0));
  for (; k < marks_.size() && marks_[k].row < last; ++k)
    if (marks_[k].row >= first && (marks_[k].kind & kinds)) fn(marks_[k]);
}

}  // namespace tivanview
