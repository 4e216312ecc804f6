// Test helper: a `tivand --foreground` of its own on a temporary
// XDG_RUNTIME_DIR, started in the constructor, ready once it answers the
// presence call, and stopped (its folder removed) in the destructor.
//
//   tivan_test::TivandProcess drv({"--card", "fixed:7", "--trigger", "on"});
//   ASSERT_TRUE(drv.started()) << drv.log();
//   ... give the programs drv.env() ("XDG_RUNTIME_DIR=...") ...
//
// Header only; needs nothing but the C++ and POSIX libraries. The binary is
// TIVAND_BIN unless one is given.
#pragma once
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

extern char** environ;

namespace tivan_test {

// A fresh folder (0700) to serve as XDG_RUNTIME_DIR, removed with all it holds.
class TempRuntimeDir {
 public:
  TempRuntimeDir() {
    char tmpl[] = "/tmp/tivan-test-XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempRuntimeDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Starts `binary args...` with XDG_RUNTIME_DIR=runtime_dir, stdout and stderr
// to log_file (or /dev/null). Returns the pid, or -1.
inline pid_t spawn_tivand(const std::string& binary, const std::string& runtime_dir,
                          const std::vector<std::string>& args, const std::string& log_file) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env_strings.push_back(*e);
  env_strings.push_back("XDG_RUNTIME_DIR=" + runtime_dir);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::string out = log_file.empty() ? "/dev/null" : log_file;

  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int null_in = open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (null_in >= 0) dup2(null_in, 0);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits up to timeout_ms for the process to end; returns its exit status,
// 128+signal when killed, or -1 when it is still running.
inline int wait_exit(pid_t pid, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether the process holds a socket (one of its descriptors is one).
inline bool holds_socket(pid_t pid) {
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code link_ec;
    const auto target = std::filesystem::read_symlink(e.path(), link_ec);
    if (!link_ec && target.string().rfind("socket:", 0) == 0) return true;
  }
  return false;
}

// Whether one of pid's sockets holds bytes that `request` (SIOCINQ: received,
// not yet read; SIOCOUTQ: sent, not yet read by the peer) reports. Looks at
// the process's own descriptors through pidfd_getfd, which the right to trace
// it (the same user) allows.
inline bool socket_queue_nonempty(pid_t pid, unsigned long request) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return false;
  bool queued_any = false;
  std::error_code ec;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(e.path(), link_ec).string().rfind("socket:", 0) != 0)
      continue;
    const int target = std::atoi(e.path().filename().c_str());
    const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, target, 0));
    if (fd < 0) continue;
    int queued = 0;
    // A listening socket has no queue of its own (EINVAL).
    if (ioctl(fd, request, &queued) == 0 && queued > 0) queued_any = true;
    close(fd);
    if (queued_any) break;
  }
  close(pidfd);
  return queued_any;
}

// The process and all its descendants (a tmux pane's shell and the program it
// started).
inline std::vector<pid_t> process_tree(pid_t root) {
  std::vector<pid_t> tree{root};
  std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, ppid)
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 1));
    char state = 0;
    pid_t ppid = 0;
    if (rest >> state >> ppid) parents.emplace_back(pid, ppid);
  }
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

// Whether a call or request waits unread at a stopped driver: the driver holds
// bytes it has not read on a connection it has taken, or the client (any
// process of the tree rooted at client, e.g. a tmux pane) has sent bytes
// nobody has read yet (a connection the driver has not accepted, or a request
// sent after the driver read the previous one and stopped before answering).
inline bool driver_has_unread(pid_t driver, pid_t client = 0) {
  if (socket_queue_nonempty(driver, SIOCINQ)) return true;
  if (client <= 0) return false;
  for (const pid_t pid : process_tree(client))
    if (socket_queue_nonempty(pid, SIOCOUTQ)) return true;
  return false;
}

