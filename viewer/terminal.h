// The interactive chart on the terminal: the thin ncursesw writer of a
// cell grid, and the loop over keys, signals and (with follow) the file's
// inotify events. Nothing polls: the loop sleeps in poll() until one of
// them has something.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "viewer/volts.h"

namespace tivanview {

struct ChartOptions {
  bool follow = false;
  uint16_t channels = 0xFFFF;
  std::optional<Volts> volts;  // --range
  bool raw = false;            // --raw: not the file's spans
};

// Runs the chart of path until q or Esc (0), a signal (128 + its number) or
// an error (1, with one line on stderr).
int run_chart(const std::string& path, const ChartOptions& options);

}  // namespace tivanview
