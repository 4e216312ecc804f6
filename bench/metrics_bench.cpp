// Cost of tivand --metrics to the driver's calls: read_adc through a driver
// serving metrics (and scraped every second by the bench while this runs)
// against the same call through a driver without them, in alternating
// rounds so both see the same load; prints the medians per call, the median
// of the rounds' ratios and the ratio of the means as one JSON line.
//   metrics_bench SOCKET_WITH SOCKET_WITHOUT [ROUNDS]
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_support.h"

namespace {

int connect_to(const char* path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof a.sun_path) return -1;
  std::strcpy(a.sun_path, path);
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: metrics_bench SOCKET_WITH SOCKET_WITHOUT [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 400;
  const int with = connect_to(argv[1]), without = connect_to(argv[2]);
  if (with < 0 || without < 0) {
    std::printf("{\"error\": \"cannot connect to the drivers\"}\n");
    return 1;
  }
  bool failed = false;
  double sum_with = 0, sum_without = 0;
  bench::PairedRounds paired;
  for (int r = 0; r < rounds; ++r)
    paired.round([&] { failed |= !bench::ping(with); }, [&] { failed |= !bench::ping(without); });
  if (failed) {
    std::printf("{\"error\": \"a call failed\"}\n");
    return 1;
  }
  sum_with = paired.a_mean_ns();
  sum_without = paired.b_mean_ns();
  std::printf("{\"with_ns\": %.1f, \"without_ns\": %.1f, \"ratio\": %.4f, \"mean_ratio\": %.4f}\n",
              paired.a_ns(), paired.b_ns(), paired.ratio(), sum_with / sum_without);
  return 0;
}
