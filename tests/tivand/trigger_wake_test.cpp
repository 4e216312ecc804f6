// The real daemon with a file trigger: what a connection keeps of the
// input's pulses, and the wake-up a waiting program sleeps on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "tests/support/tivand_process.h"

namespace {

using tivan_test::TempRuntimeDir;
using tivan_test::TivandProcess;

void put(const std::string& path, const char* v) {
  std::ofstream(path, std::ios::trunc) << v;
}

// The news the driver sent on a wake-up within timeout_ms ("" for none).
std::string news(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) != 1) return "";
  char buf[64];
  const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "hung up";
}

class TriggerWake : public ::testing::Test {
 protected:
  void SetUp() override {
    put(path, "0\n");
    drv.emplace(std::vector<std::string>{"--card", "fixed:4", "--trigger", "file:" + path},
                TIVAND_BIN, dir.path());
    ASSERT_TRUE(drv->started()) << drv->log();
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  contract::UniqueFd connect(ipc::Endpoint e) {
    std::string why;
    contract::UniqueFd fd = ipc::connect_to(e, 5000, &why);
    EXPECT_TRUE(fd) << why;
    return fd;
  }
  contract::UniqueFd wake(std::string_view request = contract::kWakeRequest) {
    contract::UniqueFd fd = connect(ipc::Endpoint::kControl);
    std::string answer;
    EXPECT_EQ(ipc::control(fd.get(), std::string(request), &answer, 5000),
              ipc::CallStatus::kAnswered);
    EXPECT_EQ(answer, contract::kWakingAnswer);
    return fd;
  }
  // The trigger answer on a connection: 1 on, 0 off, -1 failed.
  static int query(int fd) {
    uint16_t r[8] = {kTivanTrigger, 0, 0, kDriverSignature, 0, 0, 0, 0};
    if (ipc::call(fd, r, 5000) != ipc::CallStatus::kAnswered || (r[kRegCflag] & kCarryFlag))
      return -1;
    return r[kRegBx] == 0 ? 1 : 0;
  }
  TempRuntimeDir dir;
  const std::string path = dir.path() + "/trig";
  std::optional<TivandProcess> drv;
};

// A pulse is kept for the connections that were there when it came, never
// for one made after it; a wake-up tells of it once, and one asked for
// after it tells of nothing.
TEST_F(TriggerWake, APulseCountsOnlyForConnectionsAndWaitsBegunBeforeIt) {
  contract::UniqueFd before = connect(ipc::Endpoint::kDriver);
  EXPECT_EQ(query(before.get()), 0);
  contract::UniqueFd waiting = wake();
  EXPECT_EQ(news(waiting.get(), 200), "");

  put(path, "1\n");
  EXPECT_EQ(news(waiting.get(), 3000), contract::kEdgeNews);
  put(path, "0\n");
  contract::UniqueFd after_wake;
  contract::UniqueFd after;
  // Once the driver has seen the input off again.
  ASSERT_TRUE(tivan_test::wait_until(
      [&] {
        after = connect(ipc::Endpoint::kDriver);
        return query(after.get()) == 0;
      },
      3000));
  after_wake = wake();

  EXPECT_EQ(query(after.get()), 0);   // made after the pulse: off
  EXPECT_EQ(query(before.get()), 1);  // there before it: on, once
  EXPECT_EQ(query(before.get()), 0);
  EXPECT_EQ(news(waiting.get(), 200), "");
  EXPECT_EQ(news(after_wake.get(), 200), "");

  // The next pulse wakes both waiters.
  put(path, "1\n");
  EXPECT_EQ(news(waiting.get(), 3000), contract::kEdgeNews);
  EXPECT_EQ(news(after_wake.get(), 3000), contract::kEdgeNews);
  EXPECT_EQ(query(after.get()), 1);

  // The driver's end ends the wake-up.
  drv->stop();
  EXPECT_EQ(news(waiting.get(), 3000), "hung up");
}

// A program that shows the input is woken by its change either way, and
// by nothing while nothing changes (a fixed card's readings never do).
TEST_F(TriggerWake, AReadingWakeUpTellsOfEveryChangeAndOfNothingElse) {
  contract::UniqueFd edges = wake();
  contract::UniqueFd readings = wake(contract::kWakeReadingRequest);
  EXPECT_EQ(news(readings.get(), 1500), "");

  put(path, "1\n");
  EXPECT_EQ(news(readings.get(), 3000), contract::kReadingNews);
  EXPECT_EQ(news(edges.get(), 3000), contract::kEdgeNews);
  put(path, "0\n");
  EXPECT_EQ(news(readings.get(), 3000), contract::kReadingNews);
  EXPECT_EQ(news(edges.get(), 300), "");  // no on-edge
}

}  // namespace
