// The monotonic clock, for spans and deadlines that a change of the wall
// clock (a set, a step, daylight saving) must neither stretch nor shorten.
#pragma once
#include <cstdint>
#include <ctime>

namespace contract {

// Microseconds since some fixed point before the process began.
inline int64_t mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace contract
