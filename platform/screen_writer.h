// What the display needs of a terminal screen: colour pairs, runs of cells,
// a line of text, the cursor and a refresh. The real one is ncursesw
// (curses_terminal.h); the tests record the calls.
#pragma once
#include <cstdint>

namespace platform {

struct WriterCell {
  char32_t ch;
  bool bold, reverse, blink;
  int pair;  // 0: the terminal's default colours
};

class ScreenWriter {
 public:
  virtual ~ScreenWriter() = default;

  // The terminal's size now, following a resize.
  virtual void size(int* rows, int* cols) = 0;
  // Colour pairs the terminal has (pair 0 is the default one).
  virtual int pair_limit() = 0;
  // Pair `pair` shows colour `fg` on `bg` (terminal colour values).
  virtual void define_pair(int pair, int fg, int bg) = 0;
  // Writes cells at (row, col) on, without moving the cursor.
  virtual void put_cells(int row, int col, const WriterCell* cells, int n) = 0;
  // Writes text in the default colours at (row, col).
  virtual void put_text(int row, int col, const char* text) = 0;
  // Blanks the screen; the next refresh repaints it whole.
  virtual void clear() = 0;
  // 0 hidden, 1 normal, 2 very visible; false where the terminal cannot.
  virtual bool set_cursor_visibility(int visibility) = 0;
  // The cursor style (DECSCUSR: 0 the terminal's default, 1 block,
  // 3 underline), where the terminal has it.
  virtual void set_cursor_shape(int style) = 0;
  virtual void move_cursor(int row, int col) = 0;
  // Sends what was written to the terminal.
  virtual void refresh() = 0;
};

}  // namespace platform
