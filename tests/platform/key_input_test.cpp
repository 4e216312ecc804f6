// The key input: bytes and their arrival times in, PC key codes out.
#include "platform/key_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using platform::KeyInput;

std::vector<int> drain(KeyInput& in) {
  std::vector<int> out;
  while (in.ready()) out.push_back(in.pop());
  return out;
}

void feed(KeyInput& in, const char* bytes, int64_t at_us) {
  in.feed(reinterpret_cast<const uint8_t*>(bytes), std::strlen(bytes), at_us);
}

TEST(KeyInput, KeysAndExtendedKeys) {
  KeyInput in;
  feed(in, "a\r\x1b[A\x1bOQ\x7f", 0);
  EXPECT_EQ(drain(in), (std::vector<int>{'a', 13, 0, 72, 0, 60, 8}));
  EXPECT_EQ(in.esc_wait_us(0), -1);
}

// A lone Esc waits out the delay; the rest of a sequence that comes within
// it makes one key, one that comes later is keys of its own.
TEST(KeyInput, EscIsTimed) {
  struct {
    const char* what;
    int64_t delay_us;
    int64_t rest_at_us;
    std::vector<int> keys;
  } const cases[] = {
      {"sequence completed in time", 100000, 99999, {0, 72}},
      {"rest after the delay", 100000, 100000, {27, '[', 'A'}},
      {"short delay", 10000, 20000, {27, '[', 'A'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KeyInput in(c.delay_us);
    feed(in, "\x1b", 0);
    EXPECT_FALSE(in.ready());
    EXPECT_EQ(in.esc_wait_us(0), c.delay_us);
    EXPECT_EQ(in.esc_wait_us(c.delay_us / 2), c.delay_us - c.delay_us / 2);
    in.decode(c.rest_at_us);
    feed(in, "[A", c.rest_at_us);
    EXPECT_EQ(drain(in), c.keys);
  }
  KeyInput in;
  feed(in, "\x1b", 0);
  in.decode(99999);
  EXPECT_FALSE(in.ready());
  in.decode(100000);
  EXPECT_EQ(drain(in), std::vector<int>{27});
  EXPECT_EQ(in.esc_wait_us(200000), -1);
}

TEST(KeyInput, TerminalSequencesFromItsDescription) {
  keyboard::KeyTable table{};
  keyboard::add_sequence(&table, "\x1b[[Z", keyboard::ext(68));
  KeyInput in;
  in.set_key_table(table);
  feed(in, "\x1b[[Zq", 0);
  EXPECT_EQ(drain(in), (std::vector<int>{0, 68, 'q'}));
}

// A program that takes no keys fills the buffer; what it holds stays in
// order and the rest waits in the terminal.
TEST(KeyInput, FullBufferTakesNoMore) {
  KeyInput in;
  std::vector<uint8_t> many(300, 'x');
  EXPECT_EQ(in.room(), 256u);
  in.feed(many.data(), many.size(), 0);
  EXPECT_LT(in.room(), 256u - 64);
  int keys = 0;
  for (;;) {
    in.decode(0);
    if (!in.ready()) break;
    while (in.ready()) {
      EXPECT_EQ(in.pop(), 'x');
      ++keys;
    }
  }
  EXPECT_EQ(keys, 256);
  EXPECT_EQ(in.room(), 256u);
  EXPECT_EQ(in.pop(), -1);
}

// While the program has not taken its keys and no byte more fits, the
// terminal no longer ends a driver call's wait: what it brings could not be
// taken, and every call would end at once.
TEST(KeyInput, AFullBufferNoLongerWakesACall) {
  KeyInput in;
  EXPECT_EQ(in.wake_fd(7), 7);
  std::vector<uint8_t> many(64, 'x');
  while (in.room() > 0) in.feed(many.data(), std::min(many.size(), in.room()), 0);
  EXPECT_EQ(in.wake_fd(7), -1);
  while (in.ready()) in.pop();
  in.decode(0);
  EXPECT_GT(in.room(), 0u);
  EXPECT_EQ(in.wake_fd(7), 7);
}

}  // namespace
