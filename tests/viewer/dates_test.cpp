/*
 * Checks how rows that store only a time of day get calendar dates. The table test passes facts
 * straight to date_rows, while the DatedFile tests write real log files, open them as a Series and
 * compare the printed row times. A date comes from the file's start attribute if it has one,
 * otherwise from the modification time, and where neither settles it the rows keep the time of day
 * alone. Files are written before their modification time is set, since a write would move it, and
 * nothing is dated until update runs after open.
 */
#include "viewer/dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/fixed_zone.h"
#include "tests/viewer/log_fixture.h"
#include "viewer/series.h"

namespace tivanview {
namespace {

using viewer_test::hms;

// A day count, so that adding or subtracting 1 in the cases below steps one calendar day, across
// month ends too.
int64_t day(int y, int m, int d) {
  return days_from_civil(y, m, d);
}

TEST(StartAttribute, IsReadWholeHoweverLong) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("a.dta");
  ASSERT_TRUE(viewer_test::write_file(path, ""));
  const std::string longer = std::string(300, '7');
  // Needs a filesystem under /tmp that takes user extended attributes; elsewhere the test stops
  // here. The 300 characters must come back uncut.
  ASSERT_EQ(setxattr(path.c_str(), "user.tivan.range", longer.data(), longer.size(), 0), 0);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_attribute(fd, "user.tivan.range"), longer);
  EXPECT_EQ(read_attribute(fd, "user.tivan.none"), "");
  close(fd);
}

TEST(DateText, IsTheCivilDate) {
  // Ten characters of date and the terminating NUL, which EXPECT_STREQ relies on.
  char text[11];
  format_date(day(2026, 12, 24), text);
  EXPECT_STREQ(text, "2026-12-24");
}

// The date rules, on what a file tells: rows, first and last time of day,
// new days, a repeated time; the attribute; the local modification time.
TEST(DateRules, DateTheRowsFromTheStartOrFromTheModificationTime) {
  const StartStamp start{day(2026, 12, 24), hms(9, 30, 5), 60};
  // Ten seconds before midnight, so a first row at 00:00:01 can only belong to the following day.
  const StartStamp late{day(2026, 12, 24), hms(23, 59, 50), 60};
  const int64_t xmas = day(2026, 12, 24);
  // The facts are listed as rows, first time, last time, new days, repeated time. mday and mtod
  // matter only to cases without a start, and first_day is compared only when known is true.
  struct Case {
    const char* what;
    RowFacts facts;
    std::optional<StartStamp> start;
    int64_t mday;
    int32_t mtod;
    bool known;
    int64_t first_day;
  };
  // Without a start, the last row is dated first and the new days are subtracted: last row on xmas
  // with 2 new days gives xmas - 2. The pairs of cases fix the tolerance: a file time 2 s before
  // the last row is accepted and 3 s is refused, 3 s after is accepted and an hour is refused.
  // With a start, a first row 4 s before it stays on the same day.
  const Case cases[] = {
      {"first row after the start: the start's date",
       {10, hms(9, 30, 5), hms(9, 30, 14), 0, false},
       start,
       0,
       0,
       true,
       xmas},
      {"first row before the start's time: the next day",
       {10, hms(0, 0, 1), hms(0, 0, 10), 0, false},
       late,
       0,
       0,
       true,
       xmas + 1},
      {"no rows yet: the start's date", {0, 0, 0, 0, false}, start, 0, 0, true, xmas},
      {"a whole-day interval with the start: not sure",
       {3, hms(9, 30, 5), hms(9, 30, 5), 0, true},
       start,
       0,
       0,
       false,
       0},
      {"no start: the last row on the modification date, counted back",
       {100, hms(22, 0, 0), hms(1, 0, 0), 2, false},
       std::nullopt,
       xmas,
       hms(1, 0, 0),
       true,
       xmas - 2},
      {"no start: last row 23:59:59 written just after midnight",
       {5, hms(23, 59, 55), hms(23, 59, 59), 0, false},
       std::nullopt,
       xmas + 1,
       hms(0, 0, 2),
       true,
       xmas},
      {"no start: the coarse clock put the file's time 2 s before the last row",
       {5, hms(9, 0, 0), hms(9, 0, 4), 0, false},
       std::nullopt,
       xmas,
       hms(9, 0, 2),
       true,
       xmas},
      {"no start: last row 00:00:01, the file's time 23:59:59 the day before",
       {5, hms(23, 59, 57), hms(0, 0, 1), 1, false},
       std::nullopt,
       xmas - 1,
       hms(23, 59, 59),
       true,
       xmas - 1},
      {"no start: 3 s before the last row: not the last write",
       {5, hms(9, 0, 0), hms(9, 0, 4), 0, false},
       std::nullopt,
       xmas,
       hms(9, 0, 1),
       false,
       0},
      {"first row a little before the start (clock set back): the same day",
       {10, hms(9, 30, 1), hms(9, 30, 10), 0, false},
       start,
       0,
       0,
       true,
       xmas},
      {"a start on 9999-12-31 and a new day after it: past four-digit years",
       {3, hms(23, 59, 59), hms(0, 0, 1), 1, false},
       StartStamp{day(9999, 12, 31), hms(23, 59, 59), 0},
       0,
       0,
       false,
       0},
      {"no start: changed an hour after the last row: not sure",
       {5, hms(9, 0, 0), hms(9, 0, 4), 0, false},
       std::nullopt,
       xmas,
       hms(10, 0, 4),
       false,
       0},
      {"no start: a whole-day interval: not sure",
       {3, hms(9, 0, 0), hms(9, 0, 0), 0, true},
       std::nullopt,
       xmas,
       hms(9, 0, 0),
       false,
       0},
      {"no start and no rows: no dates", {0, 0, 0, 0, false}, std::nullopt, xmas, 0, false, 0},
  };
  for (const auto& c : cases) {
    const Dating d = date_rows(c.facts, c.start, c.mday, c.mtod);
    EXPECT_EQ(d.known, c.known) << c.what << ": " << d.note;
    if (c.known) {
      EXPECT_EQ(d.first_day, c.first_day) << c.what;
    } else if (c.facts.rows > 0) {
      // An empty file has no times to show, so its note is left unchecked.
      EXPECT_NE(d.note.find("time of day only"), std::string::npos) << c.what;
    }
  }
}

