// The chart screen, drawn into an in-memory grid of cells that the terminal
// writer copies out (and tests read back): a title line, the chart of the
// visible channels in braille dots (time across, placed by time when the
// rows are dated, 0-255 or volts up) with its axes, the cursor's row, a
// table of the cursor's readings and the minimum, maximum and mean of each
// visible channel over the rows in view, a message line and the keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/series.h"
#include "viewer/text.h"
#include "viewer/view.h"
#include "viewer/volts.h"

namespace tivanview {

// The chart's layout in a grid of the given size.
struct Layout {
  int chart_top = 1, chart_rows = 0;  // cell rows of the chart
  int plot_left = 4, plot_cells = 0;  // cell columns of the chart
  bool fits = false;
};
Layout layout_for(int width, int height, int label_cells = 3);
// Axis units per cell of the chart.
int64_t cursor_step(const View& v, int width, int height);

struct ChartInfo {
  std::string file;
  bool follow = false;
  std::string gone{};     // "file removed" or "file moved" when the followed file went
  std::string message{};  // a key's answer, shown on the message line
  std::string prompt{};   // a question being typed, shown instead
  Volts volts{};
};

void render_chart(const Series& s, const View& v, const ChartInfo& info, Grid& g);

// Braille dots: bit of the dot at (column 0-1, row 0-3) within a cell.
inline uint8_t braille_bit(int dx, int dy) {
  static constexpr uint8_t kBits[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  return kBits[dx][dy];
}
constexpr char32_t kBrailleBase = 0x2800;

}  // namespace tivanview
