#include "viewer/exports.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "viewer/reduce.h"

namespace tivanview {
namespace {

// Seconds from one row's time of day to the next's; a time that went
// backwards is on the next day.
int64_t step_seconds(int32_t prev_tod, int32_t tod) {
  return tod >= prev_tod ? tod - prev_tod : tod + kDaySeconds - prev_tod;
}

}  // namespace

bool compute_stats(const Series& s, Stats& st) {
  st = Stats{};
  st.rows = s.rows();
  uint64_t sum[kChannels] = {}, sq[kChannels] = {};
  std::memset(st.min, 255, sizeof st.min);
  std::vector<int64_t> steps(kDaySeconds, 0);
  int32_t prev_tod = -1;
  uint8_t ch[kChannels];
  // First pass: values and the histogram of steps.
  bool ok = s.for_rows(0, s.rows(), [&](int64_t, const char* p) {
    row_values(p, ch);
    for (int k = 0; k < kChannels; ++k) {
      st.min[k] = std::min(st.min[k], ch[k]);
      st.max[k] = std::max(st.max[k], ch[k]);
      sum[k] += ch[k];
      sq[k] += static_cast<uint64_t>(ch[k]) * ch[k];
    }
    const int32_t tod = row_tod(p);
    if (prev_tod >= 0) ++steps[static_cast<size_t>(step_seconds(prev_tod, tod))];
    prev_tod = tod;
  });
  if (!ok) return false;
  if (st.rows == 0) {
    std::memset(st.min, 0, sizeof st.min);
    return true;
  }
  for (int k = 0; k < kChannels; ++k) {
    const double n = static_cast<double>(st.rows);
    st.mean[k] = static_cast<double>(sum[k]) / n;
    const double var = static_cast<double>(sq[k]) / n - st.mean[k] * st.mean[k];
    st.stddev[k] = var > 0 ? std::sqrt(var) : 0.0;
  }
  int64_t best = 0;
  for (size_t d = 0; d < steps.size(); ++d)
    if (steps[d] > best) {
      best = steps[d];
      st.interval = static_cast<int64_t>(d);
    }
  if (best == 0) return true;  // a single row
  // Second pass over the times only: the steps longer than the interval.
  prev_tod = -1;
  return s.for_rows(0, s.rows(), [&](int64_t i, const char* p) {
    const int32_t tod = row_tod(p);
    if (prev_tod >= 0) {
      const int64_t step = step_seconds(prev_tod, tod);
      if (step > st.interval) {
        ++st.gap_count;
        if (st.gaps.size() < kMaxGaps) st.gaps.push_back(Gap{i, step});
      }
    }
    prev_tod = tod;
  });
}

bool write_stats(const Series& s, const char* name, std::FILE* out) {
  Stats st;
  if (!compute_stats(s, st)) return false;
  std::fprintf(out, "file      %s\n", name);
  std::fprintf(out, "rows      %lld\n", static_cast<long long>(st.rows));
  std::fprintf(out, "dates     %s\n", s.dating().note.c_str());
  if (s.bad())
    std::fprintf(out, "stopped   line %lld: %s\n", static_cast<long long>(s.bad()->line),
                 s.bad()->what.c_str());
  if (st.rows == 0) {
    std::fprintf(out, "empty file: no rows\n");
    return std::ferror(out) == 0;
  }
  Row first, last;
  char t[20];
  if (!s.row(0, first) || !s.row(st.rows - 1, last)) return false;
  s.time_text(0, first.tod, t);
  std::fprintf(out, "first     %s\n", t);
  s.time_text(st.rows - 1, last.tod, t);
  std::fprintf(out, "last      %s\n", t);
  std::fprintf(out, "interval  %lld s (the usual step between rows)\n\n",
               static_cast<long long>(st.interval));
  std::fprintf(out, "channel      rows  min  max     mean  std dev\n");
  for (int k = 0; k < kChannels; ++k)
    std::fprintf(out, "%7d %9lld  %3d  %3d  %7.2f  %7.2f\n", k, static_cast<long long>(st.rows),
                 st.min[k], st.max[k], st.mean[k], st.stddev[k]);
  std::fprintf(out, "\ngaps longer than %lld s: %lld\n", static_cast<long long>(st.interval),
               static_cast<long long>(st.gap_count));
  for (const Gap& g : st.gaps) {
    if (std::ferror(out)) return false;  // a write failed: no more rows read
    Row a, b;
    char ta[20], tb[20];
    if (!s.row(g.row - 1, a) || !s.row(g.row, b)) return false;
    s.time_text(g.row - 1, a.tod, ta);
    s.time_text(g.row, b.tod, tb);
    std::fprintf(out, "  %s to %s  %lld s (line %lld)\n", ta, tb, static_cast<long long>(g.seconds),
                 static_cast<long long>(g.row + 1));
  }
  if (st.gap_count > static_cast<int64_t>(st.gaps.size()))
    std::fprintf(out, "  ... and %lld more\n",
                 static_cast<long long>(st.gap_count - static_cast<int64_t>(st.gaps.size())));
  return std::ferror(out) == 0;
}

// ----------------------------------------------------------------- CSV ----

namespace {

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

}  // namespace

bool write_csv(const Series& s, int fd) {
  std::string head = "time";
  char name[8];
  for (int k = 0; k < kChannels; ++k) {
    std::snprintf(name, sizeof name, ",ch%02d", k);
    head += name;
  }
  head += '\n';
  if (!write_all(fd, head.data(), head.size())) return false;
  // The readings as text without leading zeros: ",0" ... ",255".
  char digits[256][5];
  uint8_t lens[256];
  for (int v = 0; v < 256; ++v)
    lens[v] = static_cast<uint8_t>(std::snprintf(digits[v], 5, ",%d", v));
  const bool dated = s.dating().known;
  std::vector<char> out(1 << 20);
  size_t n = 0;
  int64_t day = -1;
  char date[12] = {};
  bool ok = true;
  // Returning false at the first failed write stops the reading.
  const bool read_ok = s.for_rows(0, s.rows(), [&](int64_t i, const char* p) {
    if (n + 128 > out.size()) {
      ok = write_all(fd, out.data(), n);
      if (!ok) return false;
      n = 0;
    }
    char* o = out.data() + n;
    if (dated) {
      const int64_t d = s.day_offset(i);
      if (d != day) {
        day = d;
        format_date(s.dating().first_day + d, date);
        date[10] = 'T';
      }
      std::memcpy(o, date, 11);
      o += 11;
    }
    o[0] = p[0], o[1] = p[1], o[2] = ':', o[3] = p[3], o[4] = p[4], o[5] = ':', o[6] = p[6],
    o[7] = p[7];
    o += 8;
    uint8_t ch[kChannels];
    row_values(p, ch);
    for (int k = 0; k < kChannels; ++k) {
      std::memcpy(o, digits[ch[k]], 4);
      o += lens[ch[k]];
    }
    *o++ = '\n';
    n = static_cast<size_t>(o - out.data());
    return true;
  });
  return ok && read_ok && write_all(fd, out.data(), n);
}

// ----------------------------------------------------------------- SVG ----

namespace {

constexpr const char* kSvgColours[kChannels] = {
    "#d62728", "#2ca02c", "#1f77b4", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f",
    "#bcbd22", "#17becf", "#000080", "#008080", "#800000", "#808000", "#ff1493", "#00bfff"};

std::string xml_escape(const char* s) {
  std::string out;
  for (; *s != '\0'; ++s) switch (*s) {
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
        out += *s;
    }
  return out;
}

}  // namespace

bool write_svg(const Series& s, const char* name, uint16_t channels, std::FILE* out) {
  constexpr int kWidth = 1000, kHeight = 470;
  constexpr int x0 = 70, x1 = x0 + kSvgColumns, y0 = 40, y1 = 360;
  const int64_t rows = s.rows();
  auto ypos = [&](double v) { return y1 - v * (y1 - y0) / 255.0; };
  std::fprintf(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
               "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n",
               kWidth, kHeight, kWidth, kHeight);
  const std::string file = xml_escape(name);
  std::fprintf(out, "<title>%s</title>\n", file.c_str());
  std::fprintf(out, "<rect width=\"%d\" height=\"%d\" fill=\"white\"/>\n", kWidth, kHeight);
  char a[20] = "", b[20] = "";
  Row ra, rb;
  if (rows > 0 && s.row(0, ra) && s.row(rows - 1, rb)) {
    s.time_text(0, ra.tod, a, false);
    s.time_text(rows - 1, rb.tod, b, false);
  }
  std::fprintf(
      out,
      "<text id=\"title\" x=\"%d\" y=\"22\" font-size=\"14\">%s: %lld rows%s%s%s%s (%s)</text>\n",
      x0, file.c_str(), static_cast<long long>(rows), rows > 0 ? ", " : "", a,
      rows > 0 ? " to " : "", b, xml_escape(s.dating().note.c_str()).c_str());
  // Axes, the reading scale and the time labels.
  std::fprintf(out, "<g id=\"axes\" stroke=\"black\" fill=\"none\">\n");
  std::fprintf(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", x0, y0, x0, y1);
  std::fprintf(out, "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", x0, y1, x1, y1);
  for (int v : {0, 64, 128, 192, 255})
    std::fprintf(out, "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\"/>\n", x0 - 5, ypos(v), x0,
                 ypos(v));
  std::fprintf(out, "</g>\n<g id=\"y-labels\" text-anchor=\"end\">\n");
  for (int v : {0, 64, 128, 192, 255})
    std::fprintf(out, "<text x=\"%d\" y=\"%.1f\">%d</text>\n", x0 - 8, ypos(v) + 4, v);
  std::fprintf(out,
               "</g>\n<text id=\"y-title\" x=\"16\" y=\"%d\" transform=\"rotate(-90 16 %d)\" "
               "text-anchor=\"middle\">reading (0-255)</text>\n",
               (y0 + y1) / 2, (y0 + y1) / 2);
  std::fprintf(out, "<g id=\"x-labels\" text-anchor=\"middle\" font-size=\"11\">\n");
  constexpr int kTicks = 5;
  for (int t = 0; rows > 0 && t <= kTicks; ++t) {
    const int64_t i = rows == 1 ? 0 : (rows - 1) * t / kTicks;
    const double x =
        rows == 1 ? x0 : x0 + static_cast<double>(i) * kSvgColumns / static_cast<double>(rows - 1);
    Row r;
    if (!s.row(i, r)) return false;
    char text[20];
    s.time_text(i, r.tod, text, false);
    std::fprintf(out, "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"black\"/>\n", x,
                 y1, x, y1 + 5);
    std::fprintf(out, "<text x=\"%.1f\" y=\"%d\">%s</text>\n", x, y1 + 19, text);
  }
  std::fprintf(out,
               "</g>\n<text id=\"x-title\" x=\"%d\" y=\"%d\" text-anchor=\"middle\">%s</text>\n",
               (x0 + x1) / 2, y1 + 38, s.dating().known ? "date and time" : "time of day");
  // One polyline per channel: a point per row, or the minimum and maximum
  // of each column when the rows outnumber the columns.
  std::vector<Column> cols;
  const bool reduced = rows > kSvgColumns;
  if (reduced && !reduce_columns(s, 0, rows, kSvgColumns, cols)) return false;
  std::vector<uint8_t> values;
  if (!reduced) {
    values.resize(static_cast<size_t>(rows) * kChannels);
    if (!s.for_rows(0, rows, [&](int64_t i, const char* p) {
          row_values(p, values.data() + static_cast<size_t>(i) * kChannels);
        }))
      return false;
  }
  std::fprintf(out, "<g id=\"channels\" fill=\"none\" stroke-width=\"1.2\">\n");
  for (int k = 0; k < kChannels; ++k) {
    if (!(channels & (1u << k))) continue;
    std::fprintf(out, "<polyline id=\"ch%02d\" stroke=\"%s\" points=\"", k, kSvgColours[k]);
    if (reduced) {
      for (int c = 0; c < kSvgColumns; ++c) {
        const Column& col = cols[static_cast<size_t>(c)];
        std::fprintf(out, "%s%.1f,%.1f %.1f,%.1f", c ? " " : "", x0 + c + 0.5, ypos(col.min[k]),
                     x0 + c + 0.5, ypos(col.max[k]));
      }
    } else {
      for (int64_t i = 0; i < rows; ++i) {
        const double x =
            rows == 1 ? x0
                      : x0 + static_cast<double>(i) * kSvgColumns / static_cast<double>(rows - 1);
        std::fprintf(out, "%s%.1f,%.1f", i ? " " : "", x,
                     ypos(values[static_cast<size_t>(i) * kChannels + k]));
      }
    }
    std::fprintf(out, "\"/>\n");
  }
  std::fprintf(out, "</g>\n<g id=\"legend\">\n");
  int lx = x0;
  for (int k = 0; k < kChannels; ++k) {
    if (!(channels & (1u << k))) continue;
    std::fprintf(out,
                 "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" stroke-width=\"3\"/>"
                 "<text x=\"%d\" y=\"%d\">ch %d</text>\n",
                 lx, y1 + 64, lx + 18, y1 + 64, kSvgColours[k], lx + 22, y1 + 68, k);
    lx += 56;
  }
  std::fprintf(out, "</g>\n");
  if (rows == 0)
    std::fprintf(out, "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">empty file: no rows</text>\n",
                 (x0 + x1) / 2, (y0 + y1) / 2);
  std::fprintf(out, "</svg>\n");
  return std::ferror(out) == 0;
}

}  // namespace tivanview
