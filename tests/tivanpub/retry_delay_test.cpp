// The waits between attempts to reach the broker: a step doubled from 0.5 s
// while it stays away, never above 5 s however long, back to 0.5 s once a
// connection was had; each wait drawn between half its step and the whole.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "tivanpub/publisher.h"

namespace {

using tivanpub::kFirstRetryMs;
using tivanpub::kMaxRetryMs;
using tivanpub::next_retry_ms;

TEST(TivanpubRetry, StepsDoubledCappedAndStartedOverByAConnection) {
  std::mt19937 rng(1);
  std::vector<int> steps;
  int step = 0;
  for (int i = 0; i < 12; ++i) {
    next_retry_ms(&step, false, kFirstRetryMs, kMaxRetryMs, rng);
    steps.push_back(step);
  }
  EXPECT_EQ(steps, (std::vector<int>{500, 1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000, 5000,
                                     5000, 5000}));
  for (const int last : {5000, 2000, 500, 0}) {  // lost after a connection
    step = last;
    const int wait = next_retry_ms(&step, true, kFirstRetryMs, kMaxRetryMs, rng);
    EXPECT_EQ(step, 500) << "after a step of " << last;
    EXPECT_LE(wait, 500);
  }
}

TEST(TivanpubRetry, WaitsSpreadBetweenHalfTheStepAndTheWhole) {
  for (const int last : {0, 500, 2000, 5000}) {
    std::set<int> waits;
    for (unsigned seed = 0; seed < 200; ++seed) {
      std::mt19937 rng(seed);
      int step = last;
      const int wait = next_retry_ms(&step, false, kFirstRetryMs, kMaxRetryMs, rng);
      ASSERT_GE(wait, step / 2) << "step " << step;
      ASSERT_LE(wait, step) << "step " << step;
      waits.insert(wait);
    }
    // Benches that lost the broker together come back apart.
    EXPECT_GT(waits.size(), 50u) << "after a step of " << last;
  }
}

}  // namespace
