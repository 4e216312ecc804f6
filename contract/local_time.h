// Local time as the whole suite counts it: microseconds since 1970-01-01
// 00:00 local time, the realtime clock plus the zone's offset from UTC (so
// that day boundaries fall on multiples of 86400 s), and the civil calendar
// of its days.
#pragma once
#include <cstdint>
#include <ctime>

namespace contract {

// The zone's offset from UTC, in seconds east of Greenwich, in force at the
// UTC second t (the TZ rules; 0 when they cannot be had).
long zone_offset_at(time_t t);
// The offset in force at a local time (local_us counted as above): the
// stamp a file of that moment carries. In the hour a daylight-saving change
// repeats, the offset of one of its two instants.
long zone_offset_at_local(int64_t local_us);

// The realtime clock in nanoseconds since the epoch.
int64_t realtime_ns();

// The local clock: a realtime clock (the system's, or one a test gives) and
// the zone offset, looked up again whenever the second changes.
class LocalTime {
 public:
  using RealtimeSource = int64_t (*)();  // nanoseconds since the epoch
  explicit LocalTime(RealtimeSource source = realtime_ns) : source_(source) {}

  // The local time of a realtime reading.
  int64_t local_us_of(int64_t real_ns);
  // The clock read once: the realtime reading and the same instant in local
  // microseconds.
  void now(int64_t* real_ns, int64_t* local_us);
  int64_t local_us() {
    int64_t real, local;
    now(&real, &local);
    return local;
  }

 private:
  RealtimeSource source_;
  time_t offset_second_ = -1;
  long offset_ = 0;
};

// A local date as days since 1970-01-01 and a time of day in seconds.
struct LocalDayTime {
  int64_t day = 0;
  int32_t tod = 0;
};
// The day and time of day of local seconds (floor division: before 1970
// too).
LocalDayTime split_local(int64_t local_secs);
// The local day and time of day of the UTC second t.
LocalDayTime local_day_time(time_t t);

// Days since 1970-01-01 of a civil date, and back.
int64_t days_from_civil(int y, int m, int d);
void civil_from_days(int64_t days, int& y, int& m, int& d);

}  // namespace contract
