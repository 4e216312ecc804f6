/*
 * Buffers terminal bytes, decodes them from the front and queues the resulting key codes in a
 * ring. Bytes that cannot be decoded yet stay buffered, and decode has to be called again once
 * esc_wait_us reaches 0 for them to be taken.
 */
#include "platform/key_input.h"

#include <cstring>

namespace platform {

void KeyInput::feed(const uint8_t* bytes, size_t n, int64_t now_us) {
  if (n > room()) n = room();
  std::memcpy(in_ + len_, bytes, n);
  len_ += n;
  decode(now_us);
}

void KeyInput::decode(int64_t now_us) {
  // An extended key pushes two codes, so decoding stops at 63 queued and the remaining bytes wait.
  while (len_ > 0 && count_ <= kQueue - 2) {
    const bool final = pending_since_ >= 0 && now_us - pending_since_ >= esc_delay_us_;
    const keyboard::Decoded d = keyboard::decode(in_, static_cast<int>(len_), final, &table_);
    if (d.consumed == 0) {
      // Set only once per incomplete sequence: further bytes do not restart the delay.
      if (pending_since_ < 0) pending_since_ = now_us;
      return;
    }
    if (keyboard::is_ext(d.key)) {
      push(0);
      push(keyboard::scan_of(d.key));
    } else {
      push(d.key);
    }
    len_ -= static_cast<size_t>(d.consumed);
    std::memmove(in_, in_ + d.consumed, len_);
    pending_since_ = -1;
  }
}

int64_t KeyInput::esc_wait_us(int64_t now_us) const {
  if (pending_since_ < 0) return -1;
  const int64_t left = esc_delay_us_ - (now_us - pending_since_);
  return left > 0 ? left : 0;
}

void KeyInput::push(int code) {
  keys_[(first_ + count_) % kQueue] = code;
  ++count_;
}

int KeyInput::pop() {
  if (count_ == 0) return -1;
  const int code = keys_[first_];
  first_ = (first_ + 1) % kQueue;
  --count_;
  return code;
}

}  // namespace platform
