#include <algorithm>
#include <cmath>

#include "tivand/card.h"

namespace tivand {

namespace {

constexpr int64_t kRampUs = 6'000'000;  // channel 0: 0 to 255 in 6 s, then back

int64_t floor_mod(int64_t a, int64_t m) {
  int64_t r = a % m;
  return r < 0 ? r + m : r;
}

}  // namespace

uint8_t sim_reading(int channel, int64_t now_us) {
  channel &= 15;
  if (channel == 0) {
    int64_t p = floor_mod(now_us, 2 * kRampUs);
    // Each value gets an equal share of the ramp, 255 included.
    if (p < kRampUs) return static_cast<uint8_t>(p * 256 / kRampUs);
    return static_cast<uint8_t>(255 - (p - kRampUs) * 256 / kRampUs);
  }
  // Periods of 7 to 49 s, each channel a phase and an amplitude of its own.
  const int64_t period_us = (4 + 3 * int64_t{channel}) * 1'000'000;
  const double phase = 0.7 * channel;
  const double amplitude = 35.0 + 6.0 * channel;  // at most 125 either side
  double x = 2.0 * M_PI * static_cast<double>(floor_mod(now_us, period_us)) /
             static_cast<double>(period_us);
  double v = 127.5 + amplitude * std::sin(x + phase);
  if (v < 0) v = 0;
  if (v > 255) v = 255;
  return static_cast<uint8_t>(v);
}

std::optional<uint8_t> SimCard::read(int channel, int64_t now_us) {
  return sim_reading(channel, now_us);
}

// Channel 0 steps once every 6 s / 256 or so: at the first microsecond of
// its ramp whose value differs. The other channels as any inline channel.
int64_t SimCard::next_change_us(int channel, int64_t now_us) const {
  if ((channel & 15) != 0) return Card::next_change_us(channel, now_us);
  const int64_t p = floor_mod(now_us, kRampUs);
  const int64_t step = p * 256 / kRampUs;
  const int64_t next_p = ((step + 1) * kRampUs + 255) / 256;
  return std::min(own_trigger_change_us(now_us), now_us + (next_p - p));
}

}  // namespace tivand
