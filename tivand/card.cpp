/*
 * Answers the driver's register calls from a card and builds the cards that need no hardware.
 * answer_call checks the signature, picks the function from AX, asks the card and writes the
 * result back into the caller's registers. Trigger answers come from an attached source if there
 * is one, otherwise from the card's own setting and the clock. The edge count from trigger_edges
 * and the client's latch together let a query report a pulse that came and went between two
 * queries.
 */
#include "tivand/card.h"

#include <algorithm>
#include <cstring>

#include "contract/protocol.h"
#include "tivand/parse.h"

namespace tivand {

// `values` is only a pointer here, so the size is taken from the member: the caller must supply
// all 16 bytes.
FixedCard::FixedCard(const uint8_t values[16], TriggerMode t) : Card(t) {
  std::memcpy(values_, values, sizeof values_);
}

// The mask keeps the index inside the array for any channel number; 17 would read channel 1.
std::optional<uint8_t> FixedCard::read(int channel, int64_t) {
  return values_[channel & 15];
}

bool Card::trigger_on(int64_t now_us) {
  return trigger_state(trigger_, now_us);
}

// Writes all 16 readings even when the card was named with one, in a form make_card accepts again.
std::string FixedCard::describe() const {
  std::string s = "fixed:";
  for (int i = 0; i < 16; ++i) {
    if (i) s += ',';
    s += std::to_string(values_[i]);
  }
  return s;
}

std::string Card::status_detail() const {
  if (source_) return "trigger " + source_->status_detail();
  return std::string("trigger ") + trigger_name(trigger_mode());
}

std::optional<bool> Card::query_trigger(int64_t now_us) {
  if (source_) return source_->active(now_us);
  return trigger_on(now_us);
}

std::optional<bool> Card::look_trigger(int64_t now_us) {
  if (source_) return source_->look(now_us);
  return trigger_on(now_us);
}

bool Card::set_trigger(TriggerMode mode, std::string* why) {
  if (source_) {
    *why = "the trigger input is " + source_->describe() +
           ", a hardware input; load the driver with --trigger on, off or cycle to set it";
    return false;
  }
  trigger_ = mode;
  // Counted even when the mode stays the same. It lands in the top 16 bits of trigger_edges, so a
  // client's next query starts from the new count instead of seeing edges.
  ++setting_changes_;
  return true;
}

uint64_t Card::trigger_edges(int64_t now_us) const {
  if (source_) return source_->edges();
  const uint64_t setting = setting_changes_ << 48;
  // At 25 s a cycle has begun its on-seconds at 0, 10 and 20 s: 25000000 / 10000000 + 1 = 3. The
  // mask keeps this count out of the setting's bits.
  if (trigger_mode() != TriggerMode::kCycle || now_us < 0) return setting;
  // The on-seconds begun by now, the one under way included.
  return setting | ((static_cast<uint64_t>(now_us) / 10000000 + 1) & ((uint64_t{1} << 48) - 1));
}

bool parse_trigger(const std::string& text, TriggerMode* mode) {
  if (text == "on") {
    *mode = TriggerMode::kOn;
  } else if (text == "off") {
    *mode = TriggerMode::kOff;
  } else if (text == "cycle") {
    *mode = TriggerMode::kCycle;
  } else {
    return false;
  }
  return true;
}

const char* trigger_name(TriggerMode mode) {
  switch (mode) {
    case TriggerMode::kOn:
      return "on";
    case TriggerMode::kCycle:
      return "cycle";
    case TriggerMode::kOff:
      break;
  }
  return "off";
}

namespace {

// One reading of a fixed card: decimal digits only, 0-255.
bool parse_value(const std::string& text, uint8_t* value) {
  int v;
  // `v` is looked at only after the digits parsed, since it has no value before that.
  if (!parse_digits(text, 3, &v) || v > 255) return false;
  *value = static_cast<uint8_t>(v);
  return true;
}

}  // namespace

std::unique_ptr<Card> make_card(const std::string& name, std::optional<TriggerMode> trigger,
                                std::string* why) {
  if (name == "sim") return std::make_unique<SimCard>(trigger.value_or(TriggerMode::kCycle));
  const std::string prefix = "fixed:";
  if (name.compare(0, prefix.size(), prefix) != 0) {
    // The list names every card --card takes, the hardware ones too.
    *why = "unknown card \"" + name +
           "\" (use sim, fixed:V, fixed:V0,...,V15, iio:DEV, iio:DEV/voltageY,... or "
           "replay:FILE)";
    return nullptr;
  }
  std::string list = name.substr(prefix.size());
  uint8_t values[16];
  int count = 0;
  size_t pos = 0;
  // For "1,2" the first turn takes "1" and moves `pos` to 2; the second finds no comma, takes the
  // rest and ends the loop with a count of 2, which is refused below.
  for (;;) {
    size_t comma = list.find(',', pos);
    std::string item = list.substr(pos, comma == std::string::npos ? comma : comma - pos);
    // Checked before the item is parsed, because parsing writes to values[count] and the array
    // ends at 15.
    if (count == 16) {
      count = 17;  // too many
      break;
    }
    if (!parse_value(item, &values[count])) {
      *why = "bad reading \"" + item + "\" in card " + name + " (each must be 0-255)";
      return nullptr;
    }
    ++count;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  if (count != 1 && count != 16) {
    *why = "card " + name + " needs 1 or 16 readings, " +
           (count > 16 ? std::string("got more than 16") : "got " + std::to_string(count));
    return nullptr;
  }
  if (count == 1)
    for (int i = 1; i < 16; ++i) values[i] = values[0];
  return std::make_unique<FixedCard>(values, trigger.value_or(TriggerMode::kOff));
}

bool trigger_state(TriggerMode mode, int64_t now_us) {
  switch (mode) {
    case TriggerMode::kOn:
      return true;
    case TriggerMode::kCycle:
      return cycle_trigger_on(now_us);
    case TriggerMode::kOff:
      break;
  }
  return false;
}

int64_t Card::next_change_us(int channel, int64_t now_us) const {
  constexpr int64_t kInlineLookUs = 10000;
  const int64_t own = own_trigger_change_us(now_us);
  // A `now_us` of 2500000 on an inline channel gives 2510000, or the trigger's next second if that
  // comes sooner.
  return converts_in_background(channel) ? own : std::min(own, now_us + kInlineLookUs);
}

int64_t Card::own_trigger_change_us(int64_t now_us) const {
  if (source_ || trigger_ != TriggerMode::kCycle) return INT64_MAX;
  // Rounds down for negative times too, where division alone rounds towards zero: -1 gives second
  // -1, so the next change is at 0. The result is always later than `now_us`.
  const int64_t sec = now_us / 1000000 - (now_us % 1000000 < 0 ? 1 : 0);
  return (sec + 1) * 1000000;
}

bool cycle_trigger_on(int64_t now_us) {
  int64_t sec = now_us / 1000000;
  // 20.4 s gives second 20 and is on; 21.0 s is off.
  return sec % 10 == 0;
}

void answer_call(Card& card, uint16_t regs[8], int64_t now_us, CallCounters* counters,
                 TriggerLatch* latch) {
  if (regs[kRegDx] != kDriverSignature) return;
  // Counts signed calls with an unknown AX as well; those leave the registers, carry flag
  // included, as they came.
  if (counters) ++counters->calls;
  const uint16_t ax = regs[kRegAx];
  if (ax == kTivanPresence || ax == kTivanSetAddress || ax == kTivanRead || ax == kTivanTrigger)
    regs[kRegCflag] &= static_cast<uint16_t>(~kCarryFlag);  // set again below on failure
  switch (ax) {
    case kTivanPresence:
      regs[kRegCx] = kDriverSignature;
      regs[kRegBx] = static_cast<uint16_t>(kMajorVersion << 8 | kMinorVersion);
      break;
    case kTivanSetAddress:
      card.set_device_address(regs[kRegBx] & 0xFF);
      break;
    case kTivanRead: {
      // Only BL names the channel: BX 0x0103 reads channel 3.
      const int channel = regs[kRegBx] & 0xFF;
      if (channel > 15) {
        if (counters) ++counters->bad_channels;
        regs[kRegCflag] |= kCarryFlag;
        break;
      }
      std::optional<uint8_t> value = card.read(channel, now_us);
      if (!value) {
        if (counters) ++counters->no_reading;
        regs[kRegCflag] |= kCarryFlag;
        break;
      }
      // Only CL takes the reading and CH is kept: CX 0x1234 with reading 0x56 becomes 0x1256.
      regs[kRegCx] = (regs[kRegCx] & 0xFF00) | *value;
      if (counters) counters->last_reading[channel] = *value;
      break;
    }
    case kTivanTrigger: {
      // Queried before the edges are counted, since the read itself may count an edge that belongs
      // to this answer.
      std::optional<bool> on = card.query_trigger(now_us);
      if (!on) {
        if (counters) ++counters->no_trigger;
        regs[kRegCflag] |= kCarryFlag;
        break;
      }
      if (latch) {
        const uint64_t edges = card.trigger_edges(now_us);
        // Counts from two settings can't be compared, so after a change of setting the answer is
        // just the input's present state.
        const bool same_setting = edges >> 48 == latch->seen >> 48;
        const bool new_edge = same_setting && edges > latch->seen;
        if (new_edge) on = true;
        // Found on after an off answer with no edge counted: the rise's
        // event is still on its way (a source that counts from its reads
        // has counted it by now). It is this answer's, not the next one's.
        const bool owed = *on && !new_edge && same_setting && !latch->answered_on;
        // With `seen` 4 after an off answer, an input found on while the count is still 4 stores
        // 5. If the late event has made the count 5 by the next query, 5 > 5 fails and the pulse
        // is not told twice.
        latch->seen = owed ? edges + 1 : edges;
        latch->answered_on = *on;
      }
      // BX is 0 for on and 1 for off.
      regs[kRegBx] = *on ? 0 : 1;
      break;
    }
    default:
      break;
  }
}

}  // namespace tivand
