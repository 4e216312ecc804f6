// tivanlog --run on the fake machine: the same rows as the form's run, a log
// that is gone on with (torn end, run list, attributes), the lines it tells
// and its command line.
#include "logger/unattended.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "contract/run_list.h"
#include "run_support.h"
#include "tests/support/fixed_zone.h"
#include "tests/viewer/log_fixture.h"
#include "viewer/series.h"

namespace runtest {
namespace {

// Runs the logger's unattended entry point on a fake machine and checks what it leaves behind: the
// file's bytes, its attributes, the card's read count and the lines told. Each run is parsed from
// a real argument list into run_command, then executed with run_lines pointed at a memory stream
// whose text the test reads afterwards. Clock, card, driver and file must be scripted before the
// run, since the whole run happens inside that one call. The last test needs no machine and checks
// the parser alone.
class UnattendedTest : public RunTest {
 protected:
  void TearDown() override {
    // If an exception left run_command_line early, run_lines would still point at a stream that
    // writes through that call's dead locals, and the next test would inherit it.
    run_lines = stderr;
    RunTest::TearDown();
  }

  // Runs `tivanlog ARGS` unattended; the lines it tells go to lines().
  int run_command_line(std::vector<const char*> args) {
    args.insert(args.begin(), "tivanlog");
    EXPECT_EQ(read_run_command(static_cast<int>(args.size()), args.data(), run_command, stderr), 0);
    char* text = nullptr;
    size_t len = 0;
    run_lines = open_memstream(&text, &len);
    const int status = fm.run(unattended_main);
    // The stream sets text and len only on a flush or close, so it is closed before they are read.
    // The buffer is malloc'd and is ours to free.
    std::fclose(run_lines);
    run_lines = stderr;
    lines_.assign(text, len);
    std::free(text);
    return status;
  }
  const std::string& lines() const { return lines_; }

