// The timer on the fake machine: logo, driver check, the timed tests, the
// statistics and the bar, and the end on a key.
#include "timer/timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/driver/tivan.h"
#include "common/screens/images.h"
#include "platform/conio.h"
#include "platform/video.h"
#include "tests/support/fake_machine.h"
#include "tivand/card.h"

namespace {

using platform::screen_attr;
using platform::screen_dump;
using platform::screen_text;

constexpr int64_t kDayUs = 86400LL * 1000000;

// The BIOS tick of a time of day, as the platform counts it.
int64_t tick_of(int64_t us_in_day) {
  return us_in_day * 1193182 / (65536LL * 1000000);
}
// The middle of tick n of the day.
int64_t mid_tick_us(int64_t n) {
  return (2 * n + 1) * 65536LL * 1000000 / (2 * 1193182);
}

// Logs what the program asks of the machine: T a clock reading, K a key
// test, D a driver call, P a display refresh.
class TimerMachine : public platform::FakeMachine {
 public:
  bool key_ready() override {
    events += 'K';
    ++key_tests;
    if (on_key_test) on_key_test(key_tests);
    return FakeMachine::key_ready();
  }
  int64_t local_us() override {
    events += 'T';
    return FakeMachine::local_us();
  }
  bool driver_call(uint16_t regs[8]) override {
    events += 'D';
    return FakeMachine::driver_call(regs);
  }
  void present() override {
    FakeMachine::present();
    events += 'P';
    if (keep_screens) screens.push_back(screen_dump());
  }
  std::string events;
  int key_tests = 0;  // the timer tests the keyboard once after every test
  std::function<void(int after_test)> on_key_test;
  bool keep_screens = false;
  std::vector<std::string> screens;
};

// Time moves only where the driver says: each test takes ticks_for(test)
// whole ticks, from the middle of its first tick to the middle of its last.
class Timer : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint8_t v[16] = {7};
    card = std::make_unique<tivand::FixedCard>(v);
    fm.poll_cost_us = 0;
    fm.driver_cost_us = 0;
    fm.now_us = FakeMachineAtMidTick(10, 0, 0);
    fm.driver = [this](uint16_t r[8]) {
      const bool read = r[0] == kTivanRead;
      tivand::answer_call(*card, r, fm.now_us);
      if (!read) return;
      const int test = static_cast<int>(reads / kTestReads) + 1;
      const int in_test = static_cast<int>(reads % kTestReads) + 1;
      ++reads;
      if (test > stop_after) throw platform::ScriptEnd{};  // screen as test stop_after left it
      if (on_read) on_read(test, in_test, r);
      if (in_test == kTestReads) advance_ticks(ticks_for(test));
    };
  }

  static int64_t FakeMachineAtMidTick(int h, int m, int s) {
    const int64_t us = platform::FakeMachine::at(h, m, s);
    const int64_t day = us / kDayUs;
    return day * kDayUs + mid_tick_us(tick_of(us % kDayUs));
  }

  // Moves the clock on by whole ticks; the count starts again at midnight.
  void advance_ticks(int64_t k) {
    int64_t day = fm.now_us / kDayUs;
    int64_t target = tick_of(fm.now_us % kDayUs) + k;
    if (target >= platform::kTicksPerDay) {
      target -= platform::kTicksPerDay;
      ++day;
    }
    fm.now_us = day * kDayUs + mid_tick_us(target);
  }

  // Runs the timer past its logo (one key) for `tests` tests.
  int run_tests(int tests) {
    stop_after = tests;
    fm.press(' ');
    return fm.run(tivantime_main);
  }

  std::string line(int row) { return screen_text(row, 7, 73); }
  std::string value(int row) { return screen_text(row, 48, 32); }  // after "= "

  TimerMachine fm;
  std::unique_ptr<tivand::FixedCard> card;
  int64_t reads = 0;
  int stop_after = 1 << 30;
  std::function<int64_t(int)> ticks_for = [](int) { return 18; };
  std::function<void(int test, int in_test, uint16_t* r)> on_read;
};

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string blank_screen() {
  std::string s;
  for (int r = 0; r < 25; ++r) s += std::string(80, ' ') + "\n";
  return s;
}

