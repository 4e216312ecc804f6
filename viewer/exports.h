// What tivanview writes without a terminal: statistics, CSV, and the chart
// as SVG or PNG. Each takes a series already read to its end, the rows of
// the range asked for and the channels chosen; the SVG and the PNG are one
// picture, drawn once and written out twice.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "viewer/series.h"
#include "viewer/volts.h"

namespace tivanview {

struct ExportOptions {
  int64_t first = 0, last = 0;  // rows [first, last)
  uint16_t channels = 0xFFFF;
  Volts volts;
  int width = 1000, height = 470;  // the picture's
};

struct Gap {
  int64_t row = 0;      // the row after the gap
  int64_t seconds = 0;  // from the row before it
};

struct ClockChange {
  int64_t row = 0;  // the first row after it
  bool daylight_saving = false;
  int64_t shift = 0;  // how far the rows' clock moved, beyond the usual step
};

struct Stats {
  int64_t rows = 0;
  uint8_t min[kChannels] = {};
  uint8_t max[kChannels] = {};
  double mean[kChannels] = {};
  double stddev[kChannels] = {};           // of the population
  int64_t interval = 0;                    // the most common step between rows, seconds
  int64_t gap_count = 0;                   // steps longer than the interval
  std::vector<Gap> gaps;                   // the first kMaxGaps of them
  std::vector<ClockChange> clock_changes;  // the first kMaxGaps of them
  int64_t clock_change_count = 0;
};

constexpr size_t kMaxGaps = 100;

bool compute_stats(const Series& s, const ExportOptions& o, Stats& st);
bool write_stats(const Series& s, const std::string& name, const ExportOptions& o, std::FILE* out);

// time,chNN,... for the chosen channels and one line per row.
bool write_csv(const Series& s, const ExportOptions& o, int fd);

// A picture of lines, polylines and texts in groups, in pixels from the top
// left.
struct Picture {
  struct Item {
    enum class Kind { kLine, kPolyline, kText, kRect } kind = Kind::kLine;
    std::vector<double> points;  // x, y pairs (a rect: x, y, w, h)
    std::string text;
    std::string colour = "#000000";
    double stroke = 1.0;
    double font = 12;
    int anchor = 0;     // text: -1 start, 0 middle, 1 end
    double rotate = 0;  // text: degrees about its point
  };
  struct Group {
    std::string id;
    std::vector<Item> items;
  };
  int width = 0, height = 0;
  std::string title;
  std::vector<Group> groups;
};

// The chart of the range; false when reading the file failed (errno set).
bool chart_picture(const Series& s, const std::string& name, const ExportOptions& o, Picture& out);
bool write_svg(const Picture& p, std::FILE* out);
// PNG through cairo; false with errno set when writing failed.
bool write_png(const Picture& p, int fd);

// Text for XML: the markup characters as entities, control characters and
// invalid bytes as \xNN.
std::string xml_text(const std::string& s);

}  // namespace tivanview
