#include "platform/presenter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "platform/video.h"

namespace {

using presenter::look_of;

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
  for (int colours : {16, 256}) {
    for (const auto& c : cases) {
      const auto look = look_of(c.attr, colours);
      EXPECT_EQ(look.fg, c.fg) << std::hex << int(c.attr) << " with " << std::dec << colours;
      EXPECT_EQ(look.bg, c.bg) << std::hex << int(c.attr);
      EXPECT_FALSE(look.bold);
      EXPECT_FALSE(look.blink);
    }
  }
  std::set<int> fgs;
  for (int fg = 0; fg < 16; ++fg) fgs.insert(look_of(static_cast<uint8_t>(fg), 16).fg);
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
    const auto look = look_of(c.attr, 8);
    EXPECT_EQ(look.fg, c.fg) << std::hex << int(c.attr);
    EXPECT_EQ(look.bg, c.bg) << std::hex << int(c.attr);
    EXPECT_EQ(look.bold, c.bold) << std::hex << int(c.attr);
  }
}

TEST(Presenter, BlinkBitAndTerminalsWithoutColours) {
  const auto blink = look_of(0x9E, 16);
  EXPECT_TRUE(blink.blink);
  EXPECT_EQ(blink.bg, 4);  // bit 7 is no background colour

  const auto inverse = look_of(0x70, 0);
  EXPECT_EQ(inverse.fg, -1);
  EXPECT_TRUE(inverse.reverse);
  const auto bright = look_of(0x0F, 0);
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
