// tivanlog's program flow and parameter form, whole scenarios on the fake
// machine: the logo, the driver check, the seven fields with their checks,
// the file-exists warning and the log file the form creates.
#include <sys/stat.h>

#include <cstring>

#include "common/screens/images.h"
#include "form_fixture.h"

namespace form_test {
namespace {

using platform::screen_attr;
using platform::screen_text;

using FlowTest = FormFixture;

TEST_F(FlowTest, ReturnThroughEveryFieldAtTheFirstShowing) {
  EXPECT_EQ(run_logger("\r\r\r\r\r\r"), -1);
  const RunSeen& r = run();
  EXPECT_STREQ(r.lp.file_name, "noname.dta");
  EXPECT_EQ(r.lp.hours, 0);
  EXPECT_EQ(r.lp.mins, 0);
  EXPECT_EQ(r.lp.secs, 1);
  EXPECT_EQ(r.lp.total_secs, 1);
  EXPECT_EQ(r.lp.trigger_type, 0);
  EXPECT_EQ(r.lp.soft_val, 0);
  EXPECT_EQ(r.lp.samples, 500);
  EXPECT_TRUE(r.file_open);
  EXPECT_EQ(r.file_size, 0);
  // The soft trigger field was skipped: its box stays empty.
  EXPECT_EQ(form_text(19, 28, 3), "   ");
  EXPECT_EQ(form_text(21, 28, 5), "500  ");
  EXPECT_EQ(form_attr(21, 28), 0x70);
  EXPECT_EQ(fm.beeps, 0);
}

TEST_F(FlowTest, F10InTheHoursFieldEndsTheFormWithTheStartValues) {
  run_logger("\r{F10}");
  const RunSeen& r = run();
  EXPECT_EQ(r.lp.mins, 0);
  EXPECT_EQ(r.lp.secs, 1);
  EXPECT_EQ(r.lp.trigger_type, 0);
  EXPECT_EQ(r.lp.samples, 500);
  EXPECT_EQ(r.lp.total_secs, 1);
  EXPECT_EQ(form_text(11, 28, 5), "00000");
  EXPECT_EQ(form_text(12, 28, 2), "  ");  // never entered
  EXPECT_EQ(form_text(21, 28, 5), "     ");
}

// Every ordinary ending key moves on like Return; in the samples field it
// ends the form.
TEST_F(FlowTest, OtherEndingKeysMoveOnLikeReturn) {
  run_logger("\r{Down}{Home}{End}{PgUp}{PgDn}");
  EXPECT_EQ(run().lp.samples, 500);
  clean_dir();
  run_logger("{AltQ}{AltE}{AltH}\r\r{Down}");
  EXPECT_EQ(run().lp.total_secs, 1);
}

struct RangeCase {
  const char* to_field;  // keys that reach the field
  const char* text;
  int value;  // -1: "Out of Range"
  int16_t LogParameters::*member;
};

TEST_F(FlowTest, RangesAndConversionPerField) {
  const char* hrs = "\r";
  const char* min = "\r\r";
  const char* sec = "\r\r\r";
  const char* trg = "\r\r\r\r";
  const char* soft = "\r\r\r\r1\r";
  const char* smp = "\r\r\r\r\r";
  const RangeCase cases[] = {
      {hrs, "32000", 32000, &LogParameters::hours},   {hrs, "32001", -1, &LogParameters::hours},
      {hrs, "35000", -1, &LogParameters::hours},      {hrs, "70000", -1, &LogParameters::hours},
      {hrs, "99999", -1, &LogParameters::hours},      {hrs, "-1", -1, &LogParameters::hours},
      {hrs, "-0", 0, &LogParameters::hours},          {hrs, " 7", 7, &LogParameters::hours},
      {hrs, "1x", 1, &LogParameters::hours},          {hrs, "{AltX}", 0, &LogParameters::hours},
      {min, "59", 59, &LogParameters::mins},          {min, "60", -1, &LogParameters::mins},
      {min, "-1", -1, &LogParameters::mins},          {sec, "59", 59, &LogParameters::secs},
      {sec, "60", -1, &LogParameters::secs},          {sec, "-5", -1, &LogParameters::secs},
      {trg, "2", 2, &LogParameters::trigger_type},    {trg, "3", -1, &LogParameters::trigger_type},
      {trg, "9", -1, &LogParameters::trigger_type},   {trg, "-", 0, &LogParameters::trigger_type},
      {soft, "255", 255, &LogParameters::soft_val},   {soft, "0", 0, &LogParameters::soft_val},
      {soft, "256", -1, &LogParameters::soft_val},    {soft, "-1", -1, &LogParameters::soft_val},
      {smp, "32000", 32000, &LogParameters::samples}, {smp, "32001", -1, &LogParameters::samples},
      {smp, "99999", -1, &LogParameters::samples},    {smp, "0", 0, &LogParameters::samples},
      {smp, "-1", -1, &LogParameters::samples},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.to_field) + "|" + c.text);
    const bool refused = c.value < 0;
    // A refused value leaves the error box up at the end of the script.
    const std::string rest = refused ? "" : "\r\r\r\r\r\r";
    clean_dir();
    run_logger(std::string(c.to_field) + c.text + "\r" + rest);
    if (refused) {
      EXPECT_TRUE(error_box_shows("Out of Range")) << platform::screen_dump();
      EXPECT_TRUE(recorder.runs.empty());
    } else {
      EXPECT_EQ(run().lp.*c.member, c.value);
    }
  }
}

