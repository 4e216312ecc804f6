// Readings as volts: each channel's span, the voltage of reading 0 and of
// reading 255, from --range or the file's user.tivan.range attribute.
#pragma once

#include <string>
#include <string_view>

#include "contract/channel_spans.h"
#include "viewer/row.h"

namespace tivanview {

using contract::kRangeAttribute;
using contract::Span;

struct Volts {
  bool on = false;
  Span span[kChannels];
  std::string source;  // where the spans came from, for the notes
  double value(int k, double raw) const {
    return span[k].lo + raw * (span[k].hi - span[k].lo) / 255.0;
  }
  // The one span all the channels in mask share, if they do.
  bool common(uint16_t mask, Span& out) const;
};

// "LO:HI[,LO:HI...]" (contract::parse_spans) into out, its source kept.
// False when malformed.
bool parse_ranges(std::string_view text, Volts& out);

// The spans to show: those given (--range), else the file's attribute
// unless raw; unreadable is set when the attribute is there but malformed.
Volts choose_volts(const Volts* given, bool raw, const std::string& attribute, bool& unreadable);

}  // namespace tivanview
