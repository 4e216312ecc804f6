// The driver daemon as the programs and the user meet it: the register
// protocol over the real socket, the command line, and who may connect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "contract/driver_socket.h"
#include "contract/protocol.h"
#include "tests/support/tivand_process.h"

namespace {

using tivan_test::TempRuntimeDir;
using tivan_test::TivandProcess;

const char kFixed[] = "fixed:0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255";
const uint8_t kFixedValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A plain SEQPACKET connection, without the client library's checks.
int raw_connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class Protocol : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drv.started()) << drv.log();
    setenv("XDG_RUNTIME_DIR", drv.runtime_dir().c_str(), 1);
    std::string why;
    conn = ipc::connect_to(ipc::Endpoint::kDriver, 5000, &why);
    ASSERT_TRUE(conn) << why;
    fd = conn.get();
  }
  // Makes one call; the registers as the driver left them.
  std::vector<uint16_t> call(std::vector<uint16_t> r) {
    EXPECT_EQ(ipc::call(fd, r.data(), 5000), ipc::CallStatus::kAnswered);
    return r;
  }
  TivandProcess drv{{"--card", kFixed, "--trigger", "on"}};
  contract::UniqueFd conn;
  int fd = -1;
};

TEST_F(Protocol, PresenceAddressAndReads) {
  auto r = call({kTivanPresence, 0x1111, 0x2222, kDriverSignature, 5, 6, 7, 8});
  // An answered call clears the carry flag and leaves the other flag bits.
  EXPECT_EQ(r, (std::vector<uint16_t>{kTivanPresence, 0x0100, kDriverSignature, kDriverSignature, 5,
                                      6, 6, 8}));

  std::vector<uint16_t> address = {kTivanSetAddress, 0x0500, 9, kDriverSignature, 1, 2, 3, 4};
  EXPECT_EQ(call(address),
            (std::vector<uint16_t>{kTivanSetAddress, 0x0500, 9, kDriverSignature, 1, 2, 2, 4}));

  for (uint16_t ch = 0; ch < 16; ++ch) {
    // BH is no part of the channel; CH stays.
    const uint16_t bx = static_cast<uint16_t>(0xAB00 | ch);
    r = call({kTivanRead, bx, 0xCD77, kDriverSignature, 0, 0, 0, 0});
    EXPECT_EQ(r[2], 0xCD00 | kFixedValues[ch]) << ch;
    EXPECT_EQ(r[1], bx) << ch;
    EXPECT_EQ(r[kRegCflag], 0) << ch;
  }
  // A channel above 15 has no reading: the call comes back as sent, carry set.
  for (uint16_t bl : {16, 0x13, 255}) {
    r = call({kTivanRead, bl, 0xCD77, kDriverSignature, 0, 0, 0, 0});
    EXPECT_EQ(
        r, (std::vector<uint16_t>{kTivanRead, bl, 0xCD77, kDriverSignature, 0, 0, kCarryFlag, 0}))
        << bl;
  }
}

TEST_F(Protocol, TriggerFollowsSetTrigger) {
  const std::vector<uint16_t> q = {kTivanTrigger, 0x5555, 0, kDriverSignature, 0, 0, 0, 0};
  EXPECT_EQ(call(q)[1], 0);  // on
  std::string out;
  EXPECT_EQ(drv.run({"--set-trigger", "off"}, &out), 0) << out;
  EXPECT_EQ(call(q)[1], 1);
  EXPECT_EQ(drv.run({"--set-trigger", "on"}, &out), 0) << out;
  EXPECT_EQ(call(q)[1], 0);
  EXPECT_EQ(drv.run({"--set-trigger", "sometimes"}, &out), 2);
  EXPECT_TRUE(contains(out, "on, off or cycle")) << out;
  EXPECT_EQ(call(q)[1], 0);
}

