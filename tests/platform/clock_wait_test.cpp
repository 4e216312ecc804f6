// A wait's span and the absolute deadline timer.
#include <gtest/gtest.h>
#include <poll.h>

#include <ctime>
#include <string>

#include "platform/clock.h"

namespace {

using contract::LocalTime;
using platform::DeadlineSpan;
using platform::DeadlineTimer;

// The span is measured when the wait begins: a clock set back or forward
// meanwhile moves the realtime end with it, so the wait stays as long.
TEST(DeadlineSpan, AClockSetMeanwhileNeitherStretchesNorShortensTheWait) {
  const int64_t s = 1000000;
  DeadlineSpan span;
  span.start(/*deadline*/ 100 * s, /*now local*/ 99 * s, /*now mono*/ 5000 * s);
  EXPECT_FALSE(span.passed(5000 * s));
  EXPECT_EQ(span.left_us(5000 * s), s);
  struct {
    const char* what;
    int64_t real_now_s;  // the realtime clock after the change
    int64_t mono_now_us;
    int64_t end_s_ns;
  } const cases[] = {
      {"set back an hour, at once", 99 * 3600, 5000 * s, 99 * 3600 + 1},
      {"set forward a day, half-way", 86400 + 50, 5000 * s + s / 2, 86400 + 50},
      {"unchanged", 90, 5000 * s, 91},
  };
  for (const auto& c : cases) {
    const int64_t got = span.realtime_end_ns(c.real_now_s * 1000000000, c.mono_now_us);
    const int64_t want = c.real_now_s * 1000000000 + (5001 * s - c.mono_now_us) * 1000;
    EXPECT_EQ(got, want) << c.what;
  }
  EXPECT_TRUE(span.passed(5001 * s));
  span.start(10 * s, 11 * s, 0);  // a deadline already past
  EXPECT_TRUE(span.passed(0));
}

TEST(DeadlineTimer, FiresAtTheDeadlineAndNotBefore) {
  LocalTime clock;
  DeadlineTimer timer;
  std::string why;
  ASSERT_TRUE(timer.open(&why)) << why;
  const int64_t deadline = clock.local_us() + 300000;  // room for a loaded or emulated machine
  ASSERT_TRUE(timer.arm(clock, deadline));
  EXPECT_FALSE(timer.passed());
  pollfd p{timer.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);  // not yet
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  EXPECT_TRUE(timer.expired());
  EXPECT_GE(clock.local_us(), deadline);

  // A deadline already past fires at once; a disarmed timer never does.
  ASSERT_TRUE(timer.arm(clock, clock.local_us() - 1000000));
  EXPECT_TRUE(timer.passed());
  ASSERT_EQ(poll(&p, 1, 1000), 1);
  EXPECT_TRUE(timer.expired());
  ASSERT_TRUE(timer.arm(clock, clock.local_us() + 20000));
  timer.disarm();
  EXPECT_EQ(poll(&p, 1, 60), 0);
  EXPECT_FALSE(timer.expired());  // nothing to read
}

}  // namespace
