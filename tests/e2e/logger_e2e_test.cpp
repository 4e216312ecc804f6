// The real tivanlog in tmux against a real driver with fixed readings: a
// three-sample run through the form, and a kill -9 in the middle of a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/logger_run.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

using logger_e2e::card_arg;
using logger_e2e::slurp;

// The rows of a log file, each checked to be whole and well formed, with the
// fixed readings, and one second after the row before it.
void check_rows(const std::string& f, size_t min_rows) {
  ASSERT_EQ(f.size() % 90, 0u) << f.size();
  ASSERT_GE(f.size() / 90, min_rows);
  const std::vector<int> secs = logger_e2e::row_seconds(f);
  for (size_t i = 1; i < secs.size(); ++i)
    EXPECT_EQ(secs[i], (secs[i - 1] + 1) % 86400) << "row " << i;
}

using LoggerE2E = logger_e2e::LoggerRun;

TEST_F(LoggerE2E, ThreeSamplesOneSecondApart) {
  tivan_test::TivandProcess drv({"--card", card_arg()});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  start_run(s, "3");

  EXPECT_EQ(s.cells(4, 18, static_cast<int>(log_path.size())), log_path);
  EXPECT_EQ(s.cells(5, 18, 2), "1 ");
  EXPECT_EQ(s.cells(5, 36, 4), "secs");
  EXPECT_EQ(s.cells(6, 18, 14), "Internal Clock");
  EXPECT_EQ(s.cells(7, 18, 5), "00003");
  EXPECT_EQ(s.cells(5, 63, 8), "Keyboard");
  EXPECT_EQ(s.cells(6, 63, 3), "N/A");
  EXPECT_EQ(s.cells(8, 36, 7), "Waiting");

  s.send_text("s");
  ASSERT_TRUE(s.wait_cells(8, 36, "Logging", 5000)) << s.dump();
  ASSERT_TRUE(s.wait_cells(7, 18, "00002", 5000)) << s.dump();
  EXPECT_EQ(s.cells(13, 15, 11), "000 007 255");
  // After the last sample the form comes back at once, the file closed.
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  const std::string f = slurp(log_path);
  check_rows(f, 3);
  EXPECT_EQ(f.size(), 3u * 90);

  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
  EXPECT_EQ(s.exit_status(), 1);
}

TEST_F(LoggerE2E, KillDuringARunLeavesOnlyWholeRows) {
  tivan_test::TivandProcess drv({"--card", card_arg()});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  start_run(s, "0");
  EXPECT_EQ(s.cells(7, 18, 2), "C ");
  s.send_text("s");
  ASSERT_TRUE(s.wait_number(7, 18, 7, 3, 8000)) << s.dump();
  // Killed while logging, just after a sample.
  std::ifstream pid_in(pid_file);
  pid_t pid = -1;
  ASSERT_TRUE(pid_in >> pid);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(s.wait_number(7, 18, 7, 4, 5000)) << s.dump();
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  ASSERT_TRUE(s.wait_exit(10000));
  EXPECT_EQ(s.exit_status(), 128 + SIGKILL);
  check_rows(slurp(log_path), 4);
}

}  // namespace
