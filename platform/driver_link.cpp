#include "platform/driver_link.h"

#include <cstring>

namespace platform {

DriverLink::Call DriverLink::default_call() {
  return [](int fd, uint16_t regs[8], int timeout_ms, std::span<const int> wake) {
    return ipc::call(fd, regs, timeout_ms, wake);
  };
}

ipc::CallStatus DriverLink::call(uint16_t regs[8], std::span<const int> wake) {
  for (;;) {
    const bool kept = fd_.valid();
    if (!kept) {
      fd_.reset(connect_());
      if (!fd_.valid()) return ipc::CallStatus::kGone;
    }
    uint16_t words[8];
    std::memcpy(words, regs, sizeof words);
    const ipc::CallStatus status = call_(fd_.get(), words, timeout_ms_, wake);
    if (status == ipc::CallStatus::kAnswered) {
      std::memcpy(regs, words, sizeof words);
      return status;
    }
    fd_.reset();
    if (status != ipc::CallStatus::kGone || !kept) return status;
  }
}

}  // namespace platform
