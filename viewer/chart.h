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
#include "viewer/volts.h"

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

// The right half of a wide character: the writer skips it.
constexpr char32_t kWideRight = 0xFFFFFFFF;

struct Cell {
  char32_t ch = U' ';
  uint8_t colour = kNormal;
  bool reverse = false;
  bool operator==(const Cell&) const = default;
};

// The columns a text takes on the terminal (wide characters two, controls
// as their escapes).
int text_width(std::string_view utf8);
// A name as it may be shown: control characters and invalid bytes as \xNN.
std::string printable(std::string_view bytes);

class Grid {
 public:
  Grid(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  Cell& at(int x, int y) { return cells_[static_cast<size_t>(y * width_ + x)]; }
  const Cell& at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }
  // Writes UTF-8 text from (x, y), clipped at the right edge (a wide
  // character that does not fit whole is left out); returns the column after
  // it.
  int text(int x, int y, std::string_view utf8, uint8_t colour = kNormal);
  // Row y as UTF-8, trailing blanks dropped.
  std::string line(int y) const;

 private:
  int width_, height_;
  std::vector<Cell> cells_;
};

// Which part of the file is in view (axis times: seconds when the rows are
// dated, else rows), where the cursor is and which channels show.
struct View {
  int64_t t0 = 0;
  int64_t span = 0;
  int64_t cursor = 0;  // row under the cursor
  uint16_t channels = 0xFFFF;
  bool whole = true;  // the view is the whole file, and stays so as it grows
  int64_t mark = -1;  // the row marked with [ or ], -1 when none
  int64_t mark_other = -1;
};

// Brings a view into the file.
void view_fit(View& v, const Series& s);
void view_zoom_in(View& v, const Series& s);
void view_zoom_out(View& v, const Series& s);
// Moves the view by delta axis units; the cursor keeps its place on the
// screen (the row nearest to it).
void view_scroll(View& v, const Series& s, int64_t delta);
// Moves the cursor by at least one row and delta axis units; the view
// follows it.
void view_cursor(View& v, const Series& s, int64_t delta);
// Puts the cursor on row i, the view moved to show it when it did not.
void view_goto(View& v, const Series& s, int64_t i);
void view_home(View& v, const Series& s);
void view_end(View& v, const Series& s);
// Zooms to the rows between the two marks; false when there are not two.
bool view_zoom_marks(View& v, const Series& s);
// The file grew from old_rows: a view that showed the last row goes on
// showing it, and a cursor on the last row stays on the last row.
void view_grow(View& v, const Series& s, int64_t old_rows);
// The next gap after (or before) the cursor: true when there is one.
bool view_next_gap(View& v, const Series& s, bool forward);
// The rows in view: [first, last).
void view_rows(const View& v, const Series& s, int64_t& first, int64_t& last);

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
