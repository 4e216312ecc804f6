// A moment typed by the user (the g key, --from and --to): a row number, a
// time of day "HH:MM[:SS]", or a date and time "YYYY-MM-DD HH:MM[:SS]" (or
// with a T), and the row it names in a series.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/series.h"

namespace tivanview {

struct Moment {
  enum class Kind { kRow, kTimeOfDay, kDateTime } kind = Kind::kRow;
  int64_t row = 0;  // 1-based, for kRow
  int64_t day = 0;  // days since 1970-01-01, for kDateTime
  int32_t tod = 0;  // seconds since midnight
};

std::optional<Moment> parse_moment(std::string_view text);

// The first row at the moment or after it; a time of day is taken on the
// day of row `base` (the cursor's, or the range's start). Past the end:
// rows(). error says why when there is no such row (a date in an undated
// file).
std::optional<int64_t> moment_row(const Series& s, const Moment& m, int64_t base,
                                  std::string& error);
// The row after the last one at the moment (a range's end, inclusive).
std::optional<int64_t> moment_end(const Series& s, const Moment& m, int64_t base,
                                  std::string& error);

}  // namespace tivanview
