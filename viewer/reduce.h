// The min/max column reducer: the axis span [t0, t0 + span) of a series in a
// number of columns placed by time. Each column holds the minimum and
// maximum of every channel over the rows that fall in it, so a spike of a
// single row always shows; a column with no row is empty, and says whether
// it lies in a gap (more time between two rows than the usual step).
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/series.h"

namespace tivanview {

struct Column {
  uint8_t min[kChannels];
  uint8_t max[kChannels];
  int64_t first = 0;  // its first row
  int64_t rows = 0;   // 0: empty
  bool gap = false;   // empty, and between two rows of a gap
};

// The axis time at which column c begins.
inline int64_t column_start(int64_t t0, int64_t span, int columns, int c) {
  return t0 + (static_cast<int64_t>(c) * span + columns - 1) / columns;
}

// The column that shows axis time t (may be outside 0..columns-1).
inline int column_of(int64_t t0, int64_t span, int columns, int64_t t) {
  const int64_t d = (t - t0) * columns;
  return static_cast<int>(d >= 0 ? d / span : (d - span + 1) / span);
}

// False when a read failed: the columns are then all empty, and the caller
// shows none.
[[nodiscard]] bool reduce_columns(const Series& s, int64_t t0, int64_t span, int columns,
                                  std::vector<Column>& out);

// Whether a gap lies between rows i - 1 and i.
bool gap_before(const Series& s, int64_t i);

}  // namespace tivanview
