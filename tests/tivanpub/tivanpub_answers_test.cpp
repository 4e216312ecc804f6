// tivanpub and what brokers answer, or fail to: a refusal (an ACL) keeps the
// rows until the broker takes them; a broker that never acknowledges is left
// for a new connection, which sends the row again under the same client id;
// a broker killed with a row in flight gets it after its restart; a
// half-open connection's end leaves the status online.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "tests/tivanpub/mqtt_fakes.h"
#include "tests/tivanpub/pub_fixture.h"

namespace {

using namespace tivanpub_test;

// Each row 1..n's first arrival, in order, is that row exactly.
void expect_rows_in_order(const std::vector<std::string>& rows, int n) {
  std::vector<std::string> firsts;
  std::set<int> seen;
  for (const std::string& r : rows)
    if (seen.insert(row_of(r)).second) firsts.push_back(r);
  ASSERT_EQ(firsts.size(), static_cast<size_t>(n));
  for (int k = 1; k <= n; ++k) EXPECT_EQ(firsts[static_cast<size_t>(k - 1)], expected(k));
}

class TivanpubAcl : public TivanpubBroker {
 protected:
  std::string broker_config(int port) override {
    acl_ = dir_.path() + "/broker/acl";
    std::ofstream(acl_) << "topic read #\n";  // anonymous clients: read only
    return "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\nacl_file " +
           acl_ + "\n";
  }
  std::string acl_;
};

TEST_F(TivanpubAcl, RefusedRowsAreKeptAndSaidUntilTheBrokerTakesThem) {
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(
      wait_until([&] { return pub_.log().find("refused row 1") != std::string::npos; }, 10000))
      << pub_.log();
  EXPECT_NE(pub_.log().find("Not authorized (0x87)"), std::string::npos) << pub_.log();
  EXPECT_TRUE(sub_->rows().empty());
  // Retried with back-off, said once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string log = pub_.log();
  EXPECT_EQ(log.find("refused row"), log.rfind("refused row")) << log;

  std::ofstream(acl_) << "topic readwrite #\n";
  ASSERT_EQ(kill(broker_->pid(), SIGHUP), 0);
  ASSERT_TRUE(rows_seen(5, 40000)) << pub_.log();
  expect_rows_in_order(sub_->rows(), 5);
  EXPECT_TRUE(wait_until(
      [&] { return pub_.log().find("takes the rows again") != std::string::npos; }, 5000))
      << pub_.log();
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

// A broker that takes connections and rows but acknowledges none.
TEST(TivanpubSilentBroker, NoAcknowledgementReconnectsAndSendsTheRowAgain) {
  tivan_test::TempDir dir;
  tivan_test::SilentBroker broker;
  const std::string file = dir.path() + "/run.dta";
  tivan_test::LogWriter writer(file);
  ASSERT_TRUE(writer.row(1));
  std::filesystem::create_directories(dir.path() + "/state");
  tivan_test::Process pub(
      {TIVANPUB_BIN, "--broker", "mqtt://127.0.0.1:" + std::to_string(broker.port()), "--topic",
       kTopic, "--ack-timeout", "2", "--from-start", file},
      dir.path() + "/pub.log", {"XDG_STATE_HOME=" + dir.path() + "/state"});
  const auto rows_on = [&](int connection) {
    int n = 0;
    for (const auto& p : broker.publishes())
      n += p.connection == connection && p.topic == kTopic && row_of(p.payload) == 1;
    return n;
  };
  ASSERT_TRUE(wait_until([&] { return rows_on(1) == 1; }, 10000)) << pub.log();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return rows_on(2) == 1; }, 8000)) << pub.log();
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  EXPECT_GE(waited, 1.5);
  EXPECT_LE(waited, 5.0);
  EXPECT_NE(pub.log().find("no acknowledgement of row 1 within 2 s"), std::string::npos)
      << pub.log();
  // One client id, from the host and the topic, on every connection.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::vector<std::string> ids = broker.client_ids();
  ASSERT_GE(ids.size(), 2u);
  std::string want = std::string("tivanpub-") + host + "-" + kTopic;
  for (char& c : want)
    if (!std::isalnum(static_cast<unsigned char>(c)) &&
        std::string("._-/").find(c) == std::string::npos)
      c = '_';
  EXPECT_EQ(ids[0], want);
  EXPECT_EQ(ids[1], want);
  EXPECT_EQ(pub.stop(SIGTERM), 0);
}

class TivanpubSaved : public TivanpubBroker {
 protected:
  // The subscriber's session saved each second, so that it outlives a kill.
  std::string broker_config(int port) override {
    return "listener " + std::to_string(port) +
           " 127.0.0.1\nallow_anonymous true\nautosave_interval 1\n";
  }
};