TEST_F(Timer, StatisticsOfOneTest) {
  struct Case {
    const char* name;
    int h, m, s;  // start time
    int ticks;
    const char* rtime;
    const char* itime;
    const char* freq;
    const char* atime;
    const char* total;
  } cases[] = {
      {"18 ticks", 10, 0, 0, 18, "0001.00000", "0000.00020", "5001.00", "0000.00320", "0001.00"},
      {"5 ticks", 10, 0, 0, 5, "0000.27778", "0000.00006", "18003.60", "0000.00089", "0000.28"},
      {"same tick", 10, 0, 0, 0, "0000.00000", "0000.00000", "---.--", "0000.00000", "0000.00"},
      // Single precision: worked out in double the frequency would read 1875.38.
      {"48 ticks", 10, 0, 0, 48, "0002.66667", "0000.00053", "1875.37", "0000.00853", "0002.67"},
      // The factor is the double nearest 1/18: a float factor gives 0032.44445.
      {"584 ticks", 10, 0, 0, 584, "0032.44444", "0000.00649", "154.14", "0000.10380", "0032.44"},
      {"across midnight", 23, 59, 59, 18, "0001.00000", "0000.00020", "5001.00", "0000.00320",
       "0001.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reads = 0;
    fm.now_us = FakeMachineAtMidTick(c.h, c.m, c.s);
    ticks_for = [&](int) { return c.ticks; };
    ASSERT_EQ(run_tests(1), -1);
    EXPECT_EQ(trim(line(9)), "Channel for read                       = 000") << screen_dump();
    EXPECT_EQ(trim(line(10)), "ADC value read                         = 007");
    EXPECT_EQ(trim(line(11)), "Test number                            = 000001");
    EXPECT_EQ(trim(line(12)), "Number of reads per test               = 005001");
    EXPECT_EQ(trim(value(13)), std::string(c.rtime) + " secs");
    EXPECT_EQ(trim(value(14)), std::string(c.itime) + " secs");
    EXPECT_EQ(trim(value(15)), std::string(c.freq) + " Hz");
    EXPECT_EQ(trim(value(16)), std::string(c.atime) + " secs");
    EXPECT_EQ(trim(line(17)), "");
    EXPECT_EQ(trim(value(18)), std::string(c.total) + " secs");
    for (int row = 9; row <= 18; ++row)
      if (row != 17) {
        EXPECT_EQ(screen_text(row, 7 + 39, 1), "=") << row;
      }
  }
}

TEST_F(Timer, OnlyDriverCallsInsideTheTimedStretch) {
  // Failed calls take no other path: nothing draws, tests or polls between
  // the two tick readings either way.
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "calls fail" : "calls answered");
    reads = 0;
    fm.events.clear();
    on_read = [&](int, int, uint16_t* r) {
      if (failing) r[kRegCflag] |= kCarryFlag;
    };
    ASSERT_EQ(run_tests(3), -1);
    const std::string timed = "T" + std::string(kTestReads, 'D') + "T";
    size_t at = fm.events.find(timed);
    int found = 0;
    while (at != std::string::npos) {
      ++found;
      at = fm.events.find(timed, at + timed.size());
    }
    EXPECT_EQ(found, 3);
    // The measurement screen is written before the first tick reading.
    const size_t first = fm.events.find(timed);
    EXPECT_EQ(fm.events.substr(first - 3, 3), "PPP");  // image, cursor, "Wait. . "
    // Between two tests: the results (after failed calls a rest), then one
    // key test.
    const size_t end1 = first + timed.size();
    const std::string between = fm.events.substr(end1, fm.events.find(timed, end1) - end1);
    EXPECT_EQ(between.find('D'), std::string::npos);
    EXPECT_EQ(between.back(), 'K') << between;
  }
}

