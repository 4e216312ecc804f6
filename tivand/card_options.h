// The load options that choose and set up the card: --card, --trigger,
// --range, --bits, --sysfs, --replay-pace; and the card they make.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "tivand/card.h"
#include "tivand/iio_source.h"
#include "tivand/replay_card.h"
#include "tivand/trigger_source.h"

namespace tivand {

struct CardOptions {
  std::string card = "sim";
  std::optional<TriggerMode> trigger;         // on, off, cycle
  std::optional<TriggerSpec> trigger_source;  // gpio:..., file:...
  std::optional<IioRange> range;              // volts
  IioBits bits;
  std::string sysfs = "/sys";
  std::optional<ReplayPace> pace;
  // iio: the background acquisition (tivand/acquisition.h).
  std::optional<int64_t> scan_interval_us, max_age_us;
};

// Whether `name` ("--card", ...) is one of the options above.
bool is_card_option(const std::string& name);

// Takes one option's value into `options`; false with a one-line reason
// (what is wrong and what would be right) on a bad value.
bool parse_card_option(const std::string& name, const std::string& value, CardOptions* options,
                       std::string* why);

// The card the options describe, its trigger source attached: sim, fixed:...,
// iio:... or replay:FILE. Relative paths (--sysfs, a replay file, a trigger
// file) are taken from the working folder now, since the background driver
// works from /. Null with a one-line reason when a card, device,
// file or trigger cannot be had, or an option does not fit the card.
std::unique_ptr<Card> make_card(const CardOptions& options, std::string* why);

}  // namespace tivand
