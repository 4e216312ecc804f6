// The IIO card on fake sysfs trees copying real drivers' layouts: which
// devices and channels it takes and by which names, how values become 8
// bits, what it refuses at load, and devices that fail, go, come back or
// swap numbers.
#include "tivand/iio_card.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "contract/control.h"
#include "contract/protocol.h"
#include "tests/tivand/iio_fixture.h"
#include "tivand/control.h"

namespace {

using iio_fixture::Tree;
using tivand::IioCard;
using tivand::IioOptions;
using tivand::TriggerMode;

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kT0 = int64_t{1'766'400'000} * kSecond;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The card's figures of each channel make its lines in the status, to the
// letter (the background-read card builds its status from them).
void expect_lines_from_figures(const IioCard& card) {
  const std::string status = "\n" + card.status_detail();
  for (int k = 0; k < 16; ++k) {
    const tivand::IioChannelStatus s = card.channel_status(k);
    if (!s.has_source) continue;
    char head[8];
    std::snprintf(head, sizeof head, "ch%02d ", k);
    EXPECT_TRUE(contains(status, "\n" + std::string(head) + tivand::status_line(s) + "\n"))
        << head << tivand::status_line(s) << " in" << status;
  }
}

class IioCardTest : public ::testing::Test {
 protected:
  std::unique_ptr<IioCard> open(const std::string& sources, std::string* why = nullptr) {
    options.sysfs = tree.root();
    options.log = [this](const std::string& line) { logged.push_back(line); };
    std::string ignored;
    return IioCard::open(sources, options, TriggerMode::kOff, why ? why : &ignored);
  }
  void range(double lo, double hi) { options.range = tivand::IioRange{lo, hi}; }
  void bits(int n, bool is_signed = false) { options.bits = {n, is_signed}; }

  Tree tree;
  IioOptions options;
  std::vector<std::string> logged;
};

TEST_F(IioCardTest, WholeDeviceTakesItsSingleEndedChannelsInOrder) {
  tree.add_mcp3008(0);
  tree.write(0, "in_voltage10_raw", "5\n");  // 10 after 7, not after 1
  bits(10);
  auto card = open("mcp3008");
  ASSERT_TRUE(card);
  for (int c = 0; c < 8; ++c) tree.set_raw(0, "voltage" + std::to_string(c), c * 100);
  const int want[8] = {0, 25, 50, 75, 100, 125, 150, 174};  // c * 100 * 255 / 1023
  for (int c = 0; c < 8; ++c) EXPECT_EQ(card->read(c, kT0), want[c]) << c;
  EXPECT_EQ(card->read(8, kT0), 1);  // voltage10: 5 * 255 / 1023 = 1.25
  for (int c = 9; c < 16; ++c) EXPECT_EQ(card->read(c, kT0), 0) << "no source: " << c;
  EXPECT_EQ(card->describe(), "iio:mcp3008");
  EXPECT_TRUE(contains(card->status_detail(), "ch00 mcp3008/voltage0 (iio:device0), 10-bit"))
      << card->status_detail();
  EXPECT_TRUE(contains(card->status_detail(), "ch09-ch15 no source, read 0"));
}

// A device is named by its bus device, label, device-tree node, name (when
// no other device has it) or number, as the kernel presents each.
TEST_F(IioCardTest, FindsADeviceByEachOfItsNames) {
  tree.add_mcp3008(0, 0);
  tree.add_mcp3008(1, 1);
  tree.add_ads1115(2, "front-panel");
  tree.add_mcp3424(3);
  tree.add_exynos(4);
  tree.add_stm32(5);
  bits(10);
  struct Case {
    const char* sources;
    int node;
  } cases[] = {
      {"spi0.0", 0},
      {"spi0.1", 1},
      {"/soc/spi@7e204000/mcp3008@1", 1},
      {"/soc/spi@7e204000/mcp3008@1/voltage3", 1},
      {"ads1015", 2},  // an ADS1115, as its driver names it
      {"1-0048", 2},
      {"front-panel", 2},
      {"1-0068", 3},  // an MCP3424: its driver names it by its I2C device
      {"12d10000.adc", 4},
      {"48003000.adc:adc@0/voltage17", 5},
      {"iio:device1", 1},
  };
  for (const Case& c : cases) {
    std::string why;
    auto card = open(c.sources, &why);
    ASSERT_TRUE(card) << c.sources << ": " << why;
    EXPECT_EQ(card->device_node(0), "iio:device" + std::to_string(c.node)) << c.sources;
  }
  std::string why;
  EXPECT_FALSE(open("mcp3008", &why));
  EXPECT_TRUE(contains(why,
                       "\"mcp3008\" is shared by iio:device0 (mcp3008 on spi0.0), iio:device1 "
                       "(mcp3008 on spi0.1); name one by its bus device"))
      << why;
  EXPECT_FALSE(open("ads1115", &why));
  EXPECT_TRUE(contains(why, "iio:device2 (ads1015 on 1-0048, label front-panel)")) << why;
}

// Full scale from the type or --bits: a signed one maps -max..+max onto
// 0..255 (0 at 128), an unsigned one 0..max.
TEST_F(IioCardTest, FullScaleFromTheTypeOrFromBits) {
  tree.add_ads1115(0);  // signed 16 bits from its type
  tree.add_soc_adc(1);  // unsigned 12 bits from its type, shifted in the buffer
  tree.add_mcp3008(2);  // no type: --bits
  tree.add_mcp3424(3);  // signed, no type: --bits sN
  tree.add_ina219(4);   // typed u16, the shunt voltage signed: --bits s16 in its place
  tree.add_mcp3301(5);  // one differential input, signed 13 bits
  struct Case {
    const char* sources;
    int bits;
    bool is_signed;
    int node;
    const char* source;
    long long raw;
    int want;
  } cases[] = {
      {"ads1015/voltage0", 0, false, 0, "voltage0", 16384, 191},
      {"ads1015/voltage0", 0, false, 0, "voltage0", 32767, 255},
      {"ads1015/voltage0", 0, false, 0, "voltage0", 0, 128},
      {"ads1015/voltage0", 0, false, 0, "voltage0", -5, 127},
      {"ads1015/voltage0-voltage1", 0, false, 0, "voltage0-voltage1", -32768, 0},
      {"soc-adc/voltage2", 0, false, 1, "voltage2", 2048, 128},
      {"soc-adc/voltage2", 0, false, 1, "voltage2", 4095, 255},
      {"mcp3008/voltage7", 10, false, 2, "voltage7", 1023, 255},
      {"mcp3008/voltage7", 10, false, 2, "voltage7", 511, 127},
      {"1-0068/voltage1", 12, true, 3, "voltage1", 2047, 255},
      {"1-0068/voltage1", 12, true, 3, "voltage1", 1024, 191},
      {"1-0068/voltage1", 12, true, 3, "voltage1", -2048, 0},
      {"1-0068/voltage1", 18, true, 3, "voltage1", 131071, 255},
      {"ina219/voltage0", 16, true, 4, "voltage0", 32767, 255},
      {"ina219/voltage0", 16, true, 4, "voltage0", -32000, 3},
      {"mcp3301", 13, true, 5, "voltage0-voltage1", 4095, 255},
      {"mcp3301", 13, true, 5, "voltage0-voltage1", 2048, 191},
      {"mcp3301", 13, true, 5, "voltage0-voltage1", -4096, 0},
  };
  for (const Case& c : cases) {
    bits(c.bits, c.is_signed);
    std::string why;
    auto card = open(c.sources, &why);
    ASSERT_TRUE(card) << c.sources << ": " << why;
    tree.set_raw(c.node, c.source, c.raw);
    EXPECT_EQ(card->read(0, kT0), c.want) << c.sources << " raw " << c.raw;
  }
}

TEST_F(IioCardTest, RangeTakesScaleAndOffsetInEveryFormTheKernelNamesThem) {
  tree.add_ads1115(0);  // own scales, voltage2's differs
  tree.add_mcp3008(1);  // shared by type, differential too
  tree.add_exynos(2);   // shared by all
  tree.add_soc_adc(3);
  tree.remove(3, "in_voltage_scale");
  tree.write(3, "in_scale", "2\n");  // shared by direction
  tree.write(3, "in_offset", "-1000\n");
  tree.add_stm32(4);  // scale and offset by type
  tree.write(4, "in_voltage_offset", "100\n");
  tree.write(1, "in_voltage3_offset", "-100\n");  // its own, beside a shared scale
  tree.write(2, "offset", "10\n");
  range(0, 3.3);
  auto card = open(
      "1-0048/voltage0,1-0048/voltage2,spi0.0/voltage0,spi0.0/voltage3,spi0.0/voltage0-voltage1,"
      "12d10000.adc/voltage9,soc-adc/voltage1,48003000.adc:adc@0/voltage17,"
      "1-0048/voltage0-voltage1@-4.096:4.096");
  ASSERT_TRUE(card);
  struct Case {
    int channel, node;
    const char* source;
    long long raw;
    int want;
  } cases[] = {
      // 0.125 mV a count: 3.3 V at 26400, 1.65 V at 13200.
      {0, 0, "voltage0", 13200, 128},
      {0, 0, "voltage0", 26400, 255},
      {0, 0, "voltage0", 32767, 255},  // above the span: clamped
      {0, 0, "voltage0", -32768, 0},   // below it
      {1, 0, "voltage2", 26400, 128},  // its own 0.0625 mV
      // 3.2227 mV a count, shared: 1024 counts are 3.3 V.
      {2, 1, "voltage0", 1024, 255},
      {2, 1, "voltage0", 512, 128},
      {3, 1, "voltage3", 100, 0},  // own offset -100
      {3, 1, "voltage3", 612, 128},
      {4, 1, "voltage0-voltage1", 512, 128},  // in_voltage-voltage_scale
      {5, 2, "voltage9", 3745, 128},          // (3745 + 10) x 0.4395 mV = 1.65 V
      {5, 2, "voltage9", -10, 0},
      {6, 3, "voltage1", 1825, 128},  // (1825 - 1000) x 2 mV
      {6, 3, "voltage1", 2650, 255},
      {7, 4, "voltage17", 1949, 128},  // (1949 + 100) x 0.8057 mV
      // Its own range: -4.096..4.096 V.
      {8, 0, "voltage0-voltage1", -32768, 0},
      {8, 0, "voltage0-voltage1", 0, 128},
      {8, 0, "voltage0-voltage1", 32767, 255},
  };
  for (const Case& c : cases) {
    tree.set_raw(c.node, c.source, c.raw);
    EXPECT_EQ(card->read(c.channel, kT0), c.want) << c.source << " raw " << c.raw;
  }
  EXPECT_TRUE(contains(card->status_detail(),
                       "ch08 1-0048/voltage0-voltage1 (iio:device0), (raw + 0) x 0.125 mV, "
                       "-4.096..4.096 V, raw 16-bit signed, last 32767 -> 255"))
      << card->status_detail();
  expect_lines_from_figures(*card);
  // Each channel's span, its own or --range's, and the status tells them.
  const std::vector<contract::Span> spans = card->spans();
  ASSERT_EQ(spans.size(), 16u);
  EXPECT_EQ(spans[0].hi, 3.3);
  EXPECT_EQ(spans[8].lo, -4.096);
  EXPECT_EQ(spans[15].hi, 3.3);  // no source: the first channel's
  const std::string status = tivand::status_text(*card, tivand::CallCounters{});
  EXPECT_EQ(contract::spans_in_status(status).substr(0, 16), "0:3.3,0:3.3,0:3.");
}

TEST_F(IioCardTest, ProcessedExtendedAndOtherChannels) {
  tree.add_twl4030(0);  // processed only (and averages, which are not values)
  tree.add_stm32(1);    // vrefint has raw and processed: raw counts win
  tree.add_xadc(2);     // extended names
  tree.add_ina219(3);   // current and power
  range(0, 2.5);
  std::string why;
  auto card = open(
      "48070000.i2c:twl@48:madc,xadc/voltage0_vccint,xadc/voltage24,ina219/current3@0:3.2,"
      "48003000.adc:adc@0/voltage19",
      &why);
  ASSERT_TRUE(card) << why;
  tree.write(0, "in_voltage0_input", "1250\n");  // mV
  tree.write(0, "in_voltage7_input", "2500\n");
  EXPECT_EQ(card->read(0, kT0), 128);
  EXPECT_EQ(card->read(6, kT0), 255);        // voltage0, 2-7: channel 6 is voltage7
  tree.set_raw(2, "voltage0_vccint", 1707);  // 1707 x 0.7324 mV = 1.25 V
  EXPECT_EQ(card->read(7, kT0), 128);
  tree.set_raw(2, "voltage24", 4095);  // 1 V of 2.5
  EXPECT_EQ(card->read(8, kT0), 102);
  tree.set_raw(3, "current3", 1600);  // mA
  EXPECT_EQ(card->read(9, kT0), 128);
  tree.set_raw(1, "voltage19", 1552);  // 1.25 V through its scale, not its 1210 mV input
  EXPECT_EQ(card->read(10, kT0), 128);
  const std::string status = card->status_detail();
  EXPECT_TRUE(contains(status,
                       "ch00 48070000.i2c:twl@48:madc/voltage0 (iio:device0), input mV, "
                       "0..2.5 V, last 1250 -> 128"))
      << status;
  EXPECT_TRUE(contains(status, "ch09 ina219/current3 (iio:device3), (raw + 0) x 1 mA, 0..3.2 A"))
      << status;
}

TEST_F(IioCardTest, RefusesWhatItCannotWorkOutInOneLineNamingTheFile) {
  tree.add_mcp3008(0);
  tree.add_soc_adc(1);
  tree.add_stm32(2);
  tree.add_xadc(3);
  tree.add_twl4030(4);
  tree.add_exynos(5);
  tree.write(1, "scan_elements/in_voltage1_type", "le:q12/16\n");
  tree.remove(5, "scale");
  struct Case {
    const char* sources;
    bool range;
    const char* says;
  } cases[] = {
      {"mcp3008", false, "scan_elements/in_voltage0_type is missing; give --bits N"},
      {"mcp3008/voltage9", true, "has no channel voltage9 (it has voltage0, voltage0-voltage1"},
      {"nosuch", false, "no IIO device named \"nosuch\""},
      {"nosuch", false, "iio:device0 (mcp3008 on spi0.0)"},
      {"iio:device1/voltage1", false, "bad type \"le:q12/16\""},
      {"mcp3008/current", false, "has no channel current"},
      {"mcp3008/volts0", false, "bad source \"mcp3008/volts0\""},
      {"mcp3008/voltage0,,mcp3008/voltage1", false, "bad source \"\""},
      {"mcp3008/voltage0@5:1", false, "LO below HI"},
      {"mcp3008/voltage0@-1e308:1e308", false, "out of reason"},
      {"", false, "names no device"},
      {"48003000.adc:adc@0", true,
       "has 19 voltage channels, more than the card's 16: name up to 16 as "
       "48003000.adc:adc@0/voltageY,..."},
      {"xadc", true, "has 25 voltage channels"},
      {"48070000.i2c:twl@48:madc", false,
       "gives processed values only (in_voltage0_input, in mV): give --range LO:HI or "
       "DEV/voltage0@LO:HI"},
      {"12d10000.adc", true, "none of in_voltage0_scale, in_voltage_scale, in_scale, scale exists"},
      {"mcp3008,mcp3008,spi0.0/voltage0", true, "names 17 channels; the card has 16"},
  };
  for (const Case& c : cases) {
    options = IioOptions();
    if (c.range) range(0, 5);
    std::string why;
    EXPECT_FALSE(open(c.sources, &why)) << c.sources;
    EXPECT_TRUE(contains(why, c.says)) << c.sources << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  // Up to 16 named channels of a larger device are taken.
  range(0, 3.3);
  std::string sources, why;
  for (int i = 0; i < 16; ++i)
    sources +=
        (i ? ",48003000.adc:adc@0/voltage" : "48003000.adc:adc@0/voltage") + std::to_string(i + 2);
  auto card = open(sources, &why);
  ASSERT_TRUE(card) << why;
  EXPECT_EQ(card->device_node(15), "iio:device2");
  options = IioOptions();
  options.sysfs = tree.root() + "/nothing";
  EXPECT_FALSE(IioCard::open("mcp3008", options, TriggerMode::kOff, &why));
  EXPECT_TRUE(contains(why, "/nothing/bus/iio/devices does not exist")) << why;
}

TEST_F(IioCardTest, AScaleChangedAtRunTimeAppliesFromTheNextCheck) {
  tree.add_ads1115(0);
  range(0, 4.096);
  auto card = open("ads1015/voltage2");
  ASSERT_TRUE(card);
  tree.set_raw(0, "voltage2", 16384);  // 0.0625 mV: 1.024 V
  EXPECT_EQ(card->read(0, kT0), 64);
  tree.write(0, "in_voltage2_scale", "0.125000000\n");  // the PGA set to 4.096 V
  EXPECT_EQ(card->read(0, kT0 + kSecond), 128);
  EXPECT_TRUE(contains(card->status_detail(), "(raw + 0) x 0.125 mV")) << card->status_detail();
  // A scale that cannot be read: no reading rather than a stale one.
  tree.write(0, "in_voltage2_scale", "busy\n");
  EXPECT_EQ(card->read(0, kT0 + 2 * kSecond), std::nullopt);
  EXPECT_EQ(card->last_errno(0), EINVAL);
  expect_lines_from_figures(*card);  // no conversion, failing
  tree.write(0, "in_voltage2_scale", "0.062500000\n");
  EXPECT_EQ(card->read(0, kT0 + 3 * kSecond), 64);
}

TEST_F(IioCardTest, ADeviceThatGoesGivesNoReadingAndIsFoundAgainUnderANewNumber) {
  tree.add_mcp3008(0);
  tree.add_ads1115(1);
  bits(10);
  auto card = open("mcp3008/voltage0,ads1015/voltage0");
  ASSERT_TRUE(card);
  tree.set_raw(0, "voltage0", 1023);
  EXPECT_EQ(card->read(0, kT0), 255);

  tree.remove_device(0);
  // Within the second since the last check the old file still answers; the
  // check after it finds the device gone.
  EXPECT_EQ(card->read(0, kT0 + kSecond + 1), std::nullopt);
  EXPECT_EQ(card->device_node(0), "");
  EXPECT_EQ(card->disappearances(0), 1u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(contains(logged[0], "IIO device mcp3008 (iio:device0) is gone")) << logged[0];
  EXPECT_TRUE(contains(logged[0], "; card channel 0 gives no reading until it returns"))
      << logged[0];
  EXPECT_EQ(card->read(1, kT0 + kSecond + 2), 0);  // the other device reads on
  expect_lines_from_figures(*card);                // one gone

  tree.add_mcp3008(4);
  tree.set_raw(4, "voltage0", 1023);
  // No search within a second of the last one.
  EXPECT_EQ(card->read(0, kT0 + kSecond + 500'000), std::nullopt);
  EXPECT_EQ(card->read(0, kT0 + 2 * kSecond + 2), 255);
  EXPECT_EQ(card->device_node(0), "iio:device4");
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(contains(logged[1], "IIO device mcp3008 is back as iio:device4")) << logged[1];

  // A raw file replaced by another.
  std::string raw = tree.node_dir(4) + "/in_voltage0_raw";
  std::ofstream(raw + ".new") << "7\n";
  std::rename((raw + ".new").c_str(), raw.c_str());
  EXPECT_EQ(card->read(0, kT0 + 3 * kSecond + 3), std::nullopt);
  EXPECT_EQ(card->disappearances(0), 2u);
  EXPECT_EQ(card->read(0, kT0 + 4 * kSecond + 4), 2);  // 7 * 255 / 1023
  EXPECT_TRUE(contains(card->status_detail(),
                       "3 read errors (last ENODEV (No such device), reading again since), 2 "
                       "disappearances"))
      << card->status_detail();
  expect_lines_from_figures(*card);
}

// Two MCP3008 on SPI0 without labels, named by bus device or by number at
// load: after both are unbound and bound again, in either order and under
// either number, each card channel reads its own chip again.
TEST_F(IioCardTest, TwoChipsOfOneNameAreEachFoundAgainAfterARebindInEitherOrder) {
  for (const char* sources : {"spi0.0,spi0.1", "iio:device0,iio:device1"}) {
    for (bool cs1_first : {true, false}) {
      SCOPED_TRACE(std::string(sources) +
                   (cs1_first ? ", spi0.1 back first" : ", spi0.0 back first"));
      tree.remove_device(0);
      tree.remove_device(1);
      tree.add_mcp3008(0, 0);
      tree.add_mcp3008(1, 1);
      bits(10);
      logged.clear();
      auto card = open(sources);
      ASSERT_TRUE(card);
      tree.set_raw(0, "voltage0", 1023);
      tree.set_raw(1, "voltage0", 0);
      EXPECT_EQ(card->read(0, kT0), 255);
      EXPECT_EQ(card->read(8, kT0), 0);

      tree.remove_device(0);
      tree.remove_device(1);
      // The first back takes the lowest free number.
      tree.add_mcp3008(0, cs1_first ? 1 : 0);
      tree.add_mcp3008(1, cs1_first ? 0 : 1);
      const int cs0 = cs1_first ? 1 : 0, cs1 = 1 - cs0;
      tree.set_raw(cs0, "voltage0", 1023);  // spi0.0 still reads full scale
      tree.set_raw(cs1, "voltage0", 0);
      for (int64_t t = kT0 + kSecond; t <= kT0 + 3 * kSecond; t += kSecond) {
        card->read(0, t);
        card->read(8, t);
      }
      EXPECT_EQ(card->read(0, kT0 + 3 * kSecond), 255);
      EXPECT_EQ(card->read(8, kT0 + 3 * kSecond), 0);
      EXPECT_EQ(card->device_node(0), "iio:device" + std::to_string(cs0));
      EXPECT_EQ(card->device_node(8), "iio:device" + std::to_string(cs1));
    }
  }
}

// A pread that fails as told, then reads the file.
std::vector<int> failures;
ssize_t failing_pread(int fd, void* buf, size_t count, off_t offset) {
  if (!failures.empty()) {
    errno = failures.front();
    failures.erase(failures.begin());
    return -1;
  }
  return pread(fd, buf, count, offset);
}

TEST_F(IioCardTest, AFailedReadIsTriedOnceMoreThenAnsweredWithTheCarryFlagAndItsErrno) {
  tree.add_soc_adc(0);
  tree.set_raw(0, "voltage0", 4095);
  options.pread_fn = failing_pread;
  auto card = open("soc-adc");
  ASSERT_TRUE(card);
  for (int e : {EBUSY, EAGAIN, EIO}) {
    failures = {e};
    EXPECT_EQ(card->read(0, kT0), 255) << e;
  }
  EXPECT_EQ(card->read_errors(0), 0u);

  failures = {EIO, EIO};
  uint16_t regs[8] = {kTivanRead, 0, 0x1234, kDriverSignature, 0, 0, 0, 0};
  tivand::CallCounters counters;
  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[kRegCflag] & kCarryFlag, kCarryFlag);
  EXPECT_EQ(regs[kRegCx], 0x1234);  // as sent: no made-up reading
  EXPECT_EQ(counters.no_reading, 1u);
  EXPECT_EQ(card->read_errors(0), 1u);
  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[kRegCflag] & kCarryFlag, 0);
  EXPECT_EQ(regs[kRegCx], 0x12FF);

  // Each error is told apart in the status.
  for (int e : {ETIMEDOUT, EREMOTEIO}) {
    failures = {e};
    EXPECT_EQ(card->read(0, kT0), std::nullopt);
    EXPECT_EQ(card->last_errno(0), e);
  }
  EXPECT_TRUE(contains(card->status_detail(),
                       "3 read errors (last EREMOTEIO (Remote I/O error)), 0 disappearances"))
      << card->status_detail();

  // Not a number, or longer than a value can be: no reading.
  for (const char* text : {"busy\n", "12 34\n", "0000000000000000000000000000004095\n"}) {
    tree.write(0, "in_voltage0_raw", text);
    EXPECT_EQ(card->read(0, kT0), std::nullopt) << text;
  }
  EXPECT_EQ(card->last_errno(0), EOVERFLOW);

  // ENODEV: the device is gone at once.
  tree.set_raw(0, "voltage0", 4095);
  failures = {ENODEV};
  EXPECT_EQ(card->read(0, kT0), std::nullopt);
  EXPECT_EQ(card->device_node(0), "");
  EXPECT_EQ(card->read(0, kT0 + kSecond), 255);  // found again where it is
  EXPECT_EQ(card->device_node(0), "iio:device0");
}

// FIFOs where files should be: neither the load nor the once-a-second
// search ever blocks on one, and none is taken as a value.
TEST_F(IioCardTest, AFifoInTheTreeIsNeverOpenedAsAFile) {
  tree.add_mcp3008(0);
  tree.add_soc_adc(1);
  tree.make_fifo(1, "name");
  tree.make_fifo(0, "in_voltage3_raw");
  bits(10);
  std::string why;
  EXPECT_FALSE(open("mcp3008/voltage3", &why));
  EXPECT_TRUE(contains(why, "in_voltage3_raw: not a regular file")) << why;
  auto card = open("mcp3008/voltage0", &why);
  ASSERT_TRUE(card) << why;
  tree.remove_device(0);
  EXPECT_EQ(card->read(0, kT0 + kSecond), std::nullopt);
  tree.add_mcp3008(2);
  tree.make_fifo(2, "in_voltage0_raw");
  EXPECT_EQ(card->read(0, kT0 + 2 * kSecond), std::nullopt);  // found, not taken
  tree.remove(2, "in_voltage0_raw");
  tree.set_raw(2, "voltage0", 1023);
  EXPECT_EQ(card->read(0, kT0 + 3 * kSecond), 255);
}

// A scale or an offset it cannot read or use is refused at load: never a
// reading it cannot vouch for.
TEST(IioConversionGuard, AnOffsetOrScaleItCannotUseIsRefused) {
  const struct {
    const char* file;
    const char* text;  // nullptr: a FIFO there, which is never read
    const char* says;
  } cases[] = {
      {"in_voltage0_offset", nullptr, "cannot read "},
      {"in_voltage_offset", nullptr, "cannot read "},
      {"in_voltage_scale", "0\n", "bad scale \"0"},
      {"in_voltage_scale", "0.000000000\n", "bad scale \"0.000000000"},
      {"in_voltage0_offset", "ten\n", "bad offset \"ten"},
  };
  for (const auto& c : cases) {
    Tree t;
    t.add_mcp3008(0);
    if (c.text)
      t.write(0, c.file, c.text);
    else
      t.make_fifo(0, c.file);
    IioOptions options;
    options.sysfs = t.root();
    options.range = tivand::IioRange{0, 3.3};
    std::string why;
    EXPECT_FALSE(IioCard::open("mcp3008/voltage0", options, TriggerMode::kOff, &why)) << c.file;
    EXPECT_TRUE(contains(why, c.says)) << c.file << ": " << why;
    if (!c.text) {
      EXPECT_TRUE(contains(why, c.file)) << why;
    }
  }
}

// Two chips of one name with neither a bus device, a device-tree node nor a
// label (as a virtual device sits): when one goes, its channels give no
// reading, however long, while the other reads on.
TEST(IioConversionGuard, ADeviceKnownByNameOnlyIsNotTakenForAnotherOfThatName) {
  Tree tree;
  for (int n : {0, 1}) {
    tree.add_device(n, {"", "", "dummy", ""});
    tree.set_raw(n, "voltage0", 0);
  }
  tree.set_raw(0, "voltage0", 255);
  tree.set_raw(1, "voltage0", 7);
  IioOptions options;
  options.sysfs = tree.root();
  options.bits = {8, false};
  options.log = [](const std::string&) {};
  std::string why;
  auto card =
      IioCard::open("iio:device0/voltage0,iio:device1/voltage0", options, TriggerMode::kOff, &why);
  ASSERT_TRUE(card) << why;
  EXPECT_EQ(card->read(0, kT0), 255);
  EXPECT_EQ(card->read(1, kT0), 7);
  tree.remove_device(0);
  for (int64_t t = kT0 + kSecond + 1; t <= kT0 + 5 * kSecond; t += kSecond / 2) {
    EXPECT_EQ(card->read(0, t), std::nullopt) << (t - kT0) << " us";
    EXPECT_EQ(card->read(1, t), 7);
  }
  EXPECT_EQ(card->device_node(0), "");
  EXPECT_EQ(card->device_node(1), "iio:device1");
}

TEST(IioType, ParsesSignAndRealBits) {
  struct Case {
    const char* text;
    bool ok, is_signed;
    int bits;
  } cases[] = {
      {"be:s12/16>>4", true, true, 12},   {"le:u12/16>>4", true, false, 12},
      {"le:s16/16>>0", true, true, 16},   {"le:u10/16X2>>6", true, false, 10},
      {"be:S24/32>>8", true, true, 24},   {"le:u12/16", false, false, 0},
      {"xe:u12/16>>4", false, false, 0},  {"le:x12/16>>4", false, false, 0},
      {"le:u17/16>>0", false, false, 0},  {"le:u12/16>>5", false, false, 0},
      {"le:u12/16>>4 ", false, false, 0}, {"", false, false, 0},
  };
  for (const Case& c : cases) {
    bool is_signed = false;
    int bits = 0;
    EXPECT_EQ(tivand::parse_iio_type(c.text, &is_signed, &bits), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(is_signed, c.is_signed) << c.text;
      EXPECT_EQ(bits, c.bits) << c.text;
    }
  }
}

TEST(IioChannelId, NamesAsTheKernelBuildsThem) {
  struct Case {
    const char* text;
    bool ok;
    const char* own_scale;
    const char* type_scale;
  } cases[] = {
      {"voltage3", true, "in_voltage3_scale", "in_voltage_scale"},
      {"voltage0-voltage1", true, "in_voltage0-voltage1_scale", "in_voltage-voltage_scale"},
      {"voltage0_vccint", true, "in_voltage0_vccint_scale", "in_voltage_scale"},
      {"current3", true, "in_current3_scale", "in_current_scale"},
      {"voltage", true, "in_voltage_scale", "in_scale"},  // no number: the type's own
      {"temp_shorted", true, "in_temp_shorted_scale", "in_temp_scale"},
      {"madc", false, "", ""},
      {"voltage0-current1", false, "", ""},
      {"voltage0_", false, "", ""},
      {"Voltage0", false, "", ""},
  };
  for (const Case& c : cases) {
    tivand::IioChannelId id;
    ASSERT_EQ(tivand::parse_channel_id(c.text, &id), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(id.text(), c.text);
    const auto forms = id.attr_forms("scale");
    ASSERT_EQ(forms.size(), id.indexed() || !id.ext.empty() ? 4u : 3u) << c.text;
    EXPECT_EQ(forms[0], c.own_scale);
    EXPECT_EQ(forms[1], c.type_scale);
    EXPECT_EQ(forms.end()[-2], "in_scale");
    EXPECT_EQ(forms.back(), "scale");
  }
}

}  // namespace
