#include "platform/presenter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/video.h"

namespace {

using presenter::ColourMode;
using presenter::look_of;

TEST(Presenter, ColourModeFollowsTheTerminal) {
  struct {
    int colours;
    bool rgb;
    const char* env;
    ColourMode mode;
  } const cases[] = {
      {0, false, nullptr, ColourMode::kNone},
      {8, false, nullptr, ColourMode::kEight},
      {8, true, nullptr, ColourMode::kEight},
      {16, false, nullptr, ColourMode::kAnsi16},
      {88, false, nullptr, ColourMode::kAnsi16},
      {256, false, nullptr, ColourMode::kPalette256},
      {256, false, "ansi", ColourMode::kAnsi16},
      {256, false, "", ColourMode::kPalette256},
      {256, true, nullptr, ColourMode::kDirect},
      {0x1000000, false, nullptr, ColourMode::kDirect},
      {0x1000000, true, "ansi", ColourMode::kEight},
      {8, false, "ansi", ColourMode::kEight},
  };
  for (const auto& c : cases)
    EXPECT_EQ(presenter::colour_mode(c.colours, c.rgb, c.env), c.mode)
        << c.colours << " rgb " << c.rgb << " env " << (c.env ? c.env : "(unset)");
}

// The xterm palette entries nearest to the sixteen PC colours: the colour
// cube for the colours, the grey ramp where it is closer.
TEST(Presenter, PaletteEntriesNearestToThePcColours) {
  const int expected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};
  for (int c = 0; c < 16; ++c)
    EXPECT_EQ(presenter::terminal_colour(c, ColourMode::kPalette256), expected[c]) << c;
  const auto look = look_of(0x1E, ColourMode::kPalette256);  // yellow on blue
  EXPECT_EQ(look.fg, 227);
  EXPECT_EQ(look.bg, 19);
  EXPECT_FALSE(look.bold);
}

TEST(Presenter, DirectColourTakesTheVgaValues) {
  for (int c = 1; c < 16; ++c)
    EXPECT_EQ(presenter::terminal_colour(c, ColourMode::kDirect),
              static_cast<int>(presenter::kVgaPalette[c]))
        << c;
  // Values below 8 are the theme's ANSI colours there: black goes just above.
  EXPECT_EQ(presenter::terminal_colour(0, ColourMode::kDirect), 8);
  const auto look = look_of(0x4E, ColourMode::kDirect);  // yellow on red
  EXPECT_EQ(look.fg, 0xFFFF55);
  EXPECT_EQ(look.bg, 0xAA0000);
  EXPECT_FALSE(look.bold);
}

TEST(Presenter, ColoursOnSixteenColourTerminals) {
  struct {
    uint8_t attr;
    int fg, bg;
  } const cases[] = {
      {0x1E, 11, 4},  // yellow on blue
      {0x1F, 15, 4},  // white on blue
      {0x17, 7, 4},   // light grey on blue
      {0x1A, 10, 4},  // light green on blue
      {0x1B, 14, 4},  // light cyan on blue
      {0x4E, 11, 1},  // yellow on red
      {0x4F, 15, 1},  // white on red
      {0x70, 0, 7},   // black on light grey
      {0x07, 7, 0},   // light grey on black
      {0x08, 8, 0},   // dark grey on black
      {0x2F, 15, 2},  // white on green
      {0x63, 6, 3},   // cyan on brown
  };
  {
    for (const auto& c : cases) {
      const auto look = look_of(c.attr, ColourMode::kAnsi16);
      EXPECT_EQ(look.fg, c.fg) << std::hex << int(c.attr);
      EXPECT_EQ(look.bg, c.bg) << std::hex << int(c.attr);
      EXPECT_FALSE(look.bold);
      EXPECT_FALSE(look.blink);
    }
  }
  std::set<int> fgs;
  for (int fg = 0; fg < 16; ++fg)
    fgs.insert(look_of(static_cast<uint8_t>(fg), ColourMode::kAnsi16).fg);
  EXPECT_EQ(fgs.size(), 16u);
}

TEST(Presenter, BrightForegroundIsBoldOnEightColourTerminals) {
  struct {
    uint8_t attr;
    int fg, bg;
    bool bold;
  } const cases[] = {
      {0x1E, 3, 4, true},  {0x4F, 7, 1, true}, {0x17, 7, 4, false},
      {0x70, 0, 7, false}, {0x08, 0, 0, true}, {0x1B, 6, 4, true},
  };
  for (const auto& c : cases) {
    const auto look = look_of(c.attr, ColourMode::kEight);
    EXPECT_EQ(look.fg, c.fg) << std::hex << int(c.attr);
    EXPECT_EQ(look.bg, c.bg) << std::hex << int(c.attr);
    EXPECT_EQ(look.bold, c.bold) << std::hex << int(c.attr);
  }
}

TEST(Presenter, BlinkBitAndTerminalsWithoutColours) {
  const auto blink = look_of(0x9E, ColourMode::kAnsi16);
  EXPECT_TRUE(blink.blink);
  EXPECT_EQ(blink.bg, 4);  // bit 7 is no background colour

  const auto inverse = look_of(0x70, ColourMode::kNone);
  EXPECT_EQ(inverse.fg, -1);
  EXPECT_TRUE(inverse.reverse);
  const auto bright = look_of(0x0F, ColourMode::kNone);
  EXPECT_TRUE(bright.bold);
  EXPECT_FALSE(bright.reverse);
}

TEST(Presenter, ChangedSpansPerRow) {
  uint8_t shown[platform::kScreenBytes];
  uint8_t now[platform::kScreenBytes];
  std::memset(shown, 0x20, sizeof shown);
  std::memcpy(now, shown, sizeof now);
  presenter::Span spans[platform::kRows];
  EXPECT_EQ(presenter::changed_spans(shown, now, spans), 0);

  auto at = [](int row, int col) { return (row * platform::kCols + col) * 2; };
  now[at(0, 0)] = 'x';         // top-left character
  now[at(24, 79) + 1] = 0x1F;  // bottom-right attribute only
  now[at(5, 10)] = 'a';        // two cells on one row
  now[at(5, 20) + 1] = 0x4F;
  ASSERT_EQ(presenter::changed_spans(shown, now, spans), 3);
  EXPECT_EQ(spans[0].row, 0);
  EXPECT_EQ(spans[0].first, 0);
  EXPECT_EQ(spans[0].last, 0);
  EXPECT_EQ(spans[1].row, 5);
  EXPECT_EQ(spans[1].first, 10);
  EXPECT_EQ(spans[1].last, 20);
  EXPECT_EQ(spans[2].row, 24);
  EXPECT_EQ(spans[2].first, 79);
  EXPECT_EQ(spans[2].last, 79);
}

}  // namespace
