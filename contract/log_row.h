// One row of a tivanlog log file, as the logger writes it, the viewer reads
// it and the replay card plays it back: the time of day and the 16 readings,
// 90 bytes "HH MM SS", sixteen "  NNN" (000-255) and CR LF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "contract/digits.h"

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

// The layout, byte by byte: whether byte i of the row before its line end
// is a digit (else a space); and where channel k's three digits stand.
constexpr bool is_row_digit_byte(size_t i) {
  return i < kRowTimeBytes ? i % 3 != 2 : (i - kRowTimeBytes) % kReadingBytes >= 2;
}
constexpr size_t kReadingDigits = 3;
constexpr size_t reading_digits_at(int k) {
  return kRowTimeBytes + kReadingBytes * static_cast<size_t>(k) + (kReadingBytes - kReadingDigits);
}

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

// The hours, minutes and seconds of a row whose time bytes are known to be
// digits (no checks); in_range tells whether they are a time of day, without
// a branch, for the fast paths.
struct RowClock {
  unsigned h, m, s;
  bool in_range() const { return (h < 24) & (m < 60) & (s < 60); }
  int32_t seconds() const { return static_cast<int32_t>(h * 3600 + m * 60 + s); }
};
inline RowClock row_clock(const char* p) {
  return {known_two_digits(p), known_two_digits(p + 3), known_two_digits(p + 6)};
}

// The readings and the time of day of a row already known to be well formed
// (no checks).
inline void row_values(const char* p, uint8_t* ch) {
  for (int k = 0; k < kChannels; ++k)
    ch[k] = static_cast<uint8_t>(known_three_digits(p + reading_digits_at(k)));
}
inline int32_t row_tod(const char* p) {
  return row_clock(p).seconds();
}

}  // namespace contract
