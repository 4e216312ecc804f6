// The terminal through ncursesw: starting and leaving it, its modes, the key
// sequences its description knows, and the screen writer the display draws
// through. The only part of the machine that talks to ncurses.
#pragma once
#include <termios.h>

#include <string>

#include "platform/keyboard.h"
#include "platform/presenter.h"
#include "platform/screen_writer.h"

namespace platform {

class CursesTerminal : public ScreenWriter {
 public:
  // Starts ncursesw on standard input and output for terminal type `term`;
  // on failure fills `why` with a one-line reason.
  bool start(const char* term, std::string* why);
  bool active() const { return active_; }

  presenter::ColourMode colour_mode() const { return mode_; }
  const keyboard::KeyTable& key_table() const { return key_table_; }
  // What puts the terminal back when the program cannot end in order, and
  // the terminal modes the shell had.
  const std::string& crash_restore() const { return crash_restore_; }
  const termios& shell_modes() const { return shell_modes_; }

  // Our modes beyond ncurses' own (xterm's meta sends Escape), sent at once.
  void enter_modes();
  // Puts the terminal back as the shell had it; enter_modes() and resume()
  // take it again.
  void leave_modes();
  void resume();
  // Leaves the terminal for good. On a terminal without an alternate screen
  // the last screen stays, and the cursor goes back to the start of
  // `cursor_row` on it (ncurses leaves it at the bottom), where what the
  // program leaves on the terminal continues.
  void finish(int cursor_row);
  void beep();

  // ScreenWriter
  void size(int* rows, int* cols) override;
  int pair_limit() override;
  void define_pair(int pair, int fg, int bg) override;
  void put_cells(int row, int col, const WriterCell* cells, int n) override;
  void put_text(int row, int col, const char* text) override;
  void clear() override;
  bool set_cursor_visibility(int visibility) override;
  void set_cursor_shape(int style) override;
  void move_cursor(int row, int col) override;
  void refresh() override;

 private:
  void load_key_table();

  bool active_ = false;
  bool xterm_ = false;
  bool alternate_screen_ = false;
  presenter::ColourMode mode_ = presenter::ColourMode::kNone;
  const char* cursor_shape_ = nullptr;  // Ss: the cursor style sequence
  keyboard::KeyTable key_table_ = {};
  std::string crash_restore_;
  termios shell_modes_ = {};
};

}  // namespace platform
