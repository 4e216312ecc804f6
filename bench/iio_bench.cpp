// Cost of read_adc through a tivand serving an IIO card (a fake sysfs tree on
// tmpfs), against its floor: the bare 16-byte SEQPACKET ping-pong between two
// processes in which the echo side does one pread of the same raw file per
// frame. Timed in alternating rounds so both see the same load; prints the
// medians per call and the median of the rounds' ratios as one JSON line.
//   TIVAN_BENCH_RAW=FILE     the raw file the card reads (required)
//   TIVAN_BENCH_ECHO_CPU=N   pins the echo process to CPU N
//   TIVAN_BENCH_ROUNDS=N     rounds of 500 calls each way (default 200)
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "common/driver/tivan.h"
#include "contract/driver_socket.h"
#include "platform/machine.h"

namespace {

int driver_fd = -1;
bool call_failed = false;

bool call_over_socket(uint16_t regs[8]) {
  const bool ok = ipc::call(driver_fd, regs, 5000) == ipc::CallStatus::kAnswered;
  call_failed |= !ok;
  return ok;
}

// The echo side: one pread of the raw file, then the frame back with CX set.
[[noreturn]] void echo(int sock, const char* raw_path) {
  int raw = open(raw_path, O_RDONLY | O_CLOEXEC);
  if (raw < 0) _exit(1);
  uint16_t frame[8];
  char buf[32];
  for (;;) {
    ssize_t n = recv(sock, frame, sizeof frame, 0);
    if (n <= 0) _exit(0);
    if (pread(raw, buf, sizeof buf - 1, 0) <= 0) _exit(1);
    frame[2] = static_cast<uint16_t>(buf[0]);
    if (send(sock, frame, static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
  }
}

}  // namespace

int main() {
  const char* raw = std::getenv("TIVAN_BENCH_RAW");
  const char* rounds_text = std::getenv("TIVAN_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 200;
  if (!raw) {
    std::fprintf(stderr, "iio_bench: set TIVAN_BENCH_RAW to the card's raw file\n");
    return 2;
  }
  std::string why;
  driver_fd = ipc::connect_driver(&why);
  if (driver_fd < 0) {
    std::printf("{\"error\": \"no driver: %s\"}\n", why.c_str());
    return 1;
  }
  bench::CallMachine m(call_over_socket);
  m.install();
  pid_t child;
  int echo_fd = bench::start_echo(&child, [raw](int sock) { echo(sock, raw); });
  if (echo_fd < 0 || !drivers_loaded() || !bench::ping(echo_fd)) {
    std::printf("{\"error\": \"no echo process or no driver answer\"}\n");
    return 1;
  }
  bench::PairedRounds paired;
  for (int r = 0; r < rounds; ++r)
    paired.round([] { (void)read_adc(0); }, [echo_fd] { bench::ping(echo_fd); });
  close(echo_fd);
  waitpid(child, nullptr, 0);
  close(driver_fd);
  if (call_failed || driver_failed) {
    std::printf("{\"error\": \"a driver call failed (carry flag or no answer)\"}\n");
    return 1;
  }
  std::printf("{\"driver_ns\": %.1f, \"pingpong_pread_ns\": %.1f, \"ratio\": %.4f}\n",
              paired.a_ns(), paired.b_ns(), paired.ratio());
  return 0;
}
