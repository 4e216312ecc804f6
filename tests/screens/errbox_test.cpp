// The error box and the orderly exit, run as program code on the fake machine.
#include "common/screens/errbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/screens/images.h"
#include "common/screens/window.h"
#include "platform/keys.h"
#include "platform/video.h"
#include "tests/support/fake_machine.h"

namespace {

using platform::screen_attr;
using platform::screen_char;
using platform::screen_dump;
using platform::screen_text;
using platform::video;

const char* message = "";
uint8_t before[platform::kScreenBytes];
FILE* open_file = nullptr;

// The logger form with two fields filled in, saved, then the error box over it;
// returns the key read after the box.
int form_with_error() {
  puttext(1, 1, 80, 25, LOGPARM);
  gotoxy(5, 27);
  cputs("data.dta");
  gotoxy(10, 27);
  cputs("1");
  std::memcpy(before, video.cells, sizeof before);
  err_mess(message);
  return getch();
}

bool screen_as_before() {
  return std::memcmp(before, video.cells, sizeof before) == 0;
}

class ErrorBox : public ::testing::Test {
 protected:
  platform::FakeMachine fm;
};

TEST_F(ErrorBox, ShowsTheMessageInTheBox) {
  message = "Out of Range";
  EXPECT_EQ(fm.run(form_with_error), -1);  // stopped inside the box, waiting
  EXPECT_EQ(screen_text(8, 53, 26),
            "\xD5" + std::string(8, '\xCD') + " Error " + std::string(9, '\xCD') + "\xB8")
      << screen_dump();
  EXPECT_EQ(screen_text(19, 53, 26),
            "\xD4" + std::string(4, '\xCD') + " Press any key " + std::string(5, '\xCD') + "\xBE");
  EXPECT_EQ(screen_text(13, 53, 26),
            "\xB3" + std::string(6, ' ') + "Out of Range" + std::string(6, ' ') + "\xB3");
  for (int row = 8; row <= 19; ++row)
    for (int col = 53; col <= 78; ++col) ASSERT_EQ(screen_attr(row, col), 0x4F);
  EXPECT_EQ(screen_attr(13, 52), 0x1E);  // beside the box: the form
}

TEST_F(ErrorBox, AnyKeyOnlyClosesTheBox) {
  message = "Zero Time Interval";
  const std::vector<int> dismissals[] = {{'x'},           {keys::kEsc},    {'Q'},           {'q'},
                                         {keys::kReturn}, {0, keys::kF10}, {0, keys::kDown}};
  for (const auto& key : dismissals) {
    SCOPED_TRACE(key.back());
    for (int code : key) fm.press(code);
    fm.press('Z');
    EXPECT_EQ(fm.run(form_with_error), 'Z') << "the key after the box is the next one read";
    EXPECT_EQ(fm.keys_left(), 0u);
    EXPECT_TRUE(screen_as_before()) << screen_dump();
  }
  // The colours stay white on red for whatever opens next.
  wopen(0, 0, 2, 2, 2);
  EXPECT_EQ(screen_attr(2, 2), 0x4F);
  EXPECT_EQ(screen_attr(1, 1), 0x4F);
}

TEST_F(ErrorBox, LongMessageIsCutToTheInterior) {
  message = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  EXPECT_EQ(fm.run(form_with_error), -1);
  EXPECT_EQ(screen_text(13, 53, 26),
            "\xB3"
            "ABCDEFGHIJKLMNOPQRSTUVWX"
            "\xB3");
  EXPECT_EQ(screen_text(13, 79, 2), " \xB3") << "the form beside the box";
  EXPECT_EQ(screen_attr(13, 79), 0x1E);
  fm.press(' ');
  fm.press('Z');
  EXPECT_EQ(fm.run(form_with_error), 'Z');
  EXPECT_TRUE(screen_as_before());
}

// With every window in use the box cannot open: the message stands alone on
// the box's message line and that line comes back after the key.
int error_with_no_window_free() {
  for (int i = 0; i < kMaxWindows; ++i) wopen(0, 0, 2, 2, 0);
  puttext(1, 1, 80, 25, LOGPARM);
  std::memcpy(before, video.cells, sizeof before);
  err_mess(message);
  return getch();
}

TEST_F(ErrorBox, WithoutAFreeWindowTheMessageStillShows) {
  message = "File Error";
  EXPECT_EQ(fm.run(error_with_no_window_free), -1);
  EXPECT_EQ(screen_text(13, 54, 24), std::string(7, ' ') + "File Error" + std::string(7, ' '));
  for (int col = 54; col <= 77; ++col) EXPECT_EQ(screen_attr(13, col), 0x4F);
  EXPECT_EQ(std::memcmp(before, video.cells, 12 * 160), 0) << "no box drawn";
  fm.press(0);
  fm.press(keys::kF1);
  fm.press('Z');
  EXPECT_EQ(fm.run(error_with_no_window_free), 'Z');
  EXPECT_TRUE(screen_as_before());
}

int exit_from_form() {
  open_file = std::tmpfile();
  std::fputs("10:00:00 001\r\n", open_file);
  puttext(1, 1, 80, 25, LOGPARM);
  cursor_off();
  gotoxy(5, 27);
  ende();
}

TEST(Ende, ClearsTheScreenShowsTheCursorAndEndsWithStatusOne) {
  platform::FakeMachine fm;
  EXPECT_EQ(fm.run(exit_from_form), 1);
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(screen_char(row, col), ' ') << row << "," << col;
      ASSERT_EQ(screen_attr(row, col), platform::kStartAttribute & 0x7F) << row << "," << col;
    }
  EXPECT_TRUE(video.cursor_visible);
  EXPECT_FALSE(video.cursor_large);
  EXPECT_EQ(video.cursor_row, 0);
  EXPECT_EQ(video.cursor_col, 0);
  // Buffered output was handed to the system on the way out.
  ASSERT_NE(open_file, nullptr);
  char line[32] = {};
  EXPECT_EQ(::pread(fileno(open_file), line, sizeof line - 1, 0), 14);
  EXPECT_STREQ(line, "10:00:00 001\r\n");
  std::fclose(open_file);
}

}  // namespace
