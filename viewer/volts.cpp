/*
 * Settles which channel spans turn raw readings into volts, and whether several channels share one
 * span.
 */
#include "viewer/volts.h"

namespace tivanview {

bool Volts::common(uint16_t mask, Span& out) const {
  bool first = true;
  for (int k = 0; k < kChannels; ++k) {
    if (!(mask & (1u << k))) continue;
    if (first) {
      out = span[k];
      first = false;
    } else if (span[k].lo != out.lo || span[k].hi != out.hi) {
      // By now out holds the first masked channel's span, so callers must check the result.
      return false;
    }
  }
  return !first;
}

bool parse_ranges(std::string_view text, Volts& out) {
  // Parsed aside so malformed text leaves out untouched.
  Span spans[kChannels];
  if (!contract::parse_spans(text, spans)) return false;
  for (int k = 0; k < kChannels; ++k) out.span[k] = spans[k];
  out.on = true;
  return true;
}

Volts choose_volts(const Volts* given, bool raw, const std::string& attribute, bool& unreadable) {
  unreadable = false;
  if (given != nullptr) return *given;
  Volts v;
  if (raw || attribute.empty()) return v;
  v.source = kRangeAttribute;
  // On failure v stays off but keeps its source.
  unreadable = !parse_ranges(attribute, v);
  return v;
}

}  // namespace tivanview
