/*
 * Turns a range of a Series' rows, [first, last) in ExportOptions, into a text report of
 * statistics, CSV or an SVG chart. The range, the channel mask and the volts setting come from
 * ExportOptions, while dates, gaps and the usual step come from the series' timeline. The report
 * is made by one pass over the rows in compute_stats, printed by write_stats; CSV goes straight
 * from the rows through a buffer to a file descriptor. The chart takes two steps: chart_picture
 * builds a Picture of named groups of lines, rectangles and text, and write_svg then prints it
 * without touching the series. Functions that read rows or write output answer false when that
 * fails, and part of the output may then already be written.
 */
#include "viewer/exports.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "viewer/axis.h"
#include "viewer/chart.h"
#include "viewer/reduce.h"

namespace tivanview {

// --------------------------------------------------------------- stats ----

bool compute_stats(const Series& s, const ExportOptions& o, Stats& st) {
  // One pass gathers sums and sums of squares as whole numbers, so no rounding builds up over a
  // long file; division comes at the end. A range whose last is before its first counts as zero
  // rows. The minimum starts at 255 so that the first row's reading replaces it.
  st = Stats{};
  st.rows = std::max<int64_t>(o.last - o.first, 0);
  uint64_t sum[kChannels] = {}, sq[kChannels] = {};
  std::memset(st.min, 255, sizeof st.min);
  uint8_t ch[kChannels];
  const bool ok = s.for_rows(o.first, o.last, [&](int64_t, const char* p) {
    row_values(p, ch);
    for (int k = 0; k < kChannels; ++k) {
      st.min[k] = std::min(st.min[k], ch[k]);
      st.max[k] = std::max(st.max[k], ch[k]);
      sum[k] += ch[k];
      sq[k] += static_cast<uint64_t>(ch[k]) * ch[k];
    }
  });
  if (!ok) return false;
  // With no rows the minimum would still hold its starting 255, so it is set to 0. Returning here
  // also avoids dividing by zero; an empty range is a success, not a failure.
  if (st.rows == 0) {
    std::memset(st.min, 0, sizeof st.min);
    return true;
  }
  const double n = static_cast<double>(st.rows);
  for (int k = 0; k < kChannels; ++k) {
    st.mean[k] = static_cast<double>(sum[k]) / n;
    // Variance is the mean of the squares less the square of the mean, over n and not n - 1.
    // Readings 10 and 20 give 500 / 2 - 15 * 15 = 25, a deviation of 5. For a channel that hardly
    // changes, rounding can bring this just below zero, where the square root would be NaN; hence
    // the test.
    const double var = static_cast<double>(sq[k]) / n - st.mean[k] * st.mean[k];
    st.stddev[k] = var > 0 ? std::sqrt(var) : 0.0;
  }
  // The usual step belongs to the whole file, not to the range. The marks are taken from first + 1
  // because a mark on row first tells of the step from the row before it, which is outside the
  // range.
  st.interval = s.timeline().interval();
  // The steps between the range's rows that are not the usual one.
  s.timeline().for_marks(o.first + 1, o.last, kGapMark | kDaylightSaving | kClockStep,
                         [&](const Mark& m) {
                           // A mark may carry both a clock change and a gap, so the two tests are
                           // independent and one mark can count in both. The counts go on after
                           // the lists are full at kMaxGaps; write_stats prints the difference as
                           // "and more". The shift is the change of wall time less the time that
                           // really passed: 01:59:59 to 03:00:00 with 1 s elapsed gives 3601 - 1 =
                           // 3600.
                           if (m.kind & (kDaylightSaving | kClockStep)) {
                             ++st.clock_change_count;
                             if (st.clock_changes.size() < kMaxGaps)
                               st.clock_changes.push_back(
                                   ClockChange{m.row, (m.kind & kDaylightSaving) != 0,
                                               m.wall - s.timeline().wall(m.row - 1) - m.elapsed});
                           }
                           if (m.kind & kGapMark) {
                             ++st.gap_count;
                             if (st.gaps.size() < kMaxGaps)
                               st.gaps.push_back(Gap{m.row, m.elapsed});
                           }
                         });
  return true;
}

namespace {

// Gives each caller its own string, so that two times can stand in one fprintf call.
std::string time_of(const Series& s, int64_t i) {
  char t[20];
  s.time_text(i, t);
  return t;
}

void print_bad_rows(const Series& s, std::FILE* out) {
  if (s.bad_count() == 0) return;
  std::fprintf(out, "skipped   %lld line%s that are not rows\n",
               static_cast<long long>(s.bad_count()), s.bad_count() == 1 ? "" : "s");
  for (const BadRow& b : s.bad_rows())
    std::fprintf(out, "  line %lld: %s\n", static_cast<long long>(b.line), b.what.c_str());
  // The list may hold fewer lines than were counted, so the rest is told as a number.
  if (s.bad_count() > static_cast<int64_t>(s.bad_rows().size()))
    std::fprintf(out, "  ... and %lld more\n",
                 static_cast<long long>(s.bad_count() - static_cast<int64_t>(s.bad_rows().size())));
}

void print_channels(const Stats& st, const ExportOptions& o, std::FILE* out) {
  if (o.volts.on) {
    std::fprintf(out, "channel      rows     min V     max V    mean V  std dev V\n");
    for (int k = 0; k < kChannels; ++k) {
      if (!(o.channels & (1u << k))) continue;
      // A deviation is a difference, so it takes the volts per count but not the span's low end,
      // unlike the minimum, maximum and mean. With a span of -5 to 5 V a deviation of 51 becomes
      // 51 * 10 / 255 = 2 V.
      const double scale = (o.volts.span[k].hi - o.volts.span[k].lo) / 255.0;
      std::fprintf(out, "%7d %9lld  %8.4f  %8.4f  %8.4f  %9.4f\n", k,
                   static_cast<long long>(st.rows), o.volts.value(k, st.min[k]),
                   o.volts.value(k, st.max[k]), o.volts.value(k, st.mean[k]), st.stddev[k] * scale);
    }
    return;
  }
  std::fprintf(out, "channel      rows  min  max     mean  std dev\n");
  for (int k = 0; k < kChannels; ++k)
    if (o.channels & (1u << k))
      std::fprintf(out, "%7d %9lld  %3d  %3d  %7.2f  %7.2f\n", k, static_cast<long long>(st.rows),
                   st.min[k], st.max[k], st.mean[k], st.stddev[k]);
}

}  // namespace

bool write_stats(const Series& s, const std::string& name, const ExportOptions& o, std::FILE* out) {
  Stats st;
  // The statistics are complete before the first line is printed, so a failed read leaves no half
  // report.
  if (!compute_stats(s, o, st)) return false;
  std::fprintf(out, "file      %s\n", printable(name).c_str());
  std::fprintf(out, "rows      %lld\n", static_cast<long long>(st.rows));
  // Rows are counted from 1 for the reader and the end is inclusive: first 10 and last 20 print as
  // "rows 11-20". The line is left out when the range is the whole file.
  if (o.first != 0 || o.last != s.rows())
    std::fprintf(out, "range     rows %lld-%lld of %lld\n", static_cast<long long>(o.first + 1),
                 static_cast<long long>(o.last), static_cast<long long>(s.rows()));
  std::fprintf(out, "dates     %s\n", s.dating().note.c_str());
  if (s.lf_only()) std::fprintf(out, "line ends LF only (a converted file?)\n");
  if (o.volts.on) std::fprintf(out, "volts     %s\n", o.volts.source.c_str());
  print_bad_rows(s, out);
  // Must come before the first and last times: with an empty range there is no row first or last -
  // 1 to ask for.
  if (st.rows == 0) {
    std::fprintf(out, "%s\n", s.rows() == 0 ? "empty file: no rows" : "no rows in the range");
    return std::ferror(out) == 0;
  }
  std::fprintf(out, "first     %s\n", time_of(s, o.first).c_str());
  std::fprintf(out, "last      %s\n", time_of(s, o.last - 1).c_str());
  // Tests the file's rows and not the range's, since the interval is the file's: a range of one
  // row in a longer file still has one.
  if (s.rows() < 2)
    std::fprintf(out, "interval  none (a single row)\n\n");
  else
    std::fprintf(out, "interval  %lld s (the usual step between rows)\n\n",
                 static_cast<long long>(st.interval));
  print_channels(st, o, out);
  std::fprintf(out, "\ngaps longer than %lld s: %lld\n", static_cast<long long>(st.interval),
               static_cast<long long>(st.gap_count));
  for (const Gap& g : st.gaps) {
    if (std::ferror(out)) return false;  // a write failed: no more rows read
    std::fprintf(out, "  %s to %s  %lld s (line %lld)\n", time_of(s, g.row - 1).c_str(),
                 time_of(s, g.row).c_str(), static_cast<long long>(g.seconds),
                 static_cast<long long>(g.row + 1));
  }
  if (st.gap_count > static_cast<int64_t>(st.gaps.size()))
    std::fprintf(out, "  ... and %lld more\n",
                 static_cast<long long>(st.gap_count - static_cast<int64_t>(st.gaps.size())));
  std::fprintf(out, "clock changes: %lld\n", static_cast<long long>(st.clock_change_count));
  for (const ClockChange& c : st.clock_changes) {
    // Seconds the clock moved beyond the time that passed. A negative shift prints its own sign,
    // so only a positive one needs the "+" added.
    const long long shift = static_cast<long long>(c.shift);
    std::fprintf(out, "  %s to %s  %s %s%lld s (line %lld)\n", time_of(s, c.row - 1).c_str(),
                 time_of(s, c.row).c_str(), c.daylight_saving ? "daylight saving" : "clock set",
                 shift > 0 ? "+" : "", shift, static_cast<long long>(c.row + 1));
  }
  if (st.clock_change_count > static_cast<int64_t>(st.clock_changes.size()))
    std::fprintf(out, "  ... and %lld more\n",
                 static_cast<long long>(st.clock_change_count -
                                        static_cast<int64_t>(st.clock_changes.size())));
  return std::ferror(out) == 0;
}

// ----------------------------------------------------------------- CSV ----

namespace {

// write may take only part of the bytes, so the rest is offered again until none is left. A call
// interrupted by a signal before it wrote anything is repeated; other errors end it with false.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The date of each row, following the timeline's marks forward.
class DateCursor {
 public:
  explicit DateCursor(const Series& s) : s_(s), tl_(s.timeline()) {}
  // "YYYY-MM-DDT" of row i (11 bytes), rows asked for in order.
  const char* date(int64_t i) {
    // Rows from one mark up to the next advance by the same step, so a date needs only the run's
    // first wall time and a multiplication. The marks are searched again only when i leaves the
    // run. At the start the run is empty, so the first call seeks.
    if (i < run_first_ || i >= run_end_) seek(i);
    const int64_t day = contract::split_local(run_wall_ + (i - run_first_) * tl_.step()).day;
    // The text is rebuilt only when the day changes, which spares most rows the formatting;
    // INT64_MIN as the first day_ makes the first call fill it. The 'T' replaces format_date's
    // terminating zero at index 10. The pointer returned is to this object's own buffer, which a
    // later call may overwrite.
    if (day != day_) {
      day_ = day;
      format_date(day, text_);
      text_[10] = 'T';
    }
    return text_;
  }

