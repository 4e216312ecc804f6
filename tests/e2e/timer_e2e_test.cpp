// The real tivantime in a terminal against a loaded simulated driver: logo,
// live measurement screen with a moving bar, and the end on a key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

}  // namespace
