// Decoding of the bytes a terminal sends for its keys into PC key codes.
// Pure functions: the terminal machine feeds them the bytes it has read and
// whether more may still be on the way.
#pragma once
#include <cstdint>

namespace keyboard {

// A decoded key: an ordinary key is its character code (0-255); an extended
// key is ext(scan), delivered to the program as 0 followed by the scan code.
constexpr int ext(int scan) {
  return 0x100 | scan;
}
constexpr bool is_ext(int key) {
  return (key & 0x100) != 0;
}
constexpr int scan_of(int key) {
  return key & 0xFF;
}

// A non-ASCII character without a code page 437 code, or a sequence no key
// of the PC matches: one code above 126 that every program refuses.
constexpr int kOtherKey = 255;

// Key sequences the terminal's description adds to the built-in xterm/VT
// ones (its keypad Home and End, F-keys of the Linux console and the like).
struct KeyTable {
  static constexpr int kMax = 48;
  static constexpr int kMaxLen = 15;
  struct Entry {
    char bytes[kMaxLen + 1];
    int len;
    int key;
  };
  Entry entries[kMax];
  int count;
};
// Adds a sequence; empty, single-byte, too long or surplus ones are skipped.
void add_sequence(KeyTable* table, const char* bytes, int key);

struct Decoded {
  int consumed;  // bytes used; 0: the bytes so far may be the start of a
                 // longer sequence, wait for more
  int key;
};

// Decodes the first key in bytes[0, len). `final` says no more bytes are
// coming for it (the Esc delay has passed): an incomplete sequence is then
// taken for what it is, a lone Esc as Esc. `table` may be null.
Decoded decode(const uint8_t* bytes, int len, bool final, const KeyTable* table);

// The Esc delay in milliseconds: ESCDELAY from the environment when set to a
// number, else 100.
int esc_delay_ms(const char* escdelay_env);

}  // namespace keyboard
