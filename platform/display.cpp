#include "platform/display.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace platform {

int Display::pair_for(int fg, int bg) {
  // On eight colours the bright foregrounds share their dark forms' pairs.
  if (mode_ == presenter::ColourMode::kEight) fg &= 7;
  int& p = pairs_[fg][bg];
  if (p != 0) return p;
  if (next_pair_ < writer_.pair_limit()) {
    p = next_pair_++;
    writer_.define_pair(p, presenter::terminal_colour(fg, mode_),
                        presenter::terminal_colour(bg, mode_));
    return p;
  }
  // Out of pairs (a terminal of 8 colours has 63, short of the 64 pairings):
  // the nearest one known, same background first.
  for (int f = 0; f < 16; ++f)
    if (pairs_[f][bg] != 0) return pairs_[f][bg];
  return 1;
}

void Display::draw(int64_t now_us) {
  dirty_ = false;
  if (too_small_) {
    last_draw_us_ = now_us;
    return;
  }
  presenter::Span spans[kRows];
  int n;
  if (shown_valid_) {
    n = presenter::changed_spans(shown_, video.cells, spans);
    // Nothing to send (a value written again as it stood): no refresh, so
    // the rate allows the next change to go out at once.
    const int cursor = !video.cursor_visible ? 0 : video.cursor_large ? 2 : 1;
    if (n == 0 && cursor == shown_cursor_ && video.cursor_row == shown_row_ &&
        video.cursor_col == shown_col_)
      return;
  } else {
    for (int r = 0; r < kRows; ++r) spans[r] = {r, 0, kCols - 1};
    n = kRows;
  }
  last_draw_us_ = now_us;
  WriterCell cells[kCols];
  for (int i = 0; i < n; ++i) {
    const presenter::Span& s = spans[i];
    for (int c = s.first; c <= s.last; ++c) {
      const uint8_t ch = cell_char(s.row, c);
      const uint8_t attr = cell_attr(s.row, c);
      const presenter::CellLook look = presenter::look_of(attr, mode_);
      WriterCell& w = cells[c - s.first];
      w.ch = ch == 0 ? U' ' : cp437::to_unicode(ch);
      w.bold = look.bold;
      w.reverse = look.reverse;
      w.blink = look.blink;
      w.pair = look.fg >= 0 ? pair_for(attr & 0x0F, (attr >> 4) & 0x07) : 0;
    }
    writer_.put_cells(s.row, s.first, cells, s.last - s.first + 1);
  }
  std::memcpy(shown_, video.cells, sizeof shown_);
  shown_valid_ = true;
  draw_cursor();
  writer_.refresh();
}

void Display::draw_cursor() {
  const int want = !video.cursor_visible ? 0 : video.cursor_large ? 2 : 1;
  if (want != shown_cursor_) {
    if (want == 0) {
      writer_.set_cursor_visibility(0);
    } else {
      if (!writer_.set_cursor_visibility(want)) writer_.set_cursor_visibility(1);
      // Underline normally, a block while large, where the terminal can.
      writer_.set_cursor_shape(want == 2 ? 1 : 3);
    }
    shown_cursor_ = want;
  }
  writer_.move_cursor(video.cursor_row, video.cursor_col);
  shown_row_ = video.cursor_row;
  shown_col_ = video.cursor_col;
}

void Display::resize(int64_t now_us) {
  int rows = 0, cols = 0;
  writer_.size(&rows, &cols);
  too_small_ = rows < kRows || cols < kCols;
  writer_.clear();
  shown_valid_ = false;
  dirty_ = true;
  if (too_small_) {
    char notice[96];
    std::snprintf(notice, sizeof notice, "The screen needs 80x25, this terminal has %dx%d", cols,
                  rows);
    if (cols >= 0 && cols < static_cast<int>(sizeof notice)) notice[cols] = '\0';
    writer_.put_text(0, 0, notice);
    writer_.set_cursor_visibility(0);
    shown_cursor_ = 0;
    writer_.refresh();
    return;
  }
  draw(now_us);
}

void Display::forget_shown() {
  shown_cursor_ = -1;
  shown_valid_ = false;
  dirty_ = true;
}

}  // namespace platform
