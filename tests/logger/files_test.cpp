// The real file system unit on a temporary folder: safe creation and
// reopening, whole synced rows, rows cut back on every kind of failure, and
// the extended attribute.
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using platform::FileOpen;
using platform::FileProbe;
namespace files = platform::files;

// The system's calls, recorded in order, with faults on request.
class RecordingCalls : public platform::RowCalls {
 public:
  std::vector<std::string> log;
  size_t short_write = 0;  // the first write stores only this many bytes...
  int write_error = 0;     // ...and the next fails with this errno
  int sync_error = 0;
  int cut_error = 0;    // the cut back fails with this errno
  int cut_eintr = 0;    // ...or is interrupted this many times first
  int seek_error = 0;   // setting the offset fails with this errno
  int write_eintr = 0;  // the first writes are interrupted, this many
  ssize_t write(int fd, const void* buf, size_t len) override {
    log.push_back("write " + std::to_string(len));
    if (write_eintr > 0) {
      --write_eintr;
      errno = EINTR;
      return -1;
    }
    if (write_error != 0) {
      if (short_write > 0 && writes_++ == 0) return RowCalls::write(fd, buf, short_write);
      errno = write_error;
      return -1;
    }
    return RowCalls::write(fd, buf, len);
  }
  int fdatasync(int fd) override {
    log.push_back("sync");
    if (sync_error != 0) {
      errno = sync_error;
      return -1;
    }
    return RowCalls::fdatasync(fd);
  }
  int ftruncate(int fd, off_t length) override {
    log.push_back("cut " + std::to_string(length));
    if (cut_eintr > 0) {
      --cut_eintr;
      errno = EINTR;
      return -1;
    }
    if (cut_error != 0) {
      errno = cut_error;
      return -1;
    }
    return RowCalls::ftruncate(fd, length);
  }
  off_t lseek(int fd, off_t offset, int whence) override {
    if (whence == SEEK_SET && seek_error != 0) {
      errno = seek_error;
      return -1;
    }
    return RowCalls::lseek(fd, offset, whence);
  }

 private:
  int writes_ = 0;
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tivanfiles.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (int fd : open_) ::close(fd);
    std::filesystem::remove_all(dir_);
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(at(name), std::ios::binary) << bytes;
  }
  std::string bytes(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  int keep(const FileOpen& f) {
    if (f.fd >= 0) open_.push_back(f.fd);
    return f.fd;
  }

  std::string dir_;
  std::vector<int> open_;
};

const std::string kRow = std::string(88, '7') + "\r\n";

TEST_F(FilesTest, CreateMakesANewFileOnly) {
  const FileOpen made = files::create(at("new.dta").c_str());
  ASSERT_GE(keep(made), 0) << std::strerror(made.error);
  EXPECT_TRUE(std::filesystem::exists(at("new.dta")));

  // Anything under the name, a link included, makes it fail untouched.
  put("target", "precious");
  put("file.dta", "theirs");
  ASSERT_EQ(::symlink(at("target").c_str(), at("link.dta").c_str()), 0);
  ASSERT_EQ(::symlink(at("absent").c_str(), at("dangling.dta").c_str()), 0);
  for (const char* name : {"file.dta", "link.dta", "dangling.dta", "new.dta"}) {
    SCOPED_TRACE(name);
    const FileOpen f = files::create(at(name).c_str());
    EXPECT_EQ(keep(f), -1);
    EXPECT_EQ(f.error, EEXIST);
  }
  EXPECT_EQ(bytes("target"), "precious");
  EXPECT_EQ(bytes("file.dta"), "theirs");
  EXPECT_FALSE(std::filesystem::exists(at("absent")));
  EXPECT_EQ(files::create(at("nodir/x.dta").c_str()).error, ENOENT);
  EXPECT_EQ(files::create("").error, ENOENT);
}