  // Holds the last run only: a second run in the same test replaces the text.
  std::string lines_;
};

// The same card, clock and start through the form's run and --run.
TEST_F(UnattendedTest, RowsEqualTheFormsRun) {
  // Each case says the same thing twice, as command-line text and as the form's numbers, so the
  // two must be kept in step by hand: "value:7" is trigger 1 with soft 7, "external" is trigger 2.
  struct Case {
    const char* start;
    int16_t trigger, soft;
    int32_t secs;
    const char* interval;
  } cases[] = {
      {"now", 0, 0, 1, "0:0:1"},
      {"now", 0, 0, 5, "0:0:5"},
      {"value:7", 1, 7, 2, "0:0:2"},
      {"external", 2, 0, 1, "0:0:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const auto script = [&] {
      card.channel0 = {120, 3, 7};
      card.trigger = {false, false, false};
      card.trigger_default = true;
      fm.set_time(10, 0, 3, 50);
    };
    fresh();
    script();
    // The form's keyboard start, pressed when --run starts "now".
    if (c.trigger == 0) fm.press('s');
    ASSERT_EQ(run(params(c.secs, 4, c.trigger, c.soft)), 0);
    // Copied before the machine is set up anew, as the second run writes to the same path.
    const std::string interactive = file();
    const int interactive_reads = card.reads;

    fresh();
    script();
    // An unattended run goes on with a log it finds, so a file left here would put its rows ahead
    // of the four compared.
    fm.remove_file(path);
    EXPECT_EQ(run_command_line({"--run", path.c_str(), "--interval", c.interval, "--samples", "4",
                                "--start", c.start}),
              0);
    EXPECT_EQ(file(), interactive);
    EXPECT_EQ(file().size(), 4 * contract::kRowBytes);
    // Equal rows could still hide extra polling of the card; equal read counts rule that out.
    EXPECT_EQ(card.reads, interactive_reads);
    EXPECT_NE(lines().find("logging started"), std::string::npos) << lines();
    EXPECT_NE(lines().find("run ended, 4 rows written"), std::string::npos) << lines();
  }
}

TEST_F(UnattendedTest, GoesOnWithALogAfterItsWholeRows) {
  const uint8_t old[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string earlier = rows(every({9, 0, 0}, 1, 3), old);
  // A list entry is a run's start stamp, "@", and the index of its first row. Three whole rows are
  // kept in each case, so the new run is always "@3". The 300 zero bytes are longer than three
  // 90-byte rows, so trimming the file to a multiple of the row size would not be enough to drop
  // them.
  struct Case {
    const char* what;
    std::string tail;  // after the earlier run's rows: what a power cut left
    const char* runs;  // the list found
    const char* listed;
  } cases[] = {
      {"whole rows", "", "", "2024-10-01T09:00:00+01:00@0,2024-10-04T10:00:04+01:00@3"},
      {"a torn row", row({9, 0, 3}, old).substr(0, 41), "",
       "2024-10-01T09:00:00+01:00@0,2024-10-04T10:00:04+01:00@3"},
      {"unwritten blocks", std::string(300, '\0'), "2024-10-01T09:00:00+01:00@0",
       "2024-10-01T09:00:00+01:00@0,2024-10-04T10:00:04+01:00@3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    FakeMachine::File& f = fm.put_file(path, earlier + c.tail);
    f.attributes[contract::kStartStampAttribute] = "2024-10-01T09:00:00+01:00";
    // An empty string here means no attribute at all; the expected list then gets its "@0" entry
    // from the start stamp.
    if (*c.runs) f.attributes[contract::kRunsAttribute] = c.runs;
    // Half past second 03, so the first new row is that of 10:00:04, as is the new list entry.
    fm.set_time(10, 0, 3, 50);
    EXPECT_EQ(run_command_line({"--run", path.c_str(), "--samples", "2"}), 0);
    EXPECT_EQ(file(), earlier + rows(every({10, 0, 4}, 1, 2), card.values));
    const FakeMachine::File* now = fm.file(path);
    EXPECT_EQ(now->attributes.at(contract::kStartStampAttribute), "2024-10-01T09:00:00+01:00");
    EXPECT_EQ(now->attributes.at(contract::kRunsAttribute), c.listed);
    // Both sides are booleans: the cut is told when there was a tail and not told when there was
    // none.
    EXPECT_EQ(lines().find("cut back") != std::string::npos, !c.tail.empty()) << lines();
    EXPECT_NE(lines().find("going on after its 3 rows"), std::string::npos) << lines();
  }
}

// Logged, the power off mid-row for three days and an hour, logged on: the
// viewer dates every row of both runs exactly, the outage a gap.
TEST_F(UnattendedTest, TheViewerDatesBothRunsAcrossAThreeDayOutage) {
  // Viewer zone and machine offset are both UTC, so the expected texts are the machine's own clock
  // times.
  tivan_test::FixedZone zone("UTC");
  fm.utc_offset_s = 0;
  fm.set_time(10, 0, 3, 50);
  ASSERT_EQ(run_command_line({"--run", path.c_str(), "--samples", "3"}), 0);
  // The torn row a power cut leaves, on the same file with its attributes.
  const FakeMachine::File before = *fm.file(path);
  FakeMachine::File& torn =
      fm.put_file(path, before.data + row({10, 0, 7}, card.values).substr(0, 50));
  torn.attributes = before.attributes;
  // Day 20003 counted from 1970 is 2024-10-07, three days after the first run; at 11:00:00.20 the
  // next whole second is 11:00:01.
  fm.set_time(11, 0, 0, 20, 20003);
  ASSERT_EQ(run_command_line({"--run", path.c_str(), "--samples", "2"}), 0);
  EXPECT_NE(lines().find("cut back (50 bytes)"), std::string::npos) << lines();

  // The viewer opens real files, so data and attributes are copied to disk. The directory's file
  // system must accept user attributes, or the setxattr assertion fails.
  viewer_test::TempDir dir;
  const std::string copy = dir.file("bench.dta");
  const FakeMachine::File* f = fm.file(path);
  ASSERT_TRUE(viewer_test::write_file(copy, f->data));
  for (const auto& [name, value] : f->attributes)
    ASSERT_EQ(setxattr(copy.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
  tivanview::Series s;
  std::string error;
  ASSERT_TRUE(s.open(copy, &error)) << error;
  s.update(false);
  ASSERT_EQ(s.rows(), 5);
  const char* want[] = {"2024-10-04T10:00:04", "2024-10-04T10:00:05", "2024-10-04T10:00:06",
                        "2024-10-07T11:00:01", "2024-10-07T11:00:02"};
  for (int64_t i = 0; i < 5; ++i) {
    char t[20];
    s.time_text(i, t);
    EXPECT_STREQ(t, want[i]) << "row " << i;
  }
  // The gap mark sits on the first row after the outage, index 3, not on the last row before it.
  EXPECT_EQ(s.timeline().next_mark(0, tivanview::kGapMark, true), 3);
  // From 10:00:06 to 11:00:01 is an hour less 5 s, plus three days: 262795 s.
  EXPECT_EQ(s.timeline().axis(3) - s.timeline().axis(2), 3 * 86400 + 3600 - 5);
}

TEST_F(UnattendedTest, ANewLogStartsItsListAndItsStamp) {
  fm.set_time(10, 0, 3, 50);
  EXPECT_EQ(run_command_line({"--run", path.c_str(), "--samples", "1"}), 0);
  const FakeMachine::File* f = fm.file(path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->attributes.at(contract::kStartStampAttribute), "2024-10-04T10:00:04+01:00");
  EXPECT_EQ(f->attributes.at(contract::kRunsAttribute), "2024-10-04T10:00:04+01:00@0");
}

TEST_F(UnattendedTest, ALogWithoutAttributesIsStillLoggedAndSaysSoOnce) {
  fm.attributes_kept = false;
  fm.put_file(path, rows(every({9, 0, 0}, 1, 2), card.values));
  EXPECT_EQ(run_command_line({"--run", path.c_str(), "--samples", "3"}), 0);
  EXPECT_EQ(file().size(), 5 * contract::kRowBytes);
  const size_t said = lines().find("attributes cannot be written");
  ASSERT_NE(said, std::string::npos) << lines();
  // Searching from 12 characters on skips the word just found, so a second mention anywhere later
  // fails.
  EXPECT_EQ(lines().find("attributes", said + 12), std::string::npos) << lines();
}

TEST_F(UnattendedTest, WhatIsNoLogIsLeftAsItIs) {
  // The file is made by a function because fresh() runs between building this table and each case.
  // The 200 bytes of text exceed two rows, so length alone does not give it away.
  struct Case {
    const char* what;
    std::function<void()> put;
    const char* said;
  } cases[] = {
      {"text", [&] { fm.put_file(path, std::string(200, 'x')); }, "not a log"},
      {"a FIFO", [&] { fm.put_file(path).special = true; }, "not a regular file"},
      {"a link", [&] { fm.put_link(path); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.put();
    const std::string before = file();
    EXPECT_EQ(run_command_line({"--run", path.c_str()}), 1);
    EXPECT_EQ(file(), before);
    EXPECT_NE(lines().find(c.said), std::string::npos) << lines();
    EXPECT_EQ(card.reads, 0);
  }
}

// The driver is not there at the start, answers from 10:00:06, is gone from
// 10:00:08.5 to 10:00:10.5; a write error for the row of 10:00:12.
TEST_F(UnattendedTest, TellsTheDriverAndTheFileAsTheyComeAndGo) {
  const auto answering = [this] {
    // The limits at half seconds fall between samples, so each whole second is clearly up or down:
    // 09 and 10 are lost, 11 is read.
    const bool up = (fm.now_us >= at(10, 0, 6) && fm.now_us < at(10, 0, 8, 50)) ||
                    fm.now_us >= at(10, 0, 10, 50);
    return up;
  };
  fm.driver = [&](uint16_t r[8]) {
    if (answering())
      tivand::answer_call(card, r, fm.now_us);
    else
      r[kRegCflag] |= kCarryFlag;
  };
  card.on_read = [&](int ch) {
    // Channel 0 is read before its row is stored, so the error is in place for the row of 12 and
    // lifted again by the reading at 13.
    if (ch == 0) fm.write_error = fm.now_us >= at(10, 0, 12) && fm.now_us < at(10, 0, 13) ? EIO : 0;
    // Its spans are told once it answers.
    fm.driver_spans_text = "0:5";
  };
  fm.set_time(10, 0, 3, 50);
  fm.press('q', at(10, 0, 15, 50));  // an ending signal, on the real machine
  EXPECT_EQ(run_command_line({"--run", path.c_str()}), 0);
  const std::vector<std::string> expected = {
      "the driver does not answer yet", "logging started",          "the driver answers",
      "the driver does not answer:",    "the driver answers",       "write error",
      "rows are stored again",          "run ended, 7 rows written"};
  // Each search starts after the previous match, which checks the order and makes the repeated
  // "the driver answers" need two separate lines.
  size_t at_ = 0;
  for (const std::string& e : expected) {
    const size_t found = lines().find(e, at_);
    ASSERT_NE(found, std::string::npos) << e << " in\n" << lines();
    at_ = found + e.size();
  }
  // 10:00:06, 07, 08, 11, 13, 14, 15: the row of 10:00:12 is lost.
  EXPECT_EQ(file().size(), 7 * contract::kRowBytes);
  EXPECT_EQ(fm.file(path)->attributes.at("user.tivan.range"), "0:5");
}

TEST(RunCommandLine, ValuesAndRefusals) {
  struct Case {
    std::vector<const char*> args;
    // 0 is a command to run, 2 a refusal, and -1 is given for --help or no arguments.
    int status;
    // Compared only when status is 0, so refused cases leave them out. The first case shows the
    // defaults: one second, samples 0, start now.
    int16_t h = 0, m = 0, s = 0, samples = 0, trigger = 0, soft = 0;
  } cases[] = {
      {{"--run", "a.dta"}, 0, 0, 0, 1, 0, kStartNow, 0},
      {{"--samples", "32000", "--run", "a.dta", "--interval", "32000:59:59", "--start",
        "value:255"},
       0,
       32000,
       59,
       59,
       32000,
       1,
       255},
      {{"--run", "a.dta", "--start", "external", "--interval", "0:1:0"}, 0, 0, 1, 0, 0, 2, 0},
      {{"--help"}, -1},
      {{}, -1},
      {{"--run"}, 2},
      {{"--run", ""}, 2},
      {{"--run", "a", "--run", "b"}, 2},
      {{"--run", "a", "--interval", "0:0:0"}, 2},
      {{"--run", "a", "--interval", "1:60:0"}, 2},
      {{"--run", "a", "--interval", "32001:0:0"}, 2},
      {{"--run", "a", "--interval", "1:2"}, 2},
      {{"--run", "a", "--interval", "-1:0:0"}, 2},
      {{"--run", "a", "--samples", "32001"}, 2},
      {{"--run", "a", "--samples", "x"}, 2},
      {{"--run", "a", "--start", "value:256"}, 2},
      {{"--run", "a", "--start", "value:"}, 2},
      {{"--run", "a", "--start", "key"}, 2},
      {{"--run", "a", "--fast"}, 2},
  };
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), "tivanlog");
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunCommand cmd{};
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(read_run_command(static_cast<int>(c.args.size()), c.args.data(), cmd, err), c.status);
    const long told = std::ftell(err);
    std::fclose(err);
    // Only a refusal writes to err; the position after writing tells whether anything was.
    EXPECT_EQ(told > 0, c.status == 2);
    if (c.status != 0) continue;
    EXPECT_STREQ(cmd.path, "a.dta");
    EXPECT_EQ(cmd.hours, c.h);
    EXPECT_EQ(cmd.mins, c.m);
    EXPECT_EQ(cmd.secs, c.s);
    EXPECT_EQ(cmd.samples, c.samples);
    EXPECT_EQ(cmd.trigger_type, c.trigger);
    EXPECT_EQ(cmd.soft_val, c.soft);
  }
}

}  // namespace
}  // namespace runtest
