// The client side of the driver socket: where it lives, which folders are
// refused, the frame layout and calls over a peer that is gone or wrong.
#include "contract/driver_socket.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/tivand_process.h"

namespace {

TEST(SocketDir, FollowsXdgRuntimeDir) {
  const std::string fallback = "/tmp/tivan-" + std::to_string(getuid());
  setenv("XDG_RUNTIME_DIR", "/run/user/1234", 1);
  EXPECT_EQ(ipc::socket_dir(), "/run/user/1234/tivan");
  EXPECT_EQ(ipc::socket_path(), "/run/user/1234/tivan/driver.sock");
  EXPECT_EQ(ipc::control_path(), "/run/user/1234/tivan/ctl.sock");
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(ipc::socket_dir(), fallback);
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(ipc::socket_dir(), fallback);
  EXPECT_EQ(ipc::socket_path(), fallback + "/driver.sock");
}

class SocketFolder : public ::testing::Test {
 protected:
  std::string path(const char* name) { return tmp.path() + "/" + name; }
  tivan_test::TempRuntimeDir tmp;
};

TEST_F(SocketFolder, OnlyTheUsersOwnClosedFolderIsAccepted) {
  std::string why;
  ASSERT_EQ(mkdir(path("ok").c_str(), 0700), 0);
  EXPECT_TRUE(ipc::check_socket_dir(path("ok"), &why)) << why;

  struct Case {
    mode_t mode;
  } open_modes[] = {{0755}, {0710}, {0701}, {0770}, {0707}};
  for (auto c : open_modes) {
    std::string dir = path("open");
    mkdir(dir.c_str(), 0700);
    chmod(dir.c_str(), c.mode);
    why.clear();
    EXPECT_FALSE(ipc::check_socket_dir(dir, &why)) << std::oct << c.mode;
    EXPECT_NE(why.find("open to others"), std::string::npos) << why;
  }

  why.clear();
  EXPECT_FALSE(ipc::check_socket_dir(path("missing"), &why));
  EXPECT_NE(why.find("missing"), std::string::npos) << why;

  ASSERT_EQ(symlink(path("ok").c_str(), path("link").c_str()), 0);
  EXPECT_FALSE(ipc::check_socket_dir(path("link"), &why));
  EXPECT_NE(why.find("not a directory"), std::string::npos) << why;
}

TEST_F(SocketFolder, AFolderOfAnotherUserIsRefused) {
  std::string dir = "/";  // root's
  if (geteuid() == 0) {
    dir = path("nobody");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
  }
  std::string why;
  EXPECT_FALSE(ipc::check_socket_dir(dir, &why));
  EXPECT_NE(why.find("belongs to uid"), std::string::npos) << why;
}

TEST_F(SocketFolder, ConnectExplainsWhyNoDriverIsReached) {
  setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  std::string why;
  EXPECT_EQ(ipc::connect_driver(&why), -1);
  EXPECT_NE(why.find("no driver loaded"), std::string::npos) << why;

  ASSERT_EQ(mkdir(path("tivan").c_str(), 0755), 0);
  EXPECT_EQ(ipc::connect_driver(&why), -1);
  EXPECT_NE(why.find("open to others"), std::string::npos) << why;

  chmod(path("tivan").c_str(), 0700);
  EXPECT_FALSE(ipc::connect_to(ipc::Endpoint::kControl, 1000, &why));
  EXPECT_NE(why.find("no driver loaded"), std::string::npos) << why;
}

TEST_F(SocketFolder, ALinkInThePlaceOfTheSocketIsNotFollowed) {
  // A listening socket elsewhere, linked to from the driver's own folder.
  const std::string real = path("elsewhere.sock");
  int srv = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, real.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(srv, 4), 0);
  ASSERT_EQ(mkdir(path("tivan").c_str(), 0700), 0);
  ASSERT_EQ(symlink(real.c_str(), path("tivan/driver.sock").c_str()), 0);

  setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  std::string why;
  int fd = ipc::connect_driver(&why);
  EXPECT_EQ(fd, -1);
  if (fd >= 0) close(fd);
  EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
  close(srv);
}