TEST_F(FilesTest, ReopenEmptiesOnlyTheFileTheProbeFound) {
  put("old.dta", "old rows");
  const FileProbe found = files::probe(at("old.dta").c_str());
  ASSERT_TRUE(found.exists);
  const FileOpen f = files::reopen(at("old.dta").c_str(), found);
  ASSERT_GE(keep(f), 0) << std::strerror(f.error);
  EXPECT_EQ(bytes("old.dta"), "");
  EXPECT_FALSE(files::probe(at("none.dta").c_str()).exists);

  struct Case {
    const char* what;
    int error;
  } cases[] = {{"link", ELOOP}, {"replaced", ESTALE}, {"fifo", ENXIO}, {"gone", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    put("target", "precious");
    put("x.dta", "old rows");
    const FileProbe probe = files::probe(at("x.dta").c_str());
    std::filesystem::remove(at("x.dta"));
    const std::string what = c.what;
    if (what == "link") {
      ASSERT_EQ(::symlink(at("target").c_str(), at("x.dta").c_str()), 0);
    }
    if (what == "replaced") {
      ASSERT_EQ(::link(at("target").c_str(), at("x.dta").c_str()), 0);
    }
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(at("x.dta").c_str(), 0600), 0);
    }
    const FileOpen r = files::reopen(at("x.dta").c_str(), probe);
    EXPECT_EQ(keep(r), -1);
    EXPECT_EQ(r.error, c.error) << std::strerror(r.error);
    EXPECT_EQ(bytes("target"), "precious");
    std::filesystem::remove(at("x.dta"));
  }
}

// One logger a log: a log an unattended run goes on with is neither emptied
// nor joined by the form, nor does such a run join a log the form has open;
// the form can open again a file it still has open (closing it behind).
TEST_F(FilesTest, ALogAnotherRunHoldsIsLeftAlone) {
  std::string row = "12 00 00";
  for (int k = 0; k < 16; ++k) row += "  128";
  row += "\r\n";
  put("held.dta", row + row);
  const platform::LogResume theirs =
      files::resume(at("held.dta").c_str(), files::probe(at("held.dta").c_str()));
  ASSERT_GE(theirs.fd, 0) << std::strerror(theirs.error);
  open_.push_back(theirs.fd);
  const FileOpen mine = files::reopen(at("held.dta").c_str(), files::probe(at("held.dta").c_str()));
  EXPECT_EQ(keep(mine), -1);
  EXPECT_EQ(mine.error, EBUSY);
  EXPECT_EQ(bytes("held.dta"), row + row);
  EXPECT_EQ(files::resume(at("held.dta").c_str(), files::probe(at("held.dta").c_str())).error,
            EBUSY);

  ASSERT_GE(keep(files::create(at("form.dta").c_str())), 0);
  EXPECT_EQ(files::resume(at("form.dta").c_str(), files::probe(at("form.dta").c_str())).error,
            EBUSY);
  EXPECT_GE(keep(files::reopen(at("form.dta").c_str(), files::probe(at("form.dta").c_str()))), 0);
}

// Only a regular file is a log: a FIFO (with a reader that never reads, or
// none), a socket or a device is refused before it is opened, so that no
// write can hang on it.
TEST_F(FilesTest, ReopenRefusesAnythingButARegularFile) {
  ASSERT_EQ(::mkfifo(at("p.dta").c_str(), 0600), 0);
  const int reader = ::open(at("p.dta").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  open_.push_back(reader);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  open_.push_back(sock);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", at("s.dta").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (const std::string& name : {at("p.dta"), at("s.dta"), std::string("/dev/null")}) {
    SCOPED_TRACE(name);
    const FileProbe probe = files::probe(name.c_str());
    EXPECT_TRUE(probe.exists);
    EXPECT_FALSE(probe.regular);
    const FileOpen f = files::reopen(name.c_str(), probe);
    EXPECT_EQ(keep(f), -1);
    EXPECT_EQ(f.error, EINVAL);
  }
  // A regular file that a FIFO with a reader took the place of after the
  // probe: refused at once (as another file, or by its type where it got the
  // old file's number).
  put("q.dta", "rows");
  const FileProbe probe = files::probe(at("q.dta").c_str());
  EXPECT_TRUE(probe.regular);
  std::filesystem::remove(at("q.dta"));
  ASSERT_EQ(::mkfifo(at("q.dta").c_str(), 0600), 0);
  const int reader2 = ::open(at("q.dta").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader2, 0);
  open_.push_back(reader2);
  const FileOpen f = files::reopen(at("q.dta").c_str(), probe);
  EXPECT_EQ(keep(f), -1);
  EXPECT_TRUE(f.error == ESTALE || f.error == EINVAL) << std::strerror(f.error);
}

