// The replay card: which rows of a log file it plays when, and the files it
// refuses.
#include "tivand/replay_card.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tivand/card_options.h"

namespace {

using tivand::ReplayCard;
using tivand::ReplayPace;
using tivand::TriggerMode;

constexpr int64_t kSecond = 1'000'000;
constexpr int64_t kDay = 86'400 * kSecond;
constexpr int64_t kMidnight = int64_t{20'000} * kDay;  // a local midnight

int64_t at(int h, int m, int s) {
  return kMidnight + ((h * 60 + m) * 60 + s) * kSecond;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A log row of the given time whose readings are `first` then first+1, ...
std::string row(int h, int m, int s, int first) {
  char buf[100];
  int n = std::snprintf(buf, sizeof buf, "%02d %02d %02d", h, m, s);
  for (int c = 0; c < 16; ++c)
    n += std::snprintf(buf + n, sizeof buf - n, "  %03d", (first + c) % 256);
  std::snprintf(buf + n, sizeof buf - n, "\r\n");
  return buf;
}

std::unique_ptr<ReplayCard> card_of(const std::string& text, ReplayPace pace) {
  std::vector<tivand::ReplayRow> rows;
  std::string why;
  EXPECT_TRUE(tivand::parse_replay_rows(text, &rows, &why)) << why;
  return std::make_unique<ReplayCard>("test.dta", rows, pace, TriggerMode::kOff);
}

// A log of two days: the first read's day plays its first day, the next
// day its second, and round again; every row, the second 09:30:07 too, is
// played in its turn.
TEST(ReplayCard, PlaysTheRowOfTheTimeOfDayOneLoggedDayADay) {
  auto card = card_of(row(9, 30, 5, 10) + row(9, 30, 7, 20) + row(12, 0, 0, 40) +
                          row(23, 59, 59, 200) + row(0, 0, 10, 50) + row(9, 30, 7, 30),
                      ReplayPace::kTimeOfDay);
  struct Case {
    int64_t t;
    int want;  // channel 0
  } cases[] = {
      {at(9, 30, 5), 10},
      {at(9, 30, 5) + 999'999, 10},
      {at(9, 30, 6), 10},  // no row: the latest before it
      {at(9, 30, 7), 20},
      {at(11, 59, 59), 20},
      {at(12, 0, 0), 40},
      {at(23, 59, 59), 200},
      {at(0, 0, 0) + kDay, 200},  // the second day, before its first row
      {at(0, 0, 10) + kDay, 50},
      {at(9, 30, 7) + kDay, 30},
      {at(23, 0, 0) + kDay, 30},
      {at(9, 30, 4) + 2 * kDay, 30},  // the first day again: before its first row, the log's last
      {at(9, 30, 5) + 2 * kDay, 10},
      {at(9, 0, 0) + 3 * kDay, 50},
      {at(12, 0, 0) - kDay, 30},  // a clock set back a day: the second day
  };
  for (const Case& c : cases) EXPECT_EQ(card->read(0, c.t), c.want) << (c.t - kMidnight) / kSecond;
  EXPECT_EQ(card->read(15, at(12, 0, 0)), 55);
  EXPECT_TRUE(contains(card->status_detail(), "6 rows, pace time, 2 days, last row 3 (12 00 00)"))
      << card->status_detail();
  // One day of rows plays every day.
  auto one_day = card_of(row(8, 0, 0, 1) + row(17, 0, 0, 2), ReplayPace::kTimeOfDay);
  EXPECT_EQ(one_day->read(0, at(9, 0, 0)), 1);
  EXPECT_EQ(one_day->read(0, at(9, 0, 0) + 5 * kDay), 1);
  EXPECT_EQ(one_day->read(0, at(7, 0, 0) + 6 * kDay), 2);
}

TEST(ReplayCard, RowsPaceStepsOneRowASecondAndLoops) {
  auto card = card_of(row(8, 0, 0, 1) + row(8, 0, 0, 2) + row(8, 0, 10, 3), ReplayPace::kRows);
  const int64_t start = at(15, 0, 0) + 300'000;
  const int want[] = {1, 1, 2, 3, 1, 2};
  const int64_t times[] = {start,
                           start + 600'000,
                           start + kSecond,
                           start + 2 * kSecond,
                           start + 3 * kSecond,
                           start + 4 * kSecond};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(card->read(0, times[i]), want[i]) << i;
}

TEST(ReplayCard, RefusesAFileThatIsNotWholeRowsNamingTheFirstBadLine) {
  const std::string good = row(10, 0, 0, 0);
  std::string bad_reading = row(10, 0, 2, 0);
  bad_reading.replace(8 + 5 * 3 + 2, 3, "256");
  std::string lf_only = row(10, 0, 1, 0);
  lf_only.erase(88, 1);
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {"", "has no rows"},
      {good + good.substr(0, 89), "line 2 is 89 bytes with no line end"},
      {good + lf_only, "line 2 is 89 bytes, not 90"},
      {good + good + bad_reading, "line 3 reading 3 is not"},
      {"24 00 00" + good.substr(8), "line 1 does not start with a time of day"},
      {good.substr(0, 88) + " \n", "line 1 does not end in CR LF"},
      {good + "\r\n", "line 2 is 2 bytes"},
  };
  for (const Case& c : cases) {
    std::vector<tivand::ReplayRow> rows;
    std::string why;
    EXPECT_FALSE(tivand::parse_replay_rows(c.text, &rows, &why)) << c.says;
    EXPECT_TRUE(contains(why, c.says)) << why;
  }
}

TEST(ReplayCard, LoadsFromAFileThroughTheCardOptions) {
  char tmpl[] = "/tmp/tivan-replay-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string path = tmpl;
  std::ofstream(path, std::ios::binary) << row(6, 0, 0, 100) << row(6, 0, 1, 101);
  tivand::CardOptions o;
  std::string why;
  ASSERT_TRUE(tivand::parse_card_option("--card", "replay:" + path, &o, &why));
  ASSERT_TRUE(tivand::parse_card_option("--replay-pace", "rows", &o, &why));
  auto card = tivand::make_card(o, &why);
  ASSERT_TRUE(card) << why;
  EXPECT_EQ(card->describe(), "replay:" + path);
  EXPECT_EQ(card->read(2, at(1, 0, 0)), 102);
  EXPECT_EQ(card->read(2, at(1, 0, 1)), 103);

  std::ofstream(path, std::ios::binary | std::ios::app) << "garbage\r\n";
  EXPECT_FALSE(tivand::make_card(o, &why));
  EXPECT_TRUE(contains(why, "replay file " + path + ": line 3 is 9 bytes")) << why;
  o.card = "replay:" + path + ".none";
  EXPECT_FALSE(tivand::make_card(o, &why));
  EXPECT_TRUE(contains(why, "cannot read replay file")) << why;
  std::filesystem::remove(path);
}

// What is not a regular file is refused before a byte is read: a device
// that reads without end, a FIFO with no writer. A large file that is not
// rows is refused at its first line, without being held.
TEST(ReplayCard, RefusesSpecialFilesAndNeverHoldsMoreThanTheFile) {
  char tmpl[] = "/tmp/tivan-replay-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = tmpl;
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), dir + "/fifo"}) {
    std::string why;
    EXPECT_FALSE(ReplayCard::open(path, ReplayPace::kRows, TriggerMode::kOff, &why)) << path;
    EXPECT_TRUE(contains(why, "replay file " + path + " is not a regular file")) << why;
  }
  const std::string sparse = dir + "/sparse.dta";
  { std::ofstream(sparse) << row(1, 0, 0, 0); }
  ASSERT_EQ(truncate(sparse.c_str(), int64_t{2} << 30), 0);  // 2 GB, all but 90 bytes a hole
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  std::string why;
  EXPECT_FALSE(ReplayCard::open(sparse, ReplayPace::kRows, TriggerMode::kOff, &why));
  getrusage(RUSAGE_SELF, &after);
  EXPECT_TRUE(contains(why, "line 2 is longer than 90 bytes")) << why;
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kB";
  std::filesystem::remove_all(dir);
}

}  // namespace
