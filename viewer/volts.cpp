#include "viewer/volts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tivanview {
namespace {

bool parse_number(std::string_view text, double& out) {
  if (text.empty() || text.size() > 40) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out) &&
         s.find_first_of("xXpPnN") == std::string::npos;  // decimal only
}

}  // namespace

bool Volts::common(uint16_t mask, Span& out) const {
  bool first = true;
  for (int k = 0; k < kChannels; ++k) {
    if (!(mask & (1u << k))) continue;
    if (first) {
      out = span[k];
      first = false;
    } else if (span[k].lo != out.lo || span[k].hi != out.hi) {
      return false;
    }
  }
  return !first;
}

bool parse_ranges(std::string_view text, Volts& out) {
  Volts v;
  int k = 0;
  size_t at = 0;
  while (true) {
    if (k == kChannels) return false;
    const size_t comma = text.find(',', at);
    const std::string_view item =
        text.substr(at, comma == std::string_view::npos ? text.npos : comma - at);
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) return false;
    Span s;
    if (!parse_number(item.substr(0, colon), s.lo) || !parse_number(item.substr(colon + 1), s.hi) ||
        !(s.hi > s.lo))
      return false;
    v.span[k++] = s;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  for (int j = k; j < kChannels; ++j) v.span[j] = v.span[k - 1];
  v.on = true;
  v.source = out.source;
  out = v;
  return true;
}

Volts choose_volts(const Volts* given, bool raw, const std::string& attribute, bool& unreadable) {
  unreadable = false;
  if (given != nullptr) return *given;
  Volts v;
  if (raw || attribute.empty()) return v;
  v.source = "user.tivan.range";
  unreadable = !parse_ranges(attribute, v);
  return v;
}

std::string format_ranges(const Span* spans) {
  std::string out;
  char buf[64];
  for (int k = 0; k < kChannels; ++k) {
    std::snprintf(buf, sizeof buf, "%s%g:%g", k ? "," : "", spans[k].lo, spans[k].hi);
    out += buf;
  }
  return out;
}

}  // namespace tivanview
