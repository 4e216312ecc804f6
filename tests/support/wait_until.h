// A test's wait for a condition, with a deadline, in place of a sleep before
// a check.
#pragma once
#include <chrono>
#include <thread>

namespace tivan_test {

// Waits up to timeout_ms for `done` to hold, checking every few ms; returns
// whether it did.
template <typename Pred>
bool wait_until(Pred done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tivan_test
