// tivanpub's restarts and the file under it, against a real broker: the
// file and the broker spelled otherwise skip nothing; a file the logger cut
// back sends nothing twice; a file another user planted under the followed
// name is refused; bad settings end the start with one line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include "tests/tivanpub/pub_fixture.h"

namespace {

using namespace tivanpub_test;

std::vector<int> numbers(const std::vector<std::string>& rows) {
  std::vector<int> out;
  for (const std::string& r : rows) out.push_back(row_of(r));
  return out;
}

bool localhost_is_ipv4() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", "1883", &hints, &found) != 0) return false;
  const bool v4 = found->ai_family == AF_INET &&
                  reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr ==
                      htonl(INADDR_LOOPBACK);
  freeaddrinfo(found);
  return v4;
}

TEST_F(TivanpubBroker, APathAndBrokerSpelledOtherwiseSkipNothing) {
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(rows_at_least(3)) << pub_.log();
  ASSERT_EQ(pub_.stop(SIGTERM), 0);
  for (int n = 4; n <= 6; ++n) ASSERT_TRUE(writer_->row(n));
  // Through a linked folder, with "." in the path, to the broker's address
  // by another name: localhost where it names 127.0.0.1 first (a system
  // whose localhost is ::1 first would reach no broker there), else 127.1.
  std::filesystem::create_directory_symlink(dir_.path(), dir_.path() + "/link");
  const std::string spelled = dir_.path() + "/link/./run.dta";
  const std::string host = localhost_is_ipv4() ? "localhost" : "127.1";
  pub_.start({TIVANPUB_BIN, "--broker", "mqtt://" + host + ":" + std::to_string(broker_->port()),
              "--topic", kTopic, spelled},
             dir_.path() + "/pub.log", {"XDG_STATE_HOME=" + dir_.path() + "/state"});
  ASSERT_TRUE(rows_at_least(6)) << pub_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(numbers(sub_->rows()), (std::vector<int>{1, 2, 3, 4, 5, 6})) << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
  // Taken for this broker's own state, not another's.
  EXPECT_EQ(pub_.log().find("no state for"), std::string::npos) << pub_.log();
}

