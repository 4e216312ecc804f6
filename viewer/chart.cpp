/*
 * Draws one full frame into a grid of character cells: title, plot, axis, cursor line, table,
 * message and keys. render_chart clears the grid, sizes the layout from the scale's labels, and
 * reduces the view to two columns per cell, which the axis and the channel strokes share. Order
 * matters, because later parts overwrite the cells of earlier ones. The title, the cursor line and
 * the table also add the names of parts that did not fit to one hints list, which the message line
 * shows when it has nothing more pressing to say.
 */
#include "viewer/chart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "viewer/axis.h"
#include "viewer/reduce.h"

namespace tivanview {

// -------------------------------------------------------------- layout ----

namespace {

constexpr int kBelowChart = 10;  // axis, labels, cursor line, table (5), message, keys

}  // namespace

Layout layout_for(int width, int height, int label_cells) {
  Layout l;
  l.plot_left = label_cells + 1;
  // One line above the plot and kBelowChart under it: 80x24 with 3 label cells gives 13 chart rows
  // and 76 plot cells. Height 14 gives the minimum of 3 rows.
  l.chart_rows = height - 1 - kBelowChart;
  l.plot_cells = width - l.plot_left;
  l.fits = width >= 40 && l.chart_rows >= 3;
  return l;
}

int64_t cursor_step(const View& v, int width, int height) {
  const Layout l = layout_for(width, height);
  if (l.plot_cells <= 0) return 1;
  // Rounded up: a step moves the cursor into the next cell, never within its own.
  return std::max<int64_t>(1, (v.span + l.plot_cells - 1) / l.plot_cells);
}

// -------------------------------------------------------------- render ----

namespace {

char hex_digit(int k) {
  return "0123456789abcdef"[k & 15];
}

// Pixel row (0 at the top) of a reading on a chart of `pixels` rows.
int pixel_of(int value, int pixels) {
  // Adding 127 rounds to the nearest row. With 52 rows, 255 lands on row 0, 0 on row 51, and 128
  // on 51 - 26 = 25.
  return (pixels - 1) - (value * (pixels - 1) + 127) / 255;
}

std::string format_value(const Volts& volts, int k, double raw, int decimals) {
  char buf[32];
  if (volts.on)
    std::snprintf(buf, sizeof buf, "%.*f", decimals + 2, volts.value(k, raw));
  else
    std::snprintf(buf, sizeof buf, "%.*f", decimals, raw);
  return buf;
}

// The reading scale's labels: raw, or volts when the shown channels share a
// span.
std::vector<std::string> scale_labels(const View& v, const ChartInfo& info) {
  std::vector<std::string> out;
  Span sp;
  // A single scale can stand for volts only when the shown channels share a span; otherwise it
  // stays raw, even while the table shows volts for each channel.
  const bool volts = info.volts.on && info.volts.common(v.channels, sp);
  for (int value : {0, 64, 128, 192, 255}) {
    char buf[16];
    if (volts)
      std::snprintf(buf, sizeof buf, "%.2f", sp.lo + value * (sp.hi - sp.lo) / 255.0);
    else
      std::snprintf(buf, sizeof buf, "%d", value);
    out.push_back(buf);
  }
  return out;
}

// A clock change in view: a mark on the axis and its label under it, over
// the time labels (which repeat or skip there).
void draw_clock_changes(const Series& s, const View& v, const Layout& l, Grid& g) {
  int64_t first, last;
  view_rows(v, s, first, last);
  const int axis = l.chart_top + l.chart_rows;
  s.timeline().for_marks(first, last, kDaylightSaving | kClockStep, [&](const Mark& m) {
    // Goes through the two-per-cell columns that the strokes and the cursor use, then halves, so
    // that the mark lines up with them.
    const int x = column_of(v.t0, v.span, l.plot_cells * 2, s.axis(m.row)) / 2;
    if (x < 0 || x >= l.plot_cells) return;
    const std::string label = " " + clock_change_label(s, m) + " ";
    g.text(l.plot_left + x, axis, "╳", kWarn);
    // A label that would run past the right edge is moved left to end there; the max below keeps
    // one wider than the grid at column 0.
    const int at = std::min(l.plot_left + x, g.width() - text_width(label));
    g.text(std::max(at, 0), axis + 1, label, kWarn);
  });
}

void draw_axes(const Series& s, const View& v, const Layout& l,
               const std::vector<std::string>& labels, const std::vector<Column>& cols, Grid& g) {
  // A braille cell is four dots high, so readings are placed in dot rows and divided by 4 to find
  // their cell. cols must hold two entries for each plot cell.
  const int pixels = l.chart_rows * 4;
  const int lx = l.plot_left - 1;
  for (int y = 0; y < l.chart_rows; ++y) g.text(lx, l.chart_top + y, "│", kAxis);
  const int values[] = {0, 64, 128, 192, 255};
  for (int n = 0; n < 5; ++n) {
    const int y = l.chart_top + pixel_of(values[n], pixels) / 4;
    g.text(lx - text_width(labels[static_cast<size_t>(n)]), y, labels[static_cast<size_t>(n)],
           kAxis);
    g.text(lx, y, "┤", kAxis);
  }
  const int axis = l.chart_top + l.chart_rows;
  g.text(lx, axis, "└", kAxis);
  for (int x = 0; x < l.plot_cells; ++x) {
    // A cell whose two columns are both in a gap is drawn dashed.
    const bool gap =
        cols[static_cast<size_t>(2 * x)].gap && cols[static_cast<size_t>(2 * x + 1)].gap;
    g.text(l.plot_left + x, axis, gap ? "╌" : "─", gap ? kWarn : kAxis);
  }
  if (v.span <= 0) return;
  // Asks for one pixel per cell and per character, so t.pixel is directly a cell offset from
  // plot_left.
  const AxisTicks ticks = time_ticks(s, v.t0, v.span, l.plot_cells, 1.0);
  for (const Tick& t : ticks.ticks) {
    g.text(l.plot_left + t.pixel, axis, "┬", kAxis);
    g.text(l.plot_left + t.pixel, axis + 1, t.label, kAxis);
  }
  // Comes after the ticks because it writes over their marks and labels.
  draw_clock_changes(s, v, l, g);
}

void draw_channels(const View& v, const Layout& l, const std::vector<Column>& cols, Grid& g) {
  const int pixcols = l.plot_cells * 2, pixels = l.chart_rows * 4;
  std::vector<uint8_t> dots(static_cast<size_t>(l.plot_cells * l.chart_rows), 0);
  // A cell has one colour but may hold dots of several channels: the dots add up, and the colour
  // is that of the channel that drew there last, the highest-numbered one.
  std::vector<uint8_t> owner(dots.size(), 0);
  auto dot = [&](int p, int py) {
    // Dot column 5, dot row 9 falls in cell column 2, cell row 2, as the right-hand dot of that
    // cell's second line.
    const size_t cell = static_cast<size_t>((py / 4) * l.plot_cells + p / 2);
    dots[cell] |= braille_bit(p % 2, py % 4);
    return cell;
  };
  for (int k = 0; k < kChannels; ++k) {
    if (!(v.channels & (1u << k))) continue;
    const uint8_t colour = static_cast<uint8_t>(kChannelColour + k);
    int prev = -1, ptop = 0, pbottom = 0;  // the last column with rows
    for (int p = 0; p < pixcols; ++p) {
      const Column& c = cols[static_cast<size_t>(p)];
      if (c.rows == 0) {
        // An empty column without a gap keeps prev, so the line is carried across it. After a gap
        // the next column starts afresh, joined to nothing.
        if (c.gap) prev = -1;  // nothing drawn across a gap
        continue;
      }
      const int ctop = pixel_of(c.max[k], pixels), cbottom = pixel_of(c.min[k], pixels);
      int top = ctop, bottom = cbottom;
      if (prev >= 0) {
        // Join the last column's dots: straight across the empty columns
        // between, then up or down to this one.
        const int from = (ptop + pbottom) / 2, to = (ctop + cbottom) / 2;
        // From column 2 at row 10 to column 6 at row 18, columns 3, 4 and 5 get rows 12, 14 and
        // 16.
        for (int q = prev + 1; q < p; ++q) {
          const int y = from + (to - from) * (q - prev) / (p - prev);
          owner[dot(q, y)] = colour;
        }
        // Where columns were bridged, the stroke starts from the last bridged dot, 16 in that
        // example. Between neighbours, edge stays unused and the previous column's own range
        // serves.
        const int edge = p - prev > 1 ? from + (to - from) * (p - 1 - prev) / (p - prev) : -1;
        const int jt = p - prev > 1 ? edge : ptop, jb = p - prev > 1 ? edge : pbottom;
        // Stretches the stroke just enough to touch what came before: a previous range of 4 to 6
        // and a current one of 10 to 12 draw 6 to 12. Ranges that already overlap are left as they
        // are.
        if (jt > bottom) bottom = jt;
        if (jb < top) top = jb;
      }
      prev = p;
      // Keeps the column's own range, not the stretched one, so that a joining stroke does not
      // affect the next join.
      ptop = ctop;
      pbottom = cbottom;
      for (int py = top; py <= bottom; ++py) owner[dot(p, py)] = colour;
    }
  }
  for (int y = 0; y < l.chart_rows; ++y)
    for (int x = 0; x < l.plot_cells; ++x) {
      const size_t cell = static_cast<size_t>(y * l.plot_cells + x);
      // Cells without dots are left alone, while the others are replaced whole, including their
      // reverse flag.
      if (dots[cell] != 0)
        g.at(l.plot_left + x, l.chart_top + y) =
            Cell{kBrailleBase + dots[cell], owner[cell], false};
    }
}

// Must run after draw_channels, which would reset the reverse flag in each cell it fills.
void draw_cursor(const Series& s, const View& v, const Layout& l, Grid& g) {
  if (s.rows() == 0 || v.span <= 0) return;
  const int pixcols = l.plot_cells * 2;
  const int p = column_of(v.t0, v.span, pixcols, s.axis(v.cursor));
  const int cx = p / 2;
  // Tests p rather than cx, since -1 / 2 is 0 and a cursor just left of the view would otherwise
  // light the first cell.
  if (p >= 0 && cx < l.plot_cells)
    for (int y = 0; y < l.chart_rows; ++y) g.at(l.plot_left + cx, l.chart_top + y).reverse = true;
  // Marks below 0 or past the last row are skipped; the others stand on the line above the plot,
  // so they never cover a stroke.
  for (int64_t m : {v.mark, v.mark_other}) {
    if (m < 0 || m >= s.rows()) continue;
    const int mp = column_of(v.t0, v.span, pixcols, s.axis(m));
    if (mp >= 0 && mp / 2 < l.plot_cells) g.text(l.plot_left + mp / 2, l.chart_top - 1, "▼", kWarn);
  }
}

// A part of a line, and what a hint calls it when it does not fit.
struct Part {
  std::string text;
  const char* name;
};

// Lays out parts left to right, each whole or not at all; the names of
// those left out go to hints.
void put_parts(Grid& g, int x, int y, const std::vector<Part>& parts, uint8_t colour,
               std::vector<std::string>& hints) {
  // x moves only when a part is drawn, so a shorter part can still take the place of one that was
  // too long.
  for (const Part& p : parts) {
    if (x + text_width(p.text) > g.width())
      hints.push_back(p.name);
    else
      x = g.text(x, y, p.text, colour);
  }
}

// The table: the shown channels first when not all 16 fit.
std::string draw_table(const Series& s, const View& v, const ChartInfo& info, int top, Grid& g) {
  const bool volts = info.volts.on;
  // At width 80 raw columns are 75 / 16 = 4 wide and all 16 fit in 69. Volts need at least 7,
  // which makes 117, so only the shown channels are listed, and 75 / 7 = 10 of them fit.
  const int cw = std::clamp((g.width() - 5) / kChannels, volts ? 7 : 4, 8);
  std::vector<int> order;
  const bool all = 5 + kChannels * cw <= g.width();
  for (int k = 0; k < kChannels; ++k)
    if (all || (v.channels & (1u << k))) order.push_back(k);
  const size_t fit = static_cast<size_t>(std::max(0, (g.width() - 5) / cw));
  std::string left_out;
  // Only shown channels can be cut here, because a narrow table has already dropped the hidden
  // ones; those cut are returned as a hint.
  if (order.size() > fit) {
    for (size_t i = fit; i < order.size(); ++i) left_out += hex_digit(order[i]);
    order.resize(fit);
  }
  g.text(0, top, "ch", kDim);
  g.text(0, top + 1, "now", kDim);
  g.text(0, top + 2, "min", kDim);
  g.text(0, top + 3, "max", kDim);
  g.text(0, top + 4, "mean", kDim);
  Row cur;
  const bool have_cur = s.rows() > 0 && s.row(v.cursor, cur);
  Summary sum;
  int64_t first, last;
  view_rows(v, s, first, last);
  // A failed read leaves the summary empty: no figures rather than zeros.
  if (first < last && !s.summarize(first, last, sum)) sum.clear();
  auto cell = [&](int x, int y, const std::string& text, uint8_t colour) {
    // Right-aligns the text and drops any that would fill the column, so that neighbouring figures
    // never run together.
    if (static_cast<int>(text.size()) < cw)
      g.text(x + cw - static_cast<int>(text.size()), y, text, colour);
  };
  for (size_t n = 0; n < order.size(); ++n) {
    const int k = order[n];
    const bool on = v.channels & (1u << k);
    const int x = 5 + static_cast<int>(n) * cw;
    cell(x, top, std::string(1, hex_digit(k)),
         on ? static_cast<uint8_t>(kChannelColour + k) : uint8_t{kDim});
    if (have_cur) cell(x, top + 1, format_value(info.volts, k, cur.ch[k], 0), on ? kNormal : kDim);
    // A hidden channel still shows its reading at the cursor, dimmed, but has no figures for the
    // view.
    if (!on || sum.rows == 0) continue;
    cell(x, top + 2, format_value(info.volts, k, sum.min[k], 0), kNormal);
    cell(x, top + 3, format_value(info.volts, k, sum.max[k], 0), kNormal);
    const double mean = static_cast<double>(sum.sum[k]) / static_cast<double>(sum.rows);
    std::string m = format_value(info.volts, k, mean, 1);
    // Gives up the decimal before the figure: in a column 4 wide, "127.4" has no room and "127"
    // does.
    if (static_cast<int>(m.size()) >= cw) m = format_value(info.volts, k, mean, 0);
    cell(x, top + 4, m, kNormal);
  }
  return left_out.empty() ? std::string() : "ch " + left_out;
}

void draw_too_small(Grid& g) {
  // The notice that fits.
  for (const char* notice : {"tivanview: terminal too small (40x14 at least)",
                             "terminal too small (40x14 at least)", "too small: 40x14", "40x14"}) {
    // The notices go from longest to shortest and the first that fits is used; below 5 columns
    // nothing is written.
    if (text_width(notice) <= g.width()) {
      g.text(0, 0, notice, kWarn);
      return;
    }
  }
}

void draw_title(const Series& s, const ChartInfo& info, Grid& g, std::vector<std::string>& hints) {
  // Colours the whole line first, so that the title bar reaches the right edge however short its
  // parts are.
  for (int x = 0; x < g.width(); ++x) g.at(x, 0) = Cell{U' ', kTitle, false};
  const int64_t rows = s.rows();
  std::string name = printable(info.file);
  const std::string count = "  " + std::to_string(rows) + (rows == 1 ? " row" : " rows");
  // A name too long for the line keeps its end, where the file's own name is.
  const int room = g.width() - 1 - text_width(count);
  // With width 40 and a count 9 wide, room is 30: the name is cut to its last 29 columns and "…"
  // takes the other one.
  if (text_width(name) > room && room > 1) {
    while (!name.empty() && text_width(name) > room - 1) {
      // Removes whole characters, so a multi-byte one is not split; at least one byte goes each
      // time, or the loop might not end.
      name.erase(0, std::max<size_t>(char_bytes(name), 1));
    }
    name = "…" + name;
  }
  std::vector<Part> parts = {{" " + name, "name"}, {count, "rows"}};
  // The file being gone takes the place of "following", so the two are never shown together.
  if (!info.gone.empty())
    parts.push_back({"  " + info.gone, "file gone"});
  else if (info.follow)
    parts.push_back({"  following", "following"});
  if (s.lf_only()) parts.push_back({"  LF line ends", "LF line ends"});
  if (info.volts.on) parts.push_back({"  volts (" + info.volts.source + ")", "volts"});
  parts.push_back({"  " + s.dating().note, "dates"});
  // Undated rows on a time axis: the note says "time of day only".
  if (rows > 0 && !s.time_axis()) parts.push_back({"  one step per row", "row axis"});
  put_parts(g, 0, 0, parts, kTitle, hints);
}

void draw_cursor_line(const Series& s, const View& v, int y, Grid& g,
                      std::vector<std::string>& hints) {
  if (s.rows() == 0) return;
  char t[20];
  s.time_text(v.cursor, t, false);
  int64_t first, last;
  view_rows(v, s, first, last);
  put_parts(g, 0, y,
            {{std::string("cursor ") + t, "cursor"},
             {"  row " + std::to_string(v.cursor + 1) + " of " + std::to_string(s.rows()), "row"},
             {first < last ? "  view " + std::to_string(first + 1) + "-" + std::to_string(last)
                           : std::string("  view: no rows (a gap)"),
              "view"}},
            kNormal, hints);
}

std::string bad_rows_text(const Series& s) {
  if (s.bad_count() == 0) return {};
  const BadRow& b = s.bad_rows().front();
  return std::to_string(s.bad_count()) + (s.bad_count() == 1 ? " line" : " lines") +
         " skipped, the first at line " + std::to_string(b.line) + ": " + b.what;
}

void draw_message(const Series& s, const ChartInfo& info, const std::vector<std::string>& hints,
                  Grid& g) {
  const int y = g.height() - 2;
  // One line serves several needs, in this order: an open prompt, a message, skipped lines, an
  // empty file, and last the names of hidden parts.
  if (!info.prompt.empty()) {
    g.text(0, y, info.prompt, kNormal);
    return;
  }
  std::string text = info.message;
  uint8_t colour = kNormal;
  if (text.empty() && s.bad_count() > 0) {
    text = bad_rows_text(s);
    colour = kWarn;
  } else if (text.empty() && s.rows() == 0) {
    text = info.follow ? "empty file: no rows yet, waiting for the first" : "empty file: no rows";
    colour = kWarn;
  } else if (text.empty() && !hints.empty()) {
    for (const std::string& h : hints) {
      const std::string more = (text.empty() ? "hidden: " : ", ") + h;
      // Stops at the first name that does not fit, so the list may be shorter than hints.
      if (text_width(text + more) > g.width()) break;
      text += more;
    }
    colour = kDim;
  }
  g.text(0, y, text, colour);
}

void draw_keys(Grid& g) {
  const std::vector<std::string> keys = {"←→ cursor",  "  PgUp PgDn",        "  + - zoom",
                                         "  g go to",  "  n N gaps",         "  [ ] z span",
                                         "  Home End", "  0-9 a-f channels", "  t T clock",
                                         "  / ? find", "  m M min max",      "  w export",
                                         "  q quit"};
  std::vector<std::string> shown;
  int w = 0;
  for (const std::string& k : keys) w += text_width(k);
  // Drop the least needed first, keeping q quit.
  std::vector<std::string> list = keys;
  // Indexes into keys, with export the first to go. 0 (cursor) and 12 (quit) are not listed, so
  // they are never dropped here; adding or moving a key means renumbering these.
  static constexpr int kDropOrder[] = {11, 10, 9, 8, 5, 6, 4, 1, 3, 2, 7};
  for (int drop : kDropOrder) {
    if (w <= g.width()) break;
    w -= text_width(keys[static_cast<size_t>(drop)]);
    list[static_cast<size_t>(drop)].clear();
  }
  int x = 0;
  for (const std::string& k : list) {
    if (k.empty()) continue;
    const std::string_view t = x == 0 && k[0] == ' ' ? std::string_view(k).substr(2) : k;
    // If even the remaining keys are too wide, each is drawn only when it fits whole.
    if (x + text_width(t) <= g.width()) x = g.text(x, g.height() - 1, t, kDim);
  }
}

}  // namespace

void render_chart(const Series& s, const View& v, const ChartInfo& info, Grid& g) {
  // Nothing of the previous frame may stay, since most of the drawing below touches only the cells
  // it needs.
  for (int y = 0; y < g.height(); ++y)
    for (int x = 0; x < g.width(); ++x) g.at(x, y) = Cell{};
  const std::vector<std::string> labels = scale_labels(v, info);
  int label_cells = 3;
  // The labels are measured before the layout because their width sets the plot's left edge; volts
  // such as "-10.00" need more than the 3 cells of "255".
  for (const std::string& l : labels) label_cells = std::max(label_cells, text_width(l));
  const Layout l = layout_for(g.width(), g.height(), label_cells);
  if (!l.fits) {
    draw_too_small(g);
    return;
  }
  std::vector<std::string> hints;
  draw_title(s, info, g, hints);
  std::vector<Column> cols;
  // A failed read shows no strokes rather than zeros.
  if (v.span > 0 && !reduce_columns(s, v.t0, v.span, l.plot_cells * 2, cols)) cols.clear();
  // Gives the drawing code its two columns per cell even after a failed read or with no span; the
  // columns added have their default values.
  cols.resize(static_cast<size_t>(l.plot_cells) * 2);
  draw_axes(s, v, l, labels, cols, g);
  draw_channels(v, l, cols, g);
  draw_cursor(s, v, l, g);
  // Skips the axis line and the line of tick labels under the plot.
  const int below = l.chart_top + l.chart_rows + 2;
  draw_cursor_line(s, v, below, g, hints);
  const std::string table_hint = draw_table(s, v, info, below + 1, g);
  if (!table_hint.empty()) hints.push_back(table_hint);
  // Has to follow the title, the cursor line and the table, which are what fill hints.
  draw_message(s, info, hints, g);
  draw_keys(g);
}

}  // namespace tivanview
