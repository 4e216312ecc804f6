/*
 * Finds the run a row falls in and works out the row's day number from that run's start stamp, the
 * first row's time of day and the known day breaks.
 */
#include "tivanpub/run_rows.h"

#include <algorithm>

#include "viewer/timeline.h"

namespace tivanpub {

RunOfRow run_of_row(const std::vector<contract::RunStart>& runs, int64_t i) {
  RunOfRow r;
  for (size_t k = 0; k < runs.size() && static_cast<int64_t>(runs[k].first_row) <= i; ++k) {
    r.number = static_cast<int>(k) + 1;
    r.first_row = static_cast<int64_t>(runs[k].first_row);
    r.start = &runs[k];
  }
  return r;
}

int64_t run_row_day(const RunOfRow& run, int32_t first_tod, const std::vector<int64_t>& breaks,
                    int64_t i) {
  // Counts breaks after first_row up to and including i: breaks {5, 9}, first_row 5 and i 9 give
  // 1.
  const auto from = std::upper_bound(breaks.begin(), breaks.end(), run.first_row);
  const auto to = std::upper_bound(breaks.begin(), breaks.end(), i);
  const int64_t days = to > from ? to - from : 0;
  const bool next_day = run.start->start.tod - first_tod >= tivanview::kClockChangeLimit;
  return run.start->start.day + (next_day ? 1 : 0) + days;
}

}  // namespace tivanpub
