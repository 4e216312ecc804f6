// How the IIO card turns values into 8 bits on trees of chips whose codes
// can be negative (offset-binary, signed, unextended), whose scale follows
// the channel read, whose channels have no number or are temperatures, and
// how it treats reads that fail slowly.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/tivand/iio_chips.h"
#include "tivand/iio_card.h"

namespace {

using iio_fixture::Tree;
using tivand::IioCard;
using tivand::IioOptions;

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kT0 = int64_t{1'766'400'000} * kSecond;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<IioCard> open_card(const Tree& tree, const std::string& sources, IioOptions options,
                                   std::string* why) {
  options.sysfs = tree.root();
  options.log = [](const std::string&) {};
  return IioCard::open(sources, options, tivand::TriggerMode::kOff, why);
}

// One board of every chip: each device's number is its place here.
void add_board(const Tree& t) {
  iio_chips::add_ad7124(t, 0);
  iio_chips::add_mcp3911(t, 1);
  iio_chips::add_ad7192(t, 2);
  iio_chips::add_ads124s08(t, 3);
  iio_chips::add_max11606(t, 4);
  iio_chips::add_adc081c(t, 5);
  iio_chips::add_at91(t, 6);
  iio_chips::add_rockchip(t, 7);
  t.add_ads1115(8);
  t.add_mcp3008(9);
}

// One bipolar input at -FS/2, 0 and +FS/2 reads alike whatever the chip's
// encoding: offset-binary with an offset (ad7124, ad7192), signed (mcp3911,
// ADS1115), unextended signed codes (old max1363, ads124s08).
TEST(IioFullScale, EveryEncodingOfOneInputReadsAlike) {
  Tree tree;
  add_board(tree);
  struct Case {
    const char* source;
    int node;
    const char* channel;
    const char* bits;  // --bits, or null
    long long raw;
    int want;
  } cases[] = {
      {"ad7124-4/voltage0-voltage1", 0, "voltage0-voltage1", nullptr, 4194304, 64},
      {"ad7124-4/voltage0-voltage1", 0, "voltage0-voltage1", nullptr, 8388608, 128},
      {"ad7124-4/voltage0-voltage1", 0, "voltage0-voltage1", nullptr, 12582912, 191},
      {"ad7124-4/voltage0-voltage1", 0, "voltage0-voltage1", nullptr, 0, 0},
      {"ad7124-4/voltage0-voltage1", 0, "voltage0-voltage1", nullptr, 16777215, 255},
      {"mcp3911/voltage0", 1, "voltage0", nullptr, -4194304, 64},
      {"mcp3911/voltage0", 1, "voltage0", nullptr, 0, 128},
      {"mcp3911/voltage0", 1, "voltage0", nullptr, 4194304, 191},
      {"mcp3911/voltage0", 1, "voltage0", nullptr, -8388608, 0},
      {"ad7192/voltage3", 2, "voltage3", nullptr, 4194304, 64},
      {"ad7192/voltage3", 2, "voltage3", nullptr, 8388608, 128},
      // ads124s08 prints -1 LSB as 16777215 under a u32 type: --bits s24.
      {"ads124s08/voltage0", 3, "voltage0", "s24", 16777215, 127},
      {"ads124s08/voltage0", 3, "voltage0", "s24", 12582912, 64},
      {"ads124s08/voltage0", 3, "voltage0", "s24", 4194304, 191},
      // A signed 10-bit -1 LSB as the kernel printed it before its fix, and after.
      {"max11606/voltage0-voltage1", 4, "voltage0-voltage1", nullptr, 1023, 127},
      {"max11606/voltage0-voltage1", 4, "voltage0-voltage1", nullptr, -1, 127},
      {"max11606/voltage0-voltage1", 4, "voltage0-voltage1", nullptr, 512, 0},
      {"max11606/voltage0-voltage1", 4, "voltage0-voltage1", nullptr, 511, 255},
      {"fc030000.adc/voltage0-voltage1", 6, "voltage0-voltage1", nullptr, -4096, 64},
      // The ADS1115 types its single-ended inputs signed: 128..255.
      {"ads1015/voltage1", 8, "voltage1", nullptr, 16384, 191},
      // A differential channel of an unsigned type can still be negative.
      {"mcp3008/voltage0-voltage1", 9, "voltage0-voltage1", "10", 1023, 255},
      {"mcp3008/voltage0-voltage1", 9, "voltage0-voltage1", "10", 0, 128},
      // Unsigned, no offset: 0..max onto 0..255 as before.
      {"max11606/voltage2", 4, "voltage2", nullptr, 1023, 255},
      {"fc030000.adc/voltage3", 6, "voltage3", nullptr, 8192, 128},
      {"ff100000.saradc/voltage5", 7, "voltage5", nullptr, 512, 128},
      {"adc081c", 5, "voltage", nullptr, 64, 64},
  };
  for (const Case& c : cases) {
    IioOptions options;
    if (c.bits) {
      ASSERT_TRUE(tivand::parse_bits(c.bits, &options.bits));
    }
    std::string why;
    auto card = open_card(tree, c.source, options, &why);
    ASSERT_TRUE(card) << c.source << ": " << why;
    tree.set_raw(c.node, c.channel, c.raw);
    EXPECT_EQ(card->read(0, kT0), c.want) << c.source << " raw " << c.raw;
  }
  // The status gives offsets and spans whole.
  auto card = open_card(tree, "ad7124-4/voltage2-voltage3", {}, nullptr);
  ASSERT_TRUE(card);
  EXPECT_TRUE(contains(card->status_detail(),
                       "24-bit unsigned (its type), offset -8388608, -8388608..8388608 onto "
                       "0..255, 0 at 128"))
      << card->status_detail();
}

// With a range, a signed code is read modulo 2^N too, and an offset counts.
TEST(IioRange, SignedCodesAndOffsetsInMillivolts) {
  Tree tree;
  add_board(tree);
  struct Case {
    const char* source;
    int node;
    const char* channel;
    long long raw;
    int want;
  } cases[] = {
      // 2 mV a count over -1.024..1.024 V: -1 LSB is -2 mV, not +2046.
      {"max11606/voltage0-voltage1@-1.024:1.024", 4, "voltage0-voltage1", 1023, 127},
      {"max11606/voltage0-voltage1@-1.024:1.024", 4, "voltage0-voltage1", 511, 255},
      // (raw - 2^23) x 0.000298 mV: 2.5 V at full scale.
      {"ad7124-4/voltage0-voltage1@-2.5:2.5", 0, "voltage0-voltage1", 4194304, 64},
      {"ad7124-4/voltage0-voltage1@-2.5:2.5", 0, "voltage0-voltage1", 8388608, 128},
      {"ad7192/voltage1@-2.5:2.5", 2, "voltage1", 12582912, 191},
  };
  for (const Case& c : cases) {
    std::string why;
    auto card = open_card(tree, c.source, {}, &why);
    ASSERT_TRUE(card) << c.source << ": " << why;
    tree.set_raw(c.node, c.channel, c.raw);
    EXPECT_EQ(card->read(0, kT0), c.want) << c.source << " raw " << c.raw;
  }
  // A chip without a scale: the range is what its full scale spans.
  IioOptions s24;
  ASSERT_TRUE(tivand::parse_bits("s24", &s24.bits));
  std::string why;
  auto card = open_card(tree, "ads124s08/voltage0@-2.5:2.5", s24, &why);
  ASSERT_TRUE(card) << why;
  tree.set_raw(3, "voltage0", 4194304);
  EXPECT_EQ(card->read(0, kT0), 191);
  ASSERT_TRUE(card->channel_health(0).volts);
  EXPECT_NEAR(*card->channel_health(0).volts, 1.25, 1e-6);
  EXPECT_EQ(card->spans()[0].lo, -2.5);
  EXPECT_TRUE(contains(card->status_detail(), "taken as -2.5..2.5 V (no scale)"))
      << card->status_detail();
}

// The hx711's shared scale is the gain of the channel read last: a read
// hook sets it as the driver does.
const Tree* hx711_tree = nullptr;
ssize_t hx711_pread(int fd, void* buf, size_t count, off_t offset) {
  char link[64], target[512];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  const std::string path(target, n > 0 ? static_cast<size_t>(n) : 0);
  if (contains(path, "in_voltage0_raw"))
    hx711_tree->write(0, "in_voltage_scale", iio_chips::kHx711ScaleA);
  if (contains(path, "in_voltage1_raw"))
    hx711_tree->write(0, "in_voltage_scale", iio_chips::kHx711ScaleB);
  return ::pread(fd, buf, count, offset);
}

TEST(IioPerRead, Hx711ChannelsEachGetTheirOwnGain) {
  Tree tree;
  iio_chips::add_hx711(tree, 0);
  hx711_tree = &tree;
  tree.write(0, "in_voltage_scale", iio_chips::kHx711ScaleB);  // B was read last
  // 75 mV on both: A at 0.00002 mV a count, B at four times that.
  tree.set_raw(0, "voltage0", 8388608 + 3750000);
  tree.set_raw(0, "voltage1", 8388608 + 937500);
  IioOptions options;
  options.pread_fn = hx711_pread;
  options.range = tivand::IioRange{-0.1, 0.1};
  std::string why;
  auto card = open_card(tree, "hx711", options, &why);
  ASSERT_TRUE(card) << why;
  for (int64_t t = kT0; t < kT0 + 3 * kSecond; t += kSecond / 2) {
    EXPECT_EQ(card->read(0, t), 223) << "A at " << t - kT0;  // (0.075 + 0.1) / 0.2 x 255
    EXPECT_EQ(card->read(1, t), 223) << "B at " << t - kT0;
  }
}

// Channels without a number, temperatures, processed values with a
// fraction; whole devices take their inputs only.
TEST(IioChannels, UnindexedTemperatureProcessedAndDiagnostic) {
  Tree tree;
  iio_chips::add_adc081c(tree, 0);
  iio_chips::add_sun4i_gpadc(tree, 1);
  iio_chips::add_vf610(tree, 2);
  iio_chips::add_ad7192(tree, 3);
  iio_chips::add_ad7124(tree, 4);
  tree.add_twl4030(5);
  IioOptions options;
  options.range = tivand::IioRange{0, 3.3};
  std::string why;
  auto card = open_card(tree,
                        "adc081c,adc081c/voltage,sun4i-a10-gpadc-iio/temp@0:100,"
                        "4003b000.adc/temp@0:100,ad7192/voltage2_shorted,"
                        "48070000.i2c:twl@48:madc/voltage0@0:2.5",
                        options, &why);
  ASSERT_TRUE(card) << why;
  tree.set_raw(0, "voltage", 128);  // 1.65 V
  EXPECT_EQ(card->read(0, kT0), 128);
  EXPECT_EQ(card->read(1, kT0), 128);
  tree.set_raw(1, "temp", 2200);  // (2200 - 1932) x 133 m°C: 35.644 °C
  EXPECT_EQ(card->read(2, kT0), 91);
  tree.write(2, "in_temp_input", "25000\n");
  EXPECT_EQ(card->read(3, kT0), 64);
  EXPECT_EQ(card->read(4, kT0), 0);  // shorted: (raw - 2^23) x scale = 0 V
  tree.write(5, "in_voltage0_input", "1234.567000\n");
  EXPECT_EQ(card->read(5, kT0), 126);  // 1.234567 / 2.5 x 255 = 125.9
  ASSERT_TRUE(card->channel_health(5).volts);
  EXPECT_DOUBLE_EQ(*card->channel_health(5).volts, 1.234567);
  EXPECT_TRUE(contains(card->status_detail(), "input mV, 0..2.5 V, last 1234.567 -> 126"))
      << card->status_detail();
  for (const char* bad : {"1234.5x\n", ".\n", "12345678901.5\n"}) {
    tree.write(5, "in_voltage0_input", bad);
    EXPECT_EQ(card->read(5, kT0), std::nullopt) << bad;
  }

  // ad7192 whole: AIN1-AIN4 on card channels 0-3, its shorted input not
  // among them; ad7124 whole: its differential inputs, not its temperature.
  options = IioOptions();
  options.range = tivand::IioRange{-2.5, 2.5};
  card = open_card(tree, "ad7192,ad7124-4", options, &why);
  ASSERT_TRUE(card) << why;
  const std::string status = card->status_detail();
  EXPECT_TRUE(contains(status, "ch03 ad7192/voltage4 ")) << status;
  EXPECT_TRUE(contains(status, "ch04 ad7124-4/voltage0-voltage1 ")) << status;
  EXPECT_TRUE(contains(status, "ch05 ad7124-4/voltage2-voltage3 ")) << status;
  EXPECT_TRUE(contains(status, "ch06-ch15 no source")) << status;
}

// A read that fails after a long wait is not tried again at once; one that
// fails quickly is.
int slow_calls = 0;
ssize_t slow_failing_pread(int, void*, size_t, off_t) {
  ++slow_calls;
  timespec ts{0, 150'000'000};
  nanosleep(&ts, nullptr);
  errno = EIO;
  return -1;
}

TEST(IioSlowFailure, IsNotRetried) {
  Tree tree;
  iio_chips::add_hx711(tree, 0);
  IioOptions options;
  options.pread_fn = slow_failing_pread;
  std::string why;
  auto card = open_card(tree, "hx711/voltage0", options, &why);
  ASSERT_TRUE(card) << why;
  EXPECT_EQ(card->read(0, kT0), std::nullopt);
  EXPECT_EQ(slow_calls, 1);
  EXPECT_EQ(card->last_errno(0), EIO);
}

}  // namespace
