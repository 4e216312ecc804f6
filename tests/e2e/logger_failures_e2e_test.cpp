// The real tivanlog in tmux when things fail under it: the file size limit
// (whole rows and "FileErr"), a driver unloaded and loaded again during a run
// (rows only of the seconds with a driver, each one real) and a driver that
// stops answering (Q still ends the run at once).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/logger_run.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

using logger_e2e::card_arg;
using logger_e2e::row_seconds;
using logger_e2e::slurp;

// The second of the local day now.
int local_sod() {
  const time_t now = ::time(nullptr);
  tm t{};
  ::localtime_r(&now, &t);
  return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

using LoggerFailuresE2E = logger_e2e::LoggerRun;

// Under a file size limit of one 512-byte block the sixth row only partly
// fits: it is cut back, the status shows "FileErr" (from the next sample on,
// which hears of it from the writer), the run goes on, and the form reports
// "File Error". (SIGXFSZ is ignored, so the write fails with EFBIG instead of
// killing the program.)
TEST_F(LoggerFailuresE2E, FileSizeLimitLeavesWholeRowsAndFileErr) {
  if (getenv("TIVAN_EMULATED") != nullptr)
    GTEST_SKIP() << "qemu-user's own files (its /proc/self/maps) fall under the limit too";
  tivan_test::TivandProcess drv({"--card", card_arg()});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command("trap \"\" XFSZ; ulimit -f 1; "),
                     {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  start_run(s, "8");
  s.send_text("s");
  ASSERT_TRUE(s.wait_cells(8, 36, "FileErr", 15000)) << s.dump();
  EXPECT_EQ(s.cells(13, 15, 11), "000 007 255");
  // The run goes on to its last sample, then the form reports the error.
  ASSERT_TRUE(s.wait_for("File Error", 10000)) << s.dump();
  const std::vector<int> secs = row_seconds(slurp(log_path));
  ASSERT_EQ(secs.size(), 5u);
  for (size_t i = 1; i < secs.size(); ++i) EXPECT_EQ(secs[i], (secs[i - 1] + 1) % 86400);
  s.send_keys({"Space"});
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
  EXPECT_EQ(s.exit_status(), 1);
}

// The driver is unloaded for a few seconds of a continuous run and loaded
// again: the run goes on, the status shows "DrvErr " meanwhile, and the file
// holds rows only of seconds in which the driver answered, every one with
// the card's readings. Q ends the run, and the form says "Driver Error".
TEST_F(LoggerFailuresE2E, DriverUnloadedAndReloadedDuringARun) {
  auto drv =
      std::make_unique<tivan_test::TivandProcess>(std::vector<std::string>{"--card", card_arg()});
  ASSERT_TRUE(drv->started()) << drv->log();
  // The first driver's folder, which outlives it, serves the second.
  const std::string runtime = drv->runtime_dir();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", runtime}});
  start_run(s, "0");
  s.send_text("s");
  ASSERT_TRUE(s.wait_number(7, 18, 7, 2, 8000)) << s.dump();

  const int unload_sod = local_sod();
  ASSERT_EQ(drv->run({"--unload"}), 0);
  ASSERT_GE(drv->wait_end(10000), 0);
  ASSERT_TRUE(s.wait_cells(8, 36, "DrvErr ", 5000)) << s.dump();
  const std::string live_while_down = s.cells(13, 3, 8);
  // Nothing is to happen while the driver is gone: a span of two samples'
  // seconds and more is watched.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(s.cells(13, 3, 8), live_while_down);  // the last real row stays

  tivan_test::TivandProcess again({"--card", card_arg()}, TIVAND_BIN, runtime);
  ASSERT_TRUE(again.started()) << again.log();
  const int reload_sod = local_sod();
  ASSERT_TRUE(s.wait_cells(8, 36, "Logging", 5000)) << s.dump();
  // Two more rows with the driver back.
  const auto count = [&s] { return std::atoi(s.cells(7, 20, 5).c_str()); };
  const int count_back = count();
  ASSERT_TRUE(tivan_test::wait_until([&] { return count() >= count_back + 2; }, 8000)) << s.dump();
  s.send_text("q");
  ASSERT_TRUE(s.wait_for("Driver Error", 5000)) << s.dump();

  const std::vector<int> secs = row_seconds(slurp(log_path));
  ASSERT_GE(secs.size(), 4u);
  // One row per second before the unload and after the reload, none for
  // the seconds in between.
  size_t gaps = 0;
  for (size_t i = 1; i < secs.size(); ++i) {
    const int step = (secs[i] - secs[i - 1] + 86400) % 86400;
    ASSERT_GE(step, 1) << i;
    if (step == 1) continue;
    ++gaps;
    EXPECT_GE(secs[i - 1], unload_sod - 1) << i;
    EXPECT_LE(secs[i], reload_sod + 2) << i;
  }
  EXPECT_EQ(gaps, 1u);
  for (int t : secs) EXPECT_FALSE(t > unload_sod + 1 && t < reload_sod) << t;
  s.send_keys({"Space"});
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
  EXPECT_EQ(s.exit_status(), 1);
}

// A driver that stops answering (SIGSTOP) in the middle of a run: Q ends
// the run at once, while a call waits for the driver, and the form comes
// back with "Driver Error".
TEST_F(LoggerFailuresE2E, QEndsTheRunWhileTheDriverIsStopped) {
  tivan_test::TivandProcess drv({"--card", card_arg()});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  start_run(s, "0");
  s.send_text("s");
  ASSERT_TRUE(s.wait_number(7, 18, 7, 2, 8000)) << s.dump();
  ASSERT_EQ(kill(drv.pid(), SIGSTOP), 0);
  // Into the next sample, whose first call now waits for the driver.
  ASSERT_TRUE(tivan_test::wait_until(
      [&] { return tivan_test::driver_has_unread(drv.pid(), s.pid()); }, 5000));
  const auto waiting = std::chrono::steady_clock::now();
  s.send_text("q");
  const bool back = s.wait_for("Select Logging Parameters", 5000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - waiting);
  kill(drv.pid(), SIGCONT);
  ASSERT_TRUE(back) << s.dump();
  // Inside the 2 s a call waits for a driver that does not answer, counted
  // from when the call was seen waiting: only the key can have ended the
  // wait (the rest of the 2 s is the margin for tmux and a loaded machine).
  EXPECT_LT(took.count(), 1900);
  EXPECT_TRUE(s.wait_for("Driver Error", 3000)) << s.dump();
  const std::vector<int> secs = row_seconds(slurp(log_path));
  EXPECT_GE(secs.size(), 2u);
  s.send_keys({"Space"});
  s.send_keys({"Escape"});
  ASSERT_TRUE(s.wait_exit(10000));
  EXPECT_EQ(s.exit_status(), 1);
}

// A disk whose syncs never finish (each waits out a stall of a day, through
// an LD_PRELOAD shim): the rows wait in the writer's queue while sampling
// goes on, Q brings the form back at once, and Ctrl-C ends the program at
// once, saying that the rows still queued were not stored.
TEST_F(LoggerFailuresE2E, AStalledDiskHoldsUpNeitherQNorCtrlC) {
  tivan_test::TivandProcess drv({"--card", card_arg()});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(command(), {{"XDG_RUNTIME_DIR", drv.runtime_dir()},
                                 {"LD_PRELOAD", STALL_SHIM},
                                 {"TIVAN_STALL_SYNC", "86399:86400"},
                                 {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"}});
  start_run(s, "0");
  s.send_text("s");
  ASSERT_TRUE(s.wait_number(7, 18, 7, 3, 10000)) << s.dump();
  EXPECT_EQ(s.cells(8, 36, 7), "Logging") << s.dump();
  // At most the first row is in the file (written, its sync held).
  EXPECT_LE(slurp(log_path).size(), 90u);
  const auto q = std::chrono::steady_clock::now();
  s.send_text("q");
  ASSERT_TRUE(s.wait_for("Select Logging Parameters", 5000)) << s.dump();
  // The close waits 250 ms for the rows, the end 500 ms; a wait for the disk
  // would last a day. The bounds are margins for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - q, std::chrono::milliseconds(3000));
  const auto c = std::chrono::steady_clock::now();
  s.send_keys({"C-c"});
  ASSERT_TRUE(s.wait_exit(5000)) << s.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - c, std::chrono::milliseconds(4000));
  EXPECT_EQ(s.exit_status(), 130);
  // The rows the disk never took are told of, not lost in silence.
  EXPECT_TRUE(s.wait_for("not stored: the disk did not take them within 500 ms", 2000)) << s.dump();
}

}  // namespace
