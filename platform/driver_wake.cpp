#include "platform/driver_wake.h"

#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/mono_clock.h"

namespace platform {

bool DriverWake::open(WakeOn on, int timeout_ms) {
  fd_.reset();
  std::string why;  // a wait without a wake-up still works: nothing to report
  contract::UniqueFd conn = ipc::connect_to(ipc::Endpoint::kControl, timeout_ms, &why);
  std::string answer;
  if (!conn ||
      ipc::control(conn.get(),
                   std::string(on == WakeOn::kEdges ? contract::kWakeRequest
                                                    : contract::kWakeReadingRequest),
                   &answer, timeout_ms) != ipc::CallStatus::kAnswered ||
      answer != contract::kWakingAnswer)
    return false;
  fd_ = std::move(conn);
  return true;
}

bool DriverWake::take() {
  if (!fd_) return false;
  for (;;) {
    char buf[64];
    const ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    fd_.reset();  // hung up, or failed
    return false;
  }
}

void TriggerWakeup::begin(DriverLink& link, WakeOn on) {
  on_ = on;
  waiting_ = true;
  woken_ = false;
  if (on == WakeOn::kEdges) link.reconnect();
  open();
}

void TriggerWakeup::end() {
  waiting_ = false;
  woken_ = false;
  wake_.close();
}

bool TriggerWakeup::available() {
  if (!waiting_) return false;
  if (!wake_.is_open() && contract::mono_us() >= retry_us_) open();
  return wake_.is_open();
}

void TriggerWakeup::ready() {
  wake_.take();  // closed when the driver hung up: the next query tells
  woken_ = true;
}

bool TriggerWakeup::take_woken() {
  const bool woken = woken_;
  woken_ = false;
  return woken;
}

// Briefly, so that keys stay live; once a second at most.
void TriggerWakeup::open() {
  retry_us_ = contract::mono_us() + 1000000;
  wake_.open(on_, call_rules::kQuietMs);
}

}  // namespace platform
