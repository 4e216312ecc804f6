// Whole logger runs through the form on the fake machine: the run ends after
// its samples or on Q, the file is closed and the form is back.
#include "common/screens/images.h"
#include "platform/keys.h"
#include "run_support.h"

namespace runtest {
namespace {

using platform::screen_text;

// The logo key, then the form with the given name and sample count and every
// other field at its default (1 s, keyboard start).
void fill_form(FakeMachine& fm, const std::string& name, const std::string& samples) {
  fm.press(' ');
  fm.type(name);
  fm.press(keys::kReturn);
  for (int field = 2; field <= 5; ++field) fm.press(keys::kReturn);
  fm.type(samples);
  fm.press(keys::kReturn);
}

TEST_F(RunTest, ProgramRunsItsSamplesAndShowsTheFormAgain) {
  struct Case {
    const char* samples;
    int n;
  } cases[] = {{"1", 1}, {"3", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.samples);
    fresh();
    fm.remove_file(path);
    std::vector<std::string> counter;
    card.on_read = [&](int ch) {
      if (ch == 0) counter.push_back(screen_text(7, 18, 5));
    };
    fill_form(fm, path, c.samples);
    fm.press('s', at(10, 0, 3, 50));
    // The form is back and waits in the name field: the script ends there.
    EXPECT_EQ(fm.run(tivanlog_main), -1);
    EXPECT_EQ(screen_text(4, 28, 25), "Select Logging Parameters") << platform::screen_dump();
    EXPECT_EQ(screen_text(6, 28, static_cast<int>(path.size())), path);
    EXPECT_EQ(file(), rows(every({10, 0, 4}, 1, c.n), card.values));
    ASSERT_EQ(counter.size(), static_cast<size_t>(c.n));
    EXPECT_EQ(counter.front(), std::string("0000") + c.samples);
    EXPECT_EQ(counter.back(), "00001");
  }
}

TEST_F(RunTest, ProgramQuitBeforeTheFirstSampleLeavesAnEmptyFile) {
  fill_form(fm, path, "0");
  fm.press('q', at(10, 0, 3, 50));
  EXPECT_EQ(fm.run(tivanlog_main), -1);
  EXPECT_EQ(screen_text(4, 28, 25), "Select Logging Parameters");
  EXPECT_TRUE(fm.file_exists(path));
  EXPECT_EQ(file(), "");
}

}  // namespace
}  // namespace runtest
