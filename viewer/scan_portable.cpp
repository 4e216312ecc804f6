// The month scan's portable loop, for targets without SSE2 (ARM among
// them) and the reference of its tests on every target: the row check on
// eight bytes at a time in 64-bit words, the readings, minimum, maximum and
// sum byte by byte in plain C++. Words are copied out with memcpy (no
// unaligned loads) and bytes read as unsigned (ARM's char is unsigned,
// x86's signed).
#include <cstring>

#include "viewer/scan.h"
#include "viewer/scan_masks.h"

namespace tivanview {

namespace {

constexpr int kWords = kMaskBytes / 8;  // the row's first 96 bytes

// The masks as words in the machine's own byte order, the one the rows'
// words are loaded in.
struct WordMasks {
  uint64_t pattern[kWords], high[kWords], carry[kWords], bit4[kWords];
  explicit WordMasks(const ScanMasks& b) {
    std::memcpy(pattern, b.pattern, sizeof pattern);
    std::memcpy(high, b.high, sizeof high);
    std::memcpy(carry, b.carry, sizeof carry);
    std::memcpy(bit4, b.bit4, sizeof bit4);
  }
};

inline bool row_bytes_bad(const char* p, const WordMasks& mk) {
  uint64_t w[kWords];
  std::memcpy(w, p, sizeof w);
  uint64_t bad = 0;
  for (int i = 0; i < kWords; ++i) {
    const uint64_t x = w[i] ^ mk.pattern[i];
    bad |= (x & mk.high[i]) | ((x + mk.carry[i]) & mk.bit4[i]);
  }
  return bad != 0;
}

}  // namespace

size_t scan_rows_portable(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                          StepWatch* watch) {
  const WordMasks mk(scan_masks(stride));
  uint8_t mn[kChannels], mx[kChannels];
  std::memcpy(mn, acc.min, sizeof mn);
  std::memcpy(mx, acc.max, sizeof mx);
  // Sums in 32-bit counts, added into acc every 65536 rows.
  uint32_t sum[kChannels] = {};
  auto flush = [&] {
    for (int k = 0; k < kChannels; ++k) acc.sum[k] += sum[k], sum[k] = 0;
  };
  size_t i = 0;
  for (; i < count; ++i, p += stride) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    const unsigned h = (u[0] - '0') * 10u + (u[1] - '0');
    const unsigned m = (u[3] - '0') * 10u + (u[4] - '0');
    const unsigned s = (u[6] - '0') * 10u + (u[7] - '0');
    const int32_t tod = static_cast<int32_t>(h * 3600 + m * 60 + s);
    tods[i] = tod;
    // Each reading's three digits, added in at once (one pass, no stores
    // read back); with the digits checked, at most 999, so a reading above
    // 255 leaves bits above the low 8 in over, and the row is taken back.
    uint8_t was_mn[kChannels], was_mx[kChannels];
    std::memcpy(was_mn, mn, sizeof mn);
    std::memcpy(was_mx, mx, sizeof mx);
    unsigned over = 0;
    for (int k = 0; k < kChannels; ++k) {
      const unsigned char* d = u + 10 + 5 * k;
      const unsigned v = d[0] * 100u + d[1] * 10u + d[2] - '0' * 111u;
      over |= v;
      const uint8_t c = static_cast<uint8_t>(v);
      mn[k] = c < mn[k] ? c : mn[k];
      mx[k] = c > mx[k] ? c : mx[k];
      sum[k] += c;
    }
    if (row_bytes_bad(p, mk) | ((over >> 8) != 0) | (h > 23) | (m > 59) | (s > 59)) {
      std::memcpy(mn, was_mn, sizeof mn);
      std::memcpy(mx, was_mx, sizeof mx);
      for (int k = 0; k < kChannels; ++k) {
        const unsigned char* d = u + 10 + 5 * k;
        sum[k] -= static_cast<uint8_t>(d[0] * 100u + d[1] * 10u + d[2] - '0' * 111u);
      }
      break;
    }
    if (watch != nullptr) {
      if (tod != watch->last_tod + watch->step)
        watch->rows[watch->count++] = static_cast<uint32_t>(i);
      watch->last_tod = tod;
    }
    if ((i & 0xFFFF) == 0xFFFF) flush();
  }
  flush();
  std::memcpy(acc.min, mn, sizeof mn);
  std::memcpy(acc.max, mx, sizeof mx);
  acc.rows += static_cast<int64_t>(i);
  return i;
}

}  // namespace tivanview
