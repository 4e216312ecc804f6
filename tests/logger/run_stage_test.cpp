// The run stage on the fake machine: run screen, start conditions, sampling
// loop, keys and the log file, in simulated time.
#include <algorithm>
#include <cerrno>
#include <cstring>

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
    EXPECT_EQ(run(params(c.total_secs, c.samples, c.trigger, c.soft, "/tmp/x/some.dta")), -1);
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

// The trigger waits rest a millisecond between answers that do not start
// logging: about a thousand queries in a second of waiting, and the start
// within about a millisecond of the input turning on (or of channel 0
// reaching the value).
TEST_F(RunTest, TriggerWaitsRestAMillisecondBetweenQueries) {
  for (int16_t trigger : {1, 2}) {
    SCOPED_TRACE(trigger);
    fresh();
    const int64_t on_at = at(10, 0, 1, 30);
    int64_t started_at = -1;
    const auto answer = fm.driver;
    fm.driver = [&](uint16_t r[8]) {
      card.values[0] = fm.now_us >= on_at ? 5 : 9;
      card.trigger_default = fm.now_us >= on_at;
      answer(r);
      if (started_at < 0 && fm.now_us >= on_at) started_at = fm.now_us;
    };
    fm.set_time(10, 0, 0, 30);
    EXPECT_EQ(run(params(1, 1, trigger, 5)), 0);
    const int64_t queries = trigger == 1 ? card.reads - 16 : card.trigger_calls;
    EXPECT_GT(queries, 800);
    EXPECT_LE(queries, 1002);
    EXPECT_LT(started_at - on_at, 1300);
    EXPECT_EQ(file(), rows({{10, 0, 2}}, card.values));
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

TEST_F(RunTest, EveryRowIsSyncedBeforeTheNextSample) {
  std::vector<int64_t> synced_before;  // rows synced as each sample begins
  card.on_read = [&](int ch) {
    if (ch == 0) synced_before.push_back(fm.syncs);
  };
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 3)), 0);
  EXPECT_EQ(synced_before, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(fm.syncs, 3);
}

// A row that cannot be stored (a full disk, a sync that fails, the file size
// limit: part of the row written, then EFBIG) leaves no part of itself in the
// file; the status says so for the rest of the run, which goes on sampling.
TEST_F(RunTest, RowErrorShowsFileErrAndTheRunGoesOn) {
  struct Case {
    const char* what;
    int write_error;
    size_t short_write;
    int sync_error;
  } cases[] = {
      {"full disk", ENOSPC, 0, 0},
      {"sync fails", 0, 0, EIO},
      {"short write, then EFBIG", EFBIG, 45, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // From the third sample on, rows cannot be stored.
    std::vector<std::string> status;
    card.on_read = [&](int ch) {
      if (ch != 0) return;
      status.push_back(screen_text(8, 36, 7));
      if (status.size() == 3) {
        fm.write_error = c.write_error;
        fm.short_write = c.short_write;
        fm.sync_error = c.sync_error;
      }
    };
    fm.press('s', at(10, 0, 3, 50));
    EXPECT_EQ(run(params(1, 5)), 0);
    EXPECT_EQ(status,
              (std::vector<std::string>{"Logging", "Logging", "Logging", "FileErr", "FileErr"}));
    EXPECT_EQ(screen_text(8, 36, 7), "FileErr");
    // Every sample was taken and shown.
    EXPECT_EQ(card.reads, 5 * 16);
    EXPECT_EQ(screen_text(7, 18, 5), "00000");
    EXPECT_EQ(screen_text(13, 3, 8), "10:00:08");
    EXPECT_TRUE(call.file_error);
    EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 2), card.values));
    EXPECT_EQ(fm.partial_rows, c.short_write > 0 ? 3 : 0);
  }
}

TEST_F(RunTest, StoredRowsAfterAFailedOneFollowOnWhole) {
  card.on_read = [&](int ch) {
    if (ch == 0) fm.write_error = fm.write_error == 0 && fm.syncs == 1 ? EFBIG : 0;
  };
  fm.short_write = 30;
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 3)), 0);
  EXPECT_EQ(file(), rows({{10, 0, 4}, {10, 0, 6}}, card.values));
  EXPECT_EQ(screen_text(8, 36, 7), "FileErr");
}

// ------------------------------------------------------------ a stalled disk