 private:
  void seek(int64_t i) {
    const Mark& m = tl_.mark_of(i);
    const auto& marks = tl_.marks();
    // The index comes from the address, which needs mark_of to return a reference into marks()
    // itself and not to a copy. The last run has no following mark and ends with the file's rows.
    const size_t k = static_cast<size_t>(&m - marks.data());
    run_first_ = m.row;
    run_wall_ = m.wall;
    run_end_ = k + 1 < marks.size() ? marks[k + 1].row : s_.rows();
  }
  const Series& s_;
  const Timeline& tl_;
  int64_t run_first_ = 0, run_end_ = 0, run_wall_ = 0;
  int64_t day_ = INT64_MIN;
  char text_[12] = {};
};

}  // namespace

bool write_csv(const Series& s, const ExportOptions& o, int fd) {
  // Column names have two digits, as in "time,ch00,ch05", with "_V" added when the readings are
  // written as volts.
  std::string head = "time";
  char name[16];
  for (int k = 0; k < kChannels; ++k) {
    if (!(o.channels & (1u << k))) continue;
    std::snprintf(name, sizeof name, o.volts.on ? ",ch%02d_V" : ",ch%02d", k);
    head += name;
  }
  head += '\n';
  if (!write_all(fd, head.data(), head.size())) return false;
  // The readings as text: ",0" ... ",255", or the volts of each channel.
  std::vector<std::array<char, 16>> text(static_cast<size_t>(kChannels) * 256);
  // Each channel has 256 entries in a row, so reading v of channel k is at k * 256 + v; channel 2
  // reading 10 is entry 522. Formatting them once here leaves only copying in the row loop.
  std::vector<uint8_t> lens(text.size());
  for (int k = 0; k < kChannels; ++k)
    for (int v = 0; v < 256; ++v) {
      const size_t at = static_cast<size_t>(k) * 256 + static_cast<size_t>(v);
      lens[at] = static_cast<uint8_t>(
          o.volts.on ? std::snprintf(text[at].data(), 16, ",%.4f", o.volts.value(k, v))
                     : std::snprintf(text[at].data(), 16, ",%d", v));
    }
  // The chosen channels in rising order, the same order as the header's, so that values stand
  // under their names.
  int chosen[kChannels], n_chosen = 0;
  for (int k = 0; k < kChannels; ++k)
    if (o.channels & (1u << k)) chosen[n_chosen++] = k;
  const bool dated = s.dating().known;
  DateCursor dates(s);
  std::vector<char> out(1 << 20);
  size_t n = 0;
  bool ok = true;
  // Returning false at the first failed write stops the reading.
  const bool read_ok = s.for_rows(o.first, o.last, [&](int64_t i, const char* p) {
    // Flushes while there is still room for a whole row. A row needs at most 11 bytes of date, 8
    // of time, 16 per channel and a newline, that is 20 + 16 * kChannels, under the 32 + 16 *
    // kChannels asked for here. A change to the row's layout must keep this bound.
    if (n + 16 * (kChannels + 2) > out.size()) {
      ok = write_all(fd, out.data(), n);
      if (!ok) return false;
      n = 0;
    }
    char* w = out.data() + n;
    if (dated) {
      std::memcpy(w, dates.date(i), 11);
      w += 11;
    }
    // Only the six digits are taken from the row and the colons are put in. A dated row starts
    // like "2024-03-05T14:07:09"; without known dates it starts with the time alone.
    w[0] = p[0], w[1] = p[1], w[2] = ':', w[3] = p[3], w[4] = p[4], w[5] = ':', w[6] = p[6],
    w[7] = p[7];
    w += 8;
    uint8_t ch[kChannels];
    row_values(p, ch);
    for (int j = 0; j < n_chosen; ++j) {
      const size_t at = static_cast<size_t>(chosen[j]) * 256 + ch[chosen[j]];
      // Copies a fixed 16 bytes but moves on by the text's real length; the surplus is overwritten
      // by the next field or the newline, or lies past n and is not written out.
      std::memcpy(w, text[at].data(), 16);
      w += lens[at];
    }
    *w++ = '\n';
    n = static_cast<size_t>(w - out.data());
    return true;
  });
  // What is left in the buffer goes out last, and only if reading and the earlier writes
  // succeeded. An empty range gives the header alone.
  return ok && read_ok && write_all(fd, out.data(), n);
}

// ----------------------------------------------------------------- SVG ----

std::string xml_text(const std::string& s) {
  // printable comes first because XML 1.0 does not allow most control characters, even escaped; it
  // turns them into visible \xNN text. The markup characters are replaced after that.
  std::string out;
  for (char c : printable(s)) switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  return out;
}

namespace {

// Indexed by channel number, not by place among the chosen ones, so a channel keeps its colour
// whichever others are shown, and its line and legend entry agree.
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

// The anchor is -1 for text that starts at x, 0 for centred and 1 for text that ends there;
// write_svg uses it plus one as an array index, so no other value may be given.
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
  // SVG's y grows downward, so 0 falls on the bottom edge y1 and 255 on the top edge y0. With y0 =
  // 40 and y1 = 295, a reading of 51 is at 295 - 51 = 244.
  double ypos(double v) const { return y1 - v * (y1 - y0) / 255.0; }
};

// Pixels across for one legend entry. frame_for and add_legend both divide by it and must agree,
// or the space kept below the chart would not match the rows drawn.
constexpr int kLegendStep = 64;

Frame frame_for(const ExportOptions& o, int channels) {
  // The legend's height must be known before the chart's. A width of 900 leaves 800 pixels, 12
  // entries a row, so 16 channels take 2 rows and the chart ends 92 + 36 = 128 pixels above the
  // bottom. The lower limits of 1 avoid a division by zero in a narrow picture and keep one legend
  // row when no channel is chosen.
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
  // The axis can be labelled in volts only when the shown channels share one span. Otherwise it
  // keeps 0-255 and the title says that the spans differ. The lines are drawn from raw readings in
  // both cases, so only the labels change: with 0 to 5 V the tick at 128 reads 2.51.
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
  // An empty range has no span to place ticks in, so it gets the axes and titles without time
  // labels.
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
                              s.time_axis() ? "date and time" : "time of day (one step per row)",
                              0));
  for (auto* g : {&axes, &ylabels, &ytitle, &xlabels, &xtitle}) pic.groups.push_back(std::move(*g));
}

