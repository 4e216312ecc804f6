// The screen images as they land on the fake machine's screen.
#include "common/screens/images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/screens/window.h"
#include "platform/video.h"
#include "tests/support/fake_machine.h"

namespace {

using platform::screen_attr;
using platform::screen_char;
using platform::screen_dump;
using platform::screen_text;

struct Named {
  const char* name;
  const uint8_t* image;
};
const Named ALL_IMAGES[] = {{"LOGONDATA", LOGONDATA},
                            {"TIMSCREEN", TIMSCREEN},
                            {"LOGON", LOGON},
                            {"LOGPARM", LOGPARM},
                            {"LOGSCRN", LOGSCRN}};

// A text (or a run of blanks) at a 1-based row and column in one attribute.
struct Label {
  int row, col;
  std::string text;
  uint8_t attr;
};

class Images : public ::testing::Test {
 protected:
  void SetUp() override { fm.install(); }
  // Fills the screen with a pattern no image has, then shows the image.
  void show(const uint8_t* image) {
    for (int i = 0; i < platform::kScreenBytes; i += 2) {
      platform::video.cells[i] = 'X';
      platform::video.cells[i + 1] = 0x00;
    }
    platform::video.cursor_row = 12;
    platform::video.cursor_col = 40;
    std::memset(described, 0, sizeof described);
    ASSERT_EQ(puttext(1, 1, 80, 25, image), 1);
  }
  void expect_labels(const std::vector<Label>& labels) {
    for (const Label& l : labels) {
      EXPECT_EQ(screen_text(l.row, l.col, static_cast<int>(l.text.size())), l.text)
          << "row " << l.row << " col " << l.col << "\n"
          << screen_dump();
      for (size_t i = 0; i < l.text.size(); ++i)
        EXPECT_EQ(screen_attr(l.row, l.col + static_cast<int>(i)), l.attr)
            << "'" << l.text << "' row " << l.row << " col " << l.col + i;
      describe(l.row, l.col, l.col + static_cast<int>(l.text.size()) - 1);
    }
  }
  // Marks cells checked by other means.
  void describe(int row, int first, int last) {
    for (int col = first; col <= last; ++col) described[row][col] = true;
  }
  // Every interior cell from `first_row` down that no label described is a
  // space in one of the blank attributes.
  void expect_rest_blank(int first_row, std::initializer_list<uint8_t> blank_attrs) {
    for (int row = first_row; row <= 24; ++row)
      for (int col = 2; col <= 79; ++col) {
        if (described[row][col]) continue;
        EXPECT_EQ(screen_char(row, col), ' ') << row << "," << col << "\n" << screen_dump();
        const uint8_t attr = screen_attr(row, col);
        bool allowed = false;
        for (uint8_t a : blank_attrs) allowed = allowed || a == attr;
        EXPECT_TRUE(allowed) << row << "," << col << " attribute " << int{attr};
      }
  }
  platform::FakeMachine fm;
  bool described[26][81] = {};  // 1-based row, col
};

std::string run(int len, uint8_t ch) {
  return std::string(len, static_cast<char>(ch));
}
std::string blanks(int len) {
  return std::string(len, ' ');
}

TEST_F(Images, CopyReplacesEveryCellAndNothingElse) {
  for (const Named& n : ALL_IMAGES) {
    SCOPED_TRACE(n.name);
    EXPECT_EQ(n.image[4000], 0) << "the terminating zero byte";
    show(n.image);
    EXPECT_EQ(std::memcmp(platform::video.cells, n.image, platform::kScreenBytes), 0);
    // Bottom-right corner in place: nothing scrolled, the zero byte not drawn.
    EXPECT_EQ(screen_char(25, 80), 0xD9);
    EXPECT_EQ(screen_char(1, 1), 0xDA);
    EXPECT_EQ(platform::video.cursor_row, 12);
    EXPECT_EQ(platform::video.cursor_col, 40);
  }
  // Re-entering the form over the run screen leaves no trace of it.
  show(LOGPARM);
  uint8_t first[platform::kScreenBytes];
  std::memcpy(first, platform::video.cells, sizeof first);
  ASSERT_EQ(puttext(1, 1, 80, 25, LOGSCRN), 1);
  gotoxy(10, 5);
  cprintf("10:00:00 001 002");
  ASSERT_EQ(puttext(1, 1, 80, 25, LOGPARM), 1);
  EXPECT_EQ(std::memcmp(platform::video.cells, first, sizeof first), 0);
}

TEST_F(Images, PuttextRefusesARectangleOffTheScreen) {
  show(LOGON);
  EXPECT_EQ(puttext(0, 1, 80, 25, LOGPARM), 0);
  EXPECT_EQ(puttext(1, 1, 81, 25, LOGPARM), 0);
  EXPECT_EQ(puttext(1, 2, 80, 1, LOGPARM), 0);
  EXPECT_EQ(std::memcmp(platform::video.cells, LOGON, platform::kScreenBytes), 0);
  // A part of the screen takes the cells row by row.
  const uint8_t cells[] = {'a', 0x12, 'b', 0x34, 'c', 0x56, 'd', 0x78};
  EXPECT_EQ(puttext(79, 24, 80, 25, cells), 1);
  EXPECT_EQ(screen_text(24, 79, 2), "ab");
  EXPECT_EQ(screen_text(25, 79, 2), "cd");
  EXPECT_EQ(screen_attr(25, 80), 0x78);
}

// The outer frame of a screen: corners, top and bottom lines, side lines,
// with separators (0xC3 ... 0xB4) on the given rows.
void expect_frame(uint8_t attr, const std::vector<int>& separators, int bottom_from,
                  int bottom_to) {
  EXPECT_EQ(screen_text(1, 1, 80), "\xDA" + run(78, 0xC4) + "\xBF");
  for (int row = 2; row <= 24; ++row) {
    bool sep = false;
    for (int s : separators) sep = sep || s == row;
    EXPECT_EQ(screen_char(row, 1), sep ? 0xC3 : 0xB3) << "row " << row;
    EXPECT_EQ(screen_char(row, 80), sep ? 0xB4 : 0xB3) << "row " << row;
    EXPECT_EQ(screen_attr(row, 1), attr) << "row " << row;
    EXPECT_EQ(screen_attr(row, 80), attr) << "row " << row;
  }
  EXPECT_EQ(screen_char(25, 1), 0xC0);
  EXPECT_EQ(screen_char(25, 80), 0xD9);
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(screen_attr(1, col), attr) << "col " << col;
    if (col >= bottom_from && col <= bottom_to) continue;  // a label in the line
    if (col > 1 && col < 80) {
      EXPECT_EQ(screen_char(25, col), 0xC4) << "col " << col;
    }
    EXPECT_EQ(screen_attr(25, col), attr) << "col " << col;
  }
}

