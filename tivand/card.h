// The card behind the driver and the driver's answer to one register call.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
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
  // The trigger input's setting, changed while the driver is loaded.
  virtual void set_trigger(TriggerMode mode) { (void)mode; }
  virtual TriggerMode trigger_mode() const { return TriggerMode::kOff; }
};

// Constant readings; the trigger input as set.
class FixedCard : public Card {
 public:
  explicit FixedCard(const uint8_t values[16], TriggerMode trigger = TriggerMode::kOff);
  uint8_t read(int channel, int64_t now_us) override;
  bool trigger_on(int64_t now_us) override;
  std::string describe() const override;
  void set_trigger(TriggerMode mode) override { trigger = mode; }
  TriggerMode trigger_mode() const override { return trigger; }
  TriggerMode trigger;

 private:
  uint8_t values_[16];
};

// The simulated card: every reading is a pure function of the local time.
// Channel 0 runs up from 0 to 255 in 6 s and down again in the next 6 s, so
// it passes every value within any 15 s; channels 1-15 are sines of periods
// and phases of their own around mid-scale.
class SimCard : public Card {
 public:
  explicit SimCard(TriggerMode mode = TriggerMode::kCycle) : trigger(mode) {}
  uint8_t read(int channel, int64_t now_us) override;
  bool trigger_on(int64_t now_us) override;
  void set_device_address(int a) override { address = a; }
  std::string describe() const override { return "sim"; }
  void set_trigger(TriggerMode mode) override { trigger = mode; }
  TriggerMode trigger_mode() const override { return trigger; }
  TriggerMode trigger;
  int address = 0;
};

// The simulated reading of a channel (0-15) at a local time.
uint8_t sim_reading(int channel, int64_t now_us);

// The card a --card argument names: "sim", "fixed:V" or "fixed:V0,...,V15"
// (each 0-255). Without a trigger setting the sim card cycles and a fixed
// card's trigger input is off. Returns null and fills `why` on a bad name.
std::unique_ptr<Card> make_card(const std::string& name, std::optional<TriggerMode> trigger,
                                std::string* why);

// "on", "off", "cycle".
bool parse_trigger(const std::string& text, TriggerMode* mode);
const char* trigger_name(TriggerMode mode);

// What the driver refused or could not answer, for its status.
struct CallCounters {
  uint64_t bad_frames = 0;    // requests that were not one 16-byte frame
  uint64_t bad_channels = 0;  // reads of a channel above 15
};

// Answers one call in place, as the resident driver does: a call whose DX is
// not the driver signature is not the driver's and comes back unchanged. A
// call the driver cannot answer (a read of a channel above 15) comes back as
// sent with the carry flag set, and is counted when `counters` is given.
void answer_call(Card& card, uint16_t regs[8], int64_t now_us, CallCounters* counters = nullptr);

// On for one second in every ten (the first second of each ten).
bool cycle_trigger_on(int64_t now_us);
// Whether a trigger input with this setting is on at a time.
bool trigger_state(TriggerMode mode, int64_t now_us);

}  // namespace tivand
