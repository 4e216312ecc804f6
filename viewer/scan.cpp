/*
 * Checks fixed-length log rows and folds their readings into a Summary. scan_rows picks a compiled
 * form of scan_vectors where SSE2 is there and otherwise, except on 64-bit ARM, hands over to the
 * portable loop. The vector loop starts from acc's minima and maxima, keeps running totals in
 * narrow lanes and adds them to acc through flush, so acc is complete just when the call returns.
 * A bad row ends the scan, adds nothing to acc or the watch, and its index is the return value.
 */
#include "viewer/scan.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

#include "viewer/scan_masks.h"
#endif

namespace tivanview {

void Summary::clear() {
  // 255 and 0 are neutral start values: the first reading replaces both, so the add methods need
  // no first-row case.
  std::memset(min, 255, sizeof min);
  std::memset(max, 0, sizeof max);
  std::memset(sum, 0, sizeof sum);
  std::memset(sq, 0, sizeof sq);
  rows = 0;
}

void Summary::add(const uint8_t* ch) {
  for (int k = 0; k < kChannels; ++k) {
    min[k] = std::min(min[k], ch[k]);
    max[k] = std::max(max[k], ch[k]);
    sum[k] += ch[k];
    sq[k] += static_cast<uint64_t>(ch[k]) * ch[k];
  }
  ++rows;
}

void Summary::add(const Summary& o) {
  if (o.rows == 0) return;
  for (int k = 0; k < kChannels; ++k) {
    min[k] = std::min(min[k], o.min[k]);
    max[k] = std::max(max[k], o.max[k]);
    sum[k] += o.sum[k];
    sq[k] += o.sq[k];
  }
  rows += o.rows;
}

size_t scan_rows_plain(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                       StepWatch* watch) {
  Row r;
  for (size_t i = 0; i < count; ++i, p += stride) {
    // Checked before anything is stored, so a bad row leaves no trace in tods, acc or watch.
    if (!parse_row(p, r, stride)) return i;
    tods[i] = r.tod;
    acc.add(r.ch);
    if (watch != nullptr) {
      // last_tod moves on with each row, so one jump is noted once: with step 1 and last_tod 9,
      // times 10, 11, 15, 16 note just the row at 15. Midnight is not wrapped, so 86399 followed
      // by 0 is noted as well.
      if (r.tod != watch->last_tod + watch->step)
        watch->rows[watch->count++] = static_cast<uint32_t>(i);
      watch->last_tod = r.tod;
    }
  }
  return count;
}

#if defined(__SSE2__)

namespace {

inline __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline int load32(const char* p) {
  int v;
  std::memcpy(&v, p, 4);
  return v;
}

// The readings of four channels from k on, as 32-bit lanes: each lane's
// bytes are the reading's three digits (and a byte after them), made
// 100 x a + 10 x b + c by one multiply-add of 16-bit lanes and a shift-add.
inline __m128i four_readings(const char* p, int k) {
  const char* d = p + contract::reading_digits_at(k);
  const __m128i w = _mm_sub_epi8(
      _mm_set_epi32(load32(d + 15), load32(d + 10), load32(d + 5), load32(d)), _mm_set1_epi8('0'));
  // Arguments run from the highest lane down, so the lowest gets 100. Weight 0 drops the byte
  // after the digits, whatever it holds. For "207" the multiply-add gives 200 and 7, and the
  // shift-add makes 207.
  const __m128i weights = _mm_set_epi16(0, 1, 10, 100, 0, 1, 10, 100);
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(w, zero), weights);  // 100a+10b, c, ...
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(w, zero), weights);
  lo = _mm_add_epi32(lo, _mm_srli_epi64(lo, 32));  // lanes 0 and 2: the readings
  hi = _mm_add_epi32(hi, _mm_srli_epi64(hi, 32));
  // Picks lanes 0 and 2 of both halves, which puts the four readings in channel order.
  return _mm_unpacklo_epi64(_mm_shuffle_epi32(lo, _MM_SHUFFLE(3, 3, 2, 0)),
                            _mm_shuffle_epi32(hi, _MM_SHUFFLE(3, 3, 2, 0)));
}

// The 16 readings of a row whose digits are digits, as bytes; over is set
// to a non-zero mask when one is above 255.
inline __m128i readings(const char* p, int& over) {
  const __m128i a = _mm_packs_epi32(four_readings(p, 0), four_readings(p, 4));
  const __m128i b = _mm_packs_epi32(four_readings(p, 8), four_readings(p, 12));
  const __m128i max = _mm_set1_epi16(255);
  // Tested while still 16 bits wide: the pack to bytes below clamps, so 300 would turn into 255
  // and pass.
  over = _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(a, max), _mm_cmpgt_epi16(b, max)));
  return _mm_packus_epi16(a, b);
}