TEST_F(Protocol, CallsNotForTheDriverComeBackUnchanged) {
  for (uint16_t ax : {kTivanPresence, kTivanSetAddress, kTivanRead, kTivanTrigger, uint16_t{7}}) {
    std::vector<uint16_t> r = {ax, 0x1234, 0x5678, 0x7A18, 1, 2, 3, 4};
    EXPECT_EQ(call(r), r) << ax;
  }
  std::vector<uint16_t> unknown = {0x0300, 1, 2, kDriverSignature, 3, 4, 5, 6};
  EXPECT_EQ(call(unknown), unknown);
}

// A frame of any other size than 16 bytes gets an answer all the same, so
// that its caller never waits for one: the whole words received, the rest
// zero, the carry flag set. The calls after it stay in step, and the status
// counts those frames and the reads of a channel above 15.
TEST_F(Protocol, BadFramesAreAnsweredWithTheCarryFlagAndCounted) {
  uint8_t junk[1000];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    size_t size, whole_words;
  } cases[] = {{0, 0}, {1, 0}, {15, 7}, {17, 8}, {32, 8}, {1000, 8}};
  for (const Case& c : cases) {
    ASSERT_EQ(send(fd, junk, c.size, MSG_NOSIGNAL), static_cast<ssize_t>(c.size)) << c.size;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << c.size << ": no answer";
    uint8_t answer[17];
    ASSERT_EQ(recv(fd, answer, sizeof answer, 0), 16) << c.size;
    uint16_t r[8];
    ipc::decode_frame(answer, r);
    for (size_t w = 0; w < 8; ++w) {
      uint16_t expected =
          w < c.whole_words ? static_cast<uint16_t>(junk[2 * w] | junk[2 * w + 1] << 8) : 0;
      if (w == kRegCflag) expected = kCarryFlag;
      EXPECT_EQ(r[w], expected) << c.size << " bytes, word " << w;
    }
  }
  auto r = call({kTivanRead, 16, 0, kDriverSignature, 0, 0, 0, 0});
  EXPECT_EQ(r[kRegCflag], kCarryFlag);
  // The next answer is the one to this call, and no other answer follows.
  r = call({kTivanRead, 15, 0, kDriverSignature, 0, 0, 0, 0});
  EXPECT_EQ(r[2], 255);
  uint8_t more[32];
  EXPECT_EQ(recv(fd, more, sizeof more, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);

  std::string out;
  EXPECT_EQ(drv.run({"--status"}, &out), 0);
  EXPECT_TRUE(contains(out, "bad frames 6, bad channels 1")) << out;
}

