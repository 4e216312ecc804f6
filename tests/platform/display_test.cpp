// The display through a recording screen writer: what it sends for video
// memory on terminals of each kind, and when.
#include "platform/display.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace {

using platform::Display;
using platform::WriterCell;
using presenter::ColourMode;

// Plays the terminal: it keeps the latest cell sent to each position and logs the other requests.
// The defaults describe a terminal just large enough for the 80x25 screen. A test that needs
// another kind changes the fields before resize, which draws the first screen.
class RecordingWriter : public platform::ScreenWriter {
 public:
  int rows = 25, cols = 80, pairs = 256;
  bool can_very_visible = true;
  std::map<int, std::pair<int, int>> defined;  // pair -> fg, bg
  // Keyed by row and column. A position never sent is absent, so an empty map means that no cell
  // was drawn.
  std::map<std::pair<int, int>, WriterCell> cells;
  std::vector<std::string> texts;
  std::vector<int> visibility, shapes;
  // cells_sent counts a cell again each time it is sent, which the size of the map would not show.
  int refreshes = 0, clears = 0, cells_sent = 0;
  int cursor_row = -1, cursor_col = -1;

  void size(int* r, int* c) override { *r = rows, *c = cols; }
  int pair_limit() override { return pairs; }
  void define_pair(int pair, int fg, int bg) override { defined[pair] = {fg, bg}; }
  void put_cells(int row, int col, const WriterCell* c, int n) override {
    for (int i = 0; i < n; ++i) cells[{row, col + i}] = c[i];
    cells_sent += n;
  }
  void put_text(int, int, const char* text) override { texts.push_back(text); }
  void clear() override { ++clears; }
  // A refused request is not logged, so the last entry in visibility is the value that took
  // effect.
  bool set_cursor_visibility(int v) override {
    if (v == 2 && !can_very_visible) return false;
    visibility.push_back(v);
    return true;
  }
  void set_cursor_shape(int style) override { shapes.push_back(style); }
  void move_cursor(int row, int col) override { cursor_row = row, cursor_col = col; }
  void refresh() override { ++refreshes; }

  // The colours shown at a cell, through its pair.
  std::pair<int, int> colours_at(int row, int col) { return defined[cells.at({row, col}).pair]; }
};

// The display reads its cells and cursor from the global platform video state, which outlives a
// test. Resetting it before each one keeps the attributes and cursor settings of one test out of
// the next.
class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::reset_video(); }
  RecordingWriter w;
};

TEST_F(DisplayTest, BrightForegroundsAreBoldOnlyOnEightColours) {
  platform::cell_attr(0, 0) = 0x1E;  // yellow on blue
  platform::cell_attr(0, 1) = 0x17;  // light grey on blue
  struct {
    ColourMode mode;
    bool bold;
    // PC and ANSI colour numbers swap the red and blue bits. In 0x1E the foreground is 14, which
    // is ANSI 11, and the background is 1, which is ANSI 4. With eight colours the 11 becomes 3,
    // and bold stands for the missing 8.
    std::pair<int, int> yellow_on_blue;
  } const cases[] = {
      {ColourMode::kEight, true, {3, 4}},
      {ColourMode::kAnsi16, false, {11, 4}},
      {ColourMode::kPalette256, false, {227, 19}},
      {ColourMode::kDirect, false, {0xFFFF55, 0x0000AA}},
  };
  for (const auto& c : cases) {
    // A fresh writer for each mode, so that pairs and cells of the mode before cannot satisfy the
    // checks. The video memory set above is shared by all four.
    RecordingWriter rw;
    Display d(rw, c.mode);
    d.resize(0);
    EXPECT_EQ(rw.cells.at({0, 0}).bold, c.bold) << int(c.mode);
    EXPECT_FALSE(rw.cells.at({0, 1}).bold) << int(c.mode);
    EXPECT_EQ(rw.colours_at(0, 0), c.yellow_on_blue) << int(c.mode);
  }
}

