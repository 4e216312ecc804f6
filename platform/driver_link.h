// The program's link to the resident driver: one connection, made on the
// first call and kept while the driver answers. A call waits at most the
// timeout, and ends early when a wake descriptor (a key, an ending signal)
// turns readable. After any call that got no answer the connection is closed,
// since a late answer would put it out of step; the next call connects
// again. A kept connection found gone gets one fresh connection and the call
// once more, for a driver that was unloaded and loaded again.
#pragma once
#include <cstdint>
#include <functional>
#include <span>

#include "contract/driver_socket.h"
#include "contract/unique_fd.h"

namespace platform {

class DriverLink {
 public:
  // A connected descriptor, or -1 when no driver can be reached.
  using Connect = std::function<int()>;
  // One register call over a connected descriptor (ipc::call's contract).
  using Call = std::function<ipc::CallStatus(int fd, uint16_t regs[8], int timeout_ms,
                                             std::span<const int> wake)>;

  // Long enough for the slowest real conversion, short enough for the user.
  static constexpr int kTimeoutMs = ipc::kCallTimeoutMs;

  explicit DriverLink(Connect connect, Call call = default_call(), int timeout_ms = kTimeoutMs)
      : connect_(std::move(connect)), call_(std::move(call)), timeout_ms_(timeout_ms) {}

  // Raises the call: regs change only when it returns kAnswered; kGone also
  // stands for no driver to connect to.
  ipc::CallStatus call(uint16_t regs[8], std::span<const int> wake);

  bool connected() const { return fd_.valid(); }
  void close() { fd_.reset(); }

  static Call default_call();

 private:
  Connect connect_;
  Call call_;
  int timeout_ms_;
  contract::UniqueFd fd_;
};

}  // namespace platform
