// The fixture of tivanpub's tests against a real Mosquitto broker: the
// broker (config lines of the test's own, if any), a log file being written,
// a persistent subscriber to the topic and tivanpub's process.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "tests/support/servers.h"
#include "tests/tivanpub/log_writer.h"
#include "tests/tivanpub/subscriber.h"

namespace tivanpub_test {

using tivan_test::wait_until;

inline constexpr const char* kTopic = "lab/bench1/run";
inline constexpr const char* kStamp = "2026-12-24T10:00:00+01:00";

// The message of row n of tivan_test::log_row, dated from kStamp.
inline std::string expected(int n, const std::string& run = kStamp) {
  const int tod = 36000 + n - 1;
  char time[64];
  std::snprintf(time, sizeof time, "2026-12-24T%02d:%02d:%02d+01:00", tod / 3600, tod / 60 % 60,
                tod % 60);
  std::string s = "{\"time\": \"" + std::string(time) + "\", \"row\": " + std::to_string(n) +
                  ", \"run\": \"" + run + "\", \"readings\": [";
  for (int k = 0; k < 16; ++k) s += (k ? ", " : "") + std::to_string(tivan_test::reading(n, k));
  return s + "]}";
}

inline int row_of(const std::string& payload) {
  const size_t at = payload.find("\"row\": ");
  return at == std::string::npos ? -1 : std::atoi(payload.c_str() + at + 7);
}

class TivanpubBroker : public ::testing::Test {
 protected:
  // The broker's listener and further settings; empty: open to all.
  virtual std::string broker_config(int /*port*/) { return ""; }

  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/broker");
    std::filesystem::create_directories(dir_.path() + "/state");
    const int port = tivan_test::free_port();
    broker_ =
        std::make_unique<tivan_test::Mosquitto>(dir_.path() + "/broker", port, broker_config(port));
    ASSERT_TRUE(broker_->start()) << broker_->log();
    file_ = dir_.path() + "/run.dta";
    writer_ = std::make_unique<tivan_test::LogWriter>(file_);
    fsetxattr(writer_->fd(), "user.tivan.start", kStamp, std::strlen(kStamp), 0);
    char got[64] = {};
    if (fgetxattr(writer_->fd(), "user.tivan.start", got, sizeof got) <= 0)
      GTEST_SKIP() << "no user attributes on this file system";
    sub_ = std::make_unique<tivan_test::Subscriber>(broker_->port(), kTopic);
    ASSERT_TRUE(sub_->ready());
  }

  void start_pub(const std::vector<std::string>& extra = {}, int port = 0) {
    std::vector<std::string> argv{
        TIVANPUB_BIN, "--broker",
        "mqtt://127.0.0.1:" + std::to_string(port ? port : broker_->port()), "--topic", kTopic};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file_);
    pub_.start(argv, dir_.path() + "/pub.log",
               {"XDG_STATE_HOME=" + dir_.path() + "/state", "TZ=Europe/Berlin"});
  }
  bool online() {
    return wait_until([&] { return sub_->status() == "online"; }, 10000);
  }
  bool rows_at_least(size_t n, int timeout_ms = 20000) {
    return wait_until([&] { return sub_->rows().size() >= n; }, timeout_ms);
  }
  // Rows 1..n each arrived, once or more (a row in flight when a connection
  // died goes again).
  bool rows_seen(int n, int timeout_ms = 20000) {
    return wait_until(
        [&] {
          std::set<int> seen;
          for (const std::string& r : sub_->rows()) seen.insert(row_of(r));
          for (int k = 1; k <= n; ++k)
            if (!seen.count(k)) return false;
          return true;
        },
        timeout_ms);
  }

  tivan_test::TempDir dir_;
  std::unique_ptr<tivan_test::Mosquitto> broker_;
  std::string file_;
  std::unique_ptr<tivan_test::LogWriter> writer_;
  std::unique_ptr<tivan_test::Subscriber> sub_;
  tivan_test::Process pub_;
};

}  // namespace tivanpub_test
