/*
 * Checks that a start stamp survives the trip from day, time of day and offset to text and back,
 * and that damaged text is refused. Days are counted from 1970-01-01. The parsing test takes its
 * expected day from days_from_civil, so the last test pins that function to fixed values and to
 * its inverse.
 */
#include "contract/start_stamp.h"

#include <gtest/gtest.h>

#include <string>

#include "contract/local_time.h"

namespace contract {
namespace {

int64_t day(int y, int m, int d) {
  return days_from_civil(y, m, d);
}

TEST(StartStamp, ReadsDateTimeAndOffset) {
  auto st = parse_start_stamp("2026-12-24T09:30:05+01:00");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->day, day(2026, 12, 24));
  EXPECT_EQ(st->tod, 9 * 3600 + 30 * 60 + 5);
  EXPECT_EQ(st->offset_min, 60);
  st = parse_start_stamp("2024-02-29T23:59:59-05:30");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->offset_min, -330);
  // The offset is required, with its colon, and Z does not replace it. The day must exist in its
  // month and year: February 29 passes for 2024 but not for 2025.
  for (const char* bad :
       {"2026-12-24T09:30:05", "2026-12-24T09:30:05Z", "2026-13-01T00:00:00+00:00",
        "2026-02-30T00:00:00+00:00", "2026-12-24 09:30:05+01:00", "2026-12-24T24:00:00+01:00",
        "2026-12-24T09:30:05+0100", "2025-02-29T00:00:00+00:00", ""})
    EXPECT_FALSE(parse_start_stamp(bad)) << bad;
}

// What the logger writes, the viewer reads back as the same moment.
TEST(StartStamp, WrittenAndReadBack) {
  struct Case {
    int64_t day;
    int32_t tod;
    long offset_s;
    const char* text;
  } const cases[] = {
      {20811, 9 * 3600 + 30 * 60 + 5, 3600, "2026-12-24T09:30:05+01:00"},
      {0, 0, 0, "1970-01-01T00:00:00+00:00"},
      {11016, 86399, -(9 * 3600 + 30 * 60), "2000-02-29T23:59:59-09:30"},
      {20000, 7 * 3600 + 5 * 60 + 9, 5 * 3600 + 45 * 60, "2024-10-04T07:05:09+05:45"},
  };
  for (const Case& c : cases) {
    char text[kStartStampBytes + 1];
    // The seconds are already local time: 09:30:05 with offset 3600 is written as 09:30:05+01:00,
    // with no hour added.
    format_start_stamp(c.day * 86400 + c.tod, c.offset_s, text);
    EXPECT_EQ(std::string(text), c.text);
    const auto st = parse_start_stamp(text);
    ASSERT_TRUE(st) << text;
    EXPECT_EQ(st->day, c.day) << text;
    EXPECT_EQ(st->tod, c.tod) << text;
    EXPECT_EQ(st->offset_min * 60, c.offset_s) << text;
  }
}

// Before 1970 the stamp is written (floor division) but read as damaged.
TEST(StartStamp, YearsBefore1970AreRefused) {
  char text[kStartStampBytes + 1];
  // -82800 seconds must split into day -1 and 3600 seconds; rounding toward zero would give day 0
  // and a negative time.
  format_start_stamp(-86400 + 3600, 0, text);
  EXPECT_EQ(std::string(text), "1969-12-31T01:00:00+00:00");
  EXPECT_FALSE(parse_start_stamp(text));
  EXPECT_TRUE(parse_start_stamp("9999-12-31T23:59:59+00:00"));
  EXPECT_TRUE(parse_start_stamp("1970-01-01T00:00:00+00:00"));
}

TEST(CivilDays, RoundTripsAcrossLeapYearsAndCenturies) {
  EXPECT_EQ(day(1970, 1, 1), 0);
  EXPECT_EQ(day(2026, 12, 24), 20811);
  EXPECT_EQ(day(2000, 3, 1) - day(2000, 2, 28), 2);  // 2000 is a leap year
  EXPECT_EQ(day(2100, 3, 1) - day(2100, 2, 28), 1);  // 2100 is not
  EXPECT_EQ(day(1969, 12, 31), -1);
  // The range holds February 29, 2000 and two year changes.
  for (int64_t d = day(1999, 12, 1); d < day(2001, 3, 1); ++d) {
    int y, m, dd;
    civil_from_days(d, y, m, dd);
    EXPECT_EQ(days_from_civil(y, m, dd), d);
  }
}

}  // namespace
}  // namespace contract