// A disk whose syncs stall 3 s in every 10: the rows wait in the writer's
// queue, every due second still has its sample, and they land in order.
TEST_F(RunTest, AStalledDiskCostsNoSample) {
  int samples_while_stalled = 0;
  std::vector<std::string> status;
  card.on_read = [&](int ch) {
    if (ch != 0) return;
    status.push_back(screen_text(8, 36, 7));
    const int64_t second = fm.now_us / 1000000;
    if (second % 10 == 0) fm.disk_stalled_until_us = (second + 3) * 1000000;
    if (!fm.disk_idle()) ++samples_while_stalled;
  };
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 60)), 0);
  EXPECT_GE(samples_while_stalled, 12);
  EXPECT_FALSE(call.file_error);
  EXPECT_EQ(std::count(status.begin(), status.end(), "Logging"), 60);
  fm.settle_disk();
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 60), card.values));
  EXPECT_EQ(fm.open_count(path), 0);
}

// A row whose write fails once the stall is over is reported by the next
// sample: "FileErr" from then on, and the row is missing.
TEST_F(RunTest, ARowThatFailsAfterAStallShowsOneSampleLater) {
  std::vector<std::string> status;
  card.on_read = [&](int ch) {
    if (ch == 0) {
      status.push_back(screen_text(8, 36, 7));
      fm.write_error = 0;
    }
    if (ch == 15 && status.size() == 2) {
      fm.disk_stalled_until_us = at(10, 0, 5, 50);
      fm.write_error = ENOSPC;
    }
  };
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 4)), 0);
  EXPECT_EQ(status, (std::vector<std::string>{"Logging", "Logging", "Logging", "FileErr"}));
  EXPECT_TRUE(call.file_error);
  EXPECT_EQ(file(), rows({{10, 0, 4}, {10, 0, 6}, {10, 0, 7}}, card.values));
}

// A disk that stalls longer than the queue lasts: the rows that find it
// full are dropped and reported, the queued ones land once it is back.
TEST_F(RunTest, AFullQueueDropsTheRowAndShowsFileErr) {
  fm.set_queue_rows(3);
  fm.disk_stalled_until_us = at(11, 0, 0);
  std::vector<std::string> status;
  card.on_read = [&](int ch) {
    if (ch == 0) status.push_back(screen_text(8, 36, 7));
  };
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 5)), 0);
  EXPECT_EQ(status,
            (std::vector<std::string>{"Logging", "Logging", "Logging", "Logging", "FileErr"}));
  EXPECT_TRUE(call.file_error);
  EXPECT_EQ(file(), "");
  fm.settle_disk();
  EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 3), card.values));
}

// ------------------------------------------------------------ the run's date

TEST_F(RunTest, FirstSampleStampsTheRunsStart) {
  fm.set_time(9, 30, 3, 50, 20811);  // 2026-12-24
  fm.utc_offset_s = 3600;
  std::string before_first;
  card.on_read = [&](int ch) {
    const FakeMachine::File* f = fm.file(path);
    if (ch == 0 && fm.syncs == 0 && f && f->attributes.count("user.tivan.start"))
      before_first = f->attributes.at("user.tivan.start");
  };
  fm.press('s', at(9, 30, 4, 50, 20811));
  EXPECT_EQ(run(params(1, 2)), 0);
  EXPECT_EQ(before_first, "");  // created by the run test itself, not the form
  const FakeMachine::File* f = fm.file(path);
  ASSERT_NE(f, nullptr);
  // The time of the first sample, not of the second.
  EXPECT_EQ(f->attributes.at("user.tivan.start"), "2026-12-24T09:30:05+01:00");
}

TEST(LogStamp, LocalDateTimeAndOffset) {
  struct Case {
    int64_t day;
    int h, m, s, offset;
    const char* text;
  } cases[] = {
      {20811, 9, 30, 5, 3600, "2026-12-24T09:30:05+01:00"},
      {0, 0, 0, 0, 0, "1970-01-01T00:00:00+00:00"},
      {11016, 23, 59, 59, -(9 * 3600 + 30 * 60), "2000-02-29T23:59:59-09:30"},
      {20000, 7, 5, 9, 5 * 3600 + 45 * 60, "2024-10-04T07:05:09+05:45"},
  };
  for (const Case& c : cases) {
    FakeMachine fm;
    fm.utc_offset_s = c.offset;
    fm.install();
    const LogFile f = fm.file_create("s.dta").fd;
    log_stamp(f, c.day * 86400 + c.h * 3600 + c.m * 60 + c.s);
    EXPECT_EQ(fm.file("s.dta")->attributes.at("user.tivan.start"), c.text);
    // No user attributes: nothing stored, the file untouched.
    fm.attributes_kept = false;
    fm.put_file("t.dta", "x");
    log_stamp(fm.file_reopen("t.dta", fm.file_probe("t.dta")).fd, 0);
    EXPECT_TRUE(fm.file("t.dta")->attributes.empty());
  }
}