// A driver that takes no connection (its backlog full, the process stopped)
// and one that takes a request and never answers: both waits end in time.
TEST_F(SocketFolder, ConnectAndControlRequestGiveUpInTime) {
  ASSERT_EQ(mkdir(path("tivan").c_str(), 0700), 0);
  contract::UniqueFd srv(socket(AF_UNIX, SOCK_SEQPACKET, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path("tivan/ctl.sock").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(srv.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(srv.get(), 0), 0);
  std::vector<contract::UniqueFd> waiting;
  for (int i = 0; i < 8; ++i) {
    contract::UniqueFd c(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0));
    if (connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    waiting.push_back(std::move(c));
  }
  setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  std::string why;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ipc::connect_to(ipc::Endpoint::kControl, 300, &why));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_NE(why.find("does not answer"), std::string::npos) << why;

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  contract::UniqueFd mine(sv[0]), driver(sv[1]);
  std::string answer = "untouched";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(ipc::control(mine.get(), "status", &answer, 300), ipc::CallStatus::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(answer, "untouched");
  char request[16];
  EXPECT_EQ(recv(driver.get(), request, sizeof request, MSG_DONTWAIT), 6);  // it was sent
}

TEST(Frame, EightWordsLittleEndian) {
  const uint16_t regs[8] = {0x0200, 0x1234, 0xABCD, 0x7A17, 5, 0x0600, 0xFF00, 0x8001};
  uint8_t frame[ipc::kFrameBytes];
  ipc::encode_frame(regs, frame);
  const uint8_t expected[16] = {0x00, 0x02, 0x34, 0x12, 0xCD, 0xAB, 0x17, 0x7A,
                                0x05, 0x00, 0x00, 0x06, 0x00, 0xFF, 0x01, 0x80};
  EXPECT_EQ(std::memcmp(frame, expected, 16), 0);
  uint16_t back[8];
  ipc::decode_frame(frame, back);
  EXPECT_EQ(std::memcmp(back, regs, sizeof back), 0);
}

TEST(Call, FailsAndLeavesRegistersWhenThePeerIsGoneOrWrong) {
  const uint16_t sent[8] = {0x200, 3, 0, 0x7A17, 1, 2, 3, 4};
  uint16_t regs[8];
  auto unchanged = [&] { return std::memcmp(regs, sent, sizeof regs) == 0; };

  std::memcpy(regs, sent, sizeof regs);
  EXPECT_NE(ipc::call(-1, regs, 2000), ipc::CallStatus::kAnswered);
  EXPECT_TRUE(unchanged());

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  close(sv[1]);  // the driver is gone
  EXPECT_NE(ipc::call(sv[0], regs, 2000), ipc::CallStatus::kAnswered);
  EXPECT_TRUE(unchanged());
  close(sv[0]);

  // The driver read the call, then ended without an answer.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char buf[16];
    close(sv[0]);
    (void)!recv(sv[1], buf, sizeof buf, 0);
    _exit(0);
  }
  close(sv[1]);
  EXPECT_NE(ipc::call(sv[0], regs, 2000), ipc::CallStatus::kAnswered);
  EXPECT_TRUE(unchanged());
  close(sv[0]);
  waitpid(pid, nullptr, 0);

  // An answer of the wrong size is no answer.
  for (size_t size : {size_t{15}, size_t{17}, size_t{0}}) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    uint8_t wrong[17] = {};
    ASSERT_EQ(send(sv[1], wrong, size, 0), static_cast<ssize_t>(size));
    EXPECT_NE(ipc::call(sv[0], regs, 2000), ipc::CallStatus::kAnswered) << size;
    EXPECT_TRUE(unchanged()) << size;
    close(sv[0]);
    close(sv[1]);
  }
}

// More wake descriptors than the call polls is refused before anything is sent.
TEST(Call, TooManyWakeDescriptorsAreRefused) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  std::vector<int> wake(ipc::kMaxWake + 1, -1);
  uint16_t regs[8] = {0x200, 0, 0, 0x7A17, 0, 0, 0, 0};
  EXPECT_EQ(ipc::call(sv[0], regs, 2000, wake), ipc::CallStatus::kGone);
  uint8_t frame[16];
  EXPECT_EQ(recv(sv[1], frame, sizeof frame, MSG_DONTWAIT), -1);  // nothing came
  for (int fd : sv) close(fd);
}

// An answer and a wake that are both there when the wait begins: the answer
// is taken, the call not counted as interrupted.
TEST(Call, AnAnswerReadyWithAWakeIsTaken) {
  int sv[2], wake[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
  ASSERT_EQ(pipe(wake), 0);
  uint8_t answer[16] = {0, 2, 0, 0, 0x2A, 0, 0x17, 0x7A};
  ASSERT_EQ(send(sv[1], answer, sizeof answer, 0), 16);
  ASSERT_EQ(write(wake[1], "k", 1), 1);
  uint16_t regs[8] = {0x200, 0, 0, 0x7A17, 0, 0, 0, 0};
  const int wake_fds[] = {wake[0]};
  EXPECT_EQ(ipc::call(sv[0], regs, 2000, wake_fds), ipc::CallStatus::kAnswered);
  EXPECT_EQ(regs[2], 0x2A);
  for (int fd : {sv[0], sv[1], wake[0], wake[1]}) close(fd);
}

// A wake descriptor turning readable ends the wait at once; a signal alone
// (an EINTR) does not, and the answer that follows is taken.
void on_test_signal(int) {}

// The line "Name:\tvalue" of a thread's status in /proc.
std::string task_status(pid_t tid, const std::string& name) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(name.size() + 1);
  return {};
}

// Whether the thread sleeps (in the call's poll) with no signal pending.
bool waiting_calmly(pid_t tid) {
  const std::string state = task_status(tid, "State");
  const std::string pending = task_status(tid, "SigPnd");
  return state.find('S') != std::string::npos &&
         pending.find_first_not_of("\t 0") == std::string::npos;
}