TEST(FieldNumber, ConversionRule) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},    {"abc", 0}, {"-0", 0},  {" 7", 7},  {"\t 12", 12}, {"1x", 1},        {"+5", 5},
      {"-5", -5}, {"--5", 0}, {"+-5", 0}, {"- 5", 0}, {"00042", 42}, {"32000", 32000}, {"4 2", 4},
  };
  for (const Case& c : cases) EXPECT_EQ(field_number(c.text), c.value) << c.text;
  // Huge digit strings stay far out of range on their own side, never wrap.
  EXPECT_GT(field_number("99999999999"), 32000);
  EXPECT_GT(field_number("4294967296"), 32000);
  EXPECT_GT(field_number("99999999999999999999999999999999"), 32000);
  EXPECT_LT(field_number("-99999999999"), 0);
}

TEST_F(FlowTest, RefusedValueIsEditedAgainFromTheRejectedText) {
  run_logger("\r\r75\rk");
  EXPECT_EQ(editing_row(), kMinsRow);
  EXPECT_STREQ(log_parms.default_smins, "75");
  EXPECT_EQ(screen_text(12, 28, 2), "75");
  // The error box is gone and the form beneath is as before.
  EXPECT_EQ(screen_text(13, 60, 12), std::string(12, ' '));
  EXPECT_EQ(screen_text(12, 35, 10), "Min (0-59)");
}

TEST_F(FlowTest, UpOnAnInvalidValueGoesBackAfterTheCorrection) {
  run_logger("\r\r75{Up}k5\r");
  EXPECT_EQ(editing_row(), kHoursRow);
  EXPECT_EQ(log_parms.mins, 5);
  EXPECT_STREQ(log_parms.default_smins, "5");
}

TEST_F(FlowTest, F10OnAnInvalidValueEndsTheFormAfterTheCorrection) {
  run_logger("\r99999{F10}k5{Up}");
  EXPECT_EQ(run().lp.hours, 5);
  EXPECT_EQ(run().lp.total_secs, 5 * 3600 + 1);
}

TEST_F(FlowTest, ZeroIntervalFromTheSecondsField) {
  run_logger("\r\r\r0\r");
  EXPECT_TRUE(error_box_shows("Zero Time Interval")) << platform::screen_dump();
  clean_dir();
  run_logger("\r\r\r0\rk2\r\r\r");
  EXPECT_EQ(run().lp.total_secs, 2);
}