class DatedFile : public ::testing::Test {
 protected:
  // The modification time is taken as local time, so the zone is pinned to make the expected dates
  // the same on every machine.
  tivan_test::FixedZone zone_{"UTC"};
  std::string time_of(const Series& s, int64_t i) {
    // A missing row gives "?", which fails the comparison instead of reading past the end.
    if (i < 0 || i >= s.rows()) return "?";
    // Fits the dated form, 19 characters and a NUL; undated rows use only 8.
    char t[20];
    s.time_text(i, t);
    return t;
  }
  viewer_test::TempDir dir_;
};

TEST_F(DatedFile, CountsANewDayAtEachMidnightFromTheStartAttribute) {
  const std::string path = dir_.file("run.dta");
  // A 12-hour run sampled every 6 hours from 23:00: two midnights.
  ASSERT_TRUE(viewer_test::write_rows(
      path, viewer_test::rows_at({hms(23, 0, 0), hms(5, 0, 0), hms(11, 0, 0), hms(17, 0, 0),
                                  hms(23, 0, 0), hms(5, 0, 0)})));
  // The stamp's own clock counts, not its UTC equivalent: 22:59:58 at +01:00 is 21:59:58 UTC, yet
  // the row at 23:00:00 keeps that time and the date of the 24th.
  ASSERT_TRUE(viewer_test::set_start(path, "2026-12-24T22:59:58+01:00"));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error)) << error;
  s.update(false);
  ASSERT_EQ(s.rows(), 6);
  EXPECT_EQ(s.dating().source, DateSource::kStart);
  EXPECT_EQ(time_of(s, 0), "2026-12-24T23:00:00");
  EXPECT_EQ(time_of(s, 1), "2026-12-25T05:00:00");
  EXPECT_EQ(time_of(s, 4), "2026-12-25T23:00:00");
  EXPECT_EQ(time_of(s, 5), "2026-12-26T05:00:00");
}

