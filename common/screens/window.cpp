#include "common/screens/window.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/conio.h"
#include "platform/video.h"

// ---- console ----

int puttext(int left, int top, int right, int bottom, const uint8_t* cells) {
  if (left < 1 || right > platform::kCols || left > right || top < 1 || bottom > platform::kRows ||
      top > bottom)
    return 0;
  platform::write_rect(top - 1, left - 1, bottom - 1, right - 1, cells);
  return 1;
}

void clrscr() {
  platform::clear_screen();
}

void gotoxy(int row, int col) {
  platform::set_cursor(row, col);
  platform::display_port().present();
}

int cprintf(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  platform::put_text(buf);
  return n;
}

int cputs(const char* text) {
  platform::put_text(text);
  return 0;
}

int getch() {
  return platform::read_key();
}
int getkey() {
  const int code = platform::read_key();
  if (code == 0) platform::read_key();
  return code;
}
int kbhit() {
  return platform::key_ready() ? 1 : 0;
}

void cursor_on() {
  platform::show_cursor(true);
  platform::set_cursor_large(false);
  platform::display_port().present();
}

void cursor_off() {
  platform::show_cursor(false);
  platform::display_port().present();
}

// ---- windows ----

namespace {

constexpr uint8_t kStartColor = 0x07;

// Border type 2: double lines at top and bottom, single lines at the sides.
constexpr uint8_t kB2TopLeft = 0xD5;
constexpr uint8_t kB2TopRight = 0xB8;
constexpr uint8_t kB2BottomLeft = 0xD4;
constexpr uint8_t kB2BottomRight = 0xBE;
constexpr uint8_t kB2Horizontal = 0xCD;
constexpr uint8_t kB2Vertical = 0xB3;

struct Window {
  int top, left, bottom, right;  // screen rectangle, border included
  int border;                    // 0 or 2
  uint8_t text_color, border_color;
  int row, col;  // the window's cursor, interior
  bool full;     // the last interior cell is written: further text is dropped
  uint8_t saved[platform::kScreenBytes];  // the cells it covers
};

// The open windows, bottom to top; a window's handle is its place here.
Window windows[kMaxWindows];
int open_count = 0;
uint8_t text_color = kStartColor;
uint8_t border_color = kStartColor;

Window* open_window(int16_t handle) {
  if (handle < 0 || handle >= open_count) return nullptr;
  return &windows[handle];
}

int inset(const Window& w) {
  return w.border != 0 ? 1 : 0;
}
int interior_rows(const Window& w) {
  return w.bottom - w.top + 1 - 2 * inset(w);
}
int interior_cols(const Window& w) {
  return w.right - w.left + 1 - 2 * inset(w);
}

void put_cell(int row, int col, uint8_t ch, uint8_t attr) {
  platform::cell_char(row, col) = ch;
  platform::cell_attr(row, col) = attr;
}

void place_cursor(const Window& w) {
  platform::set_cursor(w.top + inset(w) + w.row, w.left + inset(w) + w.col);
}

// Writes one character at the window's cursor in its text colour and moves
// the cursor on: past the last interior column to the next interior row.
// Nothing is written below the last interior row.
void window_put(Window& w, char c) {
  if (c == '\n' || c == '\r') {
    if (c == '\n' && w.row < interior_rows(w) - 1) ++w.row;
    w.col = 0;
    w.full = false;
    return;
  }
  if (w.full) return;
  put_cell(w.top + inset(w) + w.row, w.left + inset(w) + w.col, static_cast<uint8_t>(c),
           w.text_color);
  if (++w.col < interior_cols(w)) return;
  if (w.row < interior_rows(w) - 1) {
    w.col = 0;
    ++w.row;
  } else {
    w.col = interior_cols(w) - 1;  // nothing scrolls: stay on the last cell
    w.full = true;
  }
}

// A text over a border line, centred on the window's full width; a text too
// long for the line between the corners is cut to fit.
void border_text(const Window& w, int row, const char* text) {
  if (w.border == 0) return;
  const int width = w.right - w.left + 1;
  int len = static_cast<int>(std::strlen(text));
  if (len > width - 2) len = width - 2;
  const int start = w.left + (width - len) / 2;
  for (int i = 0; i < len; ++i)
    put_cell(row, start + i, static_cast<uint8_t>(text[i]), w.border_color);
  platform::display_port().present();
}

}  // namespace

