#include "viewer/series.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "tests/viewer/log_fixture.h"
#include "viewer/reduce.h"

namespace tivanview {
namespace {

using viewer_test::hms;
using viewer_test::make_row;
using viewer_test::row_text;

std::string rows_text(int n, int32_t from = hms(9, 0, 0)) {
  std::string s;
  for (int i = 0; i < n; ++i) s += row_text(make_row(from + i, i % 256));
  return s;
}

struct Opened {
  Series s;
  bool ok = false;
  explicit Opened(const std::string& path, bool growing = false) {
    std::string error;
    ok = s.open(path, &error);
    if (ok) s.update(growing);
  }
};

// A line that is not a row is skipped, counted and named; the rows after it
// are read on from the next line end.
TEST(Series, SkipsBadLinesAndReadsOnAfterThem) {
  viewer_test::TempDir dir;
  const std::string good = rows_text(3);
  std::string short_line = row_text(make_row(hms(9, 0, 3)));
  short_line.erase(86, 1);  // 89 bytes
  std::string lf = rows_text(3);
  for (size_t at = lf.find('\r'); at != std::string::npos; at = lf.find('\r')) lf.erase(at, 1);
  struct Case {
    const char* what;
    std::string bytes;
    int64_t rows;
    int64_t skipped;
    int64_t line;  // of the first skipped line
    const char* says;
  };
  const Case cases[] = {
      {"torn last row", good + row_text(make_row(hms(9, 0, 3))).substr(0, 45), 3, 1, 4, "part-row"},
      {"short line in the middle", good + short_line + rows_text(2, hms(9, 0, 4)), 5, 1, 4,
       "89 bytes"},
      {"foreign text first", "hello, world\n" + good, 3, 1, 1, "13 bytes"},
      {"a reading above 255, twice",
       good + std::string(row_text(make_row(hms(9, 0, 3)))).replace(10, 3, "256") +
           std::string(row_text(make_row(hms(9, 0, 4)))).replace(15, 3, "999") +
           rows_text(1, hms(9, 0, 5)),
       4, 2, 4, "not a row"},
      {"a long line without a line end for a while",
       good + std::string(3000, 'x') + "\r\n" + rows_text(1, hms(9, 0, 3)), 4, 1, 4, "3002 bytes"},
      {"LF line ends throughout", lf, 3, 0, 0, ""},
      // The file emptied by someone while a writer kept its offset: NUL
      // bytes up to it, then whole rows, the first of them kept.
      {"a hole of NUL bytes, then rows", std::string(180, '\0') + good, 3, 1, 1, "hole of 180 NUL"},
      {"a torn row in the middle, then a whole one",
       good + row_text(make_row(hms(9, 0, 3))).substr(0, 30) + rows_text(2, hms(9, 0, 4)), 5, 1, 4,
       "a torn row of 30 bytes"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("bad.dta");
    ASSERT_TRUE(viewer_test::write_file(path, c.bytes));
    Opened o(path);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.s.rows(), c.rows) << c.what;
    EXPECT_EQ(o.s.bad_count(), c.skipped) << c.what;
    if (c.skipped > 0) {
      ASSERT_FALSE(o.s.bad_rows().empty()) << c.what;
      EXPECT_EQ(o.s.bad_rows()[0].line, c.line) << c.what;
      EXPECT_NE(o.s.bad_rows()[0].what.find(c.says), std::string::npos)
          << c.what << ": " << o.s.bad_rows()[0].what;
    }
    // Every row reads back, in order.
    int32_t last = -1;
    for (int64_t i = 0; i < c.rows; ++i) {
      Row r;
      ASSERT_TRUE(o.s.row(i, r)) << c.what << " row " << i;
      EXPECT_GT(r.tod, last) << c.what << " row " << i;
      last = r.tod;
    }
    Row r;
    EXPECT_FALSE(o.s.row(c.rows, r)) << c.what;
    EXPECT_EQ(o.s.lf_only(), c.bytes == lf) << c.what;
  }
}

TEST(Series, NamesTheFirstTenSkippedLinesAndCountsThemAll) {
  viewer_test::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += row_text(make_row(hms(9, 0, i))) + "bad\r\n";
  const std::string path = dir.file("many.dta");
  ASSERT_TRUE(viewer_test::write_file(path, bytes));
  Opened o(path);
  EXPECT_EQ(o.s.rows(), 30);
  EXPECT_EQ(o.s.bad_count(), 30);
  ASSERT_EQ(o.s.bad_rows().size(), kMaxBadRows);
  EXPECT_EQ(o.s.bad_rows()[0].line, 2);
  EXPECT_EQ(o.s.bad_rows()[9].line, 20);
}

TEST(Series, AnEmptyFileHasNoRowsAndNothingBad) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("empty.dta");
  ASSERT_TRUE(viewer_test::write_file(path, ""));
  Opened o(path);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.s.rows(), 0);
  EXPECT_EQ(o.s.bad_count(), 0);
  Summary sum;
  EXPECT_TRUE(o.s.summarize(0, 10, sum));
  EXPECT_EQ(sum.rows, 0);
}

