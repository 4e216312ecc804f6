// A machine for tests: scripted keys, a clock that moves only when the
// program polls or waits, an in-process driver and video memory to inspect.
// A program's real main routine runs a whole scenario on it in milliseconds.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform {

// Thrown by FakeMachine::exit: the program ended with this status.
struct ProgramExit {
  int status;
};
// Thrown when the program would wait for ever: it blocks on a key and the
// script has none left, or the clock passed the scenario's time limit.
struct ScriptEnd {};

class FakeMachine : public Machine {
 public:
  FakeMachine();
  ~FakeMachine() override;

  // ---- clock ----
  int64_t now_us = 0;           // local time, see Machine::local_us
  int64_t poll_cost_us = 100;   // added by every key test and clock reading
  int64_t driver_cost_us = 20;  // added by every driver call
  int64_t limit_us = 0;         // 0: one simulated day after the start
  // Sets the clock to a local time of day on day 20000 (2024-10-04) or the given day.
  void set_time(int h, int m, int s, int hs = 0, int64_t day = 20000);
  static int64_t at(int h, int m, int s, int hs = 0, int64_t day = 20000);

  // ---- keyboard ----
  // A key becomes ready at `at_us` (local time), or at once when at_us < 0,
  // after the keys before it.
  void press(int code, int64_t at_us = -1);
  void press_ext(int scan, int64_t at_us = -1);
  void type(const std::string& text, int64_t at_us = -1);
  size_t keys_left() const { return keys_.size(); }

  // ---- driver ----
  // Answers driver calls in place. Empty: no driver loaded, the registers
  // come back unchanged.
  std::function<void(uint16_t regs[8])> driver;
  int64_t driver_calls = 0;

  // ---- what the program did ----
  int beeps = 0;
  int presents = 0;
  int blocking_waits = 0;  // read_key / wait_key calls that had to sleep
  std::string message;     // left for the normal screen

  // Machine
  bool key_ready() override;
  int read_key() override;
  bool wait_key(int64_t deadline_us) override;
  int64_t local_us() override;
  bool driver_call(uint16_t regs[8]) override;
  void beep() override { ++beeps; }
  void present() override { ++presents; }
  void leave_message(const char* text) override { message = text; }
  [[noreturn]] void exit(int status) override;

  // Installs this machine, runs a program's main routine on it and returns
  // its exit status, or -1 when the script ran out (ScriptEnd).
  int run(int (*main_routine)());

 private:
  struct Key {
    int code;
    int64_t at_us;
  };
  void tick(int64_t us);
  std::deque<Key> keys_;
  int64_t start_us_ = 0;
};

// Screen inspection, 1-based row and column as the screens are described.
std::string screen_text(int row, int col, int len);
uint8_t screen_char(int row, int col);
uint8_t screen_attr(int row, int col);
// The whole screen as 25 lines of text (for failure messages).
std::string screen_dump();

}  // namespace platform
