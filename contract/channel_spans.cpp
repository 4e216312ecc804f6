#include "contract/channel_spans.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace contract {
namespace {

bool parse_number(std::string_view text, double& out) {
  if (text.empty() || text.size() > 40) return false;
  // Decimal numbers only: no hex, no inf or nan.
  if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return false;
  const std::string s(text);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out);
}

}  // namespace

std::string format_spans(const Span* spans, int n) {
  std::string out;
  char buf[64];
  for (int k = 0; k < n; ++k) {
    std::snprintf(buf, sizeof buf, "%s%.15g:%.15g", k ? "," : "", spans[k].lo, spans[k].hi);
    out += buf;
  }
  return out;
}

bool parse_spans(std::string_view text, Span* out) {
  Span spans[kSpanChannels];
  int k = 0;
  for (size_t at = 0;;) {
    if (k == kSpanChannels) return false;
    const size_t comma = text.find(',', at);
    const std::string_view item =
        text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) return false;
    Span s;
    if (!parse_number(item.substr(0, colon), s.lo) || !parse_number(item.substr(colon + 1), s.hi) ||
        !(s.hi > s.lo))
      return false;
    spans[k++] = s;
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  for (int j = 0; j < kSpanChannels; ++j) out[j] = spans[j < k ? j : k - 1];
  return true;
}

}  // namespace contract
