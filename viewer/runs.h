// The runs of a log the logger went on with (contract/run_list.h): each
// run's first row is dated from its own start, so that the time between
// runs, however long, is a gap and not a shift of every later date.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "contract/run_list.h"
#include "viewer/timeline.h"

namespace tivanview {

// The runs after the first whose first row lies within the file's rows.
std::vector<RunAnchor> run_anchors(const std::vector<contract::RunStart>& runs, int64_t rows);

// For a file dated from its start stamp without a run list: the warning
// when the file's modification time puts the last row whole days away from
// the day the stamp counts to (a pause of a day or more cannot be seen in
// the rows); "" when they agree. mtime_last_day: the last row's day by the
// modification time, stamp_last_wall: its local seconds by the stamp.
std::string whole_days_warning(int64_t mtime_last_day, int64_t stamp_last_wall);

}  // namespace tivanview
