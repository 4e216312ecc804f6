// The channels' spans as the logger stores them and the viewer and tivanpub
// read them, in any locale.
#include "contract/channel_spans.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// A locale whose decimal point is a comma, made in a folder of the test's
// own (LOCPATH); empty when the system cannot make one.
std::string make_comma_locale(const std::string& dir) {
  if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) return {};
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  setenv("LOCPATH", dir.c_str(), 1);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) return {};
  std::setlocale(LC_ALL, "C");
  return "de_DE.UTF-8";
}

// A program whose locale came from a German environment (the terminal
// programs take it) still writes and reads the spans with a point.
TEST(ChannelSpans, TheSameInALocaleOfDecimalCommas) {
  char tmpl[] = "/tmp/tivan-locale-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = make_comma_locale(dir);
  if (name.empty()) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "no de_DE locale can be made here (localedef, the locales package)";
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
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace contract
