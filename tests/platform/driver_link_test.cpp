// The driver link through a scripted connector and call, and over a real
// socket pair whose driver end never answers.
#include "platform/driver_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <vector>

namespace {

using ipc::CallStatus;
using platform::DriverLink;

// Descriptors handed out by the connector are real (pipes' read ends), so
// that the link's closing them can be checked.
struct Script {
  std::deque<bool> connects;       // whether each connect succeeds
  std::deque<CallStatus> answers;  // each call's outcome
  int attempts = 0, connected = 0, calls = 0;
  int last_timeout_ms = -1;  // that the last call was given
  std::vector<int> fds;

  int64_t now_us = 0;      // the link's monotonic clock
  int64_t connect_us = 0;  // how long each connect takes

  DriverLink link(int timeout_ms = 2000) {
    return DriverLink(
        [this] {
          ++attempts;
          now_us += connect_us;
          const bool ok = !connects.empty() && connects.front();
          if (!connects.empty()) connects.pop_front();
          if (!ok) return -1;
          int p[2];
          if (pipe(p) != 0) return -1;
          close(p[1]);
          fds.push_back(p[0]);
          ++connected;
          return p[0];
        },
        [this](int, uint16_t regs[8], int given_ms, const ipc::Watch&) {
          ++calls;
          last_timeout_ms = given_ms;
          const CallStatus st = answers.empty() ? CallStatus::kGone : answers.front();
          if (!answers.empty()) answers.pop_front();
          if (st == CallStatus::kAnswered)
            regs[2] = 0x7A17;
          else
            regs[2] = 0xDEAD;  // scribbled on: must not reach the caller
          return st;
        },
        timeout_ms, [this] { return now_us; });
  }
};

bool open_fd(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(DriverLink, KeepsTheConnectionWhileTheDriverAnswers) {
  Script s;
  s.connects = {true};
  s.answers = {CallStatus::kAnswered, CallStatus::kAnswered};
  DriverLink link = s.link();
  uint16_t regs[8] = {};
  EXPECT_EQ(link.call(regs, {}), CallStatus::kAnswered);
  EXPECT_EQ(regs[2], 0x7A17);
  EXPECT_EQ(link.call(regs, {}), CallStatus::kAnswered);
  EXPECT_EQ(s.connected, 1);
  EXPECT_TRUE(link.connected());
}

TEST(DriverLink, FailedCallsCloseTheConnectionAndOnlyAGoneKeptOneIsRetried) {
  struct {
    const char* what;
    std::deque<bool> connects;
    std::deque<CallStatus> answers;  // after a first answered call
    CallStatus result;
    int connects_made, calls_made;
  } const cases[] = {
      {"reloaded driver",
       {true, true},
       {CallStatus::kGone, CallStatus::kAnswered},
       CallStatus::kAnswered,
       2,
       3},
      {"driver unloaded", {true, false}, {CallStatus::kGone}, CallStatus::kGone, 1, 2},
      {"gone again after reconnecting",
       {true, true},
       {CallStatus::kGone, CallStatus::kGone},
       CallStatus::kGone,
       2,
       3},
      {"no answer in time", {true}, {CallStatus::kTimedOut}, CallStatus::kTimedOut, 1, 2},
      {"a key came", {true}, {CallStatus::kInterrupted}, CallStatus::kInterrupted, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    s.connects = c.connects;
    s.answers = c.answers;
    s.answers.push_front(CallStatus::kAnswered);
    DriverLink link = s.link();
    uint16_t regs[8] = {};
    ASSERT_EQ(link.call(regs, {}), CallStatus::kAnswered);
    uint16_t sent[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint16_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(link.call(words, {}), c.result);
    EXPECT_EQ(s.connected, c.connects_made);
    EXPECT_EQ(s.calls, c.calls_made);
    if (c.result != CallStatus::kAnswered) {
      EXPECT_EQ(std::vector<uint16_t>(words, words + 8), std::vector<uint16_t>(sent, sent + 8));
      EXPECT_FALSE(link.connected());
      for (int fd : s.fds) EXPECT_FALSE(open_fd(fd)) << fd;  // closed, none left open
    }
  }
}

TEST(DriverLink, AFreshConnectionThatFailsIsNotRetriedAndTheNextCallConnectsAgain) {
  Script s;
  s.connects = {false, true, true};
  s.answers = {CallStatus::kGone, CallStatus::kAnswered};
  DriverLink link = s.link();
  uint16_t regs[8] = {};
  EXPECT_EQ(link.call(regs, {}), CallStatus::kGone);  // nothing to connect to
  EXPECT_EQ(s.calls, 0);
  EXPECT_EQ(link.call(regs, {}), CallStatus::kGone);  // fresh and gone at once
  EXPECT_EQ(s.calls, 1);
  EXPECT_EQ(link.call(regs, {}), CallStatus::kAnswered);
  EXPECT_EQ(s.connected, 2);
}

// A call that timed out makes the calls of the next second fail at once,
// without a connection or a call; then one call tries again.
// After a timeout calls fail at once for a second, but for one in every
// half second, which tries with the short timeout; one answered ends it.
TEST(DriverLink, AfterATimeoutCallsFailAtOnceButForAShortProbe) {
  Script s;
  s.connects = {true, true, true};
  s.answers = {CallStatus::kTimedOut, CallStatus::kTimedOut, CallStatus::kAnswered,
               CallStatus::kAnswered};
  DriverLink link = s.link();
  uint16_t regs[8] = {};
  EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);
  EXPECT_EQ(s.last_timeout_ms, 2000);
  s.now_us = 499999;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);
  EXPECT_EQ(s.calls, 1);
  s.now_us = 500000;
  EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);  // a probe, timed out again
  EXPECT_EQ(s.calls, 2);
  EXPECT_EQ(s.last_timeout_ms, platform::call_rules::kQuietMs);
  s.now_us = 999999;
  EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);  // held off
  EXPECT_EQ(s.calls, 2);
  s.now_us = 1000000;  // still held off by the probe's timeout: another probe
  EXPECT_EQ(link.call(regs, {}), CallStatus::kAnswered);
  EXPECT_EQ(s.last_timeout_ms, platform::call_rules::kQuietMs);
  EXPECT_EQ(link.call(regs, {}), CallStatus::kAnswered);  // over: the whole timeout
  EXPECT_EQ(s.last_timeout_ms, 2000);
  EXPECT_EQ(s.calls, 4);
  EXPECT_EQ(s.connected, 3);
}

