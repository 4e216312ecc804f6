// The window layer on the fake machine's screen.
#include "common/screens/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/screens/images.h"
#include "platform/keys.h"
#include "platform/video.h"
#include "tests/support/fake_machine.h"

namespace {

using platform::screen_attr;
using platform::screen_char;
using platform::screen_dump;
using platform::screen_text;
using platform::video;

// Draws, fills, stacks and closes text boxes on a simulated 80 by 25 screen and compares the
// resulting cells and cursor with exact expectations. SetUp installs the machine afresh, so a test
// begins with no window open and the start colours, and its first wopen returns handle 0. Window
// calls and the video cursor count rows and columns from 0, while the screen_ helpers count from
// 1: a box opened at 7, 52 has its corner at 8, 53. Handles follow the stacking order, so windows
// must be closed from the top down.
class Windows : public ::testing::Test {
 protected:
  void SetUp() override { fm.install(); }
  void snapshot(uint8_t* cells) { std::memcpy(cells, video.cells, platform::kScreenBytes); }
  // Compares characters and attributes but not the cursor, which is why the tests check the cursor
  // separately.
  bool unchanged(const uint8_t* cells) {
    return std::memcmp(cells, video.cells, platform::kScreenBytes) == 0;
  }
  platform::FakeMachine fm;
};

// Where the two centring rules put the programs' texts (1-based screen).
TEST_F(Windows, CentringRules) {
  // Titles and messages round an odd leftover down, wcenter rounds it up. In the 24 columns inside
  // the first box, which begin at screen column 54, " Error " leaves 17 and starts 8 in, at 62;
  // "File Exists" leaves 13 and starts 7 in, at 61. An interior row lands at top + 2 + row on the
  // 1-based screen, so row 4 of a box with top 7 is row 13.
  enum Where { TITLE, MESSAGE, CENTER };
  struct Case {
    int top, left, bottom, right;
    Where where;
    int interior_row;
    const char* text;
    int row, first, last;
  } cases[] = {
      {7, 52, 18, 77, TITLE, 0, " Error ", 8, 62, 68},
      {7, 52, 18, 77, MESSAGE, 0, " Press any key ", 19, 58, 72},
      {7, 52, 18, 77, CENTER, 4, "Out of Range", 13, 60, 71},
      {7, 52, 18, 77, CENTER, 4, "File Error", 13, 61, 70},
      {7, 52, 18, 77, CENTER, 4, "Zero Time Interval", 13, 57, 74},
      {7, 52, 18, 77, TITLE, 0, " Warning ", 8, 61, 69},
      {7, 52, 18, 77, CENTER, 1, "File Exists", 10, 61, 71},
      {7, 52, 18, 77, CENTER, 3, "Any Key to Abort", 12, 58, 73},
      {7, 52, 18, 77, CENTER, 5, "A to Accept", 14, 61, 71},
      {1, 1, 7, 30, TITLE, 0, " Error ", 2, 13, 19},
      {1, 1, 7, 30, MESSAGE, 0, " Press any key ", 8, 9, 23},
      {1, 1, 7, 30, CENTER, 2, "TIVAN Driver Not Found", 5, 6, 27},
      {1, 1, 7, 30, CENTER, 2, "TIVAN Drivers Not Found", 5, 6, 28},
      {15, 15, 20, 65, MESSAGE, 0, " Press Q to quit ", 21, 33, 49},
      {15, 15, 20, 65, CENTER, 2, "Press S to begin logging", 19, 30, 53},
      {15, 15, 20, 65, CENTER, 2, "Waiting for Trigger Value", 19, 29, 53},
      {15, 15, 20, 65, CENTER, 1, "Waiting for External Trigger", 18, 28, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The window of the previous case is still open here; without a new install the next wopen
    // would not return 0.
    fm.install();
    // The first colour is for the interior text, the second for the border; they differ so that
    // the attribute check below shows which one a text took.
    wcolor(0x2F, 0x4E);
    const int16_t h = wopen(c.top, c.left, c.bottom, c.right, 2);
    ASSERT_EQ(h, 0);
    if (c.where == TITLE) wtitle(h, c.text, 0);
    if (c.where == MESSAGE) wmessage(h, c.text, 0);
    if (c.where == CENTER) wcenter(h, c.interior_row, c.text);
    const int len = static_cast<int>(std::strlen(c.text));
    // Guards the table itself: the columns given must span exactly the length of the text.
    ASSERT_EQ(c.last - c.first + 1, len);
    EXPECT_EQ(screen_text(c.row, c.first, len), c.text) << screen_dump();
    const uint8_t attr = c.where == CENTER ? 0x2F : 0x4E;
    for (int col = c.first; col <= c.last; ++col) EXPECT_EQ(screen_attr(c.row, col), attr);
    // Nothing of the text beside it.
    const uint8_t beside = c.where == CENTER ? ' ' : 0xCD;
    // A title or message interrupts the border line, so its neighbours are line characters; a
    // centred text has blanks beside it.
    EXPECT_EQ(screen_char(c.row, c.first - 1), beside);
    EXPECT_EQ(screen_char(c.row, c.last + 1), beside);
    if (c.where == CENTER) {  // the cursor just after the text
      EXPECT_EQ(video.cursor_row, c.row - 1);
      // The 1-based last column is also the 0-based column after it, so no adjustment is needed.
      EXPECT_EQ(video.cursor_col, c.last);
    }
  }
}

TEST_F(Windows, OpenDrawsTypeTwoBorderAndBlankInterior) {
  wcolor(0x2F, 0x4E);
  const int16_t h = wopen(15, 15, 20, 65, 2);
  ASSERT_EQ(h, 0);
  // rows 16-21, cols 16-66 on screen
  EXPECT_EQ(screen_text(16, 16, 51), "\xD5" + std::string(49, '\xCD') + "\xB8");
  EXPECT_EQ(screen_text(21, 16, 51), "\xD4" + std::string(49, '\xCD') + "\xBE");
  for (int row = 17; row <= 20; ++row) {
    EXPECT_EQ(screen_text(row, 16, 51), "\xB3" + std::string(49, ' ') + "\xB3");
    EXPECT_EQ(screen_attr(row, 16), 0x4E);
    EXPECT_EQ(screen_attr(row, 66), 0x4E);
    for (int col = 17; col <= 65; ++col) EXPECT_EQ(screen_attr(row, col), 0x2F);
  }
  for (int col = 16; col <= 66; ++col) EXPECT_EQ(screen_attr(21, col), 0x4E);
  EXPECT_EQ(screen_attr(16, 15), 0x07);  // outside untouched
  EXPECT_EQ(screen_attr(22, 16), 0x07);
  // The cursor at interior row 0, column 0.
  EXPECT_EQ(video.cursor_row, 16);
  EXPECT_EQ(video.cursor_col, 16);

  // Border type 0: the whole rectangle is interior, in the text colour.
  color(0x1F);
  // With no border the interior starts at the rectangle's own corner, so the cursor is expected at
  // 10, 2 and not one cell further in.
  const int16_t w = wopen(10, 2, 18, 78, 0);
  ASSERT_EQ(w, 1);
  for (int row = 11; row <= 19; ++row)
    for (int col = 3; col <= 79; ++col) {
      ASSERT_EQ(screen_char(row, col), ' ');
      ASSERT_EQ(screen_attr(row, col), 0x1F);
    }
  // There is no border line to hold a title, so the call must leave both the interior and the
  // cursor alone.
  wtitle(w, "no border", 0);
  EXPECT_EQ(screen_text(11, 3, 77), std::string(77, ' '));
  EXPECT_EQ(video.cursor_row, 10);
  EXPECT_EQ(video.cursor_col, 2);
}

TEST_F(Windows, CloseRestoresStackedWindowsToTheByte) {
  ASSERT_EQ(puttext(1, 1, 80, 25, LOGSCRN), 1);
  gotoxy(7, 35);
  cputs("Waiting");
  uint8_t before[platform::kScreenBytes];
  snapshot(before);

  color(0x1F);
  const int16_t w = wopen(10, 2, 18, 78, 0);
  uint8_t with_w[platform::kScreenBytes];
  snapshot(with_w);
  wcolor(0x2F, 0x2F);
  const int16_t tw = wopen(15, 15, 20, 65, 2);
  ASSERT_EQ(w, 0);
  ASSERT_EQ(tw, 1);
  wmessage(tw, " Press Q to quit ", 0);
  wgotoxy(tw, 0, 0);
  wprintf(tw, "Current Value for Trigger Channel = %03d", 7);
  EXPECT_EQ(screen_text(17, 17, 39), "Current Value for Trigger Channel = 007");
  wgotoxy(w, 3, 4);  // the lower window's cursor, seen again once tw closes

  // Closing puts back what lay under a window, so taking the lower one first would disturb the box
  // still on top of it.
  EXPECT_EQ(wclose(w), -1) << "only the window on top closes";
  EXPECT_EQ(wclose(tw), 0);
  EXPECT_TRUE(unchanged(with_w));
  // The lower window's own position, 3, 4, counted from its corner at 10, 2.
  EXPECT_EQ(video.cursor_row, 13);
  EXPECT_EQ(video.cursor_col, 6);
  EXPECT_EQ(wclose(w), 0);
  EXPECT_TRUE(unchanged(before));
  // With the last window gone the cursor goes to the top-left corner, not back to row 7 where the
  // text was written before the boxes opened.
  EXPECT_EQ(video.cursor_row, 0);
  EXPECT_EQ(video.cursor_col, 0);
}

TEST_F(Windows, CloseWithNothingOpenChangesNothing) {
  ASSERT_EQ(puttext(1, 1, 80, 25, LOGPARM), 1);
  gotoxy(5, 27);
  uint8_t before[platform::kScreenBytes];
  snapshot(before);
  // -1 is also what a refused wopen returns, so a caller may pass that result on to wclose without
  // harm.
  for (int16_t h : {0, 1, -1, 24}) {
    EXPECT_EQ(wclose(h), -1);
    EXPECT_TRUE(unchanged(before));
    EXPECT_EQ(video.cursor_row, 5);
    EXPECT_EQ(video.cursor_col, 27);
  }
  // A window opened and closed, then closed again: the second close is the
  // harmless one.
  const int16_t w = wopen(7, 52, 18, 77, 2);
  EXPECT_EQ(wclose(w), 0);
  // Taken again so that the comparison covers the second close alone.
  snapshot(before);
  EXPECT_EQ(wclose(w), -1);
  EXPECT_TRUE(unchanged(before));
}

TEST_F(Windows, OpenRefusesAtTwentyFiveWindowsAndOffScreen) {
  // Each box is shifted one column and overlaps the one before, so unwinding them correctly
  // depends on each close restoring its own layer.
  for (int i = 0; i < kMaxWindows; ++i) ASSERT_EQ(wopen(0, i, 4, i + 10, 2), i);
  uint8_t full[platform::kScreenBytes];
  snapshot(full);
  EXPECT_EQ(wopen(0, 0, 5, 5, 0), -1);
  EXPECT_TRUE(unchanged(full));
  for (int i = kMaxWindows - 1; i >= 0; --i) ASSERT_EQ(wclose(static_cast<int16_t>(i)), 0);
  EXPECT_EQ(screen_text(1, 1, 80), std::string(80, ' '));

  // One fault each: top above the screen, bottom past row 24, right past column 79, bottom above
  // top, a bordered box of two rows with no interior row left, and a border type that is not
  // accepted.
  struct Rect {
    int top, left, bottom, right, border;
  } bad[] = {{-1, 0, 5, 5, 2}, {0, 0, 25, 5, 2}, {0, 0, 5, 80, 0},
             {5, 5, 4, 10, 0}, {0, 0, 1, 10, 2}, {0, 0, 5, 5, 1}};
  for (const Rect& r : bad) {
    EXPECT_EQ(wopen(r.top, r.left, r.bottom, r.right, r.border), -1)
        << r.top << "," << r.left << "," << r.bottom << "," << r.right;
  }
  // Handle 0 also shows that the refused calls used up no window.
  EXPECT_EQ(wopen(0, 0, 24, 79, 2), 0) << "the whole screen is fine";
}

TEST_F(Windows, PrintfWrapsAtTheLastInteriorColumnAndStaysInside) {
  color(0x1E);
  const int16_t h = wopen(2, 10, 5, 16, 2);  // interior rows 0-1, cols 0-4
  wprintf(h, "abcde");
  EXPECT_EQ(screen_text(4, 12, 5), "abcde");
  // The wrap happens as soon as the fifth cell is filled, not when the next character arrives.
  EXPECT_EQ(video.cursor_row, 4) << "on the next interior row";
  EXPECT_EQ(video.cursor_col, 11);
  wprintf(h, "f%dgh", 1);
  EXPECT_EQ(screen_text(5, 12, 5), "f1gh ");
  // Only X fits. Y and Z must not overwrite it, the cursor stays on the last cell, and the return
  // value still counts the whole formatted text.
  EXPECT_EQ(wprintf(h, "%s", "XYZ"), 3);  // past the last cell: dropped, no scroll
  EXPECT_EQ(screen_text(4, 12, 5), "abcde");
  EXPECT_EQ(screen_text(5, 12, 5), "f1ghX");
  EXPECT_EQ(screen_text(6, 11, 7), "\xD4\xCD\xCD\xCD\xCD\xCD\xBE");
  EXPECT_EQ(screen_char(5, 17), 0xB3);
  EXPECT_EQ(video.cursor_row, 4);
  EXPECT_EQ(video.cursor_col, 15);
  wgotoxy(h, 0, 1);
  EXPECT_EQ(video.cursor_row, 3) << "the screen cursor goes with the window's";
  EXPECT_EQ(video.cursor_col, 12);
  wprintf(h, "Q");
  EXPECT_EQ(screen_text(4, 12, 5), "aQcde");
  EXPECT_EQ(screen_attr(4, 13), 0x1E);
  // A text too long for the interior is cut in wcenter and the border lines.
  wcenter(h, 1, "0123456789");
  EXPECT_EQ(screen_text(5, 11, 7),
            "\xB3"
            "01234\xB3");
  // The border line has five cells between its corners, so only "long " is left and the corners
  // survive.
  wtitle(h, "long title", 0);
  EXPECT_EQ(screen_text(3, 11, 7), "\xD5long \xB8");
}

TEST_F(Windows, ColoursCarryOverFromBoxToBox) {
  const int16_t a = wopen(0, 0, 4, 10, 2);
  EXPECT_EQ(screen_attr(1, 1), 0x07) << "start colours";
  EXPECT_EQ(screen_attr(2, 2), 0x07);
  wclose(a);
  wcolor(0x4F, 0x2E);
  // The box is closed at once: the colours must outlast the window they were first used for.
  wclose(wopen(0, 0, 4, 10, 2));
  const int16_t b = wopen(5, 5, 9, 20, 2);  // no new colours set
  EXPECT_EQ(screen_attr(6, 6), 0x2E);
  EXPECT_EQ(screen_attr(7, 7), 0x4F);
  color(0x1A);
  wprintf(b, "x");  // a window keeps the colours it was opened with
  EXPECT_EQ(screen_attr(7, 7), 0x4F);
  wclose(b);
  EXPECT_EQ(wopen(0, 0, 2, 2, 0), 0);
  EXPECT_EQ(screen_attr(1, 1), 0x1A);
  // A new program starts from the start colours with no window open.
  fm.install();
  // Window 0 was open just before the install, so a refusal here shows that the install emptied
  // the stack.
  EXPECT_EQ(wclose(0), -1);
  wopen(0, 0, 2, 2, 0);
  EXPECT_EQ(screen_attr(1, 1), 0x07);
}

TEST_F(Windows, ConsoleOutputKeepsAttributesAndCursorControl) {
  ASSERT_EQ(puttext(1, 1, 80, 25, LOGSCRN), 1);
  gotoxy(3, 17);
  EXPECT_EQ(cprintf("%s", "noname.dta"), 10);
  EXPECT_EQ(screen_text(4, 18, 10), "noname.dta");
  // Console output changes characters only; the colour is the one the image gave that slot, next
  // to the label's 0x1E.
  EXPECT_EQ(screen_attr(4, 18), 0x1F);
  EXPECT_EQ(screen_attr(4, 16), 0x1E);
  gotoxy(24, 70);  // to the bottom-right cell, no scrolling
  // Ten cells remain from column 70, so the last three characters are dropped. The frame corner
  // still at row 1 shows that nothing scrolled.
  cputs("0123456789ABC");
  EXPECT_EQ(screen_text(25, 71, 10), "0123456789");
  EXPECT_EQ(screen_text(1, 1, 1), "\xDA");

  cursor_off();
  EXPECT_FALSE(video.cursor_visible);
  // Set by hand so that cursor_on has a large cursor to turn back into an underline.
  video.cursor_large = true;
  cursor_on();
  EXPECT_TRUE(video.cursor_visible);
  EXPECT_FALSE(video.cursor_large) << "an underline";

  // The image's colours must go too, not just its characters.
  clrscr();
  EXPECT_EQ(screen_text(13, 1, 80), std::string(80, ' '));
  EXPECT_EQ(screen_attr(25, 80), platform::kStartAttribute);
  EXPECT_EQ(video.cursor_row, 0);
  EXPECT_EQ(video.cursor_col, 0);
}

TEST_F(Windows, KeysAndTimeOfDay) {
  fm.set_time(23, 59, 58, 75);
  // -1 is no valid time part, so a value that get_time fails to fill in shows up.
  int h = -1, m = -1, s = -1, hs = -1;
  get_time(&h, &m, &s, &hs);
  EXPECT_EQ(h, 23);
  EXPECT_EQ(m, 59);
  EXPECT_EQ(s, 58);
  EXPECT_EQ(hs, 75);
  // The clock counts microseconds: two seconds after 23:59:58 the hour wraps to 0 instead of
  // reaching 24.
  fm.now_us += 2'000'000;  // over midnight
  get_time(&h, &m, &s, &hs);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(s, 0);

  EXPECT_EQ(kbhit(), 0);
  fm.press('a');
  fm.press_ext(keys::kF10);
  EXPECT_EQ(kbhit(), 1);
  EXPECT_EQ(kbhit(), 1) << "testing does not consume";
  EXPECT_EQ(getch(), 'a');
  // An extended key is read in two steps, a 0 and then its code, so one press_ext needs two getch
  // calls before the queue is empty.
  EXPECT_EQ(getch(), 0);
  EXPECT_EQ(getch(), 68);
  EXPECT_EQ(kbhit(), 0);
}

}  // namespace
