// Each screen image drawn through the real terminal presenter in tmux: its
// title and a label at their places, the frame corners with nothing scrolled.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace {

// `len` characters from 1-based (row, col) of the captured screen, counting
// UTF-8 characters (the box-drawing characters take several bytes).
std::string chars_at(e2e::TmuxSession& s, int row, int col, int len) {
  const std::string line = s.row(row);
  std::vector<std::string> chars;
  for (size_t i = 0; i < line.size();) {
    const auto b = static_cast<unsigned char>(line[i]);
    const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    chars.push_back(line.substr(i, n));
    i += n;
  }
  chars.resize(e2e::TmuxSession::kCols, " ");
  std::string out;
  for (int c = col; c < col + len && c <= e2e::TmuxSession::kCols; ++c) out += chars[c - 1];
  return out;
}

bool wait_chars_at(e2e::TmuxSession& s, int row, int col, const std::string& text, int len) {
  for (int i = 0; i < 100; ++i) {
    if (chars_at(s, row, col, len) == text) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct Place {
  int row, col;
  std::string text;
  int len;  // in characters
};
struct Screen {
  const char* name;
  std::vector<Place> places;  // the first one tells that the image is up
};

TEST(ScreensEndToEnd, EveryImageLandsInPlace) {
#ifndef SHOW_IMAGES_BIN
  GTEST_SKIP() << "show_images is not built (no terminal machine)";
#else
  e2e::TmuxSession s(SHOW_IMAGES_BIN);
  ASSERT_TRUE(s.started());
  const Screen screens[] = {
      {"LOGONDATA",
       {{9, 29, "A simple timing package", 23},
        {4, 61, "Version 1.0", 11},
        {3, 19, "─╥─", 3},
        {15, 27, " Press Any Key to Continue ", 27}}},
      {"TIMSCREEN",
       {{2, 25, "TIVAN Timer", 11}, {25, 29, " Press ANY KEY to Quit ", 23}, {6, 5, "┌─", 2}}},
      {"LOGON", {{9, 29, "A simple logging package", 24}, {4, 61, "Version 1.0E", 12}}},
      {"LOGPARM", {{6, 13, "Log File Name:", 14}, {2, 22, "TIVAN Logger", 12}, {22, 1, "├──", 3}}},
      {"LOGSCRN", {{24, 16, "Q to quit", 9}, {2, 22, "TIVAN Logger", 12}, {9, 5, "Time", 4}}},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    const Place& first = screen.places.front();
    ASSERT_TRUE(wait_chars_at(s, first.row, first.col, first.text, first.len)) << s.dump();
    for (const Place& p : screen.places)
      EXPECT_EQ(chars_at(s, p.row, p.col, p.len), p.text) << s.dump();
    // Nothing scrolled: both corners of the frame where they belong.
    EXPECT_EQ(chars_at(s, 1, 1, 1), "┌") << s.dump();
    EXPECT_EQ(chars_at(s, 25, 80, 1), "┘") << s.dump();
    s.send_text("x");
  }
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
#endif
}

}  // namespace
