#include "viewer/chart.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/fixed_zone.h"
#include "tests/viewer/log_fixture.h"
#include "viewer/moment.h"
#include "viewer/reduce.h"
#include "viewer/series.h"

namespace tivanview {
namespace {

using viewer_test::hms;
using viewer_test::make_row;
using viewer_test::row_text;

constexpr int64_t kRows = 5000;
constexpr int64_t kSpikeRow = 3217;  // channel 3 reads 255 here, 100 elsewhere
constexpr int64_t kDipRow = 1234;    // channel 5 reads 0 here

class SpikeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("spike.dta");
    std::string all;
    for (int64_t i = 0; i < kRows; ++i) {
      Row r = make_row(static_cast<int32_t>(hms(8, 0, 0) + i), 100);
      if (i == kSpikeRow) r.ch[3] = 255;
      if (i == kDipRow) r.ch[5] = 0;
      all += row_text(r);
    }
    ASSERT_TRUE(viewer_test::write_file(path_, all));
  }
  viewer_test::TempDir dir_;
  std::string path_;
};

TEST_F(SpikeFile, ASingleRowSpikeSurvivesEveryReduction) {
  for (auto [block, cap] : {std::pair<int64_t, size_t>{256, 8192}, {16, 8}, {1, 2}}) {
    Series s(block, cap);
    std::string error;
    ASSERT_TRUE(s.open(path_, &error));
    s.update(false);
    ASSERT_EQ(s.rows(), kRows);
    ASSERT_TRUE(s.time_axis());  // no dates, the time of day: a second a row from 08:00
    const int64_t t0 = s.axis(0);
    const std::pair<int64_t, int64_t> ranges[] = {
        {0, kRows}, {kSpikeRow, 1}, {kSpikeRow - 1, 2}, {1000, 2500}, {kSpikeRow - 700, 1401}};
    for (auto [first, count] : ranges)
      for (int columns : {1, 2, 7, 152, 1400, 4999, 5000, 12000}) {
        std::vector<Column> cols;
        ASSERT_TRUE(reduce_columns(s, t0 + first, count, columns, cols));
        ASSERT_EQ(cols.size(), static_cast<size_t>(columns));
        int spikes = 0, dips = 0;
        int64_t rows = 0;
        for (int c = 0; c < columns; ++c) {
          const Column& col = cols[static_cast<size_t>(c)];
          rows += col.rows;
          if (col.rows == 0) continue;
          spikes += col.max[3] == 255;
          dips += col.min[5] == 0;
          EXPECT_TRUE(col.max[3] == 100 || col.max[3] == 255) << int{col.max[3]};
        }
        EXPECT_EQ(rows, count) << first << "+" << count << " in " << columns;
        const auto covers = [&](int64_t row) { return row >= first && row < first + count; };
        EXPECT_EQ(spikes, covers(kSpikeRow) ? 1 : 0) << first << "+" << count << " in " << columns;
        EXPECT_EQ(dips > 0, covers(kDipRow)) << first << "+" << count << " in " << columns;
      }
  }
}

// Rows 1-14 of an 80x25 grid are the chart: a reading of 255 puts a dot in
// its top pixel row.
bool top_dot(const Grid& g, uint8_t colour) {
  for (int x = 4; x < g.width(); ++x) {
    const Cell& c = g.at(x, 1);
    if (c.colour == colour && c.ch >= kBrailleBase && ((c.ch - kBrailleBase) & 0x09) != 0)
      return true;
  }
  return false;
}

TEST_F(SpikeFile, TheChartShowsTheSpikeAtEveryZoom) {
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path_, &error));
  s.update(false);
  View v;
  v.channels = 1u << 3;
  view_fit(v, s);
  v.cursor = kSpikeRow;
  Grid g(80, 25);
  const ChartInfo info{"spike.dta", false};
  for (int zoom = 0; zoom < 14; ++zoom) {
    render_chart(s, v, info, g);
    EXPECT_TRUE(top_dot(g, kChannelColour + 3)) << "span " << v.span;
    EXPECT_EQ(v.cursor, kSpikeRow);
    // The cursor's highlight is on the spike's own cell.
    for (int x = 4; x < 80; ++x) {
      const Cell& c = g.at(x, 1);
      if (c.colour == kChannelColour + 3 && ((c.ch - kBrailleBase) & 0x09) != 0 && v.span > 200) {
        EXPECT_TRUE(c.reverse) << "span " << v.span;
      }
    }
    view_zoom_in(v, s);
  }
  EXPECT_EQ(v.span, 2);
  // Hidden, the channel leaves no dot; another channel stays at 100.
  v.channels = 1u << 4;
  render_chart(s, v, info, g);
  EXPECT_FALSE(top_dot(g, kChannelColour + 3));
  EXPECT_FALSE(top_dot(g, kChannelColour + 4));
}