TEST_F(FilesTest, EachRowIsWrittenThenSynced) {
  const int fd = keep(files::create(at("run.dta").c_str()));
  ASSERT_GE(fd, 0);
  RecordingCalls calls;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(files::append(fd, kRow.data(), kRow.size(), calls), 0);
  EXPECT_EQ(calls.log,
            (std::vector<std::string>{"write 90", "sync", "write 90", "sync", "write 90", "sync"}));
  EXPECT_EQ(bytes("run.dta"), kRow + kRow + kRow);
  // The system's own calls store rows the same way.
  EXPECT_EQ(files::append(fd, kRow.data(), kRow.size()), 0);
  EXPECT_EQ(bytes("run.dta").size(), 4u * 90);
}

// Whatever fails, the file holds the rows before the failed one, whole, and
// the next row follows them directly.
TEST_F(FilesTest, FailedRowIsCutBack) {
  struct Case {
    const char* what;
    size_t short_write;
    int write_error, sync_error, result;
  } cases[] = {
      {"write fails", 0, EIO, 0, EIO},
      {"short write, then EFBIG", 40, EFBIG, 0, EFBIG},
      {"sync fails", 0, 0, EIO, EIO},
      {"disk full at sync", 0, 0, ENOSPC, ENOSPC},
      {"cannot be synced (a special file)", 0, 0, EINVAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(at("run.dta"));
    const int fd = keep(files::create(at("run.dta").c_str()));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(files::append(fd, kRow.data(), kRow.size()), 0);
    RecordingCalls calls;
    calls.short_write = c.short_write;
    calls.write_error = c.write_error;
    calls.sync_error = c.sync_error;
    EXPECT_EQ(files::append(fd, kRow.data(), kRow.size(), calls), c.result);
    EXPECT_EQ(bytes("run.dta").size(), c.result == 0 ? 180u : 90u);
    if (c.result != 0) {
      EXPECT_EQ(calls.log.back(), "cut 90");
    }
    const std::string next = "10" + kRow.substr(2);
    ASSERT_EQ(files::append(fd, next.data(), next.size()), 0);
    EXPECT_EQ(bytes("run.dta").substr(bytes("run.dta").size() - 90), next);
    EXPECT_EQ(bytes("run.dta").size() % 90, 0u);
  }
}

// A cut back that is interrupted is tried again; one that fails (the device
// is failing) still puts the offset back at the last whole row, so the next
// row covers the piece left and the rows stay in step.
TEST_F(FilesTest, FailedCutBackStillKeepsTheRowsInStep) {
  enum Fault { kInterrupted, kCutFails, kCutAndSeekFail };
  for (const Fault fault : {kInterrupted, kCutFails, kCutAndSeekFail}) {
    SCOPED_TRACE(fault == kInterrupted ? "cut back interrupted"
                 : fault == kCutFails  ? "cut back fails"
                                       : "cut back and the offset's return fail");
    std::filesystem::remove(at("run.dta"));
    const int fd = keep(files::create(at("run.dta").c_str()));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(files::append(fd, kRow.data(), kRow.size()), 0);
    RecordingCalls calls;
    calls.short_write = 40;
    calls.write_error = EIO;
    if (fault == kInterrupted) {
      calls.cut_eintr = 2;
    } else {
      calls.cut_error = EIO;
    }
    if (fault == kCutAndSeekFail) calls.seek_error = EIO;
    EXPECT_EQ(files::append(fd, kRow.data(), kRow.size(), calls), EIO);
    EXPECT_EQ(bytes("run.dta").size(), fault == kInterrupted ? 90u : 130u);
    const std::string next = "10" + kRow.substr(2);
    ASSERT_EQ(files::append(fd, next.data(), next.size()), 0);
    EXPECT_EQ(bytes("run.dta"), kRow + next);
  }
}

// Someone else empties the log while it is written (truncate -s 0): the
// next row lands at the new end, with no hole of NUL bytes before it,
// whether the file was made or emptied by the logger.
TEST_F(FilesTest, ARowAfterATruncationLeavesNoHole) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "created");
    std::filesystem::remove(at("run.dta"));
    int fd = keep(files::create(at("run.dta").c_str()));
    if (reopened)
      fd = keep(files::reopen(at("run.dta").c_str(), files::probe(at("run.dta").c_str())));
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(files::append(fd, kRow.data(), kRow.size()), 0);
    ASSERT_EQ(::truncate(at("run.dta").c_str(), 0), 0);
    const std::string next = "10" + kRow.substr(2);
    ASSERT_EQ(files::append(fd, next.data(), next.size()), 0);
    EXPECT_EQ(bytes("run.dta"), next);
    // A failed row after it is still cut back to the row before it.
    RecordingCalls calls;
    calls.short_write = 40;
    calls.write_error = EIO;
    EXPECT_EQ(files::append(fd, kRow.data(), kRow.size(), calls), EIO);
    EXPECT_EQ(bytes("run.dta"), next);
  }
}

