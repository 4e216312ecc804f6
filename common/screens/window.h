// The text-window kit: console operations, bordered windows that save and
// restore what they cover, titles, centred text, colours and the cursor.
// Window coordinates are 0-based, row before column, border included.
#pragma once
#include <cstdint>

// ---- console ----
// Copies a cell array to the screen rectangle given by its 1-based left
// column, top row, right column and bottom row. puttext(1, 1, 80, 25, IMAGE)
// replaces the whole screen.
int puttext(int left, int top, int right, int bottom, const uint8_t* cells);
void clrscr();                   // clears with the start attribute; cursor to the top left
void gotoxy(int row, int col);   // 0-based screen row and column
// Console text output at the cursor: writes characters only, each cell keeps
// its attribute.
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int cputs(const char* text);
int getch();   // one key code without echo, waiting for it
int kbhit();   // non-zero while a key is waiting; does not consume it
void cursor_on();   // underline cursor
void cursor_off();  // hidden cursor

// ---- windows ----
constexpr int MAX_WINDOWS = 25;
void wcolor(uint8_t text_color, uint8_t border_color);
void color(uint8_t attribute);
int16_t wopen(int top, int left, int bottom, int right, int border_type);
int16_t wclose(int16_t handle);
void wtitle(int16_t handle, const char* text, int placement);
void wmessage(int16_t handle, const char* text, int placement);
void wcenter(int16_t handle, int row, const char* text);
void wgotoxy(int16_t handle, int row, int col);
int wprintf(int16_t handle, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- time of day ----
void get_time(int* h, int* m, int* s, int* hs);

// Forgets every window and restores the start colours (also run whenever a
// machine is installed).
void window_layer_reset();
