// The real tivanlog waiting for an external trigger on a real driver whose
// input is a file that a shell writes as users do (truncate, then write):
// a pulse from before the wait never starts it, one during it does, and the
// wait sleeps until then.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/cpu_ticks.h"
#include "tests/e2e/logger_run.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

using logger_e2e::slurp;
using namespace std::chrono_literals;

void write_input(const std::string& path, const char* text) {
  std::ofstream(path, std::ios::trunc) << text;
}

void pulse(const std::string& path, std::chrono::milliseconds width) {
  write_input(path, "1\n");
  std::this_thread::sleep_for(width);
  write_input(path, "0\n");
}

using TriggerWaitE2E = logger_e2e::LoggerRun;

TEST_F(TriggerWaitE2E, OnlyAPulseDuringTheWaitStartsTheRun) {
  const std::string input = dir + "/trig";
  write_input(input, "0\n");
  tivan_test::TivandProcess drv({"--card", logger_e2e::card_arg(), "--trigger", "file:" + input});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for("Press Any Key to Continue", 10000)) << s.dump();
  s.send_keys({"Space"});
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  s.send_text(log_path);
  s.send_keys({"Enter", "Enter", "Enter", "Enter"});
  s.send_text("2");
  s.send_keys({"Enter"});
  // A pulse while the form is up, on the connection the logger keeps.
  pulse(input, 20ms);
  std::this_thread::sleep_for(300ms);
  s.send_text("1");
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Waiting for External Trigger", 10000)) << s.dump();

  // Asleep meanwhile: asking the driver every millisecond would cost far more.
  const long ticks = e2e::ticks_during(pid_file, std::chrono::milliseconds(1500));
  ASSERT_GE(ticks, 0);
  EXPECT_LE(ticks, 10);
  EXPECT_EQ(s.cells(8, 36, 7), "Waiting") << s.dump();
  EXPECT_EQ(slurp(log_path), "");

  // A pulse shorter than a screen refresh starts it.
  pulse(input, 20ms);
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  EXPECT_EQ(slurp(log_path).size(), 90u) << s.dump();
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
}

// A wait for a value of channel 0 sleeps between the driver's new readings
// (a replay's rows, one a second) and starts on the row that has it.
TEST_F(TriggerWaitE2E, AValueWaitSleepsUntilChannelZeroReadsIt) {
  const std::string replay = dir + "/replay.dta";
  {
    std::ofstream out(replay, std::ios::binary);
    for (int row = 0; row < 4; ++row) {
      out << "00 00 0" << row;
      for (int k = 0; k < 16; ++k) out << (k == 0 && row == 3 ? "  009" : "  005");
      out << "\r\n";
    }
  }
  tivan_test::TivandProcess drv({"--card", "replay:" + replay, "--replay-pace", "rows"});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for("Press Any Key to Continue", 10000)) << s.dump();
  s.send_keys({"Space"});
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  s.send_text(log_path);
  s.send_keys({"Enter", "Enter", "Enter", "Enter"});
  s.send_text("1");
  s.send_keys({"Enter"});
  s.send_text("9");
  s.send_keys({"Enter"});
  s.send_text("1");
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Current Value for Trigger Channel = 005", 10000)) << s.dump();

  const long ticks = e2e::ticks_during(pid_file, std::chrono::milliseconds(1500));
  ASSERT_GE(ticks, 0);
  EXPECT_LE(ticks, 2);
  // The row with the value comes within the four rows' round.
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  EXPECT_EQ(slurp(log_path).size(), 90u) << s.dump();
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
}

}  // namespace
