// The readings' spans in volts: what reading 0 and reading 255 of each
// channel stand for, where the driver knows it (an IIO card's scale, a span
// given to the driver). The logger stores them with a log file in the
// attribute user.tivan.range, tivand tells them in its status, and the
// viewer shows volts from them: "LO:HI" per channel, separated by commas.
#pragma once
#include <string>
#include <string_view>

namespace contract {

inline constexpr const char* kRangeAttribute = "user.tivan.range";
constexpr int kSpanChannels = 16;

struct Span {
  double lo = 0, hi = 0;
};

// "LO:HI,LO:HI,..." of n spans, each number as short as reads back exactly.
std::string format_spans(const Span* spans, int n);

// The spans a text holds into out[kSpanChannels]: one for every channel, or
// one per channel from 0 on (fewer than 16: the last holds for the rest).
// False when it is not such a list (or a span is empty or reversed).
bool parse_spans(std::string_view text, Span* out);

}  // namespace contract
