// The serving loop in process on an IIO card whose every conversion takes
// 50 ms: a program that reads back to back (as tivantime does) gets each
// read a conversion of its own, at the chip's pace, not the latest one again
// and again from the cache.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "contract/control.h"
#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "tests/support/tivand_process.h"
#include "tests/tivand/iio_fixture.h"
#include "tivand/acquisition.h"
#include "tivand/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kConversion = std::chrono::milliseconds(50);

std::atomic<int> conversions{0};

// Each read of a raw file is a 50 ms conversion with a value of its own.
ssize_t slow_pread(int fd, void* buf, size_t count, off_t offset) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0 || std::string(target, static_cast<size_t>(n)).find("_raw") == std::string::npos)
    return ::pread(fd, buf, count, offset);
  std::this_thread::sleep_for(kConversion);
  if (offset != 0) return 0;
  char text[16];
  const int len = std::snprintf(text, sizeof text, "%d\n", (++conversions * 4) % 1024);
  const size_t k = std::min(count, static_cast<size_t>(len));
  std::memcpy(buf, text, k);
  return static_cast<ssize_t>(k);
}

TEST(SlowScan, BackToBackReadsComeAtTheChipsPaceEachANewConversion) {
  tivan_test::TempRuntimeDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, nullptr), 0);

  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tivand::IioOptions io;
  io.sysfs = tree.root();
  io.bits.bits = 10;
  io.pread_fn = slow_pread;
  tivand::AcquisitionOptions options;
  options.scan_interval_us = 1000000;  // the pace nobody waits for
  std::string why;
  auto card = tivand::open_acquiring_iio("iio:device0/voltage0", io, tivand::TriggerMode::kOff,
                                         options, &why);
  ASSERT_TRUE(card) << why;
  tivand::Sockets s;
  ASSERT_EQ(tivand::open_sockets(&s, &why), tivand::OpenResult::kOk) << why;
  std::thread loop([&] { tivand::serve(&s, *card); });

  contract::UniqueFd fd = ipc::connect_to(ipc::Endpoint::kDriver, 5000, &why);
  ASSERT_TRUE(fd) << why;
  const auto read = [&] {
    uint16_t r[8] = {kTivanRead, 0, 0, kDriverSignature, 0, 0, 0, 0};
    EXPECT_EQ(ipc::call(fd.get(), r, 2000), ipc::CallStatus::kAnswered);
    EXPECT_EQ(r[kRegCflag] & kCarryFlag, 0);
    return r[kRegCx] & 0xFF;
  };
  read();
  read();  // from here on, each read waits for a conversion begun after the last
  constexpr int kReads = 30;
  std::set<int> values;
  int last = -1, repeats = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < kReads; ++i) {
    const int v = read();
    repeats += v == last;
    last = v;
    values.insert(v);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const double rate = kReads / seconds,
               chip = 1.0 / std::chrono::duration<double>(kConversion).count();
  EXPECT_GT(rate, chip * 0.9) << rate;
  EXPECT_LT(rate, chip * 1.1) << rate;
  EXPECT_EQ(repeats, 0);
  EXPECT_EQ(values.size(), static_cast<size_t>(kReads));

  contract::UniqueFd ctl = ipc::connect_to(ipc::Endpoint::kControl, 5000, &why);
  ASSERT_TRUE(ctl) << why;
  std::string answer;
  ipc::control(ctl.get(), std::string(contract::kUnloadRequest), &answer, 5000);
  loop.join();
}

}  // namespace
