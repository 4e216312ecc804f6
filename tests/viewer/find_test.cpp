// Finding rows: conditions in raw readings and in volts, forwards and
// backwards, and the highest and lowest reading of the shown channels.
#include "viewer/find.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/viewer/log_fixture.h"

namespace tivanview {
namespace {

using viewer_test::hms;
using viewer_test::make_row;
using viewer_test::row_text;

// 30000 rows (three chunks' worth): channel 3 reads 100, 210 at row 1000
// and 255 at row 23217; channel 5 reads 0 at row 1234 and 50 elsewhere.
class Readings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string all;
    for (int i = 0; i < 30000; ++i) {
      // Rows are one second apart from midnight, so the last one, 29999, is at 08:19:59 and the
      // remainder never wraps.
      Row r = make_row(hms(0, 0, 0) + i % kDaySeconds, 50);
      r.ch[3] = i == 1000 ? 210 : i == 23217 ? 255 : 100;
      if (i == 1234) r.ch[5] = 0;
      all += row_text(r);
    }
    const std::string path = dir_.file("find.dta");
    ASSERT_TRUE(viewer_test::write_file(path, all));
    std::string error;
    ASSERT_TRUE(s_.open(path, &error));
    s_.update(false);
    // With no row skipped, a row's number in the series equals i above, which the expected rows in
    // the tests rely on.
    ASSERT_EQ(s_.rows(), 30000);
    volts_.on = true;
    for (auto& sp : volts_.span) sp = Span{0, 5.1};  // 0.02 V a step
  }
  // Declared before the series, so it is destroyed after it and the folder outlives the open file.
  viewer_test::TempDir dir_;
  Series s_;
  Volts volts_;
};

TEST_F(Readings, FindsTheNextAndPreviousRowThatMeetsACondition) {
  struct Case {
    const char* typed;
    int64_t from;
    bool forward;
    int64_t row;  // -1: none
  };
  // The search leaves out the starting row: from 1000 forwards it finds 23217, not 1000 again, and
  // -1 lets row 0 take part. In volts, 4.5 V is reading 225, which 210 misses and 255 passes; 4.2
  // V is exactly 210; 0.01 V is half a step, so only a reading of 0 lies below it.
  const Case cases[] = {{"3>200", -1, true, 1000},
                        {"3>200", 1000, true, 23217},
                        {"3>200", 23217, true, -1},
                        {"3>200", 23217, false, 1000},
                        {"3>200", 1000, false, -1},
                        {"3=255", 0, true, 23217},
                        {" 3 = 255 ", 29999, false, 23217},
                        {"5<1", 0, true, 1234},
                        {"3<100", 0, true, -1},
                        {"3>4.5V", 0, true, 23217},
                        {"3=4.2v", 0, true, 1000},
                        {"5<0.01V", 2000, false, 1234}};
  for (const Case& c : cases) {
    std::string error;
    const auto cond = parse_condition(c.typed, volts_, error);
    ASSERT_TRUE(cond) << c.typed << ": " << error;
    const auto row = find_row(s_, *cond, c.from, c.forward);
    // A search that finds nothing still returns a value, -1, so an empty result fails the test
    // here instead of passing for "none".
    ASSERT_TRUE(row) << c.typed;
    EXPECT_EQ(*row, c.row) << c.typed << " from " << c.from;
  }
  // In turn: no value, no channel digit, a channel past 15, an unknown unit, no operator, no text.
  // Each has to leave a message as well.
  for (const char* bad : {"3>", "x>1", "16>1", "3>1x", "3 200", ""}) {
    std::string error;
    EXPECT_FALSE(parse_condition(bad, volts_, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string error;
  EXPECT_FALSE(parse_condition("3>1V", Volts{}, error));  // no spans: raw only
  EXPECT_NE(error.find("no volts"), std::string::npos) << error;
}

TEST_F(Readings, GoesToTheHighestAndLowestReadingInTheRange) {
  // One bit per channel, here 3 and 5; the result names the channel that held the reading.
  const uint16_t shown = (1u << 3) | (1u << 5);
  auto e = find_extreme(s_, 0, s_.rows(), shown, true);
  ASSERT_TRUE(e);
  EXPECT_EQ((std::tuple{e->row, e->channel, e->value}), (std::tuple{23217, 3, 255}));
  e = find_extreme(s_, 0, s_.rows(), shown, false);
  ASSERT_TRUE(e);
  EXPECT_EQ((std::tuple{e->row, e->channel, e->value}), (std::tuple{1234, 5, 0}));
  // Within rows 500-20000 the highest of channel 3 is the 210 at row 1000.
  e = find_extreme(s_, 500, 20000, 1u << 3, true);
  // The 255 at row 23217 lies past the end of this range, so it must not win.
  ASSERT_TRUE(e);
  EXPECT_EQ((std::tuple{e->row, e->channel, e->value}), (std::tuple{1000, 3, 210}));
  // The end is exclusive, so 10 to 10 holds no rows: the result is present, with row -1.
  e = find_extreme(s_, 10, 10, shown, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->row, -1);
}

}  // namespace
}  // namespace tivanview