TEST_F(SpikeFile, TheTableShowsTheCursorsRowAndTheViewsStatistics) {
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path_, &error));
  s.update(false);
  View v;
  v.channels = (1u << 3) | (1u << 5);
  view_fit(v, s);
  v.cursor = kSpikeRow;
  Grid g(80, 25);
  render_chart(s, v, ChartInfo{"spike.dta", false}, g);
  EXPECT_NE(g.line(0).find("spike.dta  5000 rows"), std::string::npos) << g.line(0);
  EXPECT_EQ(g.line(17).rfind("cursor 08:53:37  row 3218 of 5000  view 1-5000", 0), 0u)
      << g.line(17);
  EXPECT_EQ(g.line(18), "ch      0   1   2   3   4   5   6   7   8   9   a   b   c   d   e   f");
  EXPECT_EQ(g.line(19), "now   100 100 100 255 100 100 100 100 100 100 100 100 100 100 100 100");
  EXPECT_EQ(g.line(20), "min               100       0");
  EXPECT_EQ(g.line(21), "max               255     100");
  EXPECT_EQ(g.line(22), "mean              100     100");
  EXPECT_EQ(g.at(5 + 3 * 4 + 3, 18).colour, kChannelColour + 3);
  EXPECT_EQ(g.at(5 + 4 * 4 + 3, 18).colour, kDim);
  // The cursor's column is shown reversed.
  int reversed = 0;
  for (int x = 4; x < 80; ++x) reversed += g.at(x, 5).reverse;
  EXPECT_EQ(reversed, 1);

  // Zoomed in on the rows after the spike, the statistics are theirs only.
  v.whole = false;
  v.t0 = s.axis(kSpikeRow + 1);
  v.span = 100;
  v.cursor = v.t0;
  render_chart(s, v, ChartInfo{"spike.dta", false}, g);
  EXPECT_EQ(g.line(21), "max               100     100");
  EXPECT_EQ(g.line(22), "mean              100     100");
}

// On an 80x25 grid the chart is cell rows 1-14 (56 pixel rows) and cell
// columns 4-79 (152 pixel columns): a file of 152 rows puts row i in pixel
// column i. The dots of one channel as pixels, [column][row].
constexpr int kPixCols = 152, kPixRows = 56;
std::vector<std::vector<bool>> pixels_of(const Grid& g, uint8_t colour) {
  std::vector<std::vector<bool>> px(kPixCols, std::vector<bool>(kPixRows, false));
  for (int cy = 0; cy < kPixRows / 4; ++cy)
    for (int cx = 0; cx < kPixCols / 2; ++cx) {
      const Cell& c = g.at(4 + cx, 1 + cy);
      if (c.colour != colour || c.ch < kBrailleBase || c.ch > kBrailleBase + 0xFF) continue;
      for (int dx = 0; dx < 2; ++dx)
        for (int dy = 0; dy < 4; ++dy)
          if ((c.ch - kBrailleBase) & braille_bit(dx, dy)) px[cx * 2 + dx][cy * 4 + dy] = true;
    }
  return px;
}

// A chart of 152 rows with channel 0 as `value(i)`.
class ChartOf152 {
 public:
  template <typename Fn>
  explicit ChartOf152(Fn value) {
    std::string all;
    for (int i = 0; i < kPixCols; ++i) {
      Row r = make_row(hms(10, 0, 0) + i, 0);
      r.ch[0] = static_cast<uint8_t>(value(i));
      all += row_text(r);
    }
    path_ = dir_.file("c.dta");
    EXPECT_TRUE(viewer_test::write_file(path_, all));
    std::string error;
    EXPECT_TRUE(s.open(path_, &error)) << error;
    s.update(false);
    v.channels = 1;
    view_fit(v, s);
  }
  const Grid& render() {
    render_chart(s, v, ChartInfo{"c.dta", false}, g);
    return g;
  }
  Series s;
  View v;
  Grid g{80, 25};

