// The JSON message of one row.
#pragma once

#include <optional>
#include <string>

#include "tivanpub/log_source.h"
#include "tivanpub/options.h"

namespace tivanpub {

// {"time": "...", "row": N, "clock": "...", "run": "...", "readings": [16
//  integers], "volts": [16 numbers]}: clock only when the time is not from
// the run's start stamp, volts only when the spans are known.
std::string row_json(const RowOut& row, const std::string& run, const std::optional<Spans>& spans);

// A JSON string literal of text, quotes included.
std::string json_string(const std::string& text);

}  // namespace tivanpub
