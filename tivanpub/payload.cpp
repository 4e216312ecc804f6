/*
 * Builds a row's message by appending JSON text piece by piece. The strings from the log all pass
 * through json_string, so a quote or control character in them cannot end a value early, and an
 * optional member without a value is left out.
 */
#include "tivanpub/payload.h"

#include <cstdio>

namespace tivanpub {

std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Plain char may be signed: a UTF-8 byte such as 0xc3 would be negative, fall below 0x20 and
    // be escaped.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string row_json(const RowOut& row, const std::string& run, const std::optional<Spans>& spans) {
  std::string out =
      "{\"time\": " + json_string(row.time) + ", \"row\": " + std::to_string(row.number);
  if (!row.clock.empty()) out += ", \"clock\": " + json_string(row.clock);
  if (!run.empty()) out += ", \"run\": " + json_string(run);
  if (row.run > 0) out += ", \"run_number\": " + std::to_string(row.run);
  out += ", \"readings\": [";
  for (int k = 0; k < tivanview::kChannels; ++k) {
    if (k) out += ", ";
    out += std::to_string(row.readings[k]);
  }
  out += "]";
  if (spans) {
    out += ", \"volts\": [";
    for (int k = 0; k < tivanview::kChannels; ++k) {
      const Span& s = (*spans)[static_cast<size_t>(k)];
      char v[32];
      // With lo -10 and hi 10, reading 51 gives -10 + 51 * 20 / 255 = -6.
      std::snprintf(v, sizeof v, "%.6g", s.lo + row.readings[k] * (s.hi - s.lo) / 255.0);
      if (k) out += ", ";
      out += v;
    }
    out += "]";
  }
  return out + "}";
}

}  // namespace tivanpub