TEST_F(Timer, ScreenKeepsItsImageAndColours) {
  std::string at_first_read;
  bool cursor_visible = true;
  on_read = [&](int test, int in_test, uint16_t*) {
    if (test == 1 && in_test == 1) {
      at_first_read = screen_text(9, 7, 8);
      cursor_visible = platform::video.cursor_visible;
    }
  };
  ASSERT_EQ(run_tests(1), -1);
  EXPECT_EQ(at_first_read, "Wait. . ");
  EXPECT_FALSE(cursor_visible);
  EXPECT_FALSE(platform::video.cursor_visible);

  // Characters change only in the value slots; every attribute is the image's.
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const int i = ((row - 1) * 80 + col - 1) * 2;
      EXPECT_EQ(screen_attr(row, col), TIMSCREEN[i + 1]) << row << "," << col;
      const bool bar_slot = row == 7 && col >= 8 && col <= 71;
      const bool line_slot = row >= 9 && row <= 18 && col >= 7 && col <= 62;
      if (!bar_slot && !line_slot) {
        EXPECT_EQ(platform::screen_char(row, col), TIMSCREEN[i]) << row << "," << col;
      }
    }
  }
  EXPECT_EQ(screen_attr(7, 8), 0x1A);
  EXPECT_EQ(screen_attr(10, 48), 0x1E);
  EXPECT_EQ(screen_attr(18, 54), 0x1E);
}

TEST_F(Timer, BarMovesOneStepPerTestAndStartsAgainAfter64) {
  std::vector<std::string> bar_after;  // bar_after[n]: row 7 after test n
  on_read = [&](int, int in_test, uint16_t*) {
    if (in_test == 1) bar_after.push_back(screen_text(7, 8, 64));
  };
  ticks_for = [](int) { return 1; };
  ASSERT_EQ(run_tests(65), -1);
  bar_after.push_back(screen_text(7, 8, 64));
  ASSERT_EQ(bar_after.size(), 66u);
  auto bar_of = [](int n) { return std::string(n, '\xB2') + std::string(64 - n, ' '); };
  EXPECT_EQ(bar_after[1], bar_of(1));
  EXPECT_EQ(bar_after[2], bar_of(2));
  EXPECT_EQ(bar_after[63], bar_of(63));
  EXPECT_EQ(bar_after[64], bar_of(64));
  EXPECT_EQ(bar_after[65], bar_of(1));
  // The box around the bar is untouched.
  EXPECT_EQ(platform::screen_char(7, 72), TIMSCREEN[(6 * 80 + 71) * 2]);
  EXPECT_EQ(screen_attr(7, 71), 0x1A);
  EXPECT_EQ(trim(value(11)), "000065");
}

TEST_F(Timer, ShorterValueLeavesTheLastCharacterStanding) {
  ticks_for = [](int test) { return test == 1 ? 5 : 18; };
  ASSERT_EQ(run_tests(2), -1);
  EXPECT_EQ(trim(value(15)), "5001.00 Hzz");
  EXPECT_EQ(trim(value(11)), "000002");
  EXPECT_EQ(trim(value(18)), "0001.28 secs");  // the totals add up
}

// The frequency line after each test of a sequence in which a test within one
// tick shows dashes: they cover the figure before them and leave the next
// figure as it would stand after that figure.
TEST_F(Timer, PlaceholderFrequencyBetweenRealFigures) {
  struct Case {
    std::vector<int> ticks;  // of each test
    std::vector<const char*> shown;
  } cases[] = {
      {{1, 0, 18}, {"90018.00 Hz", "-----.-- Hz", "5001.00 Hzz"}},
      {{18, 0, 1}, {"5001.00 Hz", "----.-- Hz", "90018.00 Hz"}},
      {{1, 0, 1}, {"90018.00 Hz", "-----.-- Hz", "90018.00 Hz"}},
      {{5, 0, 0, 18}, {"18003.60 Hz", "-----.-- Hz", "-----.-- Hz", "5001.00 Hzz"}},
      {{0, 18}, {"---.-- Hz", "5001.00 Hz"}},
      {{0, 60}, {"---.-- Hz", "1500.30 Hz"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.ticks));
    reads = 0;
    std::vector<std::string> shown;  // shown[n - 1]: row 15 after test n
    on_read = [&](int test, int in_test, uint16_t*) {
      if (test > 1 && in_test == 1) shown.push_back(trim(value(15)));
    };
    ticks_for = [&](int test) { return c.ticks[test - 1]; };
    ASSERT_EQ(run_tests(static_cast<int>(c.ticks.size())), -1);
    shown.push_back(trim(value(15)));
    EXPECT_EQ(shown, std::vector<std::string>(c.shown.begin(), c.shown.end()));
  }
}

