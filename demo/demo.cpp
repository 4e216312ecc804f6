// tivandemo: shows the reading of channel 0 and the state of the trigger
// input, pass after pass, until a key is pressed.
#include "demo/demo.h"

#include <cstdint>

#include "common/driver/tivan.h"
#include "platform/conio.h"

// The last reading of channel 0.
uint8_t adc_val;

// How long each pass rests; where the driver wakes the demo at each new
// reading and trigger change, until then, this long at most.
constexpr int64_t kPassRestUs = 1000;
constexpr int64_t kWokenRestUs = 1000000;

namespace {

void demo_reset() {
  adc_val = 0;
}

}  // namespace

int tivandemo_main() {
  platform::clear_screen();

  rax = 0;
  rbx = 0;
  rcx = 0;
  tivan(rax, rbx, rcx);
  if (regs.x.cx != kDriverSignature) {
    static const char kNotLoaded[] = "TIVAN Drivers Not Loaded";
    platform::put_text(kNotLoaded);
    // Leave the line readable on the normal screen once the display is restored.
    platform::leave_message(kNotLoaded);
    platform::exit_program(1);
  }

  platform::put_at(8, 10, "TIVAN Demo Program - QUELLIN Version");
  platform::put_at(12, 10, "Press Any Key to Quit");

  platform::begin_trigger_wait(platform::WakeOn::kReadings);
  for (;;) {
    rax = kTivanRead;
    rbx = 0;
    rcx = 0;
    tivan(rax, rbx, rcx);
    adc_val = regs.h.cl;
    // A call that failed brought no reading: its registers are as sent.
    if (driver_failed)
      platform::put_at(10, 10, "Channel 0 = ---");
    else
      platform::print_at(10, 10, "Channel 0 = %3d", adc_val);

    rax = kTivanTrigger;
    rbx = 0;
    rcx = 0;
    tivan(rax, rbx, rcx);
    if (driver_failed)
      platform::put_at(10, 30, "Trigger ---");
    else
      platform::put_at(10, 30, regs.x.bx == 1 ? "Trigger OFF" : "Trigger ON ");

    // The pass rests until the driver tells of a change, or a millisecond
    // where it tells none (nobody reads the screen faster), or until a key
    // comes. The key is only detected: it stays pending for whatever reads
    // next.
    const int64_t rest = platform::trigger_wake() ? kWokenRestUs : kPassRestUs;
    if (platform::wait_key_until(platform::local_us() + rest)) break;
  }
  platform::end_trigger_wait();

  platform::clear_screen();
  return 0;
}

TIVAN_RESET_HOOK(demo_reset)
