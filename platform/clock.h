// The clocks and the wait for a deadline. Local time is the realtime clock
// plus the zone offset (contract/local_time.h); a deadline in local time is met on an absolute
// realtime timer (no poll-timeout slack), which a clock change cancels so
// that the wait can measure the rest of its span again.
#pragma once
#include <cstdint>
#include <ctime>
#include <string>

#include "contract/local_time.h"
#include "contract/mono_clock.h"
#include "contract/unique_fd.h"

namespace platform {

using contract::mono_us;

// A wait's span, measured when the wait began and kept on the monotonic
// clock: a clock set back or forward meanwhile neither stretches nor
// shortens it.
class DeadlineSpan {
 public:
  void start(int64_t deadline_local_us, int64_t now_local_us, int64_t now_mono_us) {
    end_mono_us_ = now_mono_us + (deadline_local_us - now_local_us);
  }
  bool passed(int64_t now_mono_us) const { return now_mono_us >= end_mono_us_; }
  int64_t left_us(int64_t now_mono_us) const { return end_mono_us_ - now_mono_us; }
  // Where the span ends on the realtime clock as it reads now.
  int64_t realtime_end_ns(int64_t now_real_ns, int64_t now_mono_us) const {
    return now_real_ns + (end_mono_us_ - now_mono_us) * 1000;
  }

 private:
  int64_t end_mono_us_ = 0;
};

// An absolute realtime timer (timerfd) for a local deadline.
class DeadlineTimer {
 public:
  bool open(std::string* why);
  int fd() const { return fd_.get(); }

  // Arms the timer for the deadline; the span is measured now.
  bool arm(contract::LocalTime& clock, int64_t deadline_local_us);
  // After fd() turned readable: whether the deadline has come. When the
  // clock was set instead, the timer is armed again for the rest of the span
  // on the new clock and false is returned.
  bool expired();
  // Stops the timer; where that fails, the timer is replaced by a new one.
  void disarm();
  // Whether the span armed for has passed on the monotonic clock.
  bool passed() const { return span_.passed(mono_us()); }

 private:
  bool set(int64_t real_ns);
  contract::UniqueFd fd_;
  DeadlineSpan span_;
};

}  // namespace platform
