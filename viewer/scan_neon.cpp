// The month scan with NEON (every 64-bit ARM, Advanced SIMD being part of
// AArch64): the row check and the 16 channels' minimum, maximum and sum are
// one 16-byte vector each, as with SSE2 on x86; the readings' digits are
// gathered by table look-ups.
#if defined(__aarch64__)

#include <arm_neon.h>

#include "viewer/scan.h"
#include "viewer/scan_masks.h"

namespace tivanview {

namespace {

// The first, second and third digit of eight channels' readings, as offsets
// from the first channel's first digit.
constexpr uint8_t kDigit[3][8] = {
    {0, 5, 10, 15, 20, 25, 30, 35}, {1, 6, 11, 16, 21, 26, 31, 36}, {2, 7, 12, 17, 22, 27, 32, 37}};

inline uint8x16_t digit(const uint8x16x3_t& a, const uint8x16x3_t& b, int j) {
  const uint8x8_t idx = vld1_u8(kDigit[j]);
  return vsubq_u8(vcombine_u8(vqtbl3_u8(a, idx), vqtbl3_u8(b, idx)), vdupq_n_u8('0'));
}

// 100 a + 10 b + c in 16-bit lanes, of the low or high eight channels.
inline uint16x8_t value(uint8x8_t a, uint8x8_t b, uint8x8_t c) {
  return vmlal_u8(vmlal_u8(vmovl_u8(c), b, vdup_n_u8(10)), a, vdup_n_u8(100));
}

template <bool kSquares>
size_t scan_vectors(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                    StepWatch* watch) {
  const ScanMasks& mk = scan_masks(stride);
  uint8x16_t pat[6], high[6], carry[6], bit4[6];
  for (int w = 0; w < 6; ++w) {
    pat[w] = vld1q_u8(mk.pattern + 16 * w);
    high[w] = vld1q_u8(mk.high + 16 * w);
    carry[w] = vld1q_u8(mk.carry + 16 * w);
    bit4[w] = vld1q_u8(mk.bit4 + 16 * w);
  }
  uint8x16_t mn = vld1q_u8(acc.min), mx = vld1q_u8(acc.max);
  // Sums in 16-bit lanes, squares in 32-bit ones, added into acc every 256
  // rows (256 x 255 and 256 x 255 x 255 fit).
  uint16x8_t lo = vdupq_n_u16(0), hi = vdupq_n_u16(0);
  uint32x4_t sq[4] = {vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0), vdupq_n_u32(0)};
  auto flush = [&] {
    uint16_t l[8], h[8];
    vst1q_u16(l, lo);
    vst1q_u16(h, hi);
    for (int k = 0; k < 8; ++k) {
      acc.sum[k] += l[k];
      acc.sum[k + 8] += h[k];
    }
    lo = hi = vdupq_n_u16(0);
    if constexpr (kSquares) {
      for (int w = 0; w < 4; ++w) {
        uint32_t q[4];
        vst1q_u32(q, sq[w]);
        for (int k = 0; k < 4; ++k) acc.sq[4 * w + k] += q[k];
        sq[w] = vdupq_n_u32(0);
      }
    }
  };
  size_t i = 0;
  for (; i < count; ++i, p += stride) {
    const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
    uint8x16_t bad = vdupq_n_u8(0);
    for (int w = 0; w < 6; ++w) {
      const uint8x16_t x = veorq_u8(vld1q_u8(u + 16 * w), pat[w]);
      bad = vorrq_u8(bad, vorrq_u8(vandq_u8(x, high[w]), vandq_u8(vaddq_u8(x, carry[w]), bit4[w])));
    }
    // Channels 0-7 from the 48 bytes at their first digit, 8-15 likewise.
    const uint8_t* a = u + contract::reading_digits_at(0);
    const uint8_t* b = u + contract::reading_digits_at(8);
    const uint8x16x3_t ta = {{vld1q_u8(a), vld1q_u8(a + 16), vld1q_u8(a + 32)}};
    const uint8x16x3_t tb = {{vld1q_u8(b), vld1q_u8(b + 16), vld1q_u8(b + 32)}};
    const uint8x16_t d0 = digit(ta, tb, 0), d1 = digit(ta, tb, 1), d2 = digit(ta, tb, 2);
    const uint16x8_t vlo = value(vget_low_u8(d0), vget_low_u8(d1), vget_low_u8(d2));
    const uint16x8_t vhi = value(vget_high_u8(d0), vget_high_u8(d1), vget_high_u8(d2));
    const bool over = vmaxvq_u16(vmaxq_u16(vlo, vhi)) > 255;
    const uint8x16_t x = vcombine_u8(vmovn_u16(vlo), vmovn_u16(vhi));
    const contract::RowClock t = contract::row_clock(p);
    const int32_t tod = t.seconds();
    tods[i] = tod;
    if ((vmaxvq_u8(bad) != 0) | over | !t.in_range()) break;
    if (watch != nullptr) {
      if (tod != watch->last_tod + watch->step)
        watch->rows[watch->count++] = static_cast<uint32_t>(i);
      watch->last_tod = tod;
    }
    mn = vminq_u8(mn, x);
    mx = vmaxq_u8(mx, x);
    lo = vaddw_u8(lo, vget_low_u8(x));
    hi = vaddw_u8(hi, vget_high_u8(x));
    if constexpr (kSquares) {
      const uint16x8_t q_lo = vmull_u8(vget_low_u8(x), vget_low_u8(x));
      const uint16x8_t q_hi = vmull_u8(vget_high_u8(x), vget_high_u8(x));
      sq[0] = vaddw_u16(sq[0], vget_low_u16(q_lo));
      sq[1] = vaddw_u16(sq[1], vget_high_u16(q_lo));
      sq[2] = vaddw_u16(sq[2], vget_low_u16(q_hi));
      sq[3] = vaddw_u16(sq[3], vget_high_u16(q_hi));
    }
    if ((i & 255) == 255) flush();
  }
  flush();
  vst1q_u8(acc.min, mn);
  vst1q_u8(acc.max, mx);
  acc.rows += static_cast<int64_t>(i);
  return i;
}

}  // namespace

size_t scan_rows(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                 StepWatch* watch, bool squares) {
  return squares ? scan_vectors<true>(p, count, stride, tods, acc, watch)
                 : scan_vectors<false>(p, count, stride, tods, acc, watch);
}

}  // namespace tivanview

#endif
