// The run stage on the fake machine: run screen, start conditions, sampling
// loop, keys and the log file, in simulated time.
#include <fcntl.h>
#include <unistd.h>

#include "common/screens/images.h"
#include "platform/keys.h"
#include "platform/video.h"
#include "run_support.h"

namespace runtest {
namespace {

using platform::screen_attr;
using platform::screen_char;
using platform::screen_text;

// ---------------------------------------------------------------- screen

TEST_F(RunTest, HeaderValuesStandAtTheirPlaces) {
  struct Case {
    int32_t total_secs;
    int16_t samples, trigger, soft;
    const char *interval, *count, *type, *value;
  } cases[] = {
      {1, 500, 0, 0, "1", "00500", "Keyboard", "N/A"},
      {3600, 0, 1, 7, "3600", "C ", "Value", "007"},
      {36000, 3, 2, 0, "36000", "00003", "External", "N/A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    fresh();
    card.values[0] = 200;  // never the soft value: the wait goes on
    // The device address is set before the run screen is drawn.
    std::string at_address;
    card.on_address = [&] { at_address = platform::screen_dump(); };
    fm.limit_us = fm.now_us + 2000000;
    EXPECT_EQ(
        run(params(c.total_secs, c.samples, c.trigger, c.soft, "/tmp/x/some.dta"), path.c_str()),
        -1);
    EXPECT_EQ(screen_text(4, 18, 16), "/tmp/x/some.dta ");
    EXPECT_EQ(screen_text(5, 18, 6), (std::string(c.interval) + "      ").substr(0, 6));
    EXPECT_EQ(screen_text(5, 36, 4), "secs");
    EXPECT_EQ(screen_text(6, 18, 14), "Internal Clock");
    EXPECT_EQ(screen_text(7, 18, 6), (std::string(c.count) + "      ").substr(0, 6));
    EXPECT_EQ(screen_text(5, 63, 9), (std::string(c.type) + "         ").substr(0, 9));
    EXPECT_EQ(screen_text(6, 63, 4), (std::string(c.value) + "    ").substr(0, 4));
    EXPECT_EQ(screen_text(8, 36, 7), "Waiting");
    EXPECT_EQ(screen_attr(8, 36), 0x4F);
    EXPECT_EQ(screen_attr(5, 18), 0x1F);
    EXPECT_EQ(card.address_calls, 1);
    EXPECT_EQ(at_address.find_first_not_of(" \n"), std::string::npos) << at_address;
    EXPECT_FALSE(platform::video.cursor_visible);
  }
}

TEST_F(RunTest, WaitingBoxesShowTheirTextsAndRestoreTheScreen) {
  struct Case {
    int16_t trigger;
    int row, col;
    const char* text;
  } cases[] = {
      {0, 19, 30, "Press S to begin logging"},
      {1, 19, 29, "Waiting for Trigger Value"},
      {2, 18, 28, "Waiting for External Trigger"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    card.values[0] = 9;
    fm.limit_us = fm.now_us + 1000000;
    EXPECT_EQ(run(params(1, 1, c.trigger, 128)), -1);
    // Frame of style 2 over rows 16-21, columns 16-66, white on green.
    EXPECT_EQ(screen_char(16, 16), 0xD5);
    EXPECT_EQ(screen_char(16, 66), 0xB8);
    EXPECT_EQ(screen_char(21, 16), 0xD4);
    EXPECT_EQ(screen_char(21, 66), 0xBE);
    EXPECT_EQ(screen_char(18, 16), 0xB3);
    EXPECT_EQ(screen_attr(18, 40), 0x2F);
    EXPECT_EQ(screen_text(21, 32, 19), "\xCD Press Q to quit \xCD");
    EXPECT_EQ(screen_text(c.row, c.col - 1, strlen(c.text) + 2), " " + std::string(c.text) + " ");
    if (c.trigger == 1) {
      EXPECT_EQ(screen_text(17, 17, 40), "Current Value for Trigger Channel = 009 ");
    }
  }

  // Quit from the keyboard wait: the box is gone and every cell outside the
  // header and status slots is the run screen image again.
  fresh();
  fm.press('q');
  EXPECT_EQ(run(params(1, 1)), 0);
  for (int r = 9; r <= 25; ++r) {
    for (int col = 1; col <= 80; ++col) {
      const uint8_t* cell = &LOGSCRN[((r - 1) * 80 + col - 1) * 2];
      ASSERT_EQ(screen_char(r, col), cell[0]) << r << "," << col;
      ASSERT_EQ(screen_attr(r, col), cell[1]) << r << "," << col;
    }
  }
  EXPECT_EQ(file(), "");
}

// ---------------------------------------------------------------- samples

TEST_F(RunTest, CounterCountsDownAndTheRunEndsAtOnce) {
  struct Case {
    int16_t samples;
    std::vector<std::string> shown;  // row 7 as each sample begins
  } cases[] = {{1, {"00001"}}, {3, {"00003", "00002", "00001"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    fresh();
    std::vector<std::string> shown;
    card.on_read = [&](int ch) {
      if (ch == 0) shown.push_back(screen_text(7, 18, 5));
    };
    fm.press('s', at(10, 0, 3, 50));
    EXPECT_EQ(run(params(1, c.samples)), 0);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(screen_text(7, 18, 5), "00000");
    EXPECT_EQ(screen_text(8, 36, 7), "Logging");
    EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, c.samples), card.values));
    // Back straight after the last sample, without waiting for anything.
    EXPECT_LT(fm.now_us, at(10, 0, 4 + c.samples - 1, 5));
  }
}

TEST_F(RunTest, LiveRowShowsTimeAndReadingsUnderTheirHeaders) {
  for (int k = 0; k < 16; ++k) card.values[k] = static_cast<uint8_t>(k == 1 ? 7 : k * 17);
  fm.set_time(7, 5, 8, 20);
  fm.press('s');
  EXPECT_EQ(run(params(1, 1)), 0);
  EXPECT_EQ(screen_text(13, 3, 8), "07:05:09");
  for (int k = 0; k < 16; ++k) {
    char want[4];
    std::snprintf(want, sizeof want, "%03d", card.values[k]);
    EXPECT_EQ(screen_text(13, 15 + 4 * k, 3), want) << k;
    // The last two digits stand under the channel number.
    char head[3];
    std::snprintf(head, sizeof head, "%02d", k);
    EXPECT_EQ(screen_text(9, 16 + 4 * k, 2), head);
  }
  EXPECT_EQ(screen_text(13, 15, 11), "000 007 034");
  EXPECT_EQ(screen_text(13, 75, 3), "255");
  EXPECT_EQ(file(),
            "07 05 09  000  007  034  051  068  085  102  119  136  153  170  187  204  221"
            "  238  255\r\n");
}

TEST_F(RunTest, ContinuousRunEndsOnQWithAsManyRowsAsCounted) {
  fm.press('s', at(10, 0, 3, 50));
  // Q in the very second a sample falls due: that sample is still taken.
  fm.press('q', at(10, 0, 8));
  EXPECT_EQ(run(params(1, 0)), 0);
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 5), card.values));
  EXPECT_EQ(screen_text(7, 18, 7), "C 00005");
  EXPECT_FALSE(call.file_error);
}

