// Background acquisition paces its scans from their starts: a device whose
// scan takes part of the interval is still scanned once per interval, not
// once per interval plus the scan.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tivand/iio_fixture.h"
#include "tivand/acquisition.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex starts_mutex;
std::vector<Clock::time_point> read_starts;

// Each read of a raw file takes 100 ms (a slow conversion); when each began
// is noted.
ssize_t slow_pread(int fd, void* buf, size_t count, off_t offset) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)).find("_raw") != std::string::npos) {
    {
      std::lock_guard<std::mutex> lock(starts_mutex);
      read_starts.push_back(Clock::now());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ::pread(fd, buf, count, offset);
}

// Scans 250 ms apart, each taking 100 ms: from start to start 250 ms. Were
// the interval counted from each scan's end, they would be 350 ms apart; the
// mean of several is held below 300 ms, a margin for a loaded machine.
TEST(AcquisitionPace, TheIntervalRunsFromEachScansStart) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 1023);
  tivand::IioOptions io;
  io.sysfs = tree.root();
  io.bits.bits = 10;
  io.pread_fn = slow_pread;
  tivand::AcquisitionOptions options;
  options.scan_interval_us = 250000;
  std::string why;
  auto card = tivand::open_acquiring_iio("iio:device0/voltage0", io, tivand::TriggerMode::kOff,
                                         options, &why);
  ASSERT_TRUE(card) << why;
  card->start_acquisition();
  constexpr size_t kScans = 6;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(starts_mutex);
      if (read_starts.size() > kScans) break;
    }
    ASSERT_LT(Clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(card->read(0, 0), 255);
  std::lock_guard<std::mutex> lock(starts_mutex);
  // From the second scan on: the first may have begun before the open's
  // own reads had settled.
  const auto mean = (read_starts[kScans] - read_starts[1]) / (kScans - 1);
  EXPECT_GE(mean, std::chrono::milliseconds(240));
  EXPECT_LT(mean, std::chrono::milliseconds(300));
}

}  // namespace
