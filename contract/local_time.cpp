#include "contract/local_time.h"

#include <chrono>

namespace contract {

long zone_offset_at(time_t t) {
  tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

long zone_offset_at_local(int64_t local_us) {
  // The offset of a UTC instant is known; the local time is that instant
  // plus its offset. The offset at the local time read as UTC is off by at
  // most the change, which the second look-up corrects.
  const int64_t local_s = local_us >= 0 ? local_us / 1000000 : (local_us - 999999) / 1000000;
  const long guess = zone_offset_at(static_cast<time_t>(local_s));
  return zone_offset_at(static_cast<time_t>(local_s - guess));
}

int64_t realtime_ns() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t LocalTime::local_us_of(int64_t real_ns) {
  const int64_t sec = real_ns >= 0 ? real_ns / 1000000000 : (real_ns - 999999999) / 1000000000;
  if (static_cast<time_t>(sec) != offset_second_) {
    offset_ = zone_offset_at(static_cast<time_t>(sec));
    offset_second_ = static_cast<time_t>(sec);
  }
  return (sec + offset_) * 1000000 + (real_ns - sec * 1000000000) / 1000;
}

void LocalTime::now(int64_t* real_ns, int64_t* local_us) {
  *real_ns = source_();
  *local_us = local_us_of(*real_ns);
}

LocalDayTime split_local(int64_t local_secs) {
  LocalDayTime d;
  d.day = local_secs >= 0 ? local_secs / 86400 : (local_secs - 86399) / 86400;
  d.tod = static_cast<int32_t>(local_secs - d.day * 86400);
  return d;
}

LocalDayTime local_day_time(time_t t) {
  return split_local(static_cast<int64_t>(t) + zone_offset_at(t));
}

int64_t days_from_civil(int y, int m, int d) {
  using namespace std::chrono;
  // Day arithmetic: a day past the month's end counts on into the next.
  const sys_days first = year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{1}};
  return first.time_since_epoch().count() + d - 1;
}

void civil_from_days(int64_t days, int& y, int& m, int& d) {
  using namespace std::chrono;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  y = static_cast<int>(date.year());
  m = static_cast<int>(static_cast<unsigned>(date.month()));
  d = static_cast<int>(static_cast<unsigned>(date.day()));
}

}  // namespace contract
