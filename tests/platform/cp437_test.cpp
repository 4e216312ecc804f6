/*
 * Checks that the code page 437 table and its inverse agree, first on chosen codes and then over
 * the whole byte range. to_unicode turns a byte into a character, and from_unicode gives the code
 * back, or -1 for a character that has none.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(Cp437, SpotChecks) {
  struct {
    // An int, not a uint8_t, so that a failure prints a hex number and not a raw character.
    int code;
    char32_t ch;
  } const cases[] = {
      {0x01, 0x263A},                                                  // ☺
      {0x03, 0x2665},                                                  // ♥
      {0x1F, 0x25BC},                                                  // ▼
      {' ', ' '},     {'A', 'A'},     {'~', '~'},     {0x7F, 0x2302},  // ⌂
      {0x82, 0x00E9},                                                  // é
      {0xB3, 0x2502}, {0xB4, 0x2524}, {0xBF, 0x2510}, {0xC0, 0x2514},
      {0xC3, 0x251C}, {0xC4, 0x2500}, {0xD9, 0x2518}, {0xDA, 0x250C},  // single lines
      {0xCD, 0x2550}, {0xD5, 0x2552}, {0xB8, 0x2555}, {0xD4, 0x2558},
      {0xBE, 0x255B}, {0xBA, 0x2551}, {0xB6, 0x2562}, {0xD6, 0x2553},  // double lines of the logo
      {0xDB, 0x2588},                                                  // █
      {0xE1, 0x00DF},                                                  // ß
      {0xFF, 0x00A0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp437::to_unicode(static_cast<uint8_t>(c.code)), c.ch) << std::hex << c.code;
    EXPECT_EQ(cp437::from_unicode(c.ch), c.code) << std::hex << c.code;
  }
}

TEST(Cp437, AllCodesRoundTripThroughDistinctCharacters) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t ch = cp437::to_unicode(static_cast<uint8_t>(code));
    seen.insert(ch);
    EXPECT_EQ(cp437::from_unicode(ch), code) << code;
    // Code 0 is exempt from the glyph check, yet it still has to round-trip.
    if (code >= 1 && code < 0x20) {
      EXPECT_GE(ch, 0xA0u) << "glyph, not control, for " << code;
    }
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(cp437::from_unicode(0x20AC), -1);  // €
  // Code 10 stands for a glyph, so the newline character itself has no code.
  EXPECT_EQ(cp437::from_unicode('\n'), -1);
}

}  // namespace