TEST_F(RunTest, QAnswersAtOnceAndBeforeTheFirstSampleLeavesAnEmptyFile) {
  fm.press('s', at(10, 0, 3, 50));
  fm.press('Q', at(10, 0, 5, 30));
  EXPECT_EQ(run(params(5, 0)), 0);
  EXPECT_EQ(file(), "");
  EXPECT_LT(fm.now_us, at(10, 0, 5, 31));
  EXPECT_EQ(screen_text(7, 18, 3), "C  ");
}

TEST_F(RunTest, FiveSecondIntervalFromAFractionOfASecond) {
  fm.press('s', at(10, 0, 3, 70));
  std::vector<int64_t> read_at;
  card.on_read = [&](int ch) {
    if (ch == 0) read_at.push_back(fm.now_us);
  };
  EXPECT_EQ(run(params(5, 3)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 8}, {10, 0, 13}, {10, 0, 18}}, card.values));
  // Each sample follows its second boundary within a few milliseconds, and
  // the program slept rather than polled in between.
  ASSERT_EQ(read_at.size(), 3u);
  for (int64_t t : read_at) EXPECT_LT(t % 1000000, 5000) << t;
  EXPECT_GE(fm.blocking_waits, 14);
}

TEST_F(RunTest, PauseMovesTheReference) {
  fm.press('s', at(10, 0, 3, 50));
  fm.press('p', at(10, 0, 10));
  fm.press('x', at(10, 1, 0, 40));
  EXPECT_EQ(run(params(5, 3)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 8}, {10, 1, 5}, {10, 1, 10}}, card.values));
  EXPECT_EQ(screen_text(8, 36, 7), "Logging");
}

TEST_F(RunTest, PausedShowsAndWaitsForAKey) {
  fm.press('s', at(10, 0, 3, 50));
  fm.press('P', at(10, 0, 5));
  // A pause that polled would run the clock on to this limit.
  fm.limit_us = at(10, 0, 30);
  EXPECT_EQ(run(params(1, 10)), -1);  // blocked on the resume key
  EXPECT_EQ(screen_text(8, 36, 7), "Paused ");
  EXPECT_LT(fm.now_us, at(10, 0, 5, 1));
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 1), card.values));
}

