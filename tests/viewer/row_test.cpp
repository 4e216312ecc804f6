/*
 * Checks the fixed-width text of a log row against its parsed form, in both directions, and then
 * the fast scan over many rows against the plain one. The single-row tests all start from one
 * example line and change bytes at known offsets, so they depend on its exact layout. The last
 * test makes random rows, damages some of them, and holds both scans to the same stopping point,
 * times and summaries.
 */
#include "viewer/row.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/viewer/log_fixture.h"
#include "viewer/scan.h"

namespace tivanview {
namespace {

using viewer_test::format_row;

// The time takes bytes 0 to 7, then each channel takes two spaces and three digits, so the digits
// of channel k start at 10 + 5k. Channel 15 ends at byte 87, CR is byte 88 and LF byte 89.
const std::string kExample =
    "09 30 05  000  012  127  128  255  064  032  016  008  004  002  001  100  200  250  099\r\n";

TEST(RowParser, ReadsTheLoggersExampleRowAndWritesItBack) {
  ASSERT_EQ(kExample.size(), kRowBytes);
  Row r;
  ASSERT_TRUE(parse_row(kExample.data(), r));
  EXPECT_EQ(r.tod, 9 * 3600 + 30 * 60 + 5);
  const int want[kChannels] = {0, 12, 127, 128, 255, 64, 32, 16, 8, 4, 2, 1, 100, 200, 250, 99};
  for (int k = 0; k < kChannels; ++k) EXPECT_EQ(r.ch[k], want[k]) << "channel " << k;
  char out[kRowBytes];
  format_row(r, out);
  EXPECT_EQ(std::string(out, kRowBytes), kExample);
  EXPECT_EQ(row_tod(kExample.data()), r.tod);
}

TEST(RowParser, RefusesEveryByteOutOfFormat) {
  struct Case {
    size_t at;
    char byte;
    const char* why;
  };
  // Offsets count from the start of the row: byte 31 is the middle digit of channel 4, so '6'
  // there turns 255 into 265.
  const Case cases[] = {
      {2, ':', "time separator"},
      {5, '0', "time separator"},
      {8, '0', "channel separator"},
      {9, '\t', "channel separator"},
      {10, 'x', "letter in a reading"},
      {87, '/', "byte below '0'"},
      {0, '2', "hour 29"},
      {3, '6', "minute 60"},
      {6, '6', "second 60"},
      {10, '3', "reading 300"},
      {31, '6', "reading 265"},
      {88, '\n', "LF without CR"},
      {89, '\r', "CR without LF"},
      {7, ' ', "space for a digit"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's damage out of the next.
    std::string row = kExample;
    row[c.at] = c.byte;
    if (c.at == 0) row[1] = '9';
    Row r;
    EXPECT_FALSE(parse_row(row.data(), r)) << c.why << ": " << row;
  }
  // Hour 23, minute 59, second 59 and reading 255 are the largest allowed.
  std::string edge = kExample;
  // Both replacements keep the length, so the later offsets still hold.
  edge.replace(0, 8, "23 59 59");
  edge.replace(10, 3, "255");
  Row r;
  EXPECT_TRUE(parse_row(edge.data(), r));
  EXPECT_EQ(r.tod, 86399);
}

TEST(RowParser, ReadsLfOnlyRowsOnlyWhenAskedTo) {
  std::string lf = kExample;
  lf.erase(88, 1);  // CR gone: 89 bytes
  Row r;
  EXPECT_TRUE(parse_row(lf.data(), r, kLfRowBytes));
  EXPECT_EQ(r.ch[4], 255);
  // Byte 88 is now LF where CR belongs; byte 89 is the string's own terminator, so 90 bytes can
  // still be read.
  EXPECT_FALSE(parse_row(lf.data(), r, kRowBytes));
  EXPECT_FALSE(parse_row(kExample.data(), r, kLfRowBytes));
}

// The vector scan takes exactly the rows the plain parser takes, with the
// same times and sums, and stops at the same bad row.
TEST(FusedScan, AgreesWithThePlainParserOnGoodAndBadRows) {
  // The fixed seed makes a failing trial repeat on the next run.
  std::mt19937 rng(3);
  for (size_t stride : {kRowBytes, kLfRowBytes})
    for (int trial = 0; trial < 60; ++trial) {
      const size_t n = 1 + rng() % 700;
      std::string bytes;
      for (size_t i = 0; i < n; ++i) {
        Row row;
        row.tod = static_cast<int32_t>(rng() % 86400);
        for (auto& c : row.ch) c = static_cast<uint8_t>(rng() % 256);
        std::string t = viewer_test::row_text(row);
        if (stride == kLfRowBytes) t.erase(88, 1);
        bytes += t;
      }
      if (trial % 3 != 0) {  // one byte spoiled somewhere
        const size_t at = rng() % bytes.size();
        // The new byte may leave the row valid, such as a 9 over a digit, so the expected count
        // comes from the plain scan, not from the place of the damage.
        bytes[at] = "x9 \r\n5"[rng() % 6];
      }
      // Added after the spoiling, so the damaged byte is always inside a row.
      bytes.append(kScanSlack, '\0');
      std::vector<int32_t> ta(n), tb(n);
      Summary a, b;
      const size_t got = scan_rows(bytes.data(), n, stride, ta.data(), a);
      const size_t want = scan_rows_plain(bytes.data(), n, stride, tb.data(), b);
      ASSERT_EQ(got, want) << "trial " << trial << " stride " << stride;
      ASSERT_EQ(a.rows, b.rows);
      // Only the rows both scans accepted are compared, not the entries past the stop.
      for (size_t i = 0; i < got; ++i) ASSERT_EQ(ta[i], tb[i]);
      for (int k = 0; k < kChannels; ++k) {
        ASSERT_EQ(a.sum[k], b.sum[k]);
        ASSERT_EQ(a.min[k], b.min[k]);
        ASSERT_EQ(a.max[k], b.max[k]);
      }
    }
}

}  // namespace
}  // namespace tivanview