// The channels' lines: a point per row when the rows are fewer than the
// columns, else the minimum and maximum of each column; broken at gaps.
bool add_lines(const Series& s, const ExportOptions& o, const Frame& f, int64_t t0, int64_t span,
               Picture& pic) {
  const int64_t count = o.last - o.first;
  std::vector<Column> cols;
  std::vector<uint8_t> values;
  // With no more rows than pixel columns each row gets its own point; beyond that the extremes of
  // each column keep short peaks visible and bound the picture's size.
  const bool reduced = count > f.columns;
  if (reduced) {
    if (!reduce_columns(s, t0, span, f.columns, cols)) return false;
  } else {
    values.resize(static_cast<size_t>(std::max<int64_t>(count, 0)) * kChannels);
    if (!s.for_rows(o.first, o.last, [&](int64_t i, const char* p) {
          row_values(p, values.data() + static_cast<size_t>(i - o.first) * kChannels);
        }))
      return false;
  }
  // Places a row in proportion to its axis position, so in a dated file unequal steps show as
  // unequal distances. The test avoids a division by zero.
  auto xpos = [&](int64_t i) {
    return span > 0
               ? f.x0 + static_cast<double>(s.axis(i) - t0) * f.columns / static_cast<double>(span)
               : f.x0;
  };
  for (int k = 0; k < kChannels; ++k) {
    if (!(o.channels & (1u << k))) continue;
    char id[8];
    std::snprintf(id, sizeof id, "ch%02d", k);
    Picture::Group g{id, {}};
    Item poly;
    poly.kind = Item::Kind::kPolyline;
    poly.colour = kColours[k];
    poly.stroke = 1.2;
    // Ends the current stretch of line and starts another. An empty stretch is stored only when
    // the group has nothing yet, so a channel without rows still has one polyline in its group.
    auto flush = [&] {
      if (!poly.points.empty() || g.items.empty()) g.items.push_back(poly);
      poly.points.clear();
    };
    if (reduced) {
      for (int c = 0; c < f.columns; ++c) {
        const Column& col = cols[static_cast<size_t>(c)];
        if (col.rows == 0) {
          // Only a column without rows can break the line, and only if it lies in a gap. Empty
          // columns that merely fall between two rows are passed over, and the line runs across
          // them.
          if (col.gap && !poly.points.empty()) flush();
          continue;
        }
        // Two points at the middle of the column, minimum then maximum, draw a vertical stroke
        // over the column's range; the line then goes on to the next column's minimum.
        const double x = f.x0 + c + 0.5;
        poly.points.insert(poly.points.end(), {x, f.ypos(col.min[k]), x, f.ypos(col.max[k])});
      }
    } else {
      for (int64_t i = o.first; i < o.last; ++i) {
        if (i > o.first && gap_before(s, i)) flush();
        poly.points.insert(
            poly.points.end(),
            {xpos(i), f.ypos(values[static_cast<size_t>(i - o.first) * kChannels + k])});
      }
    }
    flush();
    pic.groups.push_back(std::move(g));
  }
  // The gaps, shaded.
  Picture::Group gaps{"gaps", {}};
  // The range starts at first + 1 so that the row before the gap is also in view. When the axis
  // counts rows, a gap has no width and nothing is shaded. The rectangle stays 1 pixel clear of
  // the rows on both sides: from 100 to 110 it starts at 101 and is 8 wide, so a gap under 2
  // pixels is skipped.
  s.timeline().for_marks(o.first + 1, o.last, kGapMark, [&](const Mark& m) {
    if (!s.time_axis()) return;
    const double a = xpos(m.row - 1), b = xpos(m.row);
    if (b - a < 2) return;
    Item r;
    r.kind = Item::Kind::kRect;
    r.points = {a + 1, f.y0, b - a - 2, f.y1 - f.y0};
    r.colour = "#eeeeee";
    gaps.items.push_back(r);
  });
  // SVG paints in document order, so the shading goes in right behind the background and beneath
  // axes and lines. This needs the background to be the first group already, as chart_picture
  // makes it.
  pic.groups.insert(pic.groups.begin() + 1, std::move(gaps));
  return true;
}

