#include "platform/clock.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool DeadlineTimer::open(std::string* why) {
  fd_.reset(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!fd_.valid()) *why = std::string("cannot create a timer: ") + std::strerror(errno);
  return fd_.valid();
}

bool DeadlineTimer::set(int64_t real_ns) {
  itimerspec its{};
  if (real_ns <= 0) real_ns = 1;  // 0 would disarm it
  its.it_value.tv_sec = static_cast<time_t>(real_ns / 1000000000);
  its.it_value.tv_nsec = static_cast<long>(real_ns % 1000000000);
  return timerfd_settime(fd_.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &its, nullptr) ==
         0;
}

bool DeadlineTimer::arm(contract::LocalTime& clock, int64_t deadline_local_us) {
  int64_t real_ns, local;
  clock.now(&real_ns, &local);
  span_.start(deadline_local_us, local, mono_us());
  // The deadline itself on the realtime clock, from the same reading.
  return set(real_ns + (deadline_local_us - local) * 1000);
}

bool DeadlineTimer::expired() {
  uint64_t expirations = 0;
  const ssize_t n = read(fd_.get(), &expirations, sizeof expirations);
  if (n == sizeof expirations) return true;
  if (n < 0 && errno == ECANCELED) {
    const int64_t now = mono_us();
    if (span_.passed(now)) return true;
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const int64_t real_ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    if (!set(span_.realtime_end_ns(real_ns, now))) return true;  // no timer: end the wait
  }
  return false;
}

void DeadlineTimer::disarm() {
  itimerspec its{};
  if (timerfd_settime(fd_.get(), 0, &its, nullptr) == 0) return;
  // A timer left armed would end a later wait early: a new one starts
  // disarmed. Without one, arm() fails and the waits fall back to poll
  // timeouts.
  fd_.reset(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC));
}

}  // namespace platform