 private:
  viewer_test::TempDir dir_;
  std::string path_;
};

TEST(ChartPositions, AReadingSitsOnItsPixelRow) {
  // 0 at the bottom pixel row, 255 at the top, 128 at row 27 of 0-55.
  for (auto [value, row] : {std::pair{0, 55}, {255, 0}, {128, 27}, {64, 41}, {192, 14}}) {
    ChartOf152 c([value](int) { return value; });
    const auto px = pixels_of(c.render(), kChannelColour);
    for (int p = 0; p < kPixCols; ++p)
      for (int y = 0; y < kPixRows; ++y)
        ASSERT_EQ(px[p][y], y == row) << "value " << value << " column " << p << " row " << y;
  }
}

TEST(ChartPositions, TheCursorsColumnIsShownReversed) {
  ChartOf152 c([](int i) { return i; });
  for (int64_t cursor : {0, 1, 100, 151}) {
    c.v.cursor = cursor;
    const Grid& g = c.render();
    for (int y = 1; y <= 14; ++y)
      for (int x = 4; x < 80; ++x)
        ASSERT_EQ(g.at(x, y).reverse, x == 4 + cursor / 2) << "cursor " << cursor << " x " << x;
  }
}

TEST(ChartPositions, ASquareWaveIsDrawnInContinuousStrokes) {
  // 0 for ten rows, 255 for ten: each edge is a vertical stroke joining the
  // two levels, and no column of pixels is left empty.
  ChartOf152 c([](int i) { return i / 10 % 2 ? 255 : 0; });
  const auto px = pixels_of(c.render(), kChannelColour);
  int prev_top = -1, prev_bottom = -1;
  for (int p = 0; p < kPixCols; ++p) {
    int top = -1, bottom = -1;
    for (int y = 0; y < kPixRows; ++y)
      if (px[p][y]) {
        if (top < 0) top = y;
        bottom = y;
      }
    ASSERT_GE(top, 0) << "empty column " << p;
    for (int y = top; y <= bottom; ++y) ASSERT_TRUE(px[p][y]) << "gap in column " << p;
    const int level = p / 10 % 2 ? 0 : 55;
    EXPECT_TRUE(top == level || bottom == level) << "column " << p;
    if (p > 0) {
      EXPECT_LE(top, prev_bottom + 1) << "stroke broken before column " << p;
      EXPECT_GE(bottom, prev_top - 1) << "stroke broken before column " << p;
    }
    if (p % 10 == 0 && p > 0) {
      EXPECT_EQ(bottom - top, 55) << "edge at column " << p;
    }
    prev_top = top;
    prev_bottom = bottom;
  }
}

TEST(Chart, SaysWhenTheFileIsEmptyOrHasBadLines) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("x.dta");
  Grid g(80, 25);
  View v;
  {
    ASSERT_TRUE(viewer_test::write_file(path, ""));
    Series s;
    std::string error;
    ASSERT_TRUE(s.open(path, &error));
    s.update(false);
    render_chart(s, v, ChartInfo{"x.dta", false}, g);
    EXPECT_EQ(g.line(23), "empty file: no rows");
    EXPECT_NE(g.line(0).find("0 rows"), std::string::npos);
  }
  {
    ASSERT_TRUE(viewer_test::write_file(
        path, row_text(make_row(hms(9, 0, 0))) + "garbage\r\n" + row_text(make_row(hms(9, 0, 1)))));
    Series s;
    std::string error;
    ASSERT_TRUE(s.open(path, &error));
    s.update(false);
    view_fit(v, s);
    render_chart(s, v, ChartInfo{"x.dta", false}, g);
    EXPECT_EQ(g.line(23), "1 line skipped, the first at line 2: a line of 9 bytes, not 90");
    EXPECT_NE(g.line(0).find("  2 rows"), std::string::npos) << g.line(0);
    EXPECT_NE(g.line(0).find("time of day only"), std::string::npos) << g.line(0);
  }
}

// An undated file of n rows a second apart from 09:00:00, every reading
// `value`, read.
class FlatFile {
 public:
  FlatFile(int n, int value) {
    const std::string path = dir_.file("x.dta");
    std::string rows;
    for (int i = 0; i < n; ++i) rows += row_text(make_row(hms(9, 0, 0) + i, value));
    EXPECT_TRUE(viewer_test::write_file(path, rows));
    std::string error;
    EXPECT_TRUE(s.open(path, &error)) << error;
    s.update(false);
  }
  Series s;

