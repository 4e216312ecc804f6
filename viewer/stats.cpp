/*
 * Computes the statistics of a range of rows and prints them as a plain text report.
 * compute_stats() takes per-channel totals from the series' summary and collects gaps and clock
 * changes from its timeline; write_stats() calls it before printing, so a failed read gives no
 * partial report. Lists are capped while their counts go on, and the report states how many
 * entries were left out.
 */
#include <cmath>
#include <cstring>
#include <string>

#include "viewer/axis.h"
#include "viewer/exports.h"
#include "viewer/text.h"

namespace tivanview {

// The range runs from o.first up to but not including o.last, and a reversed one counts as empty.
// False means the rows could not be summarized.
bool compute_stats(const Series& s, const ExportOptions& o, Stats& st) {
  st = Stats{};
  st.rows = std::max<int64_t>(o.last - o.first, 0);
  // One pass: the blocks kept as the file was read, only the range's two
  // ends read again.
  Summary sum;
  if (!s.summarize(o.first, o.last, sum)) return false;
  // Leaves the cleared values and avoids dividing by zero below.
  if (st.rows == 0) return true;
  std::memcpy(st.min, sum.min, sizeof st.min);
  std::memcpy(st.max, sum.max, sizeof st.max);
  const double n = static_cast<double>(st.rows);
  for (int k = 0; k < kChannels; ++k) {
    st.mean[k] = static_cast<double>(sum.sum[k]) / n;
    // The mean of the squares less the square of the mean: readings 2 and 4 give sum 6 and squares
    // 20, so 20/2 - 3*3 = 1.
    const double var = static_cast<double>(sum.sq[k]) / n - st.mean[k] * st.mean[k];
    // For equal readings rounding can bring the variance just below zero, where sqrt would give
    // NaN.
    st.stddev[k] = var > 0 ? std::sqrt(var) : 0.0;
  }
  st.interval = s.timeline().interval();
  // The steps between the range's rows that are not the usual one.
  s.timeline().for_marks(
      o.first + 1, o.last, kGapMark | kDaylightSaving | kClockStep, [&](const Mark& m) {
        // A mark stands for the step from the row before into its own, so the search starts at
        // o.first + 1. One step may be both a clock change and a gap, hence two separate tests.
        if (m.kind & (kDaylightSaving | kClockStep)) {
          ++st.clock_change_count;
          if (st.clock_changes.size() < kMaxGaps)
            st.clock_changes.push_back(
                ClockChange{m.row, (m.kind & kDaylightSaving) != 0, clock_shift(s, m)});
        }
        if (m.kind & kGapMark) {
          ++st.gap_count;
          if (st.gaps.size() < kMaxGaps) st.gaps.push_back(Gap{m.row, m.elapsed});
        }
      });
  return true;
}

namespace {

std::string time_of(const Series& s, int64_t i) {
  char t[20];
  s.time_text(i, t);
  return t;
}

void print_bad_rows(const Series& s, std::FILE* out) {
  if (s.bad_count() == 0) return;
  std::fprintf(out, "skipped   %lld %s\n", static_cast<long long>(s.bad_count()),
               s.bad_count() == 1 ? "line that is not a row" : "lines that are not rows");
  for (const BadRow& b : s.bad_rows())
    std::fprintf(out, "  line %lld: %s\n", static_cast<long long>(b.line), b.what.c_str());
  if (s.bad_count() > static_cast<int64_t>(s.bad_rows().size()))
    std::fprintf(out, "  ... and %lld more\n",
                 static_cast<long long>(s.bad_count() - static_cast<int64_t>(s.bad_rows().size())));
}

void print_channels(const Stats& st, const ExportOptions& o, std::FILE* out) {
  if (o.volts.on) {
    std::fprintf(out, "channel      rows     min V     max V    mean V  std dev V\n");
    for (int k = 0; k < kChannels; ++k) {
      if (!(o.channels & (1u << k))) continue;
      // A deviation is a difference, so it takes the size of one step and no offset: a span of 5.1
      // V over 255 steps is 0.02 V each, and a deviation of 3 becomes 0.06 V.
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
  if (!compute_stats(s, o, st)) return false;
  std::fprintf(out, "file      %s\n", printable(name).c_str());
  std::fprintf(out, "rows      %lld\n", static_cast<long long>(st.rows));
  // Printed one-based with both ends included: first 10 and last 20 give rows 11-20.
  if (o.first != 0 || o.last != s.rows())
    std::fprintf(out, "range     rows %lld-%lld of %lld\n", static_cast<long long>(o.first + 1),
                 static_cast<long long>(o.last), static_cast<long long>(s.rows()));
  std::fprintf(out, "dates     %s\n", s.dating().note.c_str());
  if (s.lf_only()) std::fprintf(out, "line ends LF only (a converted file?)\n");
  if (o.volts.on) std::fprintf(out, "volts     %s\n", o.volts.source.c_str());
  print_bad_rows(s, out);
  // Must return before the times are printed, as an empty range has no first or last row to look
  // up.
  if (st.rows == 0) {
    std::fprintf(out, "%s\n", s.rows() == 0 ? "empty file: no rows" : "no rows in the range");
    return std::ferror(out) == 0;
  }
  std::fprintf(out, "first     %s\n", time_of(s, o.first).c_str());
  std::fprintf(out, "last      %s\n", time_of(s, o.last - 1).c_str());
  // Asks the whole file, not the range: a range of one row in a longer file still has the file's
  // usual step.
  if (s.rows() < 2)
    std::fprintf(out, "interval  none (a single row)\n\n");
  else
    std::fprintf(out, "interval  %lld s (the usual step between rows)\n\n",
                 static_cast<long long>(st.interval));
  print_channels(st, o, out);
  std::fprintf(out, "\ngaps longer than %lld s: %lld\n", static_cast<long long>(st.interval),
               static_cast<long long>(st.gap_count));
  // Row g.row - 1 lies within the range, since marks are collected from o.first + 1 on.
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
    const long long shift = static_cast<long long>(c.shift);
    // The format gives a minus sign but no plus, so one is added: 3600 prints as +3600.
    std::fprintf(out, "  %s to %s  %s %s%lld s (line %lld)\n", time_of(s, c.row - 1).c_str(),
                 time_of(s, c.row).c_str(), c.daylight_saving ? "daylight saving" : "clock set",
                 shift > 0 ? "+" : "", shift, static_cast<long long>(c.row + 1));
  }
  if (st.clock_change_count > static_cast<int64_t>(st.clock_changes.size()))
    std::fprintf(out, "  ... and %lld more\n",
                 static_cast<long long>(st.clock_change_count -
                                        static_cast<int64_t>(st.clock_changes.size())));
  // The stream's error flag stays set, so this one test covers all the writes above.
  return std::ferror(out) == 0;
}

}  // namespace tivanview
