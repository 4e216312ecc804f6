// The card behind the driver and the driver's answer to one register call.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contract/channel_spans.h"

namespace tivand {

constexpr uint8_t kMajorVersion = 1;
constexpr uint8_t kMinorVersion = 0;

enum class TriggerMode { kOff, kOn, kCycle };

// A trigger input wired to something outside the driver (a GPIO line, a
// file). It cannot be set from the driver's control socket.
class TriggerSource {
 public:
  virtual ~TriggerSource() = default;
  // Whether the input is on; nullopt when it could not be read.
  virtual std::optional<bool> active(int64_t now_us) = 0;
  // "gpio:gpiochip0:17:active-low".
  virtual std::string describe() const = 0;
  // What describe() says, with the input's state and read errors.
  virtual std::string status_detail() const = 0;

  // How many times the input has turned on, as far as the source has seen:
  // each read that finds it on after off, and each on-edge its events tell
  // of (a GPIO line's edge events, a changed file).
  uint64_t edges() const { return edges_; }
  // A descriptor that turns ready when the input may have changed, -1 when
  // there is none; ready for reading, or with priority data (a sysfs value)
  // where event_priority(). It may change when the source is opened again.
  virtual int event_fd() const { return -1; }
  virtual bool event_priority() const { return false; }
  // Changes whenever the source closes or replaces its event descriptor: a
  // descriptor opened again may have the old one's number, and the old
  // one's number may be another's by now.
  uint64_t event_fd_changes() const { return event_fd_changes_; }
  // Takes what the descriptor has to tell, without waiting, and counts the
  // on-edges in it. The serving loop calls it when the descriptor is ready,
  // before the queries that came with it: a query itself reads only the
  // input, so an edge whose news is still on its way counts for the next
  // query (it is never lost).
  virtual void take_events(int64_t now_us) { (void)now_us; }
  // The descriptor hung up or failed (a GPIO chip unplugged, its overlay
  // removed): it stays ready for ever, so the source lets it go.
  virtual void event_fd_failed(int64_t now_us) { (void)now_us; }
  // The serving loop's once-a-second call: a source opens again what it
  // let go.
  virtual void check(int64_t now_us) { (void)now_us; }
  // The input as active() tells it, for the driver's own look (its
  // metrics): a read that fails then counts no read error, since those
  // tell of the answers programs got.
  std::optional<bool> look(int64_t now_us) {
    looking_ = true;
    const std::optional<bool> on = active(now_us);
    looking_ = false;
    return on;
  }

 protected:
  // Whether a read that fails now counts as a read error.
  bool counts_errors() const { return !looking_; }
  void count_edges(uint64_t n) { edges_ += n; }
  // Called by a source that closed or replaced its event descriptor.
  void event_fd_changed() { ++event_fd_changes_; }

 private:
  uint64_t edges_ = 0;
  uint64_t event_fd_changes_ = 0;
  bool looking_ = false;
};

// What one client has seen of the trigger input: the card's edge count at
// its last query (Card::trigger_edges), and whether that query answered on
// (taken as so before the first).
struct TriggerLatch {
  uint64_t seen = 0;
  bool answered_on = true;
};

// What a card knows of one channel's health, for the driver's metrics.
struct ChannelHealth {
  uint64_t read_errors = 0;     // reads the card gave no reading for
  uint64_t disappearances = 0;  // times the channel's device went away
  std::optional<double> volts;  // of the last reading, where the card knows its scale
  // Where the channel's device is read in the background: the time of its
  // device's last whole scan, and the age of the channel's latest reading.
  std::optional<double> scan_seconds;
  std::optional<double> age_seconds;
  // The age beyond which its readings answer with the carry flag.
  std::optional<double> max_age_seconds;
  // Whether the card reads the channel in the background, whoever asks:
  // `reading` is then what a read would answer now, none while the latest
  // read failed or is older than the maximum age; `volts` its value, none
  // then too; `age_seconds` that of the latest good reading.
  bool acquired = false;
  std::optional<uint8_t> reading;
};

// Every card has a trigger input of its own, set at load (--trigger) and by
// --set-trigger; a hardware source attached in its place answers instead.
class Card {
 public:
  explicit Card(TriggerMode trigger = TriggerMode::kOff) : trigger_(trigger) {}
  Card(Card&&) = default;
  Card& operator=(Card&&) = default;
  virtual ~Card() = default;
  // The 8-bit reading of a channel (0-15) at a local time in microseconds;
  // nullopt when the card gave no reading (the call is answered with the
  // carry flag).
  virtual std::optional<uint8_t> read(int channel, int64_t now_us) = 0;
  // Whether the card's own trigger input (the one --set-trigger changes) is
  // on: its setting at that time.
  virtual bool trigger_on(int64_t now_us);
  virtual void set_device_address(int address) { (void)address; }
  // Starts what reads the card in the background, in the process that
  // serves; cards that answer inline have nothing to start.
  virtual void start_acquisition() {}
  virtual std::string describe() const = 0;
  TriggerMode trigger_mode() const { return trigger_; }
  // What each channel reads from and how, its last values and errors, and
  // the trigger input: the detail of the driver's status, one line each.
  virtual std::string status_detail() const;
  // A channel's (0-15) health; nothing to tell by default.
  virtual ChannelHealth channel_health(int channel) const {
    (void)channel;
    return {};
  }
  // A channel read in the background counts its conversions (0 before the
  // first); a card that reads inline converts at every read and counts
  // none. want_conversion asks for the channel's next conversion as soon as
  // its device allows; news_fd() turns readable once an asked-for one is
  // in, until take_news().
  virtual bool converts_in_background(int channel) const {
    (void)channel;
    return false;
  }
  virtual uint64_t conversions(int channel) const {
    (void)channel;
    return 0;
  }
  virtual void want_conversion(int channel) { (void)channel; }
  virtual int news_fd() const { return -1; }
  virtual void take_news() {}
  // The local time by which a channel read inline, or the card's own
  // trigger input, may next read otherwise than at now_us (INT64_MAX:
  // never), for the wake-up of programs that show them; a channel read in
  // the background tells by its conversions instead. By default an inline
  // channel is taken to change at any time, looked at every 10 ms.
  virtual int64_t next_change_us(int channel, int64_t now_us) const;

