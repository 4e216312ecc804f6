// tivanpub against a real Mosquitto broker on a loopback port: every row
// arrives whole, once and in order; a broker restart and a kill -9 of
// tivanpub lose nothing (a kill repeats at most a window of rows); a torn last
// row waits until it is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <sstream>

#include "tests/tivanpub/pub_fixture.h"

namespace {

using namespace tivanpub_test;

TEST_F(TivanpubBroker, RowsArriveWholeOnceInOrderAndATornRowWaits) {
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub();  // without --from-start: only the rows written from now on
  ASSERT_TRUE(online()) << pub_.log();
  for (int n = 4; n <= 40; ++n) ASSERT_TRUE(writer_->row(n));
  ASSERT_TRUE(rows_at_least(37)) << pub_.log();

  const std::string torn = tivan_test::log_row(41);
  ASSERT_TRUE(writer_->write_bytes(torn.substr(0, 45)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sub_->rows().size(), 37u);  // not until whole
  ASSERT_TRUE(writer_->write_bytes(torn.substr(45)));
  ASSERT_TRUE(rows_at_least(38)) << pub_.log();

  // A new run empties the file: its rows count from 1, with its own start.
  const std::string stamp2 = "2026-12-24T10:00:00+01:00";
  writer_->new_run(stamp2);
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(writer_->row(n));
  ASSERT_TRUE(rows_at_least(40)) << pub_.log();

  EXPECT_EQ(pub_.stop(SIGTERM), 0) << pub_.log();
  EXPECT_TRUE(wait_until([&] { return sub_->status() == "offline"; }, 5000));
  const std::vector<std::string> rows = sub_->rows();
  ASSERT_EQ(rows.size(), 40u);
  for (int n = 4; n <= 41; ++n) EXPECT_EQ(rows[static_cast<size_t>(n - 4)], expected(n));
  EXPECT_EQ(rows[38], expected(1, stamp2));
  EXPECT_EQ(rows[39], expected(2, stamp2));
}

// The logger crashed mid-row, and went on with the file three days later
// (the torn row cut back, the new run listed), while tivanpub ran on and
// once more after its own restart: every row goes out once, in order, the
// new run's dated from its own start and numbered 2.
TEST_F(TivanpubBroker, AResumedRunGoesOutOnceWithItsRunNumber) {
  const std::string first = std::string(kStamp) + "@0";
  ASSERT_EQ(fsetxattr(writer_->fd(), "user.tivan.runs", first.data(), first.size(), 0), 0);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(online()) << pub_.log();
  ASSERT_TRUE(rows_at_least(3)) << pub_.log();
  ASSERT_TRUE(writer_->write_bytes(tivan_test::log_row(4).substr(0, 30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_EQ(ftruncate(writer_->fd(), 3 * 90), 0);
  const std::string runs = first + ",2026-12-27T10:00:03+01:00@3";
  ASSERT_EQ(fsetxattr(writer_->fd(), "user.tivan.runs", runs.data(), runs.size(), 0), 0);
  for (int n = 4; n <= 5; ++n) ASSERT_TRUE(writer_->row(n));
  ASSERT_TRUE(rows_at_least(5)) << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0) << pub_.log();
  ASSERT_TRUE(writer_->row(6));
  start_pub();
  ASSERT_TRUE(rows_at_least(6)) << pub_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(pub_.stop(SIGTERM), 0) << pub_.log();
  const std::vector<std::string> rows = sub_->rows();
  ASSERT_EQ(rows.size(), 6u);
  for (int n = 1; n <= 6; ++n) {
    const std::string& r = rows[static_cast<size_t>(n - 1)];
    EXPECT_EQ(row_of(r), n) << r;
    EXPECT_NE(r.find(std::string("\"run_number\": ") + (n <= 3 ? "1" : "2")), std::string::npos)
        << r;
    const std::string day = n <= 3 ? "2026-12-24" : "2026-12-27";
    EXPECT_EQ(r.rfind("{\"time\": \"" + day + "T10:00:0", 0), 0u) << r;
  }
}

TEST_F(TivanpubBroker, BrokerRestartLosesNothing) {
  for (int n = 1; n <= 10; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(rows_at_least(10)) << pub_.log();
  ASSERT_EQ(broker_->stop(SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return pub_.log().find("lost") != std::string::npos; }, 10000))
      << pub_.log();
  for (int n = 11; n <= 30; ++n) ASSERT_TRUE(writer_->row(n));  // the file is the queue
  ASSERT_TRUE(broker_->start()) << broker_->log();
  ASSERT_TRUE(wait_until(
      [&] {
        std::set<int> seen;
        for (const std::string& r : sub_->rows()) seen.insert(row_of(r));
        return seen.size() == 30;
      },
      30000))
      << pub_.log();
  // In order: each row's first arrival after the one before it.
  std::vector<std::string> firsts;
  std::set<int> seen;
  for (const std::string& r : sub_->rows())
    if (seen.insert(row_of(r)).second) firsts.push_back(r);
  for (int n = 1; n <= 30; ++n) EXPECT_EQ(firsts[static_cast<size_t>(n - 1)], expected(n));
  const std::string log = pub_.log();
  EXPECT_NE(log.find("connection to 127.0.0.1:" + std::to_string(broker_->port()) + " lost"),
            std::string::npos)
      << log;
}

TEST_F(TivanpubBroker, KilledAndRestartedLosesNoneAndRepeatsAtMostAWindow) {
  constexpr int kWindow = 8;
  const std::vector<std::string> args{"--window", std::to_string(kWindow)};
  start_pub(args);
  ASSERT_TRUE(online()) << pub_.log();
  std::atomic<bool> writing{true};
  constexpr int kRows = 300;
  std::thread writer([&] {
    for (int n = 1; n <= kRows; ++n) {
      if (!writer_->row(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    writing = false;
  });
  ASSERT_TRUE(rows_at_least(100)) << pub_.log();
  pub_.stop(SIGKILL);
  // The last will says offline.
  EXPECT_TRUE(wait_until([&] { return sub_->status() == "offline"; }, 10000));
  const size_t before = sub_->rows().size();
  start_pub(args);
  writer.join();
  ASSERT_TRUE(wait_until(
      [&] { return !sub_->rows().empty() && row_of(sub_->rows().back()) == kRows; }, 30000))
      << pub_.log();
  const std::vector<std::string> rows = sub_->rows();
  // Each row exactly, in order; after the kill the restart goes back by at
  // most the window (the rows sent but not yet noted), never forward.
  int next = 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    const int n = row_of(rows[i]);
    if (i == before) {
      ASSERT_GE(n, next - kWindow) << "more than a window again";
      ASSERT_LE(n, next) << "rows skipped";
      next = n;
    }
    ASSERT_EQ(n, next) << "at message " << i;
    EXPECT_EQ(rows[i], expected(n));
    ++next;
  }
  EXPECT_EQ(next, kRows + 1);
  EXPECT_EQ(sub_->status(), "online");
}

TEST_F(TivanpubBroker, ANewRunWhileStoppedAndAReplacedFileGoOutFromTheirFirstRow) {
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(rows_at_least(5)) << pub_.log();
  ASSERT_EQ(pub_.stop(SIGTERM), 0);
  // While it was stopped: more rows of the run, then a new run.
  ASSERT_TRUE(writer_->row(6));
  const std::string stamp2 = "2026-12-24T10:00:00+01:00";
  writer_->new_run(stamp2);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub();  // the state says where it was; no --from-start needed
  ASSERT_TRUE(rows_at_least(8)) << pub_.log();

  // The file removed and made again under its name: a new run too.
  writer_.reset();
  ASSERT_EQ(unlink(file_.c_str()), 0);
  writer_ = std::make_unique<tivan_test::LogWriter>(file_);
  writer_->set_stamp(stamp2);
  ASSERT_TRUE(writer_->row(1));
  ASSERT_TRUE(writer_->row(2));
  ASSERT_TRUE(rows_at_least(10)) << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
  const std::vector<std::string> rows = sub_->rows();
  ASSERT_EQ(rows.size(), 10u) << pub_.log();
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(rows[static_cast<size_t>(n - 1)], expected(n));
  // Row 6 of the first run was emptied away before it could go out.
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(rows[static_cast<size_t>(n + 4)], expected(n, stamp2));
  for (int n = 1; n <= 2; ++n) EXPECT_EQ(rows[static_cast<size_t>(n + 7)], expected(n, stamp2));
  EXPECT_NE(pub_.log().find("was removed or moved"), std::string::npos) << pub_.log();
}

// mqtts:// with --cafile and a password from the environment, against a
// broker with a certificate of a CA made here; a wrong password is refused
// and said so, and nothing goes out.
TEST(TivanpubTls, CertificateCheckedAndPasswordFromTheEnvironment) {
  tivan_test::TempDir dir;
  const std::string d = dir.path();
  std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1\n";
  const std::string make_certs =
      "cd " + d +
      " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt "
      "-days 2 -subj /CN=tivan-test-ca && openssl req -newkey rsa:2048 -nodes -keyout "
      "server.key -out server.csr -subj /CN=127.0.0.1 && openssl x509 -req -in server.csr -CA "
      "ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile san.ext && "
      "mosquitto_passwd -b -c passwd bench1 s3cret";
  ASSERT_EQ(std::system((make_certs + " >setup.log 2>&1").c_str()), 0)
      << tivan_test::read_file("setup.log");
  const int tls_port = tivan_test::free_port(), plain_port = tivan_test::free_port();
  std::ostringstream listeners;
  listeners << "per_listener_settings true\n"
            << "listener " << tls_port << " 127.0.0.1\nallow_anonymous false\n"
            << "password_file " << d << "/passwd\ncafile " << d << "/ca.crt\ncertfile " << d
            << "/server.crt\nkeyfile " << d << "/server.key\n"
            << "listener " << plain_port << " 127.0.0.1\nallow_anonymous true\n";
  tivan_test::Mosquitto broker(d, plain_port, listeners.str());
  ASSERT_TRUE(broker.start()) << broker.log();
  ASSERT_TRUE(wait_until([&] { return tivan_test::port_open(tls_port); }, 10000));
  tivan_test::Subscriber sub(plain_port, kTopic);
  ASSERT_TRUE(sub.ready());
  const std::string file = d + "/run.dta";
  tivan_test::LogWriter writer(file);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer.row(n));
  std::filesystem::create_directories(d + "/state");
  auto run = [&](const std::string& password, tivan_test::Process& pub) {
    pub.start({TIVANPUB_BIN, "--broker", "mqtts://bench1@127.0.0.1:" + std::to_string(tls_port),
               "--cafile", d + "/ca.crt", "--topic", kTopic, "--from-start", file},
              d + "/pub-" + password + ".log",
              {"XDG_STATE_HOME=" + d + "/state", "TIVANPUB_PASSWORD=" + password});
  };
  {
    tivan_test::Process wrong;
    run("wrong", wrong);
    ASSERT_TRUE(wait_until([&] { return wrong.log().find("refused") != std::string::npos; }, 10000))
        << wrong.log();
    EXPECT_EQ(wrong.stop(SIGTERM), 0);
  }
  EXPECT_TRUE(sub.rows().empty());
  tivan_test::Process pub;
  run("s3cret", pub);
  ASSERT_TRUE(wait_until([&] { return sub.rows().size() >= 3; }, 20000)) << pub.log();
  EXPECT_EQ(sub.rows()[0].find("{\"time\": "), 0u);
  EXPECT_EQ(pub.stop(SIGTERM), 0);
}

}  // namespace
