/*
 * Runs a program's main routine against a scripted key queue and a simulated clock. Key tests,
 * clock readings and driver calls add a fixed cost to that clock, while blocking waits jump it
 * straight to the next key or deadline, so nothing really sleeps. Each such step ends in tick,
 * which throws once the time limit is passed; run turns that, and the program's own exit, into a
 * return value.
 */
#include "platform/fake_machine.h"

#include <cstdio>

#include "platform/video.h"

namespace platform {

FakeMachine::FakeMachine() {
  set_time(10, 0, 0);
}
FakeMachine::~FakeMachine() = default;

int64_t FakeMachine::at(int h, int m, int s, int hs, int64_t day) {
  // Counts in hundredths of a second, then 10000 microseconds for each: 1 s and 50 hs on day 0
  // give 150 * 10000 = 1500000.
  return ((day * 86400 + h * 3600 + m * 60 + s) * 100 + hs) * 10000;
}

void FakeMachine::set_time(int h, int m, int s, int hs, int64_t day) {
  now_us = at(h, m, s, hs, day);
  start_us_ = now_us;
}

void FakeMachine::press(int code, int64_t at_us) {
  keys_.push_back({code & 0xFF, at_us});
}

void FakeMachine::press_ext(int scan, int64_t at_us) {
  keys_.push_back({0, at_us});
  // The scan code has no time of its own, so it is ready as soon as the 0 before it has been
  // taken.
  keys_.push_back({scan, -1});
}

void FakeMachine::type(const std::string& text, int64_t at_us) {
  for (char c : text) {
    press(static_cast<unsigned char>(c), at_us);
    at_us = -1;
  }
}

void FakeMachine::tick(int64_t us) {
  now_us += us;
  // limit_us is a point on the clock, not a duration.
  const int64_t limit = limit_us != 0 ? limit_us : start_us_ + 86400LL * 1000000;
  if (now_us > limit) throw ScriptEnd{};
}

bool FakeMachine::key_ready() {
  tick(poll_cost_us);
  return !keys_.empty() && keys_.front().at_us <= now_us;
}

int FakeMachine::read_key() {
  if (keys_.empty()) throw ScriptEnd{};
  Key k = keys_.front();
  if (k.at_us > now_us) {
    ++blocking_waits;
    now_us = k.at_us;
  }
  // The jump may have passed the limit, which is checked before the key leaves the queue.
  tick(0);
  keys_.pop_front();
  return k.code;
}

bool FakeMachine::wait_key(int64_t deadline_us) {
  if (!keys_.empty() && keys_.front().at_us <= now_us) return true;
  ++blocking_waits;
  int64_t wake = deadline_us;
  // Wakes at the earlier of the next key and the deadline.
  if (!keys_.empty() && keys_.front().at_us < wake) wake = keys_.front().at_us;
  if (wake > now_us) now_us = wake;
  tick(0);
  return !keys_.empty() && keys_.front().at_us <= now_us;
}

int64_t FakeMachine::local_us() {
  tick(poll_cost_us);
  return now_us;
}

bool FakeMachine::driver_call(uint16_t regs[8]) {
  ++driver_calls;
  tick(driver_cost_us);
  if (!driver) return false;
  driver(regs);
  return true;
}

void FakeMachine::exit(int status) {
  std::fflush(nullptr);
  throw ProgramExit{status};
}

int FakeMachine::run(int (*main_routine)()) {
  install_machine(this);
  start_us_ = now_us;
  try {
    return main_routine();
  } catch (const ProgramExit& e) {
    return e.status;
  } catch (const ScriptEnd&) {
    return -1;
  }
}

std::string screen_text(int row, int col, int len) {
  std::string s;
  for (int i = 0; i < len; ++i) s += static_cast<char>(screen_char(row, col + i));
  return s;
}

uint8_t screen_char(int row, int col) {
  return cell_char(row - 1, col - 1);
}
uint8_t screen_attr(int row, int col) {
  return cell_attr(row - 1, col - 1);
}

std::string screen_dump() {
  std::string s;
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      uint8_t ch = cell_char(r, c);
      s += (ch >= 32 && ch < 127) ? static_cast<char>(ch) : '.';
    }
    s += '\n';
  }
  return s;
}

}  // namespace platform
