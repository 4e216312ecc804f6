// The opener of a file that must be regular: a FIFO at the path is refused
// without ever being opened (an open is seen through inotify), a regular
// file is opened, a missing one says its errno.
#include "contract/regular_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Whether the path was opened since the watch was set (IN_OPEN).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN), 0) << path;
  }
  bool opened() {
    alignas(inotify_event) char buf[4096];
    return ::read(fd_.get(), buf, sizeof buf) > 0;
  }

 private:
  contract::UniqueFd fd_;
};

TEST(RegularFile, AFifoIsRefusedUnopenedAndAFileIsOpened) {
  char tmpl[] = "/tmp/tivanregular.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string fifo = dir + "/fifo", file = dir + "/file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(file) << "1";

  OpenWatch fifo_watch(fifo);
  int err = 0;
  struct stat st {};
  EXPECT_FALSE(contract::open_regular(fifo, &err, &st));
  EXPECT_EQ(err, contract::kNotRegularFile);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_FALSE(fifo_watch.opened());

  OpenWatch file_watch(file);
  err = 0;
  contract::UniqueFd fd = contract::open_regular(file, &err, &st);
  ASSERT_TRUE(fd);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(file_watch.opened());  // the watch does see opens
  char c = 0;
  EXPECT_EQ(::read(fd.get(), &c, 1), 1);
  EXPECT_EQ(c, '1');

  EXPECT_FALSE(contract::open_regular(dir + "/missing", &err));
  EXPECT_EQ(err, ENOENT);
  std::filesystem::remove_all(dir);
}

}  // namespace
