#include "tivand/card.h"

#include <cstring>

#include "common/driver/tivan.h"

namespace tivand {

FixedCard::FixedCard(const uint8_t values[16], TriggerMode t) : trigger(t) {
  std::memcpy(values_, values, sizeof values_);
}

uint8_t FixedCard::read(int channel, int64_t) { return values_[channel & 15]; }

bool FixedCard::trigger_on(int64_t now_us) {
  switch (trigger) {
    case TriggerMode::kOn:
      return true;
    case TriggerMode::kCycle:
      return cycle_trigger_on(now_us);
    case TriggerMode::kOff:
      break;
  }
  return false;
}

std::string FixedCard::describe() const {
  std::string s = "fixed:";
  for (int i = 0; i < 16; ++i) {
    if (i) s += ',';
    s += std::to_string(values_[i]);
  }
  return s;
}

bool cycle_trigger_on(int64_t now_us) {
  int64_t sec = now_us / 1000000;
  return sec % 10 == 0;
}

void answer_call(Card& card, uint16_t regs[8], int64_t now_us) {
  enum { AX, BX, CX, DX };
  if (regs[DX] != DRIVER_SIGNATURE) return;
  switch (regs[AX]) {
    case TIVAN_PRESENCE:
      regs[CX] = DRIVER_SIGNATURE;
      regs[BX] = static_cast<uint16_t>(kMajorVersion << 8 | kMinorVersion);
      break;
    case TIVAN_SET_ADDRESS:
      card.set_device_address(regs[BX] & 0xFF);
      break;
    case TIVAN_READ:
      regs[CX] = (regs[CX] & 0xFF00) | card.read(regs[BX] & 0x0F, now_us);
      break;
    case TIVAN_TRIGGER:
      regs[BX] = card.trigger_on(now_us) ? 0 : 1;
      break;
    default:
      break;
  }
}

}  // namespace tivand
