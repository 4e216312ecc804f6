// The one-line field editor of the window kit: paints a field in the field
// colour, edits its text in overwrite or insert mode and ends on one of a set
// of ending keys.
#include "common/screens/field.h"

#include <cstring>

#include "common/screens/window.h"
#include "platform/conio.h"
#include "platform/keys.h"
#include "platform/machine.h"
#include "platform/video.h"

namespace {

constexpr uint8_t kStartColor = 0x70;
constexpr int kMaxWidth = platform::kCols;
// Extended keys that end an edit from program start.
constexpr int kStartEndingKeys[] = {keys::kHome, keys::kUp,   keys::kPgUp, keys::kEnd, keys::kDown,
                                    keys::kPgDn, keys::kAltQ, keys::kAltE, keys::kAltH};

// Keys that end an edit: the ordinary keys Esc and Return once registered,
// and extended keys by scan code.
bool ends_on_esc;
bool ends_on_return;
bool ends_on_scan[256];
uint8_t field_color;

// The field being edited.
int f_row, f_col, f_width;
char f_text[kMaxWidth + 1];
int f_len;
int f_pos;
bool f_insert;

void field_reset() {
  ends_on_esc = false;
  ends_on_return = false;
  std::memset(ends_on_scan, 0, sizeof ends_on_scan);
  for (int scan : kStartEndingKeys) ends_on_scan[scan] = true;
  field_color = kStartColor;
  f_row = f_col = f_width = f_len = f_pos = 0;
  f_text[0] = '\0';
  f_insert = false;
}

TIVAN_RESET_HOOK(field_reset)

void clear_text() {
  f_len = f_pos = 0;
  f_text[0] = '\0';
}

void load_text(const char* text) {
  f_len = 0;
  while (f_len < f_width && text[f_len] != '\0') {
    f_text[f_len] = text[f_len];
    ++f_len;
  }
  f_text[f_len] = '\0';
  f_pos = 0;
}

// Paints the whole field: the text, then blanks, all in the field colour;
// the cursor goes to the editing position.
void paint() {
  uint8_t cells[kMaxWidth * 2];
  for (int i = 0; i < f_width; ++i) {
    cells[2 * i] = i < f_len ? static_cast<uint8_t>(f_text[i]) : ' ';
    cells[2 * i + 1] = field_color;
  }
  if (f_width > 0) puttext(f_col + 1, f_row + 1, f_col + f_width, f_row + 1, cells);
  int cursor = f_col + f_pos;
  if (cursor > platform::kCols - 1) cursor = platform::kCols - 1;
  gotoxy(f_row, cursor);
}

void put_printable(char c) {
  if (f_insert || f_pos == f_len) {
    if (f_len >= f_width) {
      platform::beep();
      return;
    }
    std::memmove(&f_text[f_pos + 1], &f_text[f_pos], f_len - f_pos + 1);
    ++f_len;
  }
  f_text[f_pos++] = c;
}

void delete_at(int pos) {
  std::memmove(&f_text[pos], &f_text[pos + 1], f_len - pos);
  --f_len;
}

void set_insert(bool on) {
  f_insert = on;
  platform::set_cursor_large(on);
}

// Acts on one extended key that does not end the edit.
void extended_key(int scan, const char* default_text) {
  switch (scan) {
    case keys::kLeft:
      if (f_pos > 0) --f_pos;
      break;
    case keys::kRight:
      if (f_pos < f_len) ++f_pos;
      break;
    case keys::kDel:
      if (f_pos < f_len) delete_at(f_pos);
      break;
    case keys::kIns:
      set_insert(!f_insert);
      break;
    case keys::kAltX:
      clear_text();
      break;
    case keys::kAltD:
      load_text(default_text);
      break;
    default:
      break;
  }
}

}  // namespace

void fcolor(uint8_t attribute) {
  field_color = attribute;
}

void fbreakon(int key) {
  if (key == keys::kEsc) {
    ends_on_esc = true;
  } else if (key == keys::kReturn) {
    ends_on_return = true;
  } else if (key >= 0 && key < 256) {
    ends_on_scan[key] = true;
  }
}

int16_t finptstred(int row, int col, int width, char* text, const char* default_text) {
  if (col < 0) col = 0;
  if (width > platform::kCols - col) width = platform::kCols - col;
  if (width < 0) width = 0;
  f_row = row;
  f_col = col;
  f_width = width;
  load_text(default_text);
  set_insert(false);
  paint();

  bool first = true;
  int16_t result;
  for (;;) {
    const int code = getch() & 0xFF;
    if (code == 0) {
      const int scan = getch() & 0xFF;
      first = false;
      if (ends_on_scan[scan]) {
        result = static_cast<int16_t>(scan);
        break;
      }
      extended_key(scan, default_text);
    } else if (code == keys::kEsc && ends_on_esc) {
      result = keys::kEsc;
      break;
    } else if (code == keys::kReturn && ends_on_return) {
      result = 0;
      break;
    } else if (code >= 32 && code <= 126) {
      if (first) clear_text();  // typing replaces the default text
      first = false;
      put_printable(static_cast<char>(code));
    } else if (code == keys::kBackspace) {
      if (first) {
        clear_text();  // a first Backspace just empties the field
        first = false;
      } else if (f_len > 0 && f_pos == f_len) {
        delete_at(--f_pos);
      } else {
        platform::beep();
      }
    } else {
      first = false;
      platform::beep();
    }
    paint();
  }
  set_insert(false);
  std::memcpy(text, f_text, f_len + 1);
  return result;
}

void field_editor_reset() {
  field_reset();
}
