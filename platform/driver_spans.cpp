/*
 * Makes one status request on the driver's control socket and hands the caller the channel spans
 * from the answer.
 */
#include "platform/driver_spans.h"

#include <cstring>
#include <string>

#include "contract/control.h"
#include "contract/driver_socket.h"

namespace platform {

void read_driver_spans(char* out, size_t cap) {
  if (cap == 0) return;
  // Set first, so that a failed call or spans too long leave an empty string.
  out[0] = '\0';
  std::string why;  // no spans shown without a driver: nothing to report
  contract::UniqueFd conn = ipc::connect_to(ipc::Endpoint::kControl, ipc::kCallTimeoutMs, &why);
  std::string answer;
  if (!conn || ipc::control(conn.get(), std::string(contract::kStatusRequest), &answer,
                            ipc::kCallTimeoutMs) != ipc::CallStatus::kAnswered)
    return;
  const std::string spans = contract::spans_in_status(answer);
  // Strictly less, to leave room for the zero: 8 characters need a cap of 9.
  if (spans.size() < cap) std::memcpy(out, spans.c_str(), spans.size() + 1);
}

}  // namespace platform
