// What the logger's end-to-end tests share: the fixed card they log and the
// rows it gives.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/tmux_session.h"

namespace logger_e2e {

inline constexpr uint8_t kValues[16] = {0,  7,  255, 3,   40,  50,  60,  70,
                                        80, 90, 100, 110, 120, 130, 140, 150};

// The --card argument of a driver that reads kValues.
inline std::string card_arg() {
  std::string s = "fixed:";
  for (int k = 0; k < 16; ++k) s += (k ? "," : "") + std::to_string(kValues[k]);
  return s;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The whole row the logger writes for a sample of kValues at h:m:s.
inline std::string expected_row(int h, int m, int s) {
  char want[128];
  int n = std::snprintf(want, sizeof want, "%02d %02d %02d", h, m, s);
  for (int k = 0; k < 16; ++k) n += std::snprintf(want + n, sizeof want - n, "  %03d", kValues[k]);
  std::snprintf(want + n, sizeof want - n, "\r\n");
  return want;
}

// The seconds of the day of a log file's rows, each row checked to be whole
// and to carry the card's fixed readings.
inline std::vector<int> row_seconds(const std::string& f) {
  std::vector<int> secs;
  EXPECT_EQ(f.size() % 90, 0u) << f.size();
  for (size_t i = 0; i + 90 <= f.size(); i += 90) {
    const std::string r = f.substr(i, 90);
    int h = 0, m = 0, s = 0;
    EXPECT_EQ(std::sscanf(r.c_str(), "%2d %2d %2d", &h, &m, &s), 3) << r;
    const std::string want = expected_row(h, m, s);
    EXPECT_EQ(r, want) << "row " << i / 90;
    secs.push_back(h * 3600 + m * 60 + s);
  }
  return secs;
}

// A folder of its own for each test's log file, and the logger's form filled
// in up to the waiting box.
class LoggerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tvlXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    log_path = dir + "/e2e.dta";
    pid_file = dir + "/pid";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The logger as a tmux command, its pid recorded in pid_file, after the
  // shell commands in `prefix`.
  std::string command(const std::string& prefix = "") const {
    return "sh -c '" + prefix + "echo $$ > " + pid_file + "; exec " BIN_DIR "/tivanlog'";
  }

  // Passes the logo and fills in the form: the log file name, every other
  // field at its default, then the sample count; returns at the waiting box.
  void start_run(e2e::TmuxSession& s, const std::string& samples) {
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.wait_for("Press Any Key to Continue", 10000)) << s.dump();
    s.send_keys({"Space"});
    ASSERT_TRUE(s.wait_for("Select Logging Parameters", 10000)) << s.dump();
    s.send_text(log_path);
    s.send_keys({"Enter", "Enter", "Enter", "Enter", "Enter"});
    s.send_text(samples);
    s.send_keys({"Enter"});
    ASSERT_TRUE(s.wait_for("Press S to begin logging", 10000)) << s.dump();
  }

  std::string dir, log_path, pid_file;
};

}  // namespace logger_e2e