TEST_F(DisplayTest, EightColoursShareOnePairPerDarkForegroundAndFallBackWhenOut) {
  w.pairs = 3;  // pairs 1 and 2
  Display d(w, ColourMode::kEight);
  platform::cell_attr(0, 0) = 0x1E;  // yellow on blue
  // Dropping the bright bit turns foreground 14 into 6, so both cells want ANSI 3 on 4. Only bold
  // tells them apart.
  platform::cell_attr(0, 1) = 0x16;  // brown on blue: the same pair
  platform::cell_attr(0, 2) = 0x4F;  // white on red
  platform::cell_attr(0, 3) = 0x1F;  // white on blue: no pair left, one on blue
  d.resize(0);
  EXPECT_EQ(w.cells.at({0, 0}).pair, w.cells.at({0, 1}).pair);
  EXPECT_EQ(w.colours_at(0, 2), std::make_pair(7, 1));
  // White on blue would need the pair 7 on 4. With both pairs taken, the background is kept and
  // the foreground may differ, so only the background is checked.
  EXPECT_EQ(w.colours_at(0, 3).second, 4);
  // The limit of 3 includes pair 0, which is not for defining, so two definitions are the most
  // allowed.
  EXPECT_EQ(w.defined.size(), 2u);
}

TEST_F(DisplayTest, CursorShapeAndVisibility) {
  Display d(w, ColourMode::kAnsi16);
  d.resize(0);
  ASSERT_FALSE(w.shapes.empty());
  EXPECT_EQ(w.shapes.back(), 3);  // underline
  EXPECT_EQ(w.visibility.back(), 1);

  // These are fields of the global video state, and setting them tells the display nothing. The
  // change reaches the writer through mark_dirty and the draw after it.
  platform::video.cursor_large = true;
  platform::video.cursor_row = 5;
  platform::video.cursor_col = 7;
  d.mark_dirty();
  d.draw(100000);
  EXPECT_EQ(w.shapes.back(), 1);  // block
  EXPECT_EQ(w.visibility.back(), 2);
  EXPECT_EQ(w.cursor_row, 5);
  EXPECT_EQ(w.cursor_col, 7);

  platform::video.cursor_visible = false;
  d.mark_dirty();
  d.draw(200000);
  EXPECT_EQ(w.visibility.back(), 0);

  // Unchanged: nothing sent again.
  const size_t shapes = w.shapes.size(), visibility = w.visibility.size();
  d.mark_dirty();
  d.draw(300000);
  EXPECT_EQ(w.shapes.size(), shapes);
  EXPECT_EQ(w.visibility.size(), visibility);

  // The cursor is still hidden here, and the shape is reset all the same.
  d.restore_cursor_shape();
  EXPECT_EQ(w.shapes.back(), 0);  // the terminal's own shape
}

TEST_F(DisplayTest, LargeCursorFallsBackToNormalWhereTheTerminalCannot) {
  w.can_very_visible = false;
  platform::video.cursor_large = true;
  Display d(w, ColourMode::kAnsi16);
  d.resize(0);
  // The writer turns down visibility 2, so the last value logged is the normal 1. The block shape
  // is a separate request and is still sent.
  EXPECT_EQ(w.visibility.back(), 1);
  EXPECT_EQ(w.shapes.back(), 1);
}