TEST_F(RunTest, QWhilePausedResumesAndASecondQEnds) {
  fm.press('s', at(10, 0, 3, 50));
  fm.press('p', at(10, 0, 10, 50));
  fm.press('q', at(10, 0, 20, 50));  // resumes
  fm.press('q', at(10, 0, 31, 50));  // ends
  EXPECT_EQ(run(params(5, 0)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 8}, {10, 0, 25}, {10, 0, 30}}, card.values));
  EXPECT_EQ(screen_text(7, 18, 7), "C 00003");
}

TEST_F(RunTest, OtherKeysWhileLoggingChangeNothing) {
  fm.press('s', at(10, 0, 3, 50));
  fm.type("x7 ", at(10, 0, 4, 50));
  fm.press_ext(keys::kDown, at(10, 0, 5, 50));  // scan code 80 is no P
  fm.press_ext(keys::kPgDn);                    // 81 is no Q
  EXPECT_EQ(run(params(1, 4)), 0);
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 4), card.values));
  EXPECT_EQ(fm.keys_left(), 0u);
}

// ---------------------------------------------------------- start conditions

TEST_F(RunTest, KeyboardStartTakesAnyKeyButQ) {
  struct Case {
    int code;  // negative: an extended key with this scan code
    bool starts;
  } cases[] = {{'s', true},           {'S', true},          {' ', true},
               {keys::kReturn, true}, {-keys::kF1, true},   {-keys::kDown, true},
               {-keys::kPgDn, true},  {-keys::kAltQ, true}, {'q', false},
               {'Q', false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    fresh();
    if (c.code < 0) {
      fm.press_ext(-c.code, at(10, 0, 3, 50));
    } else {
      fm.press(c.code, at(10, 0, 3, 50));
    }
    EXPECT_EQ(run(params(1, 2)), 0);
    EXPECT_EQ(file(), c.starts ? rows(every({10, 0, 4}, 1, 2), card.values) : "");
    EXPECT_EQ(fm.keys_left(), 0u);
  }
}

TEST_F(RunTest, SoftTriggerStartsOnExactEqualityAndShowsEveryReading) {
  card.channel0 = {120, 7, 127, 129, 130, 128};
  std::vector<std::string> lines;
  int waits_reads = 0;
  card.on_read = [&](int ch) {
    if (ch == 0 && waits_reads < 6) {
      ++waits_reads;
      lines.push_back(screen_text(17, 53, 3));
    }
  };
  fm.set_time(10, 0, 3, 50);
  EXPECT_EQ(run(params(2, 1, 1, 128)), 0);
  // What the line showed as each poll began: the previous poll's reading.
  EXPECT_EQ(lines, (std::vector<std::string>{"   ", "120", "007", "127", "129", "130"}));
  EXPECT_EQ(file(), rows({{10, 0, 5}}, card.values));
}

TEST_F(RunTest, SoftTriggerValueZeroAndQuit) {
  card.channel0 = {3, 0};
  EXPECT_EQ(run(params(1, 1, 1, 0)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 1}}, card.values));
  EXPECT_EQ(card.reads, 2 + 16);

  fresh();
  card.values[0] = 1;  // never 0
  fm.press('q', at(10, 0, 4));
  EXPECT_EQ(run(params(1, 1, 1, 0)), 0);
  EXPECT_EQ(file(), "");
}

TEST_F(RunTest, ExternalTrigger) {
  struct Case {
    std::deque<bool> trigger;
    bool default_on;
    int key;  // queued before the wait, 0 for none
    int calls;
    bool starts;
  } cases[] = {
      {{}, true, 0, 1, true},                     // already on: the first pass
      {{false, false, false}, true, 0, 4, true},  // turns on later
      {{}, true, 'p', 1, true},                   // the key is read before the query
      {{}, false, 'q', 1, false},                 // Q ends; the query is still made
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls);
    fresh();
    card.trigger = c.trigger;
    card.trigger_default = c.default_on;
    if (c.key) fm.press(c.key);
    EXPECT_EQ(run(params(1, 1, 2)), 0);
    EXPECT_EQ(card.trigger_calls, c.calls);
    EXPECT_EQ(file(), c.starts ? rows({{10, 0, 1}}, card.values) : "");
  }
}

// ------------------------------------------------------- timing, mended

TEST_F(RunTest, ContinuousRunGoesOnThroughMidnight) {
  fm.set_time(23, 59, 57, 50);
  fm.press('s');
  fm.press('q', at(0, 0, 2, 50, 20001));
  EXPECT_EQ(run(params(1, 0)), 0);
  EXPECT_EQ(file(), rows(every({23, 59, 58}, 1, 5), card.values));
}

