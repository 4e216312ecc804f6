// tivanpub's parts in process: the command line, the message, the state file
// and the rows as read from a log file being written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <vector>

#include "tests/support/fixed_zone.h"
#include "tests/support/servers.h"
#include "tests/tivanpub/log_writer.h"
#include "tivanpub/log_source.h"
#include "tivanpub/options.h"
#include "tivanpub/payload.h"
#include "tivanpub/resume.h"
#include "tivanpub/settings.h"
#include "tivanpub/state.h"
#include "tivanpub/window.h"
#include "viewer/series.h"

namespace {

using namespace tivanpub;

TEST(TivanpubOptions, BrokerAddresses) {
  struct Case {
    const char* url;
    bool ok;
    bool tls = false;
    const char* user = "";
    const char* host = "";
    int port = 0;
  } cases[] = {
      {"mqtt://localhost", true, false, "", "localhost", 1883},
      {"mqtt://bench@broker.lab:1884", true, false, "bench", "broker.lab", 1884},
      {"mqtts://broker.lab", true, true, "", "broker.lab", 8883},
      {"mqtt://[::1]:1885", true, false, "", "::1", 1885},
      {"mqtt://10.0.0.5/", true, false, "", "10.0.0.5", 1883},
      {"http://broker", false, false, "", "", 0},
      {"mqtt://", false, false, "", "", 0},
      {"mqtt://host:0", false, false, "", "", 0},
      {"mqtt://host:65536", false, false, "", "", 0},
      {"mqtt://host:", false, false, "", "", 0},
      {"mqtt://user:secret@host", false, false, "", "", 0},  // never a password on the command line
      {"mqtt://[::1", false, false, "", "", 0},
  };
  for (const Case& c : cases) {
    BrokerAddress b;
    std::string why;
    ASSERT_EQ(parse_broker(c.url, &b, &why), c.ok) << c.url << ": " << why;
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(b.tls, c.tls) << c.url;
    EXPECT_EQ(b.user, c.user) << c.url;
    EXPECT_EQ(b.host, c.host) << c.url;
    EXPECT_EQ(b.port, c.port) << c.url;
  }
}

TEST(TivanpubOptions, CommandLine) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  } cases[] = {
      {{"run.dta"}, true},
      {{"--from-start", "--qos", "0", "--topic=lab/b1", "run.dta"}, true},
      {{"--range", "0:5", "run.dta"}, true},
      {{}, false},
      {{"a.dta", "b.dta"}, false},
      {{"--password", "x", "run.dta"}, false},
      {{"--qos", "3", "run.dta"}, false},
      {{"--topic", "lab/#", "run.dta"}, false},
      {{"--range", "5:0", "run.dta"}, false},
      {{"--cafile", "ca.pem", "run.dta"}, false},  // only for mqtts
      {{"--bogus", "run.dta"}, false},
      {{"--from-start=1", "run.dta"}, false},
      {{"--help", "run.dta"}, false},  // --help and --version go alone
      {{"--window", "250", "--ack-timeout", "5", "--client-id", "bench-7", "run.dta"}, true},
      {{"--window", "0", "run.dta"}, false},
      {{"--ack-timeout", "0", "run.dta"}, false},
      {{"--client-id", "", "run.dta"}, false},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"tivanpub"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Options o;
    std::string why;
    EXPECT_EQ(parse_options(static_cast<int>(argv.size()), argv.data(), &o, &why), c.ok)
        << (c.args.empty() ? "(none)" : c.args[0]) << ": " << why;
  }
  // A password on the command line is refused as such, in either form.
  for (const char* a : {"--password", "--password=secret"}) {
    const char* argv[] = {"tivanpub", a, "x", "run.dta"};
    Options o;
    std::string why;
    EXPECT_FALSE(parse_options(4, argv, &o, &why));
    EXPECT_NE(why.find("never given on the command line"), std::string::npos) << a << ": " << why;
  }
}

