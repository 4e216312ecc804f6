// The moments of g, --from and --to, and the ranges they make: inside a
// gap, across midnight, backward, past either end, and one pass of a
// repeated hour picked by its UTC offset.
#include "viewer/moment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixed_zone.h"
#include "tests/viewer/log_fixture.h"

namespace tivanview {
namespace {

using viewer_test::hms;
using viewer_test::make_row;
using viewer_test::row_text;
using Status = RowRange::Status;

// Rows every `step` seconds from each start, for `count` rows.
struct Run {
  int32_t start, count, step;
};

// Writes the runs to a temporary log, stamps it and loads it as a Series. Members are built in
// declaration order and destroyed in reverse, so the zone is in place before the log is read, and
// the series goes before the folder that holds its file.
class MomentFile {
 public:
  // The checks are EXPECT because a gtest ASSERT returns from its function, which a constructor
  // does not allow.
  MomentFile(const char* zone, const std::vector<Run>& runs, const char* stamp) : zone_(zone) {
    std::string all;
    // Times wrap at midnight: from 23:59:00 in steps of 1 s, i = 60 gives 86400 % 86400 = 0, so
    // that row reads 00:00:00.
    for (const Run& r : runs)
      for (int32_t i = 0; i < r.count; ++i)
        all += row_text(make_row((r.start + i * r.step) % kDaySeconds, 1));
    const std::string path = dir_.file("m.dta");
    EXPECT_TRUE(viewer_test::write_file(path, all));
    EXPECT_TRUE(viewer_test::set_start(path, stamp));
    std::string error;
    EXPECT_TRUE(s_.open(path, &error)) << error;
    s_.update(false);
  }
  const Series& series() const { return s_; }

