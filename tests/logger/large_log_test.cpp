// A log past 2 GiB (a year of rows at one a second) and a date past January
// 2038: the logger's file unit writes it, the viewer's and tivanpub's
// follower open and read it. On 32-bit targets both need 64-bit file offsets
// and time in the build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "viewer/follow.h"

namespace {

namespace files = platform::files;

class LargeLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivanlarge.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(LargeLog, ARowPast2GiBIsWrittenFollowedAndOpened) {
  static_assert(sizeof(off_t) == 8, "64-bit file offsets");
  const std::string path = dir_ + "/year.dta";
  const platform::FileOpen f = files::create(path.c_str());
  ASSERT_GE(f.fd, 0) << std::strerror(f.error);
  // A year of rows, as a hole the file system does not store.
  const off_t year = off_t{31'536'000} * 90;
  ASSERT_EQ(::ftruncate(f.fd, year), 0) << std::strerror(errno);
  ASSERT_EQ(::lseek(f.fd, 0, SEEK_END), year);
  const std::string row = "23:59:59" + std::string(80, '1') + "\r\n";
  EXPECT_EQ(files::append(f.fd, row.data(), row.size()), 0);
  EXPECT_EQ(files::close(f.fd), 0);

  std::string why;
  contract::UniqueFd in = follow::open_log_file(path, &why);
  ASSERT_TRUE(in) << why;
  struct stat st {};
  ASSERT_EQ(::fstat(in.get(), &st), 0) << std::strerror(errno);
  EXPECT_EQ(st.st_size, year + 90);
  char back[100] = {};
  size_t got = 0;
  ASSERT_TRUE(follow::read_at(in.get(), year, back, sizeof back, &got)) << std::strerror(errno);
  EXPECT_EQ(std::string(back, got), row);
  // Grown, not started over: the first row (the hole's zeros) is still first.
  const char zeros[90] = {};
  EXPECT_FALSE(follow::started_over(in.get(), st.st_size, year, zeros));
  EXPECT_TRUE(follow::started_over(in.get(), st.st_size, year + 900, zeros));
}

// The file's time (the viewer dates a log by it when it has no start stamp)
// in 2040, stored and read back.
TEST_F(LargeLog, AFileTimePast2038IsStoredAndReadBack) {
  static_assert(sizeof(time_t) == 8, "64-bit time");
  const std::string path = dir_ + "/later.dta";
  const platform::FileOpen f = files::create(path.c_str());
  ASSERT_GE(f.fd, 0) << std::strerror(f.error);
  const time_t t2040 = time_t{2'224'670'400};  // 2040-06-30 12:00:00 UTC
  const timespec times[2] = {{t2040, 0}, {t2040, 500'000'000}};
  ASSERT_EQ(::futimens(f.fd, times), 0) << std::strerror(errno);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, t2040);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500'000'000);
  EXPECT_EQ(files::close(f.fd), 0);
}

}  // namespace
