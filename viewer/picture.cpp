/*
 * Turns a range of a series' rows into a chart made of named groups of lines, polylines,
 * rectangles and texts. chart_picture works out the frame and the axis span [t0, t0 + span) once
 * and hands both to the helpers, so curves, ticks, gap shading and clock changes share one x
 * scale. Groups are appended to pic in drawing order, with one exception: add_gaps inserts behind
 * the first group, so the background must already be there. A failed row read ends the chart with
 * false and leaves pic half built.
 */
#include <string>

#include "viewer/axis.h"
#include "viewer/exports.h"
#include "viewer/reduce.h"
#include "viewer/text.h"

namespace tivanview {

namespace {

// Indexed by channel number, not by position among the shown ones, so a channel keeps its colour
// whichever others are chosen, and its legend entry matches its curve.
constexpr const char* kColours[kChannels] = {
    "#d62728", "#2ca02c", "#1f77b4", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
    "#bcbd22", "#17becf", "#000080", "#008080", "#800000", "#808000", "#ff1493", "#00bfff"};

using Item = Picture::Item;

Item line(double x1, double y1, double x2, double y2, const char* colour = "#000000") {
  Item it;
  it.kind = Item::Kind::kLine;
  it.points = {x1, y1, x2, y2};
  it.colour = colour;
  return it;
}

Item text(double x, double y, std::string t, int anchor, double font = 12) {
  Item it;
  it.kind = Item::Kind::kText;
  it.points = {x, y};
  it.text = std::move(t);
  it.anchor = anchor;
  it.font = font;
  return it;
}

// The frame of the chart within the picture.
struct Frame {
  double x0, x1, y0, y1;
  int columns;
  // y grows downwards, so 0 lies on the bottom edge y1 and 255 on the top edge y0. With y0 = 40
  // and y1 = 372, a reading of 128 lands at 372 - 128 x 332 / 255, about 205.
  double ypos(double v) const { return y1 - v * (y1 - y0) / 255.0; }
};

// Width one legend entry takes. frame_for reserves the legend's height with it and add_legend
// places the entries with it, so both have to use the same value.
constexpr int kLegendStep = 64;

// Where row i stands across the frame showing axis times [t0, t0 + span).
double x_of(const Series& s, const Frame& f, int64_t t0, int64_t span, int64_t i) {
  // The times are subtracted as integers before the conversion to double, so large axis times lose
  // no precision. 1800 into a span of 3600, with 700 columns, is x0 + 350. A span of 0 would
  // divide by zero, so the row goes on the left edge instead.
  return span > 0
             ? f.x0 + static_cast<double>(s.axis(i) - t0) * f.columns / static_cast<double>(span)
             : f.x0;
}

Frame frame_for(const ExportOptions& o, int channels) {
  // The legend's height comes off the chart before y1 is set. At width 800, 700 / 64 gives 10
  // entries a row, so 16 channels need (16 + 9) / 10 = 2 rows, which take 36 from the chart. The
  // max here also keeps the divisor below from being 0.
  const int per_row = std::max(1, (o.width - 70 - 30) / kLegendStep);
  const int legend_rows = std::max(1, (channels + per_row - 1) / per_row);
  Frame f;
  f.x0 = 70;
  f.x1 = o.width - 30;
  f.y0 = 40;
  f.y1 = o.height - 92 - 18.0 * legend_rows;
  f.columns = static_cast<int>(f.x1 - f.x0);
  return f;
}

void add_axes(const Series& s, const ExportOptions& o, const Frame& f, int64_t t0, int64_t span,
              Picture& pic) {
  Picture::Group axes{"axes", {}};
  axes.items.push_back(line(f.x0, f.y0, f.x0, f.y1));
  axes.items.push_back(line(f.x0, f.y1, f.x1, f.y1));
  Picture::Group ylabels{"y-labels", {}};
  Span sp;
  // One volt scale fits the axis just when the chosen channels share a span; otherwise the labels
  // stay raw readings and sp is not read. A span of 0 to 5 labels reading 128 as 2.51.
  const bool volts = o.volts.on && o.volts.common(o.channels, sp);
  for (int v : {0, 64, 128, 192, 255}) {
    axes.items.push_back(line(f.x0 - 5, f.ypos(v), f.x0, f.ypos(v)));
    char label[24];
    if (volts)
      std::snprintf(label, sizeof label, "%.2f", sp.lo + v * (sp.hi - sp.lo) / 255.0);
    else
      std::snprintf(label, sizeof label, "%d", v);
    ylabels.items.push_back(text(f.x0 - 8, f.ypos(v) + 4, label, 1));
  }
  Picture::Group ytitle{"y-title", {}};
  Item yt = text(16, (f.y0 + f.y1) / 2,
                 volts        ? "volts"
                 : o.volts.on ? "reading (0-255; spans differ)"
                              : "reading (0-255)",
                 0);
  yt.rotate = -90;
  ytitle.items.push_back(yt);
  Picture::Group xlabels{"x-labels", {}};
  // Without a span there is no scale to put ticks on; the axis lines and titles are still drawn.
  if (span > 0) {
    const AxisTicks ticks = time_ticks(s, t0, span, f.columns, 6.4);
    for (const Tick& t : ticks.ticks) {
      const double x = f.x0 + t.pixel;
      xlabels.items.push_back(line(x, f.y1, x, f.y1 + 5));
      xlabels.items.push_back(text(x, f.y1 + 19, t.label, -1, 11));
    }
  }
  Picture::Group xtitle{"x-title", {}};
  xtitle.items.push_back(text((f.x0 + f.x1) / 2, f.y1 + 38,
                              !s.time_axis()     ? "time of day (one step per row)"
                              : s.dating().known ? "date and time"
                                                 : "time of day (no dates)",
                              0));
  for (auto* g : {&axes, &ylabels, &ytitle, &xlabels, &xtitle}) pic.groups.push_back(std::move(*g));
}

// The gaps, shaded, under the channels' lines (after the background).
void add_gaps(const Series& s, const ExportOptions& o, const Frame& f, int64_t t0, int64_t span,
              Picture& pic) {
  auto xpos = [&](int64_t i) { return x_of(s, f, t0, span, i); };
  Picture::Group gaps{"gaps", {}};
  // The whole stretch between the rows either side, as the axis gives it.
  s.timeline().for_marks(o.first + 1, o.last, kGapMark, [&](const Mark& m) {
    if (!s.time_axis()) return;
    // Marks are asked for from o.first + 1 on, so row m.row - 1 is still in the range and the
    // shading cannot start left of the frame.
    const double a = xpos(m.row - 1), b = xpos(m.row);
    if (b - a <= 0) return;
    Item r;
    r.kind = Item::Kind::kRect;
    // x, y, width and height, unlike a line's two end points.
    r.points = {a, f.y0, b - a, f.y1 - f.y0};
    r.colour = "#eeeeee";
    gaps.items.push_back(r);
  });
  // This runs after the curves are appended, yet position 1 puts the shading right above the
  // background and below axes and curves.
  pic.groups.insert(pic.groups.begin() + 1, std::move(gaps));
}

// The channels' lines: a point per row when the rows are fewer than the
// columns, else the minimum and maximum of each column; broken at gaps.
bool add_lines(const Series& s, const ExportOptions& o, const Frame& f, int64_t t0, int64_t span,
               Picture& pic) {
  const int64_t count = o.last - o.first;
  std::vector<Column> cols;
  std::vector<uint8_t> values;
  // With as many rows as columns, each row still gets its own point; one row more switches to
  // columns.
  const bool reduced = count > f.columns;
  if (reduced) {
    if (!reduce_columns(s, t0, span, f.columns, cols)) return false;
  } else {
    // Read once for all channels, kChannels bytes a row, so reading k of row i sits at (i -
    // o.first) * kChannels + k. An empty range gives an empty buffer.
    values.resize(static_cast<size_t>(std::max<int64_t>(count, 0)) * kChannels);
    if (!s.for_rows(o.first, o.last, [&](int64_t i, const char* p) {
          row_values(p, values.data() + static_cast<size_t>(i - o.first) * kChannels);
        }))
      return false;
  }
  auto xpos = [&](int64_t i) { return x_of(s, f, t0, span, i); };
  for (int k = 0; k < kChannels; ++k) {
    if (!(o.channels & (1u << k))) continue;
    char id[8];
    std::snprintf(id, sizeof id, "ch%02d", k);
    Picture::Group g{id, {}};
    Item poly;
    poly.kind = Item::Kind::kPolyline;
    poly.colour = kColours[k];
    poly.stroke = 1.2;
    auto flush = [&] {
      // An empty polyline is kept just when the group has none yet, so a channel without rows
      // still has an item. poly keeps its colour and stroke for the next piece.
      if (!poly.points.empty() || g.items.empty()) g.items.push_back(poly);
      poly.points.clear();
    };
    if (reduced) {
      for (int c = 0; c < f.columns; ++c) {
        const Column& col = cols[static_cast<size_t>(c)];
        if (col.rows == 0) {
          // A column can be empty merely because rows are further apart than a column is wide; the
          // line then runs on across it. A gap breaks it, and the test for points keeps a gap at
          // the left edge from adding an empty polyline.
          if (col.gap && !poly.points.empty()) flush();
          continue;
        }
        const double x = f.x0 + c + 0.5;
        // Minimum and maximum at the same x draw an upright stroke, and the next column joins on
        // from the maximum.
        poly.points.insert(poly.points.end(), {x, f.ypos(col.min[k]), x, f.ypos(col.max[k])});
      }
    } else {
      for (int64_t i = o.first; i < o.last; ++i) {
        // A gap before the first row lies outside the range and breaks nothing.
        if (i > o.first && gap_before(s, i)) flush();
        poly.points.insert(
            poly.points.end(),
            {xpos(i), f.ypos(values[static_cast<size_t>(i - o.first) * kChannels + k])});
      }
    }
    flush();
    pic.groups.push_back(std::move(g));
  }
  add_gaps(s, o, f, t0, span, pic);
  return true;
}

// The clock changes: a tick across the chart at the first row after each,
// labelled above it.
void add_clock_changes(const Series& s, const ExportOptions& o, const Frame& f, int64_t t0,
                       int64_t span, Picture& pic) {
  Picture::Group changes{"clock-changes", {}};
  // Starts at the second row: a change at the first one falls between it and a row that is not
  // shown.
  if (span > 0 && s.time_axis())
    s.timeline().for_marks(o.first + 1, o.last, kDaylightSaving | kClockStep, [&](const Mark& m) {
      const double x = x_of(s, f, t0, span, m.row);
      changes.items.push_back(line(x, f.y0, x, f.y1 + 8, "#cc6600"));
      Item label = text(x, f.y0 - 4, clock_change_label(s, m), 0, 10);
      label.colour = "#cc6600";
      changes.items.push_back(label);
    });
  pic.groups.push_back(std::move(changes));
}

void add_legend(const ExportOptions& o, const Frame& f, Picture& pic) {
  Picture::Group legend{"legend", {}};
  // Gives the same count as frame_for, since x1 - x0 is the width less 100.
  const int per_row = std::max(1, static_cast<int>((f.x1 - f.x0) / kLegendStep));
  int n = 0;
  for (int k = 0; k < kChannels; ++k) {
    if (!(o.channels & (1u << k))) continue;
    // n counts the shown channels, so hidden ones leave no hole. With 10 a row, the twelfth entry
    // (n = 11) goes to x0 + 64 and y1 + 82.
    const double x = f.x0 + (n % per_row) * kLegendStep, y = f.y1 + 64 + 18.0 * (n / per_row);
    Item l = line(x, y, x + 18, y, kColours[k]);
    l.stroke = 3;
    legend.items.push_back(l);
    legend.items.push_back(text(x + 22, y + 4, "ch " + std::to_string(k), -1));
    ++n;
  }
  pic.groups.push_back(std::move(legend));
}

}  // namespace

bool chart_picture(const Series& s, const std::string& name, const ExportOptions& o, Picture& pic) {
  pic = Picture{};
  pic.width = o.width;
  pic.height = o.height;
  pic.title = name;
  const int channels = __builtin_popcount(o.channels);
  const Frame f = frame_for(o, channels);
  const int64_t count = o.last - o.first;
  const int64_t t0 = count > 0 ? s.axis(o.first) : 0;
  // The span ends where the row after the range begins, so the last row has width too; at the
  // file's end there is no such row and axis_end takes its place. o.last must not exceed s.rows().
  const int64_t span = count > 0 ? (o.last == s.rows() ? s.axis_end() : s.axis(o.last)) - t0 : 0;
  Picture::Group background{"background", {}};
  Item bg;
  bg.kind = Item::Kind::kRect;
  bg.points = {0, 0, static_cast<double>(o.width), static_cast<double>(o.height)};
  bg.colour = "#ffffff";
  background.items.push_back(bg);
  pic.groups.push_back(std::move(background));
  std::string title =
      printable(name) + ": " + std::to_string(count) + (count == 1 ? " row" : " rows");
  if (count > 0) {
    char a[20], b[20];
    s.time_text(o.first, a, false);
    s.time_text(o.last - 1, b, false);
    title += std::string(", ") + a + " to " + b;
  }
  title += " (" + s.dating().note + ")";
  Picture::Group head{"title", {}};
  head.items.push_back(text(f.x0, 22, title, -1, 14));
  pic.groups.push_back(std::move(head));
  add_axes(s, o, f, t0, span, pic);
  if (!add_lines(s, o, f, t0, span, pic)) return false;
  add_clock_changes(s, o, f, t0, span, pic);
  add_legend(o, f, pic);
  // An empty range still gets axes, title and legend; the message tells a file without rows from a
  // range that holds none.
  if (count <= 0) {
    Picture::Group empty{"empty", {}};
    empty.items.push_back(text((f.x0 + f.x1) / 2, (f.y0 + f.y1) / 2,
                               s.rows() == 0 ? "empty file: no rows" : "no rows in the range", 0));
    pic.groups.push_back(std::move(empty));
  }
  return true;
}

}  // namespace tivanview
