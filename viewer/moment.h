// A moment typed by the user (the g key, --from and --to): a row number, a
// time of day "HH:MM[:SS]", or a date and time "YYYY-MM-DD HH:MM[:SS]" (or
// with a T), either time with an optional UTC offset ("+01:00", "Z") that
// picks one pass of a local time the clock showed twice; and the rows it
// names in a series.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/series.h"

namespace tivanview {

struct Moment {
  enum class Kind { kRow, kTimeOfDay, kDateTime } kind = Kind::kRow;
  int64_t row = 0;                // 1-based, for kRow
  int64_t day = 0;                // days since 1970-01-01, for kDateTime
  int32_t tod = 0;                // seconds since midnight
  std::optional<int32_t> offset;  // seconds east of UTC, when given
};

std::optional<Moment> parse_moment(std::string_view text);

// The local day of row i (of row 0 for an empty series).
int64_t day_of_row(const Series& s, int64_t i);

// Where the moment lies on the series' axis; a time of day is taken on
// `day`. A row past the end lies at the axis' end. nullopt with error set
// when it names no place (a date in an undated file).
std::optional<int64_t> moment_axis(const Series& s, const Moment& m, int64_t day,
                                   std::string& error);

// The row a g key goes to: the first at the moment or after it (a time of
// day on the cursor's day). nullopt with error set when there is none, the
// moment lying before the first row or after the last.
std::optional<int64_t> moment_row(const Series& s, const Moment& m, int64_t cursor,
                                  std::string& error);

// The rows [first, last) of --from and --to (either may be absent). A time
// of day in --from is on the first row's day; in --to on the day of --from,
// or the next day when it is before --from on that day.
struct RowRange {
  enum class Status { kRows, kEmpty, kBackward, kError } status = Status::kRows;
  int64_t first = 0, last = 0;
  std::string error;  // why, for kError
};
RowRange resolve_range(const Series& s, const std::optional<Moment>& from,
                       const std::optional<Moment>& to);

}  // namespace tivanview
