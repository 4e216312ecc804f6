// The month scan's portable loop, for targets without SSE2 (ARM among
// them) and the reference of its tests on every target: the row check on
// eight bytes at a time in 64-bit words, the readings byte by byte, their
// minimum, maximum and sum eight channels at a time in 64-bit words, in
// plain C++. Words are copied out with memcpy (no
// unaligned loads) and bytes read as unsigned (ARM's char is unsigned,
// x86's signed).

#include "viewer/scan.h"
#include "viewer/scan_masks.h"

namespace tivanview {

namespace {

constexpr size_t kWords = kMaskBytes / 8;  // the row's first 96 bytes
constexpr contract::WordMasks<kWords> kCrLfWords =
    contract::word_masks<kWords>(contract::kCrLfRowMasks);
constexpr contract::WordMasks<kWords> kLfWords =
    contract::word_masks<kWords>(contract::kLfRowMasks);

// 0xFF in each byte where a >= b (unsigned), 0 elsewhere: the low seven
// bits compared by a subtraction that borrows across no byte, the top bit
// deciding where the two differ in it.
inline uint64_t bytes_at_least(uint64_t a, uint64_t b) {
  constexpr uint64_t kTop = 0x8080808080808080u;
  const uint64_t low = (a | kTop) - (b & ~kTop);
  const uint64_t ge = ((a & ~b) | (~(a ^ b) & low)) & kTop;
  return (ge >> 7) * 0xFF;
}
inline uint64_t byte_min(uint64_t a, uint64_t b) {
  const uint64_t m = bytes_at_least(a, b);
  return (b & m) | (a & ~m);
}
inline uint64_t byte_max(uint64_t a, uint64_t b) {
  const uint64_t m = bytes_at_least(a, b);
  return (a & m) | (b & ~m);
}

}  // namespace

size_t scan_rows_portable(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                          StepWatch* watch, bool squares) {
  // A copy of its own, which the loop's stores cannot alias.
  const contract::WordMasks<kWords> mk = stride == kRowBytes ? kCrLfWords : kLfWords;
  // The minima and maxima in two 64-bit words each, channel k in byte k % 8
  // of word k / 8 (by shifts, so in any byte order); the sums in 16-bit
  // lanes, even and odd channels apart, added into acc every 256 rows.
  uint64_t mn[2] = {}, mx[2] = {}, even[2] = {}, odd[2] = {};
  for (int k = 0; k < kChannels; ++k) {
    mn[k / 8] |= uint64_t{acc.min[k]} << (8 * (k % 8));
    mx[k / 8] |= uint64_t{acc.max[k]} << (8 * (k % 8));
  }
  auto flush = [&] {
    for (int k = 0; k < kChannels; ++k) {
      const uint64_t lanes = k % 2 != 0 ? odd[k / 8] : even[k / 8];
      acc.sum[k] += (lanes >> (16 * (k % 8 / 2))) & 0xFFFF;
    }
    even[0] = even[1] = odd[0] = odd[1] = 0;
  };
  size_t i = 0;
  for (; i < count; ++i, p += stride) {
    const contract::RowClock t = contract::row_clock(p);
    const int32_t tod = t.seconds();
    tods[i] = tod;
    // Each reading's three digits; with the digits checked, at most 999, so
    // a reading above 255 leaves bits above the low 8 in over.
    unsigned over = 0;
    uint64_t x[2] = {};
    uint32_t q[kChannels];  // the squares, kept only where asked for
    for (int k = 0; k < kChannels; ++k) {
      const unsigned v = contract::known_three_digits(p + contract::reading_digits_at(k));
      over |= v;
      x[k / 8] |= uint64_t{v & 0xFF} << (8 * (k % 8));
      q[k] = (v & 0xFF) * (v & 0xFF);
    }
    if (contract::row_words_bad(p, mk) | ((over >> 8) != 0) | !t.in_range()) break;
    if (watch != nullptr) {
      if (tod != watch->last_tod + watch->step)
        watch->rows[watch->count++] = static_cast<uint32_t>(i);
      watch->last_tod = tod;
    }
    if (squares)
      for (int k = 0; k < kChannels; ++k) acc.sq[k] += q[k];
    for (int w = 0; w < 2; ++w) {
      mn[w] = byte_min(mn[w], x[w]);
      mx[w] = byte_max(mx[w], x[w]);
      even[w] += x[w] & 0x00FF00FF00FF00FFu;
      odd[w] += (x[w] >> 8) & 0x00FF00FF00FF00FFu;
    }
    if ((i & 255) == 255) flush();
  }
  flush();
  for (int k = 0; k < kChannels; ++k) {
    acc.min[k] = static_cast<uint8_t>(mn[k / 8] >> (8 * (k % 8)));
    acc.max[k] = static_cast<uint8_t>(mx[k / 8] >> (8 * (k % 8)));
  }
  acc.rows += static_cast<int64_t>(i);
  return i;
}

}  // namespace tivanview
