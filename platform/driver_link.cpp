#include "platform/driver_link.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"

namespace platform {

DriverLink::Call DriverLink::default_call() {
  return [](int fd, uint16_t regs[8], int timeout_ms, const ipc::Watch& watch) {
    return ipc::call(fd, regs, timeout_ms, watch);
  };
}

DriverLink::Clock DriverLink::default_clock() {
  return [] { return mono_us(); };
}

ipc::CallStatus DriverLink::connect_now() {
  const int64_t start = clock_();
  fd_.reset(connect_());
  if (fd_.valid()) return ipc::CallStatus::kAnswered;
  // A connect is refused at once, or waits for a driver that takes no
  // connection (a stopped one, its backlog full): that wait is a call that
  // timed out, and is held off as one.
  const int64_t end = clock_();
  if (end - start < int64_t{call_rules::kQuietMs} * 1000) return ipc::CallStatus::kGone;
  hold_off_.timed_out(end);
  return ipc::CallStatus::kTimedOut;
}

void DriverLink::reconnect() {
  fd_.reset();
  if (!hold_off_.holding(clock_())) connect_now();
}

ipc::CallStatus DriverLink::call(uint16_t regs[8], const ipc::Watch& watch) {
  const int allowed_ms = hold_off_.allowed_ms(clock_());
  if (allowed_ms == 0) return ipc::CallStatus::kTimedOut;
  const int timeout_ms = std::min(timeout_ms_, allowed_ms);
  for (;;) {
    const bool kept = fd_.valid();
    if (!kept) {
      const ipc::CallStatus connected = connect_now();
      if (connected != ipc::CallStatus::kAnswered) return connected;
    }
    uint16_t words[8];
    std::memcpy(words, regs, sizeof words);
    const ipc::CallStatus status = call_(fd_.get(), words, timeout_ms, watch);
    if (status == ipc::CallStatus::kAnswered) {
      std::memcpy(regs, words, sizeof words);
      hold_off_.clear();
      return status;
    }
    fd_.reset();
    if (status == ipc::CallStatus::kTimedOut) hold_off_.timed_out(clock_());
    if (status != ipc::CallStatus::kGone || !kept) return status;
  }
}

}  // namespace platform
