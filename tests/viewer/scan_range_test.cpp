// Rows whose fields are digits but out of range (hour 24, minute or second
// 60, a reading above 255) end the scan at that row, on both scan paths and
// both line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/viewer/log_fixture.h"
#include "viewer/scan.h"

namespace tivanview {
namespace {

// Puts one bad row fourth of five, so a scan that skipped it or ran on would not return 3.
TEST(ScanRange, OutOfRangeFieldsEndTheScanOnBothPaths) {
  // Every field is in range, with hour, minute, second and channel 0 at their upper limits;
  // channel 15 holds 255 - 15 = 240.
  Row good;
  good.tod = 23 * 3600 + 59 * 60 + 59;
  for (int k = 0; k < kChannels; ++k) good.ch[k] = static_cast<uint8_t>(255 - k);
  const std::string row = viewer_test::row_text(good);
  // The offsets below rely on this layout: hour at 0, minute at 3, second at 6, then channel k at
  // 10 + 5k, so channel 7 is at 45.
  ASSERT_EQ(row.substr(0, 8), "23 59 59");
  const struct {
    size_t at;
    const char* text;
  } cases[] = {
      {0, "24"}, {0, "99"},   {3, "60"},   {3, "99"},   {6, "60"},
      {6, "99"}, {10, "256"}, {10, "999"}, {45, "300"}, {85, "256"},  // channels 0, 7 and 15
  };
  for (size_t stride : {kRowBytes, kLfRowBytes}) {
    for (const auto& c : cases) {
      std::string bad = row;  // the fourth of five rows
      bad.replace(c.at, std::char_traits<char>::length(c.text), c.text);
      std::string bytes;
      // The cast gives all five pointers one type, which the braced list needs.
      for (const std::string* r : {&row, &row, &row, const_cast<const std::string*>(&bad), &row}) {
        std::string t = *r;
        // Byte 88 is the CR, after channel 15 at 85-87.
        if (stride == kLfRowBytes) t.erase(88, 1);
        bytes += t;
      }
      bytes.append(kScanSlack, '\0');
      using Scan = size_t (*)(const char*, size_t, size_t, int32_t*, Summary&);
      // The wrappers give the three scans one pointer type; default arguments do not carry over to
      // a function pointer.
      const Scan vector_scan = [](const char* p, size_t n, size_t st, int32_t* t, Summary& a) {
        return scan_rows(p, n, st, t, a);
      };
      const Scan plain_scan = [](const char* p, size_t n, size_t st, int32_t* t, Summary& a) {
        return scan_rows_plain(p, n, st, t, a);
      };
      const Scan portable_scan = [](const char* p, size_t n, size_t st, int32_t* t, Summary& a) {
        return scan_rows_portable(p, n, st, t, a);
      };
      for (Scan scan : {vector_scan, portable_scan, plain_scan}) {
        std::vector<int32_t> tods(5);
        Summary acc;
        EXPECT_EQ(scan(bytes.data(), 5, stride, tods.data(), acc), 3u)
            << "\"" << c.text << "\" at " << c.at << ", stride " << stride
            << (scan == vector_scan     ? ", in use"
                : scan == portable_scan ? ", portable"
                                        : ", plain");
        EXPECT_EQ(acc.rows, 3);
        EXPECT_EQ(acc.max[0], 255);
        // 720 from the three good rows alone: nothing of the bad row or the one after it may reach
        // the sums.
        EXPECT_EQ(acc.sum[15], 3u * 240u);
      }
    }
  }
}

}  // namespace
}  // namespace tivanview
