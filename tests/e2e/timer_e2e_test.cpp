// The real tivantime in a terminal against a loaded simulated driver: logo,
// live measurement screen with a moving bar, and the end on a key.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

using e2e::value_of;

int count_of(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(TimerEndToEnd, LogoThenLiveFiguresThenKeyEnds) {
  tivan_test::TivandProcess drv({"--card", "sim"});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(BIN_DIR "/tivantime", {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(s.started());

  ASSERT_TRUE(s.wait_for("A simple timing package")) << s.dump();
  EXPECT_TRUE(s.wait_for("Press Any Key to Continue"));
  EXPECT_EQ(s.exit_status(), -1);  // waits on the logo

  s.send_text(" ");
  // Rows hold UTF-8 line characters, so texts are found within their rows.
  ASSERT_TRUE(s.wait_for("TIVAN Timer")) << s.dump();
  ASSERT_TRUE(s.wait_for("Number of reads per test               = 005001", 10000)) << s.dump();
  EXPECT_NE(s.row(12).find("Number of reads per test"), std::string::npos) << s.dump();
  EXPECT_NE(s.row(9).find("Channel for read                       = 000"), std::string::npos);

  // Readings are bytes, times positive multiples of a tick's 1/18 s or zero.
  const std::string adc = value_of(s, 10);
  ASSERT_EQ(adc.size(), 3u) << s.dump();
  EXPECT_LE(std::atoi(adc.c_str()), 255);
  const double rtime = std::atof(value_of(s, 13).c_str());
  EXPECT_GE(rtime, 0.0);
  EXPECT_LT(rtime, 10.0) << s.dump();
  const std::string screen = s.dump();
  EXPECT_EQ(screen.find("inf"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("nan"), std::string::npos) << screen;

  // Tests go on: the test number grows and the bar moves.
  const long first = std::atol(value_of(s, 11).c_str());
  const std::string bar = s.row(7);
  bool moved = false;
  long later = first;
  for (int i = 0; i < 100 && !moved; ++i) {
    later = std::atol(value_of(s, 11).c_str());
    moved = later > first && s.row(7) != bar;
    if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(moved) << s.dump();
  EXPECT_GE(count_of(s.row(7), "\u2593"), 1) << s.dump();  // the dark shade blocks

  s.send_text("q");
  ASSERT_TRUE(s.wait_exit(10000)) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

// A driver that answers the presence call and then never a read: the timer
// screen with "Wait. . " reaches the terminal at once, though the first read
// waits its 2 s; then the test's placeholders show.
class PresenceOnlyDriver {
 public:
  explicit PresenceOnlyDriver(const std::string& runtime) {
    const std::string dir = runtime + "/tivan";
    ::mkdir(dir.c_str(), 0700);
    listen_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/driver.sock", dir.c_str());
    ok_ = listen_ >= 0 && ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(listen_, 8) == 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~PresenceOnlyDriver() {
    stop_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  bool ok() const { return ok_; }

 private:
  void serve() {
    std::vector<int> conns;
    while (!stop_) {
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (int c : conns) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) conns.push_back(c);
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        uint8_t frame[16];
        if (::recv(fds[i].fd, frame, sizeof frame, 0) != 16) continue;
        if (frame[0] != 0 || frame[1] != 0) continue;  // a read: never answered
        frame[4] = 0x17;                               // CX: the signature
        frame[5] = 0x7A;
        ::send(fds[i].fd, frame, sizeof frame, MSG_NOSIGNAL);
      }
    }
    for (int c : conns) ::close(c);
  }

  int listen_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TimerEndToEnd, ItsScreenShowsAtOnceWhileTheFirstReadWaits) {
  tivan_test::TempRuntimeDir dir;
  PresenceOnlyDriver drv(dir.path());
  ASSERT_TRUE(drv.ok());
  e2e::TmuxSession s(BIN_DIR "/tivantime", {{"XDG_RUNTIME_DIR", dir.path()}});
  ASSERT_TRUE(s.wait_for("Press Any Key to Continue")) << s.dump();
  const auto key = std::chrono::steady_clock::now();
  s.send_text(" ");
  ASSERT_TRUE(s.wait_for("Wait. . ", 5000)) << s.dump();
  // Before the first read's 2 s are over, which begin after the key: a
  // screen drawn after that read would come later (the rest of the 2 s is
  // the margin for tmux, looked at every 50 ms, and a loaded machine).
  EXPECT_LT(std::chrono::steady_clock::now() - key, std::chrono::milliseconds(1900));
  EXPECT_NE(s.dump().find("TIVAN Timer"), std::string::npos) << s.dump();
  ASSERT_TRUE(s.wait_for("ADC value read                         = ---", 6000)) << s.dump();
  s.send_text("q");
  ASSERT_TRUE(s.wait_exit(5000)) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

}  // namespace