// kSquares is fixed at compile time, so the form without squares has none of that work in its loop
// and leaves acc.sq as it was.
template <bool kSquares>
size_t scan_vectors(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                    StepWatch* watch) {
  // The row's first 96 bytes as six vectors.
  const ScanMasks& mk = scan_masks(stride);
  __m128i pat[6], high[6], carry[6], bit4[6];
  for (int w = 0; w < 6; ++w) {
    pat[w] = load(mk.pattern + 16 * w);
    high[w] = load(mk.high + 16 * w);
    carry[w] = load(mk.carry + 16 * w);
    bit4[w] = load(mk.bit4 + 16 * w);
  }
  const __m128i zero = _mm_setzero_si128();
  __m128i mn = load(acc.min), mx = load(acc.max);
  // Sums in 16-bit lanes, squares in 32-bit ones, added into acc every 256
  // rows (256 x 255 and 256 x 255 x 255 fit).
  __m128i lo = zero, hi = zero;
  __m128i sq[4] = {zero, zero, zero, zero};
  auto flush = [&] {
    alignas(16) uint16_t l[8], h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    for (int k = 0; k < 8; ++k) {
      acc.sum[k] += l[k];
      acc.sum[k + 8] += h[k];
    }
    lo = hi = zero;
    if constexpr (kSquares) {
      alignas(16) uint32_t q[4][4];
      for (int w = 0; w < 4; ++w) {
        _mm_store_si128(reinterpret_cast<__m128i*>(q[w]), sq[w]);
        for (int k = 0; k < 4; ++k) acc.sq[4 * w + k] += q[w][k];
        sq[w] = zero;
      }
    }
  };
  size_t i = 0;
  for (; i < count; ++i, p += stride) {
    __m128i bad = zero;
    // Six vectors cover 96 bytes while a row has 89 or 90, so the last load reaches into the next
    // row or, at the chunk's end, into the kScanSlack bytes that must be readable there.
    for (int w = 0; w < 6; ++w) {
      // A digit becomes 0 to 9 after the XOR, and adding 6 carries 10 to 15 into bit 4: '9' gives
      // 0x0F and passes, ':' gives 0x10 and fails.
      const __m128i x = _mm_xor_si128(load(p + 16 * w), pat[w]);
      bad = _mm_or_si128(bad, _mm_or_si128(_mm_and_si128(x, high[w]),
                                           _mm_and_si128(_mm_add_epi8(x, carry[w]), bit4[w])));
    }
    int over;
    const __m128i x = readings(p, over);
    const contract::RowClock t = contract::row_clock(p);
    const int32_t tod = t.seconds();
    // Written before the verdict, so a failing row's entry is overwritten too; just the first i
    // entries count.
    tods[i] = tod;
    // Joined with | so that one branch covers all three checks. Leaving here, before the totals,
    // keeps the bad row out of acc and i at the number of good rows.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(bad, zero)) != 0xFFFF) | (over != 0) | !t.in_range())
      break;
    if (watch != nullptr) {
      // Noted without a branch: the index is written always, kept when off.
      watch->rows[watch->count] = static_cast<uint32_t>(i);
      // The comparison adds 0 or 1. With count starting at 0, at most i indices are kept before
      // row i, so the write above stays within one slot per row.
      watch->count += tod != watch->last_tod + watch->step;
      watch->last_tod = tod;
    }
    mn = _mm_min_epu8(mn, x);
    mx = _mm_max_epu8(mx, x);
    const __m128i x_lo = _mm_unpacklo_epi8(x, zero), x_hi = _mm_unpackhi_epi8(x, zero);
    lo = _mm_add_epi16(lo, x_lo);
    hi = _mm_add_epi16(hi, x_hi);
    if constexpr (kSquares) {
      // 255 x 255 = 65025 still fits 16 unsigned bits, so the low half of the product is the whole
      // square; it is then widened with zeros, not with a sign.
      const __m128i q_lo = _mm_mullo_epi16(x_lo, x_lo), q_hi = _mm_mullo_epi16(x_hi, x_hi);
      sq[0] = _mm_add_epi32(sq[0], _mm_unpacklo_epi16(q_lo, zero));
      sq[1] = _mm_add_epi32(sq[1], _mm_unpackhi_epi16(q_lo, zero));
      sq[2] = _mm_add_epi32(sq[2], _mm_unpacklo_epi16(q_hi, zero));
      sq[3] = _mm_add_epi32(sq[3], _mm_unpackhi_epi16(q_hi, zero));
    }
    if ((i & 255) == 255) flush();
  }
  // Adds the rows since the last full 256; right after a flush it adds zeros.
  flush();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.min), mn);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(acc.max), mx);
  acc.rows += static_cast<int64_t>(i);
  return i;
}

}  // namespace

size_t scan_rows(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                 StepWatch* watch, bool squares) {
  return squares ? scan_vectors<true>(p, count, stride, tods, acc, watch)
                 : scan_vectors<false>(p, count, stride, tods, acc, watch);
}

#elif !defined(__aarch64__)  // 64-bit ARM's: scan_neon.cpp

size_t scan_rows(const char* p, size_t count, size_t stride, int32_t* tods, Summary& acc,
                 StepWatch* watch, bool squares) {
  return scan_rows_portable(p, count, stride, tods, acc, watch, squares);
}

#endif

}  // namespace tivanview
