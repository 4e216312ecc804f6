// The clock readings of the runtime on a fake machine.
#include <gtest/gtest.h>

#include "platform/conio.h"
#include "tests/support/fake_machine.h"

namespace {

TEST(Clock, TimeOfDayAndDay) {
  platform::FakeMachine fm;
  fm.install();
  fm.poll_cost_us = 0;
  fm.set_time(23, 59, 59, 99, 20001);
  platform::ClockReading c = platform::read_clock();
  EXPECT_EQ(c.day, 20001);
  EXPECT_EQ(c.h, 23);
  EXPECT_EQ(c.m, 59);
  EXPECT_EQ(c.s, 59);
  EXPECT_EQ(c.hs, 99);
  fm.now_us += 10000;
  c = platform::read_clock();
  EXPECT_EQ(c.day, 20002);
  EXPECT_EQ(c.h * 3600 + c.m * 60 + c.s + c.hs, 0);
}

TEST(Clock, BiosTicksCountFromMidnightAndStayWithinOneDay) {
  platform::FakeMachine fm;
  fm.install();
  fm.poll_cost_us = 0;
  struct Case {
    int64_t us_after_midnight;
    uint32_t ticks;
  } cases[] = {
      {0, 0},
      {54925, 0},                         // just under one tick
      {54926, 1},                         // one tick is 65536/1193182 s
      {3600LL * 1000000, 65543},          // one hour
      {86399LL * 1000000, 1573024},       // the last whole second
      {86400LL * 1000000 - 1, 0x1800AF},  // never 0x1800B0 or more
  };
  for (const Case& c : cases) {
    fm.now_us = platform::FakeMachine::at(0, 0, 0) + c.us_after_midnight;
    EXPECT_EQ(platform::bios_ticks(), c.ticks) << c.us_after_midnight;
  }
}

}  // namespace
