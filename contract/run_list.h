// The runs of a log file that a logger resumed: each run's start (a start
// stamp, contract/start_stamp.h) and the row it begins at, kept in the
// attribute user.tivan.runs as "STAMP@ROW" entries joined by commas, the
// first run's at row 0. The attribute user.tivan.start keeps the first run's
// start. The viewer dates each run's rows from its own entry.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "contract/start_stamp.h"

namespace contract {

inline constexpr const char* kRunsAttribute = "user.tivan.runs";

// The most the list may hold: one block of extended attributes on the
// common file systems.
constexpr size_t kRunListBytes = 4000;

struct RunStart {
  uint64_t first_row = 0;
  StartStamp start;
};

// The list a text holds, in row order; empty when the text is empty or any
// entry is damaged or out of order (a list that cannot be trusted dates
// nothing).
std::vector<RunStart> parse_run_list(std::string_view text);

// Appends the entry "STAMP@ROW" (with its comma after an earlier one) to the
// zero-terminated list in out (cap bytes); false, and out unchanged, when it
// would not fit.
bool append_run(char* out, size_t cap, const char* stamp, uint64_t first_row);

// Where the whole rows of a log of `size` bytes end: the rows are read from
// their start with `read_row(offset, row)` (kRowBytes into row; false when
// they cannot be read). The end is the end of the last row that is a row,
// so a torn or unwritten last part (a power cut) is left out. -1 when the
// first row is no row: the file is not a log. -2 when a read failed.
int64_t whole_rows_end(uint64_t size, const std::function<bool(uint64_t, char*)>& read_row);

}  // namespace contract
