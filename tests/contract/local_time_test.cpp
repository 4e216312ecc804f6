// Local time under a fixed zone with daylight saving (central Europe: +1 h,
// +2 h from the last Sunday of March 01:00 UTC to the last Sunday of October
// 01:00 UTC), given as a POSIX TZ rule so that no zone database is needed.
#include "contract/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/fixed_zone.h"

namespace contract {
namespace {

constexpr int64_t kS = 1000000;          // microseconds
constexpr int64_t kNsPerS = 1000000000;  // nanoseconds

class FixedZone : public ::testing::Test {
 private:
  tivan_test::FixedZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// 2026-03-29 01:00:00 UTC: 02:00 CET becomes 03:00 CEST.
const int64_t kSpringUtc = (days_from_civil(2026, 3, 29) * 86400 + 3600);
// 2026-10-25 01:00:00 UTC: 03:00 CEST becomes 02:00 CET.
const int64_t kAutumnUtc = (days_from_civil(2026, 10, 25) * 86400 + 3600);
// The same changes in 2040, past the 32-bit time_t's end in January 2038.
const int64_t kSpring2040Utc = (days_from_civil(2040, 3, 25) * 86400 + 3600);
const int64_t kAutumn2040Utc = (days_from_civil(2040, 10, 28) * 86400 + 3600);

// The clock a test sets.
int64_t g_real_ns = 0;
int64_t test_clock() {
  return g_real_ns;
}

TEST_F(FixedZone, TheLocalClockFollowsBothChanges) {
  LocalTime clock(test_clock);
  struct Case {
    int64_t utc_s;
    int hour, minute, second;
  } const cases[] = {
      {kSpringUtc - 1, 1, 59, 59},   {kSpringUtc, 3, 0, 0},
      {kSpringUtc + 1800, 3, 30, 0}, {kAutumnUtc - 1, 2, 59, 59},
      {kAutumnUtc, 2, 0, 0},         {kAutumnUtc + 3600, 3, 0, 0},
      {kAutumnUtc - 3600, 2, 0, 0},  {kSpring2040Utc - 1, 1, 59, 59},
      {kSpring2040Utc, 3, 0, 0},     {kAutumn2040Utc - 1, 2, 59, 59},
      {kAutumn2040Utc, 2, 0, 0},
  };
  for (const Case& c : cases) {
    g_real_ns = c.utc_s * kNsPerS + 250'000'000;
    int64_t real = 0, local = 0;
    clock.now(&real, &local);
    EXPECT_EQ(real, g_real_ns);
    const LocalDayTime at = split_local(local / kS);
    EXPECT_EQ(at.tod, c.hour * 3600 + c.minute * 60 + c.second) << c.utc_s;
    EXPECT_EQ(local % kS, 250000) << c.utc_s;
    EXPECT_EQ(clock.local_us(), local);
    // The same from the UTC second alone.
    EXPECT_EQ(local_day_time(static_cast<time_t>(c.utc_s)).tod, at.tod);
    EXPECT_EQ(local_day_time(static_cast<time_t>(c.utc_s)).day, at.day);
  }
}

TEST_F(FixedZone, TheOffsetOfALocalTimeIsTheOneInForceThen) {
  const int64_t spring_day = days_from_civil(2026, 3, 29) * 86400;
  const int64_t autumn_day = days_from_civil(2026, 10, 25) * 86400;
  struct Case {
    int64_t local_s;
    long offset;
  } const cases[] = {
      {spring_day + 3600 + 59 * 60, 3600},  // 01:59 CET
      {spring_day + 3 * 3600, 7200},        // 03:00 CEST
      {spring_day + 12 * 3600, 7200},
      {autumn_day + 3600 + 59 * 60, 7200},  // 01:59 CEST
      {autumn_day + 3 * 3600, 3600},        // 03:00 CET
      {days_from_civil(2026, 12, 24) * 86400 + 9 * 3600, 3600},
      {days_from_civil(2026, 7, 1) * 86400, 7200},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zone_offset_at_local(c.local_s * kS), c.offset) << c.local_s;
  EXPECT_EQ(zone_offset_at(static_cast<time_t>(kSpringUtc - 1)), 3600);
  EXPECT_EQ(zone_offset_at(static_cast<time_t>(kSpringUtc)), 7200);
}

TEST(LocalTime, TheSystemClockIsTheRealtimeClockPlusTheZoneOffset) {
  LocalTime clock;
  int64_t real_ns = 0, local = 0;
  clock.now(&real_ns, &local);
  const time_t secs = static_cast<time_t>(real_ns / kNsPerS);
  tm t;
  localtime_r(&secs, &t);
  EXPECT_EQ(local - real_ns / 1000, static_cast<int64_t>(t.tm_gmtoff) * kS);
  const int64_t later = clock.local_us();
  EXPECT_GE(later, local);
  EXPECT_LT(later - local, kS);
}

TEST(LocalTime, DaysSplitByFloorDivision) {
  EXPECT_EQ(split_local(86399).day, 0);
  EXPECT_EQ(split_local(86399).tod, 86399);
  EXPECT_EQ(split_local(86400).day, 1);
  EXPECT_EQ(split_local(-1).day, -1);
  EXPECT_EQ(split_local(-1).tod, 86399);
}

}  // namespace
}  // namespace contract