TEST(TivanpubOptions, SpansAndTopic) {
  Spans s;
  std::string why;
  ASSERT_TRUE(parse_spans("-10:10", &s, &why));
  EXPECT_EQ(s[15].lo, -10);
  EXPECT_EQ(s[15].hi, 10);
  std::string sixteen;
  for (int k = 0; k < 16; ++k)
    sixteen += (k ? "," : "") + std::string("0:") + std::to_string(k + 1);
  ASSERT_TRUE(parse_spans(sixteen, &s, &why));
  EXPECT_EQ(s[3].hi, 4);
  ASSERT_TRUE(parse_spans("0:5,-1:1", &s, &why));  // the last for the rest
  EXPECT_EQ(s[0].hi, 5);
  EXPECT_EQ(s[15].lo, -1);
  EXPECT_FALSE(parse_spans(sixteen + ",0:1", &s, &why));
  EXPECT_FALSE(parse_spans("0:x", &s, &why));
  EXPECT_EQ(default_topic("bench1", "/data/run.dta"), "tivan/bench1/run");
  EXPECT_EQ(default_topic("a+b", "x#y.dta"), "tivan/a_b/x_y");
}

TEST(TivanpubOptions, TopicsThatCanBePublishedTo) {
  struct Case {
    std::string topic;
    const char* why;  // part of the reason; "" when good
  } cases[] = {
      {"lab/bench1/run", ""},
      {"lab/b\xc3\xbcro/\xe2\x82\xac", ""},  // UTF-8
      {"", "empty"},
      {"$SYS/x", "broker's own"},
      {"lab/+/run", "wildcards"},
      {"lab/#", "wildcards"},
      {"lab/\x01", "control character at byte 5"},
      {"lab/\xc2\x85", "control character"},  // U+0085, a C1 control
      {"lab/\xff", "not valid UTF-8 at byte 5"},
      {"lab/\xc0\xaf", "not valid UTF-8"},      // an overlong '/'
      {"lab/\xed\xa0\x80", "not valid UTF-8"},  // a surrogate
      {"lab/\xe2\x82", "not valid UTF-8"},      // cut short
      {std::string(65529, 'a'), "longer"},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(check_topic(c.topic, &why), c.why[0] == '\0') << c.topic.substr(0, 20);
    EXPECT_NE(why.find(c.why), std::string::npos) << c.topic.substr(0, 20) << ": " << why;
  }
  EXPECT_EQ(default_client_id("bench1", "lab/b 1/run"), "tivanpub-bench1-lab/b_1/run");
}

