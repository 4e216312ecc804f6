#include "contract/channel_spans.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace contract {
namespace {

// The numbers are written and read in the C form whatever the process's
// locale (a program that took LC_NUMERIC from the environment would write
// "3,3" and read "3.3" as 3): to_chars and from_chars know no locale.
bool parse_number(std::string_view text, double& out) {
  if (text.empty() || text.size() > 40) return false;
  // Decimal numbers only: no hex, no inf or nan.
  if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) return false;
  if (text[0] == '+') text.remove_prefix(1);  // from_chars takes no plus sign
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && std::isfinite(out);
}

void put_number(double v, std::string& out) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  out.append(buf, ec == std::errc() ? end : buf);
}

}  // namespace

std::string format_spans(const Span* spans, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    if (k) out += ',';
    put_number(spans[k].lo, out);
    out += ':';
    put_number(spans[k].hi, out);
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
