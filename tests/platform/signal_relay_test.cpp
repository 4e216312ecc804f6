// The signal relay in this process: what each kind of signal records, the
// pipes it wakes, what stays ignored, and that leaving puts back exactly the
// actions found.
#include "platform/signal_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using platform::SignalRelay;

bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void (*handler_of(int sig))(int) {
  struct sigaction sa {};
  sigaction(sig, nullptr, &sa);
  return sa.sa_handler;
}

void test_handler(int) {}
void other_handler(int) {}

// The relay keeps signals that came in ignored ignored: start from the
// default actions, whatever the test runner inherited.
void default_actions() {
  for (int sig : SignalRelay::kEnding) signal(sig, SIG_DFL);
  signal(SIGTSTP, SIG_DFL);
  signal(SIGWINCH, SIG_DFL);
}

TEST(SignalRelay, EveryEndingSignalIsRecordedAndWakesBothPipes) {
  default_actions();
  for (int sig : SignalRelay::kEnding) {
    SCOPED_TRACE(strsignal(sig));
    SignalRelay relay;
    std::string why;
    ASSERT_TRUE(relay.install(&why)) << why;
    EXPECT_EQ(relay.ending(), 0);
    EXPECT_FALSE(readable(relay.wake_fd()));
    raise(sig);
    EXPECT_EQ(relay.ending(), sig);
    EXPECT_TRUE(readable(relay.wake_fd()));
    EXPECT_TRUE(readable(relay.ending_fd()));
    relay.drain_wake();
    EXPECT_FALSE(readable(relay.wake_fd()));
    EXPECT_TRUE(readable(relay.ending_fd()));  // stays: the end is still due
    // A second one does not replace the first.
    raise(sig == SIGTERM ? SIGHUP : SIGTERM);
    EXPECT_EQ(relay.ending(), sig);
  }
}

TEST(SignalRelay, ResizeAndStopAreRecordedWithoutEnding) {
  default_actions();
  SignalRelay relay;
  std::string why;
  ASSERT_TRUE(relay.install(&why)) << why;
  raise(SIGWINCH);
  EXPECT_TRUE(readable(relay.wake_fd()));
  EXPECT_FALSE(readable(relay.ending_fd()));
  EXPECT_TRUE(relay.take_resized());
  EXPECT_FALSE(relay.take_resized());
  raise(SIGTSTP);
  EXPECT_TRUE(relay.take_suspend());
  EXPECT_FALSE(relay.take_suspend());
  EXPECT_EQ(relay.ending(), 0);
  EXPECT_FALSE(readable(relay.ending_fd()));
}

TEST(SignalRelay, LeavingPutsBackTheActionsFound) {
  default_actions();
  signal(SIGUSR1, test_handler);
  signal(SIGINT, SIG_IGN);  // as the shell leaves it for a background job
  signal(SIGUSR2, SIG_IGN);
  signal(SIGTERM, SIG_IGN);  // ignored or not, SIGTERM ends the program in order
  signal(SIGXFSZ, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  {
    SignalRelay relay;
    std::string why;
    ASSERT_TRUE(relay.install(&why)) << why;
    EXPECT_NE(handler_of(SIGUSR1), test_handler);
    EXPECT_EQ(handler_of(SIGINT), SIG_IGN);  // ignored ones stay ignored
    EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
    EXPECT_EQ(handler_of(SIGXFSZ), SIG_IGN);  // a write past the size limit fails instead
    EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
    raise(SIGINT);
    EXPECT_EQ(relay.ending(), 0);
    EXPECT_NE(handler_of(SIGTERM), SIG_IGN);
    raise(SIGTERM);
    EXPECT_EQ(relay.ending(), SIGTERM);
    // A handler set by someone else meanwhile is left in place on leaving.
    signal(SIGHUP, other_handler);
  }  // the destructor leaves
  EXPECT_EQ(handler_of(SIGHUP), other_handler);
  EXPECT_EQ(handler_of(SIGTERM), SIG_IGN);
  EXPECT_EQ(handler_of(SIGUSR1), test_handler);
  EXPECT_EQ(handler_of(SIGINT), SIG_IGN);
  EXPECT_EQ(handler_of(SIGXFSZ), SIG_DFL);
  EXPECT_EQ(handler_of(SIGPIPE), SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
}

// A pseudo-terminal of the test's own, so that no test touches the terminal
// it was started from; both ends closed with it.
class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name != nullptr) slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~Pty() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int slave() const { return slave_; }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A crash writes the restore text to standard output and the shell's
// terminal modes back onto standard input (here a pty of the test's own),
// then ends the process by the signal itself.
TEST(SignalRelay, CrashRestoresTheTerminalAndDiesOfTheSignal) {
  for (bool taken : {true, false}) {
    SCOPED_TRACE(taken ? "terminal taken" : "terminal not taken");
    Pty pty;
    ASSERT_GE(pty.slave(), 0) << std::strerror(errno);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave(), &before), 0);
    ASSERT_TRUE(before.c_lflag & ECHO);
    termios shell = before;  // the modes to put back: the fresh pty's, less echo
    shell.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(pty.slave(), STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      SignalRelay relay;
      std::string why;
      if (!relay.install(&why)) _exit(99);
      relay.set_crash_restore("RESTORED", 8, shell);
      relay.set_terminal_taken(taken);
      raise(SIGBUS);
      _exit(98);
    }
    close(out[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
    EXPECT_EQ(got, taken ? "RESTORED" : "");
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
    EXPECT_EQ((after.c_lflag & ECHO) == 0, taken);
  }
}

}  // namespace