TEST(TivanpubSettings, PasswordFile) {
  tivan_test::TempDir dir;
  const std::string file = dir.path() + "/pass";
  std::string got, why, warning;
  const std::string long_one(2000, 'p');
  std::ofstream(file) << long_one << "\r\nsecond line\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(read_password_file(file, &got, &why, &warning)) << why;
  EXPECT_EQ(got, long_one);  // whole, not cut
  EXPECT_EQ(warning, "");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(read_password_file(file, &got, &why, &warning)) << why;
  EXPECT_NE(warning.find("can be read by other users"), std::string::npos) << warning;

  std::ofstream(file) << std::string(65536, 'p');
  EXPECT_FALSE(read_password_file(file, &got, &why, &warning));
  EXPECT_NE(why.find("longer than MQTT allows"), std::string::npos) << why;
  std::ofstream(file) << std::string(65535, 'p') << "\n";
  EXPECT_TRUE(read_password_file(file, &got, &why, &warning)) << why;

  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(read_password_file(fifo, &got, &why, &warning));  // at once, no writer waited for
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_FALSE(check_ca_file(dir.path() + "/none.pem", &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

TEST(TivanpubWindow, TheLastAcknowledgedEndsTheUnbrokenRun) {
  Window w(3);
  w.reset(10);
  const auto t = Window::Clock::now();
  for (int mid = 1; mid <= 3; ++mid) {
    ASSERT_TRUE(w.room());
    w.sent(mid, t);
  }
  EXPECT_FALSE(w.room());
  EXPECT_EQ(w.next(), 14);
  int64_t row = 0;
  // Answered out of order: row 13 first, then 11; 12 is still open.
  EXPECT_EQ(w.answered(3, true, &row), Window::Answer::kAccepted);
  EXPECT_EQ(row, 13);
  EXPECT_EQ(w.acked(), 10);
  EXPECT_EQ(w.answered(1, true, &row), Window::Answer::kAccepted);
  EXPECT_EQ(w.acked(), 11);
  EXPECT_EQ(w.oldest_row(), 12);
  EXPECT_EQ(w.answered(1, true, &row), Window::Answer::kNotOurs);  // twice
  EXPECT_EQ(w.answered(9, true, &row), Window::Answer::kNotOurs);
  // A refusal keeps the row; sent again from it.
  EXPECT_EQ(w.answered(2, false, &row), Window::Answer::kRefused);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(w.acked(), 11);
  w.resend();
  EXPECT_TRUE(w.empty());
  EXPECT_EQ(w.next(), 12);
}

TEST(TivanpubPayload, RowJson) {
  RowOut r;
  r.number = 7;
  r.time = "2026-12-24T10:00:00+01:00";
  for (int k = 0; k < 16; ++k) r.readings[k] = static_cast<uint8_t>(k == 0 ? 255 : k);
  std::string expected =
      "{\"time\": \"2026-12-24T10:00:00+01:00\", \"row\": 7, \"run\": "
      "\"2026-12-24T09:59:58+01:00\", "
      "\"readings\": [255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]}";
  EXPECT_EQ(row_json(r, "2026-12-24T09:59:58+01:00", std::nullopt), expected);
  Spans s;
  std::string why;
  ASSERT_TRUE(parse_spans("0:5.1", &s, &why));
  const std::string with_volts = row_json(r, "", s);
  EXPECT_EQ(with_volts.find("\"run\""), std::string::npos);
  EXPECT_NE(with_volts.find("\"volts\": [5.1, 0.02, 0.04, 0.06,"), std::string::npos) << with_volts;
  EXPECT_EQ(json_string("a\"b\\c\n"), "\"a\\\"b\\\\c\\u000a\"");
}

TEST(TivanpubState, EveryBrokersStateSavedWholeAndReadBack) {
  tivan_test::TempDir dir;
  const std::string path = state_path(dir.path(), "tivan/bench 1/run");
  EXPECT_EQ(path, dir.path() + "/pub-tivan%2Fbench%201%2Frun.state");
  const std::string first = tivan_test::log_row(1).substr(0, 88);
  const std::vector<PubState> states{
      {"/data/a b.dta", "broker:1883", "tivan/bench 1/run", "2026-12-24T10:00:00+01:00", first,
       86400, "10.0.0.5,fd00::5", 2049, 123456789012345},
      {"/data/a b.dta", "other:1884", "tivan/bench 1/run", "", "", 0, "10.0.0.6", 2049, 7}};
  std::string why;
  ASSERT_TRUE(save_states(path, states, &why)) << why;
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  std::vector<PubState> back;
  ASSERT_TRUE(load_states(path, &back, &why)) << why;
  ASSERT_EQ(back.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back[i].file, states[i].file);
    EXPECT_EQ(back[i].broker, states[i].broker);
    EXPECT_EQ(back[i].topic, states[i].topic);
    EXPECT_EQ(back[i].run, states[i].run);
    EXPECT_EQ(back[i].first_row, states[i].first_row);
    EXPECT_EQ(back[i].row, states[i].row);
    EXPECT_EQ(back[i].addresses, states[i].addresses);
    EXPECT_EQ(back[i].device, states[i].device);
    EXPECT_EQ(back[i].inode, states[i].inode);
  }
  // An older tivanpub's state: one, without addresses or inode.
  std::ofstream(dir.path() + "/old") << "tivanpub 1\nfile /data/x.dta\nbroker b:1883\ntopic t\nrun "
                                        "\nfirst \nrow 12\n";
  ASSERT_TRUE(load_states(dir.path() + "/old", &back, &why)) << why;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].file, "/data/x.dta");
  EXPECT_EQ(back[0].row, 12);

  EXPECT_FALSE(load_states(dir.path() + "/none", &back, &why));
  EXPECT_TRUE(why.empty());  // none is not an error
  std::ofstream(dir.path() + "/junk") << "hello\n";
  EXPECT_FALSE(load_states(dir.path() + "/junk", &back, &why));
  EXPECT_FALSE(why.empty());

  contract::UniqueFd lock = lock_state(path, &why);
  ASSERT_TRUE(lock);
  EXPECT_FALSE(lock_state(path, &why));
  EXPECT_NE(why.find("another tivanpub"), std::string::npos);
  // A topic too long for a file name gets a name that fits, its own.
  const std::string a = state_path(dir.path(), std::string(300, 'a'));
  const std::string b = state_path(dir.path(), std::string(299, 'a') + "b");
  EXPECT_NE(a, b);
  EXPECT_LE(a.size() - dir.path().size() - 1 + 5, 255u);
  EXPECT_TRUE(lock_state(a, &why)) << why;
}