TEST(Series, OpensReadOnlyAndSaysWhyItCannot) {
  viewer_test::TempDir dir;
  Series s;
  std::string error;
  EXPECT_FALSE(s.open(dir.file("missing.dta"), &error));
  EXPECT_EQ(error, "No such file or directory");
  const std::string path = dir.file("ro.dta");
  ASSERT_TRUE(viewer_test::write_file(path, rows_text(2)));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(s.open(path, &error)) << error;
  // As root a 0444 file opens for writing too: the mode it was opened in
  // shows that the viewer never asks for more than reading.
  ASSERT_TRUE(viewer_test::write_file(dir.file("rw.dta"), rows_text(2)));
  ASSERT_TRUE(s.open(dir.file("rw.dta"), &error)) << error;
  EXPECT_EQ(fcntl(s.fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST(Series, FollowsAGrowingFileAndStartsOverWhenANewRunEmptiesIt) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("run.dta");
  ASSERT_TRUE(viewer_test::write_file(path, rows_text(2)));
  Opened o(path, true);
  ASSERT_EQ(o.s.rows(), 2);
  EXPECT_EQ(o.s.update(true), Series::Change::kNone);

  // Half a row is taken as being written, not as bad.
  const std::string third = row_text(make_row(hms(9, 0, 2), 7));
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  ASSERT_TRUE(viewer_test::write_file(path, rows_text(2) + third.substr(0, 40)));
  EXPECT_EQ(o.s.update(true), Series::Change::kNone);
  EXPECT_EQ(o.s.rows(), 2);
  EXPECT_EQ(o.s.bad_count(), 0);
  EXPECT_EQ(o.s.pending_bytes(), 40);
  ASSERT_TRUE(viewer_test::write_file(path, rows_text(2) + third));
  EXPECT_EQ(o.s.update(true), Series::Change::kGrew);
  ASSERT_EQ(o.s.rows(), 3);
  Row r;
  ASSERT_TRUE(o.s.row(2, r));
  EXPECT_EQ(r.ch[0], 7);

  // A new run empties the file and writes again.
  ASSERT_TRUE(viewer_test::write_file(path, ""));
  EXPECT_EQ(o.s.update(true), Series::Change::kReset);
  EXPECT_EQ(o.s.rows(), 0);
  ASSERT_TRUE(viewer_test::append_rows(path, {make_row(hms(10, 0, 0), 1)}));
  EXPECT_EQ(o.s.update(true), Series::Change::kGrew);
  EXPECT_EQ(o.s.rows(), 1);

  // Emptied and grown past the old size before we looked: the first row
  // tells the new run from the old one.
  ASSERT_TRUE(viewer_test::write_file(path, rows_text(4, hms(11, 0, 0))));
  EXPECT_EQ(o.s.update(true), Series::Change::kReset);
  EXPECT_EQ(o.s.rows(), 4);
}

// While following, a short line (one that already has its line end) is bad
// at once, not a part-row to wait for; the start stamp set while following
// dates the rows once the attribute change is seen.
TEST(Series, FollowingReportsABadLineAtOnceAndSeesANewStartStamp) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("run.dta");
  ASSERT_TRUE(viewer_test::write_file(path, rows_text(2)));
  ASSERT_TRUE(viewer_test::set_mtime(path, viewer_test::utc(2026, 12, 24, 8, 0, 1)));
  Opened o(path, true);
  ASSERT_EQ(o.s.rows(), 2);
  EXPECT_EQ(o.s.bad_count(), 0);
  EXPECT_NE(o.s.dating().source, DateSource::kStart);

  ASSERT_TRUE(viewer_test::set_start(path, "2026-12-20T09:00:00+01:00"));
  EXPECT_NE(o.s.update(true, true), Series::Change::kNone);
  EXPECT_EQ(o.s.dating().source, DateSource::kStart);
  EXPECT_TRUE(o.s.dating().known);
  EXPECT_EQ(o.s.dating().first_day, days_from_civil(2026, 12, 20));

  ASSERT_TRUE(viewer_test::write_file(path, rows_text(2) + "09 00 02  001\r\n"));
  EXPECT_EQ(o.s.update(true), Series::Change::kGrew);
  EXPECT_EQ(o.s.rows(), 2);
  ASSERT_EQ(o.s.bad_count(), 1);
  EXPECT_EQ(o.s.bad_rows()[0].line, 3);
  EXPECT_EQ(o.s.bad_rows()[0].what, "a line of 15 bytes, not 90");
  // The rows after it are taken as they come.
  ASSERT_TRUE(viewer_test::append_rows(path, {make_row(hms(9, 0, 3), 4)}));
  EXPECT_EQ(o.s.update(true), Series::Change::kGrew);
  EXPECT_EQ(o.s.rows(), 3);
}

// Summaries from the blocks agree with the rows, however the blocks were
// merged on the way (a small block and a small cap make many merges).
TEST(Series, BlockSummariesStayBoundedAndAgreeWithTheRows) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("big.dta");
  std::mt19937 rng(7);
  std::vector<Row> rows;
  for (int i = 0; i < 3001; ++i) {
    Row r = make_row(i % 86400);
    for (auto& c : r.ch) c = static_cast<uint8_t>(rng() % 256);
    rows.push_back(r);
  }
  ASSERT_TRUE(viewer_test::write_file(path, ""));
  std::string all;
  for (const auto& r : rows) all += row_text(r);
  ASSERT_TRUE(viewer_test::write_file(path, all));
  Series s(4, 8);
  std::string error;
  ASSERT_TRUE(s.open(path, &error));
  s.update(false);
  ASSERT_EQ(s.rows(), 3001);
  EXPECT_LE(s.blocks(), 8u);
  EXPECT_GE(s.block_rows() * static_cast<int64_t>(s.blocks()), 3001);
  for (int t = 0; t < 200; ++t) {
    int64_t a = rng() % 3002, b = rng() % 3002;
    if (a > b) std::swap(a, b);
    Summary got;
    ASSERT_TRUE(s.summarize(a, b, got));
    ASSERT_EQ(got.rows, b - a) << a << ".." << b;
    for (int k = 0; k < kChannels; ++k) {
      // The oracle: the rows themselves, by plain loops.
      uint64_t sum = 0;
      int lo = 256, hi = -1;
      for (int64_t i = a; i < b; ++i) {
        const int v = rows[static_cast<size_t>(i)].ch[k];
        sum += static_cast<uint64_t>(v);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      ASSERT_EQ(got.sum[k], sum) << a << ".." << b << " channel " << k;
      if (a == b) continue;
      ASSERT_EQ(got.min[k], lo) << a << ".." << b << " channel " << k;
      ASSERT_EQ(got.max[k], hi) << a << ".." << b << " channel " << k;
    }
  }
}

// Rows that can no longer be read (the file was cut short under the viewer)
// give no summary and no columns, never zeros that look like readings.
TEST(Series, AFailedReadGivesNoSummaryAndNoColumns) {
  viewer_test::TempDir dir;
  const std::string path = dir.file("cut.dta");
  std::string all;
  for (int i = 0; i < 600; ++i) all += row_text(make_row(i, 200));
  ASSERT_TRUE(viewer_test::write_file(path, all));
  Series s(16, 8);
  std::string error;
  ASSERT_TRUE(s.open(path, &error));
  s.update(false);
  ASSERT_EQ(s.rows(), 600);
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  for (auto [a, b] : {std::pair<int64_t, int64_t>{0, 600}, {3, 5}, {1, 599}}) {
    Summary sum;
    EXPECT_FALSE(s.summarize(a, b, sum)) << a << ".." << b;
    EXPECT_EQ(sum.rows, 0);
  }
  for (int columns : {10, 1000}) {
    std::vector<Column> cols;
    EXPECT_FALSE(reduce_columns(s, 0, 600, columns, cols)) << columns;
    for (const Column& c : cols) EXPECT_EQ(c.rows, 0);
  }
}

}  // namespace
}  // namespace tivanview
