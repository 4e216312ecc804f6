#include "platform/presenter.h"

#include "platform/video.h"

namespace presenter {

int curses_colour(int pc_colour) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[pc_colour & 7];
}

CellLook look_of(uint8_t attr, int colours) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  CellLook look{};
  look.blink = (attr & 0x80) != 0;
  if (colours < 8) {
    look.fg = look.bg = -1;
    look.bold = fg >= 8;
    look.reverse = bg != 0;
    return look;
  }
  look.bg = curses_colour(bg);
  if (colours >= 16) {
    look.fg = curses_colour(fg) + (fg >= 8 ? 8 : 0);
  } else {
    look.fg = curses_colour(fg);
    look.bold = fg >= 8;
  }
  return look;
}

int changed_spans(const uint8_t* shown, const uint8_t* now, Span spans[25]) {
  int n = 0;
  for (int r = 0; r < platform::kRows; ++r) {
    const uint8_t* a = shown + r * platform::kCols * 2;
    const uint8_t* b = now + r * platform::kCols * 2;
    int first = -1, last = -1;
    for (int c = 0; c < platform::kCols; ++c) {
      if (a[2 * c] != b[2 * c] || a[2 * c + 1] != b[2 * c + 1]) {
        if (first < 0) first = c;
        last = c;
      }
    }
    if (first >= 0) spans[n++] = {r, first, last};
  }
  return n;
}

}  // namespace presenter
