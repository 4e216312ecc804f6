/*
 * Checks the fixed-width log row in both directions: text parsed into a Row, and a Row formatted
 * into text. A row holds the time in bytes 0-7, then 16 channels of two spaces and three digits,
 * then CR LF at bytes 88 and 89. The digits of channel k therefore start at byte 10 + 5k, which is
 * how the offsets in the tests are found.
 */
#include "contract/log_row.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace contract {
namespace {

const std::string kExample =
    "09 30 05  000  012  127  128  255  064  032  016  008  004  002  001  100  200  250  099\r\n";

TEST(RowParser, ReadsTheLoggersExampleRowAndWritesItBack) {
  // parse_row() gets a pointer without a length, so the size must be right before it is called.
  ASSERT_EQ(kExample.size(), kRowBytes);
  Row r;
  ASSERT_TRUE(parse_row(kExample.data(), r));
  EXPECT_EQ(r.tod, 9 * 3600 + 30 * 60 + 5);
  const int want[kChannels] = {0, 12, 127, 128, 255, 64, 32, 16, 8, 4, 2, 1, 100, 200, 250, 99};
  for (int k = 0; k < kChannels; ++k) EXPECT_EQ(r.ch[k], want[k]) << "channel " << k;
  char out[kRowBytes];
  format_row(r, out);
  EXPECT_EQ(std::string(out, kRowBytes), kExample);
  EXPECT_EQ(row_tod(kExample.data()), r.tod);
}

TEST(RowParser, ReadsLfOnlyRowsOnlyWhenAskedTo) {
  std::string lf = kExample;
  lf.erase(88, 1);  // CR gone: 89 bytes
  ASSERT_EQ(lf.size(), kLfRowBytes);
  Row r;
  EXPECT_TRUE(parse_row(lf.data(), r, LineEnd::kLf));
  EXPECT_EQ(r.ch[4], 255);
  // The default form wants CR at byte 88 and finds LF there. A 90th byte, if read, is the string's
  // terminating NUL.
  EXPECT_FALSE(parse_row(lf.data(), r));
  EXPECT_FALSE(parse_row(kExample.data(), r, LineEnd::kLf));
}

// Each case changes bytes of the example from `at` on; the parser refuses
// the row and names the field at fault.
TEST(RowParser, RefusesEveryByteOutOfFormat) {
  struct Case {
    size_t at;
    const char* bytes;
    const char* why;
    RowFault fault;
    int channel;
  };
  // Byte 31 is the middle digit of channel 4 (10 + 5 * 4 = 30 is its first), so "6" turns 255 into
  // 265. A bad separator before a reading counts as a fault of that reading, not of the time.
  const Case cases[] = {
      {2, ":", "time separator", RowFault::kTime, 0},
      {5, "0", "time separator", RowFault::kTime, 0},
      {8, "0", "channel separator", RowFault::kReading, 0},
      {9, "\t", "channel separator", RowFault::kReading, 0},
      {10, "x", "letter in a reading", RowFault::kReading, 0},
      {87, "/", "byte below '0'", RowFault::kReading, 15},
      {0, "24", "hour 24", RowFault::kTime, 0},
      {0, "29", "hour 29", RowFault::kTime, 0},
      {3, "60", "minute 60", RowFault::kTime, 0},
      {6, "60", "second 60", RowFault::kTime, 0},
      {10, "256", "reading 256", RowFault::kReading, 0},
      {30, "3", "reading 300", RowFault::kReading, 4},
      {31, "6", "reading 265", RowFault::kReading, 4},
      {88, "\n", "LF without CR", RowFault::kEnd, 0},
      {89, "\r", "CR without LF", RowFault::kEnd, 0},
      {7, " ", "space for a digit", RowFault::kTime, 0},
  };
  for (const auto& c : cases) {
    std::string row = kExample;
    // Replaces as many bytes as it inserts, so the row keeps its length and only the content is at
    // fault.
    row.replace(c.at, std::strlen(c.bytes), c.bytes);
    Row r;
    EXPECT_FALSE(parse_row(row.data(), r)) << c.why << ": " << row;
    const RowCheck check = check_row(row.data(), r);
    EXPECT_EQ(check.fault, c.fault) << c.why;
    // The channel means something only for a reading fault; the 0 in the other cases is a filler.
    if (c.fault == RowFault::kReading) {
      EXPECT_EQ(check.channel, c.channel) << c.why;
    }
  }
  // Hour 23, minute 59, second 59 and reading 255 are the largest allowed.
  std::string edge = kExample;
  edge.replace(0, 8, "23 59 59");
  edge.replace(10, 3, "255");
  Row r;
  EXPECT_TRUE(parse_row(edge.data(), r));
  EXPECT_EQ(r.tod, 86399);
}

}  // namespace
}  // namespace contract

namespace contract {
namespace {

TEST(RowWriter, WritesEveryFieldAtItsPlace) {
  Row r;
  r.tod = 23 * 3600 + 59 * 60 + 59;
  // Steps of 17 give every channel a different value and end at 15 * 17 = 255, so swapped columns
  // would show.
  for (int k = 0; k < kChannels; ++k) r.ch[k] = static_cast<uint8_t>(k * 17);
  char out[kRowBytes];
  format_row(r, out);
  EXPECT_EQ(std::string(out, kRowBytes),
            "23 59 59  000  017  034  051  068  085  102  119  136  153  170  187  204  221  238  "
            "255\r\n");
  EXPECT_EQ(row_fault_text({RowFault::kReading, 3}),
            "reading 3 is not two spaces and three digits 000-255");
}

}  // namespace
}  // namespace contract
