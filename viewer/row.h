// One row of a tivanlog log file: contract/log_row.h.
#pragma once

#include "contract/log_row.h"

namespace tivanview {

using contract::kChannels;
using contract::kDaySeconds;
using contract::kLfRowBytes;
using contract::kRowBytes;
using contract::Row;
using contract::row_tod;
using contract::row_values;

// The row before its line end.
constexpr size_t kFieldBytes = contract::kRowBytes - contract::kRowEndBytes;

// A row of stride bytes: kRowBytes (CR LF) or kLfRowBytes (LF only).
inline contract::LineEnd line_end_of(size_t stride) {
  return stride == kLfRowBytes ? contract::LineEnd::kLf : contract::LineEnd::kCrLf;
}
inline bool parse_row(const char* p, Row& row, size_t stride = kRowBytes) {
  return contract::parse_row(p, row, line_end_of(stride));
}

}  // namespace tivanview
