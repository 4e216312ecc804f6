// The demo's screen, readings, trigger texts and its end, on the fake machine.
#include "demo/demo.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/driver/tivan.h"
#include "platform/video.h"
#include "tests/support/fake_machine.h"
#include "tivand/card.h"

namespace {

using platform::screen_dump;
using platform::screen_text;

// Screen dump lines from..to-1 as blank rows.
std::string blank_rows(int from, int to) {
  std::string s;
  for (int r = from; r < to; ++r) s += std::string(80, ' ') + "\n";
  return s;
}

// Keeps row 10 as it stood at every display refresh and at the wait for a
// key that ends each pass.
class RecordingMachine : public platform::FakeMachine {
 public:
  void present() override {
    FakeMachine::present();
    row10.push_back(screen_text(10, 1, 80));
  }
  bool wait_key(int64_t deadline_us) override {
    after_pass.push_back(screen_text(10, 1, 80));
    if (on_pass_end) on_pass_end(static_cast<int>(after_pass.size()));
    return FakeMachine::wait_key(deadline_us);
  }
  std::vector<std::string> row10;
  std::vector<std::string> after_pass;  // after_pass[n - 1]: row 10 after pass n
  std::function<void(int pass)> on_pass_end;
};

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint8_t v[16] = {7};
    card = std::make_unique<tivand::FixedCard>(v);
    fm.driver = [this](uint16_t r[8]) {
      calls.push_back(r[0]);
      tivand::answer_call(*card, r, fm.now_us);
      if (r[0] == kTivanRead && reading >= 0) r[2] = (r[2] & 0xFF00) | reading;
      if (r[0] == kTivanTrigger && trigger_bx >= 0) r[1] = trigger_bx;
      if (on_call) on_call(r);
    };
  }
  // Runs until the simulated time is up; the screen stays as the last pass left it.
  int run_for(int64_t us) {
    fm.limit_us = fm.now_us + us;
    return fm.run(tivandemo_main);
  }

  RecordingMachine fm;
  std::unique_ptr<tivand::FixedCard> card;
  int reading = -1;     // replaces CL of the read answer
  int trigger_bx = -1;  // replaces BX of the trigger answer
  std::function<void(uint16_t*)> on_call;
  std::vector<uint16_t> calls;  // AX of every call
};

TEST_F(Demo, ShowsTitleReadingAndTrigger) {
  EXPECT_EQ(run_for(10000), -1);
  EXPECT_EQ(screen_text(8, 10, 36), "TIVAN Demo Program - QUELLIN Version") << screen_dump();
  EXPECT_EQ(screen_text(12, 10, 21), "Press Any Key to Quit");
  EXPECT_EQ(screen_text(10, 10, 15), "Channel 0 =   7");
  EXPECT_EQ(screen_text(10, 30, 11), "Trigger OFF");
  EXPECT_EQ(screen_text(10, 1, 9), std::string(9, ' '));
  EXPECT_EQ(screen_text(10, 25, 5), std::string(5, ' '));

  // Presence first, then read and trigger in every pass.
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0], kTivanPresence);
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_EQ(calls[i], i % 2 == 1 ? kTivanRead : kTivanTrigger) << i;
}

TEST_F(Demo, ReadingsAndTriggerAnswers) {
  struct Case {
    int reading, bx;
    const char* channel;
    const char* trigger;
  } cases[] = {
      {7, 1, "Channel 0 =   7", "Trigger OFF"},
      {255, 0, "Channel 0 = 255", "Trigger ON "},
      {42, 2, "Channel 0 =  42", "Trigger ON "},
      {0, 0x101, "Channel 0 =   0", "Trigger ON "},
  };
  for (const Case& c : cases) {
    // Start from the other text so each must fully cover the last one.
    reading = 255;
    trigger_bx = c.bx == 1 ? 0 : 1;
    int passes = 0;
    on_call = [&](uint16_t* r) {
      if (r[0] == kTivanRead && ++passes == 3) {
        reading = c.reading;
        trigger_bx = c.bx;
      }
    };
    run_for(20000);
    EXPECT_EQ(screen_text(10, 10, 15), c.channel) << c.reading;
    EXPECT_EQ(screen_text(10, 30, 11), c.trigger) << c.bx;
  }
}

