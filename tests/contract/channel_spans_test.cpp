// The channels' spans as the logger stores them and the viewer and tivanpub
// read them, in any locale.
#include "contract/channel_spans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "contract/signal_fd.h"

namespace contract {
namespace {

TEST(ChannelSpans, ReadBackAsWrittenAndRefusedWhenMalformed) {
  Span spans[kSpanChannels];
  for (int k = 0; k < kSpanChannels; ++k) spans[k] = {k < 8 ? 0.0 : -4.096, k < 8 ? 3.3 : 4.096};
  const std::string text = format_spans(spans, kSpanChannels);
  EXPECT_EQ(text.substr(0, 16), "0:3.3,0:3.3,0:3.");
  EXPECT_EQ(text.substr(text.size() - 12), "-4.096:4.096");
  Span back[kSpanChannels];
  ASSERT_TRUE(parse_spans(text, back));
  for (int k = 0; k < kSpanChannels; ++k) {
    EXPECT_EQ(back[k].lo, spans[k].lo) << k;
    EXPECT_EQ(back[k].hi, spans[k].hi) << k;
  }
  ASSERT_TRUE(parse_spans("+0:1e1,-5:.5", back));  // the last holds for the rest
  EXPECT_EQ(back[0].hi, 10.0);
  EXPECT_EQ(back[15].lo, -5.0);
  EXPECT_EQ(back[15].hi, 0.5);
  for (const char* bad :
       {"", "1", "1:0", "1:1", "0:1,", "0x1:2", "nan:1", "0:inf", "0:1e999", "0:3,3", " 0:1",
        "0:1,0:1,0:1,0:1,0:1,0:1,0:1,0:1,0:1,0:1,0:1,0:1,0:1,"
        "0:1,0:1,0:1,0:1"})
    EXPECT_FALSE(parse_spans(bad, back)) << bad;
}

// The locale whose decimal point is a comma that the build made once
// (COMMA_LOCALE_DIR, for LOCPATH); empty when the system could not make one.
std::string comma_locale() {
  setenv("LOCPATH", COMMA_LOCALE_DIR, 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return {};
  std::setlocale(LC_ALL, "C");
  return "de_DE.UTF-8";
}

// A program whose locale came from a German environment (the terminal
// programs take it) still writes and reads the spans with a point.
TEST(ChannelSpans, TheSameInALocaleOfDecimalCommas) {
  const std::string name = comma_locale();
  if (name.empty()) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no de_DE locale could be made here (localedef, the locales package)";
  }
  setenv("LC_ALL", name.c_str(), 1);
  use_utf8_locale();
  char shown[16];
  std::snprintf(shown, sizeof shown, "%.1f", 3.3);
  EXPECT_STREQ(shown, "3.3");            // the numbers stay in the C form
  std::setlocale(LC_ALL, name.c_str());  // and even with the whole locale German:
  Span spans[kSpanChannels];
  for (Span& s : spans) s = {0, 3.3};
  EXPECT_EQ(format_spans(spans, 1), "0:3.3");
  Span back[kSpanChannels];
  ASSERT_TRUE(parse_spans("-4.096:4.096", back));
  EXPECT_EQ(back[0].lo, -4.096);
  std::setlocale(LC_ALL, "C");
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");
}

}  // namespace
}  // namespace contract
