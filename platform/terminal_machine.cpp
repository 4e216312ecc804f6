// The real machine: video memory shown on the terminal, the keyboard read
// from the terminal and decoded into PC codes, the system clock, the driver
// link, and an orderly end on every way out. Each job is a unit of its own;
// this file only ties them to the terminal's descriptors.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/signal_fd.h"
#include "platform/clock.h"
#include "platform/curses_terminal.h"
#include "platform/display.h"
#include "platform/driver_link.h"
#include "platform/driver_spans.h"
#include "platform/driver_wake.h"
#include "platform/key_input.h"
#include "platform/machine.h"
#include "platform/row_writer.h"
#include "platform/run.h"
#include "platform/signal_relay.h"
#include "platform/video.h"

namespace platform {

namespace {

[[noreturn]] void unusable(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

// The terminal's keyboard, display and process end, the driver link (whose
// waits the keys and signals end) and the clock (whose readings are polling
// points for signals); the file system is RealFiles.
class TerminalMachine : public KeyPort, public ClockPort, public DriverPort, public DisplayPort {
 public:
  TerminalMachine() : link_([this] { return connect_driver(); }) {}

  void start();
  void show_first_screen() { resize(); }
  void finish();

  bool key_ready() override;
  int read_key() override;
  bool wait_key(int64_t deadline_us) override;
  int64_t local_us() override;

  int utc_offset(int64_t local_us) override {
    return static_cast<int>(contract::zone_offset_at_local(local_us));
  }

  bool driver_call(uint16_t regs[8]) override;

  void begin_trigger_wait(WakeOn on) override { wakeup_.begin(link_, on); }
  void end_trigger_wait() override { wakeup_.end(); }
  bool trigger_wake() override { return wakeup_.available(); }

  void driver_spans(char* out, size_t cap) override { read_driver_spans(out, cap); }

  void beep() override { screen_.beep(); }

  void present() override {
    if (display_) display_->mark_dirty();
  }

  void leave_message(const char* text) override {
    std::snprintf(message_, sizeof message_, "%s", text);
  }

  [[noreturn]] void exit(int status) override {
    finish();
    std::exit(status);
  }

 private:
  // Connects to the driver, keeping the reason of a failure for the end.
  int connect_driver();
  // The screen says only that the driver is not found or failed; why the
  // last connection could not be made (no driver loaded, the folder open to
  // others, a peer of another user) is told on standard error once the
  // screen is restored, with the hint to load the driver where none is.
  void report_driver_problem() const;

  void end_on_signal() {
    if (relay_.ending() != 0) exit(128 + relay_.ending());
  }

  void handle_signals() {
    end_on_signal();
    if (relay_.take_resized()) resize();
    if (relay_.take_suspend()) suspend();
  }

  // Waits shorter than this go on the poll's timeout.
  static constexpr int64_t kShortWaitUs = 50000;

  // Draws the screen when it changed and the refresh rate allows; returns
  // `wait_us` (-1: without end), cut to when a refresh that is not due yet
  // may be drawn.
  int64_t wait_with_refresh_us(int64_t wait_us);

  // Waits up to timeout_us (-1: without end, 0: not at all) for input, a
  // signal or (with `timer`) the deadline timer, then reads what the
  // terminal sent and decodes it. Returns whether the timer turned readable.
  bool take_input(int64_t timeout_us, bool timer);
  // take_input(0) without a poll: reads what the terminal has sent so far.
  void pull_input();
  void read_terminal(size_t want);
  bool wait_key_relative(int64_t deadline_us);

  void resize() {
    if (screen_.active()) display_->resize(mono_us());
  }
  void suspend();

  // The screen refresh while a driver call waits.
  class Refresh : public ipc::WaitWork {
   public:
    explicit Refresh(std::optional<Display>& display) : display_(display) {}
    int due_in_ms() override {
      if (!display_ || !display_->dirty()) return -1;
      const int64_t left = display_->refresh_due_us() - mono_us();
      return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    void run() override { display_->draw(mono_us()); }

   private:
    std::optional<Display>& display_;
  };

  SignalRelay relay_;
  CursesTerminal screen_;
  std::optional<Display> display_;
  KeyInput keys_;
  contract::LocalTime clock_;
  DeadlineTimer timer_;
  DriverLink link_;
  Refresh refresh_{display_};
  TriggerWakeup wakeup_;        // during a trigger wait, where the driver gives one
  std::string driver_problem_;  // why the last connection failed, if it did
  char message_[256] = {};
  bool key_cut_call_ = false;
  bool finished_ = false;
};

bool TerminalMachine::key_ready() {
  key_cut_call_ = false;
  handle_signals();
  take_input(0, false);
  display_->refresh_if_due(mono_us());
  return keys_.ready();
}

int TerminalMachine::read_key() {
  key_cut_call_ = false;
  for (;;) {
    handle_signals();
    take_input(0, false);
    if (keys_.ready()) return keys_.pop();
    if (display_->dirty()) display_->draw(mono_us());
    take_input(keys_.esc_wait_us(mono_us()), false);
  }
}

bool TerminalMachine::wait_key(int64_t deadline_us) {
  key_cut_call_ = false;
  handle_signals();
  // Input already sent is seen by the wait's poll at once.
  if (keys_.ready()) return true;
  if (wakeup_.take_woken()) return false;
  // A short wait (a trigger wait's rest) on the poll's own timeout, with no
  // timer to set and read; a longer one on an absolute timer, whose span
  // is measured now, so a clock set meanwhile neither stretches nor
  // shortens it.
  if (deadline_us - clock_.local_us() <= kShortWaitUs || !timer_.arm(clock_, deadline_us))
    return wait_key_relative(deadline_us);
  if (timer_.passed()) {
    timer_.disarm();
    return false;
  }
  for (;;) {
    const bool timer_ready = take_input(wait_with_refresh_us(keys_.esc_wait_us(mono_us())), true);
    handle_signals();
    if (keys_.ready()) {
      timer_.disarm();
      return true;
    }
    if (wakeup_.take_woken()) {
      timer_.disarm();
      return false;
    }
    if (timer_ready && timer_.expired()) return false;
  }
}

int64_t TerminalMachine::local_us() {
  // No refresh here: a program that reads the clock to time something
  // would time the drawing too. The keyboard polls refresh.
  end_on_signal();
  return clock_.local_us();
}

bool TerminalMachine::driver_call(uint16_t regs[8]) {
  end_on_signal();
  // A key that ended a call fails the calls after it until the program
  // looks at the keyboard, so that it answers the key at once.
  if (key_cut_call_) return false;
  // Input sent before the call is not read first (one system call less
  // per call): it may end only a call that outlasts the quiet time, as
  // input that comes while the call waits does.
  // What the program wrote goes out now if the refresh rate allows, and
  // while the call waits once it does.
  if (display_->dirty()) display_->refresh_if_due(mono_us());
  const int wake[2] = {keys_.wake_fd(STDIN_FILENO), relay_.ending_fd()};
  const ipc::CallStatus status =
      link_.call(regs, ipc::Watch{wake, call_rules::kQuietMs, &refresh_});
  end_on_signal();
  if (status == ipc::CallStatus::kInterrupted) key_cut_call_ = true;
  return status == ipc::CallStatus::kAnswered;
}

int TerminalMachine::connect_driver() {
  std::string why;
  const int fd = ipc::connect_driver(&why, DriverLink::kTimeoutMs);
  driver_problem_ = fd < 0 ? why : std::string();
  return fd;
}

void TerminalMachine::report_driver_problem() const {
  if (driver_problem_.empty()) return;
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, driver_problem_.c_str());
  if (driver_problem_.compare(0, sizeof ipc::kNoDriverLoaded - 1, ipc::kNoDriverLoaded) == 0)
    std::fprintf(stderr, "%s: load the driver with tivand (see tivand --help)\n",
                 program_invocation_short_name);
}

int64_t TerminalMachine::wait_with_refresh_us(int64_t wait_us) {
  if (!display_->dirty()) return wait_us;
  const int64_t now = mono_us();
  const int64_t due = display_->refresh_due_us();
  if (now >= due) {
    display_->draw(now);
    return wait_us;
  }
  return wait_us < 0 || due - now < wait_us ? due - now : wait_us;
}

void TerminalMachine::read_terminal(size_t want) {
  uint8_t buf[256];
  if (want > keys_.room()) want = keys_.room();
  if (want > sizeof buf) want = sizeof buf;
  const ssize_t got = read(STDIN_FILENO, buf, want);
  if (got > 0) {
    keys_.feed(buf, static_cast<size_t>(got), mono_us());
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    exit(128 + SIGHUP);  // the terminal has gone
  }
}

void TerminalMachine::pull_input() {
  int pending = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &pending) != 0) {
    if (errno != EINTR) exit(128 + SIGHUP);  // a terminal that hung up answers EIO
    pending = 0;
  }
  if (pending > 0 && keys_.room() > 0) read_terminal(static_cast<size_t>(pending));
  keys_.decode(mono_us());
}

bool TerminalMachine::take_input(int64_t timeout_us, bool timer) {
  if (timeout_us == 0 && !timer) {
    pull_input();
    return false;
  }
  const bool room = keys_.room() > 0;
  if (!room) timeout_us = 0;
  pollfd fds[4] = {{room ? STDIN_FILENO : -1, POLLIN, 0},
                   {relay_.wake_fd(), POLLIN, 0},
                   {timer ? timer_.fd() : -1, POLLIN, 0},
                   {wakeup_.poll_fd(), POLLIN, 0}};
  timespec ts;
  timespec* tp = nullptr;
  if (timeout_us >= 0) {
    ts.tv_sec = timeout_us / 1000000;
    ts.tv_nsec = (timeout_us % 1000000) * 1000;
    tp = &ts;
  }
  const int n = ppoll(fds, 4, tp, nullptr);
  if (n > 0 && (fds[1].revents & POLLIN)) relay_.drain_wake();
  if (n > 0 && fds[3].revents != 0) wakeup_.ready();
  if (n > 0 && fds[0].revents != 0) read_terminal(keys_.room());
  keys_.decode(mono_us());
  return n > 0 && fds[2].revents != 0;
}

// Without a timer: the span timed on the monotonic clock with poll timeouts.
bool TerminalMachine::wait_key_relative(int64_t deadline_us) {
  DeadlineSpan span;
  span.start(deadline_us, clock_.local_us(), mono_us());
  for (;;) {
    handle_signals();
    if (keys_.ready()) return true;
    if (wakeup_.take_woken()) return false;
    const int64_t now = mono_us();
    if (span.passed(now)) return false;
    int64_t wait = span.left_us(now);
    const int64_t esc = keys_.esc_wait_us(now);
    if (esc >= 0 && esc < wait) wait = esc;
    take_input(wait_with_refresh_us(wait), false);
  }
}

TerminalMachine terminal;
RealFiles real_files;

void restore_at_exit() {
  terminal.finish();
}

void TerminalMachine::start() {
  // The locale first, so that ncursesw writes UTF-8; a terminal program
  // started with a non-UTF-8 locale still gets UTF-8 where the system has it.
  contract::use_utf8_locale();

  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
    unusable("standard input and output must be a terminal");
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') unusable("TERM is not set, the terminal type is unknown");

  std::string why;
  if (!timer_.open(&why)) unusable(why);
  // Ours before ncurses starts, so that it installs none of its own.
  if (!relay_.install(&why)) unusable(why);

  keys_.set_esc_delay_us(keyboard::esc_delay_ms(std::getenv("ESCDELAY")) * 1000LL);
  if (!screen_.start(term, &why)) {
    relay_.uninstall();
    unusable(why);
  }
  std::atexit(restore_at_exit);
  display_.emplace(screen_, screen_.colour_mode());
  keys_.set_key_table(screen_.key_table());
  const std::string& restore = screen_.crash_restore();
  relay_.set_crash_restore(restore.data(), restore.size(), screen_.shell_modes());
  relay_.set_terminal_taken(true);
  screen_.enter_modes();
}

void TerminalMachine::finish() {
  if (finished_) return;
  finished_ = true;
  // Rows still queued get a moment to reach the disk, never longer; those
  // left are told of once the terminal is back.
  const size_t rows_lost = row_writer().drain(kExitWaitUs) ? 0 : row_writer().rows_queued();
  if (screen_.active()) {
    // The last screen goes out before the terminal is given back: on a
    // terminal without an alternate screen it is what stays there.
    if (display_->dirty()) display_->draw(mono_us());
    relay_.set_terminal_taken(false);
    display_->restore_cursor_shape();
    screen_.finish(video.cursor_row);
  }
  wakeup_.end();
  link_.close();
  relay_.uninstall();
  if (message_[0] != '\0') {
    std::fputs(message_, stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
  report_driver_problem();
  if (rows_lost > 0)
    std::fprintf(stderr, "%s: %zu %s not stored: the disk did not take %s within %lld ms\n",
                 program_invocation_short_name, rows_lost, rows_lost == 1 ? "row was" : "rows were",
                 rows_lost == 1 ? "it" : "them", static_cast<long long>(kExitWaitUs / 1000));
}

void TerminalMachine::suspend() {
  if (!screen_.active()) return;
  relay_.set_terminal_taken(false);
  display_->restore_cursor_shape();
  screen_.leave_modes();
  relay_.stop_self();
  screen_.resume();
  relay_.set_terminal_taken(true);
  screen_.enter_modes();
  display_->forget_shown();
  resize();
}

}  // namespace

[[noreturn]] void run_program(int (*main_routine)()) {
  terminal.start();
  install_machine(Machine{&terminal, &terminal, &terminal, &real_files, &terminal});
  terminal.show_first_screen();
  terminal.exit(main_routine());
}

}  // namespace platform
