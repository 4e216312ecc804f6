// The process's signals while a program runs. The handlers only record the
// signal and write to a pipe that the blocking waits watch; the polling
// points act on it. A crash cannot end in order: its handler puts the
// terminal back with async-signal-safe calls only and lets the signal take
// its course. Leaving puts back exactly the actions found on entering.
//
// One relay per process: the handlers are process-wide.
#pragma once
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <string>

#include "contract/ending_signals.h"
#include "contract/unique_fd.h"

namespace platform {

class SignalRelay {
 public:
  // Signals whose default action ends the process: each gets the orderly
  // end, status 128 + the signal.
  static constexpr const auto& kEnding = contract::kEndingSignals;
  // Signals that stop or dump the process: the crash restore, then their own
  // default action.
  static constexpr int kCrash[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGSYS};

  SignalRelay() = default;
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;
  ~SignalRelay() { uninstall(); }

  // Creates the pipes and installs the handlers. An ending signal other than
  // SIGTERM that is ignored on entry stays ignored (the shell's choice, as
  // for a background job's SIGINT). SIGPIPE and SIGXFSZ are ignored, so that
  // a driver that went away or a file past its size limit makes a call fail
  // instead of ending the process. On failure fills `why`.
  bool install(std::string* why);
  // Puts back the actions found by install() and closes the pipes.
  void uninstall();
  bool installed() const { return installed_; }

  // The first ending signal that came, or 0.
  int ending() const;
  // Whether the terminal was resized / a stop (Ctrl-Z) was asked for since
  // the last call; clears the record.
  bool take_resized();
  bool take_suspend();

  // Readable after any signal that came (until drained).
  int wake_fd() const { return wake_read_.get(); }
  // Readable after an ending signal; never drained.
  int ending_fd() const { return ending_read_.get(); }
  void drain_wake();

  // What the crash handler writes to standard output and the terminal modes
  // it sets on standard input while the terminal is taken.
  void set_crash_restore(const char* bytes, size_t len, const termios& modes);
  void set_terminal_taken(bool taken);

  // Stops the process as SIGTSTP's default action does, until continued.
  void stop_self();

 private:
  bool installed_ = false;
  contract::UniqueFd wake_read_, wake_write_, ending_read_, ending_write_;
};

}  // namespace platform
