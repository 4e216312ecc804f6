// Shared pieces of the run tests: a scripted card, a run_stage wrapper on the
// fake machine with its log file in memory, and the expected rows.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/driver/tivan.h"
#include "logger/logger.h"
#include "tests/support/fake_machine.h"
#include "tivand/card.h"

namespace runtest {

using platform::FakeMachine;

// Readings from a table, with scripts for channel 0 and the trigger input
// that are used up first, and a hook called before each channel read.
class ScriptCard : public tivand::Card {
 public:
  uint8_t values[16] = {0, 7, 255, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  std::deque<uint8_t> channel0;  // readings of channel 0 before the table's
  std::deque<bool> trigger;      // trigger states before `trigger_default`
  bool trigger_default = false;
  std::function<void(int channel)> on_read;
  std::function<void()> on_address;
  int reads = 0, trigger_calls = 0, address_calls = 0;

  std::optional<uint8_t> read(int channel, int64_t) override {
    ++reads;
    if (on_read) on_read(channel);
    if (channel == 0 && !channel0.empty()) {
      uint8_t v = channel0.front();
      channel0.pop_front();
      return v;
    }
    return values[channel];
  }
  bool trigger_on(int64_t) override {
    ++trigger_calls;
    if (trigger.empty()) return trigger_default;
    bool on = trigger.front();
    trigger.pop_front();
    return on;
  }
  void set_device_address(int) override {
    ++address_calls;
    if (on_address) on_address();
  }
  std::string describe() const override { return "script"; }
};

struct Time {
  int h, m, s;
};

// One log file row as the logger writes it.
inline std::string row(Time t, const uint8_t v[16]) {
  char buf[128];
  int n = std::snprintf(buf, sizeof buf, "%02d %02d %02d", t.h, t.m, t.s);
  for (int k = 0; k < 16; ++k) n += std::snprintf(buf + n, sizeof buf - n, "  %03d", v[k]);
  std::snprintf(buf + n, sizeof buf - n, "\r\n");
  return buf;
}

// Times of consecutive samples from `first` on, `step` seconds apart.
inline std::vector<Time> every(Time first, int step, int n) {
  std::vector<Time> t;
  int sod = first.h * 3600 + first.m * 60 + first.s;
  for (int i = 0; i < n; ++i, sod += step) {
    const int x = sod % 86400;
    t.push_back({x / 3600, x / 60 % 60, x % 60});
  }
  return t;
}

inline std::string rows(const std::vector<Time>& times, const uint8_t v[16]) {
  std::string s;
  for (const Time& t : times) s += row(t, v);
  return s;
}

// What run_stage is called with and what it reported; the wrapper main
// routine creates the log file on the installed machine, then runs the stage.
struct RunCall {
  LogParameters lp;
  std::string file_name;
  int16_t w;
  bool file_error;
  bool driver_error;
};
inline RunCall call;

inline int run_stage_main() {
  int error = 0;
  data_file = log_create(call.file_name.c_str(), error);
  EXPECT_NE(data_file, kNoFile) << error;
  run_stage(call.lp, call.w, call.file_error, call.driver_error);
  return 0;
}

inline LogParameters params(int32_t total_secs, int16_t samples, int16_t trigger_type = 0,
                            int16_t soft_val = 0, const char* name = "run.dta") {
  LogParameters lp{};
  std::snprintf(lp.file_name, sizeof lp.file_name, "%s", name);
  lp.total_secs = total_secs;
  lp.samples = samples;
  lp.trigger_type = trigger_type;
  lp.soft_val = soft_val;
  return lp;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // A new machine and card, for the next case of a table.
  void fresh() {
    fm = FakeMachine();
    card = ScriptCard();
    fm.driver = [this](uint16_t r[8]) { tivand::answer_call(card, r, fm.now_us); };
  }
  void TearDown() override { logger_reset(); }

  // Runs run_stage on a new log file in the machine's file system; returns
  // fm.run's status (0 when the run came back, -1 when the script ran out)
  // and leaves the file closed.
  int run(const LogParameters& lp) {
    fm.remove_file(path);
    call.lp = lp;
    call.file_name = path;
    call.w = -1;
    call.file_error = false;
    call.driver_error = false;
    int status = fm.run(run_stage_main);
    EXPECT_EQ(fm.file_close(data_file), 0);
    data_file = kNoFile;
    return status;
  }
  std::string file() const { return fm.file_data(path); }

  static int64_t at(int h, int m, int s, int hs = 0, int64_t day = 20000) {
    return FakeMachine::at(h, m, s, hs, day);
  }

  FakeMachine fm;
  ScriptCard card;
  // In the machine's file system, which keeps its files in memory.
  std::string path = "logs/run.dta";
};

}  // namespace runtest
