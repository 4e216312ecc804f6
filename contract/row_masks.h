// The row check's masks, shared by the row parser and the viewer's scans.
// Byte by byte over a row's first 96 bytes: XOR with pattern leaves 0 at
// each separator and line-end byte and 0-9 at each digit of a good row; high
// holds the bits that must then be 0, and adding carry (6 per digit) sets
// bit4 above 9. A digit's byte is at most 15 when its high bits are 0, so
// the add never carries into the next byte of a word whose check passes.
// The bytes after the row's line end are not checked.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "contract/log_row.h"

namespace contract {

constexpr size_t kMaskBytes = 96;

struct RowMasks {
  uint8_t pattern[kMaskBytes], high[kMaskBytes], carry[kMaskBytes], bit4[kMaskBytes];
};

constexpr RowMasks make_row_masks(LineEnd end) {
  constexpr size_t kFields = kRowBytes - kRowEndBytes;
  const size_t stride = end == LineEnd::kCrLf ? kRowBytes : kLfRowBytes;
  RowMasks m{};
  for (size_t i = 0; i < kMaskBytes; ++i) {
    if (i < kFields) {
      const bool digit = is_row_digit_byte(i);
      m.pattern[i] = digit ? 0x30 : 0x20;
      m.high[i] = digit ? 0xF0 : 0xFF;
      m.carry[i] = digit ? 0x06 : 0;
      m.bit4[i] = digit ? 0x10 : 0;
    } else if (i < stride) {
      m.pattern[i] = end == LineEnd::kCrLf && i == kFields ? '\r' : '\n';
      m.high[i] = 0xFF;
    }
  }
  return m;
}

inline constexpr RowMasks kCrLfRowMasks = make_row_masks(LineEnd::kCrLf);
inline constexpr RowMasks kLfRowMasks = make_row_masks(LineEnd::kLf);

inline const RowMasks& row_masks(LineEnd end) {
  return end == LineEnd::kCrLf ? kCrLfRowMasks : kLfRowMasks;
}

// The masks' first N x 8 bytes as 64-bit words in the machine's own byte
// order, the one a row's words are loaded in: the check a word at a time.
template <size_t N>
struct WordMasks {
  static_assert(N * 8 <= kMaskBytes);
  uint64_t pattern[N], high[N], carry[N], bit4[N];
};

constexpr uint64_t mask_word(const uint8_t* bytes, size_t w) {
  std::array<uint8_t, 8> b{};
  for (size_t i = 0; i < 8; ++i) b[i] = bytes[8 * w + i];
  return std::bit_cast<uint64_t>(b);
}

template <size_t N>
constexpr WordMasks<N> word_masks(const RowMasks& b) {
  WordMasks<N> m{};
  for (size_t w = 0; w < N; ++w) {
    m.pattern[w] = mask_word(b.pattern, w);
    m.high[w] = mask_word(b.high, w);
    m.carry[w] = mask_word(b.carry, w);
    m.bit4[w] = mask_word(b.bit4, w);
  }
  return m;
}

// Whether the N x 8 bytes at p fail the check.
template <size_t N>
inline bool row_words_bad(const char* p, const WordMasks<N>& mk) {
  uint64_t w[N];
  std::memcpy(w, p, sizeof w);
  uint64_t bad = 0;
  for (size_t i = 0; i < N; ++i) {
    const uint64_t x = w[i] ^ mk.pattern[i];
    bad |= (x & mk.high[i]) | ((x + mk.carry[i]) & mk.bit4[i]);
  }
  return bad != 0;
}

}  // namespace contract