// The title bar and top separator of the working screens.
void expect_title(int col, const std::string& title) {
  const int end = col + static_cast<int>(title.size());
  EXPECT_EQ(screen_text(2, 2, 78), blanks(col - 2) + title + blanks(80 - end));
  for (int c = 2; c <= 79; ++c) EXPECT_EQ(screen_attr(2, c), 0x4E) << "col " << c;
  EXPECT_EQ(screen_text(3, 2, 78), run(78, 0xC4));
}

TEST_F(Images, Timscreen) {
  show(TIMSCREEN);
  expect_frame(0x1F, {3}, 29, 51);
  expect_title(25, "TIVAN Timer");
  expect_labels({
      {25, 29, " Press ANY KEY to Quit ", 0x4E},
      {25, 28, "\xC4", 0x1F},
      {25, 52, "\xC4", 0x1F},
      {6, 5, "\xDA" + run(69, 0xC4) + "\xBF", 0x1F},
      {7, 5, "\xB3", 0x1F},
      {7, 6, blanks(68), 0x1A},
      {7, 74, " ", 0x1F},
      {7, 75, "\xB3", 0x1F},
      {8, 5, "\xC0" + run(69, 0xC4) + "\xD9", 0x1F},
      {4, 2, blanks(78), 0x1E},
      {24, 2, blanks(78), 0x1E},
      {7, 2, blanks(3), 0x1E},
      {12, 7, blanks(60), 0x1E},  // statistics lines
  });
  // The rest of the interior, statistics slots included, is yellow on blue.
  expect_rest_blank(4, {0x1E});
}

