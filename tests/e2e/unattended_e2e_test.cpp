// The real tivanlog --run with no terminal anywhere (standard input
// /dev/null, output and errors to a file) against a real driver: started
// before the driver, killed hard and started again on a log a power cut
// left torn, ended by each ending signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/xattr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "contract/log_row.h"
#include "contract/run_list.h"
#include "tests/support/tivand_process.h"
#include "tests/support/wait_until.h"

namespace {

using tivan_test::wait_until;

class UnattendedE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    log = dir.path() + "/bench.dta";
    out = dir.path() + "/journal.txt";
  }
  // Every logger started and not yet reaped is killed.
  void TearDown() override {
    for (const pid_t p : live) {
      kill(p, SIGKILL);
      tivan_test::wait_exit(p, 5000);
    }
  }

  void start(std::vector<std::string> args) {
    args.insert(args.begin(), {"--run", log});
    pid = tivan_test::spawn_tivand(std::string(BIN_DIR) + "/tivanlog", dir.path(), args, out);
    ASSERT_GT(pid, 0);
    live.insert(pid);
  }
  // Its exit status once it has ended within timeout_ms, else -1.
  int wait(pid_t p, int timeout_ms) {
    const int status = tivan_test::wait_exit(p, timeout_ms);
    if (status >= 0) live.erase(p);
    return status;
  }
  int end(int sig) {
    kill(pid, sig);
    const int status = wait(pid, 10000);
    pid = -1;
    return status;
  }
  std::string text(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  size_t rows() const {
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    return ec ? 0 : size / contract::kRowBytes;
  }
  std::string attribute(const char* name) const {
    char value[4096];
    const ssize_t n = getxattr(log.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
  }
  bool said(const std::string& what) const { return text(out).find(what) != std::string::npos; }

  tivan_test::TempRuntimeDir dir;
  std::string log, out;
  pid_t pid = -1;
  std::set<pid_t> live;
};

// Every row of the file is a whole row; their count.
size_t whole_rows(const std::string& data) {
  EXPECT_EQ(data.size() % contract::kRowBytes, 0u);
  contract::Row row;
  for (size_t at = 0; at + contract::kRowBytes <= data.size(); at += contract::kRowBytes)
    EXPECT_TRUE(contract::parse_row(data.data() + at, row)) << "row " << at / contract::kRowBytes;
  return data.size() / contract::kRowBytes;
}

TEST_F(UnattendedE2E, WaitsForTheDriverAndGoesOnAfterAKillAndATornRow) {
  start({});
  // No driver yet: the logger waits, it does not fail.
  ASSERT_TRUE(wait_until([&] { return said("waiting for it"); }, 20000)) << text(out);
  EXPECT_EQ(wait(pid, 1500), -1) << text(out);
  EXPECT_EQ(rows(), 0u);
  tivan_test::TivandProcess drv({"--card", "fixed:7"}, TIVAND_BIN, dir.path());
  ASSERT_TRUE(drv.started()) << drv.log();
  ASSERT_TRUE(wait_until([&] { return rows() >= 3; }, 20000)) << text(out);
  EXPECT_TRUE(said("the driver answers")) << text(out);
  kill(pid, SIGKILL);
  ASSERT_EQ(wait(pid, 10000), 128 + SIGKILL);
  pid = -1;
  const size_t first_rows = whole_rows(text(log));
  const std::string first_runs = attribute(contract::kRunsAttribute);
  ASSERT_FALSE(first_runs.empty());
  // What a power cut mid-row leaves: the row's first bytes only.
  const std::string torn = text(log).substr(0, 47);
  std::ofstream(log, std::ios::app | std::ios::binary) << torn;

  start({"--interval", "0:0:1"});
  ASSERT_TRUE(wait_until([&] { return rows() >= first_rows + 2; }, 20000)) << text(out);
  EXPECT_EQ(end(SIGTERM), 0) << text(out);
  EXPECT_TRUE(said("a torn last row cut back (47 bytes)")) << text(out);
  EXPECT_TRUE(said("going on after its " + std::to_string(first_rows) + " rows")) << text(out);
  EXPECT_TRUE(said("run ended,")) << text(out);
  const size_t all = whole_rows(text(log));
  EXPECT_GE(all, first_rows + 2);

  const std::vector<contract::RunStart> runs =
      contract::parse_run_list(attribute(contract::kRunsAttribute));
  ASSERT_EQ(runs.size(), 2u) << attribute(contract::kRunsAttribute);
  EXPECT_EQ(runs[1].first_row, first_rows);
  EXPECT_EQ(attribute(contract::kRunsAttribute).rfind(first_runs + ",", 0), 0u);
  EXPECT_EQ(attribute(contract::kStartStampAttribute), first_runs.substr(0, first_runs.find('@')));
  // The second run's first row is its listed start.
  const std::string second = text(log).substr(first_rows * contract::kRowBytes, 8);
  const int32_t tod = runs[1].start.tod;
  char hms[16];
  std::snprintf(hms, sizeof hms, "%02d %02d %02d", tod / 3600, tod / 60 % 60, tod % 60);
  EXPECT_EQ(second, hms);
}

TEST_F(UnattendedE2E, EndsInOrderOnEachEndingSignalAndAfterItsSamples) {
  tivan_test::TivandProcess drv({"--card", "fixed:7"}, TIVAND_BIN, dir.path());
  ASSERT_TRUE(drv.started()) << drv.log();
  size_t before = 0;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    start({});
    ASSERT_TRUE(wait_until([&] { return rows() > before; }, 20000)) << text(out);
    EXPECT_EQ(end(sig), 0) << text(out);
    before = whole_rows(text(log));
  }
  start({"--samples", "2", "--start", "now"});
  EXPECT_EQ(wait(pid, 20000), 0) << text(out);
  pid = -1;
  EXPECT_EQ(whole_rows(text(log)), before + 2);
  EXPECT_TRUE(said("run ended, 2 rows written")) << text(out);

  // One run a log: a second one on it is refused while the first logs on.
  before = whole_rows(text(log));
  start({});
  ASSERT_TRUE(wait_until([&] { return rows() > before; }, 20000)) << text(out);
  const pid_t first = pid;
  start({});
  EXPECT_EQ(wait(pid, 10000), 1);
  EXPECT_TRUE(said("another run logs into it")) << text(out);
  pid = first;
  EXPECT_EQ(end(SIGTERM), 0) << text(out);
  before = whole_rows(text(log));

  // A bad command line: one line, status 2, nothing logged.
  start({"--interval", "0:0:0"});
  EXPECT_EQ(wait(pid, 10000), 2);
  pid = -1;
  EXPECT_EQ(whole_rows(text(log)), before);
}

