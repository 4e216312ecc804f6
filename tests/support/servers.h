// Test helpers for the real servers the suite talks to: a free loopback
// port, a process started with its own log, a Mosquitto broker and a
// Prometheus server on a temporary folder of their own, and a bare HTTP GET.
// The servers are Debian's binaries, run with a config written here; the
// system's services are never used.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tivand_process.h"

namespace tivan_test {

// A loopback TCP port nobody listens on now.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Whether something accepts connections on the loopback port.
inline bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A fresh folder, removed with all it holds.
using TempDir = TempRuntimeDir;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A child process: argv with extra environment entries, stdout and stderr
// to log, stdin from /dev/null. Killed (SIGKILL) when still running at the end.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::string& log,
          const std::vector<std::string>& env = {}) {
    start(argv, log, env);
  }
  ~Process() { kill_now(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void start(const std::vector<std::string>& argv, const std::string& log,
             const std::vector<std::string>& env = {}) {
    log_ = log;
    pid_ = fork();
    if (pid_ != 0) return;
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (in >= 0) dup2(in, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(strdup(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  pid_t pid() const { return pid_; }
  bool running() {
    if (pid_ <= 0) return false;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
    }
    return pid_ > 0;
  }
  // Sends sig and waits for the end (up to timeout_ms, then SIGKILL);
  // returns the exit status (128 + signal when killed).
  int stop(int sig = SIGTERM, int timeout_ms = 10000) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    if (!wait_until([&] { return !running(); }, timeout_ms)) kill_now();
    return status_;
  }
  int kill_now() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
      status_ = 128 + SIGKILL;
      pid_ = -1;
    }
    return status_;
  }
  std::string log() const { return read_file(log_); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string log_;
};

// A server process on a loopback port, its config and data in dir.
class Server {
 public:
  int stop(int sig = SIGTERM) { return proc_.stop(sig); }
  int port() const { return port_; }
  pid_t pid() const { return proc_.pid(); }
  std::string log() const { return proc_.log(); }

 protected:
  Server(const std::string& dir, int port) : dir_(dir), port_(port) {}
  std::string dir_;
  int port_;
  Process proc_;
};

#ifdef MOSQUITTO_BIN
// Debian's mosquitto on a loopback port, config and persistence in dir.
class Mosquitto : public Server {
 public:
  // listeners: the config's listener lines; by default one open to all on
  // port (the port waited for is port either way).
  Mosquitto(const std::string& dir, int port, const std::string& listeners = "")
      : Server(dir, port) {
    std::ofstream conf(dir_ + "/mosquitto.conf");
    conf << "persistence true\npersistence_location " << dir_ << "/\n"
         << "log_dest stderr\n";
    if (listeners.empty())
      conf << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\n";
    else
      conf << listeners;
    // Run as root it would change to the mosquitto user, who may not write here.
    if (geteuid() == 0) conf << "user root\n";
  }
  // Starts it and waits until it listens.
  bool start() {
    proc_.start({MOSQUITTO_BIN, "-c", dir_ + "/mosquitto.conf"}, dir_ + "/mosquitto.log");
    return wait_until([&] { return port_open(port_) || !proc_.running(); }, 10000) &&
           proc_.running();
  }
};

#endif

// The body of GET http://127.0.0.1:port/path (HTTP/1.0), empty on failure.
inline std::string http_get(int port, const std::string& path, int* status = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[65536];
      pollfd p{fd, POLLIN, 0};
      while (poll(&p, 1, 5000) == 1) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(fd);
  if (status) *status = reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0;
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

#ifdef PROMETHEUS_BIN
// Debian's prometheus on a loopback port, scraping one target twice a second;
// its config and data in dir.
class Prometheus : public Server {
 public:
  Prometheus(const std::string& dir, int port, const std::string& target) : Server(dir, port) {
    std::ofstream conf(dir_ + "/prometheus.yml");
    conf
        << "global:\n  scrape_interval: 500ms\n  scrape_timeout: 500ms\n  evaluation_interval: 1s\n"
        << "scrape_configs:\n  - job_name: tivand\n    static_configs:\n"
        << "      - targets: ['" << target << "']\n";
  }
  bool start() {
    proc_.start({PROMETHEUS_BIN, "--config.file=" + dir_ + "/prometheus.yml",
                 "--storage.tsdb.path=" + dir_ + "/data",
                 "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                dir_ + "/prometheus.log");
    return wait_until(
               [&] {
                 return http_get(port_, "/-/ready").find("Ready") != std::string::npos ||
                        !proc_.running();
               },
               30000) &&
           proc_.running();
  }
  // The value of an instant query's first series ("" when there is none).
  std::string query(const std::string& expr) {
    std::string q;
    for (const unsigned char c : expr) {
      char esc[4];
      std::snprintf(esc, sizeof esc, "%%%02X", c);
      q += std::isalnum(c) || c == '_' ? std::string(1, static_cast<char>(c)) : std::string(esc);
    }
    const std::string body = http_get(port_, "/api/v1/query?query=" + q);
    // ..."value":[1766620800.123,"1"]...
    const size_t v = body.find("\"value\":[");
    if (v == std::string::npos) return "";
    const size_t open = body.find('"', body.find(',', v));
    const size_t close = body.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos
               ? ""
               : body.substr(open + 1, close - open - 1);
  }
};
#endif

}  // namespace tivan_test