// Passes 3 to 5 fail in the way of the case, then the driver answers again.
TEST_F(Demo, FailedCallsShowDashesUntilTheDriverAnswersAgain) {
  enum Failure { kCarryOnBoth, kCarryOnTrigger, kNoDriver };
  struct Case {
    const char* name;
    Failure failure;
    const char* channel;  // while failing
    const char* trigger;
  } cases[] = {
      {"carry flag on every answer", kCarryOnBoth, "Channel 0 = ---", "Trigger ---"},
      {"carry flag on the trigger answer", kCarryOnTrigger, "Channel 0 =   7", "Trigger ---"},
      {"driver gone", kNoDriver, "Channel 0 = ---", "Trigger ---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fm.after_pass.clear();
    reading = 7;
    trigger_bx = 1;
    bool failing = false;
    on_call = [&](uint16_t* r) {
      if (!failing || c.failure == kNoDriver) return;
      if (c.failure == kCarryOnBoth || r[0] == kTivanTrigger) r[kRegCflag] |= kCarryFlag;
    };
    auto driver = fm.driver;
    fm.on_pass_end = [&](int pass) {
      if (pass == 2 || pass == 5) failing = pass == 2;
      if (c.failure == kNoDriver) fm.driver = failing ? nullptr : driver;
    };
    EXPECT_EQ(run_for(20000), -1);
    fm.on_pass_end = nullptr;
    fm.driver = driver;

    ASSERT_GE(fm.after_pass.size(), 7u);
    for (int pass = 1; pass <= 7; ++pass) {
      SCOPED_TRACE(pass);
      const std::string& row = fm.after_pass[pass - 1];
      const bool failed = pass >= 3 && pass <= 5;
      EXPECT_EQ(row.substr(9, 15), failed ? c.channel : "Channel 0 =   7");
      EXPECT_EQ(row.substr(29, 11), failed ? c.trigger : "Trigger OFF");
      EXPECT_EQ(row.substr(40), std::string(40, ' '));
    }
    EXPECT_EQ(screen_text(10, 10, 31), "Channel 0 =   7     Trigger OFF");
  }
}

TEST_F(Demo, KeyEndsWithClearScreenAndStaysPending) {
  fm.press('q', fm.now_us + 5000);
  EXPECT_EQ(run_for(1000000), 0);
  EXPECT_EQ(fm.keys_left(), 1u);
  EXPECT_EQ(screen_dump(), blank_rows(0, 25));
  EXPECT_EQ(platform::video.cursor_row, 0);
  EXPECT_EQ(platform::video.cursor_col, 0);
  EXPECT_TRUE(fm.message.empty());
}

TEST_F(Demo, KeyDuringPassLetsThePassFinish) {
  reading = 7;
  trigger_bx = 1;
  int passes = 0;
  on_call = [&](uint16_t* r) {
    // In the fourth pass the key arrives together with new values.
    if (r[0] == kTivanRead && ++passes == 4) {
      fm.press('x');
      r[2] = (r[2] & 0xFF00) | 200;
      trigger_bx = 0;
    }
  };
  EXPECT_EQ(run_for(1000000), 0);
  EXPECT_EQ(passes, 4);
  EXPECT_EQ(calls.back(), kTivanTrigger);
  // The last refresh is the cleared screen; the one before it shows the whole pass.
  ASSERT_GE(fm.row10.size(), 2u);
  const std::string& last = fm.row10[fm.row10.size() - 2];
  EXPECT_EQ(last.substr(9, 15), "Channel 0 = 200");
  EXPECT_EQ(last.substr(29, 11), "Trigger ON ");
  EXPECT_EQ(fm.keys_left(), 1u);
}

// Each pass rests a millisecond: about a thousand passes a second, each
// ending in a wait, and a key ends the rest at once.
TEST_F(Demo, EachPassRestsAMillisecond) {
  const int64_t start = fm.now_us;
  fm.press('x', start + 1000000 + 300);
  EXPECT_EQ(run_for(2000000), 0);
  EXPECT_GT(fm.after_pass.size(), 800u);  // each pass also costs its clock reading
  EXPECT_LE(fm.after_pass.size(), 1001u);
  EXPECT_EQ(fm.blocking_waits, static_cast<int>(fm.after_pass.size()));
  EXPECT_LT(fm.now_us - start, 1000000 + 300 + 1000);
}

// A driver that stops answering: the dashes show about 2 s later, after
// one call that timed out; the calls meanwhile fail at once.
TEST_F(Demo, AStoppedDriverShowsDashesAboutTwoSecondsLater) {
  const int64_t stop = fm.now_us + 100000;
  fm.driver_time_us = [&](const uint16_t*) {
    return fm.now_us >= stop ? int64_t{3600} * 1000000 : 20;
  };
  int64_t dashes_at = -1;
  fm.on_pass_end = [&](int) {
    if (dashes_at < 0 && screen_text(10, 10, 31) == "Channel 0 = ---     Trigger ---")
      dashes_at = fm.now_us;
  };
  EXPECT_EQ(run_for(4000000), -1);
  ASSERT_GE(dashes_at, 0);
  EXPECT_LT(dashes_at - stop, 2010000);
  EXPECT_LE(fm.driver_timeouts, 4);  // one, then a 0.25 s probe every 0.75 s at most
}

TEST_F(Demo, MissingDriverLeavesOneLineAndStatusOne) {
  fm.driver = nullptr;  // registers come back unchanged
  EXPECT_EQ(run_for(1000000), 1);
  EXPECT_EQ(screen_dump(),
            "TIVAN Drivers Not Loaded" + std::string(56, ' ') + "\n" + blank_rows(1, 25));
  EXPECT_EQ(fm.message, "TIVAN Drivers Not Loaded");
  EXPECT_EQ(fm.driver_calls, 1);
}

TEST_F(Demo, WrongSignatureCountsAsMissing) {
  on_call = [](uint16_t* r) {
    if (r[0] == kTivanPresence) r[2] = 0x1234;
  };
  EXPECT_EQ(run_for(1000000), 1);
  EXPECT_EQ(screen_text(1, 1, 24), "TIVAN Drivers Not Loaded");
  EXPECT_EQ(screen_text(8, 10, 5), "     ");
}

}  // namespace
