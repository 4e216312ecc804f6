// Finding rows by their readings: the next or previous row where a channel
// meets a condition ("3>200", "0<1.5V", "a=128"), and the row of the
// highest or lowest reading of the shown channels in a range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/series.h"
#include "viewer/volts.h"

namespace tivanview {

// Which readings of one channel meet it, as a table over 0-255.
struct Condition {
  int channel = 0;
  bool meets[256] = {};
  std::string text;  // as typed, for the messages
};

// "CH OP VALUE": CH a channel 0-15 (or its hex digit a-f), OP one of > <
// =, VALUE a raw reading, or volts with a V after it (the channel must have
// a span). Volts are equal when they round to the same reading.
std::optional<Condition> parse_condition(std::string_view text, const Volts& volts,
                                         std::string& error);

// The first row after `from` (forward) or the last before it that meets c:
// its index, -1 when none; nullopt when reading the file failed.
std::optional<int64_t> find_row(const Series& s, const Condition& c, int64_t from, bool forward);

// The highest (or lowest) reading of the channels in mask over rows
// [first, last), and the first row that has it.
struct Extreme {
  int64_t row = -1;  // -1: no rows
  int channel = 0;
  int value = 0;
};
std::optional<Extreme> find_extreme(const Series& s, int64_t first, int64_t last, uint16_t mask,
                                    bool highest);

}  // namespace tivanview
