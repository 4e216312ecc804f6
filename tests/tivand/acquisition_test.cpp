// Background acquisition on a fake sysfs tree of two ADCs, one of which
// hangs in its reads: the other's readings, the status and the hung one's
// carry flag all answer at once.
#include "tivand/acquisition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tivand/iio_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads of the raw files of iio:device1 wait while `hung`.
std::mutex hang_mutex;
std::condition_variable hang_cv;
bool hung = false;

ssize_t hanging_pread(int fd, void* buf, size_t count, off_t offset) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0 &&
      std::string(target, static_cast<size_t>(n)).find("iio:device1/") != std::string::npos) {
    std::unique_lock<std::mutex> lock(hang_mutex);
    hang_cv.wait(lock, [] { return !hung; });
  }
  return ::pread(fd, buf, count, offset);
}

void set_hung(bool on) {
  std::lock_guard<std::mutex> lock(hang_mutex);
  hung = on;
  hang_cv.notify_all();
}

template <class F>
bool eventually(F done, int ms = 5000) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The tree's 10-bit ADCs as SPEC names them, scanned every millisecond,
// its workers started; null with the reason.
std::unique_ptr<tivand::Card> started(const iio_fixture::Tree& tree, const std::string& spec,
                                      std::string* why, tivand::PreadFn pread_fn = nullptr,
                                      int64_t max_age_us = 2000000,
                                      std::function<void(const std::string&)> log = nullptr) {
  tivand::IioOptions io;
  io.sysfs = tree.root();
  io.bits.bits = 10;
  io.pread_fn = pread_fn;
  tivand::AcquisitionOptions options;
  options.scan_interval_us = 1000;
  options.max_age_us = max_age_us;
  options.log = std::move(log);
  auto card = tivand::open_acquiring_iio(spec, io, tivand::TriggerMode::kOff, options, why);
  if (card) card->start_acquisition();
  return card;
}

TEST(Acquisition, AHungDeviceHoldsUpNothingButItsOwnReadings) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.add_mcp3008(1);
  tree.set_raw(0, "voltage0", 1023);
  tree.set_raw(1, "voltage0", 512);
  tivand::IioOptions io;
  io.sysfs = tree.root();
  io.bits.bits = 10;
  io.pread_fn = hanging_pread;
  tivand::AcquisitionOptions options;
  options.scan_interval_us = 1000;
  options.max_age_us = 300000;
  std::string why;
  auto card =
      tivand::open_acquiring_iio("iio:device0/voltage0,iio:device1/voltage0,iio:device0/voltage1",
                                 io, tivand::TriggerMode::kOff, options, &why);
  ASSERT_TRUE(card) << why;
  // Released whatever happens, before the card ends its workers.
  struct Release {
    ~Release() { set_hung(false); }
  } release;
  card->start_acquisition();
  EXPECT_EQ(card->read(0, 0), 255);
  EXPECT_EQ(card->read(1, 0), 128);
  EXPECT_EQ(card->read(2, 0), 0);
  EXPECT_EQ(card->read(3, 0), 0);  // no source

  set_hung(true);
  tree.set_raw(0, "voltage1", 1023);
  // Device 0 goes on being read; device 1's reading gets too old.
  EXPECT_TRUE(eventually([&] { return card->read(2, 0) == 255; }));
  EXPECT_TRUE(eventually([&] { return !card->read(1, 0).has_value(); }));
  // Its health as the metrics tell it: no reading, the last good one aging.
  const tivand::ChannelHealth stale = card->channel_health(1);
  EXPECT_TRUE(stale.acquired);
  EXPECT_FALSE(stale.reading);
  EXPECT_GT(stale.age_seconds.value_or(0), 0.3);
  EXPECT_EQ(card->channel_health(2).reading, 255);
  // Answered while device 1 hangs: a read or a status that waited for it
  // would wait until it is released, never within the bound (which is a
  // margin for a loaded machine, not a speed goal).
  const auto t0 = Clock::now();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(card->read(0, 0), 255);
  const std::string status = card->status_detail();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  EXPECT_NE(status.find("device iio:device0: one scan "), std::string::npos) << status;
  EXPECT_NE(status.find(" scans/s, readings up to "), std::string::npos) << status;
  EXPECT_TRUE(eventually([&] {
    return card->status_detail().find("device iio:device1: one scan") != std::string::npos &&
           card->status_detail().find(", in a read for ") != std::string::npos;
  }));
  EXPECT_NE(status.find("\nch00 iio:device0/voltage0"), std::string::npos) << status;
  EXPECT_NE(status.find("\nch02 iio:device0/voltage1"), std::string::npos) << status;
  EXPECT_NE(status.find("\nch03-ch15 no source, read 0\n"), std::string::npos) << status;

  // Back: fresh readings again.
  set_hung(false);
  EXPECT_TRUE(eventually([&] { return card->read(1, 0) == 128; }));
  EXPECT_LT(card->channel_health(1).age_seconds.value_or(1), 0.3);
}

// A device whose reads fail answers with the carry flag, never with its
// last good reading.
TEST(Acquisition, AFailedReadIsNoReading) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 1023);
  std::string why;
  auto card = started(tree, "mcp3008", &why);
  ASSERT_TRUE(card) << why;
  EXPECT_EQ(card->read(0, 0), 255);
  tree.write(0, "in_voltage0_raw", "garbage\n");
  EXPECT_TRUE(eventually([&] { return !card->read(0, 0).has_value(); }));
  EXPECT_EQ(card->read(1, 0), 0);
}

// One worker per chip: two names for one ADC (its bus device and its
// node) are one device, scanned in turn, never by two threads at once.
TEST(Acquisition, TwoNamesOfOneChipAreOneDevice) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 1023);
  tree.set_raw(0, "voltage1", 512);
  std::string why;
  auto card = started(tree, "spi0.0/voltage0,iio:device0/voltage1", &why);
  ASSERT_TRUE(card) << why;
  EXPECT_EQ(card->read(0, 0), 255);
  EXPECT_EQ(card->read(1, 0), 128);
  const std::string status = card->status_detail();
  EXPECT_EQ(status.find("device "), status.rfind("device ")) << status;
  EXPECT_NE(status.find("device spi0.0: "), std::string::npos) << status;
}

// Reads that take 30 ms each: an 8-channel scan of about 240 ms.
ssize_t slow_pread(int fd, void* buf, size_t count, off_t offset) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  return ::pread(fd, buf, count, offset);
}

// A device whose scan outlasts the maximum age is told of with the age its
// readings need, in the status and in each channel's health.
TEST(Acquisition, AScanLongerThanTheMaximumAgeIsTold) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  std::string why;
  std::mutex m;
  std::vector<std::string> told;
  auto card = started(tree, "mcp3008", &why, slow_pread, 100000, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(m);
    told.push_back(line);
  });
  ASSERT_TRUE(card) << why;
  EXPECT_TRUE(eventually([&] {
    return card->status_detail().find(
               "more than --max-age 100.0 ms: its readings go stale "
               "between scans (--max-age ") != std::string::npos;
  })) << card->status_detail();
  EXPECT_TRUE(
      eventually([&] { return card->status_detail().find("scans/s") != std::string::npos; }));
  {
    std::lock_guard<std::mutex> lock(m);  // once, though every scan is slow
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].find("IIO device mcp3008: one scan takes "), 0u) << told[0];
  }
  const tivand::ChannelHealth h = card->channel_health(0);
  EXPECT_EQ(h.max_age_seconds, 0.1);
  ASSERT_TRUE(h.scan_seconds);
  EXPECT_GT(*h.scan_seconds, 0.2);
}

}  // namespace
