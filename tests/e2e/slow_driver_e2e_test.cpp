// The real tivanlog on a real driver that takes 100-150 ms to answer
// (stopped and continued in turn) while keys are typed: a key never fails a
// call that is only slow, so no sample is lost.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/logger_run.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

using namespace std::chrono_literals;
using SlowDriverE2E = logger_e2e::LoggerRun;

TEST_F(SlowDriverE2E, KeysTypedWhileEachCallTakesOver100MsFailNone) {
  tivan_test::TivandProcess drv({"--card", logger_e2e::card_arg()});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  start_run(s, "0");
  s.send_text("s");
  ASSERT_TRUE(s.wait_cells(8, 36, "Logging", 5000)) << s.dump();

  std::atomic<bool> stop{false};
  std::thread slow([&] {
    while (!stop) {
      kill(drv.pid(), SIGSTOP);
      std::this_thread::sleep_for(120ms);
      kill(drv.pid(), SIGCONT);
      // Long enough for the driver to run on a loaded machine: a call then
      // waits about 120 ms, never near the 250 ms after which a key ends it.
      std::this_thread::sleep_for(30ms);
    }
    kill(drv.pid(), SIGCONT);
  });
  int drv_err = 0;
  for (int i = 0; i < 25; ++i) {  // 5 s of keys that do nothing while logging
    s.send_text("x");
    std::this_thread::sleep_for(200ms);
    drv_err += s.cells(8, 36, 7) != "Logging";
  }
  stop = true;
  slow.join();
  EXPECT_EQ(drv_err, 0) << s.dump();
  s.send_text("q");
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
  // A row for every second of the run.
  const std::vector<int> secs = logger_e2e::row_seconds(logger_e2e::slurp(log_path));
  ASSERT_GE(secs.size(), 4u);
  for (size_t i = 1; i < secs.size(); ++i) EXPECT_EQ(secs[i], (secs[i - 1] + 1) % 86400) << i;
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
}

}  // namespace
