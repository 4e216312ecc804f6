// The rows' times on real zones: new days, clock changes (daylight saving
// both ways in Europe/Berlin and America/New_York, NTP steps), gaps, and the
// axis the chart places its columns by.
#include "viewer/timeline.h"

#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/fixed_zone.h"
#include "tests/viewer/log_fixture.h"
#include "viewer/series.h"

namespace tivanview {
namespace {

using viewer_test::hms;

std::string time_of(const Series& s, int64_t i) {
  char t[20];
  s.time_text(i, t);
  return t;
}

struct Step {
  int32_t tod;
  int count;  // rows from tod on, a second apart
};

std::vector<Row> rows_of(std::initializer_list<Step> steps) {
  std::vector<Row> rows;
  for (const Step& st : steps)
    for (int i = 0; i < st.count; ++i) rows.push_back(viewer_test::make_row((st.tod + i) % 86400));
  return rows;
}

// One case of the table: the rows, how the file is dated, and what the rows
// at the step (the last row of the first stretch and the first of the next)
// must show.
struct DatingCase {
  const char* what;
  const char* zone;
  std::vector<Row> rows;
  std::string start;  // the attribute, or "" for none
  time_t mtime;       // when there is no attribute
  bool dated;
  int64_t step_row;    // the first row after the step
  std::string before;  // time of the row before it
  std::string after;   // its own
  uint8_t kind;        // of the mark there
  int64_t elapsed;     // seconds from the row before, on the axis
};

TEST(DatingTable, NewDaysClockChangesAndGapsOnRealZones) {
  using viewer_test::utc;
  const DatingCase cases[] = {
      {"Berlin, daylight saving ends: 02:59:59 CEST, then 02:00:00 CET", "Europe/Berlin",
       rows_of({{hms(2, 59, 50), 10}, {hms(2, 0, 0), 10}}), "2026-10-25T02:59:50+02:00", 0, true,
       10, "2026-10-25T02:59:59", "2026-10-25T02:00:00", kDaylightSaving, 1},
      {"Berlin, daylight saving starts: 01:59:59 CET, then 03:00:00 CEST", "Europe/Berlin",
       rows_of({{hms(1, 59, 50), 10}, {hms(3, 0, 0), 10}}), "2026-03-29T01:59:50+01:00", 0, true,
       10, "2026-03-29T01:59:59", "2026-03-29T03:00:00", kDaylightSaving, 1},
      {"New York, daylight saving ends: 01:59:59 EDT, then 01:00:00 EST", "America/New_York",
       rows_of({{hms(1, 59, 50), 10}, {hms(1, 0, 0), 10}}), "2026-11-01T01:59:50-04:00", 0, true,
       10, "2026-11-01T01:59:59", "2026-11-01T01:00:00", kDaylightSaving, 1},
      {"New York, daylight saving starts: 01:59:59 EST, then 03:00:00 EDT", "America/New_York",
       rows_of({{hms(1, 59, 50), 10}, {hms(3, 0, 0), 10}}), "2026-03-08T01:59:50-05:00", 0, true,
       10, "2026-03-08T01:59:59", "2026-03-08T03:00:00", kDaylightSaving, 1},
      {"Berlin without the attribute: the file's time dates it across the change", "Europe/Berlin",
       rows_of({{hms(2, 59, 50), 10}, {hms(2, 0, 0), 10}}), "", utc(2026, 10, 25, 1, 0, 9), true,
       10, "2026-10-25T02:59:59", "2026-10-25T02:00:00", kDaylightSaving, 1},
      {"an NTP step back of 4 s: a clock change, the same day", "Europe/Berlin",
       rows_of({{hms(10, 0, 0), 6}, {hms(10, 0, 2), 6}}), "2026-06-01T10:00:00+02:00", 0, true, 6,
       "2026-06-01T10:00:05", "2026-06-01T10:00:02", kClockStep, 1},
      {"a step back of an hour outside any change of the zone: an NTP step", "Europe/Berlin",
       rows_of({{hms(14, 0, 0), 5}, {hms(13, 0, 5), 5}}), "2026-06-01T14:00:00+02:00", 0, true, 5,
       "2026-06-01T14:00:04", "2026-06-01T13:00:05", kClockStep, 1},
      {"the attribute of another zone: its steps are NTP steps", "America/New_York",
       rows_of({{hms(2, 59, 50), 10}, {hms(2, 0, 0), 10}}), "2026-10-25T02:59:50+02:00", 0, true,
       10, "2026-10-25T02:59:59", "2026-10-25T02:00:00", kClockStep, 1},
      {"back by 3 hours or more: a new day", "Europe/Berlin",
       rows_of({{hms(23, 59, 58), 2}, {hms(0, 0, 0), 3}}), "2026-12-31T23:59:58+01:00", 0, true, 2,
       "2026-12-31T23:59:59", "2027-01-01T00:00:00", kNewDay, 1},
      {"a pause of 25 hours seen as a pause of one hour on the next day", "UTC",
       rows_of({{hms(9, 0, 0), 3}, {hms(8, 0, 3), 3}}), "2026-12-24T09:00:00+00:00", 0, true, 3,
       "2026-12-24T09:00:02", "2026-12-24T08:00:03", kClockStep, 1},
      {"a gap of 2 hours", "UTC", rows_of({{hms(9, 0, 0), 3}, {hms(11, 0, 3), 3}}),
       "2026-12-24T09:00:00+00:00", 0, true, 3, "2026-12-24T09:00:02", "2026-12-24T11:00:03",
       kGapMark, 7201},
      {"days of hourly rows: each midnight a new day, no gaps", "UTC",
       [] {
         std::vector<Row> r;
         for (int i = 0; i < 72; ++i) r.push_back(viewer_test::make_row(hms((i + 20) % 24, 0, 0)));
         return r;
       }(),
       "2026-12-24T20:00:00+00:00", 0, true, 4, "2026-12-24T23:00:00", "2026-12-25T00:00:00",
       kNewDay, 3600},
      {"no attribute, the coarse clock 2 s early: dated", "UTC",
       rows_of({{hms(9, 0, 0), 3}, {hms(9, 0, 5), 3}}), "", utc(2026, 12, 24, 9, 0, 5), true, 3,
       "2026-12-24T09:00:02", "2026-12-24T09:00:05", kGapMark, 3},
      {"no attribute, copied a day later: times of day alone, a row axis", "UTC",
       rows_of({{hms(9, 0, 0), 3}, {hms(9, 0, 5), 3}}), "", utc(2026, 12, 25, 12, 0, 0), false, 3,
       "09:00:02", "09:00:05", kGapMark, 3},
  };
  for (const DatingCase& c : cases) {
    SCOPED_TRACE(c.what);
    tivan_test::FixedZone zone(c.zone);
    viewer_test::TempDir dir;
    const std::string path = dir.file("run.dta");
    ASSERT_TRUE(viewer_test::write_rows(path, c.rows));
    if (!c.start.empty()) {
      ASSERT_TRUE(viewer_test::set_start(path, c.start));
    } else {
      ASSERT_TRUE(viewer_test::set_mtime(path, c.mtime));
    }
    Series s;
    std::string error;
    ASSERT_TRUE(s.open(path, &error));
    s.update(false);
    ASSERT_EQ(s.dating().known, c.dated) << s.dating().note;
    EXPECT_EQ(time_of(s, c.step_row - 1), c.before);
    EXPECT_EQ(time_of(s, c.step_row), c.after);
    const Timeline& tl = s.timeline();
    const Mark& m = tl.mark_of(c.step_row);
    ASSERT_EQ(m.row, c.step_row);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(tl.axis(c.step_row) - tl.axis(c.step_row - 1), c.elapsed);
    // The axis never goes back; a clock change is no gap.
    for (int64_t i = 1; i < s.rows(); ++i) ASSERT_GE(tl.axis(i), tl.axis(i - 1)) << i;
    EXPECT_TRUE(s.time_axis());  // dated or not, the time of day advances
  }
}

// The timeline alone: marks only where the step is not the usual one, and
// the usual step found even when the file began with another.
TEST(Timeline, KeepsOnlyTheUnusualStepsAndFindsTheUsualOne) {
  Timeline tl;
  std::vector<int32_t> tods;
  for (int i = 0; i < 1000; ++i) tods.push_back(hms(8, 0, 0) + 10 * i);
  tods[500] += 5;  // one late row: two marks
  tl.add(tods.data(), tods.size());
  EXPECT_EQ(tl.interval(), 10);
  EXPECT_EQ(tl.marks().size(), 3u);
  tl.settle(TimelineDating{true, 20000, false, 0}, {});
  EXPECT_EQ(tl.axis(999) - tl.axis(0), 9990);
  EXPECT_EQ(tl.axis(500) - tl.axis(0), 5005);
  EXPECT_EQ(tl.row_at_axis(tl.axis(0) + 5001), 500);
  EXPECT_EQ(tl.row_at_axis(tl.axis(0) + 5005), 500);
  EXPECT_EQ(tl.row_at_axis(tl.axis(0) + 5006), 501);
  EXPECT_EQ(tl.row_at_axis(tl.axis(999) + 1), 1000);

  // A first step of 30 s, then 1 s steps: the marks against 30 s are many,
  // and a rescan against the usual step leaves none.
  Timeline odd;
  std::vector<int32_t> t2 = {hms(8, 0, 0)};
  for (int i = 0; i < 500; ++i) t2.push_back(hms(8, 0, 30) + i);
  odd.add(t2.data(), t2.size());
  EXPECT_EQ(odd.interval(), 1);
  EXPECT_TRUE(odd.wants_rescan());
  odd.clear_for(odd.interval());
  odd.add(t2.data(), t2.size());
  EXPECT_FALSE(odd.wants_rescan());
  EXPECT_EQ(odd.marks().size(), 2u);
  odd.settle(TimelineDating{true, 20000, false, 0}, {});
  EXPECT_EQ(odd.marks()[1].kind, kGapMark);
  EXPECT_EQ(odd.next_mark(0, kGapMark, true), 1);
  EXPECT_EQ(odd.next_mark(1, kGapMark, true), -1);
  EXPECT_EQ(odd.next_mark(400, kGapMark, false), 1);
}

}  // namespace
}  // namespace tivanview
