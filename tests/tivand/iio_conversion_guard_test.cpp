// The IIO card never answers with a value it cannot vouch for: a scale or an
// offset it cannot read or use is refused at load, and a device known by
// its name alone that went is never answered from another of that name.
#include <gtest/gtest.h>

#include "tests/tivand/iio_fixture.h"
#include "tivand/iio_card.h"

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
    Tree tree;
    tree.add_mcp3008(0);
    if (c.text)
      tree.write(0, c.file, c.text);
    else
      tree.make_fifo(0, c.file);
    IioOptions options;
    options.sysfs = tree.root();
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

}  // namespace
