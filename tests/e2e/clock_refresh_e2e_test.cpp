// Reading the BIOS tick count does not refresh the terminal: a program that
// times a stretch with it does not time the drawing of its screen too.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/e2e/tmux_session.h"

namespace {

TEST(ClockRefreshE2E, TickCountReadingsDoNotRefreshTheScreen) {
  e2e::TmuxSession s(CLOCK_PROBE_BIN);
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_at(1, 1, "A")) << s.dump();
  s.send_text("x");
  // The probe reads the clock for about a second after the key.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(s.text_at(1, 1, 2), "A ") << s.dump();
  ASSERT_TRUE(s.wait_for_at(1, 1, "ABC", 5000)) << s.dump();
  s.send_text("x");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

}  // namespace
