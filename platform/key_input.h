// The keyboard between the terminal and the program: the bytes the terminal
// sent and when they came in, PC key codes out (an extended key as 0 and its
// scan code). A lone Esc is told from the start of a key's sequence by time:
// bytes that may still grow into a sequence wait for the Esc delay.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/keyboard.h"

namespace platform {

class KeyInput {
 public:
  explicit KeyInput(int64_t esc_delay_us = keyboard::esc_delay_ms(nullptr) * 1000LL)
      : esc_delay_us_(esc_delay_us) {}

  void set_esc_delay_us(int64_t us) { esc_delay_us_ = us; }
  // Sequences of the terminal's own (its description's keys).
  void set_key_table(const keyboard::KeyTable& table) { table_ = table; }

  // Room for more bytes; none while the program has not taken its keys.
  size_t room() const { return sizeof in_ - len_; }
  // The terminal descriptor a driver call's wait is to wake on: none while
  // there is no room for what it would bring, which could then never be
  // taken, and every call would end at once.
  int wake_fd(int terminal_fd) const { return room() > 0 ? terminal_fd : -1; }
  // Takes bytes that came in at now_us (at most room()) and decodes them.
  void feed(const uint8_t* bytes, size_t n, int64_t now_us);
  // Decodes what is there: an incomplete sequence older than the Esc delay
  // is taken as it stands.
  void decode(int64_t now_us);
  // Time left until an incomplete sequence is taken as it stands; -1: none.
  int64_t esc_wait_us(int64_t now_us) const;

  bool ready() const { return count_ > 0; }
  int pop();

 private:
  void push(int code);

  static constexpr int kQueue = 64;
  uint8_t in_[256] = {};
  size_t len_ = 0;
  int64_t pending_since_ = -1;
  int64_t esc_delay_us_;
  keyboard::KeyTable table_ = {};
  int keys_[kQueue] = {};
  int first_ = 0;
  int count_ = 0;
};

}  // namespace platform
