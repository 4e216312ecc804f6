// The hardware trigger inputs: their names, a file read with one pread per
// query, a GPIO line behind a fake, the refusals, and how a card answers with
// one attached.
#include "tivand/trigger_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "contract/protocol.h"
#include "tivand/card_options.h"

namespace {

using tivand::TriggerSpec;

constexpr int64_t kT0 = int64_t{1'766'400'000} * 1'000'000;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class TempFile {
 public:
  TempFile() {
    char tmpl[] = "/tmp/tivan-trigger-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    path_ = tmpl;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  void write(const std::string& text) const { std::ofstream(path_, std::ios::trunc) << text; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(TriggerSpec, ParsesGpioAndFileNames) {
  struct Case {
    const char* text;
    TriggerSpec::Kind kind;
    const char* chip;
    unsigned line;
    const char* path;
    bool active_low;
    tivand::GpioBias bias = tivand::GpioBias::kAsIs;
  } good[] = {
      {"gpio:gpiochip0:17", TriggerSpec::kGpio, "gpiochip0", 17, "", false},
      {"gpio:pinctrl-bcm2835:4:active-low", TriggerSpec::kGpio, "pinctrl-bcm2835", 4, "", true},
      {"file:/sys/class/gpio/gpio17/value", TriggerSpec::kFile, "", 0,
       "/sys/class/gpio/gpio17/value", false},
      {"file:/tmp/a:b:active-low", TriggerSpec::kFile, "", 0, "/tmp/a:b", true},
      {"gpio:gpiochip0:17:active-low:pull-up", TriggerSpec::kGpio, "gpiochip0", 17, "", true,
       tivand::GpioBias::kPullUp},
      {"gpio:gpiochip0:17:pull-down:active-low", TriggerSpec::kGpio, "gpiochip0", 17, "", true,
       tivand::GpioBias::kPullDown},
      {"gpio:gpiochip4:3:bias-off", TriggerSpec::kGpio, "gpiochip4", 3, "", false,
       tivand::GpioBias::kDisabled},
      {"file:/tmp/x:pull-up", TriggerSpec::kFile, "", 0, "/tmp/x:pull-up", false},
  };
  for (const Case& c : good) {
    TriggerSpec s;
    std::string why;
    ASSERT_TRUE(tivand::parse_trigger_source(c.text, &s, &why)) << c.text << ": " << why;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.chip, c.chip) << c.text;
    EXPECT_EQ(s.line, c.line) << c.text;
    EXPECT_EQ(s.path, c.path) << c.text;
    EXPECT_EQ(s.active_low, c.active_low) << c.text;
    EXPECT_EQ(s.bias, c.bias) << c.text;
  }
  for (const char* bad :
       {"gpio:", "gpio:gpiochip0", "gpio:gpiochip0:", "gpio::4", "gpio:gpiochip0:x",
        "gpio:gpiochip0:-1", "gpio:gpiochip0:4:active-high", "gpio:gpiochip0:4:pull-up:pull-down",
        "gpio:gpiochip0:4:active-low:active-low", "gpio:gpiochip0:pull-up",
        "file:", "file::active-low"}) {
    TriggerSpec s;
    std::string why;
    EXPECT_FALSE(tivand::parse_trigger_source(bad, &s, &why)) << bad;
    EXPECT_TRUE(contains(why, "use ")) << bad << ": " << why;
  }
}

// The state comes from the file's change notifications, taken as the
// serving loop takes them, not from a read per query; a file found between
// its writer's truncate and write is as it was.
TEST(FileTrigger, TakesItsStateFromEachChange) {
  for (bool active_low : {false, true}) {
    TempFile f;
    f.write("1\n");
    tivand::FileTrigger t(f.path(), active_low, "file:" + f.path());
    std::string why;
    ASSERT_TRUE(t.open(&why)) << why;
    ASSERT_GE(t.event_fd(), 0);
    EXPECT_EQ(t.active(kT0), !active_low);
    f.write("0\n");
    EXPECT_EQ(t.active(kT0), !active_low);  // its notification not taken yet
    t.take_events(kT0);
    EXPECT_EQ(t.active(kT0), active_low);
    f.write("");  // truncated, not yet written
    t.take_events(kT0);
    EXPECT_EQ(t.active(kT0), active_low);
    f.write("x");
    t.take_events(kT0);
    EXPECT_EQ(t.active(kT0), std::nullopt);
    EXPECT_EQ(t.active(kT0 + 2'000'000), std::nullopt);
    // The last state read was the 0.
    EXPECT_TRUE(
        contains(t.status_detail(), active_low ? ": on, 2 read errors" : ": off, 2 read errors"))
        << t.status_detail();
    f.write("1\n");
    t.take_events(kT0);
    EXPECT_EQ(t.active(kT0 + 2'100'000), !active_low);
  }
}

TEST(FileTrigger, PicksUpAFileReplacedByRename) {
  TempFile f, next;
  f.write("1\n");
  tivand::FileTrigger t(f.path(), false, "file:" + f.path());
  std::string why;
  ASSERT_TRUE(t.open(&why)) << why;
  EXPECT_EQ(t.active(kT0), true);
  next.write("0\n");
  ASSERT_EQ(std::rename(next.path().c_str(), f.path().c_str()), 0);
  // Within the second the open file is still the old one; after it, the new.
  EXPECT_EQ(t.active(kT0 + 500'000), true);
  EXPECT_EQ(t.active(kT0 + 1'000'000), false);
  next.write("1\n");
  ASSERT_EQ(std::rename(next.path().c_str(), f.path().c_str()), 0);
  EXPECT_EQ(t.active(kT0 + 2'000'000), true);
  EXPECT_TRUE(contains(t.status_detail(), ": on, 0 read errors")) << t.status_detail();
}

TEST(FileTrigger, RefusesAFifoWithoutHanging) {
  TempFile f;
  std::filesystem::remove(f.path());
  ASSERT_EQ(mkfifo(f.path().c_str(), 0600), 0);
  TriggerSpec spec;
  std::string why;
  ASSERT_TRUE(tivand::parse_trigger_source("file:" + f.path(), &spec, &why));
  EXPECT_FALSE(tivand::make_trigger_source(spec, &why));
  EXPECT_TRUE(contains(why, "not a regular file")) << why;
  // Nor a device.
  ASSERT_TRUE(tivand::parse_trigger_source("file:/dev/zero", &spec, &why));
  EXPECT_FALSE(tivand::make_trigger_source(spec, &why));
  EXPECT_TRUE(contains(why, "/dev/zero: not a regular file")) << why;
}

TEST(FileTrigger, AFileThatGoesGivesNoAnswerUntilItReturns) {
  TempFile f;
  f.write("1\n");
  tivand::FileTrigger t(f.path(), false, "file:" + f.path());
  std::string why;
  ASSERT_TRUE(t.open(&why)) << why;
  EXPECT_EQ(t.active(kT0), true);
  std::filesystem::remove(f.path());
  EXPECT_EQ(t.active(kT0 + 1'000'000), std::nullopt);  // not the open file's last "1"
  EXPECT_EQ(t.active(kT0 + 1'500'000), std::nullopt);
  EXPECT_EQ(t.look(kT0 + 1'700'000), std::nullopt);  // the driver's own: not counted
  EXPECT_TRUE(contains(t.status_detail(), ": on, 2 read errors (last ENOENT (No such file"))
      << t.status_detail();
  f.write("0\n");
  EXPECT_EQ(t.active(kT0 + 2'000'000), false);
}

TEST(FileTrigger, RefusesAMissingOrUnreadableFile) {
  TempFile f;
  TriggerSpec spec;
  std::string why;
  ASSERT_TRUE(tivand::parse_trigger_source("file:" + f.path() + "/none", &spec, &why));
  EXPECT_FALSE(tivand::make_trigger_source(spec, &why));
  EXPECT_TRUE(contains(why, "cannot open trigger file")) << why;
  f.write("on\n");
  ASSERT_TRUE(tivand::parse_trigger_source("file:" + f.path(), &spec, &why));
  EXPECT_FALSE(tivand::make_trigger_source(spec, &why));
  EXPECT_TRUE(contains(why, "does not start with 0 or 1")) << why;
}

class FakeLine : public tivand::GpioLine {
 public:
  explicit FakeLine(int* v) : v_(v) {}
  int value() override { return *v_; }

 private:
  int* v_;
};

TEST(GpioTrigger, OnWhileTheLineIsActive) {
  int value = 1;
  tivand::GpioTrigger t(std::make_unique<FakeLine>(&value), "gpio:gpiochip0:17");
  EXPECT_EQ(t.active(kT0), true);
  value = 0;
  EXPECT_EQ(t.active(kT0), false);
  value = -1;
  EXPECT_EQ(t.active(kT0), std::nullopt);
  EXPECT_EQ(t.status_detail(),
            "gpio:gpiochip0:17: off, 1 read error (last ENODEV (No such device))");
}

TEST(GpioTrigger, OpensTheLineAgainAtMostOnceASecondAfterAFailure) {
  int gone = -1, back = 1;
  int opens = 0;
  tivand::GpioTrigger t(std::make_unique<FakeLine>(&gone), "gpio:gpiochip0:17",
                        [&]() -> std::unique_ptr<tivand::GpioLine> {
                          ++opens;
                          if (opens == 1) return nullptr;  // the chip is not back yet
                          return std::make_unique<FakeLine>(&back);
                        });
  EXPECT_EQ(t.active(kT0), std::nullopt);  // the read fails, so does the reopen
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(t.active(kT0 + 500'000), std::nullopt);  // within the second: not tried
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(t.active(kT0 + 1'000'000), true);  // opened again: a working line
  EXPECT_EQ(opens, 2);
  back = 0;
  EXPECT_EQ(t.active(kT0 + 1'000'001), false);
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(t.status_detail(),
            "gpio:gpiochip0:17: off, 2 read errors (last ENODEV (No such device))");
}

TEST(GpioTrigger, RefusesAChipThatIsNotThere) {
  std::string why;
  // Neither a chip's name nor its label; /dev/null is a device, not a chip.
  for (const char* name : {"tivan-no-such-chip", "null"}) {
    tivand::GpioLineRequest request;
    request.chip = name;
    request.offset = 3;
    EXPECT_FALSE(tivand::open_gpio_line(request, &why)) << name;
    EXPECT_TRUE(contains(why, "no GPIO chip named or labelled \"" + std::string(name) + "\""))
        << why;
  }
  tivand::CardOptions o;
  ASSERT_TRUE(tivand::parse_card_option("--trigger", "gpio:tivan-no-such-chip:3", &o, &why));
  EXPECT_FALSE(tivand::make_card(o, &why));
  EXPECT_TRUE(contains(why, "no GPIO chip")) << why;
}

// Which chip a GPIO trigger takes, on chips behind a fake probe: by name,
// path or label; the recorded one again after it went, never another that
// took its number; and a refusal that says why.
TEST(GpioChip, FindsTheChipItNamesOrSaysWhyNot) {
  struct Chip {
    std::string path, label;
    int err;
  };
  struct Case {
    const char* chip;
    const char* expect_label;
    std::vector<Chip> chips;
    const char* found;
    const char* says;
  } cases[] = {
      {"gpiochip0", "", {{"/dev/gpiochip0", "pinctrl-bcm2835", 0}}, "/dev/gpiochip0", ""},
      {"pinctrl-rp1",
       "",
       {{"/dev/gpiochip0", "gpio-brcmstb@107d508500", 0}, {"/dev/gpiochip4", "pinctrl-rp1", 0}},
       "/dev/gpiochip4",
       ""},
      {"gpiochip0", "", {{"/dev/gpiochip0", "", EACCES}}, "", "EACCES (Permission denied)"},
      {"pinctrl-rp1", "", {{"/dev/gpiochip0", "", EACCES}}, "", "the gpio group"},
      {"nosuch",
       "",
       {{"/dev/gpiochip0", "pinctrl-bcm2835", 0}},
       "",
       "no GPIO chip named or labelled \"nosuch\" (ENODEV"},
      {"gpiochip1", "", {{"/dev/gpiochip0", "pinctrl-bcm2835", 0}}, "", "no GPIO chip named"},
      // Opened again: where it was, else by its label; not another chip.
      {"/dev/gpiochip0",
       "pinctrl-bcm2835",
       {{"/dev/gpiochip0", "pinctrl-bcm2835", 0}},
       "/dev/gpiochip0",
       ""},
      {"/dev/gpiochip0",
       "pinctrl-bcm2835",
       {{"/dev/gpiochip0", "gpio-mockup-A", 0}, {"/dev/gpiochip1", "pinctrl-bcm2835", 0}},
       "/dev/gpiochip1",
       ""},
      {"/dev/gpiochip0",
       "pinctrl-bcm2835",
       {{"/dev/gpiochip0", "gpio-mockup-A", 0}},
       "",
       "/dev/gpiochip0 is now the chip \"gpio-mockup-A\", not \"pinctrl-bcm2835\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (auto& chip : c.chips) paths.push_back(chip.path);
    std::string last;
    const tivand::GpioChipProbe probe = [&](const std::string& path) -> std::optional<std::string> {
      last = path;
      for (auto& chip : c.chips) {
        if (chip.path != path) continue;
        if (chip.err) {
          errno = chip.err;
          return std::nullopt;
        }
        return chip.label;
      }
      errno = ENOENT;
      return std::nullopt;
    };
    tivand::GpioLineRequest r;
    r.chip = c.chip;
    r.expect_label = c.expect_label;
    std::string why;
    const std::string found = tivand::find_gpio_chip(r, paths, probe, &why);
    EXPECT_EQ(found, c.found) << c.chip << ": " << why;
    if (!found.empty()) {
      EXPECT_EQ(last, found) << "the chip kept is the one probed last";
    }
    EXPECT_TRUE(contains(why, c.says)) << c.chip << ": " << why;
  }
}

TEST(HardwareTrigger, TheCardAnswersFromItAndRefusesToSetIt) {
  TempFile f;
  f.write("0");
  tivand::CardOptions o;
  std::string why;
  ASSERT_TRUE(tivand::parse_card_option("--card", "fixed:9", &o, &why));
  ASSERT_TRUE(tivand::parse_card_option("--trigger", "file:" + f.path() + ":active-low", &o, &why));
  auto card = tivand::make_card(o, &why);
  ASSERT_TRUE(card) << why;

  uint16_t regs[8] = {kTivanTrigger, 0x5555, 0, kDriverSignature, 0, 0, 0, 0};
  tivand::CallCounters counters;
  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[kRegBx], 0);  // active low: a 0 is on
  f.write("1");
  card->trigger_source()->take_events(kT0);
  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[kRegBx], 1);
  EXPECT_EQ(regs[kRegCflag] & kCarryFlag, 0);

  f.write("?");
  card->trigger_source()->take_events(kT0);
  regs[kRegBx] = 0x5555;
  tivand::answer_call(*card, regs, kT0, &counters);
  EXPECT_EQ(regs[kRegCflag] & kCarryFlag, kCarryFlag);
  EXPECT_EQ(regs[kRegBx], 0x5555);  // as sent
  EXPECT_EQ(counters.no_trigger, 1u);

  EXPECT_FALSE(card->set_trigger(tivand::TriggerMode::kOn, &why));
  EXPECT_TRUE(contains(why, "a hardware input")) << why;
  EXPECT_TRUE(contains(card->status_detail(), "trigger file:" + f.path() + ":active-low: off"))
      << card->status_detail();
}

}  // namespace

// ------------------------------------------------------- latched pulses

// One client's trigger queries on a card, with its latch: true while the
// answer says on.
struct Client {
  tivand::TriggerLatch latch;
  bool query(tivand::Card& card, int64_t now_us) {
    uint16_t regs[8] = {kTivanTrigger, 0, 0, kDriverSignature, 0, 0, 0, 0};
    tivand::answer_call(card, regs, now_us, nullptr, &latch);
    EXPECT_EQ(regs[kRegCflag] & kCarryFlag, 0);
    return regs[kRegBx] == 0;
  }
};

// A line whose edges come as events through a pipe, as a GPIO chip's do.
class EventLine : public tivand::GpioLine {
 public:
  EventLine() { EXPECT_EQ(pipe(pipe_), 0); }
  ~EventLine() override {
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // The line goes to v; a change is an edge event.
  void set(int v) {
    if (v != value_) {
      ASSERT_EQ(write(pipe_[1], v ? "r" : "f", 1), 1);
    }
    value_ = v;
  }
  int value() override { return value_; }
  int event_fd() override { return pipe_[0]; }
  int read_active_edges() override {
    char buf[64];
    const ssize_t n = read(pipe_[0], buf, sizeof buf);
    if (n < 0) return -1;
    return static_cast<int>(std::count(buf, buf + n, 'r'));
  }

 private:
  int pipe_[2] = {-1, -1};
  int value_ = 0;
};

// A pulse between two queries, however short, answers on once to every
// client, at its next query; a steady input answers as it stands.
TEST(TriggerLatch, APulseBetweenQueriesIsSeenOnceByEachClient) {
  // The simulated card's cycle: on from 10 s to 11 s, computed.
  tivand::SimCard sim;
  Client a, b;
  a.latch.seen = b.latch.seen = sim.trigger_edges(kT0 + 9'000'000);
  EXPECT_FALSE(a.query(sim, kT0 + 9'500'000));
  EXPECT_TRUE(a.query(sim, kT0 + 11'500'000));  // the on-second passed between
  EXPECT_FALSE(a.query(sim, kT0 + 11'600'000));
  EXPECT_TRUE(b.query(sim, kT0 + 12'000'000));  // b's first query after it
  EXPECT_FALSE(b.query(sim, kT0 + 12'100'000));
  EXPECT_TRUE(a.query(sim, kT0 + 20'500'000));  // on now
  // A change of the setting is no edge.
  ASSERT_TRUE(sim.set_trigger(tivand::TriggerMode::kOff, nullptr));
  EXPECT_FALSE(a.query(sim, kT0 + 20'600'000));
  ASSERT_TRUE(sim.set_trigger(tivand::TriggerMode::kCycle, nullptr));
  EXPECT_FALSE(a.query(sim, kT0 + 21'500'000));

  // A GPIO line: the edge events queued between two queries, taken when
  // they come as the serving loop takes them.
  const uint8_t v[16] = {};
  tivand::FixedCard fixed(v);
  auto line = std::make_unique<EventLine>();
  EventLine* l = line.get();
  fixed.attach_trigger(std::make_unique<tivand::GpioTrigger>(std::move(line), "gpio:fake:1"));
  tivand::TriggerSource* source = fixed.trigger_source();
  Client c, d;
  EXPECT_FALSE(c.query(fixed, kT0));
  EXPECT_FALSE(d.query(fixed, kT0));
  l->set(1);
  l->set(0);
  source->take_events(kT0);
  EXPECT_TRUE(c.query(fixed, kT0));
  EXPECT_FALSE(c.query(fixed, kT0));
  l->set(1);
  l->set(0);
  l->set(1);
  l->set(0);
  source->take_events(kT0);
  EXPECT_TRUE(c.query(fixed, kT0));  // two pulses: on once
  EXPECT_TRUE(d.query(fixed, kT0));  // d saw none of them yet
  EXPECT_FALSE(d.query(fixed, kT0));
  l->set(1);
  EXPECT_TRUE(c.query(fixed, kT0));  // read as it stands, its event not taken yet
  source->take_events(kT0);
  EXPECT_TRUE(c.query(fixed, kT0));  // steady on
  l->set(0);
  EXPECT_FALSE(c.query(fixed, kT0));  // its own rising edge was answered already
  // A pulse read while on, whose event is taken only once it has ended, is
  // on once; the next one is seen again.
  l->set(1);
  EXPECT_TRUE(c.query(fixed, kT0));
  l->set(0);
  source->take_events(kT0);
  EXPECT_FALSE(c.query(fixed, kT0));
  l->set(1);
  l->set(0);
  source->take_events(kT0);
  EXPECT_TRUE(c.query(fixed, kT0));
  EXPECT_FALSE(c.query(fixed, kT0));
}

// A file trigger: the driver takes the file's change notification when it
// comes (the serving loop wakes on it), so a 1 written and overwritten
// before the next query is seen by that query.
TEST(TriggerLatch, AFileWrittenOnAndOffBetweenQueriesIsSeenOnce) {
  TempFile f;
  f.write("0");
  tivand::CardOptions o;
  std::string why;
  ASSERT_TRUE(tivand::parse_card_option("--card", "fixed:9", &o, &why));
  ASSERT_TRUE(tivand::parse_card_option("--trigger", "file:" + f.path(), &o, &why));
  auto card = tivand::make_card(o, &why);
  ASSERT_TRUE(card) << why;
  tivand::TriggerSource* source = card->trigger_source();
  ASSERT_GE(source->event_fd(), 0);
  EXPECT_FALSE(source->event_priority());
  Client c;
  EXPECT_FALSE(c.query(*card, kT0));
  f.write("1");
  source->take_events(kT0);  // the loop's wake-up on the notification
  f.write("0");
  source->take_events(kT0);
  EXPECT_TRUE(c.query(*card, kT0));
  EXPECT_FALSE(c.query(*card, kT0));
  // No notification taken between: the overwritten 1 was never there to see.
  f.write("1");
  f.write("0");
  source->take_events(kT0);
  EXPECT_FALSE(c.query(*card, kT0));
}
