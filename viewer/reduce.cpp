#include "viewer/reduce.h"

#include <cstring>

namespace tivanview {

bool reduce_columns(const Series& s, int64_t first, int64_t count, int columns,
                    std::vector<Column>& out) {
  out.assign(columns > 0 ? static_cast<size_t>(columns) : 0, Column{});
  if (columns <= 0 || count <= 0) return true;
  if (count <= static_cast<int64_t>(columns) * 4) {
    // Few rows: read them once and spread them over the columns.
    std::vector<uint8_t> values(static_cast<size_t>(count) * kChannels);
    if (!s.for_rows(first, first + count, [&](int64_t i, const char* p) {
          row_values(p, values.data() + static_cast<size_t>(i - first) * kChannels);
        }))
      return false;
    for (int c = 0; c < columns; ++c) {
      const int64_t lo = column_row(first, count, columns, c);
      const int64_t hi = std::max(lo + 1, column_row(first, count, columns, c + 1));
      Column& col = out[static_cast<size_t>(c)];
      std::memset(col.min, 255, sizeof col.min);
      for (int64_t i = lo; i < hi; ++i) {
        const uint8_t* v = values.data() + static_cast<size_t>(i - first) * kChannels;
        for (int k = 0; k < kChannels; ++k) {
          col.min[k] = std::min(col.min[k], v[k]);
          col.max[k] = std::max(col.max[k], v[k]);
        }
      }
    }
    return true;
  }
  Summary sum;
  for (int c = 0; c < columns; ++c) {
    if (!s.summarize(column_row(first, count, columns, c), column_row(first, count, columns, c + 1),
                     sum)) {
      out.assign(static_cast<size_t>(columns), Column{});
      return false;
    }
    Column& col = out[static_cast<size_t>(c)];
    std::memcpy(col.min, sum.min, sizeof col.min);
    std::memcpy(col.max, sum.max, sizeof col.max);
  }
  return true;
}

}  // namespace tivanview