// A write interrupted by a signal is a write to make again, not a failed row.
TEST_F(FilesTest, AnInterruptedWriteIsMadeAgain) {
  const int fd = keep(files::create(at("run.dta").c_str()));
  ASSERT_GE(fd, 0);
  RecordingCalls calls;
  calls.write_eintr = 2;
  EXPECT_EQ(files::append(fd, kRow.data(), kRow.size(), calls), 0);
  EXPECT_EQ(calls.log, (std::vector<std::string>{"write 90", "write 90", "write 90", "sync"}));
  EXPECT_EQ(bytes("run.dta"), kRow);
}

// The file size limit on a real file: part of the row fits, the rest fails
// with EFBIG (SIGXFSZ ignored, as the terminal machine does).
TEST_F(FilesTest, FileSizeLimitLeavesWholeRows) {
  const int fd = keep(files::create(at("part.dta").c_str()));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(files::append(fd, kRow.data(), kRow.size()), 0);
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 135;  // room for half of the second row
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const int error = files::append(fd, kRow.data(), kRow.size());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(error, EFBIG);
  EXPECT_EQ(bytes("part.dta"), kRow);
  EXPECT_EQ(files::append(fd, kRow.data(), kRow.size()), 0);
  EXPECT_EQ(bytes("part.dta"), kRow + kRow);
}

TEST_F(FilesTest, FullDeviceFailsEveryRow) {
  const FileOpen f{::open("/dev/full", O_WRONLY | O_CLOEXEC), 0};
  ASSERT_GE(keep(f), 0) << std::strerror(errno);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(files::append(f.fd, kRow.data(), kRow.size()), ENOSPC);
  EXPECT_EQ(files::close(f.fd), 0);
  open_.clear();
  EXPECT_EQ(files::close(f.fd), EBADF);
}

TEST_F(FilesTest, AttributeIsKeptOrReportedAsUnsupported) {
  const int fd = keep(files::create(at("a.dta").c_str()));
  ASSERT_GE(fd, 0);
  const int error = files::set_attribute(fd, "user.tivan.start", "2026-12-24T09:30:05+01:00");
  if (error == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
  ASSERT_EQ(error, 0) << std::strerror(error);
  char value[64] = {};
  EXPECT_EQ(::getxattr(at("a.dta").c_str(), "user.tivan.start", value, sizeof value), 25);
  EXPECT_STREQ(value, "2026-12-24T09:30:05+01:00");
  EXPECT_EQ(bytes("a.dta"), "");
  EXPECT_EQ(files::set_attribute(-1, "user.tivan.start", "x"), EBADF);
}

}  // namespace
