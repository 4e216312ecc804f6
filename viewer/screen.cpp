/*
 * Draws a cell grid on the terminal through ncursesw. The constructor sets the key modes and,
 * given colours, fills two tables, pairs and attributes, both indexed by a cell's colour, which
 * write() looks up for each cell it draws. If newterm fails, the pointer stays null and the
 * destructor does nothing. The terminal check shares none of this state.
 */
#include "viewer/screen.h"

#include <term.h>
#include <unistd.h>

#include <cstdlib>

#include "viewer/row.h"

namespace tivanview {

Screen::Screen() {
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) return;
  set_term(screen_);
  // A lone Esc ends the viewer: wait long enough that an arrow key's
  // sequence split over a slow link is not taken for one. ESCDELAY (read
  // by ncurses itself) sets it.
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(100);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  // getch then returns ERR at once when no key is waiting.
  nodelay(stdscr, TRUE);
  curs_set(0);
  if (has_colors()) {
    start_color();
    use_default_colors();
    setup_colours();
  }
}

Screen::~Screen() {
  if (screen_ == nullptr) return;
  endwin();
  delscreen(screen_);
}

void Screen::write(const Grid& g) {
  for (int y = 0; y < g.height() && y < LINES; ++y)
    for (int x = 0; x < g.width() && x < COLS; ++x) {
      const Cell& c = g.at(x, y);
      // Drawing here would overwrite the character that already covers both columns.
      if (c.ch == kWideRight) continue;  // the right half of a wide character
      wchar_t wc[2] = {static_cast<wchar_t>(c.ch), L'\0'};
      attr_t attr = attrs_[c.colour];
      if (c.reverse) attr |= A_REVERSE;
      cchar_t cc;
      setcchar(&cc, wc, attr, pairs_[c.colour], nullptr);
      mvadd_wch(y, x, &cc);
    }
  refresh();
}

void Screen::setup_colours() {
  static constexpr short kRich[kChannels] = {196, 46, 226, 33,  201, 51,  208, 141,
                                             118, 39, 213, 220, 34,  160, 250, 137};
  static constexpr short kSixteen[kChannels] = {9, 10, 11, 12, 13, 14, 1, 2,
                                                3, 4,  5,  6,  15, 7,  8, 9};
  short pair = 1;
  auto make = [&](uint8_t colour, short fg, attr_t attr) {
    // -1 is the terminal's own background, allowed by use_default_colors(). If the pair is
    // refused, the entry stays 0, the default pair, and the attribute still applies.
    if (init_pair(pair, fg, -1) == OK) pairs_[colour] = pair;
    attrs_[colour] = attr;
    ++pair;
  };
  for (int k = 0; k < kChannels; ++k) {
    if (COLORS >= 256)
      make(static_cast<uint8_t>(kChannelColour + k), kRich[k], 0);
    else if (COLORS >= 16)
      make(static_cast<uint8_t>(kChannelColour + k), kSixteen[k], k == 15 ? A_UNDERLINE : 0);
    else
      make(static_cast<uint8_t>(kChannelColour + k), static_cast<short>(1 + k % 7),
           k >= 7 ? A_BOLD : 0);
  }
  make(kAxis, -1, 0);
  make(kDim, COLORS >= 16 ? 8 : -1, COLORS >= 16 ? 0 : A_DIM);
  make(kWarn, COLOR_YELLOW, A_BOLD);
  attrs_[kTitle] = A_REVERSE;
}

bool have_terminal(std::string& why) {
  if (!isatty(STDOUT_FILENO)) {
    why = "standard output is not a terminal";
    return false;
  }
  if (!isatty(STDIN_FILENO)) {
    why = "standard input is not a terminal";
    return false;
  }
  const char* term = std::getenv("TERM");
  int err = 0;
  // With err given, setupterm returns an error instead of ending the program.
  if (term == nullptr || *term == '\0' || setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
    why = std::string("unknown terminal type TERM=") + (term ? term : "");
    return false;
  }
  // Frees the description that setupterm loaded for this check alone; newterm loads its own.
  del_curterm(cur_term);
  return true;
}

}  // namespace tivanview
