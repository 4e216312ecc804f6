// The machine of an unattended run: no terminal and no keyboard (standard
// input is never read, standard output never written), the system clock,
// the driver link and the log file. An ending signal is the run's Q: the
// run ends in order at the end of its pass and the program returns its
// status; a driver call that waits is cut short by it.
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "contract/driver_socket.h"
#include "contract/local_time.h"
#include "platform/clock.h"
#include "platform/driver_link.h"
#include "platform/driver_spans.h"
#include "platform/driver_wake.h"
#include "platform/machine.h"
#include "platform/row_writer.h"
#include "platform/run.h"
#include "platform/signal_relay.h"

namespace platform {

namespace {

class UnattendedMachine : public KeyPort, public ClockPort, public DriverPort, public DisplayPort {
 public:
  UnattendedMachine() : link_([this] { return connect_driver(); }) {}

  void start() {
    std::string why;
    if (!timer_.open(&why) || !relay_.install(&why)) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
      std::exit(1);
    }
  }

  // The only key is the Q of an ending signal.
  bool key_ready() override { return ending(); }

  int read_key() override {
    while (!ending()) wait_for(-1, false);
    return 'Q';
  }

  // Also ends, false, when the driver tells a trigger wait of an edge.
  bool wait_key(int64_t deadline_us) override {
    if (ending()) return true;
    if (wakeup_.take_woken()) return false;
    if (!timer_.arm(clock_, deadline_us)) return wait_relative(deadline_us);
    for (;;) {
      const bool timer_ready = wait_for(-1, true);
      if (ending()) {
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

  int64_t local_us() override { return clock_.local_us(); }
  int utc_offset(int64_t local_us) override {
    return static_cast<int>(contract::zone_offset_at_local(local_us));
  }

  bool driver_call(uint16_t regs[8]) override {
    const int wake[1] = {relay_.ending_fd()};
    return link_.call(regs, ipc::Watch{wake, call_rules::kQuietMs, nullptr}) ==
           ipc::CallStatus::kAnswered;
  }
  void driver_spans(char* out, size_t cap) override { read_driver_spans(out, cap); }
  void begin_trigger_wait(WakeOn on) override { wakeup_.begin(link_, on); }
  void end_trigger_wait() override { wakeup_.end(); }
  bool trigger_wake() override { return wakeup_.available(); }

  void present() override {}
  void beep() override {}
  void leave_message(const char* text) override { std::fprintf(stderr, "%s\n", text); }
  [[noreturn]] void exit(int status) override {
    finish();
    std::exit(status);
  }

 private:
  // Connects to the driver; why it cannot is told once for each new reason.
  int connect_driver() {
    std::string why;
    const int fd = ipc::connect_driver(&why, DriverLink::kTimeoutMs);
    if (fd < 0 && why != told_)
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    told_ = fd < 0 ? why : std::string();
    return fd;
  }

  bool ending() {
    if (relay_.take_suspend()) relay_.stop_self();
    return relay_.ending() != 0;
  }

  // Waits up to timeout_us (-1: without end) for a signal, the driver's
  // wake-up of a trigger wait or, with `timer`, the deadline timer; whether
  // the timer turned readable.
  bool wait_for(int64_t timeout_us, bool timer) {
    pollfd fds[3] = {{relay_.wake_fd(), POLLIN, 0},
                     {timer ? timer_.fd() : -1, POLLIN, 0},
                     {wakeup_.poll_fd(), POLLIN, 0}};
    timespec ts{static_cast<time_t>(timeout_us / 1000000),
                static_cast<long>((timeout_us % 1000000) * 1000)};
    const int n = ppoll(fds, 3, timeout_us >= 0 ? &ts : nullptr, nullptr);
    if (n > 0 && (fds[0].revents & POLLIN)) relay_.drain_wake();
    if (n > 0 && fds[2].revents != 0) wakeup_.ready();
    return n > 0 && fds[1].revents != 0;
  }

  // Without a timer: the span on the monotonic clock.
  bool wait_relative(int64_t deadline_us) {
    DeadlineSpan span;
    span.start(deadline_us, clock_.local_us(), mono_us());
    for (;;) {
      if (ending()) return true;
      if (wakeup_.take_woken()) return false;
      const int64_t now = mono_us();
      if (span.passed(now)) return false;
      wait_for(span.left_us(now), false);
    }
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    const size_t rows_lost = row_writer().drain(kExitWaitUs) ? 0 : row_writer().rows_queued();
    wakeup_.end();
    link_.close();
    relay_.uninstall();
    if (rows_lost > 0)
      std::fprintf(stderr, "%s: %zu %s not stored: the disk did not take %s within %lld ms\n",
                   program_invocation_short_name, rows_lost,
                   rows_lost == 1 ? "row was" : "rows were", rows_lost == 1 ? "it" : "them",
                   static_cast<long long>(kExitWaitUs / 1000));
  }

  SignalRelay relay_;
  contract::LocalTime clock_;
  DeadlineTimer timer_;
  DriverLink link_;
  TriggerWakeup wakeup_;  // during a trigger wait, where the driver gives one
  std::string told_;      // the reason last told why the driver cannot be reached
  bool finished_ = false;
};

UnattendedMachine unattended;
RealFiles unattended_files;

}  // namespace

[[noreturn]] void run_unattended(int (*main_routine)()) {
  unattended.start();
  install_machine(Machine{&unattended, &unattended, &unattended, &unattended_files, &unattended});
  unattended.exit(main_routine());
}

}  // namespace platform
