#include "viewer/row.h"

#include <cstring>

namespace tivanview {
namespace {

// The 88 bytes before the line end as eleven 64-bit words: XOR with
// kPattern leaves 0 at each separator and 0-9 at each digit when the row is
// well formed.
struct Masks {
  uint64_t pattern[11];
  uint64_t high[11];   // bits that must be 0 after the XOR
  uint64_t carry[11];  // +6 per digit byte: a value above 9 sets bit 4
  uint64_t bit4[11];
};

constexpr Masks make_masks() {
  Masks m{};
  for (size_t i = 0; i < kFieldBytes; ++i) {
    const bool digit = (i < 8) ? (i % 3 != 2) : ((i - 8) % 5 >= 2);
    const size_t w = i / 8, s = (i % 8) * 8;
    m.pattern[w] |= uint64_t{digit ? 0x30u : 0x20u} << s;
    m.high[w] |= uint64_t{digit ? 0xF0u : 0xFFu} << s;
    if (digit) {
      m.carry[w] |= uint64_t{0x06} << s;
      m.bit4[w] |= uint64_t{0x10} << s;
    }
  }
  return m;
}

constexpr Masks kMasks = make_masks();

}  // namespace

bool parse_row(const char* p, Row& row, size_t stride) {
  if (stride == kRowBytes ? (p[88] != '\r' || p[89] != '\n') : p[88] != '\n') return false;
  uint64_t bad = 0;
  for (int w = 0; w < 11; ++w) {
    uint64_t x;
    std::memcpy(&x, p + 8 * w, 8);
    x ^= kMasks.pattern[w];
    bad |= (x & kMasks.high[w]) | ((x + kMasks.carry[w]) & kMasks.bit4[w]);
  }
  if (bad != 0) return false;
  const int h = (p[0] - '0') * 10 + (p[1] - '0');
  const int m = (p[3] - '0') * 10 + (p[4] - '0');
  const int s = (p[6] - '0') * 10 + (p[7] - '0');
  if (h > 23 || m > 59 || s > 59) return false;
  for (int k = 0; k < kChannels; ++k) {
    const char* d = p + 10 + 5 * k;
    const int v = (d[0] - '0') * 100 + (d[1] - '0') * 10 + (d[2] - '0');
    if (v > 255) return false;
    row.ch[k] = static_cast<uint8_t>(v);
  }
  row.tod = h * 3600 + m * 60 + s;
  return true;
}

}  // namespace tivanview
