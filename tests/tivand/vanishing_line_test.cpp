// The serving loop in process, with a GPIO trigger line whose chip goes
// away: its event descriptor hangs up, which must cost no CPU while it is
// gone, and the line comes back from the loop's once-a-second check.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "tests/support/tivand_process.h"
#include "tivand/server.h"
#include "tivand/trigger_source.h"

namespace {

// A line whose edges come as events through a pipe, as a GPIO chip's do;
// unplug() closes the pipe's far end, as a chip that goes away does.
class PipeLine : public tivand::GpioLine {
 public:
  PipeLine() { EXPECT_EQ(pipe(pipe_), 0); }
  ~PipeLine() override {
    close(pipe_[0]);
    if (pipe_[1] >= 0) close(pipe_[1]);
  }
  void rise() {
    value_ = 1;
    EXPECT_EQ(write(pipe_[1], "r", 1), 1);
  }
  // The serving loop may let the line go at once: nothing is touched after.
  void unplug() {
    gone_ = true;
    const int end = pipe_[1];
    pipe_[1] = -1;
    close(end);
  }
  int value() override {
    errno = ENODEV;
    return gone_ ? -1 : value_.load();
  }
  int event_fd() override { return pipe_[0]; }
  int read_active_edges() override {
    char buf[64];
    const ssize_t n = read(pipe_[0], buf, sizeof buf);
    return n > 0 ? static_cast<int>(n) : -1;
  }

 private:
  int pipe_[2] = {-1, -1};
  std::atomic<int> value_{0};
  std::atomic<bool> gone_{false};
};

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

TEST(VanishingLine, AHungUpLineCostsNothingAndIsOpenedAgain) {
  tivan_test::TempRuntimeDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);

  auto first = std::make_unique<PipeLine>();
  PipeLine* line = first.get();
  std::atomic<PipeLine*> again{nullptr};
  const uint8_t values[16] = {};
  tivand::FixedCard card(values);
  card.attach_trigger(std::make_unique<tivand::GpioTrigger>(
      std::move(first), "gpio:fake:1", [&again]() -> std::unique_ptr<tivand::GpioLine> {
        auto l = std::make_unique<PipeLine>();
        again = l.get();
        return l;
      }));
  tivand::Sockets s;
  std::string why;
  ASSERT_EQ(tivand::open_sockets(&s, &why), tivand::OpenResult::kOk) << why;
  std::thread loop([&] { tivand::serve(&s, card); });

  contract::UniqueFd wake = ipc::connect_to(ipc::Endpoint::kControl, 5000, &why);
  EXPECT_TRUE(wake) << why;
  std::string answer;
  EXPECT_EQ(ipc::control(wake.get(), std::string(contract::kWakeRequest), &answer, 5000),
            ipc::CallStatus::kAnswered);

  line->unplug();
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // Gone, and nobody querying: the loop sleeps.
  EXPECT_LT(cpu_seconds() - before, 0.2);
  // Opened again by the check alone: its edges wake a waiter.
  EXPECT_NE(again.load(), nullptr);
  if (PipeLine* back = again.load()) {
    back->rise();
    pollfd p{wake.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 3000), 1);
  }

  contract::UniqueFd ctl = ipc::connect_to(ipc::Endpoint::kControl, 5000, &why);
  EXPECT_TRUE(ctl) << why;
  ipc::control(ctl.get(), std::string(contract::kUnloadRequest), &answer, 5000);
  loop.join();
}

}  // namespace