TEST(Call, AWakeDescriptorEndsTheWaitASignalDoesNot) {
  struct sigaction sa {
  }, old{};
  sa.sa_handler = on_test_signal;  // without SA_RESTART, as the terminal machine's
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  const pthread_t caller = pthread_self();
  const pid_t caller_tid = gettid();

  for (bool wakes : {true, false}) {
    SCOPED_TRACE(wakes ? "wake descriptor" : "signal only");
    int sv[2], wake[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    ASSERT_EQ(pipe(wake), 0);
    // The driver reads the call; once the caller waits, the wake or the
    // signal comes; once it waits again, the answer.
    std::atomic<bool> in_time{true};
    std::thread driver([&] {
      uint8_t frame[16];
      if (recv(sv[1], frame, sizeof frame, 0) != 16) return;
      in_time = tivan_test::wait_until([&] { return waiting_calmly(caller_tid); }, 5000);
      if (wakes) {
        (void)!write(wake[1], "k", 1);
        return;
      }
      pthread_kill(caller, SIGUSR1);
      in_time = tivan_test::wait_until([&] { return waiting_calmly(caller_tid); }, 5000) && in_time;
      frame[4] = 0x2A;  // cx
      send(sv[1], frame, sizeof frame, MSG_NOSIGNAL);
    });
    const uint16_t sent[8] = {0x200, 0, 0, 0x7A17, 0, 0, 0, 0};
    uint16_t regs[8];
    std::memcpy(regs, sent, sizeof regs);
    const int wake_fds[] = {wake[0]};
    const ipc::CallStatus st = ipc::call(sv[0], regs, 10000, wake_fds);
    driver.join();
    EXPECT_TRUE(in_time);
    if (wakes) {
      EXPECT_EQ(st, ipc::CallStatus::kInterrupted);
      EXPECT_EQ(std::memcmp(regs, sent, sizeof regs), 0);
    } else {
      EXPECT_EQ(st, ipc::CallStatus::kAnswered);
      EXPECT_EQ(regs[2], 0x2A);
    }
    for (int fd : {sv[0], sv[1], wake[0], wake[1]}) close(fd);
  }
  sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace

namespace {

// Counts the runs of work that falls due every 20 ms.
struct EveryTwentyMs : ipc::WaitWork {
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
  int runs = 0;
  int due_in_ms() override {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        next - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
  }
  void run() override {
    ++runs;
    next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  }
};

}  // namespace

// A wake descriptor counts only once the call has waited wake_after_ms: an
// answer within that time is taken though the descriptor was readable from
// the start, a later one is cut off there (the driver answers only once the
// call has returned, or after 5 s). Work due meanwhile is done.
TEST(Call, WakeDescriptorsCountOnlyAfterTheQuietTimeAndWorkIsDoneWhileWaiting) {
  struct {
    int answer_after_ms;
    ipc::CallStatus result;
  } const cases[] = {{100, ipc::CallStatus::kAnswered}, {5000, ipc::CallStatus::kInterrupted}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer_after_ms);
    int sv[2], wake[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
    ASSERT_EQ(pipe(wake), 0);
    ASSERT_EQ(write(wake[1], "k", 1), 1);  // a key typed before the call
    std::mutex m;
    std::condition_variable cv;
    bool returned = false, answered = false;
    std::thread driver([&] {
      uint8_t frame[16];
      if (recv(sv[1], frame, sizeof frame, 0) != 16) return;
      std::unique_lock<std::mutex> lock(m);
      cv.wait_for(lock, std::chrono::milliseconds(c.answer_after_ms), [&] { return returned; });
      answered = true;
      send(sv[1], frame, sizeof frame, MSG_NOSIGNAL);
    });
    uint16_t regs[8] = {0x200, 0, 0, 0x7A17, 0, 0, 0, 0};
    const int wake_fds[] = {wake[0]};
    EveryTwentyMs work;
    const auto start = std::chrono::steady_clock::now();
    const ipc::CallStatus st = ipc::call(sv[0], regs, 5000, ipc::Watch{wake_fds, 400, &work});
    const auto waited = std::chrono::steady_clock::now() - start;
    {
      std::lock_guard<std::mutex> lock(m);
      EXPECT_EQ(answered, c.result == ipc::CallStatus::kAnswered);  // cut off before the answer
      returned = true;
      cv.notify_all();
    }
    EXPECT_EQ(st, c.result);
    if (st == ipc::CallStatus::kInterrupted) {
      EXPECT_GE(waited, std::chrono::milliseconds(400));
      EXPECT_LT(waited, std::chrono::milliseconds(4000));  // a margin for a loaded machine
    }
    // Due every 20 ms of a wait of 100 ms or more: several runs, allowing
    // for a loaded machine.
    EXPECT_GE(work.runs, 2);
    driver.join();
    for (int fd : {sv[0], sv[1], wake[0], wake[1]}) close(fd);
  }
}
