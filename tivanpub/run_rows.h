// The runs of a log the logger went on with (contract/run_list.h), as
// tivanpub dates and numbers their rows: each run's rows from its own start.
#pragma once
#include <cstdint>
#include <vector>

#include "contract/run_list.h"

namespace tivanpub {

struct RunOfRow {
  int number = 0;         // from 1; 0 when the file lists no runs
  int64_t first_row = 0;  // the run's first row, from 0
  const contract::RunStart* start = nullptr;
};

// The run that row i (from 0) belongs to.
RunOfRow run_of_row(const std::vector<contract::RunStart>& runs, int64_t i);

// The date of row i of a later run: its start's date, the next day when the
// run's first row is well before the start's time of day, and a day more
// for each new day (breaks: rows, from 0 and in order, that begin one)
// after the run's first row.
int64_t run_row_day(const RunOfRow& run, int32_t first_tod, const std::vector<int64_t>& breaks,
                    int64_t i);

}  // namespace tivanpub