 private:
  viewer_test::TempDir dir_;
};

// Names reach the terminal escaped, wide characters take two cells, and a
// narrow terminal shows each figure whole or not at all.
TEST(Chart, EscapesNamesMeasuresWideCharactersAndFitsNarrowTerminals) {
  FlatFile file(900, 100);
  const Series& s = file.s;
  View v;
  view_fit(v, s);
  Grid g(80, 25);
  render_chart(s, v, ChartInfo{"a\x1b[2Jb\xe6\x97\xa5\xe6\x9c\xac.dta", false}, g);
  EXPECT_EQ(g.line(0).rfind(" a\\x1B[2Jb日本.dta  900 rows", 0), 0u) << g.line(0);
  EXPECT_EQ(g.at(10, 0).ch, U'日');
  EXPECT_EQ(g.at(11, 0).ch, kWideRight);
  EXPECT_EQ(g.at(12, 0).ch, U'本');
  EXPECT_EQ(text_width("日本.dta"), 8);

  // 40 columns: the cursor line drops its view range whole, the table keeps
  // the channels that fit, and the message line says what was left out.
  Grid narrow(40, 16);
  v.cursor = 899;
  render_chart(s, v, ChartInfo{"x.dta", false}, narrow);
  EXPECT_EQ(narrow.line(8), "cursor 09:14:59  row 900 of 900") << narrow.line(8);
  EXPECT_EQ(narrow.line(9), "ch      0   1   2   3   4   5   6   7");
  EXPECT_EQ(narrow.line(14), "hidden: dates, view, ch 89abcdef") << narrow.line(14);
  for (int y = 0; y < narrow.height(); ++y) EXPECT_LE(text_width(narrow.line(y)), 40) << y;

  // Too small: the notice fits whatever the width.
  for (int w : {60, 30, 12, 5}) {
    Grid tiny(w, 8);
    render_chart(s, v, ChartInfo{"x.dta", false}, tiny);
    EXPECT_FALSE(tiny.line(0).empty()) << w;
    EXPECT_LE(text_width(tiny.line(0)), w) << tiny.line(0);
  }

  // A wide terminal has room for the mean's decimal.
  Grid wide(160, 25);
  render_chart(s, v, ChartInfo{"x.dta", false}, wide);
  EXPECT_NE(wide.line(22).find("100.0"), std::string::npos) << wide.line(22);
}

// With spans, the scale and the table are in volts.
TEST(Chart, ShowsVoltsWithSpans) {
  FlatFile file(100, 102);
  const Series& s = file.s;
  View v;
  v.channels = 0x3;
  view_fit(v, s);
  ChartInfo info{"v.dta", false};
  info.volts.source = "--range";
  ASSERT_TRUE(parse_ranges("0:5,0:10", info.volts));
  Grid g(80, 25);
  render_chart(s, v, info, g);
  EXPECT_NE(g.line(0).find("volts (--range)"), std::string::npos) << g.line(0);
  EXPECT_EQ(g.line(1).rfind("255┤", 0), 0u) << g.line(1);  // two spans: the raw scale
  EXPECT_EQ(g.line(19).substr(0, 19), "now     2.00   4.00") << g.line(19);
  EXPECT_EQ(g.line(22).substr(0, 19), "mean   2.000  4.000") << g.line(22);
  v.channels = 0x1;  // one span: the scale in volts
  render_chart(s, v, info, g);
  EXPECT_EQ(g.line(1).rfind("5.00┤", 0), 0u) << g.line(1);
}

// A run with a gap, dated: columns placed by time, the gap's columns empty
// and its axis dashed, labels at round minutes.
class GapFile : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    path_ = dir_.file("gap.dta");
    std::string all;
    for (int i = 0; i < 100; ++i) all += row_text(make_row(hms(9, 0, 0) + i, 128));
    for (int i = 0; i < 100; ++i) all += row_text(make_row(hms(9, 3, 20) + i, 128));
    ASSERT_TRUE(viewer_test::write_file(path_, all));
    ASSERT_TRUE(viewer_test::set_start(path_, "2026-12-24T09:00:00+00:00"));
    std::string error;
    ASSERT_TRUE(s_.open(path_, &error));
    s_.update(false);
    ASSERT_TRUE(s_.time_axis());
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
  viewer_test::TempDir dir_;
  std::string path_;
  Series s_;
};