// F10 after the hours were set back to 0 while the seconds read 0: the form
// does not hand a zero interval to the run but edits the seconds again.
TEST_F(FlowTest, ZeroIntervalThroughF10IsNotHandedToTheRun) {
  const std::string to_zero = "\r1\r\r0{Up}{Up}0{F10}";
  run_logger(to_zero);
  EXPECT_TRUE(error_box_shows("Zero Time Interval")) << platform::screen_dump();
  EXPECT_TRUE(recorder.runs.empty());
  clean_dir();
  run_logger(to_zero + "k");
  EXPECT_EQ(editing_row(), kSecsRow);
  clean_dir();
  run_logger(to_zero + "k3\r");
  EXPECT_EQ(run().lp.hours, 0);
  EXPECT_EQ(run().lp.total_secs, 3);
}

TEST_F(FlowTest, SoftTriggerFieldOnlyWithTriggerType1) {
  struct Case {
    const char* script;
    int row;  // where editing stands at the end
  } cases[] = {
      {"\r\r\r\r1\r", kSoftRow},
      {"\r\r\r\r0\r", kSamplesRow},
      {"\r\r\r\r2\r", kSamplesRow},
      {"\r\r\r\r1\r200\r{Up}", kSoftRow},
      {"\r\r\r\r0\r{Up}", kTrigRow},
      {"\r\r\r\r1\r\r{Up}{Up}", kTrigRow},
      {"\r\r\r\r1\r\r{Up}{Up}0\r", kSamplesRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    clean_dir();
    run_logger(c.script);
    EXPECT_EQ(editing_row(), c.row);
  }
  clean_dir();
  run_logger("\r\r\r\r1\r200\r\r");
  EXPECT_EQ(run().lp.trigger_type, 1);
  EXPECT_EQ(run().lp.soft_val, 200);
}

TEST_F(FlowTest, SoftValueIsZeroUnlessTriggerType1AndKeepsItsText) {
  recorder.stop_at = 2;
  // First run with soft trigger 200, second with the keyboard start.
  run_logger(
      "\r\r\r\r1\r200\r\rq"  // q ends the first run's wait
      "\rA\r\r\r0\r\r");
  EXPECT_EQ(run(0).lp.soft_val, 200);
  EXPECT_EQ(run(1).lp.trigger_type, 0);
  EXPECT_EQ(run(1).lp.soft_val, 0);
  EXPECT_STREQ(run(1).lp.soft_sval, "200");
}

// Trigger type 1 set and the form ended before the soft trigger field was
// entered: the run gets the value that the soft trigger text reads, never a
// stale 0.
TEST_F(FlowTest, TriggerType1WithoutEnteringTheSoftFieldUsesItsText) {
  for (const char* script : {"\r\r\r\r1{F10}", "\r\r\r\r1{Up}{F10}"}) {
    SCOPED_TRACE(script);
    clean_dir();
    run_logger(script);
    EXPECT_EQ(run().lp.trigger_type, 1);
    EXPECT_EQ(run().lp.soft_val, 128);
  }
}

TEST_F(FlowTest, WarningBoxForAnExistingFile) {
  write_file("noname.dta", "old rows");
  run_logger("\r");
  EXPECT_EQ(screen_text(8, 61, 9), " Warning ");
  EXPECT_EQ(screen_text(10, 61, 11), "File Exists");
  EXPECT_EQ(screen_text(12, 58, 16), "Any Key to Abort");
  EXPECT_EQ(screen_text(14, 61, 11), "A to Accept");
  EXPECT_EQ(screen_attr(10, 61), 0x4F);
  // Its frame covers rows 8-19, columns 53-78.
  EXPECT_EQ(platform::cell_char(7, 52), 0xD5);
  EXPECT_EQ(platform::cell_char(18, 77), 0xBE);
  EXPECT_EQ(platform::cell_char(18, 78), LOGPARM[(18 * 80 + 78) * 2]);
  EXPECT_EQ(file_bytes("noname.dta"), "old rows");

  struct Case {
    const char* key;
    bool accepted;
  } cases[] = {{"A", true},     {"a", true},     {"x", false},
               {"\x1b", false}, {"{F1}", false}, {"{AltA}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    write_file("noname.dta", "old rows");
    run_logger(std::string("\r") + c.key);
    // The box is gone: the form beneath it is back as it was.
    for (int row = 7; row <= 18; ++row)
      EXPECT_EQ(std::memcmp(&platform::video.cells[(row * 80 + 52) * 2],
                            &LOGPARM[(row * 80 + 52) * 2], 26 * 2),
                0)
          << row;
    if (c.accepted) {
      // Emptied at once, before the other fields are filled in.
      EXPECT_EQ(editing_row(), kHoursRow);
      EXPECT_EQ(file_size("noname.dta"), 0);
    } else {
      EXPECT_EQ(editing_row(), kNameRow);
      EXPECT_EQ(file_bytes("noname.dta"), "old rows");
      EXPECT_EQ(screen_text(6, 28, 11), "noname.dta ");  // a scan code typed nothing
      EXPECT_STREQ(log_parms.default_fname, "noname.dta");
    }
  }
}

TEST_F(FlowTest, RefusedOverwriteThenAnotherName) {
  write_file("noname.dta", "old rows");
  run_logger("\rxother.dta\r\r\r\r\r\r");
  EXPECT_STREQ(run().lp.file_name, "other.dta");
  EXPECT_EQ(run().file_size, 0);
  EXPECT_EQ(file_bytes("noname.dta"), "old rows");
}

// The existence test asks whether the name exists, not whether it can be
// read: an unreadable file is never emptied unasked (also as root).
TEST_F(FlowTest, UnreadableExistingFileIsStillWarnedAbout) {
  write_file("locked.dta", "old rows");
  ASSERT_EQ(::chmod("locked.dta", 0), 0);
  run_logger("locked.dta\rx");
  EXPECT_EQ(editing_row(), kNameRow);
  ::chmod("locked.dta", 0600);
  EXPECT_EQ(file_bytes("locked.dta"), "old rows");
  // A name that exists but cannot be opened for reading even by root.
  ASSERT_EQ(::symlink("missing-target", "link.dta"), 0);
  run_logger("link.dta\rx");
  EXPECT_EQ(editing_row(), kNameRow);
  EXPECT_EQ(file_size("missing-target"), -1);
}

TEST_F(FlowTest, NameThatCannotBeCreated) {
  run_logger("nodir/x.dta\r");
  EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
  run_logger("nodir/x.dta\rk");
  EXPECT_EQ(editing_row(), kNameRow);
  EXPECT_EQ(screen_text(6, 28, 12), "nodir/x.dta ");
  EXPECT_STREQ(log_parms.default_fname, "nodir/x.dta");
  // An empty name cannot be created either.
  run_logger("{AltX}\r");
  EXPECT_TRUE(error_box_shows("File Error"));
  run_logger("nodir/x.dta\rk{Del}{Del}{Del}{Del}{Del}{Del}\r");
  EXPECT_EQ(editing_row(), kHoursRow);
  EXPECT_EQ(file_size("x.dta"), 0);
}

TEST_F(FlowTest, SameNameAgainKeepsOneOpenFile) {
  run_logger("\r{Up}\rA\r\r\r\r\r");
  EXPECT_EQ(run().open_count, 1);
  EXPECT_EQ(run().file_size, 0);
}

TEST_F(FlowTest, UpAndF10InTheNameField) {
  run_logger("{Up}");
  EXPECT_EQ(editing_row(), kHoursRow);
  EXPECT_EQ(file_size("noname.dta"), 0);
  // F10: the hours field is still edited; leaving it, with Up too, ends the form.
  run_logger("f10.dta{F10}7{Up}");
  EXPECT_STREQ(run().lp.file_name, "f10.dta");
  EXPECT_EQ(run().lp.hours, 7);
  EXPECT_EQ(run().file_size, 0);
}

TEST_F(FlowTest, EscEndsTheProgramFromAnyField) {
  const char* cases[] = {
      "\r\x1b",         "\r\r\x1b",       "\r\r\r\x1b", "\r\r\r\r\x1b", "\r\r\r\r1\r\x1b",
      "\r\r\r\r\r\x1b", "\r99999\rk\x1b", "\r\r99\x1b", "\r\r\r00\x1b",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    std::filesystem::remove("noname.dta");
    EXPECT_EQ(run_logger(c), 1);
    EXPECT_EQ(file_size("noname.dta"), 0);
    EXPECT_TRUE(recorder.runs.empty());
    EXPECT_EQ(screen_text(6, 1, 20), std::string(20, ' '));  // screen cleared
    EXPECT_TRUE(platform::video.cursor_visible);
  }
  // Esc in the name field looks at no name: nothing is created.
  std::filesystem::remove("noname.dta");
  EXPECT_EQ(run_logger("\x1b"), 1);
  EXPECT_EQ(file_size("noname.dta"), -1);
}

TEST_F(FlowTest, SecondShowingOffersTheLastRunsValues) {
  recorder.stop_at = 2;
  run_logger("run1.dta\r2\r3\r4\r1\r77\r9\rq");
  ASSERT_EQ(recorder.runs.size(), 1u);
  // The form is back: the boxes are empty until entered, the name field
  // offers the file just written.
  EXPECT_EQ(editing_row(), kNameRow);
  EXPECT_EQ(screen_text(6, 28, 9), "run1.dta ");
  EXPECT_EQ(screen_text(11, 28, 5), "     ");
  EXPECT_EQ(screen_attr(11, 28), 0x70);
  EXPECT_EQ(screen_text(2, 22, 12), "TIVAN Logger");

  clean_dir();
  run_logger(
      "run1.dta\r2\r3\r4\r1\r77\r9\rq"
      "\rA\r\r\r\r\r\r");
  ASSERT_EQ(recorder.runs.size(), 2u);
  const LogParameters& lp = run(1).lp;
  EXPECT_STREQ(lp.file_name, "run1.dta");
  EXPECT_EQ(lp.total_secs, 2 * 3600 + 3 * 60 + 4);
  EXPECT_EQ(lp.trigger_type, 1);
  EXPECT_EQ(lp.soft_val, 77);
  EXPECT_EQ(lp.samples, 9);
  EXPECT_EQ(run(1).open_count, 1);
  EXPECT_EQ(run(0).open_count, 1);
}

// After a run in which a row could not be stored, or a driver call failed,
// the form first reports it, once: File Error before Driver Error. Runs of one
// sample on the machine's in-memory files, which can be made to fail.
TEST_F(FlowTest, RunErrorsAreReportedOnceAtTheNextShowing) {
  fm.real_files = false;
  recorder.stop_at = 3;
  const auto answer = fm.driver;
  int64_t up_at = 0;  // reads fail until then
  fm.driver = [&](uint16_t r[8]) {
    if (fm.now_us < up_at && r[kRegAx] == kTivanRead) {
      r[kRegCflag] |= kCarryFlag;
      return;
    }
    answer(r);
  };
  struct Case {
    bool row_fails, driver_fails;
    std::vector<const char*> boxes;
  } cases[] = {
      {true, false, {"File Error"}},
      {false, true, {"Driver Error"}},
      {true, true, {"File Error", "Driver Error"}},
      {false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boxes.size());
    fm.write_error = c.row_fails ? ENOSPC : 0;
    // A run of one sample; the samples due in the first two seconds fail
    // when the driver does.
    const std::string script = "\r\r\r\r\r1\rs";
    up_at = c.driver_fails ? fm.now_us + 2500000 : 0;
    fm.remove_file("noname.dta");
    run_logger(script);
    std::vector<std::string> seen;
    for (const char* box : {"File Error", "Driver Error"})
      if (error_box_shows(box)) seen.push_back(box);
    const std::vector<std::string> first =
        c.boxes.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.boxes[0]};
    EXPECT_EQ(seen, first) << platform::screen_dump();
    // Each box closes with a key; then the name field is edited.
    up_at = c.driver_fails ? fm.now_us + 2500000 : 0;
    fm.remove_file("noname.dta");
    // Typed once the run is over.
    run_logger(script + "{+5}" + std::string(c.boxes.size(), 'k') + "\rA");
    EXPECT_EQ(editing_row(), kHoursRow) << platform::screen_dump();
    EXPECT_FALSE(error_box_shows("File Error"));
    EXPECT_FALSE(error_box_shows("Driver Error"));
    fm.remove_file("noname.dta");
  }
}

TEST_F(FlowTest, LogoTakesAnyKeyAndTheDriverCheckFollows) {
  // Esc at the logo does not end the program; an extended key's second code
  // is not typed into the name field.
  for (const char* logo : {"\x1b", "{F1}"}) {
    SCOPED_TRACE(logo);
    clean_dir();
    EXPECT_EQ(run_logger("\r\r\r\r\r\r", logo), -1);
    EXPECT_STREQ(run().lp.file_name, "noname.dta");
  }

  // The logo is up with the cursor hidden until its key.
  run_logger("", "");
  EXPECT_EQ(std::memcmp(platform::video.cells, LOGON, platform::kScreenBytes), 0);
  EXPECT_FALSE(platform::video.cursor_visible);

  fm.driver = nullptr;
  run_logger("");
  EXPECT_TRUE(platform::video.cursor_visible);  // shown again before the driver check
  EXPECT_EQ(screen_text(2, 13, 7), " Error ");
  EXPECT_EQ(screen_text(5, 6, 22), "TIVAN Driver Not Found");
  EXPECT_EQ(screen_text(8, 9, 15), " Press any key ");
  EXPECT_EQ(screen_attr(5, 6), 0x4F);
  EXPECT_EQ(run_logger("x"), 1);
  EXPECT_EQ(screen_text(5, 6, 22), std::string(22, ' '));
  EXPECT_TRUE(recorder.runs.empty());
}

}  // namespace
}  // namespace form_test

