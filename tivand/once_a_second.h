// The pace of the driver's retries and checks: a device looked for again, a
// present one's files checked, a trigger line opened again.
#pragma once
#include <cstdint>

namespace tivand {

constexpr int64_t kOnceASecondUs = 1'000'000;

// Whether an action done at most once a second, last at last_us (local
// microseconds), is due again at now_us; also when the clock went back.
inline bool once_a_second_due(int64_t last_us, int64_t now_us) {
  return now_us - last_us >= kOnceASecondUs || now_us < last_us;
}

}  // namespace tivand