TEST_F(GapFile, PlacesColumnsByTimeAndShowsTheGap) {
  View v;
  view_fit(v, s_);
  EXPECT_EQ(v.span, 300);  // 09:00:00 to 09:05:00, not 200 rows
  Grid g(80, 25);
  render_chart(s_, v, ChartInfo{"gap.dta", false}, g);
  // 76 cells for 300 s: cells 26-49 hold the gap's 100 s and nothing else.
  for (int x = 0; x < 76; ++x) {
    const bool in_gap = x >= 26 && x <= 49;
    const bool tick = x % 15 == 0 && x <= 60;
    EXPECT_EQ(g.at(4 + x, 15).ch, tick ? U'┬' : in_gap ? U'╌' : U'─') << x;
    bool dots = false;
    for (int y = 1; y < 15; ++y)
      dots |= g.at(4 + x, y).ch >= kBrailleBase && g.at(4 + x, y).ch < kBrailleBase + 256;
    EXPECT_EQ(dots, !in_gap) << x;
  }
  EXPECT_EQ(g.line(16), "    09:00" + std::string(10, ' ') + "09:01" + std::string(10, ' ') +
                            "09:02" + std::string(10, ' ') + "09:03" + std::string(10, ' ') +
                            "09:04");
  EXPECT_EQ(g.at(4 + 15, 15).ch, U'┬');
}

TEST_F(GapFile, GoesToTimesAndRowsAndJumpsFromGapToGap) {
  struct Case {
    const char* typed;
    int64_t row;
  };
  const Case cases[] = {{"09:00:10", 10},
                        {"09:03:20", 100},
                        {"09:02:00", 100},
                        {"2026-12-24 09:04:00", 140},
                        {"2026-12-24T09:00:05", 5},
                        {"150", 149},
                        {"09:00", 0}};
  for (const auto& c : cases) {
    const auto m = parse_moment(c.typed);
    ASSERT_TRUE(m) << c.typed;
    std::string error;
    const auto r = moment_row(s_, *m, 50, error);
    ASSERT_TRUE(r) << c.typed << ": " << error;
    EXPECT_EQ(*r, c.row) << c.typed;
  }
  for (const char* bad : {"9:00", "25:00", "2026-02-30 10:00", "row 5", "0", "", "12:60"})
    EXPECT_FALSE(parse_moment(bad)) << bad;

  View v;
  view_fit(v, s_);
  view_zoom_in(v, s_);
  view_goto(v, s_, 10);
  EXPECT_EQ(v.cursor, 10);
  ASSERT_TRUE(view_next_gap(v, s_, true));
  EXPECT_EQ(v.cursor, 100);  // the first row after the gap
  EXPECT_TRUE(s_.axis(v.cursor) >= v.t0 && s_.axis(v.cursor) < v.t0 + v.span);
  EXPECT_FALSE(view_next_gap(v, s_, true));
  ASSERT_TRUE(view_next_gap(v, s_, false));
  EXPECT_EQ(v.cursor, 99);  // the last row before it

  // [ and ] mark a span, z zooms to it.
  v.mark = 20;
  v.mark_other = 60;
  ASSERT_TRUE(view_zoom_marks(v, s_));
  EXPECT_EQ(v.t0, s_.axis(20));
  EXPECT_EQ(v.span, 41);
  EXPECT_FALSE(view_zoom_marks(v, s_));  // the marks are used up
}

TEST_F(GapFile, LabelsCarryTheDateWhenTheViewCrossesMidnight) {
  const std::string path = dir_.file("night.dta");
  std::string all;
  for (int i = 0; i < 7200; ++i) all += row_text(make_row((hms(23, 0, 0) + i) % 86400, 1));
  ASSERT_TRUE(viewer_test::write_file(path, all));
  ASSERT_TRUE(viewer_test::set_start(path, "2026-12-24T23:00:00+00:00"));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error));
  s.update(false);
  View v;
  view_fit(v, s);
  Grid g(80, 25);
  render_chart(s, v, ChartInfo{"night.dta", false}, g);
  EXPECT_NE(g.line(16).find("12-25 00:00"), std::string::npos) << g.line(16);
  EXPECT_NE(g.line(16).find("12-24 23:"), std::string::npos) << g.line(16);
}

