/*
 * Checks how terminal bytes become PC key codes, mostly through one table of byte strings and the
 * codes expected from them. codes_of calls decode again and again, moves on by the bytes each call
 * consumed, and flattens the results into one list. The final flag says that the Esc delay is
 * over, so an unfinished sequence must give a key instead of waiting. The later tests add
 * sequences from a terminal description, bound the length of a wait and read the delay setting.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using keyboard::ext;

// Decodes all of `bytes` into the PC codes a program reads (an extended key
// as 0 and its scan code); -1 at the end marks bytes left waiting for more.
std::vector<int> codes_of(const std::string& bytes, bool final,
                          const keyboard::KeyTable* table = nullptr) {
  std::vector<int> codes;
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  int at = 0;
  const int len = static_cast<int>(bytes.size());
  while (at < len) {
    const keyboard::Decoded d = keyboard::decode(b + at, len - at, final, table);
    // Nothing consumed means that the bytes so far are only the start of a sequence. Asking again
    // with the same bytes would give the same answer, so without the break the loop would not end.
    if (d.consumed == 0) {
      codes.push_back(-1);
      break;
    }
    if (keyboard::is_ext(d.key)) {
      // The 0 in front keeps extended keys apart from ordinary ones: Up is 0, 72, while a lone 72
      // is the letter H.
      codes.push_back(0);
      codes.push_back(keyboard::scan_of(d.key));
    } else {
      codes.push_back(d.key);
    }
    // Each call sees all the bytes that are left but takes one key. For "ab\x1b[B" the steps are
    // 1, 1 and 3 bytes, giving 97, then 98, then 0 and 80.
    at += d.consumed;
  }
  return codes;
}

struct Case {
  const char* what;
  // A std::string, as the bytes may include a NUL: the Ctrl-@ case is a single zero byte, which a
  // plain C string would show as empty.
  std::string bytes;
  bool final;
  std::vector<int> codes;
};

// Some literals are split after "\x1b" because a hex escape takes in every hex digit that follows:
// "\x1bd" would be one oversized escape, not Esc and d. The expected codes also fix how much a bad
// sequence uses up. After a bad continuation only the \xc3 is spent and the A is still a key,
// while the two bytes of the overlong form give 255 each.
const Case kCases[] = {
    // Ordinary keys.
    {"letter", "a", false, {97}},
    {"Return", "\r", false, {13}},
    {"Backspace as DEL", "\x7f", false, {8}},
    {"Backspace as ^H", "\b", false, {8}},
    {"Tab", "\t", false, {9}},
    {"Ctrl-@", std::string(1, '\0'), false, {0, 3}},
    {"several at once", "ab\x1b[B", false, {97, 98, 0, 80}},
    // Esc: alone only once the delay is over.
    {"lone Esc waits", "\x1b", false, {-1}},
    {"lone Esc after the delay", "\x1b", true, {27}},
    {"Esc Esc then Up", "\x1b\x1b[A", false, {27, 0, 72}},
    // Cursor and editing keys, CSI and SS3 forms.
    {"Up CSI", "\x1b[A", false, {0, 72}},
    {"Up SS3", "\x1bOA", false, {0, 72}},
    {"Down", "\x1b[B", false, {0, 80}},
    {"Right", "\x1bOC", false, {0, 77}},
    {"Left", "\x1b[D", false, {0, 75}},
    {"Home CSI H", "\x1b[H", false, {0, 71}},
    {"Home SS3 H", "\x1bOH", false, {0, 71}},
    {"Home 1~", "\x1b[1~", false, {0, 71}},
    {"Home 7~ (rxvt)", "\x1b[7~", false, {0, 71}},
    {"End CSI F", "\x1b[F", false, {0, 79}},
    {"End SS3 F", "\x1bOF", false, {0, 79}},
    {"End 4~", "\x1b[4~", false, {0, 79}},
    {"End 8~ (rxvt)", "\x1b[8~", false, {0, 79}},
    {"PgUp", "\x1b[5~", false, {0, 73}},
    {"PgDn", "\x1b[6~", false, {0, 81}},
    {"Ins", "\x1b[2~", false, {0, 82}},
    {"Del", "\x1b[3~", false, {0, 83}},
    {"Shift-Tab", "\x1b[Z", false, {0, 15}},
    {"keypad Return", "\x1bOM", false, {13}},
    {"keypad Home", "\x1bOw", false, {0, 71}},
    // Modifiers.
    {"Shift-Up is Up", "\x1b[1;2A", false, {0, 72}},
    {"Ctrl-Left", "\x1b[1;5D", false, {0, 115}},
    {"Alt-Up", "\x1b[1;3A", false, {0, 152}},
    {"Ctrl-End", "\x1b[1;5F", false, {0, 117}},
    {"Ctrl-PgDn", "\x1b[6;5~", false, {0, 118}},
    // Function keys.
    {"F1 SS3", "\x1bOP", false, {0, 59}},
    {"F4 SS3", "\x1bOS", false, {0, 62}},
    {"F1 11~", "\x1b[11~", false, {0, 59}},
    {"F5", "\x1b[15~", false, {0, 63}},
    {"F6", "\x1b[17~", false, {0, 64}},
    {"F10", "\x1b[21~", false, {0, 68}},
    {"F11", "\x1b[23~", false, {0, 133}},
    {"F12", "\x1b[24~", false, {0, 134}},
    {"F1 Linux console", "\x1b[[A", false, {0, 59}},
    {"F5 Linux console", "\x1b[[E", false, {0, 63}},
    {"Shift-F1", "\x1b[1;2P", false, {0, 84}},
    {"Ctrl-F10", "\x1b[21;5~", false, {0, 103}},
    {"Alt-F10", "\x1b[21;3~", false, {0, 113}},
    // Alt+key, sent as Esc and the key.
    {"Alt-X", "\x1bx", false, {0, 45}},
    {"Alt-D",
     "\x1b"
     "d",
     false,
     {0, 32}},
    {"Alt-Shift-D",
     "\x1b"
     "D",
     false,
     {0, 32}},
    {"Alt-Q", "\x1bq", false, {0, 16}},
    {"Alt-M", "\x1bm", false, {0, 50}},
    {"Alt-1",
     "\x1b"
     "1",
     false,
     {0, 120}},
    {"Alt-Backspace", "\x1b\x7f", false, {0, 14}},
    {"Alt-O after the delay", "\x1bO", true, {0, 24}},
    // Unknown sequences: one code above 126, never stray keys.
    {"unknown tilde number", "\x1b[99~", false, {255}},
    {"device attributes", "\x1b[?1;2c", false, {255}},
    {"paste start", "\x1b[200~", false, {255}},
    {"unknown SS3", "\x1bO~", false, {255}},
    {"Alt-punctuation", "\x1b!", false, {255}},
    {"CSI intermediate", "\x1b[1 q", false, {255}},
    {"CSI waits for its end", "\x1b[1;5", false, {-1}},
    {"CSI cut off by the delay", "\x1b[1;5", true, {255}},
    {"unknown then key", "\x1b[99~a", false, {255, 97}},
    // UTF-8: a code page 437 code when it has one above 126.
    {"e acute", "\xc3\xa9", false, {130}},
    {"sharp s", "\xc3\x9f", false, {225}},
    {"euro sign", "\xe2\x82\xac", false, {255}},
    {"emoji", "\xf0\x9f\x98\x80", false, {255}},
    {"smiley is no control code", "\xe2\x98\xba", false, {255}},
    {"split character waits", "\xc3", false, {-1}},
    {"split character after the delay", "\xc3", true, {255}},
    {"bad continuation",
     "\xc3"
     "A",
     false,
     {255, 65}},
    {"stray continuation", "\x80", false, {255}},
    {"invalid byte", "\xff", false, {255}},
    {"overlong", "\xc0\xaf", false, {255, 255}},
    {"Alt-e acute", "\x1b\xc3\xa9", false, {255}},
};

// No table is passed, so these results rest on the built-in sequences alone.
TEST(KeyboardDecode, SequencesGiveThePcCodes) {
  for (const Case& c : kCases) EXPECT_EQ(codes_of(c.bytes, c.final), c.codes) << c.what;
}

TEST(KeyboardDecode, TerminalDescriptionAddsSequences) {
  // The braces zero the table, so its count starts at 0.
  keyboard::KeyTable table{};
  keyboard::add_sequence(&table, "\x1b[7$", ext(71));    // rxvt Shift-Home
  keyboard::add_sequence(&table, "\x1bOq", ext(79));     // keypad End (kc1)
  keyboard::add_sequence(&table, "\x1b[1;9X", ext(59));  // longer than the built-in CSI
  keyboard::add_sequence(&table, "\x7f", 8);             // single bytes are skipped
  // Four were offered and three kept. The single byte \x7f is left out, so Backspace stays with
  // the built-in decoding.
  EXPECT_EQ(table.count, 3);

  EXPECT_EQ(codes_of("\x1b[7$", false, &table), (std::vector<int>{0, 71}));
  EXPECT_EQ(codes_of("\x1bOq", false, &table), (std::vector<int>{0, 79}));
  EXPECT_EQ(codes_of("\x1b[1;9X", false, &table), (std::vector<int>{0, 59}));
  // A prefix of a described sequence waits; the built-in ones still work.
  EXPECT_EQ(codes_of("\x1b[7", false, &table), (std::vector<int>{-1}));
  // This shares its first two bytes with two of the described sequences but parts from them at the
  // third, so there is nothing left to wait for.
  EXPECT_EQ(codes_of("\x1b[A", false, &table), (std::vector<int>{0, 72}));
  // A lone Esc begins all three described sequences, yet once the delay is over it must come out
  // as the Esc key and not go on waiting.
  EXPECT_EQ(codes_of("\x1b", true, &table), (std::vector<int>{27}));
}

TEST(KeyboardDecode, OverlongSequenceIsNotWaitedForEndlessly) {
  const std::string junk = "\x1b[" + std::string(40, '1');
  // The 42 bytes have no end byte, and final is false. A short sequence such as "\x1b[1;5" would
  // wait here, but this one is given up. The single 255 shows that one decode took all of it,
  // leaving no stray 1 keys behind.
  EXPECT_EQ(codes_of(junk, false), (std::vector<int>{255}));
}

TEST(KeyboardDecode, EscDelayFromEnvironment) {
  EXPECT_EQ(keyboard::esc_delay_ms(nullptr), 100);
  EXPECT_EQ(keyboard::esc_delay_ms(""), 100);
  EXPECT_EQ(keyboard::esc_delay_ms("25"), 25);
  // Zero is a valid delay and is kept. Text that is no number, an empty value, a negative one and
  // an unset variable (nullptr) all fall back to 100.
  EXPECT_EQ(keyboard::esc_delay_ms("0"), 0);
  EXPECT_EQ(keyboard::esc_delay_ms("fast"), 100);
  EXPECT_EQ(keyboard::esc_delay_ms("-5"), 100);
}

}  // namespace