TEST_F(Protocol, ClientsAtOnceGetTheirOwnAnswers) {
  std::string why;
  contract::UniqueFd other_conn = ipc::connect_to(ipc::Endpoint::kDriver, 5000, &why);
  ASSERT_TRUE(other_conn) << why;
  const int other = other_conn.get();
  // Both calls are waiting before either answer is read.
  uint8_t a[16], b[16];
  uint16_t ra[8] = {kTivanRead, 4, 0, kDriverSignature, 0, 0, 0, 0};
  uint16_t rb[8] = {kTivanRead, 15, 0, kDriverSignature, 0, 0, 0, 0};
  ipc::encode_frame(ra, a);
  ipc::encode_frame(rb, b);
  ASSERT_EQ(send(fd, a, 16, 0), 16);
  ASSERT_EQ(send(other, b, 16, 0), 16);
  ASSERT_EQ(recv(other, b, 16, 0), 16);
  ASSERT_EQ(recv(fd, a, 16, 0), 16);
  ipc::decode_frame(a, ra);
  ipc::decode_frame(b, rb);
  EXPECT_EQ(ra[2], 4);
  EXPECT_EQ(rb[2], 255);
  other_conn.reset();

  // Many callers in parallel: every answer belongs to its own call.
  std::vector<std::thread> threads;
  std::vector<int> wrong(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([t, &wrong] {
      std::string conn_why;
      contract::UniqueFd c = ipc::connect_to(ipc::Endpoint::kDriver, 5000, &conn_why);
      for (int i = 0; i < 2000; ++i) {
        uint16_t ch = static_cast<uint16_t>((t + i) & 15);
        uint16_t r[8] = {kTivanRead,
                         ch,
                         static_cast<uint16_t>(i << 8),
                         kDriverSignature,
                         static_cast<uint16_t>(t),
                         static_cast<uint16_t>(i),
                         0,
                         0};
        if (ipc::call(c.get(), r, 5000) != ipc::CallStatus::kAnswered ||
            r[2] != ((i << 8 & 0xFF00) | kFixedValues[ch]) || r[4] != t || r[5] != i)
          ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

TEST_F(Protocol, ACallToADriverThatIsGoneFailsAtOnce) {
  drv.kill_hard();
  uint16_t r[8] = {kTivanRead, 1, 0, kDriverSignature, 0, 0, 0, 0};
  EXPECT_EQ(ipc::call(fd, r, 5000), ipc::CallStatus::kGone);
  EXPECT_EQ(r[2], 0);
}

// CPU time a process has used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 14; ++i) rest >> field;  // state .. cmajflt
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return utime + stime;
}

// More connections than the driver has descriptors for: it neither spins on
// the ones it cannot take nor leaves them hanging, and serves again once
// the flood is gone.
TEST(Flood, ConnectionsBeyondTheDescriptorLimit) {
  TivandProcess drv({"--card", "fixed:6"});
  ASSERT_TRUE(drv.started()) << drv.log();
  const rlimit low = {24, 24};
  ASSERT_EQ(prlimit(drv.pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

  std::vector<int> flood;
  for (int i = 0; i < 40; ++i) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, drv.socket_path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << i;
    flood.push_back(fd);
  }
  // The connections it had no room for are closed, not left waiting.
  const auto closed = [&flood] {
    int n = 0;
    for (int fd : flood) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP))) ++n;
    }
    return n;
  };
  EXPECT_TRUE(tivan_test::wait_until([&] { return closed() > 0; }, 5000));
  // With the flood still there, a second of its CPU time: it waits, it does
  // not spin.
  const long before = cpu_ticks(drv.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(cpu_ticks(drv.pid()) - before, sysconf(_SC_CLK_TCK) / 4) << "spins";

  // Until the driver has seen the flood hang up, a newcomer may still be
  // turned away as excess; within a few seconds it must be served.
  for (int fd : flood) close(fd);
  bool answered = false;
  for (int i = 0; i < 100 && !answered; ++i) {
    answered = tivan_test::driver_answers(drv.socket_path(), 1000);
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(answered);
}

// Idle connections up to the descriptor limit: the driver closes those idle
// longest to make room, and a program that keeps calling is still served.
TEST(Flood, IdleConnectionsMakeRoomForCallers) {
  TivandProcess drv({"--card", "fixed:6"});
  ASSERT_TRUE(drv.started()) << drv.log();
  const rlimit low = {64, 64};
  ASSERT_EQ(prlimit(drv.pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
  setenv("XDG_RUNTIME_DIR", drv.runtime_dir().c_str(), 1);
  std::string why;
  contract::UniqueFd busy = ipc::connect_to(ipc::Endpoint::kDriver, 2000, &why);
  ASSERT_TRUE(busy) << why;
  auto answered = [](int fd) {
    uint16_t r[8] = {kTivanRead, 3, 0, kDriverSignature, 0, 0, 0, 0};
    return ipc::call(fd, r, 5000) == ipc::CallStatus::kAnswered && r[2] == 6;
  };

  std::vector<contract::UniqueFd> idle;
  for (int i = 0; i < 200; ++i) {
    idle.emplace_back(raw_connect(drv.socket_path()));
    ASSERT_TRUE(idle.back()) << i;
    if (i % 10 == 0) {
      ASSERT_TRUE(answered(busy.get())) << "after " << i << " idle connections";
    }
  }
  EXPECT_TRUE(answered(idle.back().get()));  // the newest: kept
  pollfd p{idle.front().get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 5000), 1);  // the oldest: closed
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_TRUE(tivan_test::driver_answers(drv.socket_path(), 5000));  // a newcomer
}

// With every connection it has room for taken, the driver still has
// descriptors for its own work (a file to read, its sockets to bind again):
// connections never fill its table, and socket files removed meanwhile are
// bound again.
TEST(Flood, AtTheConnectionLimitDescriptorsAreKeptInReserve) {
  TivandProcess drv({"--card", "fixed:6"});
  ASSERT_TRUE(drv.started()) << drv.log();
  const rlimit low = {64, 64};
  ASSERT_EQ(prlimit(drv.pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
  std::vector<contract::UniqueFd> idle;
  for (int i = 0; i < 100; ++i) {
    idle.emplace_back(raw_connect(drv.socket_path()));
    ASSERT_TRUE(idle.back()) << i;
  }
  // At the limit: the oldest connections were closed to make room.
  pollfd p{idle.front().get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  // Once it has seen the new limit (it looks once a second), a newcomer
  // makes it close connections down to the limit less its reserve.
  const auto open_fds = [&drv] {
    size_t n = 0;
    std::error_code ec;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(drv.pid()) + "/fd", ec))
      ++n;
    return n;
  };
  EXPECT_TRUE(tivan_test::wait_until(
      [&] { return tivan_test::driver_answers(drv.socket_path(), 1000) && open_fds() <= 59; },
      5000))
      << open_fds() << " descriptors open of 64: none kept in reserve";

  unlink(drv.socket_path().c_str());
  unlink(drv.control_path().c_str());
  EXPECT_TRUE(tivan_test::wait_until(
      [&] { return tivan_test::driver_answers(drv.socket_path(), 500); }, 10000))
      << "not bound again";
  std::string out;
  EXPECT_EQ(drv.run({"--status"}, &out), 0) << out;
}

// ---- a driver that hangs, and files removed under a driver ----

// --unload waits for the driver's end (its connection closing) up to its
// limit (10 s; 2 s here, by TIVAND_UNLOAD_WAIT_MS): a driver that takes
// 1.2 s is waited for, one that never ends is reported.
TEST(Unload, WaitsUpToItsLimitForTheDriverToEnd) {
  struct Case {
    int close_after_ms;  // -1: never
    int status;
    const char* says;
  } const cases[] = {{1200, 0, "driver unloaded"}, {-1, 1, "did not end within 2 s"}};
  // Set before the threads start, for every tivand they run.
  ASSERT_EQ(setenv("TIVAND_UNLOAD_WAIT_MS", "2000", 1), 0);
  struct Unset {
    ~Unset() { unsetenv("TIVAND_UNLOAD_WAIT_MS"); }
  } unset;
  std::vector<std::future<void>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [c] {
      // A stand-in driver's control socket: it answers the request and ends
      // (closes) when the case says.
      TempRuntimeDir dir;
      const std::string folder = dir.path() + "/tivan";
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      contract::UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, (folder + "/ctl.sock").c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(listen(listener.get(), 4), 0);
      std::thread driver([&] {
        contract::UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        char buf[64];
        if (!conn || recv(conn.get(), buf, sizeof buf, 0) <= 0) return;
        send(conn.get(), "unloading", 9, MSG_NOSIGNAL);
        pollfd p{conn.get(), POLLIN, 0};
        poll(&p, 1, c.close_after_ms < 0 ? 8000 : c.close_after_ms);
      });
      const auto start = std::chrono::steady_clock::now();
      std::string out;
      const int status = tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--unload"}, &out);
      const auto took = std::chrono::steady_clock::now() - start;
      driver.join();
      EXPECT_EQ(status, c.status) << out;
      EXPECT_TRUE(contains(out, c.says)) << out;
      if (c.close_after_ms >= 0) {
        EXPECT_GE(took, std::chrono::milliseconds(c.close_after_ms));
      } else {
        EXPECT_GE(took, std::chrono::milliseconds(1900));
        EXPECT_LT(took, std::chrono::milliseconds(6000));  // a margin for a loaded machine
      }
    }));
  }
  for (auto& r : runs) r.get();
}

TEST(Hung, AStoppedDriverDoesNotHangTheCommands) {
  TivandProcess drv({"--card", "fixed:3"});
  ASSERT_TRUE(drv.started()) << drv.log();
  ASSERT_EQ(kill(drv.pid(), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{drv.pid()};

  // The commands at once: each gives up after its own timeout.
  struct Ran {
    int status;
    std::string out;
  };
  const std::vector<std::vector<std::string>> commands = {
      {"--status"}, {"--set-trigger", "on"}, {"--unload"}, {"--foreground"}};
  std::vector<std::future<Ran>> runs;
  for (const auto& args : commands)
    runs.push_back(std::async(std::launch::async, [&drv, args] {
      Ran r;
      r.status = drv.run(args, &r.out);
      return r;
    }));
  for (size_t i = 0; i < runs.size(); ++i) {
    const Ran r = runs[i].get();
    EXPECT_EQ(r.status, 1) << commands[i][0];
    EXPECT_TRUE(contains(
        r.out, commands[i][0] == "--foreground" ? "already loaded" : "the driver does not answer"))
        << r.out;
  }
  std::string out;

  // While a second load waits on the driver, an ending signal ends it.
  pid_t second = tivan_test::spawn_tivand(TIVAND_BIN, drv.runtime_dir(), {"--foreground"}, "");
  ASSERT_GT(second, 0);
  // Waiting: connected to the stopped driver to ask it for its status.
  EXPECT_TRUE(tivan_test::wait_until([&] { return tivan_test::holds_socket(second); }, 10000));
  kill(second, SIGTERM);
  EXPECT_EQ(tivan_test::wait_exit(second, 800), 128 + SIGTERM);
  if (tivan_test::wait_exit(second, 0) < 0) kill(second, SIGKILL), waitpid(second, nullptr, 0);

  // Resumed, the driver drops the requests given up on: it stays loaded
  // and its trigger input as it was.
  ASSERT_EQ(kill(drv.pid(), SIGCONT), 0);
  EXPECT_TRUE(tivan_test::driver_answers(drv.socket_path(), 5000));
  EXPECT_EQ(drv.wait_end(1500), -1) << "the unload given up on took effect";
  EXPECT_EQ(drv.run({"--status"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "trigger off")) << out;
}

TEST(Files, SocketFilesRemovedOrReplacedAreBoundAgain) {
  struct Case {
    const char* what;
    std::function<void(const TivandProcess&)> clean;
  } cases[] = {
      {"socket files removed",
       [](const TivandProcess& d) {
         unlink(d.socket_path().c_str());
         unlink(d.control_path().c_str());
       }},
      {"folder removed",
       [](const TivandProcess& d) { std::filesystem::remove_all(d.socket_dir()); }},
      {"socket file replaced",
       [](const TivandProcess& d) {
         unlink(d.socket_path().c_str());
         int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, d.socket_path().c_str(), sizeof addr.sun_path - 1);
         EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRuntimeDir dir;
    TivandProcess drv({"--card", "fixed:4"}, TIVAND_BIN, dir.path());
    ASSERT_TRUE(drv.started()) << drv.log();
    contract::UniqueFd before(raw_connect(drv.socket_path()));
    ASSERT_TRUE(before);
    c.clean(drv);

    bool answers = false;
    for (int i = 0; i < 60 && !answers; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answers = tivan_test::driver_answers(drv.socket_path(), 1000);
    }
    EXPECT_TRUE(answers) << "not bound again";
    uint16_t r[8] = {kTivanRead, 0, 0, kDriverSignature, 0, 0, 0, 0};
    EXPECT_EQ(ipc::call(before.get(), r, 5000), ipc::CallStatus::kAnswered);  // still served
    std::string out;
    EXPECT_EQ(drv.run({"--status"}, &out), 0) << out;
    EXPECT_EQ(drv.run({"--foreground"}, &out), 1);
    EXPECT_TRUE(contains(out, "already loaded")) << out;
    EXPECT_EQ(drv.run({"--unload"}, &out), 0) << out;
    EXPECT_EQ(drv.wait_end(10000), 0);
    EXPECT_FALSE(exists(drv.socket_path()));
    TivandProcess again({}, TIVAND_BIN, dir.path());
    EXPECT_TRUE(again.started()) << again.log();
  }
}

// A trigger file's change notifications wake the driver after every
// replacement of the file: its reopened watch may have the number of the
// old one, and is watched all the same.
TEST(Files, ATriggerFileReplacedAgainAndAgainIsStillWatched) {
  TempRuntimeDir dir;
  const std::string path = dir.path() + "/trigger";
  const auto put = [](const std::string& p, const char* v) {
    std::ofstream(p, std::ios::trunc) << v;
  };
  put(path, "0");
  TivandProcess drv({"--card", "fixed:4", "--trigger", "file:" + path}, TIVAND_BIN, dir.path());
  ASSERT_TRUE(drv.started()) << drv.log();
  contract::UniqueFd conn(raw_connect(drv.socket_path()));
  ASSERT_TRUE(conn);
  const auto query_on = [&] {
    uint16_t r[8] = {kTivanTrigger, 0, 0, kDriverSignature, 0, 0, 0, 0};
    return ipc::call(conn.get(), r, 5000) == ipc::CallStatus::kAnswered &&
           (r[kRegCflag] & kCarryFlag) == 0 && r[kRegBx] == 0;
  };
  const auto status_says = [&](const std::string& state) {
    std::string out;
    return drv.run({"--status"}, &out) == 0 && contains(out, path + ": " + state + ",");
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("replacement " + std::to_string(round + 1));
    put(path + ".new", "1");
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    // A query picks the new file up within a second.
    ASSERT_TRUE(tivan_test::wait_until(query_on, 3000));
    ASSERT_TRUE(status_says("on"));
    // Written in place, with no query: only its notification tells.
    put(path, "0");
    EXPECT_TRUE(tivan_test::wait_until([&] { return status_says("off"); }, 3000));
  }
}

// ---- the command line ----

TEST(Cli, StatusWithoutADriver) {
  TempRuntimeDir dir;
  std::string out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--status"}, &out), 1);
  EXPECT_TRUE(contains(out, "no driver loaded")) << out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--unload"}, &out), 1);
  EXPECT_TRUE(contains(out, "no driver loaded")) << out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--set-trigger", "on"}, &out), 1);
}

TEST(Cli, ForegroundDriverStatusSecondInstanceAndCleanEnd) {
  for (int sig : {SIGTERM, SIGINT}) {
    TivandProcess drv({"--card", "fixed:9"});
    ASSERT_TRUE(drv.started()) << drv.log();
    std::string out;
    EXPECT_EQ(drv.run({"--status"}, &out), 0);
    EXPECT_TRUE(contains(out, "driver loaded, version 1.0, card fixed:9,9,")) << out;
    EXPECT_TRUE(contains(out, "trigger off")) << out;

    EXPECT_EQ(drv.run({"--foreground"}, &out), 1);
    EXPECT_TRUE(contains(out, "already loaded")) << out;
    EXPECT_TRUE(tivan_test::driver_answers(drv.socket_path(), 5000));

    kill(drv.pid(), sig);
    EXPECT_EQ(drv.wait_end(10000), 0) << drv.log();
    EXPECT_FALSE(exists(drv.socket_path()));
    EXPECT_FALSE(exists(drv.control_path()));
  }
}

TEST(Cli, BackgroundLoadSetTriggerAndUnload) {
  TempRuntimeDir dir;
  auto tivand = [&](std::vector<std::string> args, std::string* out) {
    return tivan_test::run_tivand(TIVAND_BIN, dir.path(), args, out);
  };
  // Unloads whatever is left should a check below fail.
  struct Unloader {
    std::function<void()> f;
    ~Unloader() { f(); }
  } unloader{[&] {
    std::string ignored;
    tivand({"--unload"}, &ignored);
  }};

  std::string out;
  ASSERT_EQ(tivand({"--trigger", "off"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "driver loaded, version 1.0, card sim, trigger off")) << out;
  const std::string sock = dir.path() + "/tivan/driver.sock";
  EXPECT_TRUE(tivan_test::driver_answers(sock, 5000));  // already on return

  struct stat st;
  ASSERT_EQ(lstat((dir.path() + "/tivan").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(tivand({"--set-trigger", "cycle"}, &out), 0) << out;
  EXPECT_EQ(tivand({"--status"}, &out), 0);
  EXPECT_TRUE(contains(out, "card sim, trigger cycle")) << out;

  EXPECT_EQ(tivand({"--unload"}, &out), 0) << out;
  EXPECT_TRUE(contains(out, "driver unloaded")) << out;
  EXPECT_FALSE(exists(sock));
  EXPECT_EQ(tivand({"--status"}, &out), 1);
  // Loadable again at once.
  EXPECT_EQ(tivand({"--card", "fixed:1"}, &out), 0) << out;
  EXPECT_EQ(tivand({"--unload"}, &out), 0) << out;
}

// The background driver holds nothing it was started with: a pipe its
// starter gave it (here as descriptor 3) reaches its end, and its standard
// streams lead to /dev/null.
TEST(Cli, TheBackgroundDriverKeepsNoInheritedDescriptor) {
  TempRuntimeDir dir;
  const std::string command = std::string("'") + TIVAND_BIN + "' 3>&1 >/dev/null 2>&1 | cat";
  pid_t sh = tivan_test::spawn_tivand("/bin/sh", dir.path(), {"-c", command}, "");
  ASSERT_GT(sh, 0);
  const int st = tivan_test::wait_exit(sh, 20000);
  if (st < 0) kill(sh, SIGKILL), waitpid(sh, nullptr, 0);
  std::string out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--status"}, &out), 0) << out;
  EXPECT_EQ(st, 0) << "the pipe is still held";

  const size_t at = out.find(", pid ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string fds = "/proc/" + std::to_string(std::atoi(out.c_str() + at + 6)) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    const int n = std::atoi(entry.path().filename().c_str());
    const std::string target = std::filesystem::read_symlink(entry.path()).string();
    if (n <= 2) {
      EXPECT_EQ(target, "/dev/null") << n;
    } else {
      EXPECT_TRUE(target.starts_with("socket:") || target.starts_with("anon_inode:") ||
                  target == "/dev/null" || target.ends_with("/tivan/driver.lock"))
          << n << " -> " << target;
    }
  }
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--unload"}, &out), 0) << out;
}

TEST(Cli, AStaleSocketIsReplaced) {
  TempRuntimeDir dir;
  {
    TivandProcess dead({}, TIVAND_BIN, dir.path());
    ASSERT_TRUE(dead.started()) << dead.log();
    dead.kill_hard();
    EXPECT_TRUE(exists(dead.socket_path()));  // left behind
  }
  TivandProcess drv({}, TIVAND_BIN, dir.path());
  EXPECT_TRUE(drv.started()) << drv.log();
  drv.stop();

  // A socket file that no process ever served.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, drv.socket_path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  TivandProcess again({}, TIVAND_BIN, dir.path());
  EXPECT_TRUE(again.started()) << again.log();
}

TEST(Cli, AFileInThePlaceOfTheSocketIsLeftAlone) {
  TempRuntimeDir dir;
  mkdir((dir.path() + "/tivan").c_str(), 0700);
  const std::string sock = dir.path() + "/tivan/driver.sock";
  close(open(sock.c_str(), O_CREAT | O_WRONLY, 0600));
  std::string out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--foreground"}, &out), 1);
  EXPECT_TRUE(contains(out, "is not a socket")) << out;
  struct stat st;
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Cli, BadArgumentsAreRefusedWithAReason) {
  TempRuntimeDir dir;
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--card", "fixed:256"}, "0-255"},
      {{"--card", "fixed:1,2,3"}, "1 or 16"},
      {{"--card", "fixed:x"}, "0-255"},
      {{"--card=real"}, "unknown card"},
      {{"--card"}, "needs a value"},
      {{"--trigger", "maybe"}, "on, off or cycle"},
      {{"--frobnicate"}, "unknown argument"},
      {{"--status", "--unload"}, "go alone"},
      {{"--status", "--card", "sim"}, "go alone"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), c.args, &out), 2) << c.args[0];
    EXPECT_TRUE(contains(out, c.says)) << out;
  }
  EXPECT_FALSE(exists(dir.path() + "/tivan/driver.sock"));
}

TEST(Cli, RefusesAFolderOpenToOthersOrNotItsOwn) {
  TempRuntimeDir dir;
  const std::string folder = dir.path() + "/tivan";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  chmod(folder.c_str(), 0711);
  std::string out;
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--foreground"}, &out), 1);
  EXPECT_TRUE(contains(out, "open to others")) << out;
  EXPECT_FALSE(exists(folder + "/driver.sock"));

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
  chmod(folder.c_str(), 0700);
  ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_EQ(tivan_test::run_tivand(TIVAND_BIN, dir.path(), {"--foreground"}, &out), 1);
  EXPECT_TRUE(contains(out, "belongs to uid 65534")) << out;
  EXPECT_FALSE(exists(folder + "/driver.sock"));
}

// ---- who may connect ----

constexpr uid_t kNobody = 65534;

TEST(Peer, TheDriverRefusesAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  TivandProcess drv({"--card", "fixed:5"});
  ASSERT_TRUE(drv.started()) << drv.log();
  // Open the way to the socket so that only the driver's own check is left.
  chmod(drv.runtime_dir().c_str(), 0755);
  chmod(drv.socket_dir().c_str(), 0755);
  chmod(drv.socket_path().c_str(), 0666);

  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    int fd = raw_connect(drv.socket_path());
    if (fd < 0) _exit(4);
    uint8_t frame[16] = {0, 0, 0, 0, 0, 0, 0x17, 0x7A};
    send(fd, frame, sizeof frame, MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) _exit(5);
    _exit(recv(fd, frame, sizeof frame, 0) == 16 ? 1 : 0);  // 0: closed, no answer
  }
  EXPECT_EQ(tivan_test::wait_exit(pid, 20000), 0);
  EXPECT_TRUE(contains(drv.log(), "refused")) << drv.log();
  EXPECT_TRUE(tivan_test::driver_answers(drv.socket_path(), 5000));  // its own user still served
}

TEST(Peer, AProgramRefusesADriverOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a driver as another user";
  TempRuntimeDir runtime, theirs;
  ASSERT_EQ(chown(theirs.path().c_str(), kNobody, kNobody), 0);
  const std::string their_sock = theirs.path() + "/driver.sock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, their_sock.c_str(), sizeof addr.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0)
      _exit(4);
    (void)!write(ready[1], "r", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // Their listening socket, reached through our own folder.
  const std::string folder = runtime.path() + "/tivan";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(rename(their_sock.c_str(), (folder + "/driver.sock").c_str()), 0);
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  std::string why;
  EXPECT_FALSE(ipc::connect_to(ipc::Endpoint::kDriver, 5000, &why));
  EXPECT_TRUE(contains(why, "uid 65534")) << why;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace
