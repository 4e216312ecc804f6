// The real tivandemo in a terminal: its screen against a loaded driver, the
// message left without one, and the orderly end on keys and signals.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cpu_ticks.h"
#include "tests/e2e/tmux_session.h"
#include "tests/support/tivand_process.h"

namespace {

const std::string kDemo = BIN_DIR "/tivandemo";

struct Shown {
  const char* card;
  const char* trigger;
  const char* channel;
  const char* trigger_text;
};

TEST(DemoEndToEnd, ShowsChannelAndTriggerAndEndsOnAKey) {
  const Shown cases[] = {
      {"fixed:7", "off", "Channel 0 =   7", "Trigger OFF"},
      {"fixed:255", "on", "Channel 0 = 255", "Trigger ON "},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(c.card);
    tivan_test::TivandProcess drv({"--card", c.card, "--trigger", c.trigger});
    ASSERT_TRUE(drv.started()) << drv.log();
    e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
    ASSERT_TRUE(s.started());

    ASSERT_TRUE(s.wait_for_at(10, 10, c.channel)) << s.dump();
    EXPECT_TRUE(s.wait_for_at(10, 30, c.trigger_text)) << s.dump();
    EXPECT_EQ(s.text_at(8, 10, 36), "TIVAN Demo Program - QUELLIN Version") << s.dump();
    EXPECT_EQ(s.text_at(12, 10, 21), "Press Any Key to Quit") << s.dump();
    EXPECT_TRUE(s.alternate_screen());
    EXPECT_EQ(s.exit_status(), -1);

    s.send_text("q");
    ASSERT_TRUE(s.wait_exit()) << s.dump();
    EXPECT_EQ(s.exit_status(), 0);
    // The user's screen is back, with none of the demo on it.
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_FALSE(s.wait_for("TIVAN Demo", 0)) << s.dump();
  }
}

// The demo sleeps while nothing changes, and shows the trigger input's
// changes either way as they come.
TEST(DemoEndToEnd, SleepsUntilTheTriggerChanges) {
  tivan_test::TempRuntimeDir dir;
  const std::string input = dir.path() + "/trig";
  const std::string pid_file = dir.path() + "/pid";
  const auto put = [&](const char* v) { std::ofstream(input, std::ios::trunc) << v; };
  put("0\n");
  tivan_test::TivandProcess drv({"--card", "fixed:7", "--trigger", "file:" + input});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s("sh -c 'echo $$ > " + pid_file + "; exec " + kDemo + "'",
                     {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_for_at(10, 30, "Trigger OFF")) << s.dump();

  const long ticks = e2e::ticks_during(pid_file, std::chrono::milliseconds(1500));
  ASSERT_GE(ticks, 0);
  EXPECT_LE(ticks, 2);

  put("1\n");
  EXPECT_TRUE(s.wait_for_at(10, 30, "Trigger ON ")) << s.dump();
  put("0\n");
  EXPECT_TRUE(s.wait_for_at(10, 30, "Trigger OFF")) << s.dump();
  EXPECT_EQ(s.text_at(10, 10, 15), "Channel 0 =   7") << s.dump();
  s.send_text("q");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
}

TEST(DemoEndToEnd, WithoutDriverLeavesTheMessageOnTheNormalScreen) {
  tivan_test::TempRuntimeDir empty;
  e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", empty.path()}});
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 1);
  EXPECT_FALSE(s.alternate_screen());
  EXPECT_EQ(s.text_at(1, 1, 24), "TIVAN Drivers Not Loaded") << s.dump();
  EXPECT_FALSE(s.wait_for("TIVAN Demo", 0)) << s.dump();
}

// A terminal without an alternate screen keeps what the program showed last:
// the demo's cleared screen, and the missing-driver line at the top left.
TEST(DemoEndToEnd, WithoutAlternateScreenTheLastScreenIsTheClearedOne) {
  {
    tivan_test::TivandProcess drv({"--card", "fixed:4"});
    ASSERT_TRUE(drv.started()) << drv.log();
    e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", drv.runtime_dir()}}, "linux");
    ASSERT_TRUE(s.wait_for_at(10, 10, "Channel 0 =   4")) << s.dump();
    s.send_text("q");
    ASSERT_TRUE(s.wait_exit()) << s.dump();
    EXPECT_EQ(s.exit_status(), 0);
    for (int r = 1; r <= 25; ++r) EXPECT_EQ(s.row(r), std::string(80, ' ')) << s.dump();
  }
  {
    tivan_test::TempRuntimeDir empty;
    e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", empty.path()}}, "linux");
    ASSERT_TRUE(s.wait_exit()) << s.dump();
    EXPECT_EQ(s.exit_status(), 1);
    EXPECT_EQ(s.text_at(1, 1, 24), "TIVAN Drivers Not Loaded") << s.dump();
    // Then, on standard error, why and what to do.
    EXPECT_EQ(s.row(2).rfind("tivandemo: no driver loaded (no folder " + empty.path(), 0), 0u)
        << s.dump();
    EXPECT_EQ(s.text_at(3, 1, 58), "tivandemo: load the driver with tivand (see tivand --help)")
        << s.dump();
    for (int r = 4; r <= 25; ++r) EXPECT_EQ(s.row(r), std::string(80, ' ')) << s.dump();
  }
}

// Extended keys and a lone Esc end the demo as any key does, under tmux's own
// terminal type and xterm's; the Esc must not wait for a sequence that never
// comes.
TEST(DemoEndToEnd, ExtendedKeysAndLoneEscAreKeys) {
  tivan_test::TivandProcess drv({"--card", "fixed:1"});
  ASSERT_TRUE(drv.started()) << drv.log();
  for (const char* term : {"tmux-256color", "xterm-256color"}) {
    for (const char* key : {"Escape", "F10", "Up", "M-x"}) {
      SCOPED_TRACE(std::string(term) + " " + key);
      e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", drv.runtime_dir()}}, term);
      ASSERT_TRUE(s.wait_for("Press Any Key to Quit")) << s.dump();
      s.send_keys({key});
      ASSERT_TRUE(s.wait_exit()) << s.dump();
      EXPECT_EQ(s.exit_status(), 0);
      EXPECT_FALSE(s.alternate_screen());
    }
  }
}

// The pid the command wrote to `file` once it is there, else -1.
int read_pid(const std::string& file, int timeout_ms = 5000) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (FILE* f = std::fopen(file.c_str(), "r")) {
      int pid = -1;
      const int got = std::fscanf(f, "%d", &pid);
      std::fclose(f);
      if (got == 1 && pid > 0) return pid;
    }
    usleep(20000);
  }
  return -1;
}

// SIGTERM, SIGHUP and Ctrl-C end the program in order: the terminal is
// restored and the status is 128 + the signal number. So they do while the
// program waits for a driver that has stopped answering.
TEST(DemoEndToEnd, SignalsEndInOrder) {
  tivan_test::TivandProcess drv({"--card", "fixed:9"});
  ASSERT_TRUE(drv.started()) << drv.log();
  struct {
    const char* what;
    int sig;  // 0: Ctrl-C typed
    bool driver_stopped;
  } const cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"Ctrl-C", 0, false},
      {"SIGTERM, driver stopped", SIGTERM, true},
      {"Ctrl-C, driver stopped", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pid_file = drv.runtime_dir() + "/demo.pid";
    std::remove(pid_file.c_str());
    // The shell writes its pid and becomes the demo, so the pid is the demo's.
    e2e::TmuxSession s("sh -c 'echo $$ > " + pid_file + "; exec " + kDemo + "'",
                       {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
    ASSERT_TRUE(s.wait_for("Press Any Key to Quit")) << s.dump();
    if (c.driver_stopped) {
      kill(drv.pid(), SIGSTOP);
      // The demo's next call now waits on the driver.
      ASSERT_TRUE(tivan_test::wait_until(
          [&] { return tivan_test::driver_has_unread(drv.pid(), s.pid()); }, 5000));
    }
    if (c.sig != 0) {
      const int pid = read_pid(pid_file);
      ASSERT_GT(pid, 0);
      kill(pid, c.sig);
    } else {
      s.send_keys({"C-c"});
    }
    const bool ended = s.wait_exit();
    if (c.driver_stopped) kill(drv.pid(), SIGCONT);
    ASSERT_TRUE(ended) << s.dump();
    EXPECT_EQ(s.exit_status(), 128 + (c.sig != 0 ? c.sig : SIGINT));
    EXPECT_FALSE(s.alternate_screen());
    EXPECT_FALSE(s.wait_for("TIVAN Demo", 0)) << s.dump();
  }
}

// A key typed while a driver call waits on a driver that stopped answering
// ends the wait at once, and the key then ends the demo.
TEST(DemoEndToEnd, AKeyEndsTheWaitOnADriverThatStoppedAnswering) {
  tivan_test::TivandProcess drv({"--card", "fixed:9"});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(s.wait_for("Press Any Key to Quit")) << s.dump();
  kill(drv.pid(), SIGSTOP);
  // The demo's next call now waits on the driver.
  ASSERT_TRUE(tivan_test::wait_until(
      [&] { return tivan_test::driver_has_unread(drv.pid(), s.pid()); }, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  s.send_text("x");
  // Before the call's own 2 s limit, counted from when it was seen waiting
  // (the rest of the 2 s is the margin for tmux and a loaded machine).
  const bool ended = s.wait_exit(1900);
  const auto took = std::chrono::steady_clock::now() - t0;
  kill(drv.pid(), SIGCONT);
  ASSERT_TRUE(ended) << s.dump();
  EXPECT_LT(took, std::chrono::milliseconds(1900));
  EXPECT_EQ(s.exit_status(), 0);
  EXPECT_FALSE(s.alternate_screen());
}

// A terminal smaller than the screen gets a notice; the screen comes back
// whole when the terminal is large enough again.
TEST(DemoEndToEnd, SmallTerminalShowsNoticeUntilResized) {
  tivan_test::TivandProcess drv({"--card", "fixed:3"});
  ASSERT_TRUE(drv.started()) << drv.log();
  e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", drv.runtime_dir()}});
  ASSERT_TRUE(s.wait_for("Press Any Key to Quit")) << s.dump();

  s.resize(60, 20);
  ASSERT_TRUE(s.wait_for("80x25")) << s.dump();
  EXPECT_FALSE(s.wait_for("Press Any Key", 0)) << s.dump();

  s.resize(80, 25);
  ASSERT_TRUE(s.wait_for_at(12, 10, "Press Any Key to Quit")) << s.dump();
  EXPECT_EQ(s.text_at(8, 10, 36), "TIVAN Demo Program - QUELLIN Version") << s.dump();
  EXPECT_TRUE(s.wait_for_at(10, 10, "Channel 0 =   3")) << s.dump();
  EXPECT_FALSE(s.wait_for("80x25", 0)) << s.dump();
}

// A driver that is unloaded and loaded again is found on the next call.
TEST(DemoEndToEnd, ReloadedDriverIsFoundAgain) {
  tivan_test::TempRuntimeDir dir;
  auto first = std::make_unique<tivan_test::TivandProcess>(
      std::vector<std::string>{"--card", "fixed:7"}, TIVAND_BIN, dir.path());
  ASSERT_TRUE(first->started()) << first->log();
  e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", dir.path()}});
  ASSERT_TRUE(s.wait_for_at(10, 10, "Channel 0 =   7")) << s.dump();

  first->stop();
  first.reset();
  tivan_test::TivandProcess second({"--card", "fixed:42"}, TIVAND_BIN, dir.path());
  ASSERT_TRUE(second.started()) << second.log();
  EXPECT_TRUE(s.wait_for_at(10, 10, "Channel 0 =  42")) << s.dump();
  s.send_text(" ");
  ASSERT_TRUE(s.wait_exit()) << s.dump();
  EXPECT_EQ(s.exit_status(), 0);
}

// Without a usable terminal the program says so in one line and ends with 1.
TEST(DemoEndToEnd, UnusableTerminalIsRefused) {
  tivan_test::TivandProcess drv({"--card", "fixed:1"});
  ASSERT_TRUE(drv.started()) << drv.log();
  {
    const std::string cmd = drv.env() + " " + kDemo + " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    const int status = pclose(p);
    ASSERT_TRUE(got);
    EXPECT_NE(std::string(line).find("must be a terminal"), std::string::npos) << line;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  {
    e2e::TmuxSession s(kDemo, {{"XDG_RUNTIME_DIR", drv.runtime_dir()}}, "no-such-terminal");
    ASSERT_TRUE(s.wait_exit()) << s.dump();
    EXPECT_EQ(s.exit_status(), 1);
    const std::string why = "tivandemo: unknown terminal type 'no-such-terminal'";
    EXPECT_EQ(s.text_at(1, 1, static_cast<int>(why.size())), why) << s.dump();
  }
}

// What the demo sends to an xterm, read raw from a terminal of its own: the
// modes it asks for reach the terminal while it runs, not only at its end,
// and they are put back after the key that ends it.
TEST(DemoEndToEnd, XtermModesAreSentWhileRunningAndRestoredAtTheEnd) {
  tivan_test::TivandProcess drv({"--card", "fixed:1"});
  ASSERT_TRUE(drv.started()) << drv.log();
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("XDG_RUNTIME_DIR", drv.runtime_dir().c_str(), 1);
    execl(kDemo.c_str(), kDemo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string out;
  // Reads until `text` has come or 10 s have passed; false on EOF or timeout.
  auto read_until = [&](const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  const std::string kSet = "\033[?1036h", kRestore = "\033[?1036r";
  const std::string kDefaultCursor = "\033[0 q";  // DECSCUSR 0: the terminal's own shape
  EXPECT_TRUE(read_until("Press Any Key to Quit"));
  EXPECT_TRUE(read_until(kSet));  // while the demo waits for its key
  EXPECT_EQ(out.find(kRestore), std::string::npos);

  ASSERT_EQ(write(master, "q", 1), 1);
  EXPECT_TRUE(read_until(kRestore));
  EXPECT_GT(out.rfind(kRestore), out.rfind(kSet));
  EXPECT_TRUE(read_until(kDefaultCursor));
  EXPECT_GT(out.rfind(kDefaultCursor), out.rfind("\033[3 q"));
  EXPECT_EQ(out.find("\033[2 q"), std::string::npos);  // no steady block
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(master);
}

}  // namespace
