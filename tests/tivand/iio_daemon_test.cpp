// The real driver on an IIO card of a fake sysfs tree: readings through the
// socket, the carry flag while the device is gone, a refused hardware
// trigger setting, and bad load options.
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "tests/support/tivand_process.h"
#include "tests/tivand/iio_fixture.h"

namespace {

using tivan_test::TempRuntimeDir;
using tivan_test::TivandProcess;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct Answer {
  uint16_t cx, bx, cflag;
};

Answer call(int fd, uint16_t ax, uint16_t bx) {
  uint16_t regs[8] = {ax, bx, 0x4400, kDriverSignature, 0, 0, 0, 0};
  EXPECT_EQ(ipc::call(fd, regs, 2000), ipc::CallStatus::kAnswered);
  return {regs[kRegCx], regs[kRegBx], regs[kRegCflag]};
}

TEST(IioDaemon, ServesAFakeTreeAndSaysWhenTheDeviceIsGone) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage1", 1023);
  TempRuntimeDir dir;
  std::string trigger = dir.path() + "/trigger";
  std::ofstream(trigger) << "1\n";
  TivandProcess drv({"--card", "iio:mcp3008", "--bits", "10", "--sysfs", tree.root(), "--trigger",
                     "file:" + trigger});
  ASSERT_TRUE(drv.started()) << drv.log();
  setenv("XDG_RUNTIME_DIR", drv.runtime_dir().c_str(), 1);
  std::string why;
  int fd = ipc::connect_driver(&why);
  ASSERT_GE(fd, 0) << why;

  EXPECT_EQ(call(fd, kTivanRead, 1).cx, 0x44FF);
  EXPECT_EQ(call(fd, kTivanRead, 0).cx, 0x4400);
  // Read in the background: the new value within a scan or two.
  // The fixture rewrites the file in two steps (emptied, then written), so
  // a scan may find it empty: such reads answer with the carry flag, and
  // are counted below.
  tree.set_raw(0, "voltage0", 512);
  int torn = 0;
  EXPECT_TRUE(tivan_test::wait_until(
      [&] {
        const Answer a = call(fd, kTivanRead, 0);
        torn += (a.cflag & kCarryFlag) != 0;
        return a.cx == 0x4480;
      },
      5000));
  EXPECT_EQ(call(fd, kTivanTrigger, 5).bx, 0);  // on
  std::string out;
  EXPECT_EQ(drv.run({"--set-trigger", "off"}, &out), 1);
  EXPECT_TRUE(contains(out, "a hardware input")) << out;

  tree.remove_device(0);
  // Within about a second (its next check of its files) a read fails.
  Answer gone{};
  EXPECT_TRUE(tivan_test::wait_until(
      [&] {
        gone = call(fd, kTivanRead, 0);
        return (gone.cflag & kCarryFlag) != 0;
      },
      5000));
  EXPECT_EQ(gone.cx, 0x4400);                     // as sent
  EXPECT_EQ(call(fd, kTivanRead, 9).cx, 0x4400);  // a channel with no source reads 0
  EXPECT_EQ(call(fd, kTivanRead, 9).cflag & kCarryFlag, 0);

  // --status: the summary with its counters, then a line per channel and the
  // trigger's source and state. The background reads count an error at each
  // scan while the device is gone: asked until a second one is counted.
  EXPECT_TRUE(tivan_test::wait_until(
      [&] {
        return drv.run({"--status"}, &out) == 0 &&
               contains(out, " read errors (last ENODEV (No such device)), 1 disappearance\n");
      },
      5000))
      << out;
  EXPECT_TRUE(contains(out, "trigger file:" + trigger + ", pid")) << out;
  EXPECT_TRUE(contains(out, "no reading " + std::to_string(1 + torn) + ", no trigger 0")) << out;
  EXPECT_TRUE(contains(out, "\nch00 mcp3008/voltage0 (gone), 10-bit")) << out;
  // Read in the background, a read error at every scan while it is gone.
  EXPECT_TRUE(contains(out, "last 512 -> 128, ")) << out;
  EXPECT_TRUE(contains(out, "\ndevice mcp3008: one scan ")) << out;
  EXPECT_TRUE(contains(out, "\nch08-ch15 no source, read 0\n")) << out;
  EXPECT_TRUE(contains(out, "\ntrigger file:" + trigger + ": on")) << out;
  close(fd);
  drv.stop();
  EXPECT_TRUE(contains(drv.log(), "IIO device mcp3008 (iio:device0) is gone")) << drv.log();
}

// Loaded into the background, which works from /, a driver given relative
// paths reads from them still: its tree, and a trigger file replaced by a
// rename.

