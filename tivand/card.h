// The card behind the driver and the driver's answer to one register call.
#pragma once
#include <cstdint>
#include <string>

namespace tivand {

constexpr uint8_t kMajorVersion = 1;
constexpr uint8_t kMinorVersion = 0;

enum class TriggerMode { kOff, kOn, kCycle };

class Card {
 public:
  virtual ~Card() = default;
  // The 8-bit reading of a channel (0-15) at a local time in microseconds.
  virtual uint8_t read(int channel, int64_t now_us) = 0;
  // Whether the external trigger input is on.
  virtual bool trigger_on(int64_t now_us) = 0;
  virtual void set_device_address(int address) { (void)address; }
  virtual std::string describe() const = 0;
};

// Constant readings; the trigger input as set.
class FixedCard : public Card {
 public:
  explicit FixedCard(const uint8_t values[16], TriggerMode trigger = TriggerMode::kOff);
  uint8_t read(int channel, int64_t now_us) override;
  bool trigger_on(int64_t now_us) override;
  std::string describe() const override;
  TriggerMode trigger;

 private:
  uint8_t values_[16];
};

// Answers one call in place, as the resident driver does: a call whose DX is
// not the driver signature is not the driver's and comes back unchanged.
void answer_call(Card& card, uint16_t regs[8], int64_t now_us);

// On for one second in every ten (the first second of each ten).
bool cycle_trigger_on(int64_t now_us);

}  // namespace tivand