// A copied file (no start stamp, its time later than its rows): an axis of
// time of day, the gap drawn and jumped to, days counted from the first.
TEST(CopiedFile, HasATimeOfDayAxisWithItsGaps) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("copy.dta");
  std::string all;
  for (int i = 0; i < 120; ++i) all += row_text(make_row(hms(23, 58, 0) + i, 50));
  for (int i = 0; i < 60; ++i) all += row_text(make_row(hms(0, 3, 0) + i, 60));
  ASSERT_TRUE(viewer_test::write_file(path, all));
  ASSERT_TRUE(viewer_test::set_mtime(path, viewer_test::utc(2027, 3, 1, 12, 0, 0)));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error));
  s.update(false);
  ASSERT_FALSE(s.dating().known) << s.dating().note;
  ASSERT_TRUE(s.time_axis());
  EXPECT_EQ(s.axis(120) - s.axis(119), 181);  // 23:59:59 to 00:03:00 the next day
  View v;
  view_fit(v, s);
  EXPECT_EQ(v.span, 120 + 181 + 59);
  ASSERT_TRUE(view_next_gap(v, s, true));
  EXPECT_EQ(v.cursor, 120);
  EXPECT_FALSE(view_next_gap(v, s, true));
  ASSERT_TRUE(view_next_gap(v, s, false));
  EXPECT_EQ(v.cursor, 119);
  Grid g(80, 25);
  render_chart(s, v, ChartInfo{"copy.dta", false}, g);
  EXPECT_NE(g.line(0).find("time of day only"), std::string::npos) << g.line(0);
  EXPECT_NE(g.line(16).find("day 2 00:"), std::string::npos) << g.line(16);
  EXPECT_NE(g.line(15).find("╌"), std::string::npos) << g.line(15);
}

// A clock set back 30 s: marked on the axis with its label, and t and T
// go to the first row after it.
TEST(ClockChange, IsMarkedAndJumpedTo) {
  tivan_test::FixedZone zone("UTC");
  viewer_test::TempDir dir;
  const std::string path = dir.file("ntp.dta");
  std::string all;
  for (int i = 0; i < 20; ++i) all += row_text(make_row(hms(20, 24, 0) + i, 50));
  for (int i = 0; i < 40; ++i) all += row_text(make_row(hms(20, 23, 50) + i, 60));
  ASSERT_TRUE(viewer_test::write_file(path, all));
  ASSERT_TRUE(viewer_test::set_start(path, "2026-12-24T20:24:00+00:00"));
  Series s;
  std::string error;
  ASSERT_TRUE(s.open(path, &error));
  s.update(false);
  View v;
  view_fit(v, s);
  Grid g(80, 25);
  render_chart(s, v, ChartInfo{"ntp.dta", false}, g);
  const int x = 4 + static_cast<int>(20 * 76 / 60);  // 20 of the 60 s in view
  EXPECT_EQ(g.at(x, 15).ch, U'╳') << g.line(15);
  EXPECT_NE(g.line(16).find(" clock -30 s "), std::string::npos) << g.line(16);
  ASSERT_TRUE(view_next_clock_change(v, s, true));
  EXPECT_EQ(v.cursor, 20);
  EXPECT_FALSE(view_next_clock_change(v, s, true));
  EXPECT_FALSE(view_next_clock_change(v, s, false));
  view_goto(v, s, 45);
  ASSERT_TRUE(view_next_clock_change(v, s, false));
  EXPECT_EQ(v.cursor, 20);
}

// A file of rows at one second, undated: one step per row.
class RowsFile : public ::testing::Test {
 protected:
  void open(int64_t rows) {
    path_ = dir_.file("rows.dta");
    std::string all;
    for (int64_t i = 0; i < rows; ++i) all += row_text(make_row(static_cast<int32_t>(i % 86400)));
    ASSERT_TRUE(viewer_test::write_file(path_, all));
    std::string error;
    ASSERT_TRUE(s_.open(path_, &error));
    s_.update(false);
  }
  void grow(int64_t rows) {
    std::vector<Row> more;
    for (int64_t i = s_.rows(); i < rows; ++i) more.push_back(make_row(static_cast<int32_t>(i)));
    ASSERT_TRUE(viewer_test::append_rows(path_, more));
    s_.update(true);
  }
  viewer_test::TempDir dir_;
  std::string path_;
  Series s_;
};

