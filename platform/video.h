// Video memory of the 80x25 colour text screen: one character byte (code page
// 437) and one attribute byte per cell, row by row from the top left, plus the
// hardware cursor. The presenter shows it on the terminal; tests inspect it.
#pragma once
#include <cstdint>

namespace platform {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kScreenBytes = kRows * kCols * 2;

struct VideoMemory {
  uint8_t cells[kScreenBytes];  // char, attribute, char, attribute, ...
  int cursor_row;               // 0-based
  int cursor_col;               // 0-based
  bool cursor_visible;
  bool cursor_large;  // insert-mode cursor: larger than the underline
};

extern VideoMemory video;

inline uint8_t& cell_char(int row, int col) {
  return video.cells[(row * kCols + col) * 2];
}
inline uint8_t& cell_attr(int row, int col) {
  return video.cells[(row * kCols + col) * 2 + 1];
}

// Attribute that stood under the cursor when the program started; clearing the
// screen uses it (without the blink bit).
constexpr uint8_t kStartAttribute = 0x07;

// Puts video memory into its power-on state: blanks in the start attribute,
// cursor visible underline at the top left.
void reset_video();

}  // namespace platform
