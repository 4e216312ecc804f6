// Reading the BIOS tick count does not refresh the terminal: a program that
// times a stretch with it does not time the drawing of its screen too.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

TEST(ClockRefreshE2E, TickCountReadingsDoNotRefreshTheScreen) {
  tivan_test::TempRuntimeDir dir;
  const std::string mark = dir.path() + "/reading";
  e2e::TmuxSession s(CLOCK_PROBE_BIN, {{"CLOCK_PROBE_MARK", mark}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_at(1, 1, "A")) << s.dump();
  s.send_text("x");
  // The probe reads the clock for about a second after the key: once it has
  // begun, and for a good part of that second, the screen still shows "A".
  ASSERT_TRUE(tivan_test::wait_until([&] { return access(mark.c_str(), F_OK) == 0; }, 5000));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.text_at(1, 1, 2), "A ") << s.dump();
  ASSERT_TRUE(s.wait_for_at(1, 1, "ABC", 5000)) << s.dump();
  s.send_text("x");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

}  // namespace