// Right after Home moves the highlighted column by one, however many rows a
// cell holds (1000 rows over 76 cells: 13.2 a cell).
TEST_F(RowsFile, ACursorStepMovesTheHighlightedColumn) {
  open(1000);
  View v;
  view_home(v, s_);
  Grid g(80, 25);
  for (int cell = 0; cell < 3; ++cell) {
    render_chart(s_, v, ChartInfo{"rows.dta", false}, g);
    int at = -1;
    for (int x = 4; x < 80; ++x)
      if (g.at(x, 5).reverse) at = x;
    EXPECT_EQ(at, 4 + cell) << "row " << v.cursor;
    view_cursor(v, s_, cursor_step(v, 80, 25));
  }
}

TEST_F(RowsFile, ZoomScrollAndEndsKeepTheViewInTheFile) {
  open(1000);
  View v;
  view_fit(v, s_);
  EXPECT_EQ(v.span, 1000);
  v.cursor = 600;
  view_zoom_in(v, s_);
  EXPECT_EQ(v.span, 500);
  EXPECT_EQ(v.cursor, 600);
  EXPECT_EQ(v.t0, 300);  // the cursor stays at 60 % of the width
  EXPECT_FALSE(v.whole);
  view_scroll(v, s_, 10000);
  EXPECT_EQ(v.t0, 500);
  EXPECT_EQ(v.cursor, 800);  // where it was on the screen
  view_home(v, s_);
  EXPECT_EQ(v.t0, 0);
  EXPECT_EQ(v.cursor, 0);
  view_cursor(v, s_, -5);
  EXPECT_EQ(v.cursor, 0);
  view_cursor(v, s_, 700);
  EXPECT_EQ(v.cursor, 700);
  EXPECT_EQ(v.t0, 201);
  view_end(v, s_);
  EXPECT_EQ(v.t0, 500);
  EXPECT_EQ(v.cursor, 999);
  view_zoom_out(v, s_);
  view_zoom_out(v, s_);
  EXPECT_TRUE(v.whole);
  EXPECT_EQ(v.span, 1000);
}

// PgUp and PgDn move the view by half its span and the cursor with it, so
// it keeps its place on the screen; at an end the cursor stays.
TEST_F(RowsFile, PageKeysKeepTheCursorsPlaceOnTheScreen) {
  open(86400);
  View v;
  v.whole = false;
  v.t0 = 0;
  v.span = 32000;
  v.cursor = 5681;
  view_scroll(v, s_, 16000);
  EXPECT_EQ(v.t0, 16000);
  EXPECT_EQ(v.cursor, 21681);
  view_scroll(v, s_, 16000);
  view_scroll(v, s_, 16000);
  EXPECT_EQ(v.cursor, 53681);
  view_scroll(v, s_, 16000);  // stops at the end: 6400 of the 16000
  EXPECT_EQ(v.t0, 86400 - 32000);
  EXPECT_EQ(v.cursor, 60081);
  view_scroll(v, s_, -16000);
  EXPECT_EQ(v.t0, 38400);
  EXPECT_EQ(v.cursor - v.t0, 5681);
}

TEST_F(RowsFile, AGrowingFileKeepsItsLastRowInView) {
  struct Case {
    const char* what;
    View before;
    View after;
  };
  const Case cases[] = {
      {"whole file, cursor on the last row",
       {0, 100, 99, 0xFFFF, true},
       {0, 110, 109, 0xFFFF, true}},
      {"whole file, cursor earlier", {0, 100, 40, 0xFFFF, true}, {0, 110, 40, 0xFFFF, true}},
      {"zoomed in at the end", {80, 20, 99, 0xFFFF, false}, {90, 20, 109, 0xFFFF, false}},
      {"zoomed in elsewhere", {10, 20, 15, 0xFFFF, false}, {10, 20, 15, 0xFFFF, false}},
  };
  open(100);
  grow(110);
  ASSERT_EQ(s_.rows(), 110);
  for (const auto& c : cases) {
    View v = c.before;
    view_grow(v, s_, 100);
    EXPECT_EQ(v.t0, c.after.t0) << c.what;
    EXPECT_EQ(v.span, c.after.span) << c.what;
    EXPECT_EQ(v.cursor, c.after.cursor) << c.what;
    EXPECT_EQ(v.whole, c.after.whole) << c.what;
  }
}

}  // namespace
}  // namespace tivanview
