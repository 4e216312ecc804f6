// The month scan's inner loop: rows checked, their times of day and
// readings taken, and the readings' minimum, maximum and sum added up, in
// one pass over a chunk. With SSE2 (the x86-64 baseline) the row check and
// the 16 channels' minimum, maximum and sum are one 16-byte vector each, as
// with NEON on 64-bit ARM; a portable loop (scan_rows_portable) does the
// same elsewhere (32-bit ARM, whose Debian baseline has no NEON).
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/row.h"

namespace tivanview {

// Minimum, maximum, sum and sum of squares of each channel over some rows
// (the squares only where asked for: see scan_rows).
struct Summary {
  uint8_t min[kChannels];
  uint8_t max[kChannels];
  uint64_t sum[kChannels];
  uint64_t sq[kChannels];
  int64_t rows = 0;
  Summary() { clear(); }
  void clear();
  void add(const uint8_t* ch);
  void add(const Summary& other);
};

// Bytes past a chunk's last row that scan_rows may read (and ignores).
constexpr size_t kScanSlack = 16;

// The rows whose time of day is not the one before it plus step, noted in
// the same pass (the timeline's marks, found without a second loop).
struct StepWatch {
  int32_t last_tod = 0;  // of the row before the first
  int32_t step = 0;
  uint32_t* rows = nullptr;  // room for as many indices as rows scanned
  size_t count = 0;          // indices noted
};

// Takes rows [0, count) at p, each stride bytes (kRowBytes or kLfRowBytes):
// checks each, writes its time of day to tods[i] and adds its readings to
// acc (their squares too with squares set); with a watch, notes the rows off
// its step. Stops before the first row that is not of the log format and
// returns the number of rows taken.
size_t scan_rows(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                 StepWatch* watch = nullptr, bool squares = false);

// The portable loop, what scan_rows is without SSE2; built on every target,
// so that its tests run on every one.
size_t scan_rows_portable(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                          StepWatch* watch = nullptr, bool squares = false);

// The same, one row at a time and without vectors: the reference the tests
// hold scan_rows to (it adds the squares always).
size_t scan_rows_plain(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                       StepWatch* watch = nullptr);

}  // namespace tivanview
