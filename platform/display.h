// Video memory on a terminal screen: the colours of each attribute, the
// cursor's visibility and shape, at most one refresh per 20 ms while the
// program polls, and a notice while the terminal is too small for 80x25.
#pragma once
#include <cstdint>

#include "platform/presenter.h"
#include "platform/screen_writer.h"
#include "platform/video.h"

namespace platform {

class Display {
 public:
  static constexpr int64_t kRefreshUs = 20000;

  Display(ScreenWriter& writer, presenter::ColourMode mode) : writer_(writer), mode_(mode) {}

  // Video memory may have changed.
  void mark_dirty() { dirty_ = true; }
  bool dirty() const { return dirty_; }

  // Draws what changed, at most once per kRefreshUs (monotonic time).
  void refresh_if_due(int64_t now_us) {
    if (dirty_ && now_us - last_draw_us_ >= kRefreshUs) draw(now_us);
  }
  // When the next refresh may be drawn (monotonic time).
  int64_t refresh_due_us() const { return last_draw_us_ + kRefreshUs; }
  // Draws what changed now.
  void draw(int64_t now_us);
  // Takes the terminal's size afresh and repaints the whole screen (or the
  // notice when the terminal is too small).
  void resize(int64_t now_us);
  // The terminal forgot what it showed (the program was suspended): the
  // cursor and every cell are sent again on the next draw.
  void forget_shown();
  // Puts the terminal's own cursor shape back.
  void restore_cursor_shape() { writer_.set_cursor_shape(0); }

  bool too_small() const { return too_small_; }

 private:
  int pair_for(int fg, int bg);
  void draw_cursor();

  ScreenWriter& writer_;
  presenter::ColourMode mode_;
  bool too_small_ = false;
  bool dirty_ = true;
  bool shown_valid_ = false;
  int64_t last_draw_us_ = INT64_MIN / 2;
  uint8_t shown_[kScreenBytes] = {};
  int shown_cursor_ = -1;  // visibility last sent
  int shown_row_ = -1, shown_col_ = -1;  // the cursor's place last sent
  // Pairs by PC colours, foreground 0-15 over background 0-7.
  int pairs_[16][8] = {};
  int next_pair_ = 1;
};

}  // namespace platform