// The service unit as make install writes it (ExecStart naming the
// program's folder), beside the driver's, passes systemd's verifier; its
// ExecStart line, expanded as systemd does for an instance, runs the logger.
TEST_F(UnattendedE2E, ServiceUnitVerifiesAndItsCommandLogs) {
  const std::string units = dir.path() + "/units";
  std::filesystem::create_directory(units);
  std::string exec;
  std::string options;
  for (const char* name : {"tivand.service", "tivanlog@.service"}) {
    std::string unit = text(std::string(CONTRIB_DIR) + "/" + name);
    const std::string from = "ExecStart=%h/.local/bin/";
    const size_t at = unit.find(from);
    ASSERT_NE(at, std::string::npos) << name;
    unit.replace(at, from.size(), std::string("ExecStart=") + BIN_DIR + "/");
    std::ofstream(units + "/" + name) << unit;
    if (std::string(name) != "tivanlog@.service") continue;
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("ExecStart=", 0) == 0) exec = line.substr(10);
      const std::string env = "Environment=\"TIVANLOG_OPTIONS=";
      if (line.rfind(env, 0) == 0) options = line.substr(env.size(), line.size() - env.size() - 1);
      for (const char* want :
           {"Requires=tivand.service", "After=tivand.service", "Restart=always"}) {
        const std::string key = std::string(want).substr(0, std::string(want).find('=') + 1);
        if (line.rfind(key, 0) == 0) {
          EXPECT_EQ(line, want);
        }
      }
    }
  }
  const std::string verify = "XDG_RUNTIME_DIR=" + dir.path() + " " SYSTEMD_ANALYZE +
                             " --user verify " + units + "/tivanlog@.service " + units +
                             "/tivand.service >" + out + " 2>&1";
  ASSERT_EQ(std::system(verify.c_str()), 0) << text(out);

  // %f is the instance's path; $TIVANLOG_OPTIONS splits at spaces.
  std::vector<std::string> args;
  std::istringstream words(exec);
  for (std::string w; words >> w;) {
    if (w == "%f") {
      args.push_back(log);
    } else if (w == "$TIVANLOG_OPTIONS") {
      std::istringstream o(options);
      for (std::string x; o >> x;) args.push_back(x);
    } else {
      args.push_back(w);
    }
  }
  ASSERT_GE(args.size(), 3u) << exec;
  EXPECT_EQ(args[0], std::string(BIN_DIR) + "/tivanlog");
  EXPECT_EQ(options, "--interval 0:0:1");
  tivan_test::TivandProcess drv({"--card", "fixed:7"}, TIVAND_BIN, dir.path());
  ASSERT_TRUE(drv.started()) << drv.log();
  pid = tivan_test::spawn_tivand(args[0], dir.path(), {args.begin() + 1, args.end()}, out);
  ASSERT_TRUE(wait_until([&] { return rows() >= 2; }, 20000)) << text(out);
  EXPECT_EQ(end(SIGTERM), 0) << text(out);
  EXPECT_TRUE(said("logging started, every 0:00:01, continuous")) << text(out);
}

}  // namespace
