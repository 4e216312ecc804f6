// The card back ends: the simulated card's readings and trigger input, and
// the load options that choose a card.
#include "tivand/card.h"

#include <gtest/gtest.h>

#include <bitset>

#include "tivand/card_options.h"

namespace {

using tivand::TriggerMode;

// Times here count microseconds, so a second is 1,000,000. The products with it need 64 bits:
// 1,766,400,000 seconds come to about 1.77e15.
constexpr int64_t kSecond = 1'000'000;

// Each start is followed for 15 s in steps of 1 ms, 15,000 samples in all. A value held for less
// than one step could be missed, so this also asks the ramp to move slowly enough to be seen.
TEST(SimCard, ChannelZeroPassesEveryValueWithinAny15Seconds) {
  // Start times of either sign of the ramp, and a real local time.
  for (int64_t start : {int64_t{0}, 3 * kSecond + 7, 9 * kSecond + 123457,
                        int64_t{1'766'400'000} * kSecond + 4321}) {
    // One bit for each 8-bit value. set() throws std::out_of_range for a position past 255, and a
    // negative reading converts to a huge position, so a reading out of range fails the test too.
    std::bitset<256> seen;
    for (int64_t t = start; t < start + 15 * kSecond; t += 1000)
      seen.set(tivand::sim_reading(0, t));
    EXPECT_TRUE(seen.all()) << "start " << start << ": " << seen.count() << " values";
  }
}

TEST(SimCard, OtherChannelsMoveAndDiffer) {
  const int64_t start = int64_t{1'766'400'000} * kSecond;
  int lo[16], hi[16];
  // The extremes start crossed over, so the first reading of a channel replaces both and an
  // untouched channel would show a negative span.
  for (int c = 1; c < 16; ++c) lo[c] = 255, hi[c] = 0;
  int distinct_moments = 0;
  // 120 s in steps of 100 ms give 1,200 moments. More than 1,000 of them must show at least 8
  // different values among the 15 channels; channels moving together would give one value at a
  // moment.
  for (int64_t t = start; t < start + 120 * kSecond; t += 100'000) {
    std::bitset<256> at_once;
    for (int c = 1; c < 16; ++c) {
      int v = tivand::sim_reading(c, t);
      lo[c] = std::min(lo[c], v);
      hi[c] = std::max(hi[c], v);
      at_once.set(v);
    }
    if (at_once.count() >= 8) ++distinct_moments;
  }
  for (int c = 1; c < 16; ++c) EXPECT_GT(hi[c] - lo[c], 60) << "channel " << c;
  EXPECT_GT(distinct_moments, 1000);  // the channels do not move in step
}

TEST(SimCard, TriggerCyclesOneSecondInTen) {
  tivand::SimCard card;
  const int64_t start = int64_t{1'766'400'003} * kSecond + 500;
  int on = 0;
  // 100 s span ten whole cycles, so the count of on samples does not depend on the second the run
  // starts in: 10 seconds on, with 100 samples in each, make 1,000.
  for (int64_t t = start; t < start + 100 * kSecond; t += 10'000) {
    bool now_on = card.trigger_on(t);
    on += now_on;
    EXPECT_EQ(now_on, (t / kSecond) % 10 == 0) << t;
  }
  EXPECT_EQ(on, 1000);  // 10 % of 10000 samples

  std::string why;
  ASSERT_TRUE(card.set_trigger(TriggerMode::kOn, &why)) << why;
  // The start lies in a second ending in 3, so this one ends in 8, where the cycle would be off.
  // Only the set mode can make it on.
  EXPECT_TRUE(card.trigger_on(start + 5 * kSecond));
  ASSERT_TRUE(card.set_trigger(TriggerMode::kOff, &why)) << why;
  EXPECT_FALSE(card.trigger_on(start - 3 * kSecond));  // a second that cycles on
  EXPECT_EQ(card.trigger_mode(), TriggerMode::kOff);
}

// A program shown the readings is woken when they may change: no change of
// channel 0 or of the cycling trigger comes before the time told, and that
// time is never far.
TEST(SimCard, TellsWhenChannelZeroOrItsTriggerMayChangeNext) {
  tivand::SimCard card;
  const int64_t start = int64_t{1'766'400'003} * kSecond + 500;
  // A second is not a whole number of 3,917 µs steps, so the samples fall at shifting points
  // within it. The 13 s run from a second ending in 3 past the one ending in 0, and so cross both
  // edges of the trigger.
  for (int64_t t = start; t < start + 13 * kSecond; t += 3'917) {
    const int64_t next = card.next_change_us(0, t);
    ASSERT_GT(next, t);
    EXPECT_LE(next - t, 23'438) << t;
    // next - 1 is the last microsecond before the time told, and must still show what t showed.
    // Nothing asks for a change at next itself: waking early is allowed, waking late is not.
    EXPECT_EQ(tivand::sim_reading(0, next - 1), tivand::sim_reading(0, t)) << t;
    EXPECT_EQ(card.trigger_on(next - 1), card.trigger_on(t)) << t;
  }
  // A fixed card with a set trigger never changes; a cycle does each second.
  const uint8_t values[16] = {};
  // INT64_MAX stands for no change ahead. The cycling card names the next whole second, here the
  // one ending in 4, although its trigger stays off until the one ending in 0.
  EXPECT_EQ(tivand::FixedCard(values, TriggerMode::kOn).next_change_us(0, start), INT64_MAX);
  EXPECT_EQ(tivand::FixedCard(values, TriggerMode::kCycle).next_change_us(0, start),
            (start / kSecond + 1) * kSecond);
}

TEST(MakeCard, AcceptsSimAndFixedCards) {
  std::string why;
  // With no trigger given, the card picks its own: the simulated card cycles, a fixed one is off.
  auto sim = tivand::make_card("sim", std::nullopt, &why);
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->describe(), "sim");
  EXPECT_EQ(sim->trigger_mode(), TriggerMode::kCycle);

  auto one = tivand::make_card("fixed:7", std::nullopt, &why);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->trigger_mode(), TriggerMode::kOff);
  // A single value serves all 16 channels.
  for (int c = 0; c < 16; ++c) EXPECT_EQ(one->read(c, 0), 7);

  // Sixteen values go to the channels in order, and the trigger passed in replaces the default
  // off.
  auto each =
      tivand::make_card("fixed:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255", TriggerMode::kOn, &why);
  ASSERT_TRUE(each);
  EXPECT_EQ(each->read(3, 0), 3);
  EXPECT_EQ(each->read(15, 0), 255);
  EXPECT_TRUE(each->trigger_on(0));
  EXPECT_EQ(each->describe(), "fixed:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255");
}

TEST(MakeCard, RefusesBadNamesWithAReason) {
  // A fixed card takes either 1 or 16 plain decimal values from 0 to 255. The list tries counts of
  // 2 and 17, an empty item at either end, a space, a sign and a hex prefix.
  const char* bad[] = {
      "",
      "simulated",
      "fixed",
      "fixed:",
      "fixed:256",
      "fixed:-1",
      "fixed:a",
      "fixed: 7",
      "fixed:0x10",
      "fixed:1,2",
      "fixed:7,",
      "fixed:,7",
      "fixed:1000",
      "fixed:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17",
      "fixed:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,",
  };
  for (const char* name : bad) {
    // A fresh string for each name, so that a reason left by the one before cannot pass for this
    // one's.
    std::string why;
    EXPECT_FALSE(tivand::make_card(name, std::nullopt, &why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
}

TEST(MakeCard, TriggerNames) {
  TriggerMode m;
  for (auto [text, mode] : {std::pair{"on", TriggerMode::kOn}, std::pair{"off", TriggerMode::kOff},
                            std::pair{"cycle", TriggerMode::kCycle}}) {
    // Parsing and naming must undo each other, so a mode can be printed and read back.
    ASSERT_TRUE(tivand::parse_trigger(text, &m));
    EXPECT_EQ(m, mode);
    EXPECT_STREQ(tivand::trigger_name(mode), text);
  }
  EXPECT_FALSE(tivand::parse_trigger("ON", &m));
  EXPECT_FALSE(tivand::parse_trigger("", &m));
}

TEST(CardOptions, TakesGoodValues) {
  // One object takes the options in turn, as a command line would fill it, so a later value
  // replaces an earlier one of the same option.
  tivand::CardOptions o;
  std::string why;
  for (auto [name, value] : {std::pair{"--range", "-10:10"}, std::pair{"--bits", "10"},
                             std::pair{"--sysfs", "/tmp"}, std::pair{"--trigger", "on"},
                             std::pair{"--replay-pace", "rows"}, std::pair{"--card", "iio:x"},
                             std::pair{"--scan-interval", "0"}, std::pair{"--max-age", "0.5"}}) {
    ASSERT_TRUE(tivand::is_card_option(name));
    EXPECT_TRUE(tivand::parse_card_option(name, value, &o, &why)) << name << " " << why;
  }
  ASSERT_TRUE(o.range);
  EXPECT_EQ(o.range->lo, -10.0);
  EXPECT_EQ(o.range->hi, 10.0);
  EXPECT_EQ(o.bits.bits, 10);
  EXPECT_FALSE(o.bits.is_signed);
  EXPECT_EQ(o.sysfs, "/tmp");
  EXPECT_EQ(o.trigger, TriggerMode::kOn);
  EXPECT_EQ(o.pace, tivand::ReplayPace::kRows);
  EXPECT_EQ(o.scan_interval_us, 0);
  // Seconds on the command line are kept as microseconds: 0.5 becomes 500,000. A scan interval of
  // 0 is accepted, whereas a maximum age of 0 is refused.
  EXPECT_EQ(o.max_age_us, 500000);
  ASSERT_TRUE(tivand::parse_card_option("--range", "0.5:3.3", &o, &why));
  EXPECT_EQ(o.range->lo, 0.5);
  ASSERT_TRUE(tivand::parse_card_option("--bits", "s18", &o, &why));
  EXPECT_EQ(o.bits.bits, 18);
  EXPECT_TRUE(o.bits.is_signed);
  // The last trigger given counts.
  ASSERT_TRUE(tivand::parse_card_option("--trigger", "file:/tmp/t:active-low", &o, &why));
  // A trigger read from a source clears the mode set by the earlier "on", so the two are not both
  // in force. The active-low ending is split off and does not stay in the path.
  EXPECT_FALSE(o.trigger);
  ASSERT_TRUE(o.trigger_source);
  EXPECT_EQ(o.trigger_source->path, "/tmp/t");
  EXPECT_FALSE(tivand::is_card_option("--status"));
}

TEST(CardOptions, RefusesBadValuesInOneLineSayingWhatWouldDo) {
  // The field says holds a piece of the message that must appear, not the whole text. Some ranges
  // are in order and still refused: -1e308:1e308 has a width beyond what a double can hold, and
  // 1:1.0000000001 has almost none.
  struct Case {
    const char* name;
    const char* value;
    const char* says;
  } cases[] = {
      {"--range", "5:0", "LO below HI"},
      {"--range", "5:5", "LO below HI"},
      {"--range", "a:5", "e.g. 0:5"},
      {"--range", "", "LO:HI"},
      {"--range", "0:", "LO:HI"},
      {"--range", "5", "LO:HI"},
      {"--range", "0:5:7", "LO:HI"},
      {"--range", "0:inf", "LO:HI"},
      {"--range", "-1e308:1e308", "out of reason"},
      {"--range", "0:2e6", "out of reason"},
      {"--range", "1:1.0000000001", "out of reason"},
      {"--bits", "0", "1 to 32"},
      {"--bits", "s1", "sN signed"},
      {"--bits", "s", "sN signed"},
      {"--bits", "u12", "sN signed"},
      {"--bits", "33", "1 to 32"},
      {"--bits", "ten", "1 to 32"},
      {"--bits", "-4", "1 to 32"},
      {"--sysfs", "/nonexistent/sys", "bus/iio/devices"},
      {"--sysfs", "/etc/hostname", "a folder"},
      {"--trigger", "maybe", "on, off or cycle"},
      {"--trigger", "gpio:gpiochip0", "gpio:CHIP:LINE"},
      {"--trigger", "file:", "file:PATH"},
      {"--replay-pace", "fast", "rows"},
      {"--scan-interval", "-1", "0 to 3600"},
      {"--scan-interval", "3601", "0 to 3600"},
      {"--scan-interval", "nan", "0 to 3600"},
      {"--scan-interval", "0x10", "0 to 3600"},  // not 16 s
      {"--scan-interval", "1e-1", "0 to 3600"},
      {"--scan-interval", "+1", "0 to 3600"},
      {"--scan-interval", "1.2.3", "0 to 3600"},
      {"--max-age", ".", "above 0"},
      {"--max-age", "0", "above 0"},
      {"--max-age", "0.0000001", "above 0"},  // no microsecond: every reading too old
      {"--max-age", "1h", "above 0"},
      {"--card", "", "sim, fixed:V, iio:DEV or replay:FILE"},
  };
  for (const Case& c : cases) {
    tivand::CardOptions o;
    std::string why;
    EXPECT_FALSE(tivand::parse_card_option(c.name, c.value, &o, &why)) << c.name << " " << c.value;
    EXPECT_TRUE(why.find(c.says) != std::string::npos) << c.name << " " << c.value << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST(CardOptions, RefusesOptionsThatDoNotFitTheCard) {
  // Each value here parses on its own; the refusal comes from make_card, which sees the card and
  // its options together. A null value means the card name alone is at fault.
  struct Case {
    const char* card;
    const char* name;
    const char* value;
    const char* says;
  } cases[] = {
      {"sim", "--range", "0:5", "--range applies to an iio: card only"},
      {"fixed:1", "--bits", "10", "--bits applies to an iio: card only"},
      {"sim", "--sysfs", "/tmp", "--sysfs applies to an iio: card only"},
      {"sim", "--scan-interval", "1", "--scan-interval applies to an iio: card only"},
      {"fixed:1", "--max-age", "1", "--max-age applies to an iio: card only"},
      {"iio:adc", "--replay-pace", "rows", "--replay-pace applies to a replay: card only"},
      // Every reading too old before the next scan (the default --max-age is 2 s).
      {"iio:adc", "--scan-interval", "2", "--max-age (2 s) must be longer than --scan-interval"},
      {"real", "--bits", nullptr, "(use sim, fixed:V, fixed:V0,...,V15, iio:DEV"},
      {"replay:", "--bits", nullptr, "names no file"},
  };
  for (const Case& c : cases) {
    tivand::CardOptions o;
    std::string why;
    // Parsing accepts even "real" and "replay:", since the name is judged only when the card is
    // made.
    ASSERT_TRUE(tivand::parse_card_option("--card", c.card, &o, &why));
    if (c.value) {
      ASSERT_TRUE(tivand::parse_card_option(c.name, c.value, &o, &why)) << why;
    }
    EXPECT_FALSE(tivand::make_card(o, &why)) << c.card;
    EXPECT_TRUE(why.find(c.says) != std::string::npos) << c.card << ": " << why;
  }
  // The simple cards still come through the options.
  tivand::CardOptions o;
  std::string why;
  // Options left untouched give the simulated card with its cycling trigger.
  auto sim = tivand::make_card(o, &why);
  ASSERT_TRUE(sim) << why;
  EXPECT_EQ(sim->trigger_mode(), TriggerMode::kCycle);
  ASSERT_TRUE(sim->set_trigger(TriggerMode::kOn, &why));
  // The status tells the mode in force now, after the change, not the one the card was made with.
  EXPECT_EQ(sim->status_detail(), "trigger on");
}

}  // namespace