void wcolor(uint8_t text, uint8_t border) {
  text_color = text;
  border_color = border;
}

void color(uint8_t attribute) {
  wcolor(attribute, attribute);
}

int16_t wopen(int top, int left, int bottom, int right, int border_type) {
  if (open_count >= kMaxWindows) return -1;
  if (border_type != 0 && border_type != 2) return -1;
  const int min_size = border_type != 0 ? 3 : 1;  // a border needs an interior
  if (top < 0 || left < 0 || bottom >= platform::kRows || right >= platform::kCols ||
      bottom - top + 1 < min_size || right - left + 1 < min_size)
    return -1;

  Window& w = windows[open_count];
  w.top = top;
  w.left = left;
  w.bottom = bottom;
  w.right = right;
  w.border = border_type;
  w.text_color = text_color;
  w.border_color = border_color;
  w.row = 0;
  w.col = 0;
  w.full = false;
  platform::read_rect(top, left, bottom, right, w.saved);

  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) put_cell(r, c, ' ', w.text_color);
  if (border_type == 2) {
    const uint8_t a = w.border_color;
    for (int c = left + 1; c < right; ++c) {
      put_cell(top, c, kB2Horizontal, a);
      put_cell(bottom, c, kB2Horizontal, a);
    }
    for (int r = top + 1; r < bottom; ++r) {
      put_cell(r, left, kB2Vertical, a);
      put_cell(r, right, kB2Vertical, a);
    }
    put_cell(top, left, kB2TopLeft, a);
    put_cell(top, right, kB2TopRight, a);
    put_cell(bottom, left, kB2BottomLeft, a);
    put_cell(bottom, right, kB2BottomRight, a);
  }
  place_cursor(w);
  platform::display_port().present();
  return static_cast<int16_t>(open_count++);
}

int16_t wclose(int16_t handle) {
  // Only the window on top can be closed: the cells a lower window saved lie
  // partly under the windows above it.
  if (open_count == 0 || handle != open_count - 1) return -1;
  const Window& w = windows[--open_count];
  platform::write_rect(w.top, w.left, w.bottom, w.right, w.saved);
  if (open_count > 0)
    place_cursor(windows[open_count - 1]);
  else
    platform::set_cursor(0, 0);
  platform::display_port().present();
  return 0;
}

void wtitle(int16_t handle, const char* text, int placement) {
  (void)placement;  // centred is the only placement
  if (const Window* w = open_window(handle)) border_text(*w, w->top, text);
}

void wmessage(int16_t handle, const char* text, int placement) {
  (void)placement;
  if (const Window* w = open_window(handle)) border_text(*w, w->bottom, text);
}

void wcenter(int16_t handle, int row, const char* text) {
  Window* w = open_window(handle);
  if (w == nullptr || row < 0 || row >= interior_rows(*w)) return;
  const int width = interior_cols(*w);
  int len = static_cast<int>(std::strlen(text));
  if (len > width) len = width;
  w->row = row;
  w->col = (width - len + 1) / 2;
  w->full = false;
  for (int i = 0; i < len; ++i) window_put(*w, text[i]);
  place_cursor(*w);
  platform::display_port().present();
}

void wgotoxy(int16_t handle, int row, int col) {
  Window* w = open_window(handle);
  if (w == nullptr) return;
  if (row < 0) row = 0;
  if (row >= interior_rows(*w)) row = interior_rows(*w) - 1;
  if (col < 0) col = 0;
  if (col >= interior_cols(*w)) col = interior_cols(*w) - 1;
  w->row = row;
  w->col = col;
  w->full = false;
  place_cursor(*w);
  platform::display_port().present();
}

int wprintf(int16_t handle, const char* format, ...) {
  Window* w = open_window(handle);
  if (w == nullptr) return -1;
  char buf[256];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  for (const char* p = buf; *p != '\0'; ++p) window_put(*w, *p);
  place_cursor(*w);
  platform::display_port().present();
  return n;
}

// ---- time of day ----

void get_time(int* h, int* m, int* s, int* hs) {
  const platform::ClockReading now = platform::read_clock();
  *h = now.h;
  *m = now.m;
  *s = now.s;
  *hs = now.hs;
}

void window_layer_reset() {
  open_count = 0;
  text_color = kStartColor;
  border_color = kStartColor;
}

TIVAN_RESET_HOOK(window_layer_reset)
