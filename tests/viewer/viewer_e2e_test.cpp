// tivanview in tmux: following a log file that grows as the logger writes
// it, a new run emptying it, and the ends (q, SIGTERM) giving the terminal
// back. ViewerE2E is the place to add runs beside a real tivanlog: start a
// TivandProcess, run tivanlog in a second TmuxSession on file(), and follow
// it here.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"
#include "tests/viewer/log_fixture.h"

namespace {

using viewer_test::hms;
using viewer_test::make_row;

class ViewerE2E : public ::testing::Test {
 protected:
  std::string file() const { return dir_.file("run.dta"); }
  // Starts tivanview with args in an 80x25 tmux session; its shell's pid
  // (the viewer's, after exec) goes to pid_file().
  void start(const std::string& args) {
    const std::string cmd =
        "sh -c 'echo $$ > " + pid_file() + "; exec " TIVANVIEW_BIN " " + args + "'";
    session_ = std::make_unique<e2e::TmuxSession>(
        cmd, std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", runtime_.path()},
                                                              {"LANG", "C.UTF-8"}});
  }
  e2e::TmuxSession& s() { return *session_; }
  std::string pid_file() const { return dir_.file("pid"); }
  pid_t viewer_pid() const {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  // A row at 09:30:00 + second, every reading `value`.
  static tivanview::Row row(int second, int value) { return make_row(hms(9, 30, second), value); }

  viewer_test::TempDir dir_;
  tivan_test::TempRuntimeDir runtime_;
  std::unique_ptr<e2e::TmuxSession> session_;
};

TEST_F(ViewerE2E, FollowShowsEachNewRowAndANewRunStartsOver) {
  ASSERT_TRUE(viewer_test::write_rows(file(), {row(0, 10), row(1, 20), row(2, 30)}));
  ASSERT_TRUE(viewer_test::set_start(file(), "2026-12-24T09:29:59+01:00"));
  start("-f " + file());
  ASSERT_TRUE(s().started());
  ASSERT_TRUE(s().wait_for("3 rows  following")) << s().dump();
  EXPECT_TRUE(s().wait_for("cursor 2026-12-24 09:30:02  row 3 of 3")) << s().dump();

  for (int i = 3; i < 6; ++i) {
    ASSERT_TRUE(viewer_test::append_rows(file(), {row(i, 40 + i)}));
    const std::string when = "cursor 2026-12-24 09:30:0" + std::to_string(i) + "  row " +
                             std::to_string(i + 1) + " of " + std::to_string(i + 1);
    ASSERT_TRUE(s().wait_for(when)) << s().dump();
  }
  EXPECT_TRUE(s().wait_for("now    45  45  45")) << s().dump();

  // A new run: the logger empties the file, stores its start, then samples.
  ASSERT_TRUE(viewer_test::write_file(file(), ""));
  ASSERT_TRUE(viewer_test::set_start(file(), "2026-12-25T08:00:00+01:00"));
  ASSERT_TRUE(s().wait_for("empty file: no rows yet")) << s().dump();
  ASSERT_TRUE(viewer_test::append_rows(file(), {make_row(hms(8, 0, 1), 99)}));
  ASSERT_TRUE(s().wait_for("cursor 2026-12-25 08:00:01  row 1 of 1")) << s().dump();

  s().send_text("q");
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
  EXPECT_FALSE(s().alternate_screen());
}

TEST_F(ViewerE2E, KeysMoveTheCursorAndHideChannels) {
  std::vector<tivanview::Row> rows;
  for (int i = 0; i < 50; ++i) rows.push_back(row(i, i));
  ASSERT_TRUE(viewer_test::write_rows(file(), rows));
  start(file());
  ASSERT_TRUE(s().wait_for("cursor 09:30:00  row 1 of 50")) << s().dump();
  s().send_keys({"End"});
  ASSERT_TRUE(s().wait_for("row 50 of 50")) << s().dump();
  s().send_keys({"Home", "Right"});
  ASSERT_TRUE(s().wait_for("row 2 of 50")) << s().dump();
  s().send_text("+");  // half the rows, the cursor where it was
  ASSERT_TRUE(s().wait_for("view 2-26")) << s().dump();
  // With all channels but 0 hidden, the table's statistics are channel 0's
  // over the rows in view.
  s().send_text("123456789abcdef");
  ASSERT_TRUE(s().wait_for_at(21, 1, "min     1" + std::string(71, ' '))) << s().dump();
  EXPECT_EQ(s().text_at(22, 1, 12), "max    25   ");
  s().send_keys({"Escape"});
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
}

// g asks for a moment and goes there, n and N jump over the gap, a refused
// moment beeps and says why, and Alt with a key does not quit.
TEST_F(ViewerE2E, GoesToAMomentAndFromGapToGap) {
  std::vector<tivanview::Row> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(make_row(hms(9, 0, 0) + i, 50));
  for (int i = 0; i < 100; ++i) rows.push_back(make_row(hms(9, 3, 20) + i, 60));
  ASSERT_TRUE(viewer_test::write_rows(file(), rows));
  ASSERT_TRUE(viewer_test::set_start(file(), "2026-12-24T09:00:00+01:00"));
  start(file());
  ASSERT_TRUE(s().wait_for("cursor 2026-12-24 09:00:00  row 1 of 200")) << s().dump();
  s().send_text("g");
  ASSERT_TRUE(s().wait_for("go to (")) << s().dump();
  s().send_text("09:03:30");
  s().send_keys({"Enter"});
  ASSERT_TRUE(s().wait_for("cursor 2026-12-24 09:03:30  row 111 of 200")) << s().dump();
  s().send_text("N");
  ASSERT_TRUE(s().wait_for("cursor 2026-12-24 09:01:39  row 100 of 200")) << s().dump();
  s().send_text("n");
  ASSERT_TRUE(s().wait_for("cursor 2026-12-24 09:03:20  row 101 of 200")) << s().dump();
  s().send_text("n");
  ASSERT_TRUE(s().wait_for("no gap after the cursor")) << s().dump();
  s().send_text("g");
  s().send_text("25:00");
  s().send_keys({"Enter"});
  ASSERT_TRUE(s().wait_for("not a time or a row: 25:00")) << s().dump();
  s().send_keys({"M-x"});
  s().send_text("g");
  ASSERT_TRUE(s().wait_for("go to (")) << s().dump();  // still running
  s().send_keys({"Escape"});
  s().send_text("q");
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
}

// The real logger writes the rows and stamps the file; the viewer follows it
// and dates the rows from the stamp.
TEST_F(ViewerE2E, FollowsARunningLogger) {
  tivan_test::TivandProcess drv({"--card", "fixed:42"});
  ASSERT_TRUE(drv.started()) << drv.log();
  // In the file's folder: the form's name field takes 32 characters.
  e2e::TmuxSession logger("sh -c 'cd " + dir_.file("") + " && exec " BIN_DIR "/tivanlog'",
                          {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(logger.started());
  ASSERT_TRUE(logger.wait_for("Press Any Key to Continue", 10000)) << logger.dump();
  logger.send_keys({"Space"});
  ASSERT_TRUE(logger.wait_for("Select Logging Parameters", 10000)) << logger.dump();
  logger.send_text("run.dta");
  logger.send_keys({"Enter", "Enter", "Enter", "Enter", "Enter"});
  logger.send_text("0");  // continuous
  logger.send_keys({"Enter"});
  ASSERT_TRUE(logger.wait_for("Press S to begin logging", 10000)) << logger.dump();

  start("-f " + file());
  ASSERT_TRUE(s().wait_for("empty file: no rows yet")) << s().dump();
  // The local date, read before the run starts and after its rows are in:
  // across midnight the cursor's row may carry either.
  const auto local_date = [] {
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return std::string(text);
  };
  const std::string before = local_date();
  logger.send_text("s");
  ASSERT_TRUE(s().wait_for("row 3 of 3", 10000)) << s().dump() << logger.dump();
  const std::string after = local_date();
  EXPECT_TRUE(s().wait_for("cursor " + before) ||
              (after != before && s().wait_for("cursor " + after)))
      << s().dump();
  EXPECT_TRUE(s().wait_for("now    42  42  42")) << s().dump();

  logger.send_text("q");
  ASSERT_TRUE(logger.wait_for("Select Logging Parameters", 10000)) << logger.dump();
  logger.send_keys({"Escape"});
  ASSERT_TRUE(logger.wait_exit(10000));
  s().send_text("q");
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
}

TEST_F(ViewerE2E, SigtermAndSighupEndItInOrder) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ASSERT_TRUE(viewer_test::write_rows(file(), {row(0, 1)}));
    start("-f " + file());
    ASSERT_TRUE(s().wait_for("1 row  following")) << s().dump();
    ASSERT_TRUE(s().alternate_screen());
    ASSERT_EQ(kill(viewer_pid(), sig), 0);
    ASSERT_TRUE(s().wait_exit()) << "signal " << sig;
    EXPECT_EQ(s().exit_status(), 128 + sig);
    EXPECT_FALSE(s().alternate_screen()) << "signal " << sig;
  }
}

// A followed file that is moved, then removed, says so on the title line
// and keeps the rows read.
TEST_F(ViewerE2E, FollowSaysWhenTheFileIsMovedOrRemoved) {
  ASSERT_TRUE(viewer_test::write_rows(file(), {row(0, 1), row(1, 2)}));
  start("-f " + file());
  ASSERT_TRUE(s().wait_for("2 rows  following")) << s().dump();
  const std::string moved = dir_.file("moved.dta");
  ASSERT_EQ(rename(file().c_str(), moved.c_str()), 0);
  ASSERT_TRUE(s().wait_for("2 rows  file moved")) << s().dump();
  ASSERT_EQ(unlink(moved.c_str()), 0);
  ASSERT_TRUE(s().wait_for("2 rows  file removed")) << s().dump();
  EXPECT_TRUE(s().wait_for("row 2 of 2")) << s().dump();
  s().send_text("q");
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
}

// A log rotated (mv live.dta live.dta.1) and a new one under the name: the
// chart moves on to the new file and follows it; one truncated under it
// starts over on the rows written after.
TEST_F(ViewerE2E, FollowMovesOnToTheNewFileOfTheName) {
  ASSERT_TRUE(viewer_test::write_rows(file(), {row(0, 1), row(1, 2)}));
  start("-f " + file());
  ASSERT_TRUE(s().wait_for("2 rows  following")) << s().dump();
  ASSERT_EQ(rename(file().c_str(), dir_.file("run.dta.1").c_str()), 0);
  ASSERT_TRUE(s().wait_for("2 rows  file moved")) << s().dump();
  ASSERT_TRUE(viewer_test::write_rows(file(), {row(10, 77)}));
  ASSERT_TRUE(s().wait_for("a new file under this name: following it")) << s().dump();
  EXPECT_TRUE(s().wait_for("1 row  following")) << s().dump();
  ASSERT_TRUE(viewer_test::append_rows(file(), {row(11, 78), row(12, 79)}));
  ASSERT_TRUE(s().wait_for("cursor 09:30:12  row 3 of 3")) << s().dump();
  // The old file growing on does not bring the chart back to it.
  ASSERT_TRUE(viewer_test::append_rows(dir_.file("run.dta.1"), {row(2, 3)}));
  ASSERT_EQ(truncate(file().c_str(), 0), 0);
  ASSERT_TRUE(viewer_test::append_rows(file(), {row(20, 50)}));
  ASSERT_TRUE(s().wait_for("cursor 09:30:20  row 1 of 1")) << s().dump();
  s().send_text("q");
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
}

// The view exported from its key (w) is the command line's export of the
// same rows and channels; / finds a reading and M goes to the maximum.
TEST_F(ViewerE2E, ExportsTheViewAsTheCommandLineDoesAndFindsReadings) {
  std::vector<tivanview::Row> rows;
  for (int i = 0; i < 60; ++i) rows.push_back(row(i, i == 40 ? 250 : i));
  ASSERT_TRUE(viewer_test::write_rows(file(), rows));
  ASSERT_TRUE(viewer_test::set_start(file(), "2026-12-24T09:30:00+00:00"));
  start(file());
  ASSERT_TRUE(s().wait_for("row 1 of 60")) << s().dump();
  s().send_text("/");
  s().send_text("0>30");
  s().send_keys({"Enter"});
  ASSERT_TRUE(s().wait_for("found 0>30 at row 32")) << s().dump();
  s().send_text("M");
  ASSERT_TRUE(s().wait_for("maximum 250 of channel 0 in view, at row 41")) << s().dump();
  s().send_text("+123456789abcde");  // half the rows; channels 0 and f
  ASSERT_TRUE(s().wait_for("view 21-50")) << s().dump();
  const std::string out = dir_.file("view.csv");
  s().send_text("w");
  s().send_text(out);
  s().send_keys({"Enter"});
  ASSERT_TRUE(s().wait_for("wrote 30 rows to")) << s().dump();
  const std::string cli = dir_.file("cli.csv");
  const std::string cmd = std::string(TIVANVIEW_BIN) + " --csv -o " + cli +
                          " --from 21 --to 50 --channels 0,15 " + file();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream a(out), b(cli);
  const std::string va((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string vb((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  EXPECT_EQ(va, vb);
  EXPECT_EQ(std::count(va.begin(), va.end(), '\n'), 31);
  s().send_text("q");
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 0);
}

// Every signal whose default action ends the process ends the chart in
// order, with 128 + the signal.
TEST_F(ViewerE2E, EveryEndingSignalEndsItInOrder) {
  for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGPWR, SIGVTALRM, SIGPROF, SIGXCPU, SIGQUIT}) {
    ASSERT_TRUE(viewer_test::write_rows(file(), {row(0, 1)}));
    start("-f " + file());
    ASSERT_TRUE(s().wait_for("1 row  following")) << s().dump();
    ASSERT_TRUE(s().alternate_screen());
    ASSERT_EQ(kill(viewer_pid(), sig), 0);
    ASSERT_TRUE(s().wait_exit()) << "signal " << sig;
    EXPECT_EQ(s().exit_status(), 128 + sig) << "signal " << sig;
    EXPECT_FALSE(s().alternate_screen()) << "signal " << sig;
  }
}

// A signal ignored when the viewer starts stays ignored; SIGTERM does not.
TEST_F(ViewerE2E, ASignalIgnoredAtStartStaysIgnoredButSigtermEnds) {
  ASSERT_TRUE(viewer_test::write_rows(file(), {row(0, 1)}));
  const std::string cmd = "sh -c 'echo $$ > " + pid_file() +
                          "; trap \"\" USR1 TERM; exec " TIVANVIEW_BIN " -f " + file() + "'";
  session_ = std::make_unique<e2e::TmuxSession>(
      cmd, std::vector<std::pair<std::string, std::string>>{{"XDG_RUNTIME_DIR", runtime_.path()},
                                                            {"LANG", "C.UTF-8"}});
  ASSERT_TRUE(s().wait_for("1 row  following")) << s().dump();
  ASSERT_EQ(kill(viewer_pid(), SIGUSR1), 0);
  ASSERT_TRUE(viewer_test::append_rows(file(), {row(1, 2)}));
  ASSERT_TRUE(s().wait_for("2 rows  following")) << s().dump();  // still running
  ASSERT_EQ(kill(viewer_pid(), SIGTERM), 0);
  ASSERT_TRUE(s().wait_exit());
  EXPECT_EQ(s().exit_status(), 128 + SIGTERM);
  EXPECT_FALSE(s().alternate_screen());
}

}  // namespace