TEST_F(TivanpubSaved, ARowInFlightWhenTheBrokerDiesGoesToItsSuccessor) {
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  start_pub({"--from-start"});
  ASSERT_TRUE(rows_at_least(3)) << pub_.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the session saved
  // Stopped, the broker takes row 4 into its socket but never reads it.
  ASSERT_EQ(kill(broker_->pid(), SIGSTOP), 0);
  ASSERT_TRUE(writer_->row(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  broker_->stop(SIGKILL);
  ASSERT_TRUE(broker_->start()) << broker_->log();
  ASSERT_TRUE(writer_->row(5));
  ASSERT_TRUE(rows_seen(5)) << pub_.log();
  expect_rows_in_order(sub_->rows(), 5);
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

TEST_F(TivanpubBroker, AHalfOpenConnectionsEndLeavesTheStatusOnline) {
  tivan_test::Relay relay(broker_->port());
  start_pub({"--ack-timeout", "2"}, relay.port());
  ASSERT_TRUE(online()) << pub_.log();
  ASSERT_TRUE(writer_->row(1));
  ASSERT_TRUE(rows_seen(1)) << pub_.log();
  // The path goes dead both ways; the broker still holds the connection.
  relay.freeze();
  ASSERT_TRUE(writer_->row(2));
  ASSERT_TRUE(rows_seen(2, 15000)) << pub_.log();  // on a new connection
  ASSERT_TRUE(online());
  // At last the broker notices the old connection gone: that client was
  // taken over, so no last will says offline.
  relay.close_frozen();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(writer_->row(3));
  ASSERT_TRUE(rows_seen(3)) << pub_.log();
  EXPECT_EQ(sub_->status(), "online");
  expect_rows_in_order(sub_->rows(), 3);
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

// The README's broker settings: a consumer away while a backlog goes out
// gets all of it (Mosquitto's default queue of 1000 would drop the rest).
class TivanpubReadmeBroker : public TivanpubBroker {
 protected:
  std::string broker_config(int port) override {
    const std::string readme = tivan_test::read_file(README_PATH);
    const size_t at = readme.find("# /etc/mosquitto/conf.d/tivan.conf");
    const size_t end = readme.find("```", at);
    std::string settings;
    std::istringstream lines(readme.substr(at, end - at));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty() && line[0] != '#') settings += line + "\n";
    EXPECT_NE(settings.find("max_queued_messages"), std::string::npos) << settings;
    return "listener " + std::to_string(port) + " 127.0.0.1\nallow_anonymous true\n" + settings;
  }
};

TEST_F(TivanpubReadmeBroker, AConsumerAwayGetsTheWholeBacklog) {
  sub_.reset();  // away; its session stays
  constexpr int kRows = 1500;
  std::string rows;
  for (int n = 1; n <= kRows; ++n) rows += tivan_test::log_row(n);
  ASSERT_TRUE(writer_->row(1));
  ASSERT_TRUE(writer_->write_bytes(rows.substr(90)));
  const std::string prom = dir_.path() + "/tivanpub.prom";
  start_pub({"--from-start", "--metrics-file", prom});
  const std::string done = "tivanpub_rows_published_total{topic=\"" + std::string(kTopic) + "\"} " +
                           std::to_string(kRows) + "\n";
  ASSERT_TRUE(wait_until(
      [&] { return tivan_test::read_file(prom).find(done) != std::string::npos; }, 60000))
      << pub_.log();
  sub_ = std::make_unique<tivan_test::Subscriber>(broker_->port(), kTopic);  // back
  ASSERT_TRUE(rows_seen(kRows, 30000)) << sub_->rows().size() << " rows arrived";
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

TEST_F(TivanpubBroker, ItsHealthFileCountsRowsAndTheBacklog) {
  const std::string prom = dir_.path() + "/tivanpub.prom";
  start_pub({"--metrics-file", prom});
  ASSERT_TRUE(online()) << pub_.log();
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer_->row(n));
  ASSERT_TRUE(rows_at_least(3)) << pub_.log();
  const std::string l = "{topic=\"" + std::string(kTopic) + "\"} ";
  const auto shows = [&](const std::string& line) {
    return wait_until(
        [&] {
          return ("\n" + tivan_test::read_file(prom)).find("\n" + line + "\n") != std::string::npos;
        },
        10000);
  };
  EXPECT_TRUE(shows("tivanpub_rows_published_total" + l + "3")) << tivan_test::read_file(prom);
  EXPECT_TRUE(shows("tivanpub_backlog_rows" + l + "0")) << tivan_test::read_file(prom);
  EXPECT_TRUE(shows("tivanpub_connected" + l + "1")) << tivan_test::read_file(prom);
  const std::string text = tivan_test::read_file(prom);
  const size_t at = text.find("tivanpub_last_ack_timestamp_seconds" + l);
  ASSERT_NE(at, std::string::npos) << text;
  const double ack = std::atof(text.c_str() + at + l.size() + 35);
  EXPECT_NEAR(ack, static_cast<double>(time(nullptr)), 15.0) << text;

  // The broker away: the rows written meanwhile are the backlog.
  ASSERT_EQ(broker_->stop(SIGTERM), 0);
  for (int n = 4; n <= 5; ++n) ASSERT_TRUE(writer_->row(n));
  EXPECT_TRUE(shows("tivanpub_backlog_rows" + l + "2")) << tivan_test::read_file(prom);
  EXPECT_TRUE(shows("tivanpub_connected" + l + "0")) << tivan_test::read_file(prom);
  EXPECT_TRUE(shows("tivanpub_rows_published_total" + l + "3")) << tivan_test::read_file(prom);
  EXPECT_EQ(pub_.stop(SIGTERM), 0);
}

}  // namespace
