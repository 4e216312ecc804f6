// The rows in flight: sent in order, each answered by the broker in its own
// time; the last row acknowledged is the end of the unbroken run of
// acknowledged rows, so that a restart after it loses nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace tivanpub {

class Window {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Window(int size) : size_(size) {}

  // Starts over after row `acked` (a new run, a resume): nothing in flight.
  void reset(int64_t acked);
  // Nothing in flight; the next row to send is the one after the last
  // acknowledged (a new connection sends them all again).
  void resend();

  // The next row to send, and whether the window has room for it.
  int64_t next() const { return next_; }
  bool room() const { return static_cast<int>(rows_.size()) < size_; }
  void sent(int mid, Clock::time_point at);

  enum class Answer { kNotOurs, kAccepted, kRefused };
  // The broker's answer to message mid; a refused row is still in flight
  // until resend().
  Answer answered(int mid, bool accepted, int64_t* row);

  int64_t acked() const { return acked_; }
  bool empty() const { return rows_.empty(); }
  // When the oldest row in flight was sent (empty(): none).
  Clock::time_point oldest() const { return rows_.front().at; }
  int64_t oldest_row() const { return rows_.front().row; }

 private:
  struct Row {
    int mid;
    int64_t row;
    Clock::time_point at;
    bool done;
  };
  int size_;
  int64_t acked_ = 0;
  int64_t next_ = 1;
  std::deque<Row> rows_;
};

}  // namespace tivanpub
