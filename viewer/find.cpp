/*
 * Searches a series for rows by the reading of one channel. A typed condition is parsed once into
 * a table saying which of the 256 raw readings meet it, so the search over rows is only a lookup.
 * The search for an extreme takes the value from a summary, then builds a one-value condition and
 * uses the same row search to find where it occurs.
 */
#include "viewer/find.h"

#include <cmath>
#include <cstdlib>

namespace tivanview {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Takes one or two decimal digits, or a single small letter: "3" and "03" are channel 3, "a" is
// 10.
bool parse_channel(std::string_view s, int& k) {
  s = trim(s);
  if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'f') {
    k = s[0] - 'a' + 10;
    return true;
  }
  if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  k = std::atoi(std::string(s).c_str());
  return k < kChannels;
}

bool parse_number(std::string_view s, double& v) {
  const std::string t(trim(s));
  if (t.empty()) return false;
  char* end = nullptr;
  v = std::strtod(t.c_str(), &end);
  // The whole text must be a number, so "12x" fails, and so do the "inf" and "nan" that strtod
  // accepts.
  return end == t.c_str() + t.size() && std::isfinite(v);
}

bool compare(char op, double a, double b) {
  return op == '>' ? a > b : op == '<' ? a < b : a == b;
}

}  // namespace

std::optional<Condition> parse_condition(std::string_view text, const Volts& volts,
                                         std::string& error) {
  const size_t at = text.find_first_of("<>=");
  Condition c;
  c.text = std::string(trim(text));
  double value;
  if (at == std::string_view::npos || !parse_channel(text.substr(0, at), c.channel)) {
    error = "give CHANNEL>VALUE, CHANNEL<VALUE or CHANNEL=VALUE, e.g. 3>200 or 0<1.5V";
    return std::nullopt;
  }
  // Only one operator character is taken: "3>=200" leaves "=200" here, which is refused as a
  // reading.
  std::string_view rest = trim(text.substr(at + 1));
  const bool in_volts = !rest.empty() && (rest.back() == 'V' || rest.back() == 'v');
  if (in_volts) rest.remove_suffix(1);
  if (!parse_number(rest, value)) {
    error = "not a reading: " + std::string(trim(text.substr(at + 1)));
    return std::nullopt;
  }
  if (in_volts && !volts.on) {
    error = "no volts for the readings: give a raw value 0-255 (or --range)";
    return std::nullopt;
  }
  const char op = text[at];
  const int k = c.channel;
  for (int r = 0; r < 256; ++r) {
    if (!in_volts) {
      c.meets[r] = compare(op, r, value);
    } else if (op == '=') {
      // Typed volts seldom equal a reading's exactly, so half a step either way counts. With 0.02
      // V a step from 0 V, 1.505 meets reading 75 (1.50 V) but not 76 (1.52 V).
      const double step = std::fabs(volts.value(k, 1) - volts.value(k, 0));
      c.meets[r] = std::fabs(volts.value(k, r) - value) <= step / 2;
    } else {
      c.meets[r] = compare(op, volts.value(k, r), value);
    }
  }
  return c;
}

// Row from itself is left out in both directions. The result is -1 when no row matches and nullopt
// when reading failed.
std::optional<int64_t> find_row(const Series& s, const Condition& c, int64_t from, bool forward) {
  const int k = c.channel;
  int64_t found = -1;
  uint8_t ch[kChannels];
  if (forward) {
    const bool done = s.for_rows(from + 1, s.rows(), [&](int64_t i, const char* p) {
      row_values(p, ch);
      if (!c.meets[ch[k]]) return true;
      found = i;
      return false;
    });
    // for_rows also returns false when the callback stops it at a match, so only a stop with
    // nothing found is a failure.
    if (!done && found < 0) return std::nullopt;
    return found;
  }
  // Backwards a chunk at a time, the last match in each.
  for (int64_t end = std::min(from, s.rows()); end > 0 && found < 0;) {
    const int64_t begin = std::max<int64_t>(0, end - static_cast<int64_t>(kChunkRows));
    if (!s.for_rows(begin, end, [&](int64_t i, const char* p) {
          row_values(p, ch);
          if (c.meets[ch[k]]) found = i;
        }))
      return std::nullopt;
    end = begin;
  }
  return found;
}

std::optional<Extreme> find_extreme(const Series& s, int64_t first, int64_t last, uint16_t mask,
                                    bool highest) {
  Extreme e;
  Summary sum;
  if (first >= last || mask == 0) return e;
  if (!s.summarize(first, last, sum)) return std::nullopt;
  bool any = false;
  for (int k = 0; k < kChannels; ++k) {
    if (!(mask & (1u << k))) continue;
    const int v = highest ? sum.max[k] : sum.min[k];
    // The strict comparison lets the lowest channel win a tie.
    if (!any || (highest ? v > e.value : v < e.value)) {
      e.channel = k;
      e.value = v;
      any = true;
    }
  }
  Condition c;
  c.channel = e.channel;
  c.meets[e.value] = true;
  // Starting at first - 1 includes row first. No upper bound is passed, since the summary found
  // the value before last.
  const auto row = find_row(s, c, first - 1, true);
  if (!row) return std::nullopt;
  e.row = *row;
  return e;
}

}  // namespace tivanview
