#include "platform/curses_terminal.h"

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <curses.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// xterm's metaSendsEscape: saved and set, so that Alt+key arrives as Esc and
// the key; restored on leaving.
constexpr char kXtermMetaSet[] = "\033[?1036s\033[?1036h";
constexpr char kXtermMetaRestore[] = "\033[?1036r";

const char* capability(const char* name) {
  const char* s = tigetstr(name);
  return s == nullptr || s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// Sends a terminal control sequence of our own at once. putp() writes it to
// the stdio stream, not to ncurses' buffer, so without the flush it would
// wait there until the process ends.
void send_sequence(const char* s) {
  if (s == nullptr) return;
  putp(s);
  std::fflush(stdout);
}

}  // namespace

bool CursesTerminal::start(const char* term, std::string* why) {
  // The modes the crash path puts back: without them it would set zeroed
  // ones on the user's terminal.
  if (tcgetattr(STDIN_FILENO, &shell_modes_) != 0) {
    *why = std::string("cannot read the terminal's modes: ") + std::strerror(errno);
    return false;
  }
  SCREEN* screen = newterm(nullptr, stdout, stdin);
  if (screen == nullptr) {
    *why = std::string("unknown terminal type '") + std::string(term).substr(0, 100) + "'";
    return false;
  }
  if (capability("cup") == nullptr) {
    endwin();
    *why = std::string("terminal type '") + std::string(term).substr(0, 100) +
           "' cannot place the cursor";
    return false;
  }
  active_ = true;
  int colours = 0;
  if (has_colors()) {
    start_color();
    colours = COLORS;
  }
  mode_ = presenter::colour_mode(colours, tigetflag(const_cast<char*>("RGB")) > 0,
                                 std::getenv("TIVAN_COLORS"));
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  // Ctrl-S would stop the output, and with it the program, until Ctrl-Q.
  termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    modes.c_iflag &= ~(IXON | IXOFF);
    // Where the terminal keeps flow control the program still runs; Ctrl-S
    // then stops its output as elsewhere.
    if (tcsetattr(STDIN_FILENO, TCSANOW, &modes) == 0) def_prog_mode();
  }
  cursor_shape_ = capability("Ss");
  xterm_ = std::strncmp(term, "xterm", 5) == 0;
  alternate_screen_ = capability("smcup") != nullptr;
  load_key_table();

  for (const char* cap : {"rmcup", "cnorm", "sgr0", "rmkx"})
    if (const char* s = capability(cap)) crash_restore_ += s;
  if (cursor_shape_ != nullptr) crash_restore_ += tiparm(cursor_shape_, 0);
  if (xterm_) crash_restore_ += kXtermMetaRestore;
  return true;
}

// Sequences the terminal's description knows beyond the built-in ones.
void CursesTerminal::load_key_table() {
  using keyboard::ext;
  struct Cap {
    const char* name;
    int key;
  };
  static constexpr Cap kCaps[] = {
      {"kcuu1", ext(72)}, {"kcud1", ext(80)}, {"kcub1", ext(75)}, {"kcuf1", ext(77)},
      {"khome", ext(71)}, {"kend", ext(79)},  {"kpp", ext(73)},   {"knp", ext(81)},
      {"kich1", ext(82)}, {"kdch1", ext(83)}, {"kfnd", ext(71)},  {"kslt", ext(79)},
      {"ka1", ext(71)},   {"kc1", ext(79)},   {"ka3", ext(73)},   {"kc3", ext(81)},
      {"kb2", ext(76)},   {"kcbt", ext(15)},  {"kent", '\r'},     {"kbs", 8},
      {"kf1", ext(59)},   {"kf2", ext(60)},   {"kf3", ext(61)},   {"kf4", ext(62)},
      {"kf5", ext(63)},   {"kf6", ext(64)},   {"kf7", ext(65)},   {"kf8", ext(66)},
      {"kf9", ext(67)},   {"kf10", ext(68)},  {"kf11", ext(133)}, {"kf12", ext(134)},
  };
  key_table_.count = 0;
  for (const Cap& c : kCaps) keyboard::add_sequence(&key_table_, capability(c.name), c.key);
}

void CursesTerminal::enter_modes() {
  if (xterm_) send_sequence(kXtermMetaSet);
}

void CursesTerminal::leave_modes() {
  if (xterm_) send_sequence(kXtermMetaRestore);
  curs_set(1);
  endwin();
}

void CursesTerminal::resume() {
  ::refresh();  // back into the program's modes and the alternate screen
}

void CursesTerminal::finish(int cursor_row) {
  if (!active_) return;
  leave_modes();
  active_ = false;
  const char* cup = capability("cup");
  if (!alternate_screen_ && cup != nullptr) send_sequence(tiparm(cup, cursor_row, 0));
}

void CursesTerminal::beep() {
  if (active_) ::beep();
}

void CursesTerminal::size(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
      (ws.ws_row != LINES || ws.ws_col != COLS))
    resizeterm(ws.ws_row, ws.ws_col);
  *rows = LINES;
  *cols = COLS;
}

int CursesTerminal::pair_limit() {
  return COLOR_PAIRS < 0x7FFF ? COLOR_PAIRS : 0x7FFF;
}

void CursesTerminal::define_pair(int pair, int fg, int bg) {
  init_extended_pair(pair, fg, bg);
}

void CursesTerminal::put_cells(int row, int col, const WriterCell* cells, int n) {
  cchar_t out[256];
  if (n > 256) n = 256;
  for (int i = 0; i < n; ++i) {
    const WriterCell& c = cells[i];
    wchar_t text[2] = {static_cast<wchar_t>(c.ch), 0};
    attr_t attrs = A_NORMAL;
    if (c.bold) attrs |= A_BOLD;
    if (c.reverse) attrs |= A_REVERSE;
    if (c.blink) attrs |= A_BLINK;
    setcchar(&out[i], text, attrs, static_cast<short>(c.pair), nullptr);
  }
  // Written without moving the cursor, so the bottom-right cell is no
  // different from the others.
  mvwadd_wchnstr(stdscr, row, col, out, n);
}

void CursesTerminal::put_text(int row, int col, const char* text) {
  mvaddnstr(row, col, text, COLS - col);
}

void CursesTerminal::clear() {
  erase();
  clearok(stdscr, TRUE);
}

bool CursesTerminal::set_cursor_visibility(int visibility) {
  return curs_set(visibility) != ERR;
}

void CursesTerminal::set_cursor_shape(int style) {
  if (active_ && cursor_shape_ != nullptr) send_sequence(tiparm(cursor_shape_, style));
}

void CursesTerminal::move_cursor(int row, int col) {
  move(row, col);
}

void CursesTerminal::refresh() {
  ::refresh();
}

}  // namespace platform
