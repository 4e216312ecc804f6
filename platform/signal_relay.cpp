/*
 * Turns signals that arrive at arbitrary moments into flags and readable descriptors that ordinary
 * code can poll. The state is at file scope because a handler is given only the signal number.
 * install() prepares that state before the first handler goes in, and uninstall() takes the
 * handlers out before it closes the pipes. For crashes, set_crash_restore() must come before
 * set_terminal_taken(true), because it clears the taken flag.
 */
#include "platform/signal_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "contract/signal_fd.h"

namespace platform {

namespace {

volatile sig_atomic_t ending_signal = 0;
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t suspend_asked = 0;
volatile sig_atomic_t wake_fd_for_handler = -1;
volatile sig_atomic_t ending_fd_for_handler = -1;

char crash_restore[512];
size_t crash_restore_len = 0;
termios crash_modes;
volatile sig_atomic_t terminal_taken = 0;

// The write end does not block, so with a full pipe the byte is dropped; the pipe is readable by
// then, which is all a waiter needs.
void poke(int fd) {
  if (fd < 0) return;
  const char c = 0;
  [[maybe_unused]] ssize_t n = write(fd, &c, 1);
}

void on_signal(int sig) {
  // write() may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  if (sig == SIGWINCH) {
    resized = 1;
  } else if (sig == SIGTSTP) {
    suspend_asked = 1;
  } else {
    // The first ending signal decides the exit status: SIGTERM after SIGINT leaves SIGINT
    // recorded.
    if (ending_signal == 0) ending_signal = sig;
    poke(ending_fd_for_handler);
  }
  // Comes after the flags are set, so a waiter that wakes finds the reason already recorded.
  poke(wake_fd_for_handler);
  errno = saved;
}

void on_crash(int sig) {
  if (terminal_taken) {
    [[maybe_unused]] ssize_t n = write(STDOUT_FILENO, crash_restore, crash_restore_len);
    tcsetattr(STDIN_FILENO, TCSANOW, &crash_modes);
  }
  // SA_NODEFER leaves the signal unblocked here, so raise() takes the default action at once.
  signal(sig, SIG_DFL);
  raise(sig);
}

// The actions found on entering, by signal number.
constexpr int kMaxSignal = 65;
struct sigaction saved_actions[kMaxSignal];
bool saved[kMaxSignal];
// The handler the relay set, by signal number: leaving puts the found action
// back only where this one is still in place.
void (*set_handlers[kMaxSignal])(int);

bool save(int sig) {
  if (sig <= 0 || sig >= kMaxSignal) return false;
  // Saves only once until uninstall(), so that a repeated call cannot record the relay's own
  // handler as the found action.
  if (!saved[sig]) {
    if (sigaction(sig, nullptr, &saved_actions[sig]) != 0) return false;
    saved[sig] = true;
  }
  return true;
}

bool catch_signal(int sig, void (*handler)(int), int flags) {
  if (!save(sig)) return false;
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  if (sigaction(sig, &sa, nullptr) != 0) return false;
  set_handlers[sig] = handler;
  return true;
}

bool pipe_pair(contract::UniqueFd* read_end, contract::UniqueFd* write_end) {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  read_end->reset(fds[0]);
  write_end->reset(fds[1]);
  return true;
}

}  // namespace

bool SignalRelay::install(std::string* why) {
  if (installed_) return true;
  if (!pipe_pair(&wake_read_, &wake_write_) || !pipe_pair(&ending_read_, &ending_write_)) {
    *why = std::string("cannot create a pipe: ") + std::strerror(errno);
    wake_read_.reset();
    wake_write_.reset();
    return false;
  }
  ending_signal = 0;
  resized = 0;
  suspend_asked = 0;
  wake_fd_for_handler = wake_write_.get();
  ending_fd_for_handler = ending_write_.get();
  // Set before the handlers go in, because uninstall() returns early without it and could not undo
  // a partial installation.
  installed_ = true;

  bool ok = true;
  for (int sig : kEnding) {
    if (sig != SIGTERM && contract::ignored(sig)) continue;
    // The call stands left of && so that it still runs after an earlier failure.
    ok = catch_signal(sig, on_signal, 0) && ok;
  }
  ok = catch_signal(SIGWINCH, on_signal, SA_RESTART) && ok;
  if (!contract::ignored(SIGTSTP)) ok = catch_signal(SIGTSTP, on_signal, 0) && ok;
  for (int sig : kCrash) ok = catch_signal(sig, on_crash, SA_RESETHAND | SA_NODEFER) && ok;
  for (int sig : {SIGPIPE, SIGXFSZ}) ok = catch_signal(sig, SIG_IGN, 0) && ok;
  if (!ok) {
    *why = std::string("cannot install the signal handlers: ") + std::strerror(errno);
    uninstall();
    return false;
  }
  return true;
}

void SignalRelay::uninstall() {
  if (!installed_) return;
  terminal_taken = 0;
  for (int sig = 1; sig < kMaxSignal; ++sig) {
    if (!saved[sig]) continue;
    // A handler someone set since stays theirs; where the query fails the
    // found action is put back.
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == set_handlers[sig])
      sigaction(sig, &saved_actions[sig], nullptr);
    saved[sig] = false;
    set_handlers[sig] = nullptr;
  }
  // The found actions are back by now, so on_signal cannot write to a descriptor number that was
  // closed and reused.
  wake_fd_for_handler = -1;
  ending_fd_for_handler = -1;
  wake_read_.reset();
  wake_write_.reset();
  ending_read_.reset();
  ending_write_.reset();
  installed_ = false;
}

int SignalRelay::ending() const {
  return ending_signal;
}

bool SignalRelay::take_resized() {
  // A signal landing between this test and the clearing merges with the one reported; one landing
  // later is kept for the next call.
  if (!resized) return false;
  resized = 0;
  return true;
}

bool SignalRelay::take_suspend() {
  if (!suspend_asked) return false;
  suspend_asked = 0;
  return true;
}

// Reads until the non-blocking pipe is empty. The flags stay set, so draining first and checking
// them afterwards loses no signal.
void SignalRelay::drain_wake() {
  char buf[64];
  while (wake_read_.valid() && read(wake_read_.get(), buf, sizeof buf) > 0) {
  }
}

void SignalRelay::set_crash_restore(const char* bytes, size_t len, const termios& modes) {
  // Keeps a crash during the copy from writing half-replaced bytes.
  terminal_taken = 0;
  crash_restore_len = len < sizeof crash_restore ? len : sizeof crash_restore;
  std::memcpy(crash_restore, bytes, crash_restore_len);
  crash_modes = modes;
}

void SignalRelay::set_terminal_taken(bool taken) {
  terminal_taken = taken ? 1 : 0;
}

void SignalRelay::stop_self() {
  // Stops by SIGTSTP with its default action, then puts the relay's handler
  // back; where the handler cannot be read, by SIGSTOP, which leaves it.
  struct sigaction ours {};
  if (sigaction(SIGTSTP, nullptr, &ours) != 0 || signal(SIGTSTP, SIG_DFL) == SIG_ERR) {
    raise(SIGSTOP);
    return;
  }
  raise(SIGTSTP);  // stops here until continued
  sigaction(SIGTSTP, &ours, nullptr);
}

}  // namespace platform
