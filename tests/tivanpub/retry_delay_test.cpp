// The waits between attempts to reach the broker: doubled from 0.5 s while
// it stays away, never above 5 s however long, and back to 0.5 s once a
// connection was had.
#include <gtest/gtest.h>

#include <vector>

#include "tivanpub/publisher.h"

namespace {

TEST(TivanpubRetry, DoubledCappedAndResetByAConnection) {
  std::vector<int> waits;
  int last = 0;
  for (int i = 0; i < 12; ++i) waits.push_back(last = tivanpub::next_retry_ms(last, false));
  EXPECT_EQ(waits, (std::vector<int>{500, 1000, 2000, 4000, 5000, 5000, 5000, 5000, 5000, 5000,
                                     5000, 5000}));
  EXPECT_EQ(tivanpub::next_retry_ms(5000, true), 500);  // lost after a connection
  EXPECT_EQ(tivanpub::next_retry_ms(2000, true), 500);
  EXPECT_EQ(tivanpub::next_retry_ms(0, true), 500);
}

}  // namespace
