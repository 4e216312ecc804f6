// One row of a tivanlog log file: the time of day and the 16 readings, as
// "HH MM SS" + 16 x "  NNN" + CR LF (90 bytes). Files converted to LF line
// ends (89 bytes a row) are read too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tivanview {

constexpr int kChannels = 16;
constexpr size_t kRowBytes = 90;
constexpr size_t kLfRowBytes = 89;
constexpr size_t kFieldBytes = 88;  // the row before its line end
constexpr int32_t kDaySeconds = 86400;

struct Row {
  int32_t tod = 0;  // seconds since midnight
  uint8_t ch[kChannels] = {};
};

// Parses the row at p of stride bytes (kRowBytes: CR LF, kLfRowBytes: LF);
// false when they are not a row of the log format.
bool parse_row(const char* p, Row& row, size_t stride = kRowBytes);

// The readings of a row already known to be well formed (no checks).
inline void row_values(const char* p, uint8_t* ch) {
  for (int k = 0; k < kChannels; ++k) {
    const char* d = p + 10 + 5 * k;
    ch[k] = static_cast<uint8_t>((d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0'));
  }
}

inline int32_t row_tod(const char* p) {
  return ((p[0] - '0') * 10 + (p[1] - '0')) * 3600 + ((p[3] - '0') * 10 + (p[4] - '0')) * 60 +
         (p[6] - '0') * 10 + (p[7] - '0');
}

}  // namespace tivanview
