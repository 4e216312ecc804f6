// What tivanview writes without a terminal: statistics, CSV and SVG. Each
// takes a series already read to its end (or to its first bad row).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "viewer/series.h"

namespace tivanview {

struct Gap {
  int64_t row = 0;      // the row after the gap
  int64_t seconds = 0;  // from the row before it
};

struct Stats {
  int64_t rows = 0;
  uint8_t min[kChannels] = {};
  uint8_t max[kChannels] = {};
  double mean[kChannels] = {};
  double stddev[kChannels] = {};  // of the population
  int64_t interval = 0;           // the most common step between rows, seconds
  int64_t gap_count = 0;          // steps longer than the interval
  std::vector<Gap> gaps;          // the first kMaxGaps of them
};

constexpr size_t kMaxGaps = 100;

bool compute_stats(const Series& s, Stats& st);
bool write_stats(const Series& s, const char* name, std::FILE* out);

// time,ch00,...,ch15 and one line per row.
bool write_csv(const Series& s, int fd);

// An SVG chart of the channels in mask, reduced to kSvgColumns columns.
constexpr int kSvgColumns = 900;
bool write_svg(const Series& s, const char* name, uint16_t channels, std::FILE* out);

}  // namespace tivanview
