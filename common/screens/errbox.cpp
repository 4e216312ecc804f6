#include "common/screens/errbox.h"

#include <cstring>

#include "common/screens/window.h"
#include "platform/conio.h"
#include "platform/video.h"

namespace {

// The error box: rows 8-19, cols 53-78 on screen; the message on row 13.
constexpr int BOX_TOP = 7, BOX_LEFT = 52, BOX_BOTTOM = 18, BOX_RIGHT = 77;
constexpr int MESSAGE_ROW = 4;  // interior row
constexpr int INTERIOR_COLS = BOX_RIGHT - BOX_LEFT - 1;
constexpr uint8_t ERROR_COLOR = 0x4F;

// Without a window for the box, the message alone stands on the box's message
// line, centred the same way, and that line is put back after the key.
void bare_message(const char* mess_string) {
  const int row = BOX_TOP + 1 + MESSAGE_ROW;
  const int first = BOX_LEFT + 1;
  const int last = BOX_RIGHT - 1;
  uint8_t saved[INTERIOR_COLS * 2];
  platform::read_rect(row, first, row, last, saved);
  uint8_t line[INTERIOR_COLS * 2];
  int len = static_cast<int>(std::strlen(mess_string));
  if (len > INTERIOR_COLS) len = INTERIOR_COLS;
  const int start = (INTERIOR_COLS - len + 1) / 2;
  for (int i = 0; i < INTERIOR_COLS; ++i) {
    const bool in_text = i >= start && i < start + len;
    line[2 * i] = in_text ? static_cast<uint8_t>(mess_string[i - start]) : ' ';
    line[2 * i + 1] = ERROR_COLOR;
  }
  platform::write_rect(row, first, row, last, line);
  getkey();
  platform::write_rect(row, first, row, last, saved);
}

}  // namespace

void err_mess(const char* mess_string) {
  wcolor(ERROR_COLOR, ERROR_COLOR);
  const int16_t ew = wopen(BOX_TOP, BOX_LEFT, BOX_BOTTOM, BOX_RIGHT, 2);
  if (ew < 0) {
    bare_message(mess_string);
    return;
  }
  wtitle(ew, " Error ", 0);
  wmessage(ew, " Press any key ", 0);
  wcenter(ew, MESSAGE_ROW, mess_string);  // cut to the interior width
  getkey();
  wclose(ew);
}

void ende() {
  clrscr();
  cursor_on();
  platform::exit_program(1);
}

void driver_error_box(int16_t& abort_win, const char* text) {
  wcolor(ERROR_COLOR, ERROR_COLOR);
  abort_win = wopen(1, 1, 7, 30, 2);
  wtitle(abort_win, " Error ", 0);
  wmessage(abort_win, " Press any key ", 0);
  wcenter(abort_win, 2, text);
  getkey();
  wclose(abort_win);
  ende();
}
