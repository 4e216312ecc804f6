#include "common/screens/errbox.h"

#include <cstring>

#include "common/screens/window.h"
#include "platform/conio.h"
#include "platform/video.h"

namespace {

// The error box: rows 8-19, cols 53-78 on screen; the message on row 13.
constexpr int kBoxTop = 7, kBoxLeft = 52, kBoxBottom = 18, kBoxRight = 77;
constexpr int kMessageRow = 4;  // interior row
constexpr int kInteriorCols = kBoxRight - kBoxLeft - 1;
constexpr uint8_t kErrorColor = 0x4F;

// Without a window for the box, the message alone stands on the box's message
// line, centred the same way, and that line is put back after the key.
void bare_message(const char* mess_string) {
  const int row = kBoxTop + 1 + kMessageRow;
  const int first = kBoxLeft + 1;
  const int last = kBoxRight - 1;
  uint8_t saved[kInteriorCols * 2];
  platform::read_rect(row, first, row, last, saved);
  uint8_t line[kInteriorCols * 2];
  int len = static_cast<int>(std::strlen(mess_string));
  if (len > kInteriorCols) len = kInteriorCols;
  const int start = (kInteriorCols - len + 1) / 2;
  for (int i = 0; i < kInteriorCols; ++i) {
    const bool in_text = i >= start && i < start + len;
    line[2 * i] = in_text ? static_cast<uint8_t>(mess_string[i - start]) : ' ';
    line[2 * i + 1] = kErrorColor;
  }
  platform::write_rect(row, first, row, last, line);
  getkey();
  platform::write_rect(row, first, row, last, saved);
}

}  // namespace

void err_mess(const char* mess_string) {
  wcolor(kErrorColor, kErrorColor);
  const int16_t ew = wopen(kBoxTop, kBoxLeft, kBoxBottom, kBoxRight, 2);
  if (ew < 0) {
    bare_message(mess_string);
    return;
  }
  wtitle(ew, " Error ", 0);
  wmessage(ew, " Press any key ", 0);
  wcenter(ew, kMessageRow, mess_string);  // cut to the interior width
  getkey();
  wclose(ew);
}

void ende() {
  clrscr();
  cursor_on();
  platform::exit_program(1);
}

void driver_error_box(int16_t& abort_win, const char* text) {
  wcolor(kErrorColor, kErrorColor);
  abort_win = wopen(1, 1, 7, 30, 2);
  wtitle(abort_win, " Error ", 0);
  wmessage(abort_win, " Press any key ", 0);
  wcenter(abort_win, 2, text);
  getkey();
  wclose(abort_win);
  ende();
}