namespace form_test {
namespace {

// Within one program: a run whose driver failed is reported at the next
// showing only; after a good run the form shows no box again.
TEST_F(FlowTest, ARunErrorIsReportedAfterItsOwnRunOnly) {
  fm.real_files = false;
  recorder.stop_at = 3;
  const auto answer = fm.driver;
  const int64_t up_at = fm.now_us + 2500000;  // reads fail until then
  fm.driver = [&](uint16_t r[8]) {
    if (fm.now_us < up_at && r[kRegAx] == kTivanRead) {
      r[kRegCflag] |= kCarryFlag;
      return;
    }
    answer(r);
  };
  // A run of one sample with the driver failing at first, the box closed,
  // the file written over, a second run of one sample with a good driver.
  run_logger("\r\r\r\r\r1\rs{+5}k\rA\r\r\r\r\rs{+5}");
  EXPECT_EQ(recorder.runs.size(), 2u) << platform::screen_dump();
  EXPECT_EQ(fm.file("noname.dta")->data.size(), 90u);
  EXPECT_FALSE(error_box_shows("Driver Error")) << platform::screen_dump();
  EXPECT_EQ(editing_row(), kNameRow) << platform::screen_dump();
}

// With the real run: three samples, the file closed, the form back with the
// cursor shown; Q at the start box ends a run with an empty file.
TEST_F(FlowTest, RealRunsBetweenShowingsOfTheForm) {
  recorder.stop_at = 100;
  run_logger("\r\r\r\r\r3\rs");
  EXPECT_EQ(file_size("noname.dta"), 3 * 90);
  EXPECT_EQ(data_file, kNoFile);
  EXPECT_EQ(editing_row(), kNameRow);
  EXPECT_TRUE(platform::video.cursor_visible);
  EXPECT_EQ(screen_text(4, 28, 25), "Select Logging Parameters");
  EXPECT_EQ(screen_text(13, 3, 8), std::string(8, ' '));  // no trace of the run screen

  clean_dir();
  run_logger(
      "\r\r\r\r\r\rq"
      "{+60}\rA\r\r\r\r\r");  // typed once the run is over
  EXPECT_EQ(file_size("noname.dta"), 0);
  EXPECT_NE(data_file, kNoFile);  // the second run waits at its start box
}

}  // namespace
}  // namespace form_test
