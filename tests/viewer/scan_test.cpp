// The fused scan against the row-at-a-time parser.
#include "viewer/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/viewer/log_fixture.h"

namespace tivanview {
namespace {

// The scan in use (SSE2 on x86) and the portable loop (every other target),
// both tested on every target.
using ScanFn = size_t (*)(const char*, size_t, size_t, int32_t*, Summary&, StepWatch*, bool);
const struct {
  const char* name;
  ScanFn scan;
} kScans[] = {{"scan_rows", scan_rows}, {"scan_rows_portable", scan_rows_portable}};

// Each fused scan takes exactly the rows the plain parser takes, with the
// same times and sums, and stops at the same bad row.
TEST(FusedScan, AgreesWithThePlainParserOnGoodAndBadRows) {
  for (const auto& fused : kScans) {
    SCOPED_TRACE(fused.name);
    std::mt19937 rng(3);
    for (size_t stride : {kRowBytes, kLfRowBytes})
      for (int trial = 0; trial < 60; ++trial) {
        const size_t n = 1 + rng() % 700;
        std::string bytes;
        for (size_t i = 0; i < n; ++i) {
          Row row;
          row.tod =
              static_cast<int32_t>(trial % 4 < 2 ? (i + 5 * (i % 97 == 0)) % 86400 : rng() % 86400);
          for (auto& c : row.ch) c = static_cast<uint8_t>(rng() % 256);
          std::string t = viewer_test::row_text(row);
          if (stride == kLfRowBytes) t.erase(88, 1);
          bytes += t;
        }
        if (trial % 3 != 0) {  // one byte spoiled somewhere (0xB9: negative as a signed char)
          const size_t at = rng() % bytes.size();
          bytes[at] = "x9 \r\n5\xb9"[rng() % 7];
        }
        bytes.append(kScanSlack, '\0');
        std::vector<int32_t> ta(n), tb(n);
        std::vector<uint32_t> na(n + 1), nb(n + 1);
        Summary a, b;
        // Every other trial watches for rows off a step of 1 s; every third
        // adds the squares.
        StepWatch wa{0, 1, na.data(), 0}, wb{0, 1, nb.data(), 0};
        const bool watch = trial % 2 == 0, squares = trial % 3 == 1;
        const size_t got =
            fused.scan(bytes.data(), n, stride, ta.data(), a, watch ? &wa : nullptr, squares);
        const size_t want =
            scan_rows_plain(bytes.data(), n, stride, tb.data(), b, watch ? &wb : nullptr);
        ASSERT_EQ(got, want) << "trial " << trial << " stride " << stride;
        ASSERT_EQ(wa.count, wb.count);
        for (size_t j = 0; j < wa.count; ++j) ASSERT_EQ(na[j], nb[j]);
        EXPECT_EQ(wa.last_tod, wb.last_tod);
        ASSERT_EQ(a.rows, b.rows);
        for (size_t i = 0; i < got; ++i) ASSERT_EQ(ta[i], tb[i]);
        for (int k = 0; k < kChannels; ++k) {
          ASSERT_EQ(a.sum[k], b.sum[k]);
          ASSERT_EQ(a.min[k], b.min[k]);
          ASSERT_EQ(a.max[k], b.max[k]);
          ASSERT_EQ(a.sq[k], squares ? b.sq[k] : 0u);
        }
      }
  }
}

// Readings of 255 for a thousand rows: the sums outgrow the 16-bit lanes
// unless they are added up in time.
TEST(FusedScan, SumsOfFullScaleReadingsDoNotOverflow) {
  Row row;
  row.tod = 0;
  for (auto& c : row.ch) c = 255;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += viewer_test::row_text(row);
  bytes.append(kScanSlack, '\0');
  std::vector<int32_t> tods(1000);
  for (const auto& fused : kScans) {
    SCOPED_TRACE(fused.name);
    Summary acc;
    ASSERT_EQ(fused.scan(bytes.data(), 1000, kRowBytes, tods.data(), acc, nullptr, true), 1000u);
    for (int k = 0; k < kChannels; ++k) {
      EXPECT_EQ(acc.sum[k], 255000u) << k;
      EXPECT_EQ(acc.sq[k], 1000u * 255 * 255) << k;
    }
  }
}

}  // namespace
}  // namespace tivanview
