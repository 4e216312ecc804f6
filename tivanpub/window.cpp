/*
 * Tracks rows sent but not yet settled, moving acked_ only over an unbroken accepted front,
 * whatever order the answers come in.
 */
#include "tivanpub/window.h"

namespace tivanpub {

void Window::reset(int64_t acked) {
  acked_ = acked;
  resend();
}

void Window::resend() {
  rows_.clear();
  next_ = acked_ + 1;
}

void Window::sent(int mid, Clock::time_point at) {
  rows_.push_back({mid, next_++, at, false});
}

Window::Answer Window::answered(int mid, bool accepted, int64_t* row) {
  for (Row& r : rows_) {
    if (r.mid != mid || r.done) continue;
    *row = r.row;
    if (!accepted) return Answer::kRefused;
    r.done = true;
    // After row 3, accepting 5 first moves nothing; accepting 4 then takes acked_ to 5.
    while (!rows_.empty() && rows_.front().done) {
      acked_ = rows_.front().row;
      rows_.pop_front();
    }
    return Answer::kAccepted;
  }
  return Answer::kNotOurs;
}

}  // namespace tivanpub