// Scanned only once a second, a channel is still converted afresh for each
// read of a client that has had its latest conversion, at once, and a read
// never waits long for one.
TEST(IioDaemon, EachReadGetsAConversionItHasNotHad) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage0", 512);
  TivandProcess drv({"--card", "iio:mcp3008/voltage0", "--bits", "10", "--sysfs", tree.root(),
                     "--scan-interval", "1", "--max-age", "5"});
  ASSERT_TRUE(drv.started()) << drv.log();
  setenv("XDG_RUNTIME_DIR", drv.runtime_dir().c_str(), 1);
  std::string why;
  int fd = ipc::connect_driver(&why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(call(fd, kTivanRead, 0).cx & 0xFF, 128);
  const auto t0 = std::chrono::steady_clock::now();
  for (long long raw : {1023LL, 0LL, 1023LL, 256LL}) {
    tree.set_raw(0, "voltage0", raw);
    // The first scan since may have found the file being rewritten (empty):
    // a carry answer, then the next conversion.
    Answer a = call(fd, kTivanRead, 0);
    if (a.cflag & kCarryFlag) a = call(fd, kTivanRead, 0);
    EXPECT_EQ(a.cx & 0xFF, raw >> 2) << raw;
  }
  // Four conversions asked for in well under the second between two scans.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // A channel read by another client is new to it.
  int other = ipc::connect_driver(&why);
  ASSERT_GE(other, 0) << why;
  EXPECT_EQ(call(other, kTivanRead, 0).cx & 0xFF, 64);
  close(other);
  close(fd);
}
TEST(IioDaemon, RelativePathsHoldInTheBackgroundDriver) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0);
  tree.set_raw(0, "voltage1", 1023);
  std::ofstream(tree.root() + "/trigger") << "1\n";
  TempRuntimeDir dir;
  char old_cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
  ASSERT_EQ(chdir(tree.root().c_str()), 0);
  std::string out;
  const int loaded = tivan_test::run_tivand(
      TIVAND_BIN, dir.path(),
      {"--card", "iio:mcp3008", "--bits", "10", "--sysfs", ".", "--trigger", "file:trigger"}, &out);
  ASSERT_EQ(chdir(old_cwd), 0);
  ASSERT_EQ(loaded, 0) << out;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  std::string why;
  int fd = ipc::connect_driver(&why);
  ASSERT_GE(fd, 0) << why;
  EXPECT_EQ(call(fd, kTivanTrigger, 5).bx, 0);  // on
  std::ofstream(tree.root() + "/trigger.new") << "0\n";
  ASSERT_EQ(std::rename((tree.root() + "/trigger.new").c_str(), (tree.root() + "/trigger").c_str()),
            0);
  // Until the renamed file is seen (at the once-a-second check, which looks
  // at the tree's files too), every read answers from the tree.
  bool off = false;
  int bad_reads = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!off && std::chrono::steady_clock::now() < end) {
    const Answer a = call(fd, kTivanRead, 1);
    if ((a.cflag & kCarryFlag) || a.cx != 0x44FF) ++bad_reads;
    off = call(fd, kTivanTrigger, 5).bx == 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(off) << "the renamed trigger file was never seen";
  EXPECT_EQ(call(fd, kTivanRead, 1).cx, 0x44FF);
  EXPECT_EQ(bad_reads, 0);
  close(fd);
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--unload"}, &out), 0) << out;
}

TEST(IioDaemon, RefusesBadLoadOptionsInOneLineBeforeLoading) {
  iio_fixture::Tree tree;
  tree.add_mcp3008(0, 0);
  tree.add_mcp3008(1, 1);
  TempRuntimeDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--card", "iio:mcp3008", "--sysfs", tree.root()},
       "shared by iio:device0 (mcp3008 on spi0.0), iio:device1"},
      {{"--card", "iio:iio:device0", "--sysfs", tree.root()}, "give --bits N"},
      {{"--card", "iio:adc", "--range", "5:1"}, "LO below HI"},
      {{"--card", "iio:adc", "--bits", "99"}, "1 to 32"},
      {{"--card", "iio:adc", "--sysfs", tree.root() + "/none"}, "bus/iio/devices"},
      {{"--trigger", "gpio:nochip"}, "gpio:CHIP:LINE"},
      {{"--trigger", "file:" + tree.root() + "/none"}, "cannot open trigger file"},
      {{"--card", "sim", "--range", "0:5"}, "--range applies to an iio: card only"},
      {{"--card", "replay:" + tree.root() + "/none.dta"}, "cannot read replay file"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), c.args, &out), 2) << c.args[1];
    EXPECT_TRUE(contains(out, c.says)) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
  struct stat st;
  EXPECT_NE(lstat((dir.path() + "/tivan/driver.sock").c_str(), &st), 0);
}

}  // namespace
