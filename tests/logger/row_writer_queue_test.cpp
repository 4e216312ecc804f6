// The row writer's queue shared by several files: a failure of one file is
// never lost behind a full queue, and the count of queued rows is read
// safely while the writer's thread takes rows off (run under the race
// detector too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/row_writer.h"
#include "tests/support/wait_until.h"

namespace {

using platform::RowWriter;

// A disk whose writes to one descriptor fail, and whose syncs wait while it
// is stalled.
class OneBadFile : public platform::RowCalls {
 public:
  explicit OneBadFile(int bad) : bad_(bad) {}
  void stall(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    stalled_ = on;
    cv_.notify_all();
  }
  bool sync_waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
  }
  ssize_t write(int fd, const void* buf, size_t len) override {
    if (fd == bad_) {
      errno = EIO;
      return -1;
    }
    return RowCalls::write(fd, buf, len);
  }
  int fdatasync(int fd) override {
    std::unique_lock<std::mutex> lock(m_);
    waiting_ = stalled_;
    cv_.wait(lock, [&] { return !stalled_; });
    waiting_ = false;
    lock.unlock();
    return RowCalls::fdatasync(fd);
  }

 private:
  int bad_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stalled_ = false, waiting_ = false;
};

class RowQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivanqueue.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int i = 0; i < 2; ++i) {
      const std::string path = dir_ + "/" + std::to_string(i) + ".dta";
      fd_[i] = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd_[i], 0);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  const std::string row_ = std::string(88, 'r') + "\r\n";
  std::string dir_;
  int fd_[2] = {-1, -1};
};

// A file's failed row, still to be reported when its next row finds the
// queue full of another file's rows: the failure is told first, the full
// queue by the row after.
TEST_F(RowQueueTest, AnEarlierFailureIsToldBeforeAFullQueue) {
  OneBadFile disk(fd_[0]);
  RowWriter writer(disk, 2);
  EXPECT_EQ(writer.append(fd_[0], row_.data(), row_.size()), 0);
  ASSERT_TRUE(writer.drain(10000000));
  disk.stall(true);
  EXPECT_EQ(writer.append(fd_[1], row_.data(), row_.size()), 0);
  ASSERT_TRUE(tivan_test::wait_until([&] { return disk.sync_waiting(); }, 10000));
  EXPECT_EQ(writer.append(fd_[1], row_.data(), row_.size()), 0);
  EXPECT_EQ(writer.append(fd_[0], row_.data(), row_.size()), EIO);
  EXPECT_EQ(writer.append(fd_[0], row_.data(), row_.size()), platform::kQueueFull);
  disk.stall(false);
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(writer.close(fd_[0], 10000000), 0);
  EXPECT_EQ(writer.close(fd_[1], 10000000), 0);
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/1.dta"), 2 * row_.size());
}

// The count read while the writer's thread takes the rows off: it only
// falls, and reaches 0 once every row is stored.
TEST_F(RowQueueTest, TheQueuedRowsAreCountedWhileTheyAreStored) {
  OneBadFile disk(-1);
  RowWriter writer(disk, 64);
  constexpr size_t kRows = 40;
  for (size_t i = 0; i < kRows; ++i) ASSERT_EQ(writer.append(fd_[1], row_.data(), row_.size()), 0);
  size_t last = kRows;
  ASSERT_TRUE(tivan_test::wait_until(
      [&] {
        const size_t now = writer.rows_queued();
        EXPECT_LE(now, last);
        last = now;
        return now == 0;
      },
      20000));
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/1.dta"), kRows * row_.size());
  EXPECT_EQ(writer.close(fd_[1], 10000000), 0);
  EXPECT_EQ(writer.close(fd_[0], 10000000), 0);
  ASSERT_TRUE(writer.drain(10000000));
}

}  // namespace