void add_legend(const ExportOptions& o, const Frame& f, Picture& pic) {
  Picture::Group legend{"legend", {}};
  // f.x1 - f.x0 is the width less both margins, the same figure frame_for used, so entries wrap
  // where it expected. n counts shown channels only, leaving no holes for hidden ones.
  const int per_row = std::max(1, static_cast<int>((f.x1 - f.x0) / kLegendStep));
  int n = 0;
  for (int k = 0; k < kChannels; ++k) {
    if (!(o.channels & (1u << k))) continue;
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
  // An empty range may have no row at first, so the axis is not asked and both values stay 0,
  // which the helpers take as nothing to place.
  const int64_t t0 = count > 0 ? s.axis(o.first) : 0;
  // The view ends where the row after the range would begin, so that the last row has its own
  // width. When the range reaches the end of the file there is no such row and axis_end gives the
  // place.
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
  // False here means that rows could not be read; pic then holds only the groups added so far and
  // is not a finished chart.
  if (!add_lines(s, o, f, t0, span, pic)) return false;
  add_legend(o, f, pic);
  if (count <= 0) {
    Picture::Group empty{"empty", {}};
    empty.items.push_back(text((f.x0 + f.x1) / 2, (f.y0 + f.y1) / 2,
                               s.rows() == 0 ? "empty file: no rows" : "no rows in the range", 0));
    pic.groups.push_back(std::move(empty));
  }
  return true;
}

bool write_svg(const Picture& pic, std::FILE* out) {
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n",
               pic.width, pic.height, pic.width, pic.height);
  std::fprintf(out, "<title>%s</title>\n", xml_text(pic.title).c_str());
  static const char* kAnchors[] = {"start", "middle", "end"};
  for (const Picture::Group& g : pic.groups) {
    std::fprintf(out, "<g id=\"%s\">\n", g.id.c_str());
    for (const Item& it : g.items) {
      // The meaning of the points depends on the kind: two ends for a line, corner and size for a
      // rectangle, x and y pairs for a polyline, and one position for text.
      const auto& p = it.points;
      switch (it.kind) {
        case Item::Kind::kLine:
          std::fprintf(out,
                       "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
                       "stroke-width=\"%g\"/>\n",
                       p[0], p[1], p[2], p[3], it.colour.c_str(), it.stroke);
          break;
        case Item::Kind::kRect:
          std::fprintf(out,
                       "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
                       p[0], p[1], p[2], p[3], it.colour.c_str());
          break;
        case Item::Kind::kPolyline:
          std::fprintf(out, "<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"%g\" points=\"",
                       it.colour.c_str(), it.stroke);
          for (size_t i = 0; i + 1 < p.size(); i += 2)
            std::fprintf(out, "%s%.1f,%.1f", i ? " " : "", p[i], p[i + 1]);
          std::fprintf(out, "\"/>\n");
          break;
        case Item::Kind::kText:
          std::fprintf(out, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"%g\" text-anchor=\"%s\"", p[0],
                       p[1], it.font, kAnchors[it.anchor + 1]);
          // The turn is about the text's own position, so the text stays where it was placed; the
          // y title is the one turned by -90 degrees.
          if (it.rotate != 0)
            std::fprintf(out, " transform=\"rotate(%g %.1f %.1f)\"", it.rotate, p[0], p[1]);
          std::fprintf(out, ">%s</text>\n", xml_text(it.text).c_str());
          break;
      }
    }
    std::fprintf(out, "</g>\n");
  }
  std::fprintf(out, "</svg>\n");
  // The stream's error flag stays set once raised, so one test at the end covers the fprintf calls
  // above.
  return std::ferror(out) == 0;
}

}  // namespace tivanview
