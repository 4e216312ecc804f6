// Cost of one driver call, three ways:
//   ReadAdcTivand   read_adc through the loaded tivand over its socket, the
//                   path the programs take on the real machine;
//   BarePingPong    the same 16-byte frame bounced between two processes over
//                   an AF_UNIX SOCK_SEQPACKET pair, the transport's own floor;
//   AnswerCall /    the card answered in process, directly and through
//   ReadAdcInProcess  read_adc, the cost of the driver itself;
//   PairedRoundTrip the first two in alternating rounds, so that both see the
//                   same load on a shared machine; its counters give the
//                   medians per call and the median ratio of the rounds.
// TIVAN_BENCH_ECHO_CPU=N pins the echo process to CPU N, so that with the
// benchmark and tivand pinned as well both round trips cross the same cores.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"
#include "common/driver/tivan.h"
#include "contract/driver_socket.h"
#include "platform/machine.h"
#include "tivand/card.h"

namespace {

const uint8_t kValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};

tivand::FixedCard& fixed_card() {
  static tivand::FixedCard card(kValues);
  return card;
}

bool answer_in_process(uint16_t regs[8]) {
  tivand::answer_call(fixed_card(), regs, 0);
  return true;
}

int driver_fd = -1;
bool answer_over_socket(uint16_t regs[8]) {
  return ipc::call(driver_fd, regs, -1) == ipc::CallStatus::kAnswered;
}

void AnswerCall(benchmark::State& state) {
  uint16_t regs[8] = {kTivanRead, 0, 0, kDriverSignature, 0, 0, 0, 0};
  for (auto _ : state) {
    regs[0] = kTivanRead;
    tivand::answer_call(fixed_card(), regs, 0);
    benchmark::DoNotOptimize(regs);
  }
}
BENCHMARK(AnswerCall);

void ReadAdcInProcess(benchmark::State& state) {
  bench::CallMachine m(answer_in_process);
  m.install();
  for (auto _ : state) benchmark::DoNotOptimize(read_adc(15));
}
BENCHMARK(ReadAdcInProcess);

// Connects to the loaded driver; marks the benchmark skipped when there is none.
bool connect_or_skip(benchmark::State& state) {
  std::string why;
  driver_fd = ipc::connect_driver(&why);
  if (driver_fd < 0) state.SkipWithError(("no driver: " + why).c_str());
  return driver_fd >= 0;
}

void ReadAdcTivand(benchmark::State& state) {
  if (!connect_or_skip(state)) return;
  bench::CallMachine m(answer_over_socket);
  m.install();
  if (!drivers_loaded() || read_adc(0) != read_adc(0)) {
    state.SkipWithError("driver does not answer");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(read_adc(0));
  }
  close(driver_fd);
  driver_fd = -1;
}
BENCHMARK(ReadAdcTivand)->UseRealTime();

// The echo side of the ping-pong: answers every frame with the frame itself,
// CX set, as a driver that does no work would.
[[noreturn]] void echo(int fd) {
  uint16_t frame[8];
  for (;;) {
    ssize_t n = recv(fd, frame, sizeof frame, 0);
    if (n <= 0) _exit(0);
    frame[2] = frame[1];
    if (send(fd, frame, static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(0);
  }
}

void BarePingPong(benchmark::State& state) {
  pid_t child;
  int fd = bench::start_echo(&child, echo);
  if (fd < 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  for (auto _ : state) {
    if (!bench::ping(fd)) {
      state.SkipWithError("ping-pong broke");
      break;
    }
  }
  close(fd);
  waitpid(child, nullptr, 0);
}
BENCHMARK(BarePingPong)->UseRealTime();

// One iteration is one round: PairedRounds::kCalls driver calls and as many
// ping-pongs, in turn first and second.
void PairedRoundTrip(benchmark::State& state) {
  if (!connect_or_skip(state)) return;
  bench::CallMachine m(answer_over_socket);
  m.install();
  pid_t child;
  int echo_fd = bench::start_echo(&child, echo);
  if (echo_fd < 0 || !drivers_loaded()) {
    state.SkipWithError("no echo process or no driver answer");
  } else {
    bench::PairedRounds rounds;
    for (auto _ : state)
      rounds.round([] { benchmark::DoNotOptimize(read_adc(0)); },
                   [echo_fd] { bench::ping(echo_fd); });
    state.counters["driver_ns"] = rounds.a_ns();
    state.counters["pingpong_ns"] = rounds.b_ns();
    state.counters["ratio"] = rounds.ratio();
  }
  if (echo_fd >= 0) {
    close(echo_fd);
    waitpid(child, nullptr, 0);
  }
  close(driver_fd);
  driver_fd = -1;
}
BENCHMARK(PairedRoundTrip)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
