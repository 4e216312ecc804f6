// The command's side of the control socket: the requests `tivand --status`,
// `--set-trigger` and `--unload` make of the loaded driver.
#pragma once
#include <optional>
#include <string>

#include "contract/unique_fd.h"

namespace tivand {

// What a caller says when the driver gives no answer in time.
extern const char kNoAnswer[];

// One control request to the loaded driver, over a connection of its own;
// `fd`, when given, receives the connection (for a caller that waits on).
// Returns the answer, or nullopt with the reason when no driver answers
// within the control timeout.
std::optional<std::string> ask_driver(const std::string& request, std::string* why,
                                      contract::UniqueFd* fd = nullptr);

// `tivand --status`: the driver's summary line with its socket, then the
// card's lines; the exit status.
int report_status();
// `tivand --set-trigger MODE`; the exit status.
int request_trigger(const std::string& mode);
// `tivand --unload`: asks the driver to unload and waits until its
// connection ends (by then its sockets are gone and a new driver may be
// loaded); the exit status.
int unload_driver();

}  // namespace tivand
