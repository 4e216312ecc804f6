// One row of a tivanlog log file: contract/log_row.h.
#pragma once

#include "contract/log_row.h"

namespace tivanview {

using contract::kChannels;
using contract::kDaySeconds;
using contract::kRowBytes;
using contract::parse_row;
using contract::Row;
using contract::row_tod;
using contract::row_values;

}  // namespace tivanview
