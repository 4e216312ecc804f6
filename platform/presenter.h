// The parts of the terminal presenter that do not touch the terminal: how a
// PC attribute byte is shown with the colours a terminal has, and which cells
// of video memory differ from what the terminal shows.
#pragma once
#include <cstdint>

namespace presenter {

// Terminal colour numbers in curses order (0 black, 1 red, 2 green, 3 yellow,
// 4 blue, 5 magenta, 6 cyan, 7 white; 8-15 their bright forms).
struct CellLook {
  int fg;  // -1: no colours, show with attributes only
  int bg;
  bool bold;     // bright foreground where the terminal has only 8 colours
  bool reverse;  // coloured background on a terminal without colours
  bool blink;    // attribute bit 7
};

// The look of a PC attribute byte (bits 0-3 foreground, 4-6 background, 7
// blink) on a terminal with `colours` colours (curses COLORS; 0 for none).
CellLook look_of(uint8_t attr, int colours);

// The terminal colour of a PC colour 0-7 (PC order: black, blue, green, cyan,
// red, magenta, brown, light grey).
int curses_colour(int pc_colour);

// A run of changed cells on one row, columns first..last inclusive.
struct Span {
  int row, first, last;
};
// Compares two 80x25 cell buffers (character, attribute pairs) and writes at
// most one span per row into spans; returns the number of spans.
int changed_spans(const uint8_t* shown, const uint8_t* now, Span spans[25]);

}  // namespace presenter