TEST_F(RunTest, IntervalsOfADayAndMore) {
  struct Case {
    int32_t total_secs;
    std::vector<Time> times;
  } cases[] = {
      {86400, {{10, 0, 3}, {10, 0, 3}}},
      {25 * 3600 + 61, {{11, 1, 4}, {12, 2, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total_secs);
    fresh();
    fm.set_time(10, 0, 3, 50);
    fm.limit_us = at(0, 0, 0, 0, 20004);
    fm.press('s');
    EXPECT_EQ(run(params(c.total_secs, 2)), 0);
    EXPECT_EQ(file(), rows(c.times, card.values));
  }
}

TEST_F(RunTest, LatePassTakesOneSampleAndKeepsTheGrid) {
  // The first sample stalls the machine for 12.3 s in the middle of its reads.
  bool stalled = false;
  card.on_read = [&](int ch) {
    if (ch == 8 && !stalled) {
      stalled = true;
      fm.now_us += 12300000;
    }
  };
  fm.set_time(10, 0, 3, 50);
  fm.press('s');
  EXPECT_EQ(run(params(5, 4)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 8}, {10, 0, 20}, {10, 0, 23}, {10, 0, 28}}, card.values));
}

TEST_F(RunTest, ZeroIntervalCountsAsOneSecond) {
  fm.set_time(10, 0, 3, 50);
  fm.press('s');
  EXPECT_EQ(run(params(0, 3)), 0);
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 3), card.values));
}

// ------------------------------------------------------------ file errors

TEST_F(RunTest, WriteErrorShowsFileErrAndTheRunGoesOn) {
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 3), "/dev/full"), 0);
  EXPECT_EQ(screen_text(8, 36, 7), "FileErr");
  EXPECT_EQ(screen_text(7, 18, 5), "00000");
  EXPECT_EQ(screen_text(13, 3, 8), "10:00:06");
  EXPECT_EQ(card.reads, 3 * 16);
  EXPECT_TRUE(call.file_error);
}

TEST_F(RunTest, WriteErrorMidRunKeepsTheGoodRowsAndTheStatus) {
  // From the third sample on, the log file's descriptor leads to a full disk.
  std::vector<std::string> status;
  card.on_read = [&](int ch) {
    if (ch != 0) return;
    status.push_back(screen_text(8, 36, 7));
    if (status.size() == 3) {
      int full = ::open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      ::dup2(full, fileno(call.data_file));
      ::close(full);
    }
  };
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 5)), 0);
  EXPECT_EQ(status,
            (std::vector<std::string>{"Logging", "Logging", "Logging", "FileErr", "FileErr"}));
  EXPECT_EQ(screen_text(8, 36, 7), "FileErr");
  EXPECT_EQ(card.reads, 5 * 16);
  EXPECT_TRUE(call.file_error);
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 2), card.values));
}

// ------------------------------------------------------------ long runs

TEST_F(RunTest, LongestFixedRunLeavesEveryRow) {
  fm.set_time(1, 0, 0, 50);
  fm.press('s');
  EXPECT_EQ(run(params(1, 32000)), 0);
  const std::string f = file();
  ASSERT_EQ(f.size(), 90u * 32000);
  std::vector<Time> times = every({1, 0, 1}, 1, 32000);
  for (size_t i = 0; i < times.size(); i += 997) {
    ASSERT_EQ(f.substr(i * 90, 90), row(times[i], card.values)) << i;
  }
  EXPECT_EQ(f.substr(f.size() - 90), row(times.back(), card.values));
  EXPECT_EQ(screen_text(7, 18, 5), "00000");
}

TEST_F(RunTest, ContinuousCounterGoesBeyondSixteenBits) {
  fm.set_time(1, 0, 0, 50);
  fm.press('s');
  fm.press('q', at(1, 0, 0, 60) + 32800LL * 1000000);
  EXPECT_EQ(run(params(1, 0)), 0);
  EXPECT_EQ(screen_text(7, 18, 7), "C 32800");
  EXPECT_EQ(file().size(), 90u * 32800);
}

TEST_F(RunTest, KeyTypedAfterTheQuittingQDoesNotRestartTheRun) {
  fm.press('q');
  fm.press('x');
  EXPECT_EQ(run(params(1, 0)), 0);
  EXPECT_EQ(file(), "");
  EXPECT_EQ(fm.keys_left(), 1u);  // the x stays for whatever reads next
}

TEST_F(RunTest, ClockSetBackKeepsLogging) {
  fm.press('s', at(10, 0, 3, 50));
  // After the second sample the clock goes back an hour; the interval starts
  // again from the first second seen after that.
  int samples = 0;
  card.on_read = [&](int ch) {
    if (ch == 15 && ++samples == 2) fm.now_us -= 3600LL * 1000000;
  };
  EXPECT_EQ(run(params(2, 4)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 5}, {10, 0, 7}, {9, 0, 10}, {9, 0, 12}}, card.values));
}

}  // namespace
}  // namespace runtest