// A stopped driver's backlog fills up with the connections of the calls that
// timed out; a connect then waits its whole timeout in vain, and is held off
// like a call that timed out. A connect refused at once is not.
TEST(DriverLink, AConnectThatWaitedInVainIsHeldOffLikeATimeout) {
  Script s;
  s.connects = {false, false, true};
  s.answers = {CallStatus::kAnswered};
  DriverLink link = s.link();
  uint16_t regs[8] = {};
  s.connect_us = 2000000;
  EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);
  s.now_us += 499999;
  EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);
  EXPECT_EQ(s.attempts, 1);  // held off: no connect
  s.now_us += 500001;
  s.connect_us = 100;
  EXPECT_EQ(link.call(regs, {}), CallStatus::kGone);  // refused at once
  EXPECT_EQ(link.call(regs, {}), CallStatus::kAnswered);
  EXPECT_EQ(s.attempts, 3);
}

// Over a real socket: a driver that takes the call and never answers makes
// it time out; a wake descriptor ends the wait at once.
TEST(DriverLink, SilentDriverTimesOutAndAWakeDescriptorInterrupts) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  int next = pair[0];
  DriverLink link([&] { return std::exchange(next, -1); }, DriverLink::default_call(), 100);
  uint16_t regs[8] = {};
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(link.call(regs, {}), CallStatus::kTimedOut);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(100));
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(open_fd(pair[0]));

  int pair2[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair2), 0);
  next = pair2[0];
  int wake[2];
  ASSERT_EQ(pipe(wake), 0);
  ASSERT_EQ(write(wake[1], "k", 1), 1);
  DriverLink slow([&] { return std::exchange(next, -1); }, DriverLink::default_call(), 60000);
  const int fds[1] = {wake[0]};
  EXPECT_EQ(slow.call(regs, ipc::Watch{fds}), CallStatus::kInterrupted);
  EXPECT_FALSE(slow.connected());
  close(pair[1]);
  close(pair2[1]);
  close(wake[0]);
  close(wake[1]);
}

}  // namespace