 private:
  tivan_test::FixedZone zone_;
  viewer_test::TempDir dir_;
  Series s_;
};

// Rows count from 0 and last is one past the end, while a typed row number counts from 1 and
// includes its end: "5" to "7" gives 4 and 7. Both are compared only for kRows, so the other cases
// just put 0.
struct RangeCase {
  const char* what;
  const char* from;  // nullptr: not given
  const char* to;
  Status status;
  int64_t first, last;
};

void check_ranges(const Series& s, const std::vector<RangeCase>& cases) {
  for (const RangeCase& c : cases) {
    std::optional<Moment> from, to;
    if (c.from) from = parse_moment(c.from);
    if (c.to) to = parse_moment(c.to);
    // Tells a moment that was not given from one that failed to parse. A failure here leaves
    // check_ranges, not the test that called it.
    ASSERT_TRUE(!c.from || from) << c.what;
    ASSERT_TRUE(!c.to || to) << c.what;
    const RowRange r = resolve_range(s, from, to);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.error;
    if (r.status == Status::kRows) {
      EXPECT_EQ(r.first, c.first) << c.what;
      EXPECT_EQ(r.last, c.last) << c.what;
    }
  }
}

TEST(Ranges, InAGapAcrossMidnightBackwardAndPastTheEnds) {
  // 12:58:00-12:59:59, no rows from 13:00 to 13:05, 13:05:00-13:06:59.
  MomentFile f("UTC", {{hms(12, 58, 0), 120, 1}, {hms(13, 5, 0), 120, 1}},
               "2026-12-24T12:58:00+00:00");
  // Rows 0-119 lie before the gap and 120-239 after it. A --to inside the gap ends at row 120, the
  // first row after it, and "241" is one past the last row number.
  check_ranges(
      f.series(),
      {{"inside the gap", "13:01", "13:03", Status::kEmpty, 0, 0},
       {"inside the gap, dated", "2026-12-24 13:01", "2026-12-24T13:03", Status::kEmpty, 0, 0},
       {"across the gap", "12:59:58", "13:05:01", Status::kRows, 118, 122},
       {"to the gap's start", "12:59:00", "13:02", Status::kRows, 60, 120},
       {"rows", "5", "7", Status::kRows, 4, 7},
       {"one row", "13:05:00", "13:05:00", Status::kRows, 120, 121},
       {"--to alone, within the day", nullptr, "12:58:09", Status::kRows, 0, 10},
       {"backward dates", "2026-12-24 13:06", "2026-12-24 12:59", Status::kBackward, 0, 0},
       {"backward rows", "50", "10", Status::kBackward, 0, 0},
       {"--from past the end", "14:00", nullptr, Status::kEmpty, 0, 0},
       {"--from past the last row", "241", nullptr, Status::kEmpty, 0, 0},
       {"before the first row", "2026-12-24 12:00", "2026-12-24 12:58:00", Status::kRows, 0, 1},
       {"wholly before the first row", "2026-12-24 11:00", "2026-12-24 12:00", Status::kEmpty, 0,
        0},
       {"a date in the next day", "13:06:59", "2026-12-25 01:00", Status::kRows, 239, 240}});
}

TEST(Ranges, ATimeOfDayBeforeFromIsOnTheNextDay) {
  MomentFile f("UTC", {{hms(23, 59, 0), 121, 1}}, "2026-12-31T23:59:00+00:00");
  // Row 60 is midnight. 00:00:10 is earlier in the day than 23:59:30, so it means the next day:
  // row 70, end 71. After a --from already dated 2027-01-01, 00:00:30 stays on that day: row 90,
  // end 91.
  check_ranges(f.series(),
               {{"across midnight", "23:59:30", "00:00:10", Status::kRows, 30, 71},
                {"after midnight only", "2027-01-01 00:00", "00:00:30", Status::kRows, 60, 91}});
}

TEST(Ranges, AnOffsetPicksOnePassOfTheRepeatedHour) {
  // A row a minute from 01:50 CEST; at 03:00 CEST the clock goes back to
  // 02:00 CET, so 02:00-02:59 shows twice (rows 10-69, then 70-129; the last row, 140, at 03:10
  // CET).
  MomentFile f("Europe/Berlin", {{hms(1, 50, 0), 70, 60}, {hms(2, 0, 0), 71, 60}},
               "2026-10-25T01:50:00+02:00");
  // 02:30 is row 10 + 30 = 40 in the first pass and 70 + 30 = 100 in the second. 02:30+01:00 is
  // therefore an hour later than 02:30+02:00, and going from the one to the other is backward
  // although the clock times are equal.
  check_ranges(
      f.series(),
      {{"the first pass by default", "02:30", "02:31", Status::kRows, 40, 42},
       {"the first pass named", "2026-10-25T02:30+02:00", "02:31+02:00", Status::kRows, 40, 42},
       {"the second pass", "2026-10-25T02:30+01:00", "02:32+01:00", Status::kRows, 100, 103},
       {"from the first to the second", "02:58+02:00", "02:01+01:00", Status::kRows, 68, 72},
       {"UTC", "00:30Z", "00:31Z", Status::kRows, 40, 42},
       {"the second pass back to the first", "2026-10-25 02:30+01:00", "2026-10-25 02:30+02:00",
        Status::kBackward, 0, 0}});
  struct GoCase {
    const char* typed;
    int64_t row;  // -1: refused
  };
  // A single moment past either end is refused, not moved to the nearest row: 01:00 is before
  // 01:50, and 03:11 is a minute after the last row.
  for (const GoCase& c :
       {GoCase{"02:30", 40}, GoCase{"02:30+01:00", 100}, GoCase{"2026-10-25 02:30:00+02:00", 40},
        GoCase{"01:00", -1}, GoCase{"03:11", -1}, GoCase{"141", 140}, GoCase{"142", -1}}) {
    const auto m = parse_moment(c.typed);
    ASSERT_TRUE(m) << c.typed;
    std::string error;
    const auto r = moment_row(f.series(), *m, 0, error);
    EXPECT_EQ(r.value_or(-1), c.row) << c.typed << ": " << error;
    if (c.row < 0) {
      EXPECT_TRUE(error.find("the first row") != std::string::npos ||
                  error.find("the last row") != std::string::npos)
          << c.typed << ": " << error;
    }
  }
  // An offset needs two digits for the hour and its minutes, and 25 hours is too many. A bare
  // number such as 12 is a row, so it takes no offset.
  for (const char* bad : {"02:30+1:00", "02:30+01", "12+01:00", "02:30+25:00"})
    EXPECT_FALSE(parse_moment(bad)) << bad;
}

}  // namespace
}  // namespace tivanview