TEST_F(TivanpubBroker, ACutBackSendsNothingAgainAndNotTheRowRemoved) {
  for (int n = 1; n <= 9; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(rows_at_least(9)) << pub_.log();
  // Row 10 written, then taken back as the logger does after a failed sync;
  // then a part of a row, taken back too (less than a row).
  // Each seen by tivanpub before it is taken back.
  const std::string ten = tivan_test::log_row(10);
  const auto seen = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  ASSERT_EQ(write(writer_->fd(), ten.data(), ten.size()), static_cast<ssize_t>(ten.size()));
  seen();
  ASSERT_EQ(ftruncate(writer_->fd(), 9 * 90), 0);
  seen();
  ASSERT_EQ(write(writer_->fd(), ten.data(), 40), 40);
  seen();
  ASSERT_EQ(ftruncate(writer_->fd(), 9 * 90), 0);
  seen();
  for (int n = 10; n <= 14; ++n) ASSERT_TRUE(writer_->row(n));
  ASSERT_TRUE(rows_at_least(14)) << pub_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  std::vector<int> want;
  for (int n = 1; n <= 14; ++n) want.push_back(n);
  EXPECT_EQ(numbers(sub_->rows()), want) << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

TEST_F(TivanpubBroker, AFilePlantedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(rows_at_least(2)) << pub_.log();
  // Rotated away; someone else's file appears under the name.
  writer_.reset();
  ASSERT_EQ(rename(file_.c_str(), (file_ + ".1").c_str()), 0);
  // Theirs from the moment it has the name, as a planted file is.
  writer_ = std::make_unique<tivan_test::LogWriter>(file_ + ".new");
  ASSERT_EQ(fchown(writer_->fd(), 65534, 65534), 0);
  writer_->set_stamp(kStamp);
  ASSERT_TRUE(writer_->row(1));
  ASSERT_EQ(rename((file_ + ".new").c_str(), file_.c_str()), 0);
  ASSERT_TRUE(wait_until(
      [&] { return pub_.log().find("belongs to uid 65534") != std::string::npos; }, 10000))
      << pub_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(sub_->rows().size(), 2u);
  const std::string log = pub_.log();
  EXPECT_EQ(log.find("belongs to uid"), log.rfind("belongs to uid")) << "said once: " << log;
  // Its own file again: followed from its first row.
  writer_.reset();
  ASSERT_EQ(unlink(file_.c_str()), 0);
  writer_ = std::make_unique<tivan_test::LogWriter>(file_);
  writer_->set_stamp(kStamp);
  ASSERT_TRUE(writer_->row(1));
  ASSERT_TRUE(rows_at_least(3)) << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

TEST_F(TivanpubBroker, AFolderIsFollowedToTheLoggersNewestFile) {
  const std::string logs = dir_.path() + "/logs";
  std::filesystem::create_directories(logs);
  pub_.start({TIVANPUB_BIN, "--broker", "mqtt://127.0.0.1:" + std::to_string(broker_->port()),
              "--topic", kTopic, logs},
             dir_.path() + "/pub.log",
             {"XDG_STATE_HOME=" + dir_.path() + "/state", "TZ=Europe/Berlin"});
  ASSERT_TRUE(
      wait_until([&] { return pub_.log().find("waiting for one") != std::string::npos; }, 10000))
      << pub_.log();
  const auto follows = [&](const std::string& name) {
    return wait_until(
        [&] { return pub_.log().find("following " + logs + "/" + name) != std::string::npos; },
        10000);
  };
  {
    tivan_test::LogWriter first(logs + "/run1.dta");
    first.set_stamp(kStamp);
    ASSERT_TRUE(follows("run1.dta")) << pub_.log();
    for (int n = 1; n <= 3; ++n) ASSERT_TRUE(first.row(n));
    ASSERT_TRUE(rows_at_least(3)) << pub_.log();
  }
  // The logger's next run, in a new file: its rows follow the first's.
  const std::string stamp2 = "2026-12-24T10:00:00+01:00";
  tivan_test::LogWriter second(logs + "/run2.dta");
  second.set_stamp(stamp2);
  ASSERT_TRUE(follows("run2.dta")) << pub_.log();
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(second.row(n));
  ASSERT_TRUE(rows_at_least(5)) << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
  const std::vector<std::string> rows = sub_->rows();
  ASSERT_EQ(rows.size(), 5u) << pub_.log();
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(rows[static_cast<size_t>(n - 1)], expected(n));
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(rows[static_cast<size_t>(n + 2)], expected(n, stamp2));
}

TEST(TivanpubStart, BadSettingsEndTheStartWithOneLine) {
  tivan_test::TempDir dir;
  const std::string d = dir.path();
  tivan_test::LogWriter mine(d + "/run.dta");
  tivan_test::LogWriter theirs(d + "/theirs.dta");
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(fchown(theirs.fd(), 65534, 65534), 0);
  }
  tivan_test::LogWriter odd(d + "/b\xff.dta");  // a name that is no UTF-8
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(d + "/state");
  const std::string broker = "mqtt://127.0.0.1:" + std::to_string(tivan_test::free_port());
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* said;
  } cases[] = {
      {{"--topic", "$SYS/x", d + "/run.dta"}, 2, "the broker's own"},
      {{"--topic", "lab/\x01", d + "/run.dta"}, 2, "control character"},
      {{"--broker", "mqtts://127.0.0.1:1", "--cafile", d + "/none.pem", d + "/run.dta"},
       1,
       "--cafile"},
      {{"--password-file", d + "/fifo", d + "/run.dta"}, 1, "not a regular file"},
      {{d + "/b\xff.dta"}, 1, "not valid UTF-8"},
      {{"--topic", "lab/t", d + "/theirs.dta"}, root ? 1 : 0, "belongs to uid 65534"},
  };
  for (const Case& c : cases) {
    if (c.status == 0) continue;
    std::vector<std::string> argv{TIVANPUB_BIN, "--broker", broker};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    tivan_test::Process pub(argv, d + "/pub.log", {"XDG_STATE_HOME=" + d + "/state"});
    ASSERT_TRUE(wait_until([&] { return !pub.running(); }, 5000)) << c.said;
    EXPECT_EQ(pub.stop(), c.status) << c.said;
    const std::string log = pub.log();
    EXPECT_NE(log.find(c.said), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    std::filesystem::remove(d + "/pub.log");
  }
}

}  // namespace