// ------------------------------------------------------------ a failing driver

// The driver stops answering during the third sample's reads and answers
// again from 10:00:08.5 on: every call meanwhile fails (the carry flag).
TEST_F(RunTest, SamplesWithAFailedCallLeaveNoRowAndShowDrvErr) {
  const auto answer = fm.driver;
  bool down = false;
  int failed_calls = 0;
  fm.driver = [&](uint16_t r[8]) {
    if (down && fm.now_us < at(10, 0, 8, 50)) {
      ++failed_calls;
      r[kRegCflag] |= kCarryFlag;
      return;
    }
    answer(r);
  };
  int samples_begun = 0;
  std::vector<std::string> status, live;
  card.on_read = [&](int ch) {
    if (ch == 0) {
      ++samples_begun;
      status.push_back(screen_text(8, 36, 7));
      live.push_back(screen_text(13, 3, 8) + screen_text(13, 15, 3));
    }
    if (ch == 5 && samples_begun == 3) down = true;
  };
  card.values[0] = 0;
  card.channel0 = {10, 11, 12};  // a different channel 0 in each early sample
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 4)), 0);
  // Samples due at 06, 07 and 08 failed; each gave up at its first failed
  // call. 09 and 10 are taken.
  EXPECT_EQ(failed_calls, 3);
  EXPECT_EQ(card.reads, 16 + 16 + 6 + 16 + 16);
  uint8_t v10[16], v11[16];
  std::memcpy(v10, card.values, 16);
  std::memcpy(v11, card.values, 16);
  v10[0] = 10;
  v11[0] = 11;
  EXPECT_EQ(file(), row({10, 0, 4}, v10) + row({10, 0, 5}, v11) +
                        rows({{10, 0, 9}, {10, 0, 10}}, card.values));
  // Status and live row as the samples at 04, 05, 06, 09 and 10 began (the
  // failed ones at 07 and 08 read nothing): the live row kept the last real
  // sample, 10:00:05, while the driver was gone.
  EXPECT_EQ(status,
            (std::vector<std::string>{"Logging", "Logging", "Logging", "DrvErr ", "Logging"}));
  EXPECT_EQ(live, (std::vector<std::string>{"           ", "10:00:04010", "10:00:05011",
                                            "10:00:05011", "10:00:09000"}));
  EXPECT_EQ(screen_text(7, 18, 5), "00000");
  EXPECT_TRUE(call.driver_error);
  EXPECT_FALSE(call.file_error);
}

