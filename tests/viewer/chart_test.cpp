#include "viewer/chart.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/viewer/log_fixture.h"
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
    const std::pair<int64_t, int64_t> ranges[] = {
        {0, kRows}, {kSpikeRow, 1}, {kSpikeRow - 1, 2}, {1000, 2500}, {kSpikeRow - 700, 1401}};
    for (auto [first, count] : ranges)
      for (int columns : {1, 2, 7, 152, 1400, 4999, 5000, 12000}) {
        std::vector<Column> cols;
        ASSERT_TRUE(reduce_columns(s, first, count, columns, cols));
        ASSERT_EQ(cols.size(), static_cast<size_t>(columns));
        int spikes = 0, dips = 0;
        for (int c = 0; c < columns; ++c) {
          const Column& col = cols[static_cast<size_t>(c)];
          spikes += col.max[3] == 255;
          dips += col.min[5] == 0;
          EXPECT_TRUE(col.max[3] == 100 || col.max[3] == 255) << int{col.max[3]};
        }
        const auto covers = [&](int64_t row) { return row >= first && row < first + count; };
        const int spike_cols = std::max<int>(1, static_cast<int>(columns / count));
        if (covers(kSpikeRow)) {
          EXPECT_GE(spikes, 1) << first << "+" << count << " in " << columns;
          EXPECT_LE(spikes, spike_cols + 1) << first << "+" << count << " in " << columns;
        } else {
          EXPECT_EQ(spikes, 0);
        }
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
  view_fit(v, s.rows());
  v.cursor = kSpikeRow;
  Grid g(80, 25);
  const ChartInfo info{"spike.dta", false};
  for (int zoom = 0; zoom < 14; ++zoom) {
    render_chart(s, v, info, g);
    EXPECT_TRUE(top_dot(g, kChannelColour + 3)) << "span " << v.span;
    EXPECT_EQ(v.cursor, kSpikeRow);
    view_zoom_in(v, s.rows());
  }
  EXPECT_EQ(v.span, kMinSpan);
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
  view_fit(v, s.rows());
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
  v.first = kSpikeRow + 1;
  v.span = 100;
  v.cursor = v.first;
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
    view_fit(v, s.rows());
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

TEST(Chart, SaysWhenTheFileIsEmptyOrStopsAtABadLine) {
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
        path, row_text(make_row(hms(9, 0, 0))) + row_text(make_row(hms(9, 0, 1))) + "garbage\r\n"));
    Series s;
    std::string error;
    ASSERT_TRUE(s.open(path, &error));
    s.update(false);
    view_fit(v, s.rows());
    render_chart(s, v, ChartInfo{"x.dta", false}, g);
    EXPECT_EQ(g.line(23), "line 3: a line of 9 bytes, not 90; the 2 rows before it are shown");
    EXPECT_NE(g.line(0).find("time of day only"), std::string::npos) << g.line(0);
  }
}

TEST(ViewControls, ZoomScrollAndEndsKeepTheViewInTheFile) {
  const int64_t rows = 1000;
  View v;
  view_fit(v, rows);
  EXPECT_EQ(v.span, rows);
  v.cursor = 600;
  view_zoom_in(v, rows);
  EXPECT_EQ(v.span, 500);
  EXPECT_EQ(v.cursor, 600);
  EXPECT_EQ(v.first, 300);  // the cursor stays at 60 % of the width
  EXPECT_FALSE(v.whole);
  view_scroll(v, rows, 10000);
  EXPECT_EQ(v.first, 500);
  EXPECT_EQ(v.cursor, 800);
  view_home(v, rows);
  EXPECT_EQ(v.first, 0);
  EXPECT_EQ(v.cursor, 0);
  view_cursor(v, rows, -5);
  EXPECT_EQ(v.cursor, 0);
  view_cursor(v, rows, 700);
  EXPECT_EQ(v.cursor, 700);
  EXPECT_EQ(v.first, 201);
  view_end(v, rows);
  EXPECT_EQ(v.first, 500);
  EXPECT_EQ(v.cursor, 999);
  view_zoom_out(v, rows);
  view_zoom_out(v, rows);
  EXPECT_TRUE(v.whole);
  EXPECT_EQ(v.span, rows);
}

TEST(ViewControls, AGrowingFileKeepsItsLastRowInView) {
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
      {"first rows of an empty file", {0, 0, 0, 0xFFFF, true}, {0, 10, 9, 0xFFFF, true}},
  };
  for (const auto& c : cases) {
    View v = c.before;
    view_grow(v, c.before.span == 0 ? 0 : 100, c.before.span == 0 ? 10 : 110);
    EXPECT_EQ(v.first, c.after.first) << c.what;
    EXPECT_EQ(v.span, c.after.span) << c.what;
    EXPECT_EQ(v.cursor, c.after.cursor) << c.what;
    EXPECT_EQ(v.whole, c.after.whole) << c.what;
  }
}

}  // namespace
}  // namespace tivanview