TEST(TivanpubResume, TheStateOfThisBrokerAndRunWhateverTheirSpelling) {
  const std::string first = tivan_test::log_row(1).substr(0, 88);
  const FileNow file{"/data/run.dta", 5, 77, "2026-12-24T10:00:00+01:00", first, 40};
  const PubState here{
      "/data/run.dta", "localhost:1883", "t", file.run, first, 30, "127.0.0.1,::1", 5, 77};
  PubState other = here;
  other.broker = "broker.lab:1883";
  other.addresses = "10.0.0.5";
  other.row = 12;
  PubState moved_port = here;
  moved_port.broker = "127.0.0.1:1884";
  moved_port.row = 25;
  PubState other_file = here;
  other_file.inode = 78;
  other_file.file = "/data/old.dta";
  PubState new_run = here;
  new_run.run = "2026-12-23T09:00:00+01:00";
  struct Case {
    const char* what;
    std::vector<PubState> states;
    std::string broker;  // HOST:PORT as given now
    std::string addresses;
    int port;
    bool from_start;
    int64_t acked;
    const char* said;  // part of the line, "" for none
  } cases[] = {
      {"spelled otherwise", {other, here}, "127.0.0.1:1883", "127.0.0.1", 1883, false, 30, ""},
      {"the other broker's kept apart",
       {other, here},
       "broker.lab:1883",
       "10.0.0.5",
       1883,
       false,
       12,
       ""},
      {"a new port: another state of this run",
       {moved_port},
       "127.0.0.1:1883",
       "127.0.0.1",
       1883,
       false,
       25,
       "going on after row 25 as noted for 127.0.0.1:1884"},
      {"none: the rows there skipped, said",
       {},
       "b:1883",
       "10.0.0.9",
       1883,
       false,
       40,
       "the 40 rows already in /data/run.dta are skipped"},
      {"none, --from-start", {}, "b:1883", "10.0.0.9", 1883, true, 0, ""},
      {"another file's, set aside",
       {other_file},
       "localhost:1883",
       "127.0.0.1",
       1883,
       false,
       40,
       "was of another file (/data/old.dta), set aside"},
      {"a new run since",
       {new_run},
       "localhost:1883",
       "127.0.0.1",
       1883,
       false,
       0,
       "publishing it from its first row"},
  };
  for (const Case& c : cases) {
    const Resume r = decide_resume(c.states, c.broker, c.addresses, c.port, file, c.from_start);
    EXPECT_EQ(r.acked, c.acked) << c.what;
    if (c.said[0] == '\0')
      EXPECT_EQ(r.said, "") << c.what;
    else
      EXPECT_NE(r.said.find(c.said), std::string::npos) << c.what << ": " << r.said;
  }
  // Saving this broker's state keeps the others'.
  PubState mine = here;
  mine.row = 33;
  const std::vector<PubState> saved = with_state({other, here}, mine, 1883);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].row, 12);
  EXPECT_EQ(saved[1].row, 33);
}

