// The row writer on a real file with a disk of our own making: syncs that
// stall until released, rows that fail. Handing a row over never waits for
// the disk; rows land in order, failures are reported once by the next hand
// over, a full queue drops the row and says so.
#include "platform/row_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/wait_until.h"

namespace {

using platform::RowWriter;

// A disk whose syncs wait while it is stalled, and whose writes (to one
// descriptor, or to all) fail with write_error while that is set.
class StallingCalls : public platform::RowCalls {
 public:
  void stall(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    stalled_ = on;
    cv_.notify_all();
  }
  void fail_writes(int error, int only_fd = -1) {
    std::lock_guard<std::mutex> lock(m_);
    write_error_ = error;
    failing_fd_ = only_fd;
  }
  // Whether a sync is waiting in the stall now.
  bool sync_waiting() {
    std::lock_guard<std::mutex> lock(m_);
    return waiting_;
  }
  ssize_t write(int fd, const void* buf, size_t len) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (write_error_ != 0 && (failing_fd_ < 0 || fd == failing_fd_)) {
        errno = write_error_;
        return -1;
      }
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
  std::mutex m_;
  std::condition_variable cv_;
  bool stalled_ = false, waiting_ = false;
  int write_error_ = 0;
  int failing_fd_ = -1;
};

class RowWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivanwriter.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fd_ = ::open((dir_ + "/w.dta").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string bytes() const {
    std::ifstream in(dir_ + "/w.dta", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::string row(char c) { return std::string(88, c) + "\r\n"; }
  std::string dir_;
  int fd_ = -1;
  StallingCalls disk_;
};

TEST_F(RowWriterTest, AStalledSyncHoldsUpNothingAndTheRowsLandInOrder) {
  RowWriter writer(disk_, 3);
  disk_.stall(true);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(writer.append(fd_, row('a').data(), 90), 0);
  ASSERT_TRUE(tivan_test::wait_until([&] { return disk_.sync_waiting(); }, 10000));
  // Three rows queued, the first of them at the disk: the fourth finds the
  // queue full.
  for (char c : {'b', 'c'}) EXPECT_EQ(writer.append(fd_, row(c).data(), 90), 0) << c;
  EXPECT_EQ(writer.append(fd_, row('d').data(), 90), platform::kQueueFull);
  // The close waits its short time only and hands the closing over.
  EXPECT_EQ(writer.close(fd_, 50000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_FALSE(writer.drain(0));
  EXPECT_EQ(writer.rows_queued(), 3u);  // what an end now would lose, and say
  disk_.stall(false);
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(bytes(), row('a') + row('b') + row('c'));
  EXPECT_EQ(::fcntl(fd_, F_GETFD), -1);  // closed by the writer
}

TEST_F(RowWriterTest, AFailedRowIsReportedOnceByTheNextHandOverOrTheClose) {
  RowWriter writer(disk_);
  EXPECT_EQ(writer.append(fd_, row('a').data(), 90), 0);
  ASSERT_TRUE(writer.drain(10000000));
  disk_.fail_writes(ENOSPC);
  EXPECT_EQ(writer.append(fd_, row('b').data(), 90), 0);  // not known yet
  ASSERT_TRUE(writer.drain(10000000));
  disk_.fail_writes(0);
  EXPECT_EQ(writer.append(fd_, row('c').data(), 90), ENOSPC);
  EXPECT_EQ(writer.append(fd_, row('d').data(), 90), 0);  // reported once
  ASSERT_TRUE(writer.drain(10000000));
  disk_.fail_writes(EIO);
  EXPECT_EQ(writer.append(fd_, row('e').data(), 90), 0);
  EXPECT_EQ(writer.close(fd_, 10000000), EIO);  // the close waits and hears of it
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(bytes(), row('a') + row('c') + row('d'));
}

// A new run on the same file while the last rows of the one before still
// wait for the disk: they land first, then the file is emptied for the new
// run's rows, never the other way round.
TEST_F(RowWriterTest, EmptyingAReopenedFileKeepsItsPlaceAfterTheRowsBefore) {
  RowWriter writer(disk_);
  disk_.stall(true);
  EXPECT_EQ(writer.append(fd_, row('a').data(), 90), 0);
  EXPECT_EQ(writer.append(fd_, row('b').data(), 90), 0);
  EXPECT_EQ(writer.close(fd_, 0), 0);
  const int again = ::open((dir_ + "/w.dta").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  writer.empty(again);
  EXPECT_EQ(writer.append(again, row('c').data(), 90), 0);
  disk_.stall(false);
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(bytes(), row('c'));
  EXPECT_EQ(writer.close(again, 10000000), 0);
}

// The queue is shared by the files: a file's failed row, still to be
// reported when its next row finds the queue full of another file's rows,
// is told first, the full queue by the row after.
TEST_F(RowWriterTest, AnEarlierFailureIsToldBeforeAFullQueue) {
  const int other =
      ::open((dir_ + "/o.dta").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  RowWriter writer(disk_, 2);
  disk_.fail_writes(EIO, fd_);
  EXPECT_EQ(writer.append(fd_, row('a').data(), 90), 0);
  ASSERT_TRUE(writer.drain(10000000));
  disk_.stall(true);
  EXPECT_EQ(writer.append(other, row('b').data(), 90), 0);
  ASSERT_TRUE(tivan_test::wait_until([&] { return disk_.sync_waiting(); }, 10000));
  EXPECT_EQ(writer.append(other, row('c').data(), 90), 0);
  EXPECT_EQ(writer.append(fd_, row('d').data(), 90), EIO);
  EXPECT_EQ(writer.append(fd_, row('e').data(), 90), platform::kQueueFull);
  disk_.stall(false);
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(writer.close(fd_, 10000000), 0);
  EXPECT_EQ(writer.close(other, 10000000), 0);
  ASSERT_TRUE(writer.drain(10000000));
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/o.dta"), 2 * 90u);
}

// The count read while the writer's thread takes the rows off (a race the
// ThreadSanitizer build sees): it only falls, and reaches 0 once every row
// is stored.
TEST_F(RowWriterTest, TheQueuedRowsAreCountedWhileTheyAreStored) {
  RowWriter writer(disk_, 64);
  constexpr size_t kRows = 40;
  for (size_t i = 0; i < kRows; ++i) ASSERT_EQ(writer.append(fd_, row('r').data(), 90), 0);
  size_t last = kRows;
  ASSERT_TRUE(tivan_test::wait_until(
      [&] {
        const size_t now = writer.rows_queued();
        EXPECT_LE(now, last);
        last = now;
        return now == 0;
      },
      20000));
  EXPECT_EQ(bytes().size(), kRows * 90);
  EXPECT_EQ(writer.close(fd_, 10000000), 0);
  ASSERT_TRUE(writer.drain(10000000));
}

}  // namespace
