// The IIO card on fake sysfs trees: which channels it takes, how raw values
// become 8 bits, what it refuses at load, and a device that fails, goes and
// comes back.
#include "tivand/iio_card.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "contract/control.h"
#include "contract/protocol.h"
#include "tests/tivand/iio_fixture.h"
#include "tivand/server.h"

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

class IioCardTest : public ::testing::Test {
 protected:
  std::unique_ptr<IioCard> open(const std::string& spec, std::string* why = nullptr) {
    options.sysfs = tree.root();
    options.log = [this](const std::string& line) { logged.push_back(line); };
    std::string ignored;
    return IioCard::open(spec, options, TriggerMode::kOff, why ? why : &ignored);
  }
  void range(double lo, double hi) {
    options.range_lo = lo;
    options.range_hi = hi;
  }

  Tree tree;
  IioOptions options;
  std::vector<std::string> logged;
};

TEST_F(IioCardTest, WholeDeviceTakesItsSingleEndedChannelsInOrder) {
  tree.add_mcp3008(0);
  tree.write(0, "in_voltage10_raw", "5\n");  // 10 after 7, not after 1
  options.bits = 10;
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

TEST_F(IioCardTest, FullScaleConversionAtTheEndsAndTheMiddle) {
  tree.add_ads1115(0);  // signed 16 bits from its type
  tree.add_soc_adc(1);  // unsigned 12 bits from its type, shifted in the buffer
  tree.add_mcp3008(2);  // no type: --bits
  options.bits = 10;
  auto card = open("ads1115/voltage0,ads1115/voltage0-voltage1,soc-adc/voltage2,mcp3008/voltage7");
  ASSERT_TRUE(card);
  struct Case {
    int channel, node;
    const char* source;
    long long raw;
    int want;
  } cases[] = {
      {0, 0, "voltage0", 0, 0},
      {0, 0, "voltage0", 16384, 128},
      {0, 0, "voltage0", 32767, 255},
      {0, 0, "voltage0", -5, 0},
      {1, 0, "voltage0-voltage1", -32768, 0},
      {1, 0, "voltage0-voltage1", 32767, 255},
      {2, 1, "voltage2", 0, 0},
      {2, 1, "voltage2", 2048, 128},
      {2, 1, "voltage2", 4095, 255},
      {3, 2, "voltage7", 1023, 255},
      {3, 2, "voltage7", 511, 127},
  };
  for (const Case& c : cases) {
    tree.set_raw(c.node, c.source, c.raw);
    EXPECT_EQ(card->read(c.channel, kT0), c.want) << c.source << " raw " << c.raw;
  }
}

TEST_F(IioCardTest, RangeConversionUsesOwnOrSharedScaleAndOffset) {
  tree.add_ads1115(0);  // per-channel scales, voltage2's differs
  tree.add_mcp3008(1);  // one shared scale
  tree.write(1, "in_voltage3_offset", "-100\n");
  range(0, 3.3);
  auto card = open(
      "ads1115/voltage0,ads1115/voltage2,mcp3008/voltage0,mcp3008/voltage3,"
      "ads1115/voltage0-voltage1");
  ASSERT_TRUE(card);
  struct Case {
    int channel, node;
    const char* source;
    long long raw;
    int want;
  } cases[] = {
      // 0.125 mV a count: 3.3 V at 26400, 1.65 V at 13200.
      {0, 0, "voltage0", 0, 0},
      {0, 0, "voltage0", 13200, 128},  // 127.5 rounds up
      {0, 0, "voltage0", 26400, 255},
      {0, 0, "voltage0", 32767, 255},  // above the span: clamped
      {0, 0, "voltage0", -32768, 0},   // below it
      // voltage2's own 0.0625 mV: the same count is half the voltage.
      {1, 0, "voltage2", 26400, 128},
      // The shared 3.2258 mV: 1023 counts are 3.3 V.
      {2, 1, "voltage0", 1023, 255},
      {2, 1, "voltage0", 0, 0},
      {2, 1, "voltage0", 512, 128},
      // Its own offset of -100 counts.
      {3, 1, "voltage3", 100, 0},
      {3, 1, "voltage3", 1123, 255},
      // A differential pair.
      {4, 0, "voltage0-voltage1", 13200, 128},
      {4, 0, "voltage0-voltage1", -13200, 0},
  };
  for (const Case& c : cases) {
    tree.set_raw(c.node, c.source, c.raw);
    EXPECT_EQ(card->read(c.channel, kT0), c.want) << c.source << " raw " << c.raw;
  }
  // A span of either sign.
  range(-4.096, 4.096);
  auto bipolar = open("ads1115/voltage0-voltage1");
  ASSERT_TRUE(bipolar);
  for (auto [raw, want] : {std::pair{-32768LL, 0}, std::pair{0LL, 128}, std::pair{32767LL, 255}}) {
    tree.set_raw(0, "voltage0-voltage1", raw);
    EXPECT_EQ(bipolar->read(0, kT0), want) << raw;
  }
  EXPECT_TRUE(contains(bipolar->status_detail(),
                       "(raw + 0) x 0.125 mV, -4.096..4.096 V, last 32767 -> 255"))
      << bipolar->status_detail();
  // With --range the card knows each channel's span, and the status tells it.
  const std::vector<contract::Span> spans = bipolar->spans();
  ASSERT_EQ(spans.size(), 16u);
  EXPECT_EQ(spans[0].lo, -4.096);
  EXPECT_EQ(spans[15].hi, 4.096);
  const std::string status = tivand::status_text(*bipolar, tivand::CallCounters{});
  EXPECT_EQ(contract::spans_in_status(status).substr(0, 25), "-4.096:4.096,-4.096:4.096");
}

TEST_F(IioCardTest, RefusesWhatItCannotWorkOutNamingTheFile) {
  tree.add_mcp3008(0);
  tree.add_soc_adc(1);
  tree.add_soc_adc(2);  // a second device of the same name
  tree.add_ads1115(3, "front-panel");
  tree.write(1, "scan_elements/in_voltage1_type", "le:q12/16\n");
  struct Case {
    const char* spec;
    bool range;
    const char* says;
  } cases[] = {
      {"mcp3008", false, "scan_elements/in_voltage0_type is missing; give --bits N"},
      {"mcp3008/voltage9", true, "in_voltage9_raw"},
      {"nosuch", false, "no IIO device named \"nosuch\""},
      {"nosuch", false, "iio:device0 (mcp3008)"},
      {"soc-adc", false, "shared by iio:device1, iio:device2"},
      {"iio:device1/voltage1", false, "bad type \"le:q12/16\""},
      {"ads1115/voltage0-voltage9", true, "in_voltage0-voltage9_raw"},
      {"mcp3008/current0", false, "bad source \"mcp3008/current0\""},
      {"mcp3008/voltage0,,mcp3008/voltage1", false, "bad source \"\""},
      {"", false, "names no device"},
  };
  for (const Case& c : cases) {
    options = IioOptions();
    if (c.range) range(0, 5);
    std::string why;
    EXPECT_FALSE(open(c.spec, &why)) << c.spec;
    EXPECT_TRUE(contains(why, c.says)) << c.spec << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
  // A missing scale, only needed for a range.
  tree.remove(0, "in_voltage_scale");
  range(0, 5);
  std::string why;
  EXPECT_FALSE(open("mcp3008/voltage0", &why));
  EXPECT_TRUE(contains(why, "in_voltage0_scale, " + tree.node_dir(0) + "/in_voltage_scale")) << why;
  options = IioOptions();
  options.sysfs = tree.root() + "/nothing";
  EXPECT_FALSE(IioCard::open("mcp3008", options, TriggerMode::kOff, &why));
  EXPECT_TRUE(contains(why, "/nothing/bus/iio/devices does not exist")) << why;
}

TEST_F(IioCardTest, FindsADeviceByLabelOrNumber) {
  tree.add_soc_adc(1);
  tree.add_soc_adc(2);
  tree.add_ads1115(3, "front-panel");
  auto by_label = open("front-panel");
  ASSERT_TRUE(by_label);
  EXPECT_EQ(by_label->device_node(0), "iio:device3");
  auto by_number = open("iio:device2/voltage1");
  ASSERT_TRUE(by_number);
  EXPECT_EQ(by_number->device_node(0), "iio:device2");
  tree.set_raw(2, "voltage1", 4095);
  EXPECT_EQ(by_number->read(0, kT0), 255);
}

TEST_F(IioCardTest, ADeviceThatGoesGivesNoReadingAndIsFoundAgainUnderANewNumber) {
  tree.add_mcp3008(0);
  tree.add_ads1115(1);
  options.bits = 10;
  auto card = open("mcp3008/voltage0,ads1115/voltage0");
  ASSERT_TRUE(card);
  tree.set_raw(0, "voltage0", 1023);
  EXPECT_EQ(card->read(0, kT0), 255);
  tree.set_raw(0, "voltage0", 0);
  EXPECT_EQ(card->read(0, kT0 + 1000), 0);  // the same open file, read again

  tree.remove_device(0);
  // Within the second since the last check the old file still answers; the
  // check after it finds the device gone.
  EXPECT_EQ(card->read(0, kT0 + kSecond + 1), std::nullopt);
  EXPECT_EQ(card->device_node(0), "");
  EXPECT_EQ(card->disappearances(0), 1u);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(contains(logged[0], "IIO device mcp3008 (iio:device0) is gone")) << logged[0];
  EXPECT_EQ(card->read(1, kT0 + kSecond + 2), 0);  // the other device reads on

  tree.add_mcp3008(4);
  tree.set_raw(4, "voltage0", 1023);
  // No search within a second of the last one.
  EXPECT_EQ(card->read(0, kT0 + kSecond + 500'000), std::nullopt);
  EXPECT_EQ(card->read(0, kT0 + 2 * kSecond + 2), 255);
  EXPECT_EQ(card->device_node(0), "iio:device4");
  EXPECT_EQ(card->read_errors(0), 2u);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_TRUE(contains(logged[1], "IIO device mcp3008 is back as iio:device4")) << logged[1];

  // A raw file replaced by another (a new device under the same number).
  std::string raw = tree.node_dir(4) + "/in_voltage0_raw";
  std::ofstream(raw + ".new") << "7\n";
  std::rename((raw + ".new").c_str(), raw.c_str());
  EXPECT_EQ(card->read(0, kT0 + 3 * kSecond + 3), std::nullopt);
  EXPECT_EQ(card->disappearances(0), 2u);
  EXPECT_EQ(card->read(0, kT0 + 4 * kSecond + 4), 2);  // 7 * 255 / 1023
  EXPECT_TRUE(contains(card->status_detail(), "3 read errors, 2 disappearances"))
      << card->status_detail();
}

TEST_F(IioCardTest, TwoChipsOfOneNameMakeOneCardAndEachIsFoundAgain) {
  tree.add_mcp3008(0);
  tree.add_mcp3008(1);
  options.bits = 10;
  std::string why;
  EXPECT_FALSE(open("mcp3008", &why));
  EXPECT_TRUE(contains(why, "shared by iio:device0, iio:device1")) << why;
  auto card = open("iio:device0,iio:device1", &why);
  ASSERT_TRUE(card) << why;
  tree.set_raw(0, "voltage7", 1023);
  tree.set_raw(1, "voltage0", 1023);
  EXPECT_EQ(card->read(7, kT0), 255);
  EXPECT_EQ(card->read(8, kT0), 255);
  EXPECT_EQ(card->read(9, kT0), 0);
  EXPECT_EQ(card->device_node(15), "iio:device1");

  // The second chip comes back under a new number while the first stays:
  // the one the card already holds is not taken for it.
  tree.remove_device(1);
  EXPECT_EQ(card->read(8, kT0 + kSecond), std::nullopt);
  tree.add_mcp3008(2);
  tree.set_raw(2, "voltage0", 1023);
  EXPECT_EQ(card->read(8, kT0 + 2 * kSecond + 1), 255);
  EXPECT_EQ(card->device_node(8), "iio:device2");
  EXPECT_EQ(card->device_node(0), "iio:device0");

  // Too many channels named.
  EXPECT_FALSE(open("iio:device0,iio:device2,iio:device0/voltage0", &why));
  EXPECT_TRUE(contains(why, "names 17 channels; the card has 16")) << why;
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

TEST_F(IioCardTest, AFailedReadIsTriedOnceMoreThenAnsweredWithTheCarryFlag) {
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
  uint16_t regs[8] = {TIVAN_READ, 0, 0x1234, DRIVER_SIGNATURE, 0, 0, 0, 0};
  tivand::CallCounters counters;
  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[REG_CFLAG] & CARRY_FLAG, CARRY_FLAG);
  EXPECT_EQ(regs[REG_CX], 0x1234);  // as sent: no made-up reading
  EXPECT_EQ(counters.no_reading, 1u);
  EXPECT_EQ(card->read_errors(0), 1u);

  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[REG_CFLAG] & CARRY_FLAG, 0);
  EXPECT_EQ(regs[REG_CX], 0x12FF);

  // ENODEV: the device is gone at once.
  failures = {ENODEV};
  EXPECT_EQ(card->read(0, kT0), std::nullopt);
  EXPECT_EQ(card->device_node(0), "");
  EXPECT_EQ(card->disappearances(0), 1u);
  EXPECT_EQ(card->read(0, kT0 + kSecond), 255);  // found again where it is
  EXPECT_EQ(card->device_node(0), "iio:device0");

  // A file that does not hold a number.
  tree.write(0, "in_voltage0_raw", "busy\n");
  EXPECT_EQ(card->read(0, kT0 + kSecond), std::nullopt);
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

}  // namespace
