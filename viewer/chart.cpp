#include "viewer/chart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "viewer/reduce.h"

namespace tivanview {

Grid::Grid(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      cells_(static_cast<size_t>(width_ * height_)) {}

int Grid::text(int x, int y, std::string_view s, uint8_t colour) {
  if (y < 0 || y >= height_) return x;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      n = 2;
    }
    for (size_t k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (x >= 0 && x < width_) at(x, y) = Cell{cp, colour, false};
    ++x;
  }
  return x;
}

std::string Grid::line(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) {
    const char32_t c = at(x, y).ch;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// ---------------------------------------------------------------- view ----

void view_fit(View& v, int64_t rows) {
  if (rows <= 0) {
    v.first = v.span = v.cursor = 0;
    return;
  }
  if (v.whole || v.span >= rows) {
    v.whole = true;
    v.span = rows;
  }
  v.span = std::clamp(v.span, std::min(kMinSpan, rows), rows);
  v.first = std::clamp(v.first, int64_t{0}, rows - v.span);
  v.cursor = std::clamp(v.cursor, v.first, v.first + v.span - 1);
}

void view_zoom_in(View& v, int64_t rows) {
  view_fit(v, rows);
  if (rows == 0) return;
  const int64_t span = std::max(std::min(kMinSpan, rows), v.span / 2);
  // Keep the cursor where it is on the screen.
  const int64_t rel = v.span > 0 ? (v.cursor - v.first) * span / v.span : 0;
  v.span = span;
  v.whole = span >= rows;
  v.first = v.cursor - rel;
  view_fit(v, rows);
}

void view_zoom_out(View& v, int64_t rows) {
  view_fit(v, rows);
  if (rows == 0) return;
  const int64_t span = std::min(rows, v.span * 2);
  const int64_t rel = v.span > 0 ? (v.cursor - v.first) * span / v.span : 0;
  v.span = span;
  v.whole = span >= rows;
  v.first = v.cursor - rel;
  view_fit(v, rows);
}

void view_scroll(View& v, int64_t rows, int64_t delta) {
  view_fit(v, rows);
  const int64_t first = v.first;
  v.first += delta;
  view_fit(v, rows);
  v.cursor += v.first - first;
  view_fit(v, rows);
}

void view_cursor(View& v, int64_t rows, int64_t delta) {
  view_fit(v, rows);
  if (rows == 0) return;
  v.cursor = std::clamp(v.cursor + delta, int64_t{0}, rows - 1);
  if (v.cursor < v.first) v.first = v.cursor;
  if (v.cursor >= v.first + v.span) v.first = v.cursor - v.span + 1;
  view_fit(v, rows);
}

void view_home(View& v, int64_t rows) {
  v.first = 0;
  v.cursor = 0;
  view_fit(v, rows);
}

void view_end(View& v, int64_t rows) {
  view_fit(v, rows);
  v.first = rows - v.span;
  v.cursor = rows - 1;
  view_fit(v, rows);
}

void view_grow(View& v, int64_t old_rows, int64_t rows) {
  const bool cursor_last = old_rows == 0 || v.cursor == old_rows - 1;
  const bool at_end = old_rows == 0 || v.first + v.span >= old_rows;
  if (v.whole) {
    v.first = 0;
    v.span = rows;
  } else if (at_end) {
    v.first += rows - old_rows;
  }
  if (cursor_last) v.cursor = rows - 1;
  view_fit(v, rows);
}

// -------------------------------------------------------------- layout ----

namespace {

constexpr int kBelowChart = 10;  // axis, labels, cursor line, table (5), message, keys

}  // namespace

Layout layout_for(int width, int height) {
  Layout l;
  l.chart_rows = height - 1 - kBelowChart;
  l.plot_cells = width - l.plot_left;
  l.fits = width >= 40 && l.chart_rows >= 3;
  return l;
}

int64_t cursor_step(const View& v, int width, int height) {
  const Layout l = layout_for(width, height);
  if (l.plot_cells <= 0) return 1;
  return std::max<int64_t>(1, v.span / l.plot_cells);
}

// -------------------------------------------------------------- render ----

namespace {

char hex_digit(int k) {
  return "0123456789abcdef"[k & 15];
}

// Pixel row (0 at the top) of a reading on a chart of `pixels` rows.
int pixel_of(int value, int pixels) {
  return (pixels - 1) - (value * (pixels - 1) + 127) / 255;
}

void draw_axes(const Series& s, const View& v, const Layout& l, Grid& g) {
  const int pixels = l.chart_rows * 4;
  for (int y = 0; y < l.chart_rows; ++y) g.text(3, l.chart_top + y, "│", kAxis);
  for (int value : {0, 64, 128, 192, 255}) {
    const int y = l.chart_top + pixel_of(value, pixels) / 4;
    char label[8];
    std::snprintf(label, sizeof label, "%3d", value);
    g.text(0, y, label, kAxis);
    g.text(3, y, "┤", kAxis);
  }
  const int axis = l.chart_top + l.chart_rows;
  g.text(3, axis, "└", kAxis);
  for (int x = l.plot_left; x < g.width(); ++x) g.text(x, axis, "─", kAxis);
  if (v.span <= 0) return;
  // A time label every 14 cells or more, at the first row of its column.
  const int pixcols = l.plot_cells * 2;
  for (int x = 0; x + 8 <= l.plot_cells; x += 14) {
    const int64_t i = column_row(v.first, v.span, pixcols, x * 2);
    Row r;
    if (!s.row(i, r)) continue;
    char t[9];
    format_tod(r.tod, t);
    g.text(l.plot_left + x, axis, "┬", kAxis);
    g.text(l.plot_left + x, axis + 1, t, kAxis);
  }
}

void draw_channels(const Series& s, const View& v, const Layout& l, Grid& g) {
  if (v.span <= 0) return;
  const int pixcols = l.plot_cells * 2, pixels = l.chart_rows * 4;
  std::vector<Column> cols;
  // A failed read shows no strokes rather than zeros.
  if (!reduce_columns(s, v.first, v.span, pixcols, cols)) return;
  std::vector<uint8_t> dots(static_cast<size_t>(l.plot_cells * l.chart_rows), 0);
  std::vector<uint8_t> owner(dots.size(), 0);
  for (int k = 0; k < kChannels; ++k) {
    if (!(v.channels & (1u << k))) continue;
    int ptop = -1, pbottom = -1;
    for (int p = 0; p < pixcols; ++p) {
      const Column& c = cols[static_cast<size_t>(p)];
      int top = pixel_of(c.max[k], pixels), bottom = pixel_of(c.min[k], pixels);
      const int ctop = top, cbottom = bottom;
      if (p > 0) {  // join the previous column's dots
        if (ptop > bottom) bottom = ptop;
        if (pbottom < top) top = pbottom;
      }
      ptop = ctop;
      pbottom = cbottom;
      for (int py = top; py <= bottom; ++py) {
        const size_t cell = static_cast<size_t>((py / 4) * l.plot_cells + p / 2);
        dots[cell] |= braille_bit(p % 2, py % 4);
        owner[cell] = static_cast<uint8_t>(kChannelColour + k);
      }
    }
  }
  for (int y = 0; y < l.chart_rows; ++y)
    for (int x = 0; x < l.plot_cells; ++x) {
      const size_t cell = static_cast<size_t>(y * l.plot_cells + x);
      if (dots[cell] != 0)
        g.at(l.plot_left + x, l.chart_top + y) =
            Cell{kBrailleBase + dots[cell], owner[cell], false};
    }
  const int cx = row_column(v.first, v.span, pixcols, v.cursor) / 2;
  if (cx >= 0 && cx < l.plot_cells)
    for (int y = 0; y < l.chart_rows; ++y) g.at(l.plot_left + cx, l.chart_top + y).reverse = true;
}

void draw_table(const Series& s, const View& v, int top, Grid& g) {
  const int cw = std::clamp((g.width() - 5) / kChannels, 4, 8);
  g.text(0, top, "ch", kDim);
  g.text(0, top + 1, "now", kDim);
  g.text(0, top + 2, "min", kDim);
  g.text(0, top + 3, "max", kDim);
  g.text(0, top + 4, "mean", kDim);
  Row cur;
  const bool have_cur = s.rows() > 0 && s.row(v.cursor, cur);
  Summary sum;
  // A failed read leaves the summary empty: no figures rather than zeros.
  if (v.span > 0 && !s.summarize(v.first, v.first + v.span, sum)) sum.clear();
  for (int k = 0; k < kChannels; ++k) {
    const bool on = v.channels & (1u << k);
    const int x = 5 + k * cw;
    const uint8_t colour = on ? static_cast<uint8_t>(kChannelColour + k) : uint8_t{kDim};
    char buf[32];
    std::snprintf(buf, sizeof buf, "%*c", cw, hex_digit(k));
    g.text(x, top, buf, colour);
    if (have_cur) {
      std::snprintf(buf, sizeof buf, "%*d", cw, cur.ch[k]);
      g.text(x, top + 1, buf, on ? uint8_t{kNormal} : uint8_t{kDim});
    }
    if (!on || sum.rows == 0) continue;
    std::snprintf(buf, sizeof buf, "%*d", cw, sum.min[k]);
    g.text(x, top + 2, buf);
    std::snprintf(buf, sizeof buf, "%*d", cw, sum.max[k]);
    g.text(x, top + 3, buf);
    const double mean = static_cast<double>(sum.sum[k]) / static_cast<double>(sum.rows);
    int n = std::snprintf(buf, sizeof buf, "%*.1f", cw, mean);
    if (n > cw - 1) std::snprintf(buf, sizeof buf, "%*.0f", cw, mean);
    g.text(x, top + 4, buf);
  }
}

}  // namespace

void render_chart(const Series& s, const View& v, const ChartInfo& info, Grid& g) {
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) g.at(x, y) = Cell{};
  const Layout l = layout_for(g.width(), g.height());
  if (!l.fits) {
    g.text(0, 0, "tivanview: terminal too small (40x14 at least)", kWarn);
    return;
  }
  const int64_t rows = s.rows();
  char buf[160];
  // A followed file that was removed or moved says so instead of "following".
  const std::string state = !info.gone.empty() ? "  " + info.gone
                            : info.follow      ? "  following"
                                               : "";
  std::snprintf(buf, sizeof buf, " %s  %lld row%s%s  %s", info.file.c_str(),
                static_cast<long long>(rows), rows == 1 ? "" : "s", state.c_str(),
                s.dating().note.c_str());
  for (int x = 0; x < g.width(); ++x) g.at(x, 0) = Cell{U' ', kTitle, false};
  g.text(0, 0, buf, kTitle);

  draw_axes(s, v, l, g);
  draw_channels(s, v, l, g);

  const int below = l.chart_top + l.chart_rows + 2;
  if (rows > 0) {
    Row r;
    char t[20];
    if (s.row(v.cursor, r)) {
      s.time_text(v.cursor, r.tod, t, false);
      std::snprintf(buf, sizeof buf, "cursor %s  row %lld of %lld  view %lld-%lld", t,
                    static_cast<long long>(v.cursor + 1), static_cast<long long>(rows),
                    static_cast<long long>(v.first + 1), static_cast<long long>(v.first + v.span));
      g.text(0, below, buf);
    }
  }
  draw_table(s, v, below + 1, g);

  const int msg = g.height() - 2;
  if (s.bad()) {
    std::snprintf(buf, sizeof buf, "line %lld: %s; the %lld rows before it are shown",
                  static_cast<long long>(s.bad()->line), s.bad()->what.c_str(),
                  static_cast<long long>(rows));
    g.text(0, msg, buf, kWarn);
  } else if (rows == 0) {
    g.text(0, msg,
           info.follow ? "empty file: no rows yet, waiting for the first" : "empty file: no rows",
           kWarn);
  }
  g.text(0, g.height() - 1,
         "←→ cursor  PgUp PgDn scroll  + - zoom  Home End  0-9 a-f channels  q quit", kDim);
}

}  // namespace tivanview