TEST_F(DatedFile, WithoutTheAttributeDatesFromTheModificationTime) {
  const std::string path = dir_.file("old.dta");
  ASSERT_TRUE(viewer_test::write_rows(
      path, viewer_test::rows_at({hms(23, 59, 58), hms(23, 59, 59), hms(0, 0, 0), hms(0, 0, 1)})));
  // The same second as the last row, which puts that row on the 25th; the one midnight before it
  // puts the first row on the 24th.
  ASSERT_TRUE(viewer_test::set_mtime(path, viewer_test::utc(2026, 12, 25, 0, 0, 1)));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error)) << error;
  s.update(false);
  EXPECT_EQ(s.dating().source, DateSource::kModTime);
  EXPECT_EQ(time_of(s, 0), "2026-12-24T23:59:58");
  EXPECT_EQ(time_of(s, 3), "2026-12-25T00:00:01");

  // Touched a day later, the file no longer tells its rows' dates.
  ASSERT_TRUE(viewer_test::set_mtime(path, viewer_test::utc(2026, 12, 26, 12, 0, 0)));
  // No bytes were added, so this update must notice the changed modification time by itself and
  // withdraw the dates.
  s.update(false);
  EXPECT_FALSE(s.dating().known);
  EXPECT_EQ(time_of(s, 0), "23:59:58");
}

TEST_F(DatedFile, AWholeDayIntervalKeepsTheTimeOfDayAlone) {
  const std::string path = dir_.file("daily.dta");
  ASSERT_TRUE(viewer_test::write_rows(
      path, viewer_test::rows_at({hms(8, 0, 0), hms(8, 0, 0), hms(8, 0, 0)})));
  // Matches the last row exactly, so the repeated time is the only reason left to refuse dates:
  // equal times may lie a day apart.
  ASSERT_TRUE(viewer_test::set_mtime(path, viewer_test::utc(2026, 12, 24, 8, 0, 0)));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error)) << error;
  s.update(false);
  EXPECT_FALSE(s.dating().known);
  EXPECT_EQ(time_of(s, 2), "08:00:00");
}

// The attribute is read at the start and after a new run; in between only
// when its attributes changed (IN_ATTRIB), not on every update.
TEST_F(DatedFile, ReadsTheStartAttributeAgainOnlyWhenItMayHaveChanged) {
  const std::string path = dir_.file("run.dta");
  ASSERT_TRUE(viewer_test::write_rows(path, viewer_test::rows_at({hms(9, 0, 0), hms(9, 0, 1)})));
  ASSERT_TRUE(viewer_test::set_mtime(path, viewer_test::utc(2026, 12, 24, 9, 0, 1)));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error)) << error;
  s.update(true);
  EXPECT_EQ(s.dating().source, DateSource::kModTime);
  EXPECT_EQ(time_of(s, 0), "2026-12-24T09:00:00");

  // Setting an attribute leaves the modification time alone, so the old dating still holds until
  // the attribute is read again.
  ASSERT_TRUE(viewer_test::set_start(path, "2026-12-30T08:59:59+00:00"));
  EXPECT_EQ(s.update(true), Series::Change::kNone);
  EXPECT_EQ(s.dating().source, DateSource::kModTime);
  // The second argument says the attributes may have changed. No row was added, but the new dates
  // alone make the result kGrew.
  EXPECT_EQ(s.update(true, true), Series::Change::kGrew);
  EXPECT_EQ(s.dating().source, DateSource::kStart);
  EXPECT_EQ(time_of(s, 0), "2026-12-30T09:00:00");

  // A new run stores its own start: read again without being told.
  ASSERT_TRUE(viewer_test::write_file(path, ""));
  // Stored before the first row is appended, so the update finds the new start together with the
  // new row. The file now holds one row where two had been read, and the result is kReset.
  ASSERT_TRUE(viewer_test::set_start(path, "2027-01-05T10:00:00+00:00"));
  ASSERT_TRUE(viewer_test::append_rows(path, viewer_test::rows_at({hms(10, 0, 1)})));
  EXPECT_EQ(s.update(true), Series::Change::kReset);
  EXPECT_EQ(time_of(s, 0), "2027-01-05T10:00:01");
}

}  // namespace
}  // namespace tivanview
