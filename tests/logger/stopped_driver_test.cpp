// A driver that stops (SIGSTOP) for a while and goes on: the samples due
// while it was stopped are lost, none after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_support.h"

namespace runtest {
namespace {

TEST_F(RunTest, ADriverStoppedForThreeSecondsCostsOnlyTheSecondsItWasStopped) {
  // Stopped in the middle of the sample due at 09, for 3 s. A call made
  // while it is stopped is answered once it goes on, or never within the
  // call's timeout.
  int64_t stop = INT64_MAX, cont = INT64_MAX;
  int samples = 0;
  card.on_read = [&](int ch) {
    samples += ch == 0;
    if (samples == 6 && ch == 8 && stop == INT64_MAX) {
      stop = fm.now_us;
      cont = stop + 3000000;
    }
  };
  fm.driver_time_us = [&](const uint16_t*) -> int64_t {
    return fm.now_us >= stop && fm.now_us < cont ? cont - fm.now_us : 20;
  };
  fm.press('s', at(10, 0, 3, 50));
  EXPECT_EQ(run(params(1, 10)), 0);
  std::vector<int> secs;
  const std::string f = file();
  for (size_t i = 0; i + 90 <= f.size(); i += 90) secs.push_back(std::stoi(f.substr(i + 6, 2)));
  // Due at 09, 10 and 11 while it was stopped; 12 on, each second again,
  // though the call that timed out at 11 held the calls off until past 12.
  ASSERT_GE(secs.size(), 6u) << f;
  EXPECT_EQ(std::vector<int>(secs.begin(), secs.begin() + 6), (std::vector<int>{4, 5, 6, 7, 8, 12}))
      << f;
  for (size_t i = 6; i < secs.size(); ++i) EXPECT_EQ(secs[i], secs[i - 1] + 1) << f;
}

}  // namespace
}  // namespace runtest
