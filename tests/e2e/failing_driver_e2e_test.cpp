// The real tivandemo and tivantime when their driver goes away mid-run and
// comes back: no made-up readings while calls fail, the designed texts again
// with the first good answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

using tivan_test::TivandProcess;

std::unique_ptr<TivandProcess> load(const std::string& dir, const std::string& card) {
  return std::make_unique<TivandProcess>(
      std::vector<std::string>{"--card", card, "--trigger", "on"}, TIVAND_BIN, dir);
}

TEST(FailingDriverEndToEnd, DemoShowsDashesWhileTheDriverIsGone) {
  tivan_test::TempRuntimeDir dir;
  auto drv = load(dir.path(), "fixed:7");
  ASSERT_TRUE(drv->started()) << drv->log();
  e2e::TmuxSession s(BIN_DIR "/tivandemo", {{"XDG_RUNTIME_DIR", dir.path()}});
  ASSERT_TRUE(s.wait_for_at(10, 10, "Channel 0 =   7     Trigger ON ")) << s.dump();

  drv->stop();
  drv.reset();
  EXPECT_TRUE(s.wait_for_at(10, 10, "Channel 0 = ---     Trigger ---")) << s.dump();
  EXPECT_EQ(s.text_at(8, 10, 36), "TIVAN Demo Program - QUELLIN Version");

  drv = load(dir.path(), "fixed:42");
  ASSERT_TRUE(drv->started()) << drv->log();
  EXPECT_TRUE(s.wait_for_at(10, 10, "Channel 0 =  42     Trigger ON ")) << s.dump();
  s.send_text(" ");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

using e2e::value_of;

TEST(FailingDriverEndToEnd, TimerShowsNoFrequencyWhileTheDriverIsGone) {
  tivan_test::TempRuntimeDir dir;
  auto drv = load(dir.path(), "fixed:9");
  ASSERT_TRUE(drv->started()) << drv->log();
  e2e::TmuxSession s(BIN_DIR "/tivantime", {{"XDG_RUNTIME_DIR", dir.path()}});
  ASSERT_TRUE(s.wait_for("Press Any Key to Continue")) << s.dump();
  s.send_text(" ");
  ASSERT_TRUE(s.wait_for("ADC value read                         = 009", 10000)) << s.dump();
  EXPECT_NE(value_of(s, 15).find(" Hz"), std::string::npos) << s.dump();

  drv->stop();
  drv.reset();
  ASSERT_TRUE(s.wait_for("ADC value read                         = ---", 10000)) << s.dump();
  // Figures of a test whose calls failed: none measured, nothing added.
  s.wait_for("Average read frequency                 = ---", 1000);
  EXPECT_EQ(value_of(s, 15).substr(0, 3), "---") << s.dump();
  EXPECT_EQ(value_of(s, 13), "0000.00000 secs") << s.dump();

  drv = load(dir.path(), "fixed:42");
  ASSERT_TRUE(drv->started()) << drv->log();
  ASSERT_TRUE(s.wait_for("ADC value read                         = 042", 10000)) << s.dump();
  s.send_text("q");
  ASSERT_TRUE(s.wait_exit(10000)) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

// A driver that stops (SIGSTOP) and never answers: after one timed-out call
// the calls fail at once for a second, so the placeholders show within a
// few seconds, and a key still ends the program at once.
TEST(FailingDriverEndToEnd, AStoppedDriverShowsPlaceholdersSoonAndAKeyEnds) {
  struct Case {
    const char* program;
    bool logo;
    int row, col;
    const char* live;
    const char* failed;
  } const cases[] = {
      {"tivandemo", false, 10, 10, "Channel 0 =   7", "Channel 0 = ---"},
      {"tivantime", true, 10, 7, "ADC value read                         = 007",
       "ADC value read                         = ---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    tivan_test::TempRuntimeDir dir;
    auto drv = load(dir.path(), "fixed:7");
    ASSERT_TRUE(drv->started()) << drv->log();
    e2e::TmuxSession s(std::string(BIN_DIR "/") + c.program, {{"XDG_RUNTIME_DIR", dir.path()}});
    if (c.logo) {
      ASSERT_TRUE(s.wait_for("Press Any Key to Continue")) << s.dump();
      s.send_text(" ");
    }
    ASSERT_TRUE(s.wait_cells(c.row, c.col, c.live, 10000)) << s.dump();
    ASSERT_EQ(kill(drv->pid(), SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(s.wait_cells(c.row, c.col, c.failed, 6000)) << s.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(4500));
    s.send_text("q");
    const auto key = std::chrono::steady_clock::now();
    ASSERT_TRUE(s.wait_exit(5000)) << s.dump();
    EXPECT_LT(std::chrono::steady_clock::now() - key, std::chrono::milliseconds(2500));
    EXPECT_EQ(s.exit_status(), 0);
    kill(drv->pid(), SIGCONT);
  }
}

}  // namespace