TEST(TivanpubState, FolderFromXdgStateHome) {
  tivan_test::TempDir dir;
  setenv("XDG_STATE_HOME", dir.path().c_str(), 1);
  std::string why;
  EXPECT_EQ(state_dir(&why), dir.path() + "/tivan");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/tivan"));
  // A folder others could write to, or a link to one, is refused: whoever
  // can replace the state could make tivanpub skip rows.
  ASSERT_EQ(chmod((dir.path() + "/tivan").c_str(), 0777), 0);
  EXPECT_EQ(state_dir(&why), "");
  EXPECT_NE(why.find("writable by others"), std::string::npos) << why;
  ASSERT_EQ(chmod((dir.path() + "/tivan").c_str(), 0700), 0);
  std::filesystem::rename(dir.path() + "/tivan", dir.path() + "/elsewhere");
  std::filesystem::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/tivan");
  EXPECT_EQ(state_dir(&why), "");
  EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
  unsetenv("XDG_STATE_HOME");
}

class TivanpubSource : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() + "/run.dta";
    writer_ = std::make_unique<tivan_test::LogWriter>(path_);
  }
  tivan_test::FixedZone zone_{"Europe/Berlin"};
  tivan_test::TempDir dir_;
  std::string path_;
  std::unique_ptr<tivan_test::LogWriter> writer_;
};

TEST_F(TivanpubSource, RowsDatedFromTheStartAcrossMidnight) {
  writer_->set_stamp("2026-12-24T23:59:58+01:00");
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n, 86398));
  LogSource src;
  std::string why;
  ASSERT_TRUE(src.open(path_, &why)) << why;
  EXPECT_EQ(src.update(false), LogSource::Change::kGrew);  // the first read takes all
  if (src.run().empty()) GTEST_SKIP() << "no user attributes on this file system";
  ASSERT_EQ(src.rows(), 3);
  EXPECT_EQ(src.run(), "2026-12-24T23:59:58+01:00");
  RowOut r;
  ASSERT_TRUE(src.row(2, &r));
  EXPECT_EQ(r.time, "2026-12-24T23:59:59+01:00");
  EXPECT_EQ(r.readings[1], tivan_test::reading(2, 1));
  ASSERT_TRUE(src.row(3, &r));
  EXPECT_EQ(r.time, "2026-12-25T00:00:00+01:00");
  // Summer time: the zone's own offset.
  EXPECT_EQ(utc_offset_text(tivanview::days_from_civil(2026, 7, 1), 43200, 60), "+02:00");
}