// Test 2 of three fails as the case says, then the driver answers again.
TEST_F(Timer, TestWithFailedCallsShowsNoFrequency) {
  enum Failure { kEveryRead, kOneRead, kLastRead, kNoDriver };
  struct Case {
    const char* name;
    Failure failure;
    const char* adc;  // after test 2
  } cases[] = {
      {"carry flag on every read", kEveryRead, "---"},
      {"carry flag on one read", kOneRead, "007"},
      {"carry flag on the last read", kLastRead, "---"},
      {"no driver, each call failing after 100 us", kNoDriver, "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reads = 0;
    fm.key_tests = 0;
    std::vector<std::string> after;  // result lines 10 to 18 after each test
    auto results = [&] {
      std::string r;
      for (int row = 10; row <= 18; ++row) r += trim(value(row)) + "|";
      return r;
    };
    on_read = [&](int test, int in_test, uint16_t* r) {
      const bool fail =
          test == 2 && (c.failure == kEveryRead || (c.failure == kOneRead && in_test == 2500) ||
                        (c.failure == kLastRead && in_test == kTestReads));
      if (fail) r[kRegCflag] |= kCarryFlag;
    };
    // Calls that fail still take time: without the driver, 5001 calls of
    // 100 us span 9 ticks.
    auto driver = fm.driver;
    fm.on_key_test = [&](int after_test) {
      after.push_back(results());
      if (c.failure != kNoDriver || after_test > 2) return;
      fm.driver = after_test == 1 ? nullptr : driver;
      fm.driver_cost_us = after_test == 1 ? 100 : 0;
      if (after_test == 2) reads += kTestReads;  // the reads no driver saw
    };
    ticks_for = [](int) { return 5; };
    ASSERT_EQ(run_tests(3), -1);
    fm.on_key_test = nullptr;
    fm.driver = driver;
    ASSERT_EQ(after.size(), 3u);
    const std::string good1 =
        "007|000001|005001|0000.27778 secs|0000.00006 secs|18003.60 Hz|0000.00089 secs||0000.28 "
        "secs|";
    EXPECT_EQ(after[0], good1);
    // A test whose calls did not all answer is not counted.
    EXPECT_EQ(after[1], std::string(c.adc) +
                            "|000001|005001|0000.00000 secs|0000.00000 secs|-----.-- Hz|0000.00000 "
                            "secs||0000.28 secs|");
    EXPECT_EQ(after[2],
              "007|000002|005001|0000.27778 secs|0000.00006 secs|18003.60 Hz|0000.00089 "
              "secs||0000.56 secs|");
  }
}

TEST_F(Timer, TotalAddsUpInSinglePrecision) {
  ASSERT_EQ(run_tests(1), -1);
  ettime = 0;
  start_time = 0;
  end_time = 1;
  for (int test = 0; test < 971; ++test) compute_statistics();
  show_results();
  // 971 ticks are 53.944 s; a double total would show 0053.94.
  EXPECT_EQ(trim(value(18)), "0053.95 secs");
}

TEST_F(Timer, TestNumberGrowsPastSixDigits) {
  ASSERT_EQ(run_tests(1), -1);
  struct Case {
    int32_t n;
    const char* shown;
  } cases[] = {{999999, "999999"}, {1000000, "1000000"}, {2147483647, "2147483647"}};
  for (const Case& c : cases) {
    test_count = c.n;
    show_results();
    EXPECT_EQ(trim(value(11)), c.shown);
  }
}

TEST_F(Timer, KeyDuringATestLetsItFinishAndStaysPending) {
  on_read = [&](int test, int in_test, uint16_t*) {
    if (test == 2 && in_test == 2500) fm.press('q');
  };
  fm.keep_screens = true;
  EXPECT_EQ(run_tests(100), 0);
  EXPECT_EQ(reads, 2 * kTestReads);
  EXPECT_EQ(fm.keys_left(), 1u);
  // The last refresh is the cleared screen; before it stand test 2's results.
  ASSERT_GE(fm.screens.size(), 2u);
  const std::string& before = fm.screens[fm.screens.size() - 2];
  EXPECT_NE(before.find("Test number                            = 000002"), std::string::npos)
      << before;
  EXPECT_NE(before.find("Total elapsed time                     = 0002.00 secs"),
            std::string::npos);
  EXPECT_EQ(fm.screens.back(), blank_screen());
  EXPECT_TRUE(platform::video.cursor_visible);
}

TEST_F(Timer, LogoUntilAKey) {
  EXPECT_EQ(fm.run(tivantime_main), -1);  // no key: waits on the logo
  EXPECT_EQ(std::memcmp(platform::video.cells, LOGONDATA, platform::kScreenBytes), 0)
      << screen_dump();
  EXPECT_FALSE(platform::video.cursor_visible);
  EXPECT_EQ(fm.driver_calls, 0);

  // An extended key on the logo goes as one key: the tests do not end at once.
  fm.press_ext(59);
  stop_after = 2;
  EXPECT_EQ(fm.run(tivantime_main), -1);
  EXPECT_EQ(trim(value(11)), "000002");
  EXPECT_EQ(fm.keys_left(), 0u);
}

TEST_F(Timer, MissingDriverShowsTheErrorWindowOverTheLogo) {
  fm.driver = nullptr;
  fm.press(' ');
  fm.press('x', fm.now_us + 10 * 1000000);  // dismisses the window later
  fm.limit_us = fm.now_us + 5 * 1000000;
  ASSERT_EQ(fm.run(tivantime_main), -1);  // the window waits for its key
  EXPECT_EQ(screen_text(5, 6, 23), "TIVAN Drivers Not Found") << screen_dump();
  EXPECT_EQ(screen_text(2, 13, 7), " Error ");
  EXPECT_EQ(screen_text(8, 9, 15), " Press any key ");
  EXPECT_EQ(screen_attr(5, 6), 0x4F);
  EXPECT_EQ(screen_attr(2, 2), 0x4F);
  EXPECT_EQ(screen_attr(8, 31), 0x4F);
  // Outside the window the logo stays.
  EXPECT_EQ(platform::screen_char(15, 40), LOGONDATA[(14 * 80 + 39) * 2]);
  EXPECT_EQ(platform::screen_char(2, 32), LOGONDATA[(1 * 80 + 31) * 2]);
  EXPECT_EQ(fm.driver_calls, 1);

  fm.limit_us = 0;
  fm.press(' ');  // the late key now ends the logo, this one the window
  EXPECT_EQ(fm.run(tivantime_main), 1);
  EXPECT_EQ(fm.keys_left(), 0u);
  EXPECT_EQ(screen_dump(), blank_screen());
  EXPECT_TRUE(platform::video.cursor_visible);
}

// A driver that stops answering costs one timeout, then calls fail at once
// for a second: the first test's placeholders show about 2 s after the
// driver stopped, and a key still ends the program.
TEST(TimerStoppedDriver, ShowsItsPlaceholdersAboutTwoSecondsLater) {
  platform::FakeMachine fm;
  const uint8_t v[16] = {7};
  tivand::FixedCard card(v);
  fm.driver = [&](uint16_t r[8]) { tivand::answer_call(card, r, fm.now_us); };
  fm.driver_time_us = [](const uint16_t r[8]) {
    return r[0] == kTivanRead ? int64_t{3600} * 1000000 : 20;
  };
  const int64_t start = fm.now_us;
  int64_t shown_at = -1;
  std::string test_number;
  fm.on_present = [&] {
    if (shown_at < 0 && screen_text(10, 48, 3) == "---") shown_at = fm.now_us;
    if (screen_text(11, 7, 4) == "Test") test_number = screen_text(11, 48, 6);
  };
  fm.press(' ');
  fm.press('x', start + 5000000);
  EXPECT_EQ(fm.run(tivantime_main), 0);
  ASSERT_GE(shown_at, 0) << screen_dump();
  EXPECT_LT(shown_at - start, 2200000);  // the failed calls cost 20 µs each here
  // One at 2 s, then a 0.25 s probe every 0.75 s at most.
  EXPECT_LE(fm.driver_timeouts, 6);
  EXPECT_LT(fm.now_us - start, 5300000);
  // No test whose calls failed is counted, and failing tests rest between.
  EXPECT_EQ(test_number, "000000");
  EXPECT_LT(fm.driver_calls, 20 * kTestReads);
}

}  // namespace
