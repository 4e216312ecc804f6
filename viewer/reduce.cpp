#include "viewer/reduce.h"

#include <algorithm>
#include <cstring>

namespace tivanview {

bool gap_before(const Series& s, int64_t i) {
  if (!s.time_axis() || i <= 0 || i >= s.rows()) return false;
  const Mark& m = s.timeline().mark_of(i);
  return m.row == i && (m.kind & kGapMark) != 0;
}

namespace {

// The first row of each column and the end of the last, columns + 1 in all.
std::vector<int64_t> column_edges(const Series& s, int64_t t0, int64_t span, int columns) {
  std::vector<int64_t> edge(static_cast<size_t>(columns) + 1);
  for (int c = 0; c <= columns; ++c)
    edge[static_cast<size_t>(c)] = s.row_at_axis(column_start(t0, span, columns, c));
  const int64_t first = edge.front(), last = edge.back();
  // Columns of many blocks each: their inner edges moved to the nearest
  // block boundary, so that each reads only whole blocks (less than a block
  // off in a column of 16 or more; every row still in exactly one column).
  const int64_t block = s.block_rows();
  if ((last - first) / columns >= 16 * block)
    for (int c = 1; c < columns; ++c) {
      int64_t& e = edge[static_cast<size_t>(c)];
      e = std::clamp((e + block / 2) / block * block, edge[static_cast<size_t>(c) - 1], last);
    }
  return edge;
}

// Few rows: read them once and drop each into its column.
bool columns_by_rows(const Series& s, const std::vector<int64_t>& edge, std::vector<Column>& out) {
  const int columns = static_cast<int>(out.size());
  int c = 0;
  return s.for_rows(edge.front(), edge.back(), [&](int64_t i, const char* p) {
    while (c + 1 < columns && edge[static_cast<size_t>(c) + 1] <= i) ++c;
    Column& col = out[static_cast<size_t>(c)];
    uint8_t v[kChannels];
    row_values(p, v);
    if (col.rows == 0) {
      std::memcpy(col.min, v, sizeof v);
      std::memcpy(col.max, v, sizeof v);
      col.first = i;
    }
    for (int k = 0; k < kChannels; ++k) {
      col.min[k] = std::min(col.min[k], v[k]);
      col.max[k] = std::max(col.max[k], v[k]);
    }
    ++col.rows;
  });
}

// Many rows: each column from the series' summary of its rows.
bool columns_by_summaries(const Series& s, const std::vector<int64_t>& edge,
                          std::vector<Column>& out) {
  Summary sum;
  for (size_t c = 0; c < out.size(); ++c) {
    const int64_t a = edge[c], b = edge[c + 1];
    if (a >= b) continue;
    if (!s.summarize(a, b, sum)) return false;
    Column& col = out[c];
    std::memcpy(col.min, sum.min, sizeof col.min);
    std::memcpy(col.max, sum.max, sizeof col.max);
    col.first = a;
    col.rows = b - a;
  }
  return true;
}

}  // namespace

bool reduce_columns(const Series& s, int64_t t0, int64_t span, int columns,
                    std::vector<Column>& out) {
  out.assign(columns > 0 ? static_cast<size_t>(columns) : 0, Column{});
  if (columns <= 0 || span <= 0) return true;
  const std::vector<int64_t> edge = column_edges(s, t0, span, columns);
  const bool ok = edge.back() - edge.front() <= static_cast<int64_t>(columns) * 4
                      ? columns_by_rows(s, edge, out)
                      : columns_by_summaries(s, edge, out);
  if (!ok) {
    out.assign(static_cast<size_t>(columns), Column{});
    return false;
  }
  for (int c = 0; c < columns; ++c) {
    Column& col = out[static_cast<size_t>(c)];
    if (col.rows == 0) col.gap = gap_before(s, edge[static_cast<size_t>(c)]);
  }
  return true;
}

}  // namespace tivanview
