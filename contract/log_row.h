// One row of a tivanlog log file, as the logger writes it, the viewer reads
// it and the replay card plays it back: the time of day and the 16 readings,
// 90 bytes "HH MM SS", sixteen "  NNN" (000-255) and CR LF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace contract {

constexpr int kChannels = 16;
constexpr size_t kRowTimeBytes = 8;  // "HH MM SS"
constexpr size_t kReadingBytes = 5;  // "  NNN"
constexpr size_t kRowEndBytes = 2;   // CR LF
constexpr size_t kRowBytes = kRowTimeBytes + kChannels * kReadingBytes + kRowEndBytes;
static_assert(kRowBytes == 90);
constexpr int32_t kDaySeconds = 86400;
// A file converted to LF line ends (a hand-written one, or one copied
// through a text-mode tool): 89 bytes a row.
constexpr size_t kLfRowBytes = kRowBytes - 1;
enum class LineEnd { kCrLf, kLf };

struct Row {
  int32_t tod = 0;  // seconds since midnight
  uint8_t ch[kChannels] = {};
};

// ---- writing: the pieces at their places in a row buffer ----
// "HH MM SS" into the first kRowTimeBytes of row.
void put_row_time(char* row, int h, int m, int s);
// "  NNN" into the kReadingBytes at `at`.
void put_reading(char* at, uint8_t reading);
// CR LF into the kRowEndBytes at `at`.
void put_row_end(char* at);
// The whole row, kRowBytes at out.
void format_row(const Row& row, char* out);

// ---- reading ----
// What is wrong with 90 bytes that are not a row, field by field in the
// order they stand.
enum class RowFault { kNone, kTime, kReading, kEnd };
struct RowCheck {
  RowFault fault = RowFault::kNone;
  int channel = 0;  // the reading at fault, for kReading
};

// Parses the kRowBytes at p into row (left unspecified when they are not a
// row); says what is wrong when they are not one. With LineEnd::kLf, the
// kLfRowBytes of an LF-only row.
RowCheck check_row(const char* p, Row& row, LineEnd end = LineEnd::kCrLf);
inline bool parse_row(const char* p, Row& row, LineEnd end = LineEnd::kCrLf) {
  return check_row(p, row, end).fault == RowFault::kNone;
}
// What is wrong, for a message: "reading 3 is not two spaces and three
// digits 000-255".
std::string row_fault_text(const RowCheck& check);

// The readings and the time of day of a row already known to be well formed
// (no checks).
inline void row_values(const char* p, uint8_t* ch) {
  for (int k = 0; k < kChannels; ++k) {
    const char* d = p + kRowTimeBytes + kReadingBytes * k + 2;
    ch[k] = static_cast<uint8_t>((d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0'));
  }
}
inline int32_t row_tod(const char* p) {
  return ((p[0] - '0') * 10 + (p[1] - '0')) * 3600 + ((p[3] - '0') * 10 + (p[4] - '0')) * 60 +
         (p[6] - '0') * 10 + (p[7] - '0');
}

}  // namespace contract
