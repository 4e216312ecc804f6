// How late a sleep to the next second boundary wakes on this machine, two
// ways: one ppoll with the time left as its timeout (the kernel grants such a
// sleep a slack of 0.1 % of the timeout, ~1 ms for a second), and a ppoll
// on a timerfd armed for the boundary itself (slack: the task's timer slack,
// 50 us by default).
//   wake_slack ppoll|timerfd N   prints "median_us worst_us"
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

int64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

timespec to_timespec(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "ppoll") != 0 && std::strcmp(argv[1], "timerfd") != 0)) {
    std::fprintf(stderr, "usage: wake_slack ppoll|timerfd N\n");
    return 2;
  }
  const bool use_timerfd = std::strcmp(argv[1], "timerfd") == 0;
  const int n = std::clamp(std::atoi(argv[2]), 1, 100);
  int tfd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
  if (tfd < 0) {
    std::perror("timerfd_create");
    return 1;
  }
  int64_t late[100];
  for (int i = 0; i < n; ++i) {
    const int64_t deadline = (now_ns() / 1000000000 + 1) * 1000000000;
    if (use_timerfd) {
      itimerspec its{};
      its.it_value = to_timespec(deadline);
      timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr);
      pollfd p{tfd, POLLIN, 0};
      ppoll(&p, 1, nullptr, nullptr);
      uint64_t expirations;
      if (read(tfd, &expirations, sizeof expirations) < 0) return 1;
    } else {
      const timespec left = to_timespec(deadline - now_ns());
      ppoll(nullptr, 0, &left, nullptr);
    }
    late[i] = now_ns() - deadline;
  }
  std::sort(late, late + n);
  std::printf("%lld %lld\n", static_cast<long long>(late[n / 2] / 1000),
              static_cast<long long>(late[n - 1] / 1000));
  return 0;
}
