// A log the logger went on with: each run's rows dated from its own start,
// the time between runs a gap (in the stats, and where n jumps), and the
// whole-days warning for a file that has only the first run's stamp.
#include "viewer/runs.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "tests/support/fixed_zone.h"
#include "tests/viewer/log_fixture.h"
#include "viewer/exports.h"
#include "viewer/series.h"

namespace tivanview {
namespace {

using viewer_test::hms;

class RunsTest : public ::testing::Test {
 protected:
  tivan_test::FixedZone zone_{"UTC"};
  viewer_test::TempDir dir_;
  std::string path_ = dir_.file("bench.dta");

  std::string time_of(const Series& s, int64_t i) {
    char t[20];
    s.time_text(i, t);
    return t;
  }
  void set_runs(const std::string& list) {
    ASSERT_EQ(setxattr(path_.c_str(), contract::kRunsAttribute, list.data(), list.size(), 0), 0);
  }
};

// Three rows on the 1st, then the power was off; the second run began three
// days later, at a time of day that follows the last row's step exactly, or
// an hour earlier, or 5 minutes later.
TEST_F(RunsTest, EachRunIsDatedFromItsOwnStartAndTheOutageIsAGap) {
  struct Case {
    const char* what;
    int32_t second_tod;
    const char* second_stamp;
    const char* second_time;
    int64_t gap_seconds;
  } cases[] = {
      {"on the step", hms(10, 0, 3), "2027-01-04T10:00:03+00:00", "2027-01-04T10:00:03",
       3 * 86400 + 1},
      {"earlier in the day", hms(9, 0, 0), "2027-01-04T09:00:00+00:00", "2027-01-04T09:00:00",
       3 * 86400 - 3600 + 2 - 4},
      {"later in the day", hms(10, 5, 0), "2027-01-04T10:05:00+00:00", "2027-01-04T10:05:00",
       3 * 86400 + 300 - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(viewer_test::write_rows(
        path_, viewer_test::rows_at(
                   {hms(10, 0, 0), hms(10, 0, 1), hms(10, 0, 2), c.second_tod, c.second_tod + 1})));
    ASSERT_TRUE(viewer_test::set_start(path_, "2027-01-01T10:00:00+00:00"));
    set_runs(std::string("2027-01-01T10:00:00+00:00@0,") + c.second_stamp + "@3");
    Series s;
    std::string error;
    ASSERT_TRUE(s.open(path_, &error)) << error;
    s.update(false);
    ASSERT_EQ(s.rows(), 5);
    EXPECT_EQ(time_of(s, 2), "2027-01-01T10:00:02");
    EXPECT_EQ(time_of(s, 3), c.second_time);
    EXPECT_EQ(s.timeline().axis(3) - s.timeline().axis(2), c.gap_seconds);
    EXPECT_EQ(s.timeline().next_mark(0, kGapMark, true), 3);
    ExportOptions o;
    o.last = s.rows();
    Stats st;
    ASSERT_TRUE(compute_stats(s, o, st));
    ASSERT_EQ(st.gap_count, 1);
    EXPECT_EQ(st.gaps[0].row, 3);
    EXPECT_EQ(st.gaps[0].seconds, c.gap_seconds);
    EXPECT_EQ(st.clock_change_count, 0);
    EXPECT_EQ(st.interval, 1);
  }
}

// Followed while the logger goes on with the file: the new run's entry and
// rows come in later, and its rows are dated from it.
TEST_F(RunsTest, AFollowedLogDatesARunThatBeginsWhileItIsShown) {
  ASSERT_TRUE(viewer_test::write_rows(
      path_, viewer_test::rows_at({hms(10, 0, 0), hms(10, 0, 1), hms(10, 0, 2)})));
  ASSERT_TRUE(viewer_test::set_start(path_, "2027-01-01T10:00:00+00:00"));
  set_runs("2027-01-01T10:00:00+00:00@0");
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path_, &error)) << error;
  s.update(false);
  ASSERT_EQ(s.rows(), 3);
  set_runs("2027-01-01T10:00:00+00:00@0,2027-01-02T10:00:03+00:00@3");
  ASSERT_TRUE(
      viewer_test::append_rows(path_, viewer_test::rows_at({hms(10, 0, 3), hms(10, 0, 4)})));
  s.update(true, true);  // grown, its attributes changed
  ASSERT_EQ(s.rows(), 5);
  EXPECT_EQ(time_of(s, 2), "2027-01-01T10:00:02");
  EXPECT_EQ(time_of(s, 3), "2027-01-02T10:00:03");
  EXPECT_EQ(time_of(s, 4), "2027-01-02T10:00:04");
  EXPECT_EQ(s.timeline().next_mark(0, kGapMark, true), 3);
}

TEST_F(RunsTest, WithoutAListTheModificationTimeWarnsOfWholeDays) {
  struct Case {
    time_t mtime;
    const char* warning;  // "" for none
  } cases[] = {
      {viewer_test::utc(2027, 1, 1, 10, 0, 3), ""},
      {viewer_test::utc(2027, 1, 3, 10, 0, 3), "last row 2 days later"},
      {viewer_test::utc(2027, 1, 5, 18, 0, 0), ""},  // changed since: not the last row's time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.warning);
    ASSERT_TRUE(viewer_test::write_rows(
        path_, viewer_test::rows_at({hms(10, 0, 0), hms(10, 0, 1), hms(10, 0, 2), hms(10, 0, 3)})));
    ASSERT_TRUE(viewer_test::set_start(path_, "2027-01-01T10:00:00+00:00"));
    ASSERT_TRUE(viewer_test::set_mtime(path_, c.mtime));
    Series s;
    std::string error;
    ASSERT_TRUE(s.open(path_, &error)) << error;
    s.update(false);
    EXPECT_EQ(time_of(s, 3), "2027-01-01T10:00:03");
    if (*c.warning)
      EXPECT_NE(s.dating().note.find(c.warning), std::string::npos) << s.dating().note;
    else
      EXPECT_EQ(s.dating().note, "dates from the run's start");
  }
}

TEST(RunList, ReadsWhatTheLoggerWritesAndRefusesTheRest) {
  char list[contract::kRunListBytes] = "";
  ASSERT_TRUE(contract::append_run(list, sizeof list, "2027-01-01T10:00:00+01:00", 0));
  ASSERT_TRUE(contract::append_run(list, sizeof list, "2027-01-04T09:00:00+01:00", 259200));
  EXPECT_STREQ(list, "2027-01-01T10:00:00+01:00@0,2027-01-04T09:00:00+01:00@259200");
  const auto runs = contract::parse_run_list(list);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].first_row, 259200u);
  EXPECT_EQ(runs[1].start.tod, hms(9, 0, 0));
  EXPECT_EQ(runs[1].start.offset_min, 60);
  for (const char* bad :
       {"2027-01-01T10:00:00+01:00@1", "2027-01-01T10:00:00+01:00@0,2027-01-04T09:00:00+01:00@0",
        "2027-01-01T10:00:00+01:00", "2027-01-01T10:00:00+01:00@0,", "x@0",
        "2027-01-01T10:00:00+01:00@0x"})
    EXPECT_TRUE(contract::parse_run_list(bad).empty()) << bad;
  // A list that would not fit stays as it was.
  char small[40] = "";
  ASSERT_TRUE(contract::append_run(small, sizeof small, "2027-01-01T10:00:00+01:00", 0));
  EXPECT_FALSE(contract::append_run(small, sizeof small, "2027-01-04T09:00:00+01:00", 3));
  EXPECT_STREQ(small, "2027-01-01T10:00:00+01:00@0");
}

}  // namespace
}  // namespace tivanview
