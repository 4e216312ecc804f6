// The min/max column reducer: rows [first, first + count) of a series into
// a number of columns. Each column holds the minimum and maximum of every
// channel over its rows, so a spike of a single row always shows. With fewer
// rows than columns, each row fills one or more neighbouring columns.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/series.h"

namespace tivanview {

struct Column {
  uint8_t min[kChannels];
  uint8_t max[kChannels];
};

// The first row of column c.
inline int64_t column_row(int64_t first, int64_t count, int columns, int c) {
  return first + static_cast<int64_t>(c) * count / columns;
}

// The first column that shows row i (i within the range).
inline int row_column(int64_t first, int64_t count, int columns, int64_t i) {
  return static_cast<int>(((i - first) * columns + count - 1) / count);
}

// False when a read failed: the columns are then not the file's (all 0),
// and the caller shows none.
[[nodiscard]] bool reduce_columns(const Series& s, int64_t first, int64_t count, int columns,
                                  std::vector<Column>& out);

}  // namespace tivanview
