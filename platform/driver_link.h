// The program's link to the resident driver: one connection, made on the
// first call and kept while the driver answers. A call waits at most the
// timeout; keys and ending signals (the watch's wake descriptors) end it
// only once it has waited kQuietMs, so that they never cost a healthy call.
// After any call that got no answer the connection is closed, since a late
// answer would put it out of step; the next call connects again. A kept
// connection found gone gets one fresh connection and the call once more,
// for a driver that was unloaded and loaded again. After a call that timed
// out, or whose connect waited for a driver that took no connection, calls
// fail at once for kHoldOffUs, but for one call in kProbeGapUs, which tries
// with the short timeout kQuietMs: a driver that has stopped costs a
// program one timeout, then one short wait per probe, not one per call.
#pragma once
#include <cstdint>
#include <functional>

#include "contract/driver_socket.h"
#include "contract/unique_fd.h"

namespace platform {

// The rules by which a call gives up, shared by the real and the fake
// machine.
namespace call_rules {
// Long enough for the slowest real conversion, short enough for the user.
constexpr int kTimeoutMs = ipc::kCallTimeoutMs;
// How long a call waits before a key or an ending signal may end it.
constexpr int kQuietMs = 250;
// How long calls fail at once after one timed out...
constexpr int64_t kHoldOffUs = 1000000;
// ...but for one call in this long, which tries, waiting at most kQuietMs
// (so that keys stay live): the first sample due after a timeout still
// asks the driver, and the first one after it is back is taken.
constexpr int64_t kProbeGapUs = 500000;
}  // namespace call_rules

// After a timeout, which calls fail at once and which try; times on a
// monotonic clock. The real and the fake machine both follow it.
class CallHoldOff {
 public:
  bool holding(int64_t now_us) const { return now_us < until_us_; }
  // The longest a call made now may wait for its answer in milliseconds:
  // call_rules::kTimeoutMs, kQuietMs for a probe during the hold-off, or 0
  // (fail at once). A call that is let through is taken as made.
  int allowed_ms(int64_t now_us) {
    int ms = call_rules::kTimeoutMs;
    if (holding(now_us)) {
      if (now_us - last_try_us_ < call_rules::kProbeGapUs) return 0;
      ms = call_rules::kQuietMs;
    }
    last_try_us_ = now_us;
    return ms;
  }
  void timed_out(int64_t now_us) {
    until_us_ = now_us + call_rules::kHoldOffUs;
    last_try_us_ = now_us;  // the next probe counts from its end
  }
  void clear() { until_us_ = INT64_MIN; }

 private:
  int64_t until_us_ = INT64_MIN;
  int64_t last_try_us_ = INT64_MIN / 2;
};

class DriverLink {
 public:
  // A connected descriptor, or -1 when no driver can be reached.
  using Connect = std::function<int()>;
  // One register call over a connected descriptor (ipc::call's contract).
  using Call =
      std::function<ipc::CallStatus(int fd, uint16_t regs[8], int timeout_ms, const ipc::Watch&)>;
  // The monotonic clock in microseconds.
  using Clock = std::function<int64_t()>;

  static constexpr int kTimeoutMs = call_rules::kTimeoutMs;

  explicit DriverLink(Connect connect, Call call = default_call(), int timeout_ms = kTimeoutMs,
                      Clock clock = default_clock())
      : connect_(std::move(connect)),
        call_(std::move(call)),
        timeout_ms_(timeout_ms),
        clock_(std::move(clock)) {}

  // Raises the call: regs change only when it returns kAnswered; kGone also
  // stands for no driver to connect to, kTimedOut for a connect that waited
  // in vain and for a call failed at once during the hold-off.
  ipc::CallStatus call(uint16_t regs[8], const ipc::Watch& watch = {});

  bool connected() const { return fd_.valid(); }
  void close() { fd_.reset(); }
  // Closes the connection and connects anew at once (unless calls are held
  // off): the driver keeps nothing of the old one's for the new one.
  void reconnect();

  static Call default_call();
  static Clock default_clock();

 private:
  // Connects; kAnswered when connected, else as call() fails.
  ipc::CallStatus connect_now();
  Connect connect_;
  Call call_;
  int timeout_ms_;
  Clock clock_;
  CallHoldOff hold_off_;
  contract::UniqueFd fd_;
};

}  // namespace platform
