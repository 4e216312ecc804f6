/*
 * Delivers blocked signals as records read from a non-blocking descriptor, and sets up the locale.
 * Opening saves the signal mask before it makes the descriptor, and closing restores that mask.
 */
#include "contract/signal_fd.h"

#include <langinfo.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace contract {

bool SignalFd::open(std::span<const int> signals, std::string* why) {
  // Without this, a second open would save a mask that already blocks the earlier signals.
  close();
  sigset_t set;
  sigemptyset(&set);
  for (int sig : signals) sigaddset(&set, sig);
  if (sigprocmask(SIG_BLOCK, &set, &old_) != 0) {
    *why = std::string("cannot block the signals: ") + std::strerror(errno);
    return false;
  }
  blocked_ = true;
  fd_.reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!fd_) {
    // Kept because the calls in close() may change errno.
    const int e = errno;
    close();
    *why = std::string("cannot take the signals through a descriptor: ") + std::strerror(e);
    return false;
  }
  return true;
}

void SignalFd::close() {
  fd_.reset();
  if (blocked_) sigprocmask(SIG_SETMASK, &old_, nullptr);
  blocked_ = false;
}

int SignalFd::take() {
  signalfd_siginfo info;
  ssize_t n;
  do {
    n = read(fd_.get(), &info, sizeof info);
  } while (n < 0 && errno == EINTR);
  // With nothing pending the read fails with EAGAIN and ends here as 0.
  if (n != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}

bool ignored(int sig) {
  struct sigaction old {};
  // A null new action only queries the current one.
  return sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

void use_utf8_locale() {
  std::setlocale(LC_ALL, "");
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  // Numbers as the files and the other programs write them: 3.3, not 3,3.
  std::setlocale(LC_NUMERIC, "C");
}

}  // namespace contract
