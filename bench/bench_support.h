// What the driver benchmarks share: a machine that hands the driver interrupt
// to a function, the echo process of the bare ping-pong, the median, and the
// alternating rounds that time the driver against the ping-pong.
#pragma once
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "contract/protocol.h"
#include "platform/machine.h"

namespace bench {

// A machine with nothing but the driver interrupt, which `call` answers.
class CallMachine : public platform::DriverPort {
 public:
  using Call = bool (*)(uint16_t regs[8]);
  explicit CallMachine(Call c) : call_(c) {}
  bool driver_call(uint16_t regs[8]) override { return call_(regs); }
  void install() {
    platform::Machine m;
    m.driver = this;
    platform::install_machine(m);
  }

 private:
  Call call_;
};

// Forks the echo side of the ping-pong, pinned to CPU TIVAN_BENCH_ECHO_CPU
// when that is set, running echo(its end of the pair), which never returns.
// Returns our end of the pair, or -1.
template <class Echo>
int start_echo(pid_t* child, Echo echo) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  *child = fork();
  if (*child == 0) {
    close(sv[0]);
    if (const char* cpu = std::getenv("TIVAN_BENCH_ECHO_CPU")) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(std::atoi(cpu), &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    echo(sv[1]);
  }
  close(sv[1]);
  return sv[0];
}

// One round trip of a read frame with the echo side.
inline bool ping(int fd) {
  uint16_t frame[8] = {kTivanRead, 0, 0, kDriverSignature, 0, 0, 0, 0};
  return send(fd, frame, sizeof frame, MSG_NOSIGNAL) == sizeof frame &&
         recv(fd, frame, sizeof frame, 0) == sizeof frame;
}

inline double mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Rounds of kCalls calls of one kind, a, then kCalls of the other, b, the two
// in turn first, so that both see the same load on a shared machine; gives
// the medians of the rounds' nanoseconds per call and of their ratios a/b.
class PairedRounds {
 public:
  static constexpr int kCalls = 500;

  template <class A, class B>
  void round(A a, B b) {
    double a_ns, b_ns;
    if (a_first_) {
      a_ns = time(a);
      b_ns = time(b);
    } else {
      b_ns = time(b);
      a_ns = time(a);
    }
    a_first_ = !a_first_;
    a_ns_.push_back(a_ns);
    b_ns_.push_back(b_ns);
    ratio_.push_back(a_ns / b_ns);
  }
  double a_ns() const { return median(a_ns_); }
  double b_ns() const { return median(b_ns_); }
  double ratio() const { return median(ratio_); }
  // The means over the rounds, where a rare slow round counts in full.
  double a_mean_ns() const { return mean(a_ns_); }
  double b_mean_ns() const { return mean(b_ns_); }

 private:
  template <class F>
  static double time(F f) {
    const auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t).count() /
           kCalls;
  }

  std::vector<double> a_ns_, b_ns_, ratio_;
  bool a_first_ = true;
};

}  // namespace bench
