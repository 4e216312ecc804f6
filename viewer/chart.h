// The chart screen, drawn into an in-memory grid of cells that the terminal
// writer copies out (and tests read back): a title line, the chart of the
// visible channels in braille dots (time across, 0-255 up) with its axes,
// the cursor's row, a table of the cursor's readings and the minimum,
// maximum and mean of each visible channel over the rows in view, a message
// line and the keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "viewer/series.h"

namespace tivanview {

// Logical colours; the writer maps them to the terminal's.
enum Colour : uint8_t {
  kNormal = 0,
  kChannelColour = 1,  // 1 + channel, up to 16
  kAxis = 17,
  kDim = 18,
  kWarn = 19,
  kTitle = 20,
};

struct Cell {
  char32_t ch = U' ';
  uint8_t colour = kNormal;
  bool reverse = false;
  bool operator==(const Cell&) const = default;
};

class Grid {
 public:
  Grid(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  Cell& at(int x, int y) { return cells_[static_cast<size_t>(y * width_ + x)]; }
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }
  // Writes UTF-8 text from (x, y), clipped at the right edge; returns the
  // column after it.
  int text(int x, int y, std::string_view utf8, uint8_t colour = kNormal);
  // Row y as UTF-8, trailing blanks dropped.
  std::string line(int y) const;

 private:
  int width_, height_;
  std::vector<Cell> cells_;
};

// Which rows are in view, where the cursor is and which channels show.
struct View {
  int64_t first = 0;
  int64_t span = 0;    // rows in view
  int64_t cursor = 0;  // row under the cursor
  uint16_t channels = 0xFFFF;
  bool whole = true;  // the view is the whole file, and stays so as it grows
};

constexpr int64_t kMinSpan = 2;

// Brings a view into the file's rows.
void view_fit(View& v, int64_t rows);
void view_zoom_in(View& v, int64_t rows);
void view_zoom_out(View& v, int64_t rows);
// Moves the view by delta rows, the cursor with it.
void view_scroll(View& v, int64_t rows, int64_t delta);
// Moves the cursor by delta rows; the view follows it.
void view_cursor(View& v, int64_t rows, int64_t delta);
void view_home(View& v, int64_t rows);
void view_end(View& v, int64_t rows);
// The file grew from old_rows to rows: a view that showed the last row
// goes on showing it, and a cursor on the last row stays on the last row.
void view_grow(View& v, int64_t old_rows, int64_t rows);

// The chart's layout in a grid of the given size.
struct Layout {
  int chart_top = 1, chart_rows = 0;  // cell rows of the chart
  int plot_left = 4, plot_cells = 0;  // cell columns of the chart
  bool fits = false;
};
Layout layout_for(int width, int height);
// Rows per cursor step of one cell.
int64_t cursor_step(const View& v, int width, int height);

struct ChartInfo {
  std::string file;
  bool follow = false;
  std::string gone{};  // "file removed" or "file moved" when the followed file went
};

void render_chart(const Series& s, const View& v, const ChartInfo& info, Grid& g);

// Braille dots: bit of the dot at (column 0-1, row 0-3) within a cell.
inline uint8_t braille_bit(int dx, int dy) {
  static constexpr uint8_t kBits[2][4] = {{0x01, 0x02, 0x04, 0x40}, {0x08, 0x10, 0x20, 0x80}};
  return kBits[dx][dy];
}
constexpr char32_t kBrailleBase = 0x2800;

}  // namespace tivanview
