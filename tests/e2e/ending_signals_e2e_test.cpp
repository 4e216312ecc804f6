// A signal whose default action would end the process ends tivanlog in
// order, as SIGTERM does: the terminal given back, the log file left with
// whole rows, the status 128 + the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

TEST(EndingSignalsE2E, Sigusr1DuringALogRunEndsInOrder) {
  tivan_test::TivandProcess drv({"--card", "fixed:5"});
  ASSERT_TRUE(drv.started()) << drv.log();
  const std::string dir = drv.runtime_dir();
  const std::string log = dir + "/usr1.dta", pid_file = dir + "/log.pid";
  e2e::TmuxSession s("sh -c 'echo $$ > " + pid_file + "; exec " BIN_DIR "/tivanlog'",
                     {{"XDG_RUNTIME_DIR", dir}});
  ASSERT_TRUE(s.wait_for("Press Any Key to Continue", 10000)) << s.dump();
  s.send_keys({"Space"});
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  s.send_text(log);
  s.send_keys({"Enter", "Enter", "Enter", "Enter", "Enter"});
  s.send_text("0");  // continuous
  s.send_keys({"Enter"});
  ASSERT_TRUE(s.wait_for("Press S to begin logging", 10000)) << s.dump();
  s.send_text("s");
  ASSERT_TRUE(s.wait_for("Logging", 5000)) << s.dump();
  EXPECT_TRUE(s.alternate_screen());

  pid_t pid = -1;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  ASSERT_TRUE(s.wait_exit(10000)) << s.dump();
  EXPECT_EQ(s.exit_status(), 128 + SIGUSR1);
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_TRUE(s.cursor_visible());
  EXPECT_EQ(std::filesystem::file_size(log) % 90, 0u);
}

}  // namespace
