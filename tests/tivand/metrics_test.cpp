// tivand --metrics: the Prometheus text format at /metrics, read directly
// and through a real Prometheus server (Debian's prometheus, started here
// on a loopback port) scraping the driver twice a second; a device removed
// from a fake IIO tree shows in the disappearances counter, in tivan_up and
// in the readings' age, and the readings follow the card's scans with no
// program reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "tests/support/servers.h"
#include "tests/support/tivand_process.h"
#include "tests/tivand/iio_fixture.h"

namespace {

using tivan_test::wait_until;

bool read_channel(int fd, uint16_t channel) {
  uint16_t regs[8] = {kTivanRead, channel, 0, kDriverSignature, 0, 0, 0, 0};
  return ipc::call(fd, regs, 2000) == ipc::CallStatus::kAnswered &&
         (regs[kRegCflag] & kCarryFlag) == 0;
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The value of a sample without labels or with them ("name{channel=\"0\"}");
// none when the scrape has no such line.
std::optional<double> sample(const std::string& text, const std::string& name) {
  const std::string head = "\n" + name + " ";
  const size_t at = ("\n" + text).find(head);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(text.c_str() + at + head.size() - 1, nullptr);
}

TEST(TivandMetrics, ReadingsFollowTheScansAndAGoneDeviceShows) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 512);
  const int port = tivan_test::free_port();
  tivan_test::TivandProcess drv({"--card", "iio:mcp3008", "--range", "0:3.3", "--sysfs",
                                 tree.root(), "--metrics", std::to_string(port)});
  ASSERT_TRUE(drv.started()) << drv.log();
  std::string text;
  const auto scrape_until = [&](const std::function<bool()>& ok) {
    return wait_until(
        [&] {
          text = tivan_test::http_get(port, "/metrics");
          return ok();
        },
        10000);
  };
  const std::string ch0 = "{channel=\"0\"}";
  // No program reads: the readings are the card's latest scan's. (A scrape
  // during the once-a-second update may find part of it: asked again.)
  ASSERT_TRUE(scrape_until([&] {
    return sample(text, "tivan_reading" + ch0) == 128 && sample(text, "tivan_up") == 1 &&
           sample(text, "tivan_reading{channel=\"1\"}") == 0;
  })) << text;
  tree.set_raw(0, "voltage0", 1023);
  ASSERT_TRUE(scrape_until([&] {
    const double volts = sample(text, "tivan_volts" + ch0).value_or(-1);
    return sample(text, "tivan_reading" + ch0) == 255 && volts > 3.296 && volts < 3.298;
  })) << text;
  EXPECT_LT(sample(text, "tivan_reading_age_seconds" + ch0).value_or(99), 1.5) << text;
  EXPECT_EQ(sample(text, "tivan_disappearances_total" + ch0), 0) << text;

  // Its only device gone: no channel gives a reading, none is told, and the
  // age of the last good one grows.
  tree.remove_device(0);
  ASSERT_TRUE(scrape_until([&] {
    return sample(text, "tivan_up") == 0 && text.find("\ntivan_reading{") == std::string::npos &&
           text.find("\ntivan_volts{") == std::string::npos;
  })) << text;
  ASSERT_TRUE(scrape_until([&] { return sample(text, "tivan_disappearances_total" + ch0) == 1; }))
      << text;
  const double age = sample(text, "tivan_reading_age_seconds" + ch0).value_or(-1);
  const double errors = sample(text, "tivan_read_errors_total" + ch0).value_or(-1);
  EXPECT_GE(age, 0) << text;
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  text = tivan_test::http_get(port, "/metrics");
  EXPECT_GE(sample(text, "tivan_reading_age_seconds" + ch0).value_or(-1), age + 1.0) << text;
  EXPECT_GT(sample(text, "tivan_read_errors_total" + ch0).value_or(-1), errors) << text;
  EXPECT_EQ(sample(text, "tivan_up"), 0) << text;

  // Back (the driver re-probed): up again, with fresh readings.
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 256);
  ASSERT_TRUE(scrape_until([&] {
    return sample(text, "tivan_reading" + ch0) == 64 && sample(text, "tivan_up") == 1;
  })) << text;
  EXPECT_LT(sample(text, "tivan_reading_age_seconds" + ch0).value_or(99), 1.5) << text;
}

