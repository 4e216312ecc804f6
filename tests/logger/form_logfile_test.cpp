// The log file rows: the exact 90-byte layout, whole rows only, and write
// errors that leave no partial row behind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "form_fixture.h"

namespace form_test {
namespace {

void write_row(FILE* f, int h, int m, int s, const uint8_t (&readings)[16], bool* ok = nullptr) {
  log_time(f, h, m, s);
  for (uint8_t r : readings) log_reading(f, r);
  const bool stored = log_end_row(f);
  if (ok != nullptr) *ok = stored;
}

using LogFileTest = FormFixture;

TEST_F(LogFileTest, RowsInTheExactLayout) {
  platform::install_machine(&fm);
  write_file("run.dta", "rows of an earlier run");
  FILE* f = log_open("run.dta");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(file_size("run.dta"), 0);  // emptied at once

  const uint8_t example[16] = {0, 12, 127, 128, 255, 64, 32, 16, 8, 4, 2, 1, 100, 200, 250, 99};
  bool ok = false;
  write_row(f, 9, 30, 5, example, &ok);
  EXPECT_TRUE(ok);
  const std::string row1 =
      "09 30 05  000  012  127  128  255  064  032  016  008  004  002  001  100  200  250  099"
      "\r\n";
  ASSERT_EQ(row1.size(), 90u);
  // Each row is in the file, whole, as soon as it is ended.
  EXPECT_EQ(file_bytes("run.dta"), row1);

  const uint8_t edges[16] = {255, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
  write_row(f, 7, 5, 9, edges, &ok);
  EXPECT_TRUE(ok);
  const std::string bytes = file_bytes("run.dta");
  ASSERT_EQ(bytes.size(), 180u);
  EXPECT_EQ(bytes.substr(90, 23), "07 05 09  255  000  007");
  EXPECT_EQ(bytes.substr(173), "  255\r\n");
  std::fclose(f);
}

TEST_F(LogFileTest, FullDeviceReportsEveryRow) {
  platform::install_machine(&fm);
  FILE* f = log_open("/dev/full");
  ASSERT_NE(f, nullptr);
  const uint8_t zeros[16] = {};
  for (int i = 0; i < 3; ++i) {
    bool ok = true;
    write_row(f, 10, 0, i, zeros, &ok);
    EXPECT_FALSE(ok) << i;
  }
  std::fclose(f);
}

// A row that only partly fits is cut off again: the file holds whole rows,
// and the rows after it are still written once there is room.
TEST_F(LogFileTest, PartialRowIsRemoved) {
  platform::install_machine(&fm);
  FILE* f = log_open("part.dta");
  ASSERT_NE(f, nullptr);
  const uint8_t zeros[16] = {};
  bool ok = false;
  write_row(f, 10, 0, 0, zeros, &ok);
  ASSERT_TRUE(ok);

  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 135;  // room for half of the second row
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  write_row(f, 10, 0, 1, zeros, &ok);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(file_size("part.dta"), 90);

  write_row(f, 10, 0, 2, zeros, &ok);
  EXPECT_TRUE(ok);
  const std::string bytes = file_bytes("part.dta");
  ASSERT_EQ(bytes.size(), 180u);
  EXPECT_EQ(bytes.substr(90, 8), "10 00 02");
  std::fclose(f);
}

TEST_F(LogFileTest, OpenFailsForANameThatCannotBeCreated) {
  platform::install_machine(&fm);
  EXPECT_EQ(log_open("nodir/x.dta"), nullptr);
  EXPECT_EQ(log_open(""), nullptr);
  // A FIFO nobody reads would block the open for ever.
  ASSERT_EQ(::mkfifo("pipe.dta", 0600), 0);
  EXPECT_EQ(log_open("pipe.dta"), nullptr);
}

}  // namespace
}  // namespace form_test
