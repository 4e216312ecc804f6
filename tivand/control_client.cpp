#include "tivand/control_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "contract/control.h"
#include "contract/driver_socket.h"

namespace tivand {

using contract::UniqueFd;

const char kNoAnswer[] = "the driver does not answer";

namespace {

// How long --unload waits for the driver's end: 10 s, or the milliseconds
// TIVAND_UNLOAD_WAIT_MS gives (the tests' shorter wait).
int unload_wait_ms() {
  const char* text = std::getenv("TIVAND_UNLOAD_WAIT_MS");
  char* end = nullptr;
  const long ms = text ? std::strtol(text, &end, 10) : 0;
  return ms > 0 && ms <= 60000 && *end == '\0' ? static_cast<int>(ms) : 10000;
}

// Whether the connection ends within wait_ms.
bool ends_within(int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  for (int waited = 0; waited < wait_ms; waited += 100) {
    int rc = poll(&p, 1, std::min(100, wait_ms - waited));
    if (rc < 0 && errno != EINTR) return false;
    if (rc > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ask_driver(const std::string& request, std::string* why, UniqueFd* fd) {
  UniqueFd conn = ipc::connect_to(ipc::Endpoint::kControl, ipc::kCallTimeoutMs, why);
  if (!conn) return std::nullopt;
  std::string answer;
  if (ipc::control(conn.get(), request, &answer, ipc::kCallTimeoutMs) !=
      ipc::CallStatus::kAnswered) {
    // Closing the connection withdraws the request: a driver that reads it
    // later finds its sender gone and drops it.
    *why = kNoAnswer;
    return std::nullopt;
  }
  if (fd) *fd = std::move(conn);
  return answer;
}

int report_status() {
  std::string why;
  auto answer = ask_driver(std::string(contract::kStatusRequest), &why);
  if (!answer) {
    std::printf("tivand: %s\n", why.c_str());
    return 1;
  }
  // The summary line, with the socket, then the card's lines as they come.
  const size_t eol = answer->find('\n');
  std::printf("tivand: driver loaded, %s, socket %s\n", answer->substr(0, eol).c_str(),
              ipc::socket_path().c_str());
  if (eol != std::string::npos) {
    std::string detail = answer->substr(eol + 1);
    if (!detail.empty() && detail.back() != '\n') detail += '\n';
    std::fputs(detail.c_str(), stdout);
  }
  return 0;
}

int request_trigger(const std::string& mode) {
  std::string why;
  auto answer = ask_driver(contract::trigger_request(mode), &why);
  if (!answer) {
    std::fprintf(stderr, "tivand: %s\n", why.c_str());
    return 1;
  }
  if (contract::is_error_answer(*answer)) {
    std::fprintf(stderr, "tivand: %s\n", answer->c_str());
    return 1;
  }
  std::printf("tivand: %s\n", answer->c_str());
  return 0;
}

int unload_driver() {
  std::string why;
  UniqueFd fd;
  if (!ask_driver(std::string(contract::kUnloadRequest), &why, &fd)) {
    std::fprintf(stderr, "tivand: %s\n", why.c_str());
    return 1;
  }
  const int wait_ms = unload_wait_ms();
  if (!ends_within(fd.get(), wait_ms)) {
    std::fprintf(stderr, "tivand: the driver did not end within %g s\n", wait_ms / 1000.0);
    return 1;
  }
  std::printf("tivand: driver unloaded\n");
  return 0;
}

}  // namespace tivand
