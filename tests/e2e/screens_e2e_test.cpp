// Each screen image drawn through the real terminal presenter in tmux: its
// title and a label at their places, a few cells' colours, the frame corners
// with nothing scrolled.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The terminal colours of the cell at 1-based (row, col) as tmux reports them
// in SGR numbers, "fg/bg" (such as "97/41" for bright white on red). tmux
// sends only changes, carried from cell to cell and line to line, so the
// capture is read from its start.
std::string colours_at(e2e::TmuxSession& s, int row, int col) {
  const std::vector<std::string> lines = s.capture(true);
  std::string fg = "39", bg = "49";
  for (int r = 1; r <= row; ++r) {
    const std::string& line = lines[r - 1];
    int c = 0;
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
        const size_t end = line.find('m', i);
        if (end == std::string::npos) break;
        std::vector<std::string> params;
        std::string p;
        for (size_t k = i + 2; k <= end; ++k) {
          if (line[k] == ';' || k == end) {
            params.push_back(p.empty() ? "0" : p);
            p.clear();
          } else {
            p += line[k];
          }
        }
        for (size_t k = 0; k < params.size(); ++k) {
          const std::string& v = params[k];
          if (v == "0") {
            fg = "39";
            bg = "49";
          } else if ((v == "38" || v == "48") && k + 2 < params.size() && params[k + 1] == "5") {
            (v == "38" ? fg : bg) = "5;" + params[k + 2];
            k += 2;
          } else if (v.size() == 2 && (v[0] == '3' || v[0] == '9')) {
            fg = v;
          } else if ((v.size() == 2 && v[0] == '4') || (v.size() == 3 && v[0] == '1')) {
            bg = v;
          }
        }
        i = end + 1;
        continue;
      }
      const auto b = static_cast<unsigned char>(line[i]);
      i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (r == row && ++c == col) return fg + "/" + bg;
    }
  }
  return fg + "/" + bg;  // a cell past the end of its line keeps the last colours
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
// A cell's colours on the terminal, "fg/bg" in SGR numbers.
struct Colour {
  int row, col;
  std::string sgr;
};
struct Screen {
  const char* name;
  std::vector<Place> places;  // the first one tells that the image is up
  std::vector<Colour> colours;
};

TEST(ScreensEndToEnd, EveryImageLandsInPlace) {
  // The theme's sixteen ANSI colours, as TIVAN_COLORS=ansi asks.
  e2e::TmuxSession s(SHOW_IMAGES_BIN, {{"TIVAN_COLORS", "ansi"}});
  ASSERT_TRUE(s.started());
  // Attribute colours on the terminal: yellow 93, white 97, light green 92,
  // light cyan 96, light grey 37, black 30; blue 44, red 41, light grey 47.
  const Screen screens[] = {
      {"LOGONDATA",
       {{9, 29, "A simple timing package", 23},
        {4, 61, "Version 1.0", 11},
        {3, 19, "─╥─", 3},
        {15, 27, " Press Any Key to Continue ", 27}},
       {{9, 29, "93/44"}, {15, 28, "97/41"}, {15, 54, "93/44"}}},
      {"TIMSCREEN",
       {{2, 25, "TIVAN Timer", 11}, {25, 29, " Press ANY KEY to Quit ", 23}, {6, 5, "┌─", 2}},
       {{1, 1, "97/44"}, {2, 25, "93/41"}, {7, 6, "92/44"}, {12, 7, "93/44"}, {25, 30, "93/41"}}},
      {"LOGON",
       {{9, 29, "A simple logging package", 24}, {4, 61, "Version 1.0E", 12}},
       {{4, 61, "93/44"}, {15, 52, "97/41"}}},
      {"LOGPARM",
       {{6, 13, "Log File Name:", 14}, {2, 22, "TIVAN Logger", 12}, {22, 1, "├──", 3}},
       {{6, 13, "96/44"}, {6, 28, "30/47"}, {15, 35, "37/44"}, {23, 4, "93/44"}}},
      {"LOGSCRN",
       {{24, 16, "Q to quit", 9}, {2, 22, "TIVAN Logger", 12}, {9, 5, "Time", 4}},
       {{4, 12, "93/44"}, {4, 17, "97/44"}, {8, 36, "97/41"}, {13, 3, "97/44"}}},
  };
  for (const Screen& screen : screens) {
    SCOPED_TRACE(screen.name);
    const Place& first = screen.places.front();
    ASSERT_TRUE(wait_chars_at(s, first.row, first.col, first.text, first.len)) << s.dump();
    for (const Place& p : screen.places)
      EXPECT_EQ(chars_at(s, p.row, p.col, p.len), p.text) << s.dump();
    for (const Colour& c : screen.colours)
      EXPECT_EQ(colours_at(s, c.row, c.col), c.sgr) << "row " << c.row << " col " << c.col;
    // Nothing scrolled: both corners of the frame where they belong.
    EXPECT_EQ(chars_at(s, 1, 1, 1), "┌") << s.dump();
    EXPECT_EQ(chars_at(s, 25, 80, 1), "┘") << s.dump();
    s.send_text("x");
  }
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

// On a 256-colour terminal the PC's colours come from the palette entries
// nearest to them, not from the theme's ANSI colours.
TEST(ScreensEndToEnd, PaletteColoursOnA256ColourTerminal) {
  e2e::TmuxSession s(SHOW_IMAGES_BIN);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(wait_chars_at(s, 9, 29, "A simple timing package", 23)) << s.dump();
  // Yellow (FFFF55) on blue (0000AA), bright white on red (AA0000).
  EXPECT_EQ(colours_at(s, 9, 29), "5;227/5;19");
  EXPECT_EQ(colours_at(s, 15, 28), "5;231/5;124");
  for (int i = 0; i < 5; ++i) s.send_text("x");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
}

// What show_images sends to a terminal of type `term` until its first image
// is up, read raw from a pty of its own; empty when it could not start.
std::string first_image_bytes(const char* term, const char* tivan_colors) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return {};
  if (pid == 0) {
    setenv("TERM", term, 1);
    if (tivan_colors != nullptr) setenv("TIVAN_COLORS", tivan_colors, 1);
    execl(SHOW_IMAGES_BIN, SHOW_IMAGES_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (out.find("timing package") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(master);
  return out;
}

// On a direct-colour terminal the PC's own RGB values go out: yellow
// (FFFF55) and blue (0000AA) of the logo; with TIVAN_COLORS=ansi the theme's
// bright yellow and blue instead.
TEST(ScreensEndToEnd, ExactColoursOnADirectColourTerminal) {
  const std::string direct = first_image_bytes("xterm-direct", nullptr);
  EXPECT_NE(direct.find("38:2::255:255:85"), std::string::npos);
  EXPECT_NE(direct.find("48:2::0:0:170"), std::string::npos);
  const std::string ansi = first_image_bytes("xterm-direct", "ansi");
  EXPECT_EQ(ansi.find(":2::"), std::string::npos);
  EXPECT_NE(ansi.find("\033[44m"), std::string::npos);  // blue background
}

}  // namespace
