// The log file: the exact 90-byte row, and the form's safe opening in a
// folder that others can write to (links, a link or a file raced in between
// the existence test and the open, a FIFO), on the real file system.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "form_fixture.h"

namespace form_test {
namespace {

using platform::screen_text;

bool warning_shows() {
  return screen_text(8, 61, 9) == " Warning " && screen_text(10, 61, 11) == "File Exists";
}

bool write_row(LogFile f, int h, int m, int s, const uint8_t (&readings)[16]) {
  LogRow row;
  log_time(row, h, m, s);
  for (uint8_t r : readings) log_reading(row, r);
  return log_end_row(f, row);
}

using LogFileTest = FormFixture;

TEST_F(LogFileTest, RowsInTheExactLayout) {
  fm.real_files = false;
  fm.install();
  int error = 0;
  const LogFile f = log_create("run.dta", error);
  ASSERT_NE(f, kNoFile);

  const uint8_t example[16] = {0, 12, 127, 128, 255, 64, 32, 16, 8, 4, 2, 1, 100, 200, 250, 99};
  EXPECT_TRUE(write_row(f, 9, 30, 5, example));
  const std::string row1 =
      "09 30 05  000  012  127  128  255  064  032  016  008  004  002  001  100  200  250  099"
      "\r\n";
  ASSERT_EQ(row1.size(), 90u);
  // Each row is in the file, whole and synced, as soon as it is ended.
  EXPECT_EQ(fm.file_data("run.dta"), row1);
  EXPECT_EQ(fm.syncs, 1);

  const uint8_t edges[16] = {255, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
  EXPECT_TRUE(write_row(f, 7, 5, 9, edges));
  const std::string bytes = fm.file_data("run.dta");
  ASSERT_EQ(bytes.size(), 180u);
  EXPECT_EQ(bytes.substr(90, 23), "07 05 09  255  000  007");
  EXPECT_EQ(bytes.substr(173), "  255\r\n");
  log_close(f);
}

TEST_F(LogFileTest, AcceptedNameIsCreatedOrEmptiedAndStamped) {
  // The in-memory files keep the attribute whatever the disk under /tmp does.
  fm.real_files = false;
  fm.set_time(9, 30, 5, 0, 20811);
  fm.put_file("old.dta", "rows of an earlier run");
  run_logger("new.dta\r");
  EXPECT_EQ(editing_row(), kHoursRow);
  EXPECT_EQ(fm.file("new.dta")->attributes.at("user.tivan.start"), "2026-12-24T09:30:05+01:00");
  // No spans from the driver: stored empty, so that none of an earlier run stays.
  EXPECT_EQ(fm.file("new.dta")->attributes.at("user.tivan.range"), "");
  fm.driver_spans_text = "0:3.3,0:3.3";
  run_logger("old.dta\rA");
  EXPECT_EQ(fm.file("old.dta")->attributes.at("user.tivan.range"), "0:3.3,0:3.3");
  EXPECT_EQ(editing_row(), kHoursRow);
  EXPECT_EQ(fm.file_data("old.dta"), "");
  EXPECT_EQ(fm.file("old.dta")->attributes.count("user.tivan.start"), 1u);
  EXPECT_EQ(fm.open_count("old.dta"), 1);
}

// A name that is a link, planted by someone who can write to the folder:
// the warning comes, and after A the form says "File Error" and the link's
// target is left as it was.
TEST_F(LogFileTest, NameThatIsALinkIsNeverFollowed) {
  write_file("target", "precious");
  ASSERT_EQ(::symlink("target", "noname.dta"), 0);
  run_logger("\r");
  EXPECT_TRUE(warning_shows());
  run_logger("\rA");
  EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
  run_logger("\rAk");
  EXPECT_EQ(editing_row(), kNameRow);
  EXPECT_EQ(file_bytes("target"), "precious");
  // A link to a file that does not exist yet is not created through either.
  ASSERT_EQ(::symlink("made", "dangling.dta"), 0);
  run_logger("dangling.dta\rA");
  EXPECT_TRUE(error_box_shows("File Error"));
  EXPECT_EQ(file_size("made"), -1);
}

// A FIFO under the name, held open by someone who never reads, or a
// socket: the warning comes, and after A "File Error"; nothing is written.
TEST_F(LogFileTest, AFifoOrASocketIsNoLog) {
  ASSERT_EQ(::mkfifo("noname.dta", 0600), 0);
  const int reader = ::open("noname.dta", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  run_logger("\r");
  EXPECT_TRUE(warning_shows());
  run_logger("\rA");
  EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "sock.dta");
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  run_logger("sock.dta\rA");
  EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
  ::close(sock);
}

// Between the existence test and the open, someone puts a link (or a file)
// under the name.
TEST_F(LogFileTest, NameRacedInAfterTheTest) {
  write_file("target", "precious");
  struct Case {
    const char* what;
    bool link;
  } cases[] = {{"a link", true}, {"a file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clean_dir();
    write_file("target", "precious");
    int raced = 0;
    fm.before_open = [&](const std::string& name) {
      if (raced++ > 0) return;
      if (c.link) {
        ASSERT_EQ(::symlink("target", name.c_str()), 0);
      } else {
        write_file(name, "theirs");
      }
    };
    // The test found nothing; the creation finds the name taken: the warning
    // comes after all, and any key but A leaves what is there untouched.
    run_logger("\r");
    EXPECT_TRUE(warning_shows()) << platform::screen_dump();
    run_logger("\rx");
    EXPECT_EQ(editing_row(), kNameRow);
    EXPECT_EQ(file_bytes("target"), "precious");
    if (!c.link) {
      EXPECT_EQ(file_bytes("noname.dta"), "theirs");
    }
    // After A: the link gives "File Error"; the file is emptied and used.
    clean_dir();
    write_file("target", "precious");
    raced = 0;
    run_logger("\rA");
    if (c.link) {
      EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
    } else {
      EXPECT_EQ(editing_row(), kHoursRow);
      EXPECT_EQ(file_size("noname.dta"), 0);
    }
    EXPECT_EQ(file_bytes("target"), "precious");
  }
  fm.before_open = nullptr;
}

// The file found by the test is replaced, between the warning and the open,
// by a link or by another file: neither is emptied.
TEST_F(LogFileTest, FileReplacedAfterTheWarningIsNotTouched) {
  struct Case {
    const char* what;
    bool link;
  } cases[] = {{"by a link", true}, {"by another file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clean_dir();
    write_file("target", "precious");
    write_file("noname.dta", "old rows");
    fm.before_open = [&](const std::string& name) {
      ASSERT_EQ(::rename(name.c_str(), "moved.dta"), 0);
      if (c.link) {
        ASSERT_EQ(::symlink("target", name.c_str()), 0);
      } else {
        ASSERT_EQ(::link("target", name.c_str()), 0);
      }
    };
    run_logger("\rA");
    EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
    EXPECT_EQ(file_bytes("target"), "precious");
    EXPECT_EQ(file_bytes("moved.dta"), "old rows");
  }
  fm.before_open = nullptr;
}

TEST_F(LogFileTest, FifoWithoutAReaderIsAFileErrorAndNoHang) {
  ASSERT_EQ(::mkfifo("pipe.dta", 0600), 0);
  run_logger("pipe.dta\rA");
  EXPECT_TRUE(error_box_shows("File Error")) << platform::screen_dump();
}

// On a real disk with user attributes, the form stamps the file; the bytes
// stay empty. Where /tmp keeps no user attributes, nothing is stored and no
// error is shown.
TEST_F(LogFileTest, RealFileCarriesTheStartInItsAttribute) {
  run_logger("\r");
  EXPECT_EQ(editing_row(), kHoursRow);
  EXPECT_EQ(file_size("noname.dta"), 0);
  char value[64] = {};
  const ssize_t n = ::getxattr("noname.dta", "user.tivan.start", value, sizeof value - 1);
  if (n < 0) {
    EXPECT_TRUE(errno == ENOTSUP || errno == ENODATA) << std::strerror(errno);
    GTEST_SKIP() << "no user attributes here";
  }
  EXPECT_EQ(n, 25);
  EXPECT_EQ(std::string(value, 10), "2024-10-04");
  EXPECT_EQ(std::string(value + 10, 9), "T10:00:00");
}

}  // namespace
}  // namespace form_test