TEST_F(Images, Logparm) {
  show(LOGPARM);
  expect_frame(0x1F, {3, 22}, 0, 0);
  expect_title(22, "TIVAN Logger");
  expect_labels({
      {22, 2, run(78, 0xC4), 0x1F},
      {4, 28, "Select Logging Parameters", 0x1E},
      {6, 13, "Log File Name:", 0x1B},
      {6, 28, blanks(48), 0x70},
      {11, 15, "Sample Time:", 0x1B},
      {11, 28, blanks(5), 0x70},
      {11, 35, "Hrs (0-35000)", 0x1E},
      {12, 28, blanks(5), 0x70},
      {12, 35, "Min (0-59)", 0x1E},
      {13, 28, blanks(5), 0x70},
      {13, 35, "Sec (0-59)", 0x1E},
      {15, 19, "Trigger:", 0x1B},
      {15, 28, " ", 0x70},
      {15, 35, "0=Keyboard", 0x17},
      {16, 35, "1=Soft", 0x17},
      {17, 35, "2=External", 0x17},
      {19, 8, "Soft Trigger Value:", 0x1B},
      {19, 28, blanks(3), 0x70},
      {19, 35, "(0-255)", 0x1E},
      {19, 43, "On channel 1 only", 0x17},
      {21, 9, "Number of Samples:", 0x1B},
      {21, 28, blanks(12), 0x70},
      {21, 42, "0=Continuous", 0x17},
      {23, 4, "Esc", 0x1E},
      {23, 11, "= Abort", 0x1E},
      {23, 28, "F10 = Start Logging", 0x1E},
      {24, 4, "Return = Next Field", 0x1E},
  });
  // The input boxes end where given: the cells beside them are plain blue.
  const int box_rows[][3] = {{6, 28, 75},  {11, 28, 32}, {12, 28, 32}, {13, 28, 32},
                             {15, 28, 28}, {19, 28, 30}, {21, 28, 39}};
  for (const auto& b : box_rows) {
    EXPECT_EQ(screen_attr(b[0], b[1] - 1) & 0xF0, 0x10) << "row " << b[0];
    EXPECT_EQ(screen_attr(b[0], b[2] + 1) & 0xF0, 0x10) << "row " << b[0];
  }
  // Every other interior cell is blank on blue.
  expect_rest_blank(4, {0x1E, 0x17});
}

TEST_F(Images, Logscrn) {
  show(LOGSCRN);
  expect_frame(0x1F, {3, 8, 10, 23}, 0, 0);
  expect_title(22, "TIVAN Logger");
  std::string header = blanks(3) + "Time" + blanks(7);
  for (int k = 0; k < 16; ++k) header += (k < 10 ? "0" : "1") + std::to_string(k % 10) + "  ";
  header.resize(78, ' ');
  expect_labels({
      {4, 12, "File:", 0x1E},
      {5, 8, "Interval:", 0x1E},
      {5, 49, "Trigger Type:", 0x1E},
      {6, 12, "Pace:", 0x1E},
      {6, 48, "Trigger Value:", 0x1E},
      {7, 2, "No. of Samples:", 0x1E},
      // value slots
      {4, 17, blanks(62), 0x1F},
      {5, 18, blanks(29), 0x1F},
      {5, 48, " ", 0x1F},
      {5, 63, blanks(16), 0x1F},
      {6, 18, blanks(30), 0x1F},
      {6, 63, blanks(16), 0x1F},
      {7, 17, blanks(30), 0x1F},
      {7, 58, blanks(3), 0x1F},
      {7, 63, blanks(16), 0x1F},
      // status slot
      {8, 2, run(32, 0xC4), 0x1F},
      {8, 34, blanks(13), 0x4F},
      {8, 47, run(33, 0xC4), 0x1F},
      {9, 2, header, 0x1E},
      {9, 16, "00", 0x1E},
      {9, 76, "15", 0x1E},
      {10, 2, run(78, 0xC4), 0x1F},
      {23, 2, run(35, 0xC4) + " Press " + run(36, 0xC4), 0x1F},
      {24, 16, "Q to quit", 0x1F},
      {24, 35, "P to pause", 0x1F},
      {24, 55, "Any key to resume", 0x1F},
      {24, 2, blanks(14), 0x1F},
  });
  // The data area, where the live row goes, is white on blue throughout.
  for (int row = 11; row <= 22; ++row) expect_labels({{row, 2, blanks(78), 0x1F}});
  // Row 24 is white on blue; the cells beside the slots (such as row 5
  // cols 17 and 47) are plain blanks.
  for (int col = 2; col <= 79; ++col) {
    if (screen_char(24, col) == ' ') {
      EXPECT_EQ(screen_attr(24, col), 0x1F) << "col " << col;
    }
    describe(24, col, col);
  }
  expect_rest_blank(4, {0x1E, 0x17});
}

