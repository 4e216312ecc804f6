/*
 * Turns PC attribute bytes into terminal colours and finds the cells that need redrawing.
 * colour_mode picks a mode from what the terminal can do; look_of splits an attribute and, unless
 * there are no colours, sends both halves through terminal_colour in that mode. changed_spans
 * stands apart and compares two cell buffers without regard to colours.
 */
#include "platform/presenter.h"

#include <cstring>
#include <initializer_list>

#include "platform/video.h"

namespace presenter {

ColourMode colour_mode(int colours, bool rgb, const char* tivan_colors) {
  if (colours < 8) return ColourMode::kNone;
  if (colours < 16) return ColourMode::kEight;
  // More than 256 colours counts as direct even without the flag, and the flag counts even at 256.
  const bool direct = rgb || colours > 256;
  // A direct-colour terminal takes colour numbers from 8 up as RGB values:
  // of the ANSI colours only the eight basic ones are there, bright ones in
  // bold.
  if (tivan_colors != nullptr && std::strcmp(tivan_colors, "ansi") == 0)
    return direct ? ColourMode::kEight : ColourMode::kAnsi16;
  if (direct) return ColourMode::kDirect;
  if (colours == 256) return ColourMode::kPalette256;
  return ColourMode::kAnsi16;
}

namespace {

// Takes 16-255: first a 6x6x6 cube with red as the highest digit, then a ramp of greys from 232.
// Index 110 gives i = 94, digits 2, 3, 4, and so 0x87AFD7.
uint32_t palette_rgb(int index) {
  static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const uint32_t g = static_cast<uint32_t>(8 + 10 * (index - 232));
    return g << 16 | g << 8 | g;
  }
  const int i = index - 16;
  return static_cast<uint32_t>(kLevels[i / 36] << 16 | kLevels[i / 6 % 6] << 8 | kLevels[i % 6]);
}

// The squared distance is enough, as callers only compare; its largest value, 3 * 255 * 255, fits
// an int.
int distance(uint32_t a, uint32_t b) {
  int sum = 0;
  for (int shift : {16, 8, 0}) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    sum += d * d;
  }
  return sum;
}

// The PC has blue in bit 0 and red in bit 2, curses the other way round; the brightness bit passes
// through. PC 12 becomes 1 + 8 = 9.
int curses_colour(int pc_colour) {
  static constexpr int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kMap[pc_colour & 7] + (pc_colour & 8);
}

}  // namespace

int nearest_256(uint32_t rgb) {
  int best = 16;
  for (int i = 17; i < 256; ++i)
    if (distance(palette_rgb(i), rgb) < distance(palette_rgb(best), rgb)) best = i;
  return best;
}

int terminal_colour(int pc_colour, ColourMode mode) {
  const int c = pc_colour & 0x0F;
  switch (mode) {
    case ColourMode::kEight:
      return curses_colour(c & 7);
    case ColourMode::kPalette256: {
      // Looked up once: every cell of every refresh asks.
      static const struct Nearest {
        int entry[16];
        Nearest() {
          for (int i = 0; i < 16; ++i) entry[i] = nearest_256(kVgaPalette[i]);
        }
      } nearest;
      return nearest.entry[c];
    }
    case ColourMode::kDirect:
      // The terminal description sends values below 8 as the ANSI colours
      // of the theme: black goes as the nearest value above them.
      return kVgaPalette[c] < 8 ? 8 : static_cast<int>(kVgaPalette[c]);
    case ColourMode::kNone:
    case ColourMode::kAnsi16:
      break;
  }
  return curses_colour(c);
}

CellLook look_of(uint8_t attr, ColourMode mode) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  CellLook look{};
  look.blink = (attr & 0x80) != 0;
  if (mode == ColourMode::kNone) {
    look.fg = look.bg = -1;
    look.bold = fg >= 8;
    look.reverse = bg != 0;
    return look;
  }
  look.fg = terminal_colour(fg, mode);
  look.bg = terminal_colour(bg, mode);
  // Only the eight-colour mode drops the brightness bit from the colour, so only there must bold
  // carry it.
  look.bold = mode == ColourMode::kEight && fg >= 8;
  return look;
}

int changed_spans(const uint8_t* shown, const uint8_t* now, Span spans[25]) {
  int n = 0;
  for (int r = 0; r < platform::kRows; ++r) {
    const uint8_t* a = shown + r * platform::kCols * 2;
    const uint8_t* b = now + r * platform::kCols * 2;
    // Unchanged cells between the first and last difference belong to the span: changes in columns
    // 3 and 70 give one span 3..70.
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
