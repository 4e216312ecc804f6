// The field editor: painting, the first-key rule, overwrite and insert,
// cursor keys, the width limit, refused keys and the ending keys.
#include <cstring>

#include "common/screens/field.h"
#include "form_fixture.h"
#include "platform/conio.h"

namespace form_test {
namespace {

using platform::screen_attr;
using platform::screen_text;

class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override { fm.install(); }

  // The form's configuration: its ending keys added, fields black on grey.
  void form_keys() {
    fbreakon(keys::kEsc);
    fbreakon(keys::kF10);
    fbreakon(keys::kUp);
    fbreakon(keys::kReturn);
    fcolor(0x70);
  }

  int16_t edit(int width, const char* default_text, const std::string& script) {
    press_script(fm, script);
    std::memset(text, '#', sizeof text);
    return finptstred(5, 27, width, text, default_text);
  }

  platform::FakeMachine fm;
  char text[40];
};

TEST_F(FieldTest, EditingKeys) {
  struct Case {
    int width;
    const char* default_text;
    const char* script;
    const char* result;
    int beeps;
  } cases[] = {
      {5, "abc", "\r", "abc", 0},
      {5, "abc", "x\r", "x", 0},           // first printable empties
      {5, "abc", " \r", " ", 0},           // a blank too
      {5, "abc", "\b\r", "", 0},           // first Backspace empties, no beep
      {5, "abc", "{Left}x\r", "xbc", 0},   // other first key: edit in place
      {5, "abc", "{Right}x\r", "axc", 0},  // overwrite
      {5, "abc", "{Right}{Right}{Right}xy\r", "abcxy", 0},
      {5, "abc", "{Ins}{Right}x\r", "axbc", 0},      // insert
      {5, "abc", "{Ins}{Ins}{Right}x\r", "axc", 0},  // Ins switches back
      {5, "abc", "{Right}{Del}\r", "ac", 0},
      {5, "abc", "{Del}{Del}{Del}{Del}z\r", "z", 0},  // Del past the end does nothing
      {5, "abc", "{Right}{Right}{Right}\b\b\r", "a", 0},
      {5, "abc", "{Right}\b\r", "abc", 1},  // Backspace only at the end
      {5, "", "{Right}\b\r", "", 1},        // nor on an empty text
      {5, "abc", "{Right}{Right}{Right}{Right}{Left}\b\r", "abc", 1},
      {2, "", "abc\r", "ab", 1},  // the width limit
      {3, "abc", "{Right}{Right}{Right}x\r", "abc", 1},
      {3, "abc", "{Ins}x\r", "abc", 1},
      {3, "abcdef", "\r", "abc", 0},  // a default beyond the width
      {5, "abc", "{AltX}z\r", "z", 0},
      {5, "abc", "xy{AltD}\r", "abc", 0},
      {5, "abc", "xy{AltD}q\r", "qbc", 0},
      {5, "abc", "\x01z\r", "zbc", 1},  // refused control key
      {5, "abc", "\t\x7f\xe9\r", "abc", 3},
      {5, "abc", "{F1}{Left}z\r", "zbc", 0},  // other extended keys do nothing
      {1, "0", "12345\r", "1", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.default_text) + " | " + c.script);
    fm.install();
    form_keys();
    fm.beeps = 0;
    EXPECT_EQ(edit(c.width, c.default_text, c.script), 0);
    EXPECT_STREQ(text, c.result);
    EXPECT_EQ(fm.beeps, c.beeps);
    EXPECT_EQ(fm.keys_left(), 0u);
    // The field shows the text, then blanks, in the field colour.
    std::string shown = c.result;
    shown.resize(c.width, ' ');
    EXPECT_EQ(screen_text(6, 28, c.width), shown);
    EXPECT_EQ(screen_attr(6, 28), 0x70);
    EXPECT_EQ(screen_attr(6, 28 + c.width - 1), 0x70);
    EXPECT_EQ(screen_attr(6, 28 + c.width), platform::kStartAttribute);  // nothing beyond
  }
}

TEST_F(FieldTest, EndingKeysAndTheirCodes) {
  struct Case {
    const char* script;
    int code;
  } cases[] = {
      {"x\r", 0},      {"x\x1b", 27},   {"x{F10}", 68},  {"x{Up}", 72},
      {"x{Home}", 71}, {"x{PgUp}", 73}, {"x{End}", 79},  {"x{Down}", 80},
      {"x{PgDn}", 81}, {"x{AltQ}", 16}, {"x{AltE}", 18}, {"x{AltH}", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    form_keys();
    EXPECT_EQ(edit(5, "abc", c.script), c.code);
    EXPECT_STREQ(text, "x");  // the text is stored on every ending
  }
  // Adding the form's keys again, as every showing does, changes nothing.
  form_keys();
  form_keys();
  EXPECT_EQ(edit(5, "abc", "{Down}"), 80);
  EXPECT_STREQ(text, "abc");
}

TEST_F(FieldTest, StartSetLacksTheFormsOrdinaryKeys) {
  // Before fbreakon, Esc and Return are refused keys and F10 does nothing.
  EXPECT_EQ(edit(5, "abc", "\x1b\r{F10}x{Home}"), keys::kHome);
  EXPECT_EQ(fm.beeps, 2);
  EXPECT_STREQ(text, "xbc");
  form_keys();
  field_editor_reset();
  EXPECT_EQ(edit(5, "abc", "\rz{Up}"), keys::kUp);  // Up ends from the start
  EXPECT_STREQ(text, "zbc");
}

TEST_F(FieldTest, PaintsTheDefaultAndPlacesTheCursor) {
  press_script(fm, "{Right}{Ins}");
  // The script runs out while editing: look at the field mid-edit.
  const int status = fm.run([] {
    fcolor(0x70);
    platform::cell_char(5, 30) = 'Q';  // an old text in the box is painted over
    char t[6];
    finptstred(5, 27, 5, t, "ab");
    return 0;
  });
  EXPECT_EQ(status, -1);
  EXPECT_EQ(screen_text(6, 28, 5), "ab   ");
  EXPECT_EQ(platform::video.cursor_row, 5);
  EXPECT_EQ(platform::video.cursor_col, 28);
  EXPECT_TRUE(platform::video.cursor_large);  // insert mode

  // Every edit starts in overwrite mode with the normal cursor.
  form_keys();
  EXPECT_EQ(edit(5, "abc", "{Ins}\r"), 0);
  EXPECT_FALSE(platform::video.cursor_large);
  EXPECT_EQ(edit(5, "abc", "{Right}x\r"), 0);
  EXPECT_STREQ(text, "axc");
}

TEST_F(FieldTest, NeverStoresMoreThanTheWidth) {
  form_keys();
  // Buffers one byte longer than the width, as the form's are.
  char two[3] = "zz";
  press_script(fm, "abcdefgh{Left}{Left}{Ins}xyz\r");
  EXPECT_EQ(finptstred(11, 27, 2, two, "12345"), 0);
  EXPECT_STREQ(two, "ab");
  EXPECT_EQ(screen_text(12, 28, 3), std::string(two) + " ");
}

}  // namespace
}  // namespace form_test