TEST_F(RunTest, DrvErrShowsWhileTheDriverIsGoneAndFileErrWins) {
  struct Case {
    bool file_fails;
    const char* status;
  } cases[] = {{false, "DrvErr "}, {true, "FileErr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fresh();
    const auto answer = fm.driver;
    bool unloaded = false;
    fm.driver = [&](uint16_t r[8]) {
      if (unloaded) {
        r[kRegCflag] |= kCarryFlag;
        return;
      }
      answer(r);
    };
    card.on_read = [&](int ch) {
      if (ch == 15 && !unloaded) {
        if (c.file_fails) fm.write_error = EIO;
        unloaded = true;  // after this sample's last read
      }
    };
    fm.press('s', at(10, 0, 3, 50));
    fm.limit_us = at(10, 0, 9);
    EXPECT_EQ(run(params(1, 0)), -1);
    EXPECT_EQ(screen_text(8, 36, 7), c.status);
    EXPECT_EQ(screen_text(7, 18, 7), "C 00001");
    EXPECT_EQ(screen_text(13, 3, 8), "10:00:04");
    EXPECT_EQ(file(), c.file_fails ? "" : rows({{10, 0, 4}}, card.values));
  }
}

// Trigger waits whose calls fail keep waiting and never start on the
// answer of a failed call, whatever it would read; once the driver answers
// again the wait goes on as before.
TEST_F(RunTest, TriggerWaitsNeverStartOnAFailedCall) {
  struct Case {
    int16_t trigger, soft;
  } cases[] = {{1, 0}, {1, 5}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger * 10 + c.soft);
    fresh();
    const auto answer = fm.driver;
    std::vector<std::string> status;
    int64_t failed = 0;
    // No answer until 10:00:02; a failed call's registers come back as sent
    // (soft: reads channel 0 as 0 from BL; external: BX 0 reads "on").
    fm.driver = [&](uint16_t r[8]) {
      if (fm.now_us < at(10, 0, 2)) {
        if (++failed == 3) status.push_back(screen_text(8, 36, 7));
        r[kRegCflag] |= kCarryFlag;
        return;
      }
      answer(r);
    };
    card.values[0] = 5;
    card.trigger_default = true;
    fm.limit_us = at(10, 0, 4);
    EXPECT_EQ(run(params(1, 1, c.trigger, c.soft)), c.soft == 0 && c.trigger == 1 ? -1 : 0);
    EXPECT_EQ(status, std::vector<std::string>{"DrvErr "});
    EXPECT_TRUE(call.driver_error);
    if (c.soft == 0 && c.trigger == 1) {
      EXPECT_EQ(file(), "");  // channel 0 reads 5, never 0
      EXPECT_EQ(screen_text(8, 36, 7), "Waiting");
    } else {
      EXPECT_EQ(file(), rows({{10, 0, 3}}, card.values));
    }
    // The failing wait rested between its calls instead of spinning.
    EXPECT_LT(failed, 60);
  }
}

// ------------------------------------------------------- keys during calls

// Keys typed at key-repeat speed while the driver works cost nothing, on a
// fast card and on one whose reads take 40 ms (0.64 s a sample): every due
// second has its row and no call fails.
TEST_F(RunTest, KeysWhileTheDriverWorksCostNoSample) {
  struct Case {
    int64_t read_us;
    int keys_per_s;
  } cases[] = {{20, 28}, {20, 200}, {40000, 28}, {40000, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.read_us * 1000 + c.keys_per_s);
    fresh();
    fm.driver_time_us = [&](const uint16_t*) { return c.read_us; };
    fm.press('s', at(10, 0, 3, 50));
    for (int64_t t = at(10, 0, 3, 60); t < at(10, 0, 33); t += 1000000 / c.keys_per_s)
      fm.press('x', t);
    fm.press('q', at(10, 0, 33, 50));
    EXPECT_EQ(run(params(1, 0)), 0);
    EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, 30), card.values));
    EXPECT_FALSE(call.driver_error);
    EXPECT_EQ(fm.driver_cuts, 0);
    EXPECT_EQ(fm.keys_left(), 0u);
  }
}

// A stray key during a trigger wait is read and changes nothing: the wait
// starts on the trigger as before, with no failed call.
TEST_F(RunTest, AStrayKeyDuringATriggerWaitCostsNothing) {
  for (int16_t trigger : {1, 2}) {
    SCOPED_TRACE(trigger);
    fresh();
    fm.driver_time_us = [](const uint16_t*) { return 3000; };
    card.values[0] = 9;
    const auto answer = fm.driver;
    fm.driver = [&](uint16_t r[8]) {
      if (fm.now_us >= at(10, 0, 2)) card.values[0] = 5, card.trigger_default = true;
      answer(r);
    };
    fm.press('x', at(10, 0, 1));
    EXPECT_EQ(run(params(1, 1, trigger, 5)), 0);
    EXPECT_EQ(file(), rows({{10, 0, 3}}, card.values));
    EXPECT_FALSE(call.driver_error);
    EXPECT_EQ(fm.driver_cuts, 0);
  }
}

// A call that has waited past the quiet time is ended by a key, which then
// acts at once: Q quits a soft trigger wait on a card that takes 10 s a read.
TEST_F(RunTest, AKeyEndsACallThatHasWaitedPastTheQuietTime) {
  fm.driver_time_us = [](const uint16_t r[8]) { return r[0] == kTivanRead ? 10000000 : 20; };
  fm.press('q', at(10, 0, 0, 10));
  EXPECT_EQ(run(params(1, 1, 1, 5)), 0);
  EXPECT_EQ(fm.driver_cuts, 1);
  EXPECT_EQ(fm.driver_timeouts, 0);
  EXPECT_LT(fm.now_us, at(10, 0, 0, 30));  // cut 250 ms into the call
  EXPECT_EQ(file(), "");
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
