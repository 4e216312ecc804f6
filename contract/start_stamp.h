// The run's start stamp: the logger keeps the local date, time and UTC
// offset of a run's start in an extended attribute of its log file, and the
// viewer dates the rows from it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace contract {

// The attribute's name.
inline constexpr const char* kStartStampAttribute = "user.tivan.start";

// "YYYY-MM-DDTHH:MM:SS+HH:MM" (or -HH:MM): 25 bytes.
constexpr size_t kStartStampBytes = 25;

struct StartStamp {
  int64_t day = 0;  // days since 1970-01-01 of the local date
  int32_t tod = 0;  // local time of day, seconds
  int offset_min = 0;
};

// The stamp of local seconds since 1970-01-01 00:00 at a zone offset in
// seconds east of UTC, into out (kStartStampBytes and a terminating zero).
void format_start_stamp(int64_t local_secs, long offset_s, char* out);

// The stamp a text holds; none when it is not exactly one (years
// 1970-9999).
std::optional<StartStamp> parse_start_stamp(std::string_view text);

}  // namespace contract
