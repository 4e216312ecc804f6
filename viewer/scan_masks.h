// The row check's byte masks, shared by the portable and the NEON scans.
// Byte by byte over a row's first 96 bytes: XOR with pattern leaves 0 at
// each separator and line-end byte and 0-9 at each digit of a good row; high
// holds the bits that must then be 0, and adding carry (6 per digit) sets
// bit4 above 9. A digit's byte is at most 15 when its high bits are 0, so
// the add never carries into the next byte of a word whose check passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "viewer/row.h"

namespace tivanview {

constexpr size_t kMaskBytes = 96;

struct ScanMasks {
  uint8_t pattern[kMaskBytes], high[kMaskBytes], carry[kMaskBytes], bit4[kMaskBytes];
};

constexpr ScanMasks make_scan_masks(size_t stride) {
  ScanMasks m{};
  for (size_t i = 0; i < kMaskBytes; ++i) {
    if (i < kFieldBytes) {
      const bool digit = contract::is_row_digit_byte(i);
      m.pattern[i] = digit ? 0x30 : 0x20;
      m.high[i] = digit ? 0xF0 : 0xFF;
      m.carry[i] = digit ? 0x06 : 0;
      m.bit4[i] = digit ? 0x10 : 0;
    } else if (i < stride) {
      m.pattern[i] = stride == kRowBytes && i == kFieldBytes ? '\r' : '\n';
      m.high[i] = 0xFF;
    }
  }
  return m;
}

inline constexpr ScanMasks kCrLfScanMasks = make_scan_masks(kRowBytes);
inline constexpr ScanMasks kLfScanMasks = make_scan_masks(kLfRowBytes);

inline const ScanMasks& scan_masks(size_t stride) {
  return stride == kRowBytes ? kCrLfScanMasks : kLfScanMasks;
}

}  // namespace tivanview