TEST_F(DisplayTest, PollingRefreshesAtMostEvery20ms) {
  Display d(w, ColourMode::kAnsi16);
  d.resize(1000000);
  const int after_first = w.refreshes;
  struct {
    int64_t at_us;
    bool draws;
  } const steps[] = {
      {1000000 + 1000, false},  {1000000 + 19999, false}, {1000000 + 20000, true},
      {1000000 + 30000, false}, {1000000 + 40000, true},
  };
  int expected = after_first;
  for (const auto& s : steps) {
    // The letter moves on only after a step that draws. The steps at 1 ms and 19.999 ms therefore
    // leave the same unsent change waiting for the one at 20 ms, and the step at 30 ms writes a
    // new letter that goes out at 40 ms. The limit counts from the last refresh, and exactly 20 ms
    // is enough.
    platform::cell_char(1, 1) = static_cast<uint8_t>('a' + expected);
    d.mark_dirty();
    d.refresh_if_due(s.at_us);
    if (s.draws) ++expected;
    EXPECT_EQ(w.refreshes, expected) << s.at_us;
  }
  // Nothing to show: no refresh however late.
  d.refresh_if_due(9000000);
  d.refresh_if_due(9100000);
  EXPECT_EQ(w.refreshes, expected);
  // A value written again as it stood sends nothing and leaves the rate
  // free: the change right after it goes out at once.
  d.mark_dirty();
  d.refresh_if_due(9200000);
  EXPECT_EQ(w.refreshes, expected);
  // Finding no difference also clears the dirty flag, though nothing was sent.
  EXPECT_FALSE(d.dirty());
  platform::cell_char(1, 1) = 'Z';
  d.mark_dirty();
  // Only 1 us after the check that found nothing. Had that check counted as a refresh, this change
  // would have to wait until 9220000.
  d.refresh_if_due(9200001);
  EXPECT_EQ(w.refreshes, expected + 1);
}

TEST_F(DisplayTest, OnlyChangedCellsAreSentAfterTheFirstScreen) {
  Display d(w, ColourMode::kAnsi16);
  d.resize(0);
  EXPECT_EQ(w.cells_sent, 80 * 25);
  platform::cell_char(3, 10) = 'x';
  platform::cell_char(3, 12) = 0xC4;  // a box-drawing line
  d.mark_dirty();
  d.draw(50000);
  // Columns 10 and 12 changed, but a row is sent as one span from its first to its last changed
  // cell, so the unchanged column 11 goes along and makes three.
  EXPECT_EQ(w.cells_sent, 80 * 25 + 3);
  EXPECT_EQ(w.cells.at({3, 10}).ch, U'x');
  EXPECT_EQ(w.cells.at({3, 12}).ch, U'\u2500');
  d.forget_shown();
  // No mark_dirty is needed here: forgetting what was shown is enough to make the next draw send
  // all 2000 cells again.
  d.draw(100000);
  EXPECT_EQ(w.cells_sent, 2 * 80 * 25 + 3);
}

TEST_F(DisplayTest, SmallTerminalShowsTheNoticeUntilItIsLargeEnough) {
  struct {
    int cols, rows;
    bool notice;
  } const cases[] = {
      {60, 20, true}, {80, 24, true}, {79, 25, true}, {80, 25, false}, {132, 50, false}};
  for (const auto& c : cases) {
    RecordingWriter rw;
    rw.cols = c.cols;
    rw.rows = c.rows;
    Display d(rw, ColourMode::kAnsi16);
    d.resize(0);
    EXPECT_EQ(d.too_small(), c.notice) << c.cols << "x" << c.rows;
    // Either the cells or the notice is sent, not both. Both dimensions have to fit: 80x24 and
    // 79x25 each miss by one and get the notice.
    EXPECT_EQ(rw.cells.empty(), c.notice) << c.cols << "x" << c.rows;
    if (c.notice) {
      ASSERT_EQ(rw.texts.size(), 1u);
      const std::string want = "The screen needs 80x25, this terminal has " +
                               std::to_string(c.cols) + "x" + std::to_string(c.rows);
      // The notice is 47 characters for these sizes and fits every width in the table, so the cut
      // itself is tested by the 20-column terminal below.
      EXPECT_EQ(rw.texts[0], want.substr(0, c.cols));
      EXPECT_EQ(rw.visibility.back(), 0);
      // Drawing while too small sends nothing.
      d.mark_dirty();
      d.draw(100000);
      EXPECT_TRUE(rw.cells.empty());
    } else {
      EXPECT_TRUE(rw.texts.empty());
    }
  }
  // A narrow terminal gets the notice cut to its width.
  RecordingWriter narrow;
  narrow.cols = 20;
  narrow.rows = 10;
  Display d(narrow, ColourMode::kAnsi16);
  d.resize(0);
  ASSERT_EQ(narrow.texts.size(), 1u);
  EXPECT_EQ(narrow.texts[0], "The screen needs 80x");
}

}  // namespace