TEST(TivandMetrics, ServedAtMetricsAndScrapedByPrometheus) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 512);  // 512 x 3.2258 mV = 1.6516 V -> 128 of 0..3.3 V
  const int port = tivan_test::free_port();
  // Prometheus first: it takes its targets some seconds after its start,
  // meanwhile the driver starts and is read directly.
  tivan_test::TempDir dir;
  tivan_test::Prometheus prom(dir.path(), tivan_test::free_port(),
                              "127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(prom.start()) << prom.log();
  tivan_test::TivandProcess drv({"--card", "iio:mcp3008", "--range", "0:3.3", "--sysfs",
                                 tree.root(), "--metrics", std::to_string(port)});
  ASSERT_TRUE(drv.started()) << drv.log();
  setenv("XDG_RUNTIME_DIR", drv.runtime_dir().c_str(), 1);
  std::string why;
  const int fd = ipc::connect_driver(&why);
  ASSERT_GE(fd, 0) << why;
  ASSERT_TRUE(read_channel(fd, 0));

  // Directly: the figures of the loop's last second (a scrape during the
  // loop's update may show part of it: asked until every one is there).
  std::string text;
  ASSERT_TRUE(wait_until(
      [&] {
        text = tivan_test::http_get(port, "/metrics");
        return has_line(text, "tivan_reading{channel=\"0\"} 128") &&
               text.find("tivan_volts{channel=\"0\"} 1.65") != std::string::npos &&
               text.find("tivan_scan_seconds{channel=\"0\"} ") != std::string::npos &&
               text.find("tivan_reading_age_seconds{channel=\"0\"} ") != std::string::npos &&
               has_line(text, "tivan_up 1") && has_line(text, "tivan_clients 1") &&
               has_line(text, "tivan_trigger 0") &&
               has_line(text, "tivan_disappearances_total{channel=\"0\"} 0");
      },
      10000))
      << text;
  // The IIO card is read in the background: its scans' time and the
  // readings' age are told too.
  EXPECT_NE(text.find("tivan_scan_seconds{channel=\"0\"} "), std::string::npos) << text;
  EXPECT_NE(text.find("tivan_reading_age_seconds{channel=\"0\"} "), std::string::npos) << text;
  EXPECT_NE(text.find("# TYPE tivan_calls_total counter"), std::string::npos) << text;
  int status = 0;
  tivan_test::http_get(port, "/other", &status);
  EXPECT_EQ(status, 404);

  ASSERT_TRUE(wait_until([&] { return prom.query("tivan_up") == "1"; }, 30000)) << prom.log();
  EXPECT_EQ(prom.query("tivan_reading{channel=\"0\"}"), "128");

  tree.remove_device(0);
  // The driver notices at the first read after its once-a-second check.
  ASSERT_TRUE(wait_until([&] { return !read_channel(fd, 0); }, 5000));
  EXPECT_TRUE(wait_until(
      [&] { return prom.query("tivan_disappearances_total{channel=\"0\"}") == "1"; }, 30000));
  EXPECT_NE(prom.query("tivan_read_errors_total{channel=\"0\"}"), "0");
  close(fd);
}

// A client that sends half a request and then nothing holds one worker for
// a while; scrapes are answered meanwhile, at once, with the build's info.
TEST(TivandMetrics, ASlowClientDoesNotHoldUpTheScrapes) {
  const int port = tivan_test::free_port();
  tivan_test::TivandProcess drv({"--card", "sim", "--metrics", std::to_string(port)});
  ASSERT_TRUE(drv.started()) << drv.log();
  ASSERT_TRUE(wait_until([&] { return !tivan_test::http_get(port, "/metrics").empty(); }, 10000));
  std::vector<int> slow;
  for (int i = 0; i < 2; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const char half[] = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    ASSERT_EQ(send(fd, half, sizeof half - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof half - 1));
    slow.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int i = 0; i < 3; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const std::string text = tivan_test::http_get(port, "/metrics");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    EXPECT_TRUE(has_line(text, "tivan_up 1")) << text;
    EXPECT_NE(text.find("tivan_build_info{card=\"sim"), std::string::npos) << text;
    EXPECT_NE(text.find("version=\"" + std::string(TIVAN_TEST_VERSION) + "\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_LT(took, 1.0);
  }
  for (const int fd : slow) close(fd);
}

TEST(TivandMetrics, AnUnloadFreesThePortForTheNextDriver) {
  const int port = tivan_test::free_port();
  const std::vector<std::string> args{"--card", "sim", "--metrics", std::to_string(port)};
  tivan_test::TempRuntimeDir dir;
  for (int round = 0; round < 3; ++round) {
    tivan_test::TivandProcess drv(args, TIVAND_BIN, dir.path());
    ASSERT_TRUE(drv.started()) << "round " << round << ": " << drv.log();
    ASSERT_FALSE(tivan_test::http_get(port, "/metrics").empty());
    std::string out;
    ASSERT_EQ(drv.run({"--unload"}, &out), 0) << out;
    // Free the moment the unload is answered, as a driver loaded next finds it.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0)
        << "round " << round << ": " << std::strerror(errno);
    close(fd);
  }
}

TEST(TivandMetrics, BadAddressesAreRefused) {
  for (const char* bad : {"0", "65536", "x", "localhost:", ":9100", "[::1]9100"}) {
    std::string out;
    EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, "/nonexistent", {"--metrics", bad}, &out), 2)
        << bad << ": " << out;
    EXPECT_NE(out.find("--metrics"), std::string::npos) << out;
  }
  // A port already in use: the load fails with the reason.
  const int port = tivan_test::free_port();
  tivan_test::TivandProcess first({"--card", "sim", "--metrics", std::to_string(port)});
  ASSERT_TRUE(first.started()) << first.log();
  tivan_test::TempRuntimeDir other;
  std::string out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, other.path(),
                                   {"--foreground", "--metrics", std::to_string(port)}, &out),
            1)
      << out;
  EXPECT_NE(out.find("cannot serve metrics"), std::string::npos) << out;
}

}  // namespace
