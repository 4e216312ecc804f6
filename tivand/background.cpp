#include "tivand/background.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "contract/unique_fd.h"
#include "tivand/control_client.h"
#include "tivand/load.h"
#include "tivand/server.h"

namespace tivand {

namespace {

using contract::UniqueFd;

// The parent's side of going into the background: success only once the
// driver answers the presence call. The wait ends early when the driver
// ends (its pidfd becomes readable).
int wait_until_answering(pid_t child) {
  std::string why;
  UniqueFd fd = ipc::connect_to(ipc::Endpoint::kDriver, ipc::kCallTimeoutMs, &why);
  if (fd) {
    UniqueFd child_fd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    const int wake[] = {child_fd.get()};
    uint16_t regs[REGISTER_WORDS] = {kTivanPresence, 0, 0, kDriverSignature, 0, 0, 0, 0};
    const ipc::CallStatus st = ipc::call(fd.get(), regs, ipc::kCallTimeoutMs, wake);
    if (st == ipc::CallStatus::kAnswered && regs[kRegCx] == kDriverSignature)
      return report_status();
    why = st == ipc::CallStatus::kInterrupted ? "the driver ended before it answered" : kNoAnswer;
  }
  std::fprintf(stderr, "tivand: %s\n", why.c_str());
  kill(child, SIGTERM);
  return 1;
}

// Says why a step of going into the background failed, while the streams
// still lead to its starter, and lets go of the sockets.
bool detach_failed(Sockets* s, const char* what) {
  std::fprintf(stderr, "tivand: %s: %s\n", what, std::strerror(errno));
  close_sockets(s);
  return false;
}

// The background driver's own session and working folder.
bool setsid_and_chdir(Sockets* s) {
  if (setsid() < 0) return detach_failed(s, "cannot start a session of its own");
  if (chdir("/") != 0) {
    // stays where it is; nothing depends on the working folder
  }
  return true;
}

// The background driver's standard streams lead nowhere: the terminal or pipe
// it was started from is not held open.
bool let_go_of_streams(Sockets* s) {
  const auto fail = [s](const char* what) { return detach_failed(s, what); };
  UniqueFd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd) return fail("cannot open /dev/null");
  for (int stream = 0; stream <= 2; ++stream)
    if (dup2(null_fd.get(), stream) < 0) return fail("cannot let go of its standard streams");
  return true;
}

// The child's side: detaches and serves; its exit status.
int serve_detached(Sockets* s, Card& card, const std::string& metrics_address) {
  // A driver that cannot detach ends; its starter then reports that it
  // ended before it answered.
  if (!setsid_and_chdir(s)) return 1;
  // Its threads start here, in the process that serves (a fork keeps
  // none); a port it cannot have is told on the starter's standard error.
  std::unique_ptr<Metrics> metrics;
  if (!start_metrics(metrics_address, &metrics)) {
    close_sockets(s);
    return 1;
  }
  if (!let_go_of_streams(s)) return 1;
  return serve(s, card, metrics.get()) ? 0 : 1;
}

}  // namespace

int serve_in_background(Sockets* s, Card& card, const std::string& metrics_address,
                        const sigset_t& old) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "tivand: cannot go into the background: %s\n", std::strerror(errno));
    close_sockets(s);
    return 1;
  }
  if (pid == 0) return serve_detached(s, card, metrics_address);
  // The child owns the sockets now: close without removing them.
  release_sockets(s);
  // Putting back the mask found cannot fail with a valid set; were it to,
  // the parent only waits for the answer and ends.
  (void)sigprocmask(SIG_SETMASK, &old, nullptr);
  return wait_until_answering(pid);
}

}  // namespace tivand
