// tivand_pingpong [calls]: the cost of one register call to tivand against a
// bare request/answer ping-pong over the same socket type. Starts a plain
// echo server and a `tivand --foreground --card sim` (the tivand next to this
// binary) on a temporary runtime folder, times the calls of each and prints
// both costs and their ratio.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/driver/tivan.h"
#include "platform/driver_socket.h"

namespace {

int listen_at(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, 4) != 0) {
    std::perror("bare server");
    std::exit(1);
  }
  return fd;
}

int connect_to(const std::string& path) {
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

// Nanoseconds per call over fd.
double time_calls(int fd, long calls) {
  uint16_t regs[8] = {TIVAN_READ, 0, 0, DRIVER_SIGNATURE, 0, 0, 0, 0};
  for (int i = 0; i < 1000; ++i) ipc::call(fd, regs);  // warm up
  auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) {
    regs[0] = TIVAN_READ;
    regs[3] = DRIVER_SIGNATURE;
    if (!ipc::call(fd, regs)) {
      std::fprintf(stderr, "call failed\n");
      std::exit(1);
    }
  }
  auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  long calls = argc > 1 ? std::atol(argv[1]) : 200000;
  char tmpl[] = "/tmp/tivan-pingpong-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;

  // The bare ping-pong: one blocking recv and one send per call.
  const std::string bare_path = dir + "/bare.sock";
  int lfd = listen_at(bare_path);
  pid_t bare = fork();
  if (bare == 0) {
    int c = accept(lfd, nullptr, nullptr);
    char buf[17];
    ssize_t n;
    while ((n = recv(c, buf, sizeof buf, 0)) > 0) send(c, buf, static_cast<size_t>(n), 0);
    _exit(0);
  }
  close(lfd);
  int bfd = connect_to(bare_path);
  double bare_ns = time_calls(bfd, calls);
  close(bfd);
  waitpid(bare, nullptr, 0);

  // The driver.
  std::string self = argv[0];
  std::string bin = self.substr(0, self.rfind('/') + 1) + "tivand";
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  pid_t drv = fork();
  if (drv == 0) {
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execl(bin.c_str(), bin.c_str(), "--foreground", "--card", "sim", static_cast<char*>(nullptr));
    _exit(127);
  }
  int dfd = -1;
  for (int i = 0; i < 500 && dfd < 0; ++i) {
    dfd = ipc::connect_driver();
    if (dfd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (dfd < 0) {
    std::fprintf(stderr, "tivand did not start (%s)\n", bin.c_str());
    kill(drv, SIGKILL);
    return 1;
  }
  double drv_ns = time_calls(dfd, calls);
  close(dfd);
  kill(drv, SIGTERM);
  waitpid(drv, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  std::printf("bare ping-pong  %8.0f ns/call\n", bare_ns);
  std::printf("tivand          %8.0f ns/call\n", drv_ns);
  std::printf("ratio           %8.2f\n", drv_ns / bare_ns);
  return 0;
}