// Logo screens: the differences in pairs, then what they share.
struct Logo {
  const char* name;
  const uint8_t* image;
  int banner_first, banner_last;
  std::string version, date, package;
};

TEST_F(Images, LogoScreens) {
  const Logo logos[] = {
      {"LOGONDATA", LOGONDATA, 19, 58, "Version 1.0", "September 1991", "A simple timing package"},
      {"LOGON", LOGON, 16, 59, "Version 1.0E", "November 1992", "A simple logging package"},
  };
  const std::string strokes = "\xB6\xB7\xBA\xBD\xC7\xD0\xD2\xD3\xD6\xC4\xC2\xCD\\ ";
  for (const Logo& l : logos) {
    SCOPED_TRACE(l.name);
    show(l.image);
    expect_frame(0x1E, {}, 0, 0);
    expect_labels({
        {4, 61, l.version, 0x1E},
        {5, 61, l.date, 0x1E},
        {9, 29, l.package, 0x1E},
        {10, 39, "for", 0x1E},
        {11, 23, "the TIVAN analog to digital converter", 0x1E},
        {15, 27, " Press Any Key to Continue ", 0x4F},
    });
    EXPECT_EQ(screen_attr(15, 26), 0x1E);
    EXPECT_EQ(screen_attr(15, 54), 0x1E);
    // Banner: rows 3-5 within its columns, only the banner's characters,
    // drawn in every one of the three rows, leaving cols 60-79 free but for
    // the version texts.
    for (int row = 3; row <= 5; ++row) {
      int drawn = 0;
      for (int col = 2; col <= 79; ++col) {
        const uint8_t ch = screen_char(row, col);
        EXPECT_EQ(screen_attr(row, col), 0x1E) << row << "," << col;
        if (col >= 61) continue;
        if (col < l.banner_first || col > l.banner_last) {
          EXPECT_EQ(ch, ' ') << row << "," << col;
          continue;
        }
        EXPECT_NE(strokes.find(static_cast<char>(ch)), std::string::npos) << row << "," << col;
        drawn += ch != ' ';
      }
      EXPECT_GT(drawn, 15) << "row " << row;
      describe(row, l.banner_first, l.banner_last);
    }
    EXPECT_EQ(screen_text(3, 60, 20), blanks(20));
    // All other interior rows are blank on blue.
    for (int row : {2, 6, 7, 8, 12, 13, 14, 16, 20, 24})
      expect_labels({{row, 2, blanks(78), 0x1E}});
    expect_rest_blank(2, {0x1E, 0x17});
  }
}

// Values written at a slot with gotoxy and console output keep the slot's
// colour.
TEST_F(Images, ValuesTakeTheSlotColour) {
  struct Slot {
    const uint8_t* image;
    int row, col;
    std::string value;
    uint8_t attr;
  } slots[] = {
      {LOGSCRN, 8, 36, "Logging", 0x4F},
      {LOGSCRN, 4, 18, "noname.dta", 0x1F},
      {LOGSCRN, 5, 63, "Keyboard", 0x1F},
      {LOGSCRN, 11, 2, "10:00:00  000 001", 0x1F},
      {TIMSCREEN, 9, 7, "Last reading = 128", 0x1E},
      {LOGPARM, 6, 28, "noname.dta", 0x70},
  };
  for (const Slot& s : slots) {
    show(s.image);
    gotoxy(s.row - 1, s.col - 1);
    cputs(s.value.c_str());
    expect_labels({{s.row, s.col, s.value, s.attr}});
  }
  // The timer's bar: 64 blocks light green on blue, the box around it intact.
  show(TIMSCREEN);
  gotoxy(6, 7);
  cputs(run(64, 0xB2).c_str());
  expect_labels(
      {{7, 5, "\xB3", 0x1F}, {7, 6, "  " + run(64, 0xB2) + "  ", 0x1A}, {7, 74, " \xB3", 0x1F}});
}

}  // namespace