// The rows are dated as the viewer dates them: a step back of less than
// three hours (a clock set back, a daylight-saving change) is not a new
// day, and one repeated time does not leave the file undated.
TEST_F(TivanpubSource, DatesAsTheViewerDatesThem) {
  struct Case {
    const char* what;
    const char* stamp;
    std::vector<int> tods;
  };
  const Case cases[] = {
      {"midnight", "2026-12-24T23:59:58+01:00", {86398, 86399, 0, 1}},
      {"clock set back 3 s", "2026-12-24T10:00:00+01:00", {36000, 36001, 36002, 35999, 36000}},
      {"one time repeated", "2026-12-24T10:00:00+01:00", {36000, 36001, 36001, 36002, 36003}},
      {"summer time ends", "2026-10-25T02:59:58+02:00", {10798, 10799, 7200, 7201}},
      {"a new day after a pause", "2026-12-24T10:00:00+01:00", {36000, 36001, 3600, 3601}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writer_->new_run(c.stamp);
    int n = 0;
    for (const int tod : c.tods) {
      ++n;
      ASSERT_TRUE(writer_->row(n, tod - n + 1));  // row n at tod
    }
    LogSource src;
    std::string why;
    ASSERT_TRUE(src.open(path_, &why)) << why;
    src.update(false);
    if (src.run().empty()) GTEST_SKIP() << "no user attributes on this file system";
    tivanview::Series viewer;
    ASSERT_TRUE(viewer.open(path_, &why)) << why;
    viewer.update(false);
    ASSERT_EQ(src.rows(), static_cast<int64_t>(c.tods.size()));
    ASSERT_EQ(viewer.rows(), src.rows());
    EXPECT_TRUE(src.dated());
    for (int64_t i = 0; i < src.rows(); ++i) {
      RowOut r;
      ASSERT_TRUE(src.row(i + 1, &r));
      char t[20];
      viewer.time_text(i, t);
      EXPECT_EQ(r.time.substr(0, 19), t) << "row " << i + 1;
    }
  }
}

// The hour that summer time's end repeats: its first pass has the summer
// offset, its second (after the clock went back) the winter one.
TEST_F(TivanpubSource, TheRepeatedHourHasTheOffsetOfItsPass) {
  writer_->set_stamp("2026-10-25T02:59:58+02:00");
  const int tods[] = {10798, 10799, 7200, 7201, 10800};
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(writer_->row(n, tods[n - 1] - n + 1));
  LogSource src;
  std::string why;
  ASSERT_TRUE(src.open(path_, &why)) << why;
  src.update(false);
  if (src.run().empty()) GTEST_SKIP() << "no user attributes on this file system";
  const char* want[] = {"2026-10-25T02:59:58+02:00", "2026-10-25T02:59:59+02:00",
                        "2026-10-25T02:00:00+01:00", "2026-10-25T02:00:01+01:00",
                        "2026-10-25T03:00:00+01:00"};
  for (int n = 1; n <= 5; ++n) {
    RowOut r;
    ASSERT_TRUE(src.row(n, &r));
    EXPECT_EQ(r.time, want[n - 1]) << "row " << n;
  }
}

TEST_F(TivanpubSource, TornRowWaitsAndNewRunStartsOver) {
  LogSource src;
  std::string why;
  ASSERT_TRUE(src.open(path_, &why)) << why;
  src.update(false);
  EXPECT_EQ(src.rows(), 0);
  ASSERT_TRUE(writer_->row(1));
  const std::string second = tivan_test::log_row(2);
  ASSERT_TRUE(writer_->write_bytes(second.substr(0, 40)));
  EXPECT_EQ(src.update(false), LogSource::Change::kGrew);
  EXPECT_EQ(src.rows(), 1);  // the part-row is still being written
  EXPECT_FALSE(src.bad_line());
  ASSERT_TRUE(writer_->write_bytes(second.substr(40)));
  EXPECT_EQ(src.update(false), LogSource::Change::kGrew);
  EXPECT_EQ(src.rows(), 2);
  EXPECT_EQ(src.first_row(), tivan_test::log_row(1).substr(0, 88));

  // Emptied and written again, even up to the same length: a new run.
  writer_->new_run("");
  ASSERT_TRUE(writer_->row(5));
  ASSERT_TRUE(writer_->row(6));
  EXPECT_EQ(src.update(false), LogSource::Change::kNewRun);
  EXPECT_EQ(src.rows(), 2);
  RowOut r;
  ASSERT_TRUE(src.row(1, &r));
  EXPECT_EQ(r.readings[0], tivan_test::reading(5, 0));
}

// The logger went on with the file after a power cut: the torn row cut
// back, the second run's start listed, its rows three days later on the
// very step of the first run's. The same run goes on (nothing is sent
// again), each row dated from its own run's start and numbered with it.
TEST_F(TivanpubSource, AResumedRunGoesOnDatedAndNumberedByItsRun) {
  const std::string first = "2026-12-24T10:00:00+01:00";
  writer_->set_stamp(first);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  const std::string list = first + "@0";
  if (fsetxattr(writer_->fd(), "user.tivan.runs", list.data(), list.size(), 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system";
  ASSERT_TRUE(writer_->write_bytes(tivan_test::log_row(4).substr(0, 40)));
  LogSource src;
  std::string why;
  ASSERT_TRUE(src.open(path_, &why)) << why;
  src.update(false);
  ASSERT_EQ(src.rows(), 3);

  ASSERT_EQ(ftruncate(writer_->fd(), 3 * 90), 0);
  const std::string resumed = list + ",2026-12-27T10:00:03+01:00@3";
  ASSERT_EQ(fsetxattr(writer_->fd(), "user.tivan.runs", resumed.data(), resumed.size(), 0), 0);
  ASSERT_TRUE(writer_->row(4));
  ASSERT_TRUE(writer_->row(5));
  EXPECT_EQ(src.update(false), LogSource::Change::kGrew);
  ASSERT_EQ(src.rows(), 5);
  EXPECT_EQ(src.run(), first);
  const struct {
    int n;
    const char* time;
    int run;
  } want[] = {{3, "2026-12-24T10:00:02+01:00", 1},
              {4, "2026-12-27T10:00:03+01:00", 2},
              {5, "2026-12-27T10:00:04+01:00", 2}};
  for (const auto& w : want) {
    RowOut r;
    ASSERT_TRUE(src.row(w.n, &r));
    EXPECT_EQ(r.time, w.time) << "row " << w.n;
    EXPECT_EQ(r.run, w.run) << "row " << w.n;
    if (w.n == 4) {
      EXPECT_NE(row_json(r, src.run(), std::nullopt)
                    .find("\"row\": 4, \"run\": \"" + first + "\", \"run_number\": 2,"),
                std::string::npos)
          << row_json(r, src.run(), std::nullopt);
    }
  }
}

TEST_F(TivanpubSource, BadLineStopsTheRowsAndRepeatsAreDatedByThePublisher) {
  ASSERT_TRUE(writer_->row(1));
  ASSERT_TRUE(writer_->row(1));  // the same time of day twice: no dates
  ASSERT_TRUE(writer_->write_bytes("not a row\r\n"));
  ASSERT_TRUE(writer_->row(3));
  LogSource src;
  std::string why;
  ASSERT_TRUE(src.open(path_, &why)) << why;
  src.update(false);
  EXPECT_EQ(src.rows(), 2);
  ASSERT_TRUE(src.bad_line());
  EXPECT_EQ(*src.bad_line(), 3);
  EXPECT_FALSE(src.dated());
  RowOut r;
  ASSERT_TRUE(src.row(2, &r));
  // The publisher's date, that of the last 10:00:00 up to now, said so.
  const time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const time_t that_day = now - (local.tm_hour >= 10 ? 0 : 86400);
  localtime_r(&that_day, &local);
  char want[64];
  std::snprintf(want, sizeof want, "%04d-%02d-%02dT10:00:00", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday);
  EXPECT_EQ(r.time.substr(0, 19), want);
  EXPECT_EQ(r.time.size(), 25u) << r.time;  // with its offset
  EXPECT_EQ(r.clock, "publisher");
  EXPECT_FALSE(src.row(3, &r));
  // A run of its own: the file and its first row, the same each time.
  const std::string id = src.run_id();
  EXPECT_EQ(id.rfind("file-", 0), 0u) << id;
  EXPECT_EQ(src.run_id(), id);
  const std::string json = row_json(r, id, std::nullopt);
  EXPECT_NE(json.find("\"clock\": \"publisher\", \"run\": \"" + id + "\""), std::string::npos)
      << json;
}

}  // namespace
