// The text-window kit: console operations, bordered windows that save and
// restore what they cover, titles, centred text, colours and the cursor.
// Window coordinates are 0-based, row before column, border included.
#pragma once
#include <cstdint>

// ---- console ----
// Copies a cell array to the screen rectangle given by its 1-based left
// column, top row, right column and bottom row. puttext(1, 1, 80, 25, IMAGE)
// replaces the whole screen. Returns 1, or 0 with nothing drawn when the
// rectangle is not on the screen.
int puttext(int left, int top, int right, int bottom, const uint8_t* cells);
void clrscr();                  // clears with the start attribute; cursor to the top left
void gotoxy(int row, int col);  // 0-based screen row and column
// Console text output at the cursor: writes characters only, each cell keeps
// its attribute.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* text);
int getch();  // one key code without echo, waiting for it
// One whole key, waiting for it: the character code of an ordinary key, or 0
// for an extended key, whose scan code is read with it so that it does not
// stand in for the next key.
int getkey();
int kbhit();        // non-zero while a key is waiting; does not consume it
void cursor_on();   // underline cursor
void cursor_off();  // hidden cursor

// ---- windows ----
// Windows form a stack; a handle (0-24) is the window's place in it, the last
// opened lies on top. Interior rows and columns count from 0 inside the
// border (border type 0: the whole rectangle; type 2: double lines at top and
// bottom, single at the sides).
constexpr int kMaxWindows = 25;
// The current colours (start: 0x07), taken by each window when it opens.
void wcolor(uint8_t text_color, uint8_t border_color);
void color(uint8_t attribute);
// Saves the cells of the rectangle, blanks it in the text colour, draws the
// border; cursor at interior 0,0. -1 when 25 are open, the rectangle is not
// on the screen (or has no interior for its border) or the type is not 0 or 2.
int16_t wopen(int top, int left, int bottom, int right, int border_type);
// Closes the window on top, putting back the cells it covered; the screen
// cursor goes to the new top window's cursor, or to 0,0. Returns 0, or -1
// without any change when the handle is not the window on top.
int16_t wclose(int16_t handle);
// Text over the top (wtitle) or bottom (wmessage) border line in the border
// colour, from (width - length) / 2 cells right of the corner; cut to the
// line between the corners. Nothing for a window without border.
void wtitle(int16_t handle, const char* text, int placement);
void wmessage(int16_t handle, const char* text, int placement);
// Text on an interior row from column ceil((W - L) / 2) in the text colour,
// cut to the interior width W; the cursor ends just after it.
void wcenter(int16_t handle, int row, const char* text);
void wgotoxy(int16_t handle, int row, int col);
// Formatted text at the window's cursor in its text colour; it continues on
// the next interior row after the last column and stops at the last cell.
int wprintf(int16_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- time of day ----
void get_time(int* h, int* m, int* s, int* hs);

// Forgets every window and restores the start colours (also run whenever a
// machine is installed).
void window_layer_reset();
