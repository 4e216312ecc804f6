// The parts of the terminal presenter that do not touch the terminal: how a
// PC attribute byte is shown with the colours a terminal has, and which cells
// of video memory differ from what the terminal shows.
#pragma once
#include <cstdint>

namespace presenter {

// How the PC's sixteen colours reach the terminal.
enum class ColourMode {
  kNone,        // no colours: attributes only
  kEight,       // eight ANSI colours, bold for the bright foregrounds
  kAnsi16,      // the sixteen ANSI colour numbers (the user's theme decides)
  kPalette256,  // the 256-colour palette entries nearest to the PC's colours
  kDirect,      // the PC's own RGB values
};

// The mode for a terminal with `colours` colours (curses COLORS, 0 for none)
// and the terminfo RGB flag; `tivan_colors` is the TIVAN_COLORS environment
// variable, where "ansi" keeps the sixteen ANSI colours.
ColourMode colour_mode(int colours, bool rgb, const char* tivan_colors);

// The standard VGA palette, in PC order (black, blue, green, cyan, red,
// magenta, brown, light grey, then the bright forms).
constexpr uint32_t kVgaPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// The entry 16-255 of the xterm 256-colour palette nearest to `rgb`.
int nearest_256(uint32_t rgb);

// The terminal colour of PC colour 0-15 in `mode` (not kNone): a curses
// colour number (0 black, 1 red, ... 7 white, 8-15 their bright forms), a
// palette index, or an RGB value. kEight takes the colour without its
// brightness.
int terminal_colour(int pc_colour, ColourMode mode);

struct CellLook {
  int fg;  // -1: no colours, show with attributes only
  int bg;
  bool bold;     // bright foreground where the terminal has only 8 colours
  bool reverse;  // coloured background on a terminal without colours
  bool blink;    // attribute bit 7
};

// The look of a PC attribute byte (bits 0-3 foreground, 4-6 background, 7
// blink) in a colour mode.
CellLook look_of(uint8_t attr, ColourMode mode);

// A run of changed cells on one row, columns first..last inclusive.
struct Span {
  int row, first, last;
};
// Compares two 80x25 cell buffers (character, attribute pairs) and writes at
// most one span per row into spans; returns the number of spans.
int changed_spans(const uint8_t* shown, const uint8_t* now, Span spans[25]);

}  // namespace presenter
