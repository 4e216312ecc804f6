// --max-age and --scan-interval kept in whole microseconds, rounded to the
// nearest: a limit that rounds to none is refused for --max-age (every
// reading would be too old), taken as "continuously" for --scan-interval.
#include <gtest/gtest.h>

#include "tivand/card_options.h"

namespace {

TEST(SecondsOption, RoundedToTheNearestMicrosecond) {
  const struct {
    const char* name;
    const char* value;
    int64_t us;  // -1: refused
  } cases[] = {
      {"--max-age", "0.0000006", 1},       {"--max-age", "0.0000019", 2},
      {"--max-age", "0.0000004", -1},      {"--max-age", "2.0000004", 2000000},
      {"--max-age", "0.25", 250000},       {"--scan-interval", "0.0000004", 0},
      {"--scan-interval", "0.0000026", 3},
  };
  for (const auto& c : cases) {
    tivand::CardOptions o;
    std::string why;
    const bool ok = tivand::parse_card_option(c.name, c.value, &o, &why);
    EXPECT_EQ(ok, c.us >= 0) << c.name << " " << c.value << ": " << why;
    if (!ok || c.us < 0) continue;
    const std::optional<int64_t>& us =
        std::string(c.name) == "--max-age" ? o.max_age_us : o.scan_interval_us;
    EXPECT_EQ(us, c.us) << c.name << " " << c.value;
  }
}

}  // namespace