// Runs `binary args...` to its end with XDG_RUNTIME_DIR=runtime_dir; returns
// its exit status and, when out is given, what it printed.
inline int run_tivand(const std::string& binary, const std::string& runtime_dir,
                      const std::vector<std::string>& args, std::string* out = nullptr,
                      int timeout_ms = 20000) {
  char tmpl[] = "/tmp/tivan-out-XXXXXX";
  int fd = mkstemp(tmpl);
  if (fd < 0) return -1;
  close(fd);
  pid_t pid = spawn_tivand(binary, runtime_dir, args, tmpl);
  int status = pid < 0 ? -1 : wait_exit(pid, timeout_ms);
  if (status < 0 && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (out) {
    std::ifstream in(tmpl);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
  }
  unlink(tmpl);
  return status;
}

// Whether a driver answers the presence call at socket_path within timeout_ms.
inline bool driver_answers(const std::string& socket_path, int timeout_ms) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket_path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // ax = 0 (presence), dx = the driver signature 0x7A17, little-endian.
    unsigned char frame[16] = {0, 0, 0, 0, 0, 0, 0x17, 0x7A};
    if (send(fd, frame, sizeof frame, MSG_NOSIGNAL) == 16) {
      pollfd p{fd, POLLIN, 0};
      unsigned char answer[17];
      if (poll(&p, 1, timeout_ms) == 1 && recv(fd, answer, sizeof answer, 0) == 16)
        ok = answer[4] == 0x17 && answer[5] == 0x7A;
    }
  }
  close(fd);
  return ok;
}

class TivandProcess {
 public:
#ifdef TIVAND_BIN
  explicit TivandProcess(std::vector<std::string> args = {}, std::string binary = TIVAND_BIN)
      : TivandProcess(std::move(args), std::move(binary), std::string()) {}
#endif
  // With runtime_dir empty the driver gets a temporary folder of its own.
  TivandProcess(std::vector<std::string> args, std::string binary, std::string runtime_dir)
      : binary_(std::move(binary)), runtime_dir_(std::move(runtime_dir)) {
    if (runtime_dir_.empty()) {
      own_dir_ = std::make_unique<TempRuntimeDir>();
      runtime_dir_ = own_dir_->path();
    }
    log_file_ = runtime_dir_ + "/tivand.log";
    args.insert(args.begin(), "--foreground");
    pid_ = spawn_tivand(binary_, runtime_dir_, args, log_file_);
    if (pid_ < 0) return;
    // Generous: the sanitizer build starts slowly.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (driver_answers(socket_path(), 1000)) {
        started_ = true;
        return;
      }
      int st = wait_exit(pid_, 0);
      if (st >= 0) {  // ended without answering
        exit_status_ = st;
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TivandProcess() {
    stop();
  }
  TivandProcess(const TivandProcess&) = delete;
  TivandProcess& operator=(const TivandProcess&) = delete;

  bool started() const {
    return started_;
  }
  pid_t pid() const {
    return pid_;
  }
  const std::string& runtime_dir() const {
    return runtime_dir_;
  }
  std::string env() const {
    return "XDG_RUNTIME_DIR=" + runtime_dir_;
  }
  std::string socket_dir() const {
    return runtime_dir_ + "/tivan";
  }
  std::string socket_path() const {
    return socket_dir() + "/driver.sock";
  }
  std::string control_path() const {
    return socket_dir() + "/ctl.sock";
  }
  const std::string& binary() const {
    return binary_;
  }

  // What the driver printed so far.
  std::string log() const {
    std::ifstream in(log_file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Runs `tivand args...` against this driver's folder.
  int run(const std::vector<std::string>& args, std::string* out = nullptr) const {
    return run_tivand(binary_, runtime_dir_, args, out);
  }

  // Waits for the driver to end by itself (after --unload); returns its
  // exit status, or -1 when it is still running after timeout_ms.
  int wait_end(int timeout_ms) {
    if (pid_ < 0) return exit_status_;
    int st = wait_exit(pid_, timeout_ms);
    if (st >= 0) {
      exit_status_ = st;
      pid_ = -1;
    }
    return st;
  }

  // Ends the driver: SIGTERM, then SIGKILL when it has not ended within 10 s.
  // Returns its exit status (0 after a clean end).
  int stop() {
    if (pid_ < 0) return exit_status_;
    kill(pid_, SIGTERM);
    int st = wait_exit(pid_, 10000);
    if (st < 0) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      st = 128 + SIGKILL;
    }
    exit_status_ = st;
    pid_ = -1;
    return st;
  }

  // Kills the driver without giving it a chance to clean up.
  void kill_hard() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    exit_status_ = 128 + SIGKILL;
    pid_ = -1;
  }

 private:
  std::string binary_;
  std::string runtime_dir_;
  std::unique_ptr<TempRuntimeDir> own_dir_;
  std::string log_file_;
  pid_t pid_ = -1;
  bool started_ = false;
  int exit_status_ = -1;
};

}  // namespace tivan_test