  // What readings 0 and 255 of each channel stand for in volts, where the
  // card knows it; empty otherwise.
  virtual std::vector<contract::Span> spans() const { return {}; }

  // The trigger input as the driver answers it: the attached source when
  // there is one, else trigger_on. nullopt when the source could not be read.
  std::optional<bool> query_trigger(int64_t now_us);
  // The same for the driver's own look (TriggerSource::look).
  std::optional<bool> look_trigger(int64_t now_us);
  // Changes the card's own trigger input; refused (false, with the reason)
  // while a hardware source is attached.
  bool set_trigger(TriggerMode mode, std::string* why);
  void attach_trigger(std::unique_ptr<TriggerSource> source) { source_ = std::move(source); }
  const TriggerSource* trigger_source() const { return source_.get(); }
  TriggerSource* trigger_source() { return source_.get(); }

  // The trigger input's on-edges so far, for each client's latch: the
  // attached source's count, or the card's own, computed from its setting
  // (a cycle turns on at every tenth second). The top 16 bits count the
  // changes of the setting, so that counts of two settings are never taken
  // for edges.
  uint64_t trigger_edges(int64_t now_us) const;

 protected:
  // When the card's own trigger input next changes by the clock (a cycle's
  // next second); INT64_MAX for never, and where a source answers instead.
  int64_t own_trigger_change_us(int64_t now_us) const;

 private:
  TriggerMode trigger_;
  std::unique_ptr<TriggerSource> source_;
  uint64_t setting_changes_ = 0;
};

// Constant readings; the trigger input as set.
class FixedCard : public Card {
 public:
  explicit FixedCard(const uint8_t values[16], TriggerMode trigger = TriggerMode::kOff);
  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  std::string describe() const override;
  int64_t next_change_us(int, int64_t now_us) const override {
    return own_trigger_change_us(now_us);
  }

 private:
  uint8_t values_[16];
};

// The simulated card: every reading is a pure function of the local time.
// Channel 0 runs up from 0 to 255 in 6 s and down again in the next 6 s, so
// it passes every value within any 15 s; channels 1-15 are sines of periods
// and phases of their own around mid-scale.
class SimCard : public Card {
 public:
  explicit SimCard(TriggerMode mode = TriggerMode::kCycle) : Card(mode) {}
  std::optional<uint8_t> read(int channel, int64_t now_us) override;
  void set_device_address(int a) override { address = a; }
  std::string describe() const override { return "sim"; }
  int64_t next_change_us(int channel, int64_t now_us) const override;
  int address = 0;
};

// The simulated reading of a channel (0-15) at a local time.
uint8_t sim_reading(int channel, int64_t now_us);

// The card a --card argument names: "sim", "fixed:V" or "fixed:V0,...,V15"
// (each 0-255). Without a trigger setting the sim card cycles and a fixed
// card's trigger input is off. Returns null and fills `why` on a bad name.
// (The hardware cards and their options: card_options.h.)
std::unique_ptr<Card> make_card(const std::string& name, std::optional<TriggerMode> trigger,
                                std::string* why);

// "on", "off", "cycle".
bool parse_trigger(const std::string& text, TriggerMode* mode);
const char* trigger_name(TriggerMode mode);

// What the driver answered, refused or could not answer, for its status
// and metrics.
struct CallCounters {
  uint64_t calls = 0;         // register calls answered, refused ones included
  uint64_t bad_frames = 0;    // requests that were not one 16-byte frame
  uint64_t bad_channels = 0;  // reads of a channel above 15
  uint64_t no_reading = 0;    // reads the card gave no reading for
  uint64_t no_trigger = 0;    // trigger queries whose source could not be read
  int16_t last_reading[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                              -1, -1, -1, -1, -1, -1, -1, -1};  // -1: none read yet
};

// Answers one call in place, as the resident driver does: a call whose DX is
// not the driver signature is not the driver's and comes back unchanged. A
// call the driver cannot answer (a read of a channel above 15, a read the
// card gave no reading for, a trigger input that could not be read) comes
// back as sent with the carry flag set, and is counted when `counters` is
// given. With `latch`, the client's, a trigger query answers on also when
// the input turned on since that client's last query, however briefly: each
// pulse is seen once.
void answer_call(Card& card, uint16_t regs[8], int64_t now_us, CallCounters* counters = nullptr,
                 TriggerLatch* latch = nullptr);

// On for one second in every ten (the first second of each ten).
bool cycle_trigger_on(int64_t now_us);
// Whether a trigger input with this setting is on at a time.
bool trigger_state(TriggerMode mode, int64_t now_us);

}  // namespace tivand
