// Signals taken as reads of a descriptor (signalfd) instead of handlers: the
// driver's end, the viewer's end and resize. While it is open its signals
// are blocked; closing it puts back the signal mask it found.
#pragma once
#include <signal.h>

#include <span>
#include <string>

#include "contract/unique_fd.h"

namespace contract {

class SignalFd {
 public:
  SignalFd() = default;
  ~SignalFd() { close(); }
  SignalFd(const SignalFd&) = delete;
  SignalFd& operator=(const SignalFd&) = delete;

  // Blocks the signals and opens the descriptor on them; false, with the
  // reason and the mask as it was, when either fails.
  bool open(std::span<const int> signals, std::string* why);
  void close();
  int fd() const { return fd_.get(); }
  bool valid() const { return fd_.valid(); }
  // The next pending signal, or 0 when none is.
  int take();

 private:
  UniqueFd fd_;
  sigset_t old_{};
  bool blocked_ = false;
};

// Whether a signal's action is to be ignored (as a shell leaves SIGINT for a
// background job); a query that fails counts as not ignored.
bool ignored(int sig);

// The locale of the environment, with UTF-8 for the characters where the
// environment's locale is not UTF-8 and the system has C.UTF-8 (the
// terminal programs draw in UTF-8), and numbers always in the C form.
void use_utf8_locale();

}  // namespace contract
